// zobrin_cli through the virtual board host, as a shell runs it:
//  - its own cost per block: a whole simulated Zobrin 3.6 (1024 blocks of 1024 bytes) that
//    answers at once, the program's time for a one-block file taken off (start, file, opening,
//    reboot), and what the host costs for the same reports on its own taken off too;
//  - eight boards at once with --all beside one board alone, each a Zobrin 3.2 with the host's
//    own timings (erase, storing), programmed with a 64-block file and verified;
//  - eight Zobrin 3.6 boards filled with a 1 MiB file at 4 ms per block stored: --all beside
//    one board alone and beside the eight one after another. With the storing time spent on
//    each board alone, eight at once take about the time of one;
//  - zobrin_cli's peak memory with --all against the number of boards, beside one board.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "clock.h"
#include "hid_host.h"
#include "hid_transport.h"
#include "log_sink.h"
#include "sim_process.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;
using zobrin::test::run_command;
using zobrin::test::SimProcess;

constexpr int kBlocks = 1024;
constexpr int kBlockSize = 1024;
constexpr int kRuns = 5;
constexpr int kBoards = 8;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// Processor time (user and system) of the children ended so far, in milliseconds.
double children_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Milliseconds zobrin_cli takes with these arguments, its processor time in *cpu when given
// (with the shell that starts it, a fraction of a millisecond); throws unless it succeeds.
double time_cli(const std::string& args, double* cpu = nullptr) {
  const double cpu_before = children_cpu_ms();
  const auto t0 = Steady::now();
  std::string out;
  const int status = run_command(std::string(ZOBRIN_BIN_DIR "/zobrin_cli ") + args + " 2>&1", &out);
  const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  require(status == 0, "zobrin_cli " + args + " failed: " + out);
  if (cpu) *cpu = children_cpu_ms() - cpu_before;
  return ms;
}

// A binary image made into a HEX file by objcopy.
std::string make_hex(const fs::path& dir, const std::string& name, std::size_t bytes) {
  std::vector<char> image(bytes);
  std::mt19937 random(static_cast<unsigned>(bytes));
  std::generate(image.begin(), image.end(), [&] { return static_cast<char>(random()); });
  std::ofstream(dir / (name + ".bin"), std::ios::binary)
      .write(image.data(), static_cast<std::streamsize>(image.size()));
  std::string out;
  require(run_command("cd '" + dir.string() + "' && objcopy -I binary -O ihex " + name + ".bin " +
                          name + ".hex 2>&1",
                      &out) == 0,
          "objcopy could not make the HEX file: " + out);
  return (dir / (name + ".hex")).string();
}

// The same reports through the host's backend alone: milliseconds for all blocks.
double host_alone(const SimProcess& sim) {
  auto host = zobrin::make_sim_hid_host(sim.socket_path());
  zobrin::NullLog log;
  zobrin::HidTransport transport(*host, zobrin::system_clock(), log);
  auto device = zobrin::hid_open_bootloader(transport);
  require(device != nullptr, "the simulated board cannot be opened");
  std::vector<std::uint8_t> block(kBlockSize, 0x5A);
  const auto t0 = Steady::now();
  for (int n = 0; n < kBlocks; ++n)
    require(zobrin::hid_write_block(transport, device.get(), n * kBlockSize, block.data()).ok(),
            "the simulated board refused a block");
  const double ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  zobrin::hid_close(device);
  return ms;
}

void per_block(const fs::path& dir) {
  const std::string full = make_hex(dir, "full", static_cast<std::size_t>(kBlocks) * kBlockSize);
  const std::string one = make_hex(dir, "one", 16);
  SimProcess sim;
  require(sim.run("add b36 0x22 --release 0x0110") == 0, "the board could not be added");
  require(sim.run("set b36 erase_ms=0 block_ms=0 reboot_ms=0") == 0,
          "the timings could not be set");
  std::vector<double> full_ms, one_ms, host_ms, full_cpu, one_cpu;
  for (int r = 0; r < kRuns; ++r) {
    double cpu = 0;
    // --no-reboot: the board stays in its bootloader for the next run.
    full_ms.push_back(time_cli("-q --no-reboot " + full, &cpu));
    full_cpu.push_back(cpu);
    require(sim.run("verify b36 " + full) == 0, "the board's flash differs from the file");
    one_ms.push_back(time_cli("-q --no-reboot " + one, &cpu));
    one_cpu.push_back(cpu);
    host_ms.push_back(host_alone(sim));
  }
  const double cli = (median(full_ms) - median(one_ms)) / (kBlocks - 1);
  const double host = median(host_ms) / kBlocks;
  const double own = std::max(cli - host, 0.0);
  std::printf(
      "cli, zobrin_cli -q through the virtual board host: %d blocks of %d bytes to a simulated\n"
      "  Zobrin 3.6 answering at once, median of %d runs\n",
      kBlocks, kBlockSize, kRuns);
  std::printf(
      "  whole runs, %d blocks: %.0f ms; one block: %.0f ms (start, file, opening, reboot)\n",
      kBlocks, median(full_ms), median(one_ms));
  std::printf("  per block, all:                        %.4f ms\n", cli);
  std::printf(
      "  per block, the virtual board host:     %.4f ms (same reports, its backend alone)\n", host);
  std::printf("  per block, zobrin_cli's own:           %.4f ms\n", own);
  // Its own processor time, not a difference of wall times: steady from run to run.
  std::printf(
      "  processor time per block, zobrin_cli's own: %.4f ms (all blocks %.1f ms, one block "
      "%.1f ms, medians)\n",
      (median(full_cpu) - median(one_cpu)) / (kBlocks - 1), median(full_cpu), median(one_cpu));
}

void parallel(const fs::path& dir) {
  const std::string hex = make_hex(dir, "sixty_four", 64 * kBlockSize);
  std::vector<double> one_ms, all_ms;
  for (int r = 0; r < 3; ++r) {
    SimProcess sim;
    for (int i = 1; i <= kBoards; ++i)
      require(sim.run("add b" + std::to_string(i) + " 0x21") == 0, "a board could not be added");
    one_ms.push_back(time_cli("-q --board b1 " + hex));
    require(sim.run("set b1 state=bootloader") == 0, "b1 could not be put back");
    all_ms.push_back(time_cli("-q --all " + hex));
    for (int i = 1; i <= kBoards; ++i)
      require(sim.run("verify b" + std::to_string(i) + " " + hex) == 0, "a board's flash differs");
  }
  const double one = median(one_ms), all = median(all_ms);
  std::printf(
      "cli, --all: %d simulated Zobrin 3.2 boards (erase 500 ms, 1 ms per block stored), 64 "
      "blocks\n"
      "  each, all verified, median of 3 runs\n",
      kBoards);
  std::printf("  one board:    %.0f ms\n", one);
  std::printf("  %d boards:     %.0f ms\n", kBoards, all);
  std::printf("  ratio, %d boards / one board: %.2f (%d boards one after another would be %d)\n",
              kBoards, all / one, kBoards, kBoards);
}

// Eight boards of the largest model, where the storing time is nearly all of a run.
void parallel_full(const fs::path& dir) {
  constexpr int kBlockMs = 4;
  constexpr int kAllRuns = 3;
  const std::string hex = make_hex(dir, "one_mib", static_cast<std::size_t>(kBlocks) * kBlockSize);
  const std::string timings = " erase_ms=0 block_ms=" + std::to_string(kBlockMs);
  auto boards = [&](SimProcess& sim) {
    for (int i = 1; i <= kBoards; ++i) {
      const std::string name = "b" + std::to_string(i);
      require(sim.run("add " + name + " 0x22") == 0, "a board could not be added");
      require(sim.run("set " + name + timings) == 0, "a board's timings could not be set");
    }
  };
  auto verify = [&](SimProcess& sim, int from, int to) {
    for (int i = from; i <= to; ++i)
      require(sim.run("verify b" + std::to_string(i) + " " + hex) == 0, "a board's flash differs");
  };
  std::vector<double> one_ms, all_ms;
  double sequential_ms = 0;
  for (int r = 0; r < kAllRuns; ++r) {
    SimProcess sim;
    boards(sim);
    one_ms.push_back(time_cli("-q --board b1 " + hex));
    verify(sim, 1, 1);
    require(sim.run("set b1 state=bootloader") == 0, "b1 could not be put back");
    all_ms.push_back(time_cli("-q --all " + hex));
    verify(sim, 1, kBoards);
    if (r > 0) continue;
    // Once: the eight one after another, each run on its own.
    for (int i = 1; i <= kBoards; ++i)
      require(sim.run("set b" + std::to_string(i) + " state=bootloader") == 0,
              "a board could not be put back");
    for (int i = 1; i <= kBoards; ++i)
      sequential_ms += time_cli("-q --board b" + std::to_string(i) + " " + hex);
    verify(sim, 1, kBoards);
  }
  const double one = median(one_ms), all = median(all_ms);
  std::printf(
      "cli, --all: %d simulated Zobrin 3.6 boards (no erase time, %d ms per block stored), a\n"
      "  1 MiB file (%d blocks) each, all verified, median of %d runs\n",
      kBoards, kBlockMs, kBlocks, kAllRuns);
  std::printf("  1 board alone:             %.0f ms\n", one);
  std::printf("  %d boards one at a time:    %.0f ms (%d runs of --board, one run)\n", kBoards,
              sequential_ms, kBoards);
  std::printf("  %d boards with --all:       %.0f ms\n", kBoards, all);
  std::printf("  ratio, %d boards one at a time / 1 board: %.2f\n", kBoards, sequential_ms / one);
  std::printf("  ratio, %d boards with --all / 1 board:    %.2f (goal: at most 1.10, %s)\n",
              kBoards, all / one, all / one <= 1.10 ? "met" : "missed");
}

// What one run of zobrin_cli cost, as the kernel tells its parent.
struct Usage {
  double wall_ms = 0, cpu_ms = 0;
  long peak_kib = 0;
};

// Runs zobrin_cli with args, its output dropped; throws unless it succeeds.
Usage run_cli(const std::vector<std::string>& args) {
  std::vector<std::string> all = {ZOBRIN_BIN_DIR "/zobrin_cli"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto t0 = Steady::now();
  const pid_t pid = fork();
  require(pid >= 0, "no process for zobrin_cli");
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  require(wait4(pid, &status, 0, &usage) == pid, "zobrin_cli was lost");
  Usage u;
  u.wall_ms = std::chrono::duration<double, std::milli>(Steady::now() - t0).count();
  require(WIFEXITED(status) && WEXITSTATUS(status) == 0, "zobrin_cli failed");
  u.cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
             (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  u.peak_kib = usage.ru_maxrss;
  return u;
}

// zobrin_cli's peak resident memory in KiB; throws unless it succeeds.
long peak_kib(const std::vector<std::string>& args) { return run_cli(args).peak_kib; }

// Boards of a model answering at once, named b1...
void add_boards(SimProcess& sim, int count, const char* model) {
  for (int i = 1; i <= count; ++i) {
    const std::string name = "b" + std::to_string(i);
    require(sim.run("add " + name + " " + model) == 0, "a board could not be added");
    require(sim.run("set " + name + " erase_ms=0 block_ms=0 reboot_ms=0") == 0,
            "a board's timings could not be set");
  }
}

// Writes a table for bench/cli/chart.sh: the header, then one row per x value.
void write_table(const char* dir, const std::string& name, const std::string& header,
                 const std::vector<std::string>& rows) {
  if (dir == nullptr || *dir == '\0') return;
  std::ofstream out(fs::path(dir) / name);
  out << header << '\n';
  for (const std::string& row : rows) out << row << '\n';
}

// Wall time, processor time and peak memory of zobrin_cli -q --all against the number of
// boards (a 16-block file), and against the file's size (one board), medians of three runs;
// the tables go to $ZOBRIN_BENCH_FIGURES for the figures.
void scaling(const fs::path& dir) {
  constexpr int kScalingRuns = 3;
  const char* figures = std::getenv("ZOBRIN_BENCH_FIGURES");
  auto measure = [&](const std::vector<std::string>& args) {
    std::vector<double> wall, cpu, mib;
    for (int r = 0; r < kScalingRuns; ++r) {
      const Usage u = run_cli(args);
      wall.push_back(u.wall_ms);
      cpu.push_back(u.cpu_ms);
      mib.push_back(static_cast<double>(u.peak_kib) / 1024);
    }
    return std::array<double, 3>{median(wall), median(cpu), median(mib)};
  };
  auto row = [](long x, const std::array<double, 3>& m, int from, int to) {
    std::string text = std::to_string(x);
    char value[32];
    for (int i = from; i <= to; ++i) {
      std::snprintf(value, sizeof value, "\t%.2f", m[static_cast<std::size_t>(i)]);
      text += value;
    }
    return text;
  };

  const std::string hex = make_hex(dir, "scaling", 16 * kBlockSize);
  std::vector<std::string> time_rows, memory_rows;
  std::printf(
      "cli, scaling with boards: zobrin_cli -q --all, simulated Zobrin 3.2 boards answering at "
      "once,\n  a 16-block file, median of %d runs\n  boards   wall ms    CPU ms   peak MiB\n",
      kScalingRuns);
  for (int boards : {1, 2, 4, 8, 16, 32, 64}) {
    SimProcess sim;
    add_boards(sim, boards, "0x21");
    std::array<double, 3> m{};
    // Each run programs every board again: they stay in their bootloader (--no-reboot).
    m = measure({"-q", "--all", "--no-reboot", hex});
    require(sim.run("verify b" + std::to_string(boards) + " " + hex) == 0,
            "a board's flash differs");
    std::printf("  %6d %9.1f %9.1f %10.1f\n", boards, m[0], m[1], m[2]);
    time_rows.push_back(row(boards, m, 0, 1));
    memory_rows.push_back(row(boards, m, 2, 2));
  }
  write_table(figures, "boards_time.tsv", "boards\twall ms\tCPU ms", time_rows);
  write_table(figures, "boards_memory.tsv", "boards\tpeak MiB", memory_rows);

  time_rows.clear();
  memory_rows.clear();
  std::printf(
      "cli, scaling with the file: zobrin_cli -q into one simulated Zobrin 3.6 answering at "
      "once,\n  median of %d runs\n  file KiB   wall ms    CPU ms   peak MiB\n",
      kScalingRuns);
  SimProcess sim;
  add_boards(sim, 1, "0x22");
  for (int kib : {16, 64, 256, 1024}) {
    const std::string file = make_hex(dir, "size" + std::to_string(kib), kib * std::size_t{1024});
    const std::array<double, 3> m = measure({"-q", "--no-reboot", file});
    require(sim.run("verify b1 " + file) == 0, "the board's flash differs");
    std::printf("  %8d %9.1f %9.1f %10.1f\n", kib, m[0], m[1], m[2]);
    time_rows.push_back(row(kib, m, 0, 1));
    memory_rows.push_back(row(kib, m, 2, 2));
  }
  write_table(figures, "size_time.tsv", "file KiB\twall ms\tCPU ms", time_rows);
  write_table(figures, "size_memory.tsv", "file KiB\tpeak MiB", memory_rows);
}

// The image of the file is read once for the run: boards beyond the first cost their threads,
// engines and connections, not another copy of it.
void memory(const fs::path& dir) {
  const std::string hex = make_hex(dir, "sixteen", 16 * kBlockSize);
  const int counts[] = {1, 8, 64};
  std::vector<double> mib;
  for (int boards : counts) {
    SimProcess sim;
    for (int i = 1; i <= boards; ++i) {
      const std::string name = "b" + std::to_string(i);
      require(sim.run("add " + name + " 0x21") == 0, "a board could not be added");
      require(sim.run("set " + name + " erase_ms=0 block_ms=0 reboot_ms=0") == 0,
              "a board's timings could not be set");
    }
    mib.push_back(static_cast<double>(peak_kib({"-q", "--all", hex})) / 1024);
    for (int i = 1; i <= boards; i += boards > 1 ? boards - 1 : 1)
      require(sim.run("verify b" + std::to_string(i) + " " + hex) == 0, "a board's flash differs");
  }
  std::printf(
      "cli, --all memory: peak resident memory of zobrin_cli -q --all, simulated Zobrin 3.2\n"
      "  boards answering at once, a 16-block file\n");
  for (std::size_t i = 0; i < mib.size(); ++i)
    std::printf("  %2d board%s %6.1f MiB\n", counts[i], counts[i] == 1 ? ": " : "s:", mib[i]);
  const int last = counts[std::size(counts) - 1];
  std::printf("  per board beyond the first: %.2f MiB\n", (mib.back() - mib.front()) / (last - 1));
  std::printf("  ratio, %d boards / 1 board: %.2f\n", last, mib.back() / mib.front());
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zobrin-cli-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "cli bench: no temporary directory\n");
    return 1;
  }
  const fs::path dir = tmpl;
  int status = 0;
  try {
    memory(dir);
    scaling(dir);
    per_block(dir);
    parallel(dir);
    parallel_full(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cli bench: %s\n", e.what());
    status = 1;
  }
  fs::remove_all(dir);
  return status;
}
