// The loader's engine: one board at a time, the device watch, automatic mode and its guard,
// the start checks, and the operations run one step per idle event. Plain functions over
// EngineContext, which tells what happened through its events (engine_events.h).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "block_plan.h"
#include "board_catalogue.h"
#include "command_port.h"
#include "control_protocol.h"
#include "engine_events.h"
#include "engine_state.h"
#include "file_tracking.h"
#include "hid_transport.h"
#include "image_kind.h"
#include "operation_outcome.h"
#include "reboot_guard.h"
#include "wakeup.h"

namespace zobrin {

class Settings;

// One built-in bootloader upgrade: the version it gives (hundredths, 102 is 1.02; 0 for none)
// and its two pieces.
struct BuiltinUpgrade {
  int target_version = 0;
  UpgradeImage image;
};

struct WallTime {
  std::int64_t sec = 0;
  std::int64_t usec = 0;

  // A clock's wall_ns, cut to whole microseconds.
  static WallTime from_ns(std::int64_t ns) {
    return {ns / 1'000'000'000, ns % 1'000'000'000 / 1000};
  }
};

// The device watch's tick: the window's watch timer, and zobrin_cli's looks for boards.
constexpr int kWatchTickMs = 250;

// One engine: the window has one for its whole life, zobrin_cli one per board on that board's
// thread. Every call on a context comes from one thread at a time, the one its events are
// delivered on. Logs and sleeps through the transport's log sink and clock. It holds the
// current file, and programs from its image (filled by the file reload, read here only) and
// writer (built by the ELF cross-check when programming starts). commands: the window's menu
// bar and toolbar, null without a window.
struct EngineContext {
  EngineContext(EngineEvents& events, EngineQuestions& questions, HidTransport& hid,
                Settings& settings, CurrentFile file = {}, CommandPort* commands = nullptr);
  ~EngineContext();
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;

  EngineEvents& events;
  EngineQuestions& questions;
  CommandPort* commands;
  HidTransport& hid;
  LogSink& log;
  Clock& clock;
  Settings& settings;
  CurrentFile file;
  const FirmwareImage& image;  // file's
  EepromWriterImage& writer;   // file's

  EngineState state = STATE_IDLE;
  EngineState operation = STATE_IDLE;            // what start_operation began; kept after the end
  OperationOutcome outcome;                      // how the last operation ended, or was refused
  std::deque<OperationOutcome> recent_outcomes;  // the last kOutcomeHistory, oldest first
  std::function<void()> outcome_recorded;        // called by record_outcome, when set
  std::unique_ptr<HidDevice> device;  // the open bootloader; the board is online while present
  bool auto_mode = false;             // automatic mode; never stored
  std::uint32_t online_count = 0;     // boards found arriving by device_watch; wraps
  std::uint32_t offline_count = 0;    // open boards found gone by device_watch; wraps
  int wait_count = 0;
  // Where the operation's board sits (HidHost::location), kept while it is away running the
  // EEPROM writer or updating its bootloader; empty where the host cannot tell.
  std::string board_location;
  int eeprom_wait_attempts = 0;  // STATE_EEPROM_WAIT's attempts, from the writer's byte count
  int upgrade_inhibit = 0;       // while non-zero no built-in upgrade is tried
  int upgrade_target_version = 0;
  UpgradeImage upgrade;  // the pieces of the selected built-in upgrade
  BlockPlan block_plan;  // block_cursor of the running operation
  CodeSizeCache code_size_cache;
  RebootGuard reboot_guard;  // armed by each successful reboot
  WallTime start_time, end_time;
  // The running operation's progress: flash blocks written of those to write, or the
  // bootloader update's wait steps.
  int progress_value = 0;
  int progress_range = 0;
  // Raised from the host's own thread at each device arrival or departure while a watch from
  // engine_watch_devices runs: it ends an operation's waits for a board to leave or come back.
  Wakeup device_change;
  bool device_events = false;  // such a watch runs
};

// Subscribes on_change to the host's device arrivals and departures, unless the environment
// sets ZOBRIN_DEVICE_EVENTS=off; line is the log line that says which ("device events: on", or
// "device events: off, <reason>; looking every 250 ms"). nullptr when off.
std::unique_ptr<HidChangeWatch> watch_device_changes(HidHost& host, std::function<void()> on_change,
                                                     std::string& line);
// Subscribes to the host's device arrivals and departures: each raises ctx.device_change and
// then calls notify_owner (when given), both from the host's thread, so that the owner can bring
// the change to the engine's thread. Logs watch_device_changes' line; when it gives nullptr, the
// watch tick alone finds boards. The watch must not outlive ctx.
std::unique_ptr<HidChangeWatch> engine_watch_devices(EngineContext& ctx,
                                                     std::function<void()> notify_owner);
// A device arrived or left (the owner's handler of what engine_watch_devices calls): the
// device watch runs at once, when idle, as on a tick; the tick's file check waits for the tick.
void engine_on_device_change(EngineContext& ctx);
// Sleeps ms as an operation's waits do; with device events, ends early at a change after which
// done() holds, so that unrelated changes leave the wait as long as it was.
void engine_pause(EngineContext& ctx, int ms, const std::function<bool()>& done);

// ---- Commands: each MyFrame handler is one call; zobrin_cli makes the same. ----

// MyFrame::OnWatchTimer: while idle, the file-change check and then device_watch.
void engine_on_watch_timer(EngineContext& ctx);
// MyFrame::OnAuto: the "Automatic Mode" command.
void engine_on_auto(EngineContext& ctx);
// MyFrame::OnProgram: programs the loaded file when it is readable and a board is online.
void engine_on_program(EngineContext& ctx);
// MyFrame::OnReboot: reboots the online board.
void engine_on_reboot(EngineContext& ctx);
// MyFrame::OnUpdateReboot: asks the online board's bootloader to update itself.
void engine_on_update_reboot(EngineContext& ctx);
// MyFrame::OnIdle: one step of the running operation; true when another idle event is
// wanted (pass it to wxIdleEvent::RequestMore).
bool operation_step(EngineContext& ctx);
// MyFrame::ReloadFile: reloads the current file (FileLoaded, with its status text) and updates
// the commands.
void engine_reload_file(EngineContext& ctx);
// The file part of a watch tick: reloads the current file when its modification time changed.
void engine_check_file_changed(EngineContext& ctx);
// Makes name the current file and reloads it; returns whether it is readable.
bool engine_choose_file(EngineContext& ctx, const FileName& name);
// Remote "file:": makes dir + file (in the readers' form, as the connection decoded them: on
// Linux the file system's bytes, text of the local encoding or not) the current file and
// reloads it. Returns whether it is readable.
bool engine_take_remote_file(EngineContext& ctx, const std::string& dir, const std::string& file);
// Writes the current file's name to the settings "dir" and "file" and flushes them; a name
// that is not text of the local encoding is not written (the settings keep the last one).
void engine_remember_file(EngineContext& ctx);
// Before changing the current file (drop, open, remote "file:"): true, with a log line naming
// source, when an operation runs and the change must be refused; false when it may go ahead.
bool engine_refuse_file_change(EngineContext& ctx, const char* source);
// True while the board's bootloader is being replaced (the built-in upgrade being written, the
// request to apply it, the wait for the new bootloader): stopping then could leave the board
// without one, so a close waits for this to end.
bool engine_replacing_bootloader(const EngineContext& ctx);
// MyFrame::OnClose: stops a running operation where it is (its outcome failed: the loader was
// closed) and closes the open board.
void engine_close(EngineContext& ctx);

// The open board's BoardType, or nullopt when no board is online.
OptionalBoard engine_board(const EngineContext& ctx);
// effective_code_size for the open board (or the last one seen), over the context's cache; stores
// it in the cache, and in the "code_size" setting (flushed) when the choice says so.
int engine_effective_code_size(EngineContext& ctx);

// ---- The engine proper. ----

// One tick of the device watch (idle only): notices the open board leaving, or opens a board
// that arrived, counts it and, in automatic mode, starts programming it.
void device_watch(EngineContext& ctx);
// Applies the command rules to the menu bar and toolbar (nothing without them).
void update_command_states(EngineContext& ctx);
// Tells ctx's front end what happened.
void engine_emit(EngineContext& ctx, const EngineEvent& event);
// Starts STATE_PROGRAM, STATE_REBOOT or STATE_UPDATE_REBOOT, or refuses (state stays idle).
void start_operation(EngineContext& ctx, EngineState state);
// Ends the operation: back to idle, OperationEnded with the result picture kind for ms.
void end_operation(EngineContext& ctx, ImageKind kind, int ms);
// Seconds from the start of the last operation to its end (start_time to end_time).
double operation_seconds(const EngineContext& ctx);
// Failed end: auto off, IMG_DOWNLOAD_ERROR for 4000 ms; the outcome failed with reason.
void fail_operation(EngineContext& ctx, const std::string& reason);
// After a failed block write: logs it, forgets the board if it is gone, and fails the
// operation with what was being written (what, address) and why (cause: the transport's
// reason, empty when nobody told) as the reason.
void write_error(EngineContext& ctx, const char* what, std::int32_t address,
                 const std::string& cause);
// Records the outcome of the operation begun (or refused) last: a new serial, and a log line.
// rebooted: a programmed board was rebooted into its program.
void record_outcome(EngineContext& ctx, OutcomeKind kind, const std::string& reason = {},
                    bool rebooted = false);
// Returns the oldest outcome kept that was recorded after the one numbered serial; the newest
// (serial's own, or the start's "none") while none was. Two outcomes can follow each other
// within milliseconds (a program, then the guard refusing the board that arrives next), so a
// client waiting for the one of its own operation asks for it by the number it saw before.
const OperationOutcome& outcome_after(const EngineContext& ctx, std::uint32_t serial);
// Waits up to 50 checks, 50 ms apart, for the board to leave; true when it left.
bool wait_until_offline(EngineContext& ctx);

// The built-in upgrade for a board whose bootloader has this version (hundredths), or one with
// target_version 0 when none applies. Ignores upgrade_inhibit.
BuiltinUpgrade select_builtin_upgrade(const BoardModel& board, int version);

// What the file says of itself on this board, before anybody is asked: it fits; it was built for
// another model (its ELF code size, when known, is not the board's); or it holds data beyond the
// board's capacity. elf_code_size and board_code_size are 0 when not known.
enum class FileVerdict { fits, incompatible, too_large };
FileVerdict file_verdict(int elf_code_size, int board_code_size, bool data_beyond_capacity);

// Texts the user sees.
extern const char* const auto_disabled_text;
std::string compatibility_text(const std::string& file_name, int elf_code_size,
                               const std::string& board_name);

}  // namespace zobrin
