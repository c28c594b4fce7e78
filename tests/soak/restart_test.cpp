// The loader killed (SIGKILL) in the middle of its work and started again: the board it was
// programming is still in its bootloader and is programmed on the next try, and the settings
// file is always whole, also when the kill lands while it is being written.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "soak_parts.h"

namespace zobrin::soak {
namespace {

const std::string bin_dir = ZOBRIN_BIN_DIR;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

fs::path settings_file() { return fs::path(std::getenv("XDG_CONFIG_HOME")) / "zobrin.conf"; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The value of key=... in the settings text, or "(missing)".
std::string setting(const std::string& text, const std::string& key) {
  const std::string line = "\n" + key + "=";
  const std::string all = "\n" + text;
  const std::size_t at = all.find(line);
  if (at == std::string::npos) return "(missing)";
  const std::size_t begin = at + line.size();
  const std::size_t end = all.find('\n', begin);
  return end == std::string::npos ? "(cut short)" : all.substr(begin, end - begin);
}

int block_events(SimHost& sim, const std::string& board) {
  int n = 0;
  for (const std::string& e : sim.events(board)) n += e.find(" block ") != std::string::npos;
  return n;
}

template <class Done>
bool wait_for(Done done, int timeout_ms) {
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    if (done()) return true;
    pause_ms(20);
  }
  return done();
}

class RestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = fs::path(std::getenv("TMPDIR")) / "files";
    fs::create_directories(files_);
  }
  Child start_loader() { return Child(bin_dir + "/zobrin", {}); }
  fs::path files_;
};

TEST_F(RestartTest, BoardKilledMidProgramIsProgrammedAfterRestart) {
  SimHost sim(bin_dir);
  std::mt19937_64 rng(18);
  const Firmware firmware = random_firmware(rng, 300 * 1024);
  write_intel_hex(files_ / "big.hex", firmware);

  Child loader = start_loader();
  {
    ControlPort ctl;
    ASSERT_TRUE(ctl.connected());
    ASSERT_EQ(ctl.command("dir:" + files_.string() + "/"), "Ok");
    ASSERT_EQ(ctl.command("file:big.hex"), "Ok");
    ASSERT_EQ(ctl.command("auto:on"), "Ok");
    // A Zobrin 3.6 storing slowly enough for the kill to land among its blocks.
    ASSERT_TRUE(sim.ok("add b1 22 state=unplugged"));
    ASSERT_TRUE(sim.ok("set b1 block_ms=10 state=bootloader"));
    ASSERT_TRUE(wait_for([&] { return block_events(sim, "b1") >= 40; }, 30000));
    loader.kill_now();
  }
  const int written = block_events(sim, "b1");
  ASSERT_LT(written, 300) << "the program was complete before the kill";
  EXPECT_EQ(sim.state("b1"), "bootloader");
  EXPECT_EQ(setting(slurp(settings_file()), "file"), "big.hex");

  // Started again, it takes up the file it had and the board still waiting; automatic mode is
  // not kept, so it is asked for again.
  loader = start_loader();
  ControlPort ctl;
  ASSERT_TRUE(ctl.connected());
  ControlPort::Status s;
  ASSERT_TRUE(wait_for([&] { return (s = ctl.status()).online == 1; }, 10000));
  EXPECT_EQ(s.file, "big.hex");
  EXPECT_EQ(s.readable, 1);
  EXPECT_EQ(s.auto_, 0);
  ASSERT_EQ(ctl.command("auto:on"), "Ok");
  ASSERT_TRUE(wait_for(
      [&] {
        s = ctl.status();
        return sim.state("b1") == "running" && s.state == 0 && s.online == 0;
      },
      60000));
  EXPECT_EQ(s.auto_, 1);
  const std::vector<std::uint8_t> flash = sim.flash("b1");
  ASSERT_GE(flash.size(), firmware.bytes.size());
  EXPECT_TRUE(std::equal(firmware.bytes.begin(), firmware.bytes.end(), flash.begin()));
  EXPECT_GT(block_events(sim, "b1"), written);
}

TEST_F(RestartTest, SettingsFileIsWholeAfterKillsDuringItsWrite) {
  // Two readable files with long names, so that each write of the settings takes a while; the
  // commands alternate between them as fast as the loader answers, and the kill comes at a
  // random moment among those writes, again and again, each time in a freshly started loader.
  const std::string a = std::string(180, 'a') + ".hex", b = std::string(180, 'b') + ".hex";
  std::mt19937_64 rng(7);
  for (const std::string& name : {a, b}) write_intel_hex(files_ / name, random_firmware(rng, 256));
  const std::string dir = files_.string() + "/";

  std::string last_whole;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Child loader = start_loader();
    ControlPort ctl;
    ASSERT_TRUE(ctl.connected());
    if (round > 0) {
      // What it read at start is what the file held.
      const ControlPort::Status s = ctl.status();
      EXPECT_EQ(s.dir, dir);
      EXPECT_EQ(s.file, last_whole);
      EXPECT_EQ(s.readable, 1);
    }
    std::atomic<int> writes{0};
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int k = 0; !done; ++k) {
        if (ctl.command("dir:" + dir) != "Ok" || ctl.command("file:" + (k % 2 ? a : b)) != "Ok")
          break;
        ++writes;
      }
    });
    ASSERT_TRUE(wait_for([&] { return writes >= 3; }, 10000));
    pause_ms(static_cast<int>(rng() % 40));
    loader.kill_now();
    done = true;
    writer.join();

    const std::string text = slurp(settings_file());
    EXPECT_EQ(setting(text, "dir"), dir);
    const std::string file = setting(text, "file");
    EXPECT_TRUE(file == a || file == b)
        << (fs::exists(settings_file()) ? "settings file cut short:\n" + text : "no settings file");
    last_whole = file;
  }
}

TEST_F(RestartTest, SettingsFileIsReplacedNeverRemoved) {
  // A kill can only cut the settings short where the old file is gone before the new one is in
  // place; watching the directory shows every such moment, however short.
  std::mt19937_64 rng(9);
  for (const char* name : {"a.hex", "b.hex"})
    write_intel_hex(files_ / name, random_firmware(rng, 256));
  Child loader = start_loader();
  ControlPort ctl;
  ASSERT_TRUE(ctl.connected());
  ASSERT_EQ(ctl.command("dir:" + files_.string() + "/"), "Ok");
  ASSERT_EQ(ctl.command("file:a.hex"), "Ok");
  ASSERT_TRUE(fs::exists(settings_file()));

  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(inotify_add_watch(fd, settings_file().parent_path().c_str(),
                              IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
            0);
  for (int k = 0; k < 20; ++k) {
    ASSERT_EQ(ctl.command("dir:" + files_.string() + "/"), "Ok");
    ASSERT_EQ(ctl.command(k % 2 ? "file:a.hex" : "file:b.hex"), "Ok");
  }
  int removed = 0, replaced = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 200) > 0;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if (e->len > 0 && std::string(e->name) == settings_file().filename().string()) {
        removed += (e->mask & (IN_DELETE | IN_MOVED_FROM)) != 0;
        replaced += (e->mask & IN_MOVED_TO) != 0;
      }
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(fd);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(replaced, 20);
  EXPECT_EQ(setting(slurp(settings_file()), "file"), "a.hex");
}

}  // namespace
}  // namespace zobrin::soak
