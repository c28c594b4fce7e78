// What the loader itself adds per block through its real window: the main window programs
// every block of a simulated Zobrin 3.6 (1024 blocks of 1024 bytes) on the virtual board host,
// whose board answers at once, started by the window's Program command and run by the
// toolkit's own event loop. What the host costs on its own (the same reports written through
// the same backend, without the window) is measured in the same run beside it; the window's own
// cost is its processor time (the host is a process of its own). Printed
// beside the time one 1089-byte report takes on the wire at full speed (64 bytes per
// millisecond), the floor a real board sets.
//
// Then, in automatic mode, how soon the window answers a board that arrives: from the moment the
// board enters its bootloader (the host's own event time) to the window's first block write,
// over arrivals spread across the phase of the 250 ms watch tick, beside half a tick, the
// average wait polling alone gives: once with the tick alone ("events off"), once with the
// device events the host tells ("events on").
#include <sys/resource.h>
#include <unistd.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine.h"
#include "hid_transport.h"
#include "log_sink.h"
#include "sim_client.h"
#include "sim_process.h"
#include "status_pictures.h"
#include "zobrin.h"

namespace {

constexpr int kBlocks = 1024;
constexpr int kBlockSize = 1024;
constexpr int kReportLength = 1089;
constexpr double kUsbBytesPerMs = 64.0;
constexpr int kRuns = 7;
constexpr int kQuietRuns = 3;
constexpr int kOperationTimeoutMs = 120'000;
constexpr const char* kBoard = "b36";

using Steady = std::chrono::steady_clock;

double ms_between(Steady::time_point a, Steady::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Processor time of this process (the window and everything of the loader in it; the board
// host is a process of its own), user and system, in milliseconds.
double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class BenchApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

int toolkit_assertions = 0;

void report_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                   const wxString& msg) {
  ++toolkit_assertions;
  std::fprintf(stderr, "window bench: toolkit assertion %s in %s at %s:%d: %s\n",
               cond.utf8_str().data(), func.utf8_str().data(), file.utf8_str().data(), line,
               msg.utf8_str().data());
}

// A hidden top-level window created after the main window: the toolkit sends it its idle
// event right after the main window's in the same round, so it sees the operation's last step
// the moment it is taken, without polling on a timer.
class OperationEndWatch : public wxFrame {
 public:
  explicit OperationEndWatch(MyFrame& frame) : wxFrame(nullptr, wxID_ANY, "watch"), frame_(frame) {
    SetExtraStyle(GetExtraStyle() | wxWS_EX_PROCESS_IDLE);
    Bind(wxEVT_IDLE, &OperationEndWatch::on_idle, this);
  }

  // Runs the toolkit's event loop from a Program command until the operation has ended;
  // false when it had not ended after the timeout. *ms is the time from the command on.
  bool program(double* ms) {
    wxGUIEventLoop loop;
    loop_ = &loop;
    ended_ = false;
    wxTimer timeout;
    timeout.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
    timeout.StartOnce(kOperationTimeoutMs);
    frame_.CallAfter([this] {
      start_ = Steady::now();
      wxCommandEvent event(wxEVT_MENU, ID_PROGRAM);
      event.SetEventObject(&frame_);
      frame_.ProcessWindowEvent(event);
      armed_ = true;
    });
    loop.Run();
    armed_ = false;
    loop_ = nullptr;
    *ms = ms_between(start_, end_);
    return ended_;
  }

 private:
  void on_idle(wxIdleEvent& event) {
    event.Skip();
    if (!armed_ || frame_.engine().state != zobrin::STATE_IDLE) return;
    end_ = Steady::now();
    armed_ = false;
    ended_ = true;
    loop_->Exit();
  }

  MyFrame& frame_;
  wxGUIEventLoop* loop_ = nullptr;
  bool armed_ = false;
  bool ended_ = false;
  Steady::time_point start_, end_;
};

// Runs the toolkit's event loop until done() holds; false after timeout_ms.
bool run_until(const std::function<bool()>& done, int timeout_ms) {
  if (done()) return true;
  wxGUIEventLoop loop;
  wxTimer tick;
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms);
  tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (done() || Steady::now() > deadline) loop.Exit();
  });
  tick.Start(5);
  loop.Run();
  tick.Stop();
  return done();
}

// One counter of the board from `zobrin_sim show`; -1 when it cannot be read.
long board_counter(const zobrin::test::SimProcess& sim, const std::string& key) {
  std::string out;
  if (sim.run(std::string("show ") + kBoard, &out) != 0) return -1;
  const std::string tag = "\n" + key + "=";
  const auto at = out.find(tag);
  return at == std::string::npos ? -1 : std::strtol(out.c_str() + at + tag.size(), nullptr, 10);
}

// The same blocks written by the loader's transport through the virtual board host's backend,
// on a connection of its own, with nothing of the window in the way.
class HostOnly {
 public:
  HostOnly(const std::string& socket, const std::vector<std::uint8_t>& image)
      : host_(zobrin::make_sim_hid_host(socket)),
        transport_(*host_, zobrin::system_clock(), log_),
        image_(image) {}

  // Milliseconds for all blocks; throws when the board cannot be opened or refuses a block.
  double write_all() {
    if (!device_) device_ = open_unclaimed();
    if (!device_) throw std::runtime_error("the simulated board cannot be opened");
    const auto t0 = Steady::now();
    for (int n = 0; n < kBlocks; ++n) {
      if (!zobrin::hid_write_block(transport_, device_.get(), n * kBlockSize,
                                   image_.data() + n * kBlockSize)) {
        throw std::runtime_error("the simulated board refused block " + std::to_string(n));
      }
    }
    return ms_between(t0, Steady::now());
  }

  ~HostOnly() { zobrin::hid_close(device_); }

 private:
  // The window holds the board with its claim; this connection writes beside it without one.
  std::unique_ptr<zobrin::HidDevice> open_unclaimed() {
    std::vector<std::string> paths;
    if (!host_->enumerate(paths)) return nullptr;
    for (const std::string& path : paths) {
      std::unique_ptr<zobrin::HidConnection> handle = host_->open(path, nullptr);
      zobrin::HidAttributes id;
      zobrin::HidCaps caps;
      if (!handle || !handle->attributes(id) || id.product != zobrin::BOOTLOADER_PRODUCT ||
          handle->caps(caps) != zobrin::HidCapsResult::ok)
        continue;
      auto device = std::make_unique<zobrin::HidDevice>();
      device->handle = std::move(handle);
      device->board_type = caps.usage;
      device->version = zobrin::bcd_version(id.release);
      return device;
    }
    return nullptr;
  }

  std::unique_ptr<zobrin::HidHost> host_;
  zobrin::NullLog log_;
  zobrin::HidTransport transport_;
  const std::vector<std::uint8_t>& image_;
  std::unique_ptr<zobrin::HidDevice> device_;
};

struct Figures {
  std::vector<double> window_ms, host_ms;
  std::vector<double> window_cpu_ms;  // the window's own processor time for all blocks
  // The same with the loader's verbose log switched off, to show what the log costs.
  std::vector<double> quiet_window_ms, quiet_host_ms, quiet_window_cpu_ms;
};

// A full image of random-looking bytes (no block left blank), and its HEX file made by objcopy.
std::vector<std::uint8_t> make_image(const std::filesystem::path& dir) {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(kBlocks) * kBlockSize);
  std::mt19937 random(36);
  std::generate(image.begin(), image.end(), [&] { return static_cast<std::uint8_t>(random()); });
  std::ofstream(dir / "full.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  std::string out;
  const std::string command =
      "cd '" + dir.string() + "' && objcopy -I binary -O ihex full.bin full.hex 2>&1";
  if (zobrin::test::run_command(command, &out) != 0)
    throw std::runtime_error("objcopy could not make the HEX file: " + out);
  return image;
}

void require(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The main window and its end watch, closed (while the host still serves) when they go.
struct Window {
  MyFrame* frame = nullptr;
  OperationEndWatch* watch = nullptr;
  ~Window() {
    if (watch) watch->Destroy();
    if (frame) frame->Close(true);
    run_until([] { return wxTopLevelWindows.IsEmpty(); }, 3000);
  }
};

Figures measure(const std::filesystem::path& dir) {
  const std::vector<std::uint8_t> image = make_image(dir);
  zobrin::test::SimProcess sim;
  require(sim.run(std::string("add ") + kBoard + " 0x22 --release 0x0110 --state bootloader") == 0,
          "the simulated Zobrin 3.6 could not be added");
  require(sim.run(std::string("set ") + kBoard + " erase_ms=0 block_ms=0") == 0,
          "the simulated board's timings could not be set");

  wxConfigBase::Get()->Write("dir", wxString::FromUTF8((dir.string() + "/").c_str()));
  wxConfigBase::Get()->Write("file", "full.hex");
  LoaderServices services;
  services.hid_host = zobrin::make_sim_hid_host(sim.socket_path());
  Window window;
  window.frame = new MyFrame(nullptr, wxID_ANY, "Zobrin", wxPoint(100, 100), wxDefaultSize,
                             zobrin::kMainWindowStyle, std::move(services));
  window.frame->Show();
  window.watch = new OperationEndWatch(*window.frame);
  MyFrame& f = *window.frame;
  require(f.file_readable(), "the window could not read the HEX file");
  require(run_until([&] { return f.engine().device != nullptr; }, 5000),
          "the simulated board did not come online in the window");
  const std::string board_name = zobrin::board_name(zobrin::engine_board(f.engine()));
  const auto group = zobrin::board_group_base(board_name);
  require(group.has_value(), "no pictures for " + board_name);
  const int download_ok = *group + (zobrin::IMG_DOWNLOAD_OK - zobrin::IMG_ONLINE);

  HostOnly host(sim.socket_path(), image);
  auto program_once = [&](std::vector<double>& window_ms, std::vector<double>& host_ms,
                          std::vector<double>* cpu) {
    // From the state a user meets: the last result picture gone, Program offered.
    require(
        run_until(
            [&] { return !f.redraw_timer().IsRunning() && f.GetMenuBar()->IsEnabled(ID_PROGRAM); },
            10000),
        "the window did not offer Program");
    const long before = board_counter(sim, "blocks");
    double ms = 0;
    const double cpu_before = cpu_ms();
    require(window.watch->program(&ms), "the operation did not end");
    if (cpu) cpu->push_back(cpu_ms() - cpu_before);
    require(f.status_picture_number() == download_ok,
            "the window shows picture " + std::to_string(f.status_picture_number()) +
                ", not download complete (" + std::to_string(download_ok) + ")");
    require(board_counter(sim, "blocks") - before == kBlocks, "not every block reached the board");
    std::string out;
    require(sim.run(std::string("verify ") + kBoard + " '" + (dir / "full.hex").string() + "'",
                    &out) == 0,
            "the board's flash differs from the file: " + out);
    window_ms.push_back(ms);

    const long host_before = board_counter(sim, "blocks");
    host_ms.push_back(host.write_all());
    require(board_counter(sim, "blocks") - host_before == kBlocks,
            "not every block written directly reached the board");
  };
  Figures figures;
  for (int r = 0; r < kRuns; ++r)
    program_once(figures.window_ms, figures.host_ms, &figures.window_cpu_ms);
  wxLog::EnableLogging(false);
  for (int r = 0; r < kQuietRuns; ++r)
    program_once(figures.quiet_window_ms, figures.quiet_host_ms, &figures.quiet_window_cpu_ms);
  wxLog::EnableLogging(true);
  require(board_counter(sim, "failed") == 0 && board_counter(sim, "refused") == 0,
          "the board failed or refused reports");
  return figures;
}

void print(const Figures& figures) {
  const double total = median(figures.window_ms) / kBlocks;
  const double host = median(figures.host_ms) / kBlocks;
  // The window's own processor time: steady from run to run, where the difference of two wall
  // times is mostly their noise.
  const double own = median(figures.window_cpu_ms) / kBlocks;
  const double floor = kReportLength / kUsbBytesPerMs;
  const auto [lo, hi] = std::minmax_element(figures.window_ms.begin(), figures.window_ms.end());
  std::printf(
      "window, through the real main window and the virtual board host: %d blocks of %d bytes\n"
      "  to a simulated Zobrin 3.6 answering at once, median of %d runs (whole runs %.0f-%.0f "
      "ms)\n",
      kBlocks, kBlockSize, kRuns, *lo, *hi);
  std::printf("  whole runs, window:");
  for (double ms : figures.window_ms) std::printf(" %.0f", ms);
  std::printf(" ms; host alone:");
  for (double ms : figures.host_ms) std::printf(" %.0f", ms);
  std::printf(" ms\n");
  std::printf("  per block, all:                        %.4f ms\n", total);
  std::printf(
      "  per block, the virtual board host:     %.4f ms (same reports, its backend alone)\n", host);
  std::printf("  processor time per block, the window's own: %.4f ms (target under 1 ms: %s)\n",
              own, own < 1.0 ? "met" : "missed");
  std::printf("  processor time for all blocks, each run:");
  for (double ms : figures.window_cpu_ms) std::printf(" %.0f", ms);
  std::printf(" ms\n");
  // Each run adds its lines to the window's verbose log, which the window keeps for the session.
  std::printf("  processor time per block, first run / last run: %.4f / %.4f ms\n",
              figures.window_cpu_ms.front() / kBlocks, figures.window_cpu_ms.back() / kBlocks);
  std::printf(
      "  processor time per block, verbose log then off (the lines above still held): %.4f ms"
      " (median of %d runs)\n",
      median(figures.quiet_window_cpu_ms) / kBlocks, kQuietRuns);
  std::printf("  USB transfer of one %d-byte report at 64 bytes/ms: %.3f ms\n", kReportLength,
              floor);
  std::printf("  ratio, USB floor / window's own processor time: %.0f\n",
              own > 0 ? floor / own : 0.0);
  std::printf("  ratio, USB floor / all, host included: %.0f\n", total > 0 ? floor / total : 0.0);
}

// ---- Arrival to first request ----

constexpr int kArrivals = 12;
// Arrivals this far apart: long enough after each reboot for the reboot-too-soon guard, and a
// golden-ratio part of a watch tick more, so that they fall evenly over the tick's phase even
// though the window's timer drifts a little against the clock.
constexpr double kArrivalSpacingMs = 2000.0 + zobrin::kWatchTickMs * 0.381966;

// One of the board's events: its number, its time (ms since the board was added), its kind
// and detail.
struct SimEvent {
  std::uint64_t seq = 0;
  long ms = 0;
  std::string kind, detail;
};

// The board's events after number since.
std::vector<SimEvent> board_events(zobrin::SimClient& host, std::uint64_t since) {
  std::vector<std::string> lines;
  std::string final;
  require(
      host.request(std::string("events ") + kBoard + " " + std::to_string(since), lines, final) &&
          zobrin::sim_reply_ok(final),
      "the host did not list the board's events: " + final);
  std::vector<SimEvent> out;
  for (const std::string& line : lines) {
    SimEvent e;
    char kind[32] = {};
    int used = 0;
    unsigned long long seq = 0;
    require(std::sscanf(line.c_str(), "event %llu %ld %31s %n", &seq, &e.ms, kind, &used) >= 3,
            "unexpected event line: " + line);
    e.seq = seq;
    e.kind = kind;
    if (used > 0) e.detail = line.substr(static_cast<std::size_t>(used));
    out.push_back(e);
  }
  return out;
}

void ask_host(zobrin::SimClient& host, const std::string& line) {
  std::vector<std::string> lines;
  std::string final;
  require(host.request(line, lines, final) && zobrin::sim_reply_ok(final),
          "the host refused '" + line + "': " + final);
}

// Milliseconds from each arrival in the bootloader to the window's first block write, the
// window in automatic mode with a one-block file.
std::vector<double> arrivals(const std::filesystem::path& dir) {
  std::vector<std::uint8_t> image(64);
  std::mt19937 random(12);
  std::generate(image.begin(), image.end(), [&] { return static_cast<std::uint8_t>(random()); });
  std::ofstream(dir / "small.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  std::string out;
  require(zobrin::test::run_command(
              "cd '" + dir.string() + "' && objcopy -I binary -O ihex small.bin small.hex 2>&1",
              &out) == 0,
          "objcopy could not make the HEX file: " + out);

  zobrin::test::SimProcess sim;
  require(sim.run(std::string("add ") + kBoard + " 0x22 --release 0x0110 --state unplugged") == 0,
          "the simulated Zobrin 3.6 could not be added");
  require(sim.run(std::string("set ") + kBoard + " erase_ms=0 block_ms=0") == 0,
          "the simulated board's timings could not be set");
  zobrin::SimClient host(sim.socket_path());

  wxConfigBase::Get()->Write("dir", wxString::FromUTF8((dir.string() + "/").c_str()));
  wxConfigBase::Get()->Write("file", "small.hex");
  LoaderServices services;
  services.hid_host = zobrin::make_sim_hid_host(sim.socket_path());
  Window window;
  window.frame = new MyFrame(nullptr, wxID_ANY, "Zobrin", wxPoint(100, 100), wxDefaultSize,
                             zobrin::kMainWindowStyle, std::move(services));
  window.frame->Show();
  MyFrame& f = *window.frame;
  require(f.file_readable(), "the window could not read the HEX file");
  wxCommandEvent automatic(wxEVT_MENU, ID_AUTO);
  automatic.SetEventObject(&f);
  f.ProcessWindowEvent(automatic);
  require(f.engine().auto_mode, "the window did not switch automatic mode on");

  std::vector<double> latencies;
  std::uint64_t since = board_events(host, 0).back().seq;
  const auto first = Steady::now() + std::chrono::milliseconds(500);
  for (int i = 0; i < kArrivals; ++i) {
    const auto at =
        first + std::chrono::microseconds(static_cast<long>(i * kArrivalSpacingMs * 1000));
    require(run_until([&] { return Steady::now() >= at; }, 5000), "the next arrival never came");
    ask_host(host, std::string("set ") + kBoard + " state=bootloader");
    // Programmed and rebooted: the board runs the file.
    std::vector<SimEvent> events;
    const bool done = run_until(
        [&] {
          events = board_events(host, since);
          return std::any_of(events.begin(), events.end(), [](const SimEvent& e) {
            return e.kind == "state" && e.detail == "running";
          });
        },
        10000);
    require(done, "arrival " + std::to_string(i + 1) + " was not programmed and rebooted");
    require(f.engine().auto_mode, "automatic mode went off at arrival " + std::to_string(i + 1));
    since = events.back().seq;
    const auto arrived = std::find_if(events.begin(), events.end(), [](const SimEvent& e) {
      return e.kind == "state" && e.detail == "bootloader";
    });
    require(arrived != events.end(), "no arrival among the board's events");
    // The first report that reached the board, whatever became of it.
    const auto request = std::find_if(arrived, events.end(), [](const SimEvent& e) {
      return e.kind == "block" || e.kind == "erase" || e.kind == "failed" || e.kind == "refused";
    });
    require(request != events.end(), "no block request after the arrival");
    latencies.push_back(static_cast<double>(request->ms - arrived->ms));
  }
  require(board_counter(sim, "failed") == 0 && board_counter(sim, "refused") == 0,
          "the board failed or refused reports");
  return latencies;
}

void print_arrivals(const std::string& label, const std::vector<double>& ms) {
  const double half_tick = zobrin::kWatchTickMs / 2.0;
  const double med = median(ms);
  std::printf(
      "window, arrival to first request (%s): %d arrivals of a simulated Zobrin 3.6 in\n"
      "  automatic mode, spread over the %d ms watch tick's phase; from the host's event time\n"
      "  of the arrival to the first block write it received\n",
      label.c_str(), static_cast<int>(ms.size()), zobrin::kWatchTickMs);
  std::printf("  each:");
  for (double v : ms) std::printf(" %.0f", v);
  std::printf(" ms\n");
  std::printf("  median %.0f ms, max %.0f ms\n", med, *std::max_element(ms.begin(), ms.end()));
  std::printf(
      "  ratio, median / half a watch tick (%.0f ms, the average wait polling alone gives): %.2f\n",
      half_tick, med / half_tick);
}

// The arrival figure with the window finding boards by its tick alone (ZOBRIN_DEVICE_EVENTS=off)
// and with the device events the host tells.
void measure_arrivals(const std::filesystem::path& dir) {
  setenv("ZOBRIN_DEVICE_EVENTS", "off", 1);
  try {
    print_arrivals("events off", arrivals(dir));
  } catch (...) {
    unsetenv("ZOBRIN_DEVICE_EVENTS");
    throw;
  }
  unsetenv("ZOBRIN_DEVICE_EVENTS");
  print_arrivals("events on", arrivals(dir));
}

int run(bool per_block, bool arrival) {
  static std::unique_ptr<wxSingleInstanceChecker> checker;
  if (!zobrin::prepare_application(*wxTheApp, checker)) {
    std::fprintf(stderr, "window bench: another loader of this user is running\n");
    return 1;
  }
  wxTheApp->SetExitOnFrameDelete(false);
  wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);

  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/zobrin-window-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "window bench: no temporary directory\n");
    return 1;
  }
  const std::filesystem::path dir = tmpl;
  int status = 0;
  try {
    if (per_block) print(measure(dir));
    if (arrival) measure_arrivals(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window bench: %s\n", e.what());
    status = 1;
  }
  std::filesystem::remove_all(dir);
  if (toolkit_assertions > 0) status = 1;
  return status;
}

}  // namespace

// window_bench [--per-block | --arrival]: both parts unless one is named.
int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "";
  if (argc > 2 || (!part.empty() && part != "--per-block" && part != "--arrival")) {
    std::fprintf(stderr, "usage: window_bench [--per-block | --arrival]\n");
    return 2;
  }
  argc = 1;
  wxApp::SetInstance(new BenchApp);
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "window bench: cannot start the window toolkit (no display?)\n");
    return 1;
  }
  wxSetAssertHandler(report_assert);
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxTheApp->CallOnInit();
  // Sockets and timers made while no loop runs need one to be active.
  wxGUIEventLoop outer;
  wxEventLoopActivator activate(&outer);
  const int status = run(part != "--arrival", part != "--per-block");
  wxTheApp->OnExit();
  wxEntryCleanup();
  return status;
}
