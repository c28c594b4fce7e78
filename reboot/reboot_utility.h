// zobrin_reboot: switches the loader into automatic mode, asks a running board to reboot into
// its bootloader, and watches the loader's status until the board has arrived.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"
#include "control_client.h"
#include "reboot_requests.h"
#include "utility_messages.h"

namespace zobrin {

// Text printed (without a line feed) after a failure the user cannot fix.
std::string reboot_notice();

class RebootUtility : public RebootOutput {
 public:
  // out receives everything for the user (standard output in the program), err what the board
  // got (standard error; out when null).
  RebootUtility(ControlClient& client, RebootHost& host, Clock& clock, std::FILE* out,
                std::FILE* err = nullptr);

  // Runs the whole utility on the arguments after the program name. Returns the exit status:
  // 0 when the board was programmed (or, with a loader that does not report how its operation
  // ended, when the board arrived), when no board answered the reboot requests (the loader
  // waits for it in automatic mode), and after "-s"; 1 on any error, and when the board that
  // arrived was not programmed.
  int run(const std::vector<std::string>& args);

  // What the utility says, each a row of its message table.
  enum class Message;

  void log(const std::string& text) override;
  void verbose(const std::string& text) override;
  void write(const std::string& text) override;

 private:
  void say(Message message, ...);

  int connected_flow(RebootRequests& requests);
  bool auto_on();
  // Returns 0 when a board arrived (online_count past base, or an outcome after before told),
  // 2 when every request went unanswered, 1 when the client failed fatally.
  int request_loop(RebootRequests& requests, std::uint32_t base, const LoaderStatus& before);
  // After the board arrived (or automatic mode was switched on with it online): reads the
  // status until the loader's operation after before has an outcome. 0 when it programmed the
  // board; 1 otherwise, with the reason on standard error, or when the client failed.
  int await_outcome(const LoaderStatus& before);
  // Says how the operation ended (now's outcome fields); 0 when it programmed the board.
  int report_outcome(const LoaderStatus& now);
  // Prints what the client holds for a failure that ends the utility; returns 1.
  int client_failure();
  int fail_after_disconnect();

  ControlClient& client_;
  RebootHost& host_;
  Clock& clock_;
  UtilityReporter reporter_;
  bool single_request_ = false;
};

}  // namespace zobrin
