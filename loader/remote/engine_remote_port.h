// The remote commands' port over the engine. The window keeps only what it alone can do: the
// current file's name in its own text type and the settings it is stored in.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "remote_port.h"

namespace zobrin {

struct EngineContext;

// The window's part of the remote "file:" command.
class RemoteFileWindow {
 public:
  virtual ~RemoteFileWindow() = default;
  // Makes dir (directly followed by file, both in the file readers' form) the current file and
  // reloads it (MyFrame::ReloadFile, which ends in engine_file_loaded). A name the toolkit
  // cannot read makes the file unreadable.
  virtual void load_file(const std::string& dir, const std::string& file) = 0;
  // Writes the current directory and file to the settings "dir" and "file" and flushes them.
  virtual void remember_file() = 0;
};

class EngineRemotePort : public RemotePort {
 public:
  EngineRemotePort(EngineContext& ctx, RemoteFileWindow& window) : ctx_(ctx), window_(window) {}

  void log(std::string_view line) override;
  std::string current_dir() override;
  std::string current_file() override;
  bool load_file(const std::string& dir, const std::string& file) override;
  void remember_file() override;
  bool readable() override;
  bool auto_mode() override;
  void set_auto_mode(bool on) override;
  void update_command_states() override;
  bool online() override;
  std::uint32_t online_count() override;
  std::uint32_t offline_count() override;
  int state() override;
  int code_size() override;
  std::string outcome() override;
  void start_program() override;

 private:
  EngineContext& ctx_;
  RemoteFileWindow& window_;
};

}  // namespace zobrin
