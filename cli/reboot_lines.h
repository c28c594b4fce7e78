// Where zobrin_cli sends the reboot requests' words.
#pragma once
#include <string>

#include "progress.h"
#include "reboot_requests.h"

namespace zobrin::cli {

// The reboot requests' words: log lines to the verbose log, user messages as errors.
class RebootLines : public RebootOutput {
 public:
  explicit RebootLines(Reporter& reporter) : reporter_(reporter) {}
  ~RebootLines() override {
    if (!pending_.empty()) reporter_.error(pending_);
  }
  void log(const std::string& text) override { reporter_.verbose_line("reboot", trim(text)); }
  void verbose(const std::string&) override {}  // the same lines as log, for the utility's -v
  void write(const std::string& text) override {
    pending_ += text;
    for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
      reporter_.error(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
  }

 private:
  static std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  Reporter& reporter_;
  std::string pending_;
};

}  // namespace zobrin::cli
