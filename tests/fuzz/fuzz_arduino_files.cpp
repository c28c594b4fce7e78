// The Arduino integration's readers of the IDE's files on any text: properties files
// (platform.local.txt, boards.local.txt, preferences.txt), arduino-cli.yaml, and the block it
// writes into the first two. A value read is the file's own text; the properties read,
// written out again, read back the same; a quoted folder reads back as written; and installing
// the block, then taking it out, leaves the user's lines as they were, byte for byte.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform_files.h"

namespace {

namespace arduino = zobrin::arduino;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

const std::string& body() {
  static const std::string text = [] {
    std::ifstream in(ZOBRIN_PLATFORM_TEMPLATE, std::ios::binary);
    std::string t{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (t.empty()) std::abort();
    return arduino::fill_template(t, "/opt/zobrin/bin", "/opt/zobrin/lib");
  }();
  return text;
}

void check_properties(const std::string& text) {
  std::string without_cr;
  for (char c : text)
    if (c != '\r') without_cr += c;
  std::map<std::string, std::string> read;
  std::size_t keys = 0;
  for (std::size_t line = 0; line < text.size() && keys < 64;) {
    std::size_t stop = text.find('\n', line);
    if (stop == std::string::npos) stop = text.size();
    const std::string_view content(text.data() + line, stop - line);
    line = stop + 1;
    const std::size_t eq = content.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = trimmed(content.substr(0, eq));
    if (key.empty() || read.count(key)) continue;
    ++keys;
    const std::string value = arduino::property(text, key);
    if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos ||
        (!value.empty() && (is_space(value.front()) || is_space(value.back()))) ||
        without_cr.find(value) == std::string::npos)
      std::abort();
    read[key] = value;
  }
  std::string written;
  for (const auto& [key, value] : read) written += key + "=" + value + "\n";
  for (const auto& [key, value] : read)
    if (arduino::property(written, key) != value) std::abort();
}

void check_yaml(const std::string& text) {
  const std::string folder = arduino::sketchbook_from_cli_yaml(text);
  if (folder.size() > text.size() || folder.find('\n') != std::string::npos) std::abort();
  // A folder named on a line of the text, quoted both ways, reads back as it is.
  std::string name = text.substr(0, text.find_first_of("\r\n"));
  if (name.size() > 256) name.resize(256);
  std::string single = "'", dual = "\"";
  for (char c : name) {
    single += c;
    if (c == '\'') single += '\'';
    if (c == '"' || c == '\\') dual += '\\';
    dual += c;
  }
  for (const std::string& quoted : {single + "'", dual + "\""}) {
    const std::string yaml = "directories:\n  data: /x\n  user: " + quoted + "\n";
    if (arduino::sketchbook_from_cli_yaml(yaml) != name) std::abort();
  }
}

void check_block(const std::optional<std::string>& current) {
  const arduino::Outcome installed = arduino::install_block(current, body());
  if (installed.change == arduino::Change::kNone) {
    if (installed.contents != *current) std::abort();
  }
  const std::optional<arduino::Block> block = arduino::find_block(installed.contents);
  if (!block || block->end > installed.contents.size()) std::abort();
  const std::size_t first_line = installed.contents.find('\n', block->start) + 1;
  const std::string_view inside(installed.contents.data() + first_line, block->end - first_line);
  std::string want = body();
  if (!want.empty() && want.back() != '\n') want += '\n';
  if (inside.substr(0, want.size()) != want) std::abort();
  // Once is enough.
  const arduino::Outcome again = arduino::install_block(installed.contents, body());
  if (again.change != arduino::Change::kNone) std::abort();

  const arduino::Outcome removed = arduino::remove_block(installed.contents);
  if (!current) {
    if (removed.change != arduino::Change::kRemovedFile) std::abort();
  } else if (!arduino::find_block(*current)) {
    // The user's file, untouched by the two steps.
    if (removed.change != arduino::Change::kTakenOut || removed.contents != *current) std::abort();
  } else {
    // An update leaves the user's lines around the block as they were.
    const arduino::Outcome before = arduino::remove_block(current);
    if (removed.change != before.change || removed.contents != before.contents) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_properties(text);
  check_yaml(text);
  check_block(text);
  if (size == 0) check_block(std::nullopt);
  arduino::sketchbook_from_preferences(text);
  return 0;
}
