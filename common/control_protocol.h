// The words both ends of the control port agree on: the ports, the loader's greeting and
// version, the replies, and the oldest loader the utilities accept. The loader and the control
// client both take them from here.
#pragma once
#include <array>
#include <cstddef>
#include <string_view>

#include "zobrin_build_settings.h"

namespace zobrin {

// Ports the loader listens on, first free one wins; the clients try them in the same order.
inline constexpr std::array<int, 3> kRemotePorts = {3149, 25981, 6837};

// Greeting prefix that identifies the loader (the version follows it).
inline constexpr std::string_view kLoaderGreetingPrefix = "Zobrin Loader ";

namespace protocol_detail {
// The N bytes of a and b joined, and a terminating zero.
template <std::size_t N>
constexpr std::array<char, N + 1> join(std::string_view a, std::string_view b) {
  std::array<char, N + 1> out{};
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i];
  for (std::size_t i = 0; i < b.size(); ++i) out[a.size() + i] = b[i];
  return out;
}
inline constexpr std::string_view version = build::kVersionText;
inline constexpr auto title =
    join<kLoaderGreetingPrefix.size() + version.size()>(kLoaderGreetingPrefix, version);
inline constexpr std::string_view kTitleText{title.data(), title.size() - 1};
inline constexpr auto greeting = join<kTitleText.size() + 2>(kTitleText, "\r\n");
}  // namespace protocol_detail

// The loader's name and version, as its greeting, log and About box show it.
inline constexpr const char* kLoaderTitle = protocol_detail::title.data();

// The status block's "state:" of a loader with no operation under way (the engine's STATE_IDLE);
// any other value is an operation's step.
inline constexpr int kIdleState = 0;

// Sent once by the loader on every accepted connection, before any command.
inline constexpr std::string_view kRemoteGreeting{protocol_detail::greeting.data(),
                                                  protocol_detail::greeting.size() - 1};

// The loader's replies to commands, line end included. A client reads a reply without its
// line end (reply_line) and takes only the exact "Ok" as success.
inline constexpr std::string_view kReplyOk = "Ok\r\n";
inline constexpr std::string_view kReplyUnreadable = "Ok, file unreadable\r\n";
inline constexpr std::string_view kReplyNoDir = "Err, dir must precede file\r\n";
inline constexpr std::string_view kReplyNotIdle = "Err, not idle\r\n";
inline constexpr std::string_view kReplyNotReadable = "Err, file not readable\r\n";
inline constexpr std::string_view kReplyUnknown = "Err, unknown command\r\n";
// To a command line that filled the loader's whole line buffer before its line feed.
inline constexpr std::string_view kRemoteTooLongReply = "Err, line too long\r\n";
// To a "file:" whose names the loader does not take (control_names.h); nothing changes.
inline constexpr std::string_view kReplyDirNotAbsolute = "Err, dir must be absolute\r\n";
inline constexpr std::string_view kReplyDirTooLong = "Err, dir longer than 1018 bytes\r\n";
inline constexpr std::string_view kReplyFileTooLong = "Err, file longer than 1017 bytes\r\n";
inline constexpr std::string_view kReplyNameNotText =
    "Err, name not valid in the connection's encoding\r\n";

// The status block's line after "code_size:", "outcome:SERIAL WORD[ REASON]" (how an operation
// ended: its number since the loader started, "none", "programmed", "rebooted", "refused" or
// "failed", and the reason of the last two), goes only to a connection that asked for it: a
// peer that reads the ten lines of the block and then its next reply would take the line for
// that reply. "outcome:on" asks for the newest outcome; "outcome:after:N" for the first one
// recorded after number N (the newest until there is one), for a client waiting for the
// outcome of what it started, which may be followed within milliseconds by another one. Both
// are answered "Ok" (a malformed number kReplyOutcomeNumber); a loader from before them
// answers "Err, unknown command".
inline constexpr std::string_view kOutcomeOnKeyword = "outcome:on";
inline constexpr std::string_view kOutcomeAfterKeyword = "outcome:after:";
// "outcome:tell" (answered "Ok") turns the outcome line on and also has the loader write that
// line on its own, as the status block would carry it, each time an outcome is recorded: a
// client waiting for one hears of it at once instead of at its next status read. Only a client
// that asked gets these unasked lines, which never begin like a reply.
inline constexpr std::string_view kOutcomeTellKeyword = "outcome:tell";
// What an outcome line, asked for or told, begins with.
inline constexpr std::string_view kOutcomeLinePrefix = "outcome:";
inline constexpr std::string_view kReplyOutcomeNumber =
    "Err, outcome:after: takes a decimal number\r\n";

// Returns reply as a client reads it: without its "\r\n".
constexpr std::string_view reply_line(std::string_view reply) {
  return reply.substr(0, reply.size() - 2);
}

// The oldest loader the utilities work with.
inline constexpr int kMinimumLoaderMajor = 1;
inline constexpr int kMinimumLoaderMinor = 33;

static_assert(build::kVersionMajor > kMinimumLoaderMajor ||
                  (build::kVersionMajor == kMinimumLoaderMajor &&
                   build::kVersionMinor >= kMinimumLoaderMinor),
              "the loader would refuse to work with its own utilities");

}  // namespace zobrin
