// Loading a HEX file of a full 1 MiB image: read_intel_hex inside this process, and whole
// processes (this program loading it once, objcopy and srec_cat converting it) on the same file.
//   hex_load_bench            runs the benchmark and prints figures and ratios
//   hex_load_bench --load F   loads F once and exits (the whole-process case)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "intel_hex.h"
#include "log_sink.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A full image: every byte of 0x00000-0xFFFFF in 16-byte records, a type 04 record per 64 KiB.
std::string full_image_hex() {
  static const char* digits = "0123456789ABCDEF";
  std::string text;
  text.reserve(3'000'000);
  auto put = [&](unsigned b, unsigned& sum) {
    text += digits[b >> 4];
    text += digits[b & 15];
    sum += b;
  };
  std::uint32_t rng = 12345;
  for (unsigned a = 0; a < 0x100000; a += 16) {
    unsigned sum = 0;
    if ((a & 0xFFFF) == 0) {
      text += ':';
      put(2, sum), put(0, sum), put(0, sum), put(4, sum), put(0, sum), put(a >> 16, sum);
      put((0x100 - (sum & 0xFF)) & 0xFF, sum);
      text += '\n';
      sum = 0;
    }
    text += ':';
    put(16, sum), put((a >> 8) & 0xFF, sum), put(a & 0xFF, sum), put(0, sum);
    for (int i = 0; i < 16; ++i) {
      rng = rng * 1103515245u + 12345u;
      put((rng >> 16) & 0xFF, sum);
    }
    put((0x100 - (sum & 0xFF)) & 0xFF, sum);
    text += '\n';
  }
  text += ":00000001FF\n";
  return text;
}

// Wall time of one run of argv as a whole process; -1 when it cannot be run or fails.
double run_once(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const auto t0 = Clock::now();
  const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double t = seconds_since(t0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// Median wall time of each command, the commands taking turns so that a busy moment of the
// machine falls on all of them alike; -1 for a command that cannot be run.
std::vector<double> run_interleaved(const std::vector<std::vector<std::string>>& commands,
                                    int runs) {
  std::vector<std::vector<double>> times(commands.size());
  std::vector<bool> failed(commands.size(), false);
  for (int r = 0; r < runs; ++r) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      if (failed[c]) continue;
      const double t = run_once(commands[c]);
      if (t < 0) failed[c] = true;
      times[c].push_back(t);
    }
  }
  std::vector<double> medians;
  for (std::size_t c = 0; c < commands.size(); ++c) {
    if (failed[c]) {
      medians.push_back(-1);
      continue;
    }
    std::sort(times[c].begin(), times[c].end());
    medians.push_back(times[c][times[c].size() / 2]);
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  zobrin::NullLog log;
  auto image = std::make_unique<zobrin::FirmwareImage>();
  if (argc == 3 && std::string(argv[1]) == "--load") {
    return zobrin::read_intel_hex(*image, argv[2], log) == 0x100000 ? 0 : 1;
  }

  const std::string text = full_image_hex();
  const auto dir =
      std::filesystem::temp_directory_path() / ("zobrin-hex-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string hex = (dir / "full.hex").string();
  const std::string bin = (dir / "out.bin").string();
  std::ofstream(hex, std::ios::binary) << text;

  // Inside the process: from memory (parsing alone) and from the file (page cache).
  constexpr int kRuns = 50;
  if (zobrin::parse_intel_hex(*image, text, log) != 0x100000) {
    std::fprintf(stderr, "hex_load: the reader did not load the whole image\n");
    return 1;
  }
  double best_mem = 1e9, best_file = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    auto t0 = Clock::now();
    zobrin::parse_intel_hex(*image, text, log);
    best_mem = std::min(best_mem, seconds_since(t0));
    t0 = Clock::now();
    zobrin::read_intel_hex(*image, hex, log);
    best_file = std::min(best_file, seconds_since(t0));
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("file: %zu bytes of HEX text, 1048576 data bytes\n", text.size());
  std::printf(
      "read_intel_hex in process: from memory %.3f ms (%.2f GB/s), from file %.3f ms (%.2f GB/s)\n",
      best_mem * 1e3, mb / 1e3 / best_mem, best_file * 1e3, mb / 1e3 / best_file);

  // Whole processes, same file, same run.
  constexpr int kProcessRuns = 21;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::vector<double> t =
      run_interleaved({{self, "--load", hex},
                       {"objcopy", "-I", "ihex", "-O", "binary", hex, bin},
                       {"srec_cat", hex, "-intel", "-o", bin, "-binary"}},
                      kProcessRuns);
  const double ours = t[0], objcopy = t[1], srec = t[2];
  std::filesystem::remove_all(dir);
  if (ours < 0) {
    std::fprintf(stderr, "hex_load: loading in a process of its own failed\n");
    return 1;
  }
  std::printf("whole process (median of %d): hex_load_bench --load %.2f ms\n", kProcessRuns,
              ours * 1e3);
  int status = 0;
  if (objcopy > 0) {
    std::printf("  objcopy -I ihex -O binary %.2f ms, ratio %.1fx faster\n", objcopy * 1e3,
                objcopy / ours);
  } else {
    std::printf("  objcopy: not available\n");
    status = 1;
  }
  if (srec > 0) {
    std::printf("  srec_cat -intel -o -binary %.2f ms, ratio %.1fx faster\n", srec * 1e3,
                srec / ours);
  } else {
    std::printf("  srec_cat: not available\n");
    status = 1;
  }
  return status;
}
