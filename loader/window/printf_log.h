// The loader's diagnostic line into the verbose log.
#pragma once
#include "log_sink.h"

// Logs one printf-style line; 1 when logged, 0 when the text was empty, only line breaks, or
// longer than 2046 characters.
int printf_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace zobrin {

// Hands the plain layers' lines to printf_log, so they obey the same rules.
class PrintfLogSink : public LogSink {
 public:
  void write_line(std::string_view line) override;
};

}  // namespace zobrin
