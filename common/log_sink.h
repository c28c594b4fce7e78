// Log seam: where finished diagnostic lines go. The loader's window feeds its log window;
// tests capture the lines.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zobrin {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // Receives one finished line, without a trailing line break.
  virtual void write_line(std::string_view line) = 0;
};

// Keeps every line, for tests.
class CapturedLog : public LogSink {
 public:
  void write_line(std::string_view line) override { lines.emplace_back(line); }
  // True when some line equals text exactly.
  bool has(std::string_view text) const;
  // Number of lines equal to text.
  int count(std::string_view text) const;
  std::vector<std::string> lines;
};

// Drops everything.
class NullLog : public LogSink {
 public:
  void write_line(std::string_view) override {}
};

}  // namespace zobrin
