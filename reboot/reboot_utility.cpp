// The utility's main flow and request loop.
#include "reboot_utility.h"

#include <cstdarg>

#include "zobrin_build_settings.h"

namespace zobrin {
namespace {

constexpr const char* comment_line = "comment: Halvorix 1.34 - WINDOWS (zobrin_reboot)\n";
constexpr int minimum_major = 1;
constexpr int minimum_minor = 33;
constexpr int auto_on_timeout_ms = 9000;
constexpr int status_pause_ms = 100;
constexpr int reads_per_request = 40;  // n = 0..40: 41 reads after each request but the last
constexpr int reads_after_last = 49;   // n = 0..49: 50 reads after the last one
constexpr const char* no_response = "Zobrin did not respond to a USB-based request to automatically reboot.";

}  // namespace

std::string reboot_notice() {
  return std::string("This error should never happen.  Please report this to ") + build::support_address +
         ", hopefully with enough information to reproduce the problem so it can be understood and fixed!";
}

RebootUtility::RebootUtility(ControlClient& client, RebootHost& host, Clock& clock, std::FILE* out)
    : client_(client), host_(host), clock_(clock), out_(out) {}

void RebootUtility::verbose_print(const char* format, ...) {
  if (!verbose_) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
  std::fflush(out_);
}

void RebootUtility::log(const std::string& text) { client_.utility_log("%s", text.c_str()); }
void RebootUtility::verbose(const std::string& text) { verbose_print("%s", text.c_str()); }
void RebootUtility::write(const std::string& text) {
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
}
void RebootUtility::print(const std::string& line) { write(line + "\n"); }

// The utility ends here as if the client had ended the process: no orderly disconnect, so the
// log shows no "Disconnect"; the socket closes with the client.
int RebootUtility::client_failure() {
  write(client_.fatal_message());
  client_.flush_log();
  return 1;
}

int RebootUtility::fail_after_disconnect() {
  client_.control_disconnect();
  return 1;
}

int RebootUtility::run(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "-v") {
      print("zobrin_reboot, verbose mode");
      verbose_ = true;
    } else if (arg == "-s") {
      single_request_ = true;
    }
  }
  if (!client_.control_init("reboot")) return client_failure();

  // Both lists are made before the loader is asked anything, so that the HID interfaces are
  // held from the start.
  RebootRequests requests(host_, *this, clock_, verbose_);
  requests.find_serial_ports();
  requests.find_hid_devices();

  if (single_request_) {
    requests.reboot_next();
    client_.flush_log();
    return 0;
  }
  return connected_flow(requests);
}

bool RebootUtility::auto_on() {
  verbose_print("send: auto:on\n");
  client_.control_send("auto:on\n");
  client_.control_set_reply_timeout(auto_on_timeout_ms);
  if (client_.control_wait_ok()) return true;
  client_.utility_log("Unable to configure Zobrin Loader to Auto mode!  ");
  write("Unable to configure Zobrin Loader to Auto mode!  ");
  write(reboot_notice());
  return false;
}

int RebootUtility::connected_flow(RebootRequests& requests) {
  if (!client_.control_connect()) {
    if (client_.fatal()) return client_failure();
    client_.utility_log("Unable find Zobrin Loader.  (r)  ");
    write("Unable find Zobrin Loader.  (r)  ");
    print("Is the Zobrin Loader application running?");
    print("Is a firewall (eg, ZoneAlarm) blocking localhost communication?");
    client_.flush_log();
    return 1;
  }

  std::string version = client_.control_version_text();
  verbose_print("found Zobrin Loader, version %s\n", version.c_str());
  client_.utility_log("found Zobrin Loader, version %s\n", version.c_str());

  if (!client_.control_version_at_least(minimum_major, minimum_minor)) {
    client_.utility_log("Please upgrade Zobrin Loader application.  ");
    write("Please upgrade Zobrin Loader application.  ");
    write("Found version " + version + ", but the minimum ");
    char minimum[64];
    std::snprintf(minimum, sizeof minimum, "required is %d.%02d.\n", minimum_major, minimum_minor);
    write(minimum);
    return fail_after_disconnect();
  }

  client_.control_send(comment_line);
  if (!client_.control_wait_ok()) {
    print("Zobrin Loader error responding to comment (r)");
    client_.utility_log("Zobrin Loader error responding to comment (r)\n");
    return fail_after_disconnect();
  }

  if (!client_.control_wait_idle()) {
    if (client_.fatal()) return client_failure();
    client_.utility_log("Zobrin Loader is currently busy with another operation (r).  ");
    write("Zobrin Loader is currently busy with another operation (r).  ");
    print("Please try again in a few seconds, or restart Zobrin Loader.");
    return fail_after_disconnect();
  }

  if (!client_.readable()) {
    client_.utility_log("Zobrin Loader is unable to read your compiled sketch (r)  ");
    write("Zobrin Loader is unable to read your compiled sketch (r)  ");
    write(reboot_notice());
    return fail_after_disconnect();
  }

  if (client_.online()) {
    // Turning automatic mode off first makes the "on" a change, which makes the loader
    // program the board that already waits.
    if (client_.auto_mode()) {
      verbose_print("send: auto:off\n");
      client_.control_send("auto:off\n");
      if (!client_.control_wait_ok()) {
        client_.utility_log("Unable to shut off Zobrin Loader auto mode.  ");
        write("Unable to shut off Zobrin Loader auto mode.  ");
        write(reboot_notice());
        return fail_after_disconnect();
      }
    }
    if (!auto_on()) return fail_after_disconnect();
    client_.control_disconnect();
    return 0;
  }

  if (!client_.auto_mode() && !auto_on()) return fail_after_disconnect();
  std::uint32_t base = client_.online_count();
  std::string result;
  if (request_loop(requests, base, result) != 0) return client_failure();
  client_.utility_log("%s", result.c_str());
  client_.control_disconnect();
  return 0;
}

int RebootUtility::request_loop(RebootRequests& requests, std::uint32_t base, std::string& result) {
  int n = 0;
  for (;;) {
    if (n == 0) requests.reboot_next();
    client_.control_wait_idle();
    if (client_.fatal()) return 1;
    client_.utility_log("status read, retry %d\n", n);
    verbose_print("status read, retry %d\n", n);
    if (client_.online_count() > base) {
      verbose_print("Success\n");
      result = "Success";
      return 0;
    }
    ++n;
    clock_.sleep_ms(status_pause_ms);
    if (n <= reads_per_request) continue;
    if (requests.has_untried()) {
      n = 0;
      continue;
    }
    if (n <= reads_after_last) continue;
    print(no_response);
    print("Please press the PROGRAM MODE BUTTON on your Zobrin to upload your sketch.");
    result = no_response;
    return 0;
  }
}

}  // namespace zobrin
