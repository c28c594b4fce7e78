// Helpers for the firmware tests: a private scratch directory, files in it, fixtures, records.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "board_catalogue.h"
#include "elf_check.h"
#include "firmware_image.h"

namespace zobrin::test {

// The images the readers' tests load into and look at: one of each per test program, all zero
// before the first load.
inline FirmwareImage& image() {
  static FirmwareImage* const image = new FirmwareImage();
  return *image;
}
inline EepromWriterImage& writer() {
  static EepromWriterImage* const writer = new EepromWriterImage();
  return *writer;
}

// The loader's answers to the ELF check's questions about boards: its board table.
inline constexpr ElfBoardRules kBoardTable{&elf_signature_code_size, &bootloader_word_address};

inline std::string fixture(const std::string& relative) {
  return std::string(ZOBRIN_FIXTURES_DIR) + "/" + relative;
}

inline std::vector<std::uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh directory under the temporary directory, removed with the object.
class ScratchDir {
 public:
  ScratchDir() {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("zobrin-fw-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The directory with its trailing separator, as the loader keeps it.
  std::string dir() const { return path_.string() + "/"; }
  std::string file(const std::string& name) const { return dir() + name; }

 private:
  std::filesystem::path path_;
};

// Makes a FIFO at path; false when the system refuses.
inline bool make_fifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs fn on a thread of its own and tells whether it returned within half a minute, a time no
// read of a small file comes near. A call still waiting in the open of the FIFO at fifo is then
// let go (a writer opens and closes its end), so that a failing test still ends.
inline bool returns_without_a_writer(const std::string& fifo, const std::function<void()>& fn) {
  std::packaged_task<void()> task(fn);
  std::future<void> done = task.get_future();
  std::thread thread(std::move(task));
  const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  thread.join();
  return returned;
}

// One Intel HEX record with a correct checksum and a line feed.
inline std::string record(int type, int address, const std::vector<std::uint8_t>& data) {
  static const char* digits = "0123456789ABCDEF";
  std::string line = ":";
  unsigned sum = 0;
  auto put = [&](unsigned b) {
    line += digits[(b >> 4) & 0xF];
    line += digits[b & 0xF];
    sum += b;
  };
  put(static_cast<unsigned>(data.size()));
  put(static_cast<unsigned>(address >> 8) & 0xFF);
  put(static_cast<unsigned>(address) & 0xFF);
  put(static_cast<unsigned>(type));
  for (std::uint8_t b : data) put(b);
  put((0x100 - (sum & 0xFF)) & 0xFF);
  return line + "\n";
}

inline std::string data_record(int address, const std::vector<std::uint8_t>& data) {
  return record(0, address, data);
}

inline std::string linear_base(int upper) {
  return record(4, 0, {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)});
}

inline std::string segment_base(int segment) {
  return record(2, 0,
                {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)});
}

inline const std::string kEnd = ":00000001FF\n";

}  // namespace zobrin::test
