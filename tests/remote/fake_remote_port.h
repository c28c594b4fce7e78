// A loader for the control port to drive: plain fields instead of an engine, and a trace of
// every call that changes something, interleaved with what was written to the client.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote_connection.h"
#include "remote_port.h"

namespace zobrin::test {

class FakeRemotePort : public RemotePort {
 public:
  void log(std::string_view line) override {
    ++log_count;
    if (keep_log) log_lines.emplace_back(line);
  }
  RemoteSnapshot snapshot() override {
    RemoteSnapshot s;
    s.dir = dir;
    s.file = file;
    s.readable = readable_;
    s.auto_mode = auto_;
    s.online = online_;
    s.online_count = online_count_;
    s.offline_count = offline_count_;
    s.state = state_;
    s.idle = state_ == 0;
    return s;
  }
  bool load_file(const std::string& d, const std::string& f) override {
    trace.push_back("load_file " + d + "|" + f);
    dir = d;
    file = f;
    readable_ = false;
    for (const std::string& path : existing_files)
      if (path == d + f) readable_ = true;
    return readable_;
  }
  void remember_file() override {
    trace.push_back("remember_file");
    stored_dir = dir;
    stored_file = file;
  }
  void set_auto_mode(bool on) override {
    trace.push_back(on ? "auto on" : "auto off");
    auto_ = on;
  }
  void update_command_states() override { trace.push_back("update_command_states"); }
  int code_size() override { return code_size_; }
  std::string outcome(std::optional<std::uint32_t> after) override {
    outcome_asked_after = after;
    return outcome_;
  }
  void start_program() override {
    trace.push_back("start_program");
    state_ = 1;
    if (during_start_program) {
      during_start_program();
      trace.push_back("start_program returns");
    }
  }

  bool has_log(std::string_view line) const {
    for (const std::string& l : log_lines)
      if (l == line) return true;
    return false;
  }

  std::string dir, file, stored_dir = "(old dir)", stored_file = "(old file)";
  std::vector<std::string> existing_files;  // dir + file of the files that read fine
  bool readable_ = false, auto_ = false, online_ = false;
  std::uint32_t online_count_ = 0, offline_count_ = 0;
  int state_ = 0, code_size_ = 64512;
  std::string outcome_ = "0 none";
  std::optional<std::uint32_t> outcome_asked_after;  // what the last status block asked for
  std::vector<std::string> trace;
  bool keep_log = true;
  // Runs inside start_program, as the events of a modal box's loop would.
  std::function<void()> during_start_program;
  std::uint64_t log_count = 0;
  std::vector<std::string> log_lines;
};

// Collects the replies, and marks each write in the port's trace so that order shows.
class TraceOutput : public RemoteOutput {
 public:
  explicit TraceOutput(FakeRemotePort& port) : port_(port) {}
  std::size_t write(const char* data, std::size_t n) override {
    std::size_t taken = n < room ? n : room;
    room -= taken;
    text.append(data, taken);
    port_.trace.push_back("write " + std::string(data, taken));
    return taken;
  }
  std::string text;
  std::size_t room = SIZE_MAX;  // bytes the "socket" still takes

 private:
  FakeRemotePort& port_;
};

}  // namespace zobrin::test
