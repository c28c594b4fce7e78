// The plain code of the Windows Arduino programs: the block in a platform's local files, the
// IDE settings that name the sketchbook, the build's size check and the command lines the hook
// starts programs with.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "platform_files.h"
#include "size_check.h"

namespace za = zobrin::arduino;

namespace {

// Two property lines whose values hold a space and backslashes. The body ends in a line end, so
// the end mark that follows it in the block starts a line of its own.
const std::string kBody =
    "zobrin.tools=C:\\Program Files\\Zobrin\nzobrin.hook=C:\\Program Files\\Zobrin\n";
// The marks are taken from the library, so the texts the tests build follow any change to them.
// They are std::string because the tests join them with other text and cut them with substr.
const std::string kBegin = std::string(za::kBeginMark);
const std::string kEnd = std::string(za::kEndMark);

// What a user's file may hold before the first install: each comes back byte for byte.
struct UserFile {
  // Names the case in a failure message, through PrintTo.
  const char* what;
  // nullopt stands for a file that does not exist, which is a different case from an empty one:
  // removal must delete the first and leave the second there with no bytes.
  std::optional<std::string> text;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UserFile. Without it a failing case would be shown as a dump of the struct's bytes.
void PrintTo(const UserFile& file, std::ostream* os) { *os << file.what; }

class RoundTrip : public testing::TestWithParam<UserFile> {};

// Runs install, install again, then remove on each UserFile, and feeds every step the contents the
// first install returned. Nothing touches a disk: the library takes text and hands back an Outcome
// with the change and the new contents.
TEST_P(RoundTrip, InstallAgainChangesNothingAndRemoveRestoresEveryByte) {
  const std::optional<std::string>& before = GetParam().text;
  const za::Outcome installed = za::install_block(before, kBody);
  ASSERT_NE(installed.change, za::Change::kNone);
  if (before) {
    // The user's lines come first, unchanged.
    EXPECT_EQ(installed.contents.compare(0, before->size(), *before), 0);
  }
  // An ASSERT, because the second install and the removal below mean nothing unless the block just
  // written can be found again.
  ASSERT_TRUE(za::find_block(installed.contents));

  // The same body a second time must give kNone, so running the installer again neither rewrites
  // the file nor stacks a second block.
  const za::Outcome again = za::install_block(installed.contents, kBody);
  EXPECT_EQ(again.change, za::Change::kNone);
  EXPECT_EQ(again.contents, installed.contents);

  const za::Outcome removed = za::remove_block(installed.contents);
  if (!before) {
    EXPECT_EQ(removed.change, za::Change::kRemovedFile);
  } else {
    EXPECT_EQ(removed.change, za::Change::kTakenOut);
    EXPECT_EQ(removed.contents, *before);
  }
}

// The last case ends up with two begin marks and one end mark once the block is installed. The end
// must pair with the later begin; pairing it with the first would make removal take the user's x=1
// line as well.
INSTANTIATE_TEST_SUITE_P(
    UserFiles, RoundTrip,
    testing::Values(UserFile{"no file", std::nullopt}, UserFile{"empty file", ""},
                    UserFile{"one line", "compiler.cpp.extra_flags=-DMINE\n"},
                    UserFile{"no line end at the end", "a=1\r\n# my note"},
                    UserFile{"CR LF lines", "a=1\r\nb=2\r\n"}, UserFile{"a lone line end", "\n"},
                    // The end mark inside a user's line is not the end of a block.
                    UserFile{"marks mentioned", "# see " + kEnd + "\nx=" + kBegin.substr(2) + "\n"},
                    // A block whose end line the user took out: what is left is theirs.
                    UserFile{"a begin mark without its end", "a=1\n" + kBegin + "\nx=1\n"}));

// The new body differs from kBody, which makes the second install kUpdated and not kNone. The flag
// on the begin line has to survive that update, since removal relies on it to know that the line
// end before the block is not the user's.
TEST(PlatformFiles, AnUpdateReplacesTheBlockInPlaceKeepingItsFlagsAndTheUserLinesAroundIt) {
  const std::string user_before = "mine=1";  // no line end: the block notes that it added one
  const za::Outcome first = za::install_block(user_before, kBody);
  ASSERT_EQ(first.change, za::Change::kAppended);
  const std::string with_later_line = first.contents + "later=2\n";

  const za::Outcome updated = za::install_block(with_later_line, "zobrin.tools=D:\\elsewhere\n");
  EXPECT_EQ(updated.change, za::Change::kUpdated);
  EXPECT_EQ(updated.contents, "mine=1\n" + kBegin + " " + za::kFlagLineEndAdded +
                                  "\nzobrin.tools=D:\\elsewhere\n" + kEnd + "\nlater=2\n");

  // The line end recorded by the flag goes out with the block, so the text on both sides meets:
  // "mine=1" and "later=2\n" become "mine=1later=2\n".
  const za::Outcome removed = za::remove_block(updated.contents);
  EXPECT_EQ(removed.change, za::Change::kTakenOut);
  EXPECT_EQ(removed.contents, "mine=1later=2\n");
}

// Counterpart of the "no file" case above, where removal gives kRemovedFile. Once a line of the
// user's stands beside the block, the same removal must give kTakenOut and hand that line back.
TEST(PlatformFiles, AFileCreatedForTheBlockStaysWhenTheUserAddedToIt) {
  const za::Outcome created = za::install_block(std::nullopt, kBody);
  ASSERT_EQ(created.change, za::Change::kCreated);
  const za::Outcome removed = za::remove_block(created.contents + "mine=1\n");
  EXPECT_EQ(removed.change, za::Change::kTakenOut);
  EXPECT_EQ(removed.contents, "mine=1\n");
}

TEST(PlatformFiles, BlocksAreFoundOnlyWithBothMarksOnLinesOfTheirOwn) {
  const std::string block = kBegin + " [new file]\nx=1\n" + kEnd + "\n";
  struct Case {
    const char* what;
    std::string text;
    // Byte offsets into text, with end one past the block. The end mark's line end belongs to the
    // block when there is one, so "whole file" ends at block.size() and the case cut short at
    // block.size() - 1. In the case with a stray begin mark, the 5 counts the characters of
    // "\nx=0\n" after that mark.
    std::optional<size_t> start, end;
  } cases[] = {
      {"none", "a=1\n", std::nullopt, std::nullopt},
      {"whole file", block, 0, block.size()},
      {"after a line", "a=1\n" + block, 4, 4 + block.size()},
      {"end mark last, no line end", block.substr(0, block.size() - 1), 0, block.size() - 1},
      {"no end mark", kBegin + "\nx=1\n", std::nullopt, std::nullopt},
      {"end mark with a CR", kBegin + "\nx=1\n" + kEnd + "\r\n", std::nullopt, std::nullopt},
      {"end mark first", kEnd + "\n" + kBegin + "\n", std::nullopt, std::nullopt},
      {"a begin mark without its end before a block", kBegin + "\nx=0\n" + block, kBegin.size() + 5,
       kBegin.size() + 5 + block.size()},
      {"begin mark not at a line start", " " + kBegin + "\n" + kEnd + "\n", std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<za::Block> found = za::find_block(c.text);
    // Must stop the test on a mismatch: past this point both optionals are dereferenced.
    ASSERT_EQ(found.has_value(), c.start.has_value()) << c.what;
    if (!found) continue;
    EXPECT_EQ(found->start, *c.start) << c.what;
    EXPECT_EQ(found->end, *c.end) << c.what;
  }
  // The flags are what follows the begin mark on its line, without the space between them.
  EXPECT_EQ(za::find_block(block)->flags, "[new file]");
}

TEST(PlatformFiles, PropertiesAndSketchbooksAreReadAsTheIdeWritesThem) {
  // Three rules in one text: the later of two equal keys wins, blanks and the CR around key and
  // value are dropped, and "names" does not match "name".
  EXPECT_EQ(za::property("name=Old\r\n  name = Arduino AVR Boards \r\nnames=x\n", "name"),
            "Arduino AVR Boards");
  EXPECT_EQ(za::property("other=1\n", "name"), "");
  // The path holds a two-byte UTF-8 letter, written as escapes, which must come through unchanged.
  EXPECT_EQ(za::sketchbook_from_preferences(
                "editor.font=Monospaced\r\nsketchbook.path=C:\\Users\\J\xc3\xb3zef\\Szkice\r\n"),
            "C:\\Users\\J\xc3\xb3zef\\Szkice");
  struct Case {
    const char* yaml;
    const char* user;
  } cases[] = {
      {"directories:\n  data: C:\\d\n  user: C:\\Users\\me\\Documents\\Arduino\n",
       "C:\\Users\\me\\Documents\\Arduino"},
      {"directories:\r\n  user: \"C:\\\\Users\\\\me\\\\Sketches\"\r\n", "C:\\Users\\me\\Sketches"},
      {"directories:\n  user: 'C:\\Users\\me\\Bob''s'\n", "C:\\Users\\me\\Bob's"},
      {"board_manager:\n  additional_urls: []\n", ""},
  };
  // The table covers three ways YAML writes a string: plain keeps backslashes as they are, double
  // quotes halve the doubled ones, and single quotes turn two apostrophes into one. A file without
  // the user folder gives "".
  for (const Case& c : cases) EXPECT_EQ(za::sketchbook_from_cli_yaml(c.yaml), c.user) << c.yaml;
}

TEST(PlatformFiles, TheTemplateNamesTheFolders) {
  EXPECT_EQ(za::fill_template("a=@TOOLS@\nb=@HOOK@\\x @TOOLS@\n", "C:\\T", "C:\\H"),
            "a=C:\\T\nb=C:\\H\\x C:\\T\n");
}

// avr-size -A of tests/fixtures/firmware/avr/atmega32u4.elf, and the regular expressions of the
// AVR platform: the build reads 362 + 2 bytes of program and 2 of variables from it.
const std::string kAvrSize =
    "atmega32u4.elf  :\n"
    "section                    size      addr\n"
    ".data                         2   8388864\n"
    ".text                       362         0\n"
    ".eeprom                      10   8454144\n"
    ".comment                     17         0\n"
    ".note.gnu.avr.deviceinfo     64         0\n"
    "Total                      6320\n\n\n";
// The section names sit in a non-capturing group, so the size is the only group to add up. The
// rows wanted are not the first line of the text, so ^ has to match at each line start.
const std::string kRegex = "^(?:\\.text|\\.data|\\.bootloader)\\s+([0-9]+).*";
const std::string kRegexData = "^(?:\\.data|\\.bss|\\.noinit)\\s+([0-9]+).*";

// Expects text with bare LF ends; a CR already there would be doubled.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(SizeCheck, SumsEveryWholeNumberGroupOfEveryMatch) {
  EXPECT_EQ(za::sum_matches(kRegex, kAvrSize), 364);
  EXPECT_EQ(za::sum_matches(kRegexData, kAvrSize), 2);
  // A Windows size tool ends its lines with CR LF: the same sums.
  EXPECT_EQ(za::sum_matches(kRegex, with_crlf(kAvrSize)), 364);
  EXPECT_EQ(za::sum_matches(kRegexData, with_crlf(kAvrSize)), 2);
  // The whole match counts too when it is a number; signs are read.
  EXPECT_EQ(za::sum_matches("[-+]?[0-9]+", "a 5 b -2 c +10"), 13);
  // The whole match gives 12 and the second group 12 again, while the first group took no part and
  // adds nothing: 24.
  EXPECT_EQ(za::sum_matches("(x)?([0-9]+)", "12"), 24);
  // No match is a sum of 0, whereas the unreadable expression below gives no value at all.
  // check_size needs the two apart: the first is a size, the second a refusal.
  EXPECT_EQ(za::sum_matches("^never", kAvrSize), 0);
  EXPECT_FALSE(za::sum_matches("([0-9]+", kAvrSize));
}

// A size equal to its maximum passes and one byte more is refused: 364 against 364, then against
// 363. Sizes over the limit and maximums that are not numbers carry status 0, unreadable
// expressions status 1.
TEST(SizeCheck, RefusesWhatTheBuildFailsOneByteOverAndHandsOverWhatFits) {
  struct Case {
    const char* what;
    za::SizeLimits limits;
    std::optional<std::string> sizes;
    std::optional<int> status;  // none: handed over
    std::string why;
  } cases[] = {
      {"fits exactly", {"364", "2", kRegex, kRegexData}, kAvrSize, std::nullopt, ""},
      {"program one byte over",
       {"363", "2", kRegex, kRegexData},
       kAvrSize,
       0,
       "the sketch takes 364 bytes of program storage, more than the board's 363"},
      {"variables one byte over",
       {"364", "1", kRegex, kRegexData},
       kAvrSize,
       0,
       "the sketch's variables take 2 bytes, more than the board's 1 of RAM"},
      {"no maximum: nothing checked", {"", "1", kRegex, kRegexData}, kAvrSize, std::nullopt, ""},
      {"maximum unexpanded: nothing checked",
       {"{upload.maximum_size}", "1", kRegex, kRegexData},
       kAvrSize,
       std::nullopt,
       ""},
      {"no RAM maximum",
       {"364", "{upload.maximum_data_size}", kRegex, kRegexData},
       kAvrSize,
       std::nullopt,
       ""},
      {"RAM maximum 0 checks no RAM", {"364", "0", kRegex, kRegexData}, kAvrSize, std::nullopt, ""},
      {"no program regex counts 0",
       {"0", "2", "{recipe.size.regex}", kRegexData},
       kAvrSize,
       std::nullopt,
       ""},
      {"size tool failed: the build goes on without sizes",
       {"1", "1", kRegex, kRegexData},
       std::nullopt,
       std::nullopt,
       ""},
      {"maximum not a number",
       {"32k", "2", kRegex, kRegexData},
       kAvrSize,
       0,
       "the board's upload.maximum_size is not a number (32k)"},
      {"RAM maximum not a number",
       {"364", "2.5", kRegex, kRegexData},
       kAvrSize,
       0,
       "the board's upload.maximum_data_size is not a number (2.5)"},
      {"unreadable regex",
       {"364", "2", "(", kRegexData},
       kAvrSize,
       1,
       "cannot read the program's size with recipe.size.regex (()"},
      {"unreadable data regex",
       {"364", "2", kRegex, "[a"},
       kAvrSize,
       1,
       "cannot read the variables' size with recipe.size.regex.data ([a)"},
  };
  for (const Case& c : cases) {
    bool ran = false;
    // The sizes come through a callback, so check_size can decide not to run the size tool; ran
    // records whether it did.
    std::optional<za::Refusal> refusal = za::check_size(c.limits, [&] {
      ran = true;
      return c.sizes;
    });
    ASSERT_EQ(refusal.has_value(), c.status.has_value()) << c.what;
    if (refusal) {
      EXPECT_EQ(refusal->status, *c.status) << c.what;
      EXPECT_EQ(refusal->why, c.why) << c.what;
    }
    // The size tool runs only when there is a limit to check it against.
    const bool limit = !c.limits.max.empty() && c.limits.max[0] != '{' &&
                       c.why.find("not a number") == std::string::npos;
    EXPECT_EQ(ran, limit) << c.what;
  }
}

// An empty word needs quotes or it would vanish from the command line. A backslash at the end of a
// quoted word is doubled, or it would escape the closing quote; the same ending in a word without
// blanks stays as it is. A backslash before a quote becomes three: two for itself and one for the
// quote.
TEST(CommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrStrip) {
  struct Case {
    std::wstring word, quoted;
  } cases[] = {
      {L"-reboot", L"-reboot"},
      {L"", L"\"\""},
      {L"-path=C:\\Users\\me\\build 1", L"\"-path=C:\\Users\\me\\build 1\""},
      // Backslashes stay single unless a quote follows them.
      {L"C:\\a b\\", L"\"C:\\a b\\\\\""},
      {L"C:\\no\\spaces\\", L"C:\\no\\spaces\\"},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},
      {L"tab\there", L"\"tab\there\""},
  };
  for (const Case& c : cases) EXPECT_EQ(za::quote_argument(c.word), c.quoted);
  // Each word is quoted by itself and joined with one space, so only the program's path, which
  // holds a blank, gets quotes.
  EXPECT_EQ(za::join_command_line({L"C:\\Program Files\\Zobrin\\zobrin_post_compile.exe",
                                   L"-file=Blink.ino", L"-reboot"}),
            L"\"C:\\Program Files\\Zobrin\\zobrin_post_compile.exe\" -file=Blink.ino -reboot");
}

}  // namespace
