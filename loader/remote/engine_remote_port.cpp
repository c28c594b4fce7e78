#include "engine_remote_port.h"

#include "engine.h"
#include "log_sink.h"

namespace zobrin {

void EngineRemotePort::log(std::string_view line) { ctx_.log.write_line(line); }

std::string EngineRemotePort::current_dir() { return ctx_.file.name.reported_dir(); }
std::string EngineRemotePort::current_file() { return ctx_.file.name.reported_file(); }

bool EngineRemotePort::load_file(const std::string& dir, const std::string& file) {
  return engine_take_remote_file(ctx_, dir, file);
}

void EngineRemotePort::remember_file() { engine_remember_file(ctx_); }

bool EngineRemotePort::readable() { return ctx_.file.readable; }
bool EngineRemotePort::auto_mode() { return ctx_.auto_mode; }
void EngineRemotePort::set_auto_mode(bool on) { ctx_.auto_mode = on; }
void EngineRemotePort::update_command_states() { zobrin::update_command_states(ctx_); }
bool EngineRemotePort::online() { return ctx_.device != nullptr; }
std::uint32_t EngineRemotePort::online_count() { return ctx_.online_count; }
std::uint32_t EngineRemotePort::offline_count() { return ctx_.offline_count; }
int EngineRemotePort::state() { return ctx_.state; }
bool EngineRemotePort::idle() { return ctx_.state == STATE_IDLE; }
int EngineRemotePort::code_size() { return engine_effective_code_size(ctx_); }
std::string EngineRemotePort::outcome(std::optional<std::uint32_t> after) {
  const OperationOutcome& o = after ? outcome_after(ctx_, *after) : ctx_.outcome;
  std::string text = std::to_string(o.serial) + " " + outcome_word(o.kind);
  if (!o.reason.empty()) {
    text += ' ';
    // A name in the reason must not end the line or start another one.
    for (char c : o.reason) text += static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c;
  }
  return text;
}

void EngineRemotePort::on_outcome(std::function<void()> tell) {
  ctx_.outcome_recorded = std::move(tell);
}

void EngineRemotePort::start_program() { start_operation(ctx_, STATE_PROGRAM); }

}  // namespace zobrin
