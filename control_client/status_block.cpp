// The status block's lines, as the client reads them.
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "control_client.h"
#include "zobrin_build_settings.h"

namespace zobrin {
namespace {

// "%d"-style: optional blanks, an optional sign, at least one digit; what follows is ignored.
bool parse_number(std::string_view text, long long low, long long high, long long& value) {
  std::string s(text);  // strtoll needs the terminating zero
  const char* begin = s.c_str();
  while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\v' || *begin == '\f' ||
         *begin == '\r')
    ++begin;
  const char* digits = begin;
  if (*digits == '+' || *digits == '-') ++digits;
  if (*digits < '0' || *digits > '9') return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(begin, &end, 10);
  if (errno == ERANGE || v < low || v > high) return false;
  value = v;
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
constexpr NumberField number_fields[] = {
    {"readable", StatusField::readable, Kind::signed_int},
    {"auto", StatusField::auto_, Kind::signed_int},
    {"online", StatusField::online, Kind::signed_int},
    {"online_count", StatusField::online_count, Kind::counter},
    {"offline_count", StatusField::offline_count, Kind::counter},
    {"state", StatusField::state, Kind::signed_int},
};

constexpr std::size_t status_text_max = 1023;

void store(LoaderStatus& status, StatusField field, long long v) {
  switch (field) {
    case StatusField::readable: status.readable = static_cast<int>(v); break;
    case StatusField::auto_: status.auto_ = static_cast<int>(v); break;
    case StatusField::online: status.online = static_cast<int>(v); break;
    case StatusField::online_count: status.online_count = static_cast<std::uint32_t>(v); break;
    case StatusField::offline_count: status.offline_count = static_cast<std::uint32_t>(v); break;
    case StatusField::state: status.state = static_cast<int>(v); break;
    default: break;
  }
}

}  // namespace

StatusField parse_status_line(std::string_view line, LoaderStatus& status) {
  if (line == "EOT") return StatusField::eot;
  for (const NumberField& f : number_fields) {
    // The one character after the name is skipped, whatever it is.
    if (line.size() <= f.name.size() || line.substr(0, f.name.size()) != f.name) continue;
    long long v = 0;
    std::string_view rest = line.substr(f.name.size() + 1);
    bool ok = f.kind == Kind::counter
                  ? parse_number(rest, 0, std::numeric_limits<std::uint32_t>::max(), v)
                  : parse_number(rest, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), v);
    if (!ok) continue;
    store(status, f.field, v);
    return f.field;
  }
  if (line.substr(0, 4) == "dir:") {
    status.dir = std::string(line.substr(4, status_text_max));
    return StatusField::dir;
  }
  if (line.substr(0, 5) == "file:") {
    status.file = std::string(line.substr(5, status_text_max));
    return StatusField::file;
  }
  return StatusField::none;
}

std::string support_notice() {
  std::string text = "This error should never happen (when using Arduino).  Please report this to ";
  text += build::support_address;
  text += ", hopefully with enough information to reproduce the problem so it can be understood and fixed!";
  return text;
}

}  // namespace zobrin
