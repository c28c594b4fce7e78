// The Zobrin block in an Arduino platform's local files (platform.local.txt, boards.local.txt):
// found, written and taken out again on the file's bytes alone, so that whatever the user has
// around it stays as it is, byte for byte. The same block, marks and flags as the Linux
// zobrin_arduino writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zobrin::arduino {

// The block's first line starts with kBeginMark (a flag may follow after a space); its last line
// is kEndMark alone.
extern const char kBeginMark[];
extern const char kEndMark[];
// Flags on the begin line: the file was created for the block, or a line end was added to the
// user's last line before it.
extern const char kFlagNewFile[];
extern const char kFlagLineEndAdded[];

struct Block {
  size_t start = 0;  // first byte of the begin line
  size_t end = 0;    // one past the end line's line end (or the file's end)
  std::string flags;
};

// The first block in text: the first line that is the end mark, back to the last line before
// it that starts with the begin mark. None when either is missing.
std::optional<Block> find_block(const std::string& text);

// The last value that KEY has in a property file (later lines win), trimmed and without a CR;
// empty when it has none.
std::string property(const std::string& text, const std::string& key);

// The sketchbook named by an IDE 1.8 preferences.txt (sketchbook.path), or empty.
std::string sketchbook_from_preferences(const std::string& text);

// The sketchbook named by an IDE 2.x arduino-cli.yaml (its "user:" directory, the last one, a
// quoted value unquoted), or empty.
std::string sketchbook_from_cli_yaml(const std::string& text);

// The template with @TOOLS@ and @HOOK@ replaced by the folders.
std::string fill_template(const std::string& text, const std::string& tools,
                          const std::string& hook);

enum class Change {
  kNone,             // already as wanted
  kCreated,          // a new file holding the block
  kAppended,         // the block after the user's lines
  kUpdated,          // the block replaced in place
  kTakenOut,         // the block taken out, the user's lines kept
  kRemovedFile,      // the file was the block's own: removed
  kNothingToTakeOut  // no block
};

struct Outcome {
  Change change = Change::kNone;
  // What the file holds afterwards; ignored for kNone, kNothingToTakeOut and kRemovedFile.
  std::string contents;
};

// Installing BODY (the filled template) into a file that holds CURRENT (none: no such file).
Outcome install_block(const std::optional<std::string>& current, const std::string& body);

// Taking the block out of a file that holds CURRENT.
Outcome remove_block(const std::optional<std::string>& current);

// The line a run prints for FILE_NAME after OUTCOME ("  boards.local.txt: ...").
std::string describe(const std::string& file_name, Change change);

}  // namespace zobrin::arduino
