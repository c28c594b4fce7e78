// The remote commands' port over the engine, which holds the current file and its names as
// the clients sent them.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "remote_port.h"

namespace zobrin {

struct EngineContext;

class EngineRemotePort : public RemotePort {
 public:
  explicit EngineRemotePort(EngineContext& ctx) : ctx_(ctx) {}

  void log(std::string_view line) override;
  RemoteSnapshot snapshot() override;
  bool load_file(const std::string& dir, const std::string& file) override;
  void remember_file() override;
  void set_auto_mode(bool on) override;
  void update_command_states() override;
  int code_size() override;
  std::string outcome(std::optional<std::uint32_t> after) override;
  void on_outcome(std::function<void()> tell) override;
  void start_program() override;

 private:
  EngineContext& ctx_;
};

}  // namespace zobrin
