// The utility's main flow and request loop.
#include "reboot_utility.h"

#include <cstdarg>

#include "control_protocol.h"
#include "wire_names.h"
#include "zobrin_build_settings.h"

namespace zobrin {

enum class RebootUtility::Message {
  verbose_mode,
  not_found,
  not_found_hints,
  found_version,
  upgrade,
  upgrade_found,
  comment_failed,
  busy,
  try_again,
  unreadable,
  send_auto_off,
  auto_off_failed,
  send_auto_on,
  auto_on_failed,
  status_read,
  success,
  no_response,
  press_button,
  programmed,
  programmed_unnamed,
  not_programmed,
  program_failed,
  no_word,
  not_started,
  ignored_request,
};

namespace {

using Message = RebootUtility::Message;

constexpr const char* kCommentLine = "comment: Halvorix 1.34 - WINDOWS (zobrin_reboot)\n";
constexpr int kAutoOnTimeoutMs = 9000;
constexpr int kStatusPauseMs = 100;
constexpr int kReadsPerRequest = 40;  // n = 0..40: 41 reads after each request but the last
constexpr int kReadsAfterLast = 49;   // n = 0..49: 50 reads after the last one
// How long the loader may take from the board's arrival to the end of its operation: a 1 MiB
// file, an EEPROM writer and a bootloader upgrade each take a fraction of it.
constexpr int kOutcomeWaitSeconds = 120;
// Status reads in a row that show the loader idle, without the operation and unable to start
// it (automatic mode off, or no board), before it counts as not started.
constexpr int kIdleReadsWithoutStart = 3;

constexpr bool kLogged = true;
constexpr bool kQuiet = false;

// Everything the utility says: where it goes, whether the log gets it, the text as written.
// The loop's result ("Success" or the first "did not respond" line) is kLogged as it shows.
constexpr MessageRow<Message> kRows[] = {
    {Message::verbose_mode, {Shown::out, kQuiet, "zobrin_reboot, verbose mode\n"}},
    {Message::not_found, {Shown::out, kLogged, "Unable find Zobrin Loader.  (r)  "}},
    {Message::not_found_hints,
     {Shown::out, kQuiet,
      "Is the Zobrin Loader application running?\n"
      "Is a firewall (eg, ZoneAlarm) blocking localhost communication?\n"}},
    {Message::found_version, {Shown::verbose, kLogged, "found Zobrin Loader, version %s\n"}},
    {Message::upgrade, {Shown::out, kLogged, "Please upgrade Zobrin Loader application.  "}},
    {Message::upgrade_found,
     {Shown::out, kQuiet, "Found version %s, but the minimum required is %d.%02d.\n"}},
    {Message::comment_failed,
     {Shown::out, kLogged, "Zobrin Loader error responding to comment (r)\n"}},
    {Message::busy,
     {Shown::out, kLogged, "Zobrin Loader is currently busy with another operation (r).  "}},
    {Message::try_again,
     {Shown::out, kQuiet, "Please try again in a few seconds, or restart Zobrin Loader.\n"}},
    {Message::unreadable,
     {Shown::out, kLogged, "Zobrin Loader is unable to read your compiled sketch (r)  ",
      reboot_notice}},
    {Message::send_auto_off, {Shown::verbose, kQuiet, "send: auto:off\n"}},
    {Message::auto_off_failed,
     {Shown::out, kLogged, "Unable to shut off Zobrin Loader auto mode.  ", reboot_notice}},
    {Message::send_auto_on, {Shown::verbose, kQuiet, "send: auto:on\n"}},
    {Message::auto_on_failed,
     {Shown::out, kLogged, "Unable to configure Zobrin Loader to Auto mode!  ", reboot_notice}},
    {Message::status_read, {Shown::verbose, kLogged, "status read, retry %d\n"}},
    {Message::success, {Shown::verbose, kLogged, "Success\n"}},
    {Message::no_response,
     {Shown::out, kLogged,
      "Zobrin did not respond to a USB-based request to automatically reboot.\n"}},
    {Message::press_button,
     {Shown::out, kQuiet,
      "Please press the PROGRAM MODE BUTTON on your Zobrin to upload your sketch.\n"}},
    // What the board got, on standard error: build environments show it even when they hide
    // the rest of a tool's output.
    {Message::programmed, {Shown::err, kLogged, "Zobrin: %s is programmed into the board (r)\n"}},
    {Message::programmed_unnamed,
     {Shown::err, kLogged, "Zobrin: the file is programmed into the board (r)\n"}},
    {Message::not_programmed,
     {Shown::err, kLogged, "Zobrin: the board was NOT programmed: %s (r)\n"}},
    {Message::program_failed,
     {Shown::err, kLogged, "Zobrin: programming the board FAILED: %s (r)\n"}},
    {Message::no_word,
     {Shown::err, kLogged,
      "Zobrin: the board was NOT programmed: the loader had not finished after %d seconds; see "
      "the Zobrin Loader window (r)\n"}},
    {Message::not_started,
     {Shown::err, kLogged,
      "Zobrin: the board was NOT programmed: the loader did not start programming it (%s) "
      "(r)\n"}},
    {Message::ignored_request,
     {Shown::err, kLogged,
      "Zobrin: the board was NOT programmed: it did not answer the request to reboot into its "
      "bootloader. Press the PROGRAM MODE BUTTON on your Zobrin, and the Zobrin Loader "
      "programs it (r)\n"}},
};

static_assert(rows_in_order(kRows), "every message has its row, in the order of the enumeration");

}  // namespace

std::string reboot_notice() {
  return std::string("This error should never happen.  Please report this to ") +
         build::kSupportAddress +
         ", hopefully with enough information to reproduce the problem so it can be understood and "
         "fixed!";
}

RebootUtility::RebootUtility(ControlClient& client, RebootHost& host, Clock& clock, std::FILE* out,
                             std::FILE* err)
    : client_(client), host_(host), clock_(clock), reporter_(client, out, err ? err : out) {}

void RebootUtility::say(Message message, ...) {
  std::va_list args;
  va_start(args, message);
  reporter_.vreport(kRows[static_cast<std::size_t>(message)].message, args);
  va_end(args);
}

void RebootUtility::log(const std::string& text) { client_.utility_log("%s", text.c_str()); }
void RebootUtility::verbose(const std::string& text) { reporter_.write_verbose(text); }
void RebootUtility::write(const std::string& text) { reporter_.write(text); }

// The utility ends here as if the client had ended the process: no orderly disconnect, so the
// log shows no "Disconnect"; the socket closes with the client.
int RebootUtility::client_failure() {
  reporter_.write(client_.fatal_message());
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
      say(Message::verbose_mode);
      reporter_.set_verbose(true);
    } else if (arg == "-s") {
      single_request_ = true;
    }
  }
  if (!client_.control_init("reboot")) return client_failure();

  // Both lists are made before the loader is asked anything, so that the HID interfaces are
  // held from the start.
  RebootRequests requests(host_, *this, clock_, reporter_.verbose());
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
  say(Message::send_auto_on);
  client_.control_send("auto:on\n");
  client_.control_set_reply_timeout(kAutoOnTimeoutMs);
  if (client_.control_wait_ok()) return true;
  say(Message::auto_on_failed);
  return false;
}

int RebootUtility::connected_flow(RebootRequests& requests) {
  if (!client_.control_connect()) {
    if (client_.fatal()) return client_failure();
    say(Message::not_found);
    say(Message::not_found_hints);
    client_.flush_log();
    return 1;
  }

  std::string version = client_.control_version_text();
  say(Message::found_version, version.c_str());

  if (!client_.control_version_at_least(kMinimumLoaderMajor, kMinimumLoaderMinor)) {
    say(Message::upgrade);
    say(Message::upgrade_found, version.c_str(), kMinimumLoaderMajor, kMinimumLoaderMinor);
    return fail_after_disconnect();
  }

  client_.control_send(kCommentLine);
  if (!client_.control_wait_ok()) {
    say(Message::comment_failed);
    return fail_after_disconnect();
  }

  // The file's name comes back in the status: in the code page a name outside it would come
  // back empty or as another. A loader from before UTF-8 names keeps to its code page.
  client_.control_use_utf8();

  // How the operation after the request ends comes in the status's outcome line.
  client_.control_ask_outcome();

  if (!client_.control_wait_idle()) {
    if (client_.fatal()) return client_failure();
    say(Message::busy);
    say(Message::try_again);
    return fail_after_disconnect();
  }

  if (!client_.readable()) {
    say(Message::unreadable);
    return fail_after_disconnect();
  }
  // The outcome this run waits for is the first one after this status, asked for by its number:
  // the board may be followed within milliseconds by another that the loader's reboot-too-soon
  // guard refuses, an outcome of its own.
  const LoaderStatus before = client_.status();
  if (before.has_outcome) {
    client_.control_ask_outcome(before.outcome_serial);
    // Told, the end of the operation cuts the pause between status reads short; a loader that
    // does not tell is read at the same pace, only without that.
    client_.control_tell_outcome();
  }

  if (client_.online()) {
    // Turning automatic mode off first makes the "on" a change, which makes the loader
    // program the board that already waits.
    if (client_.auto_mode()) {
      say(Message::send_auto_off);
      client_.control_send("auto:off\n");
      if (!client_.control_wait_ok()) {
        say(Message::auto_off_failed);
        return fail_after_disconnect();
      }
    }
    if (!auto_on()) return fail_after_disconnect();
    const int status = await_outcome(before);
    if (client_.fatal()) return client_failure();
    client_.control_disconnect();
    return status;
  }

  if (!client_.auto_mode() && !auto_on()) return fail_after_disconnect();
  const int loop = request_loop(requests, client_.online_count(), before);
  if (loop == 1) return client_failure();
  // No board answered: nothing failed. The loader stays in automatic mode and programs the
  // board when its button is pressed, as the lines just printed say; a build that runs this
  // after every compile, with no board attached, must not fail for it.
  const int status = loop == 0 ? await_outcome(before) : 0;
  if (client_.fatal()) return client_failure();
  client_.control_disconnect();
  return status;
}

namespace {

bool newer_outcome(const LoaderStatus& now, const LoaderStatus& before) {
  return now.has_outcome && now.outcome_serial != before.outcome_serial;
}

}  // namespace

int RebootUtility::report_outcome(const LoaderStatus& now) {
  if (now.outcome == "programmed") {
    // A name the connection cannot carry (bytes that are not UTF-8) arrives empty.
    const std::optional<std::string> name =
        name_from_wire(client_.status().file, client_.name_coding());
    if (name && !name->empty())
      say(Message::programmed, name->c_str());
    else
      say(Message::programmed_unnamed);
    return 0;
  }
  const std::string why = now.outcome_reason.empty() ? now.outcome : now.outcome_reason;
  say(now.outcome == "failed" ? Message::program_failed : Message::not_programmed, why.c_str());
  return 1;
}

int RebootUtility::await_outcome(const LoaderStatus& before) {
  // A loader that does not report outcomes tells no more than the board's arrival.
  if (!before.has_outcome) return 0;
  const std::int64_t until_ns =
      clock_.monotonic_ns() + std::int64_t{kOutcomeWaitSeconds} * 1'000'000'000;
  for (int idle_without_start = 0;;) {
    // Told, the status would say no more; a line told during a status read counts as well.
    if (newer_outcome(client_.told_outcome(), before))
      return report_outcome(client_.told_outcome());
    if (!client_.control_read_status()) return 1;
    const LoaderStatus& now = client_.status();
    if (newer_outcome(now, before)) return report_outcome(now);
    if (newer_outcome(client_.told_outcome(), before))
      return report_outcome(client_.told_outcome());
    if (now.state == kIdleState && (now.auto_ == 0 || now.online == 0)) {
      if (++idle_without_start >= kIdleReadsWithoutStart) {
        say(Message::not_started,
            now.auto_ == 0 ? "automatic mode is off" : "the board left its bootloader");
        return 1;
      }
    } else {
      idle_without_start = 0;
    }
    if (clock_.monotonic_ns() >= until_ns) {
      say(Message::no_word, kOutcomeWaitSeconds);
      return 1;
    }
    client_.control_wait_told_outcome(kStatusPauseMs);
  }
}

int RebootUtility::request_loop(RebootRequests& requests, std::uint32_t base,
                                const LoaderStatus& before) {
  int n = 0;
  for (;;) {
    if (n == 0) requests.reboot_next();
    client_.control_wait_idle();
    if (client_.fatal()) return 1;
    say(Message::status_read, n);
    // An outcome told since the request is of the board that answered it: the loader starts
    // an operation only for a board that arrived.
    if (client_.online_count() > base || newer_outcome(client_.told_outcome(), before)) {
      say(Message::success);
      return 0;
    }
    ++n;
    if (client_.control_wait_told_outcome(kStatusPauseMs) &&
        newer_outcome(client_.told_outcome(), before)) {
      say(Message::success);
      return 0;
    }
    if (n <= kReadsPerRequest) continue;
    if (requests.has_untried()) {
      n = 0;
      continue;
    }
    if (n <= kReadsAfterLast) continue;
    say(Message::no_response);
    say(Message::press_button);
    say(Message::ignored_request);
    return 2;
  }
}

}  // namespace zobrin
