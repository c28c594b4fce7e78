/*
 * Carries the remote commands over to the engine. Reads copy the state of the one context held by
 * reference into a snapshot or a line of text, and changes set a field there or call an engine
 * function. Nothing is cached here, so the context must outlive the port.
 */
#include "engine_remote_port.h"

#include "engine.h"
#include "log_sink.h"

namespace zobrin {

void EngineRemotePort::log(std::string_view line) { ctx_.log.write_line(line); }

RemoteSnapshot EngineRemotePort::snapshot() {
  RemoteSnapshot s;
  s.dir = ctx_.file.name.reported_dir();
  s.file = ctx_.file.name.reported_file();
  s.readable = ctx_.file.readable;
  s.auto_mode = ctx_.auto_mode;
  s.online = ctx_.device != nullptr;
  s.online_count = ctx_.online_count;
  s.offline_count = ctx_.offline_count;
  s.state = ctx_.state;
  s.idle = ctx_.state == STATE_IDLE;
  return s;
}

bool EngineRemotePort::load_file(const std::string& dir, const std::string& file) {
  return engine_take_remote_file(ctx_, dir, file);
}

void EngineRemotePort::remember_file() { engine_remember_file(ctx_); }

void EngineRemotePort::set_auto_mode(bool on) { ctx_.auto_mode = on; }
// Qualified, because the plain name would find this method, which takes no arguments.
void EngineRemotePort::update_command_states() { zobrin::update_command_states(ctx_); }
int EngineRemotePort::code_size() { return engine_effective_code_size(ctx_); }
std::string EngineRemotePort::outcome(std::optional<std::uint32_t> after) {
  // Tests whether a serial was given, not its value: 0 also goes to outcome_after.
  const OperationOutcome& o = after ? outcome_after(ctx_, *after) : ctx_.outcome;
  std::string text = std::to_string(o.serial) + " " + outcome_word(o.kind);
  // Serial 7, word "failed" and a reason of "no", a line feed and "reply" give "7 failed no
  // reply".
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
