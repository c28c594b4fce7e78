// The engine on a virtual clock: its events recorded and read by the window's own reading of
// them over recorded widgets, simulated boards behind the in-process host HID, the real file
// tracking, and a small event loop that delivers the watch ticks, the redraw timer and the idle
// steps the way the window would.
#pragma once
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "clock.h"
#include "command_ids.h"
#include "elf_check.h"
#include "engine.h"
#include "file_tracking.h"
#include "firmware_image.h"
#include "log_sink.h"
#include "settings.h"
#include "sim_hid_host.h"
#include "sim_host.h"
#include "window_events.h"

namespace zobrin::test {

struct MessageBoxCall {
  std::string caption, text;
  MessageButtons buttons;
  MessageIcon icon;
};

struct NoticeRecord {
  std::string title, text;
  bool open = true;
};

// The window's widgets, recorded: the engine's command rules set the commands, the window's
// reading of the events (WindowEvents) the rest.
class FakeUi : public CommandPort, public WindowWidgets {
 public:
  explicit FakeUi(VirtualClock& clock) : clock_(clock) {}

  // Commands.
  std::map<int, bool> enabled;
  bool auto_shown = false;
  bool update_item = false;
  int update_item_inserts = 0;
  bool is_enabled(int id) const {
    auto it = enabled.find(id);
    return it != enabled.end() && it->second;
  }
  void enable_command(int id, bool on) override { enabled[id] = on; }
  void set_auto_mode_shown(bool on) override { auto_shown = on; }
  bool has_update_reboot_item() override { return update_item; }
  void insert_update_reboot_item() override {
    update_item = true;
    ++update_item_inserts;
    enabled[ID_UPDATE_REBOOT] = true;
  }
  void remove_update_reboot_item() override {
    update_item = false;
    enabled.erase(ID_UPDATE_REBOOT);
  }

  // Pictures, as set, in order.
  std::vector<int> pictures;
  int picture() const { return pictures.empty() ? -1 : pictures.back(); }
  void set_status_picture(ImageKind kind) override { pictures.push_back(kind); }

  // The redraw timer on the virtual monotonic clock.
  struct TimerState {
    bool started = false;
    std::int64_t deadline_ms = 0;
    int last_ms = 0;
    int starts = 0;
  };
  TimerState redraw;
  std::int64_t now_ms() const { return clock_.monotonic_ns() / 1'000'000; }
  void start_redraw_timer(int ms) override {
    redraw.started = true;
    redraw.deadline_ms = now_ms() + ms;
    redraw.last_ms = ms;
    ++redraw.starts;
  }
  void stop_redraw_timer() override { redraw.started = false; }
  bool redraw_timer_running() override { return redraw.started && now_ms() < redraw.deadline_ms; }

  // Progress window.
  bool progress_visible = false;
  std::vector<std::string> progress_texts;
  int gauge_value = 0, gauge_range = 0;
  int gauge_out_of_range = 0;  // values the window's gauge would refuse
  void set_progress_text(const std::string& text) override { progress_texts.push_back(text); }
  void set_progress_gauge(int value, int range) override {
    gauge_value = value;
    gauge_range = range;
    if (value < 0 || value > range) ++gauge_out_of_range;
  }
  void show_progress() override { progress_visible = true; }
  void hide_progress() override { progress_visible = false; }

  // Notices.
  std::map<NoticeId, NoticeRecord> notices;
  NoticeId next_notice = 1;
  NoticeId show_notice(const std::string& title, const std::string& text) override {
    notices[next_notice] = {title, text, true};
    return next_notice++;
  }
  void close_notice(NoticeId id) override {
    auto it = notices.find(id);
    if (it != notices.end()) it->second.open = false;
  }
  int open_notices(const std::string& title) const;

  // Message boxes: answers are taken from the front of the queue (ok when it is empty);
  // during_box runs while the box is "open", as other events would.
  std::vector<MessageBoxCall> boxes;
  std::deque<MessageAnswer> answers;
  std::function<void()> during_box;
  MessageAnswer message_box(const std::string& caption, const std::string& text,
                            MessageButtons buttons, MessageIcon icon) override;

  int wakes = 0, restores = 0, raises = 0;
  void wake_idle() override { ++wakes; }
  void restore_main_window() override { ++restores; }
  void raise_main_window() override { ++raises; }

  // The file status as shown; every reload ends in one.
  std::vector<std::string> file_statuses;
  int reloads = 0;
  void show_file_status(const std::string& text) override {
    file_statuses.push_back(text);
    ++reloads;
  }

 private:
  VirtualClock& clock_;
};

// The engine's events as they came, each passed on to the window's reading of them.
class RecordedEvents : public EngineEvents, public EngineQuestions {
 public:
  explicit RecordedEvents(WindowEvents& window) : window_(window) {}
  void on_event(const EngineEvent& event) override {
    events.push_back(event);
    window_.on_event(event);
  }
  bool program_cut_short(const std::string& title, const std::string& text) override {
    ++questions;
    return window_.program_cut_short(title, text);
  }

  // Every event of type T, in order.
  template <typename T>
  std::vector<T> all() const {
    std::vector<T> out;
    for (const EngineEvent& e : events) {
      if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
  }
  template <typename T>
  int count() const {
    return static_cast<int>(all<T>().size());
  }

  std::vector<EngineEvent> events;
  int questions = 0;

 private:
  WindowEvents& window_;
};

// One HEX data run: bytes at an address.
struct HexRun {
  std::uint32_t address;
  std::vector<std::uint8_t> bytes;
};

// Intel HEX text for the runs (16-byte records, type 04 records where needed).
std::string intel_hex(const std::vector<HexRun>& runs);
// count bytes of a recognisable pattern.
std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed = 0);

class Rig {
 public:
  Rig();
  ~Rig();

  VirtualClock clock;
  sim::Host boards{clock};
  SimHidHost hid{boards};
  CapturedLog log;
  HidTransport transport{hid, clock, log};
  MemorySettings settings;
  FakeUi ui{clock};
  WindowEvents window{ui};
  RecordedEvents events{window};
  EngineContext ctx{events, events, transport, settings, CurrentFile(), &ui};
  std::filesystem::path dir;

  // Adds board "b" of a model (BoardType) and release (-1: the model's default).
  sim::Board& add_board(std::uint16_t model, int release = -1);
  sim::Board& board() { return *boards.find("b"); }

  // Writes name into the rig's directory and makes it the current file (reloaded).
  void load_hex(const std::string& name, const std::string& text);
  void load_hex(const std::string& name, const std::vector<HexRun>& runs) {
    load_hex(name, intel_hex(runs));
  }
  // Copies a fixture file (and, when present, its .elf sibling) into the directory and loads it.
  void load_fixture(const std::string& relative_hex);

  // Idle steps until the operation ends; returns the number of steps.
  int run_operation(int max_steps = 1'000'000);
  // Lets ms of virtual time pass with the window's timers: the watch tick every 250 ms and the
  // redraw timer when due; an operation started by a handler runs to its end at once.
  void advance(std::int64_t ms);
  // One watch tick now (and any operation it starts).
  void tick();
  // Subscribes the engine to the simulated boards' changes, as the window does: from then on
  // advance() also runs the watch at each change, the moment it comes.
  void watch_devices();

  // Lines of the log from index from on that begin with prefix.
  int count_prefix(const std::string& prefix, std::size_t from = 0) const;
  // The sim board's flash blocks written (addresses of "block" events) since event seq.
  std::vector<std::uint32_t> blocks_written(std::uint64_t after_seq = 0);

 private:
  void fire_redraw();
  std::int64_t next_watch_ms_ = 250;
  Wakeup change_;  // raised by the subscription, as the window's queued change handler
  std::unique_ptr<HidChangeWatch> device_events_;
};

}  // namespace zobrin::test
