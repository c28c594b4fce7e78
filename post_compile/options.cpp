// Command line and names of the post-compile utility.
#include "post_compile.h"

#include "string_printf.h"

namespace zobrin {

// Turns arguments into options and builds or compares the names the main sequence works with, as
// plain text functions that share no state. The sequence parses first, then strips quotes from the
// values, picks the HEX name, and joins tool paths when it needs a program. Disk contents matter
// only to the HEX name, through the caller's exists callback.
PostCompileOptions parse_options(const std::vector<std::string>& args) {
  PostCompileOptions o;
  struct Valued {
    std::string_view prefix;
    bool PostCompileOptions::*present;
    std::string PostCompileOptions::*value;
  };
  static constexpr Valued kValued[] = {
      {"-file=", &PostCompileOptions::have_file, &PostCompileOptions::file},
      {"-path=", &PostCompileOptions::have_path, &PostCompileOptions::path},
      {"-tools=", &PostCompileOptions::have_tools, &PostCompileOptions::tools},
  };
  for (const std::string& a : args) {
    std::string_view arg = a;
    for (const Valued& v : kValued) {
      if (arg.substr(0, v.prefix.size()) == v.prefix) {
        // Set even for an empty value: "-file=" counts as given, with file "".
        o.*v.present = true;
        o.*v.value = std::string(arg.substr(v.prefix.size()));
      }
    }
    // Only the first seven bytes are compared, and no later argument clears the flag.
    if (arg.substr(0, 7) == "-reboot") o.reboot = true;
  }
  return o;
}

std::string strip_quotes(std::string_view value) {
  // Two quotes with nothing between them are only two bytes long and stay as they are; "a" in
  // quotes is three and becomes a.
  if (value.size() > 2 && value.front() == '"' && value.back() == '"')
    return std::string(value.substr(1, value.size() - 2));
  return std::string(value);
}

namespace {
std::string_view without_separator(std::string_view s) {
  if (!s.empty() && (s.back() == '\\' || s.back() == '/')) s.remove_suffix(1);
  return s;
}
}  // namespace

bool same_directory(std::string_view a, std::string_view b) {
  a = without_separator(a);
  b = without_separator(b);
  // A lone "/" is empty by now and matches nothing, so set_up_loader sends the names again.
  return !a.empty() && a == b;
}

std::string hex_file_name(std::string_view file,
                          const std::function<bool(const std::string&)>& exists) {
  static constexpr std::string_view kSuffix = ".hex";
  std::string appended = std::string(file) + std::string(kSuffix);
  const bool has_suffix =
      file.size() > kSuffix.size() && file.substr(file.size() - kSuffix.size()) == kSuffix;
  // With only blink.hex on disk, "blink.hex" is kept; when neither file exists it becomes
  // blink.hex.hex.
  if (has_suffix && !exists(appended) && exists(std::string(file))) return std::string(file);
  return appended;
}

std::string tool_path(std::string_view tools, std::string_view name, char separator,
                      std::string_view suffix) {
  std::string path(tools);
  // Empty tools would give a path at the root, so both callers turn it away first.
  if (path.empty() || path.back() != separator) path += separator;
  path += name;
  path += suffix;
  return path;
}

std::string shown_name(std::string_view name) {
  std::string shown;
  for (char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      shown += format_text("\\x%02x", byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string quote_windows_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  // Length of the current run of backslashes, held back until the next byte shows how to write it:
  // one before a quote becomes 2 * 1 + 1 = 3, one before a letter stays one.
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes mean themselves unless a quote follows them.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

}  // namespace zobrin
