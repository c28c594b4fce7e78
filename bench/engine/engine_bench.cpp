// What the loader itself adds per block: programs every block of a simulated Zobrin 3.6
// (1024 blocks of 1024 bytes) whose board answers at once, in-process, and subtracts what the
// simulated board costs on its own. Printed beside the time one 1089-byte report takes on the
// wire at full speed (64 bytes per millisecond), the floor a real board sets.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clock.h"
#include "elf_check.h"
#include "engine.h"
#include "file_tracking.h"
#include "firmware_image.h"
#include "log_sink.h"
#include "settings.h"
#include "sim_hid_host.h"
#include "sim_host.h"

namespace zobrin {
namespace {

// Must stay in step with write_full_hex: 1024 blocks of 1024 bytes are 0x100000 bytes, the 16
// segments of 64 KiB it writes.
constexpr int kBlocks = 1024;
constexpr int kBlockSize = 1024;
// 65 bytes ahead of the data plus one block: 65 + 1024 = 1089.
constexpr int kReportLength = 1089;
constexpr double kUsbBytesPerMs = 64.0;
// Odd, so that median() lands on a true middle value: index 7 / 2 = 3 of the sorted seven.
constexpr int kRuns = 7;

// Keeps the last line, as a log window keeps its text, without growing.
class LastLineLog : public LogSink {
 public:
  void write_line(std::string_view line) override {
    last.assign(line);
    ++lines;
  }
  std::string last;
  long lines = 0;
};

// A front end that shows nothing and programs what does not fit.
class QuietEvents : public EngineEvents, public EngineQuestions {
 public:
  void on_event(const EngineEvent&) override {}
  bool program_cut_short(const std::string&, const std::string&) override { return true; }
};

// A HEX file with data in every one of the 1024 blocks.
void write_full_hex(const std::filesystem::path& path) {
  std::ofstream out(path);
  char line[64];
  for (std::uint32_t upper = 0; upper < 16; ++upper) {
    // The checksum is the two's complement of the byte sum: for upper = 15, 2 + 4 + 0 + 15 = 0x15,
    // which gives EB.
    std::snprintf(line, sizeof line, ":02000004%04X%02X\n", upper,
                  (0x100 - ((2 + 4 + (upper >> 8) + (upper & 0xFF)) & 0xFF)) & 0xFF);
    out << line;
    for (std::uint32_t a = 0; a < 0x10000; a += 16) {
      unsigned sum = 16 + (a >> 8) + (a & 0xFF);
      std::string rec;
      std::snprintf(line, sizeof line, ":10%04X00", a);
      rec = line;
      for (int i = 0; i < 16; ++i) {
        // The low address byte makes each block run through all 256 values four times, so none is
        // uniform; upper * 7 shifts the pattern from one 64 KiB segment to the next.
        const unsigned v = (a + i + upper * 7) & 0xFF;
        std::snprintf(line, sizeof line, "%02X", v);
        rec += line;
        sum += v;
      }
      // The first record sums to 16 + (0 + 1 + ... + 15) = 0x88, so it ends in 78. The outer mask
      // matters when the low byte of the sum is 0: 0x100 would otherwise print as three digits.
      std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
      out << rec << line;
    }
  }
  out << ":00000001FF\n";
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy, so the caller's run order survives the sort. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int run() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zobrin-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so tmpl holds the real directory name only after this call.
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "engine bench: no temporary directory\n");
    return 1;
  }
  const std::filesystem::path dir = tmpl;
  write_full_hex(dir / "full.hex");

  VirtualClock clock;
  sim::Host boards(clock);
  sim::BoardSetup setup;
  setup.model = 0x22;
  boards.add("b", setup);
  sim::Board& board = *boards.find("b");
  board.timings().block_ms = 0;
  board.timings().erase_ms = 0;
  SimHidHost hid(boards);
  LastLineLog log;
  HidTransport transport(hid, clock, log);
  MemorySettings settings;
  QuietEvents quiet;
  EngineContext ctx(quiet, quiet, transport, settings);
  ctx.file.name.dir = dir.string() + "/";
  ctx.file.name.file = "full.hex";
  // Loaded once ahead of the loop, which keeps the cost of this call out of every timed run.
  engine_reload_file(ctx);

  std::vector<double> engine_ms, board_ms;
  for (int r = 0; r < kRuns; ++r) {
    board.enter(sim::BoardState::bootloader);
    device_watch(ctx);
    if (!ctx.device) {
      std::fprintf(stderr, "engine bench: the simulated board did not come online\n");
      return 1;
    }
    // The counter runs on across rounds, so each round compares against its own starting value.
    const int before = board.counters().blocks;
    const auto t0 = std::chrono::steady_clock::now();
    start_operation(ctx, STATE_PROGRAM);
    // Steps back to back with no pause between them, so the loop adds almost nothing to the
    // measured time.
    while (operation_step(ctx)) {
    }
    engine_ms.push_back(ms_since(t0));
    // With fewer blocks written, dividing by kBlocks would make the cost per block look too low.
    if (board.counters().blocks - before != kBlocks) {
      std::fprintf(stderr, "engine bench: %d blocks written, %d expected\n",
                   board.counters().blocks - before, kBlocks);
      return 1;
    }

    // The simulated board alone, taking the same reports.
    board.enter(sim::BoardState::bootloader);
    const std::string path = boards.hid_interfaces().front().path;
    // Allocated and zeroed before the clock starts; the loop then changes only the address bytes
    // and the first data byte.
    std::vector<std::uint8_t> report(kReportLength, 0);
    const auto t1 = std::chrono::steady_clock::now();
    for (int n = 0; n < kBlocks; ++n) {
      const std::uint32_t a = static_cast<std::uint32_t>(n) * kBlockSize;
      // The address goes low byte first: block 1023 starts at 0xFFC00 and is sent as 00 FC 0F.
      report[1] = a & 0xFF;
      report[2] = (a >> 8) & 0xFF;
      report[3] = (a >> 16) & 0xFF;
      report[65] = static_cast<std::uint8_t>(n);
      if (boards.hid_write(path, report.data(), report.size()) != kReportLength) {
        std::fprintf(stderr, "engine bench: the simulated board refused a report\n");
        return 1;
      }
    }
    board_ms.push_back(ms_since(t1));
    // The engine's device stays open during the direct writes and is closed before the next round
    // calls device_watch.
    hid_close(ctx.device);
  }
  std::filesystem::remove_all(dir);

  const double total = median(engine_ms) / kBlocks;
  const double sim_part = median(board_ms) / kBlocks;
  // The two medians come from separate timings, so noise can push the difference below zero; it is
  // then shown as 0, and the ratio below prints 0 instead of dividing by it.
  const double own = std::max(total - sim_part, 0.0);
  // 1089 / 64 is about 17.016 ms.
  const double floor = kReportLength / kUsbBytesPerMs;
  std::printf(
      "engine, in-process: %d blocks of %d bytes to a simulated Zobrin 3.6, median of %d runs\n",
      kBlocks, kBlockSize, kRuns);
  std::printf("  per block, all:                 %.4f ms\n", total);
  std::printf("  per block, the simulated board: %.4f ms\n", sim_part);
  // A missed target changes only this text; the exit status stays 0.
  std::printf("  per block, the loader's own:    %.4f ms (target under 0.2 ms: %s)\n", own,
              own < 0.2 ? "met" : "missed");
  std::printf("  USB transfer of one %d-byte report at 64 bytes/ms: %.3f ms\n", kReportLength,
              floor);
  std::printf("  ratio, USB floor / loader's own cost: %.0f\n", own > 0 ? floor / own : 0.0);
  return 0;
}

}  // namespace
}  // namespace zobrin

int main() { return zobrin::run(); }
