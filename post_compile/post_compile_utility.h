// zobrin_post_compile: run by the build environment after each compile. Tells the loader which
// HEX file was just built (starting the loader when none answers), prepares automatic mode, and
// with -reboot hands over to zobrin_reboot.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "clock.h"
#include "control_client.h"
#include "post_compile.h"
#include "utility_messages.h"

namespace zobrin {

class PostCompileUtility {
 public:
  // out and err receive standard output and standard error (the streams themselves in the
  // program).
  PostCompileUtility(ControlClient& client, LaunchHost& host, Clock& clock, std::FILE* out,
                     std::FILE* err);

  // Runs the whole utility on the arguments after the program name. Returns the exit status:
  // 0 when the loader was set up, the reboot utility's own with -reboot, 1 on any failure.
  int run(const std::vector<std::string>& args);

  // What the utility says, each a row of its message table.
  enum class Message;

 private:
  void say(Message message, ...);

  // Connects, starting the loader from the tools directory when none answers. Returns -1 when
  // connected, else the exit status.
  int connect_or_start(const PostCompileOptions& o);
  // Refuses names the loader cannot take, before anything is sent; gives the directory in
  // full and the HEX file's name. Returns -1 when they are fit, else the exit status.
  int check_names(const PostCompileOptions& o, std::string& full_dir, std::string& hex);
  // Tells the connected loader the directory (full_dir) and HEX file and prepares automatic
  // mode. Returns -1 when done, else the exit status.
  int set_up_loader(const PostCompileOptions& o, const std::string& full_dir,
                    const std::string& hex, char* command, std::size_t command_size);
  int hand_over(const PostCompileOptions& o);
  // Says why the started loader cannot be reached, when the launch host knows.
  void tell_start_problem();

  int fail_exit();
  // A failure inside the client that leaves nothing sensible to do.
  int fatal_exit();
  int print_usage();
  int busy_exit();

  ControlClient& client_;
  LaunchHost& host_;
  Clock& clock_;
  UtilityReporter reporter_;
};

}  // namespace zobrin
