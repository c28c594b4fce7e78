// What the utilities say to the user and to the shared log, through one path: each utility
// keeps its messages in one table of UtilityMessage rows and reports them by row.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "control_client.h"

namespace zobrin {

// Where a message shows.
enum class Shown { out, err, verbose, nowhere };

// One message: where it shows, whether the shared log gets it, its text as a printf format
// exactly as it is written (line feeds included), and a notice written after it on the same
// stream and never logged.
struct UtilityMessage {
  Shown shown;
  bool logged;
  const char* format;
  std::string (*notice)() = nullptr;
};

// A row of a utility's message table, which holds one row per message in the order of the
// utility's enumeration of them.
template <typename Id>
struct MessageRow {
  Id id;
  UtilityMessage message;
};

// Returns true when every row sits at the index of its id.
template <typename Id, std::size_t N>
constexpr bool rows_in_order(const MessageRow<Id> (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(rows[i].id) != i) return false;
  return true;
}

class UtilityReporter {
 public:
  // out and err receive standard output and standard error (the streams themselves in the
  // programs); the log lines go through client.
  UtilityReporter(ControlClient& client, std::FILE* out, std::FILE* err);

  // Verbose messages show only while this is on.
  void set_verbose(bool on) { verbose_ = on; }
  bool verbose() const { return verbose_; }

  // Formats message with the arguments, writes it (and its notice) where it shows, flushed, and
  // appends it to the log as one line when it is logged.
  void report(const UtilityMessage& message, ...);
  void vreport(const UtilityMessage& message, std::va_list args);

  // Writes text to standard output as it stands, flushed.
  void write(std::string_view text);
  // Writes text to standard output, flushed, only while verbose is on.
  void write_verbose(std::string_view text);

  // Flushes both streams.
  void flush();

 private:
  std::FILE* stream(Shown shown) const;

  ControlClient& client_;
  std::FILE* out_;
  std::FILE* err_;
  bool verbose_ = false;
};

}  // namespace zobrin
