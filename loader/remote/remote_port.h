// What the remote-control commands read and change of the loader. EngineRemotePort implements
// it over the engine (engine_remote_port.h); the connection tests use a fake. Everything is
// called on the thread that runs the engine: the window's event loop.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zobrin {

// The loader as the commands and the status block see it, read at one moment.
struct RemoteSnapshot {
  // The current file's directory (with its trailing separator) and its name, in the form the
  // file readers take (wire_names.h: the connection converts them for its peer); an empty
  // string when a name has no such form.
  std::string dir, file;
  bool readable = false;   // the current file was read successfully
  bool auto_mode = false;  // `auto`
  bool online = false;     // a board in bootloader mode is open (`device` present)
  // How often a board came online / the online board went away since start.
  std::uint32_t online_count = 0, offline_count = 0;
  int state = 0;  // the EngineState number, for the status block
  // No operation runs (STATE_IDLE): the commands that change the file or start one wait for it.
  bool idle = true;
};

class RemotePort {
 public:
  virtual ~RemotePort() = default;

  // Writes one diagnostic line (printf_log), given without its line break.
  virtual void log(std::string_view line) = 0;

  virtual RemoteSnapshot snapshot() = 0;

  // Makes dir (directly followed by file, both in the file readers' form) the current file and
  // reloads it (MyFrame::ReloadFile). Returns `readable` afterwards. Only called while the
  // engine is idle.
  virtual bool load_file(const std::string& dir, const std::string& file) = 0;

  // Stores the current directory and file in the settings "dir" and "file" and flushes the
  // store. Called only right after load_file returned true.
  virtual void remember_file() = 0;

  // Sets `auto` and nothing else; the commands have made their checks before.
  virtual void set_auto_mode(bool on) = 0;

  // Brings menu and toolbar in line with the engine (update_command_states).
  virtual void update_command_states() = 0;

  // effective_code_size: the online board's capacity, else the remembered one, else 64512
  // (may write the setting "code_size").
  virtual int code_size() = 0;

  // How the last operation ended, as the status line "outcome:" carries it: its serial, a blank,
  // its word ("none", "programmed", "rebooted", "refused", "failed") and, for a refusal or
  // failure, a blank and the reason; one line of printable text. Given after: the first
  // outcome recorded after the one with that serial instead, the newest while there is none.
  virtual std::string outcome(std::optional<std::uint32_t> after) = 0;
  // Has tell called right after each outcome is recorded (an empty function: no longer).
  virtual void on_outcome(std::function<void()> tell) { (void)tell; }

  // Starts programming the online board, the call the Program command makes
  // (start_operation with STATE_PROGRAM). Called only when idle, readable and online.
  virtual void start_program() = 0;
};

}  // namespace zobrin
