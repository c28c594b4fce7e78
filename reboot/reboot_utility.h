// zobrin_reboot: switches the loader into automatic mode, asks a running board to reboot into
// its bootloader, and watches the loader's status until the board has arrived.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"
#include "control_client.h"
#include "reboot_requests.h"

namespace zobrin {

// Text printed (without a line feed) after a failure the user cannot fix.
std::string reboot_notice();

class RebootUtility : public RebootOutput {
 public:
  // out receives everything for the user (standard output in the program).
  RebootUtility(ControlClient& client, RebootHost& host, Clock& clock, std::FILE* out);

  // Runs the whole utility on the arguments after the program name. Returns the exit status:
  // 0 when automatic mode is on and the requests were made (or after "-s"), 1 on any error.
  int run(const std::vector<std::string>& args);

  // printf-style output, flushed, only after "-v".
  void verbose_print(const char* format, ...) __attribute__((format(printf, 2, 3)));

  void log(const std::string& text) override;
  void verbose(const std::string& text) override;
  void write(const std::string& text) override;

 private:
  int connected_flow(RebootRequests& requests);
  bool auto_on();
  int request_loop(RebootRequests& requests, std::uint32_t base, std::string& result);
  // Prints what the client holds for a failure that ends the utility; returns 1.
  int client_failure();
  int fail_after_disconnect();
  void print(const std::string& line);

  ControlClient& client_;
  RebootHost& host_;
  Clock& clock_;
  std::FILE* out_;
  bool verbose_ = false;
  bool single_request_ = false;
};

}  // namespace zobrin
