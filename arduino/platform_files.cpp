/*
 * Edits and searches the text of Arduino settings files purely in memory; nothing here opens a
 * file. install_block and remove_block both get byte offsets from find_block and copy whatever
 * lies outside them unchanged. The flags that installing writes on the begin line are the only
 * record of how the file looked before, and removal reads them back to undo exactly that. The
 * remaining functions pick single values out of settings text, fill the templates that become a
 * block's body, and word the result for the user.
 */
#include "platform_files.h"

namespace zobrin::arduino {

// Blocks already in users' files are recognised by this exact text. If it changed, find_block
// would miss them, and installing would append a second block instead of updating the first.
const char kBeginMark[] =
    "# >>> zobrin: added by zobrin_arduino; zobrin_arduino --remove takes it out";
const char kEndMark[] = "# <<< zobrin";
const char kFlagNewFile[] = "[new file]";
const char kFlagLineEndAdded[] = "[line end added]";

namespace {

// The line feed is left out because callers cut the text into lines before they trim.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string begin_line(const std::string& flags) {
  return std::string(kBeginMark) + (flags.empty() ? "" : " " + flags) + "\n";
}

// A body without a final line feed gets one, since find_block accepts the end mark only as a whole
// line.
std::string make_block(const std::string& body, const std::string& flags) {
  std::string block = begin_line(flags) + body;
  if (!block.empty() && block.back() != '\n') block += '\n';
  return block + kEndMark + "\n";
}

// The search resumes behind the inserted text, so a replacement that itself contains FROM is not
// expanded again and cannot loop forever.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::optional<Block> find_block(const std::string& text) {
  const std::string begin = kBeginMark, end = kEndMark;
  std::optional<Block> found;
  for (size_t line = 0; line < text.size();) {
    size_t stop = text.find('\n', line);
    const size_t next = stop == std::string::npos ? text.size() : stop + 1;
    if (stop == std::string::npos) stop = text.size();
    // A view into text, without its line feed; offsets stay relative to the whole text, so callers
    // can cut with them directly.
    const std::string_view content(text.data() + line, stop - line);
    // A later begin line starts the block afresh: one whose end line the user took out is
    // theirs now, and so are the lines after it.
    if (content.substr(0, begin.size()) == begin) {
      // The end stays 0 until an end line is met, and only that branch returns the block, so
      // callers never see a half-filled one.
      found = Block{line, 0, std::string(content.substr(begin.size()))};
      if (!found->flags.empty() && found->flags.front() == ' ') found->flags.erase(0, 1);
    } else if (found && content == end) {
      // Counts the line feed in, so what follows the block begins on a fresh line.
      found->end = next;
      return found;
    }
    line = next;
  }
  // Also reached when a begin line has no end line after it: that counts as no block.
  return std::nullopt;
}

std::string property(const std::string& text, const std::string& key) {
  std::string value;
  for (size_t line = 0; line < text.size();) {
    size_t stop = text.find('\n', line);
    if (stop == std::string::npos) stop = text.size();
    std::string_view content(text.data() + line, stop - line);
    // Without a final line feed this steps past the size, which ends the loop.
    line = stop + 1;
    size_t at = 0;
    while (at < content.size() && is_space(content[at])) ++at;
    if (content.substr(at, key.size()) != key) continue;
    at += key.size();
    while (at < content.size() && is_space(content[at])) ++at;
    // Rejects longer keys that merely start the same: looking for "name", the line "name.x=1" has
    // '.' here, not '='.
    if (at >= content.size() || content[at] != '=') continue;
    ++at;
    std::string v;
    for (char c : content.substr(at))
      if (c != '\r') v += c;
    size_t first = 0, last = v.size();
    while (first < last && is_space(v[first])) ++first;
    while (last > first && is_space(v[last - 1])) --last;
    // Overwrites instead of returning, so the last line wins, even when its value is empty.
    value = v.substr(first, last - first);
  }
  return value;
}

std::string sketchbook_from_preferences(const std::string& text) {
  return property(text, "sketchbook.path");
}

// Looks at single lines, not at YAML structure: a line at any indentation that starts with "user:"
// counts, whatever section it is in.
std::string sketchbook_from_cli_yaml(const std::string& text) {
  std::string value;
  for (size_t line = 0; line < text.size();) {
    size_t stop = text.find('\n', line);
    if (stop == std::string::npos) stop = text.size();
    std::string_view content(text.data() + line, stop - line);
    line = stop + 1;
    size_t at = 0;
    while (at < content.size() && is_space(content[at])) ++at;
    if (content.substr(at, 5) != "user:") continue;
    at += 5;
    while (at < content.size() && is_space(content[at])) ++at;
    size_t last = content.size();
    while (last > at && is_space(content[last - 1])) --last;
    value = std::string(content.substr(at, last - at));
  }
  // In single quotes a doubled quote stands for one: 'it''s' becomes it's.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    std::string plain;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      plain += value[i];
      if (value[i] == '\'' && value[i + 1] == '\'') ++i;
    }
    return plain;
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string plain;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      // Drops the backslash and takes the next character as it is, so "C:\\Ino" becomes C:\Ino.
      // The bound keeps the closing quote from being taken as the escaped character.
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      plain += value[i];
    }
    return plain;
  }
  return value;
}

std::string fill_template(const std::string& text, const std::string& tools,
                          const std::string& hook) {
  std::string out = text;
  replace_all(out, "@TOOLS@", tools);
  replace_all(out, "@HOOK@", hook);
  return out;
}

Outcome install_block(const std::optional<std::string>& current, const std::string& body) {
  Outcome result;
  // No file and an empty file differ: only the first gets the new-file flag, so removal later
  // leaves a file that was there empty in place.
  if (!current) {
    result.change = Change::kCreated;
    result.contents = make_block(body, kFlagNewFile);
    return result;
  }
  if (std::optional<Block> block = find_block(*current)) {
    // The old flags are carried over, because they describe the file before the first install;
    // losing them would make a later removal leave the wrong bytes.
    result.contents = current->substr(0, block->start) + make_block(body, block->flags) +
                      current->substr(block->end);
    result.change = result.contents == *current ? Change::kNone : Change::kUpdated;
    return result;
  }
  result.change = Change::kAppended;
  // "x=1" without a line end becomes "x=1", a line feed and the flagged block; removal sees the
  // flag and takes that line feed away again.
  if (!current->empty() && current->back() != '\n')
    result.contents = *current + "\n" + make_block(body, kFlagLineEndAdded);
  else
    result.contents = *current + make_block(body, "");
  return result;
}

Outcome remove_block(const std::optional<std::string>& current) {
  Outcome result;
  std::optional<Block> block;
  if (current) block = find_block(*current);
  if (!block) {
    result.change = Change::kNothingToTakeOut;
    return result;
  }
  std::string before = current->substr(0, block->start);
  const std::string after = current->substr(block->end);
  // The file goes only if nothing stands around the block. With lines of the user's in it, the
  // code below just takes the block out.
  if (block->flags == kFlagNewFile && before.empty() && after.empty()) {
    result.change = Change::kRemovedFile;
    return result;
  }
  // Only the line end that was added goes: a user who changed it keeps what is there.
  if (block->flags == kFlagLineEndAdded && !before.empty() && before.back() == '\n')
    before.pop_back();
  result.change = Change::kTakenOut;
  result.contents = before + after;
  return result;
}

std::string describe(const std::string& file_name, Change change) {
  // The switch has no default, so a Change value added later without a case here prints an empty
  // description.
  const char* what = "";
  switch (change) {
    case Change::kNone:
      what = "already up to date";
      break;
    case Change::kCreated:
      what = "created with the Zobrin additions";
      break;
    case Change::kAppended:
      what = "Zobrin additions appended";
      break;
    case Change::kUpdated:
      what = "Zobrin additions updated";
      break;
    case Change::kTakenOut:
      what = "Zobrin additions taken out, your lines kept";
      break;
    case Change::kRemovedFile:
      what = "removed (it was ours)";
      break;
    case Change::kNothingToTakeOut:
      what = "nothing to take out";
      break;
  }
  return "  " + file_name + ": " + what;
}

}  // namespace zobrin::arduino
