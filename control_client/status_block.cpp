// The status block's lines, as the client reads them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "control_client.h"
#include "zobrin_build_settings.h"

namespace zobrin {
namespace {

// Read as scanf's "%d" and "%u" read them: optional blanks, an optional sign (also for "%u",
// where "-1" wraps to 4294967295), at least one digit; what follows is ignored. A value beyond
// the 32 bits is not refused but wraps as the conversion into the 32-bit field does.
bool parse_number(std::string_view text, bool is_unsigned, long long& value) {
  std::string s(text);  // the conversion needs the terminating zero
  const char* begin = s.c_str();
  while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\v' || *begin == '\f' ||
         *begin == '\r')
    ++begin;
  const char* digits = begin;
  if (*digits == '+' || *digits == '-') ++digits;
  if (*digits < '0' || *digits > '9') return false;
  if (is_unsigned) {
    unsigned long long v = std::strtoull(begin, nullptr, 10);
    value = static_cast<long long>(static_cast<std::uint32_t>(v));
  } else {
    long long v = std::strtoll(begin, nullptr, 10);
    value =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long long>(v)));
  }
  return true;
}

enum class Kind { signed_int, counter };

struct NumberField {
  std::string_view name;
  StatusField field;
  Kind kind;
};

// Tested in this order: "online" comes before "online_count", which it cannot take, because
// "count..." does not parse as a number.
constexpr NumberField kNumberFields[] = {
    {"readable", StatusField::readable, Kind::signed_int},
    {"auto", StatusField::auto_, Kind::signed_int},
    {"online", StatusField::online, Kind::signed_int},
    {"online_count", StatusField::online_count, Kind::counter},
    {"offline_count", StatusField::offline_count, Kind::counter},
    {"state", StatusField::state, Kind::signed_int},
};

constexpr std::size_t kStatusTextMax = 1023;

void store(LoaderStatus& status, StatusField field, long long v) {
  switch (field) {
    case StatusField::readable:
      status.readable = static_cast<int>(v);
      break;
    case StatusField::auto_:
      status.auto_ = static_cast<int>(v);
      break;
    case StatusField::online:
      status.online = static_cast<int>(v);
      break;
    case StatusField::online_count:
      status.online_count = static_cast<std::uint32_t>(v);
      break;
    case StatusField::offline_count:
      status.offline_count = static_cast<std::uint32_t>(v);
      break;
    case StatusField::state:
      status.state = static_cast<int>(v);
      break;
    default:
      break;
  }
}

}  // namespace

StatusField parse_status_line(std::string_view line, LoaderStatus& status) {
  if (line == "EOT") return StatusField::eot;
  for (const NumberField& f : kNumberFields) {
    // The one character after the name is skipped, whatever it is.
    if (line.size() <= f.name.size() || line.substr(0, f.name.size()) != f.name) continue;
    long long v = 0;
    std::string_view rest = line.substr(f.name.size() + 1);
    if (!parse_number(rest, f.kind == Kind::counter, v)) continue;
    store(status, f.field, v);
    return f.field;
  }
  if (line.substr(0, 4) == "dir:") {
    status.dir = std::string(line.substr(4, kStatusTextMax));
    return StatusField::dir;
  }
  if (line.substr(0, 5) == "file:") {
    status.file = std::string(line.substr(5, kStatusTextMax));
    return StatusField::file;
  }
  // "outcome:<serial> <word>[ <reason>]"
  if (line.substr(0, 8) == "outcome:") {
    std::string_view rest = line.substr(8);
    long long serial = 0;
    if (rest.empty() || rest[0] < '0' || rest[0] > '9' || !parse_number(rest, true, serial))
      return StatusField::none;
    const std::size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return StatusField::none;
    rest.remove_prefix(blank + 1);
    const std::size_t end = rest.find(' ');
    status.has_outcome = true;
    status.outcome_serial = static_cast<std::uint32_t>(serial);
    status.outcome = std::string(rest.substr(0, end));
    status.outcome_reason = end == std::string_view::npos ? "" : std::string(rest.substr(end + 1));
    return StatusField::outcome;
  }
  return StatusField::none;
}

std::string support_notice() {
  std::string text = "This error should never happen (when using Arduino).  Please report this to ";
  text += build::kSupportAddress;
  text +=
      ", hopefully with enough information to reproduce the problem so it can be understood and "
      "fixed!";
  return text;
}

}  // namespace zobrin
