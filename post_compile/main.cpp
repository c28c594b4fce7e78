// zobrin_post_compile: run by the build environment after each compile. Tells the loader which
// HEX file was just built (starting the loader when none answers), prepares automatic mode, and
// with -reboot hands over to zobrin_reboot.
#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "control_client.h"
#include "post_compile.h"

using namespace zobrin;

namespace {

constexpr const char* comment_line = "comment: Halvorix 1.34 - WINDOWS (zobrin_post_compile)\n";
constexpr int connect_tries = 20;
constexpr int connect_pause_ms = 100;
constexpr int auto_on_reply_ms = 8500;

int fail_exit(ControlClient& client) {
  client.control_disconnect();
  std::fflush(stdout);
  system_clock().sleep_ms(10);
  return 1;
}

// A failure inside the client that leaves nothing sensible to do.
int fatal_exit(ControlClient& client) {
  std::fputs(client.fatal_message().c_str(), stdout);
  std::fflush(stdout);
  return 1;
}

int print_usage(ControlClient& client) {
  std::puts("");
  std::puts("zobrin_post_compile - inform the Zobrin Loader of freshly compiled code");
  std::puts("");
  std::puts("Usage:");
  std::puts("   zobrin_post_compile -file=<file> -path=<path> -tools=<toolspath>");
  std::puts("");
  std::puts("       <file> - The code to program (without .hex) to your Zobrin board");
  std::puts("       <path> - The directory where <file.hex> is located");
  std::puts("       <toolspath> - The directory where the Zobrin Loader is located");
  std::puts("");
  return fail_exit(client);
}

int busy_exit(ControlClient& client) {
  if (client.fatal()) return fatal_exit(client);
  const char* first = "Zobrin Loader is currently busy with another operation (p).  ";
  std::fputs(first, stdout);
  std::puts("Please try again in a few seconds, or restart Zobrin Loader.");
  client.utility_log("%s", first);
  return fail_exit(client);
}

int auto_mode_exit(ControlClient& client) {
  const char* text = "Unable to configure Zobrin Loader to Auto mode!\t ";
  std::fputs(text, stdout);
  client.utility_log("%s", text);
  std::fputs(support_notice().c_str(), stdout);
  return fail_exit(client);
}

// Connects, starting the loader from the tools directory when none answers. Returns -1 when
// connected, else the exit status.
int connect_or_start(ControlClient& client, const PostCompileOptions& o) {
  if (client.control_connect()) return -1;
  if (client.fatal()) return fatal_exit(client);
  std::fputs("Opening Zobrin Loader...\n", stderr);
  if (o.tools.empty()) {
    std::puts("Tools directory is unknown!\n");  // a line of its own: an empty line follows
    std::fputs(support_notice().c_str(), stdout);
    return print_usage(client);
  }
  std::string loader = tool_path(o.tools, "zobrin", path_separator(), program_suffix());
  if (!start_detached(loader)) {
    std::fprintf(stderr, "Could not start Zobrin Loader application! (r=%d)\n", 1);
    std::fprintf(stderr, "  attempted: %s\n", loader.c_str());
    client.utility_log("Could not start Zobrin Loader application! (r=%d)\n", 1);
    client.utility_log("  attempted: %s\n", loader.c_str());
    return fail_exit(client);
  }
  for (int i = 0; i < connect_tries; ++i) {
    if (client.control_connect()) return -1;
    if (client.fatal()) return fatal_exit(client);
    system_clock().sleep_ms(connect_pause_ms);
  }
  const char* text = "Unable find Zobrin Loader.  (p)  ";
  client.utility_log("%s", text);
  std::fputs(text, stderr);
  std::fputs("Is the Zobrin Loader application running?\n", stderr);
  std::fputs("Is a firewall (eg, ZoneAlarm) blocking localhost communication?\n", stderr);
  return fail_exit(client);
}

int run(int argc, char** argv) {
  ControlClient client;
  if (!client.control_init("post_compile")) return fatal_exit(client);

  PostCompileOptions o = parse_options(argc, argv);
  if (!o.have_file || !o.have_path) return print_usage(client);

  try {
    o.path = strip_quotes(o.path);
    o.file = strip_quotes(o.file);
    o.tools = strip_quotes(o.tools);
  } catch (const std::bad_alloc&) {
    std::puts("zobrin_post_compile: unable to allocated memory\n");
    std::fputs(support_notice().c_str(), stdout);
    return fail_exit(client);
  }

  const std::size_t command_size = o.path.size() + o.file.size() + 256;
  std::unique_ptr<char[]> command(new (std::nothrow) char[command_size]);
  if (!command) {
    std::printf("Unable to allocate buffer memory, %d bytes\n", static_cast<int>(command_size));
    client.utility_log("Unable to allocate buffer memory, %d bytes\n", static_cast<int>(command_size));
    std::fputs(support_notice().c_str(), stdout);
    return fail_exit(client);
  }

  if (int status = connect_or_start(client, o); status >= 0) return status;

  if (!client.control_version_at_least(1, 33)) {
    std::fputs("Please upgrade Zobrin Loader application.  ", stdout);
    std::string found = client.control_version_text();
    std::printf("Found version %s, but the minimum ", found.c_str());
    std::printf("required is %d.%02d.\n", 1, 33);
    client.utility_log("Found version %s, but the minimum required is %d.%02d.\n", found.c_str(), 1, 33);
    return fail_exit(client);
  }

  if (!client.control_send(comment_line) || !client.control_wait_ok()) {
    std::puts("Zobrin Loader error responding to comment (p)");
    client.utility_log("Zobrin Loader error responding to comment (p)\n");
    return fail_exit(client);
  }

  if (!client.control_wait_idle()) return busy_exit(client);

  if (client.online() && client.auto_mode()) {
    if (!client.control_send("auto:off\n") || !client.control_wait_ok()) return auto_mode_exit(client);
  }

  const std::string hex = o.file + ".hex";
  if (!same_directory(client.dir(), o.path) || client.file() != hex) {
    std::snprintf(command.get(), command_size, "dir:%s%c\n", o.path.c_str(), path_separator());
    if (!client.control_send(command.get()) || !client.control_wait_ok()) {
      std::printf("Zobrin Loader could not find the directory %s\n", o.path.c_str());
      client.utility_log("Zobrin Loader could not find the directory %s\n", o.path.c_str());
      return fail_exit(client);
    }
    std::snprintf(command.get(), command_size, "file:%s.hex\n", o.file.c_str());
    if (!client.control_send(command.get()) || !client.control_wait_ok()) {
      std::printf("Zobrin Loader could not find the file %s\n", o.file.c_str());
      client.utility_log("Zobrin Loader could not find the file %s\n", o.file.c_str());
      return fail_exit(client);
    }
    if (!client.control_wait_idle()) return busy_exit(client);
    if (!client.readable()) {
      const char* text = "Zobrin Loader is unable to read your compiled sketch (p) ";
      std::fputs(text, stdout);
      client.utility_log("%s", text);
      std::fputs(support_notice().c_str(), stdout);
      return fail_exit(client);
    }
  }

  if (!client.online() && !client.auto_mode()) {
    if (!client.control_send("auto:on\n")) return auto_mode_exit(client);
    client.control_set_reply_timeout(auto_on_reply_ms);
    if (!client.control_wait_ok()) return auto_mode_exit(client);
  }

  client.control_disconnect();
  if (!o.reboot) return 0;

  if (o.tools.empty()) {
    std::puts("Tools directory is unknown!\n");  // a line of its own: an empty line follows
    client.utility_log("Tools directory is unknown!\n\n");
    std::fputs(support_notice().c_str(), stdout);
    return print_usage(client);
  }
  std::string reboot = tool_path(o.tools, "zobrin_reboot", path_separator(), program_suffix());
  client.utility_log("Running zobrin_reboot");
  client.flush_log();
  // What is still buffered would be lost with this process.
  std::fflush(stdout);
  std::fflush(stderr);
  replace_process(reboot);
  std::printf("Could not run zobrin_reboot utility (r=%d)\n", 0);
  client.utility_log("Could not run zobrin_reboot utility (r=%d)\n", 0);
  return fail_exit(client);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
