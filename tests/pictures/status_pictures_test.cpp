/*
 * Checks how a board name and an image kind become a picture number, and which log lines accompany
 * the choice. The table test covers name matching alone, while the fixture tests run
 * StatusPictures against a captured log so that numbers and exact lines can be compared. A name
 * selects a group base, and the kind's distance from IMG_ONLINE is added to it. choose() remembers
 * the last name it was given, so a call without a name depends on the calls before it.
 * redraw_kind() supplies the kind that a following choose() turns into a picture.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log_sink.h"
#include "status_pictures.h"

namespace zobrin {
namespace {

using Lines = std::vector<std::string>;

// base is the number of the group's IMG_ONLINE picture, or nullopt where no prefix matches. Bases
// lie five apart because each group holds one picture for each of the five kinds.
struct GroupCase {
  const char* name;
  std::optional<int> base;
};

// Names as the board catalogue gives them, and near misses of the prefixes.
const GroupCase group_cases[] = {
    {"Zobrin 1.0 (AT90USB162)", 10},
    {"Zobrin++ 1.0 (AT90USB646)", 15},
    {"Zobrin 2.0 (ATMEGA32U4)", 20},
    {"Zobrin++ 2.0 (AT90USB1286)", 15},
    {"Zobrin 3.0 (MK20DX128)", 25},
    {"Zobrin 3.1 (MK20DX256)", 30},
    {"Zobrin 3.2 (MK20DX256)", 45},
    {"Zobrin LC (MKL26Z64)", 35},
    {"Zobrin 3.5 (MK64FX512)", 50},
    {"Zobrin 3.6 (MK66FX1M0)", 40},
    {"Zobrin 3.1 or 3.2 (MK20DX256)", 30},
    {"Zobrin 3.6", 40},
    {"Zobrin 3.", std::nullopt},
    {"Zobrin 3.7 (MK99)", std::nullopt},
    {"zobrin 3.2 (MK20DX256)", std::nullopt},
    {" Zobrin 3.2", std::nullopt},
    {"Zobrin++ 3.0", std::nullopt},
    {"Unknown Board", std::nullopt},
    {"Unknown (no board found)", std::nullopt},
    {"", std::nullopt},
};

// Matching is case-sensitive and starts at the first character, so a leading space or a lower-case
// z finds no group. "Zobrin 3.1 or 3.2" gets 30 because its beginning decides, and "Zobrin 3." is
// too short for any prefix.
TEST(BoardGroup, PrefixTableDecidesTheGroup) {
  for (const GroupCase& c : group_cases) {
    EXPECT_EQ(board_group_base(c.name), c.base) << c.name;
  }
}

class ChoosePicture : public ::testing::Test {
 protected:
  CapturedLog log;
  // Declared after log because members are built in declaration order and this one is constructed
  // with log.
  StatusPictures pictures{log};
};

TEST_F(ChoosePicture, EveryKindOfAKnownBoardAndItsLogLine) {
  struct Case {
    ImageKind kind;
    int picture;
    const char* line;
  };
  // The base of this board is 40. IMG_REBOOT_ERROR is three past IMG_ONLINE, so it gives 40 + 3 =
  // 43.
  const Case cases[] = {
      {IMG_ONLINE, 40, "set background IMG_ONLINE"},
      {IMG_DOWNLOAD_ERROR, 41, "set background IMG_DOWNLOAD_ERROR"},
      {IMG_DOWNLOAD_OK, 42, "set background IMG_DOWNLOAD_OK"},
      {IMG_REBOOT_ERROR, 43, "set background IMG_REBOOT_ERROR"},
      {IMG_REBOOT_OK, 44, "set background IMG_REBOOT_OK"},
  };
  for (const Case& c : cases) {
    log.lines.clear();
    EXPECT_EQ(pictures.choose("Zobrin 3.6 (MK66FX1M0)", c.kind), c.picture) << c.kind;
    EXPECT_EQ(log.lines, Lines{c.line}) << c.kind;
  }
}

// Both names carry the same chip in parentheses, so only the model number can tell them apart. For
// IMG_DOWNLOAD_OK that gives 45 + 2 = 47 against 30 + 2 = 32.
TEST_F(ChoosePicture, Zobrin32IsNotTakenForZobrin31) {
  EXPECT_EQ(pictures.choose("Zobrin 3.2 (MK20DX256)", IMG_ONLINE), 45);
  EXPECT_EQ(pictures.choose("Zobrin 3.2 (MK20DX256)", IMG_DOWNLOAD_OK), 47);
  EXPECT_EQ(pictures.choose("Zobrin 3.1 (MK20DX256)", IMG_DOWNLOAD_OK), 32);
}

TEST_F(ChoosePicture, BothPlusPlusModelsShareOneGroup) {
  for (ImageKind kind = IMG_ONLINE; kind <= IMG_REBOOT_OK; ++kind) {
    const int first = pictures.choose("Zobrin++ 1.0 (AT90USB646)", kind);
    EXPECT_EQ(first, 15 + (kind - IMG_ONLINE));
    EXPECT_EQ(pictures.choose("Zobrin++ 2.0 (AT90USB1286)", kind), first);
  }
  // An unknown name also ends up at 15 to 19, so the numbers alone don't prove a match. The
  // missing error line does.
  EXPECT_FALSE(log.has("internal error, no IMG_ONLINE for \"Zobrin++ 1.0 (AT90USB646)\""));
}

TEST_F(ChoosePicture, UnknownNameShowsPlusPlusPicturesAndNamesTheBoard) {
  const char* const errors[] = {
      "internal error, no IMG_ONLINE for \"Unknown Board\"",
      "internal error, no IMG_DOWNLOAD_ERROR for \"Unknown Board\"",
      "internal error, no IMG_DOWNLOAD_OK for \"Unknown Board\"",
      "internal error, no IMG_REBOOT_ERROR for \"Unknown Board\"",
      "internal error, no IMG_REBOOT_OK for \"Unknown Board\"",
  };
  const char* const backgrounds[] = {
      "set background IMG_ONLINE", "set background IMG_DOWNLOAD_ERROR",
      "set background IMG_DOWNLOAD_OK", "set background IMG_REBOOT_ERROR",
      "set background IMG_REBOOT_OK"};
  for (ImageKind kind = IMG_ONLINE; kind <= IMG_REBOOT_OK; ++kind) {
    log.lines.clear();
    EXPECT_EQ(pictures.choose("Unknown Board", kind), 15 + (kind - IMG_ONLINE));
    // The background line comes first, the error after it.
    EXPECT_EQ(log.lines, (Lines{backgrounds[kind - IMG_ONLINE], errors[kind - IMG_ONLINE]}));
  }
}

TEST_F(ChoosePicture, KindsOutsideTenToFourteenShowOfflineSilently) {
  // The first call passes a known board, so the offline picture here comes from the kind and not
  // from a failed name lookup.
  for (ImageKind kind : {IMG_OFFLINE, 0, 8, 15, -1, 100}) {
    EXPECT_EQ(pictures.choose("Zobrin 3.2 (MK20DX256)", kind), PIC_OFFLINE) << kind;
    EXPECT_EQ(pictures.choose(std::nullopt, kind), PIC_OFFLINE) << kind;
  }
  EXPECT_TRUE(log.lines.empty());
  // The name is still remembered by a silent choice.
  EXPECT_EQ(pictures.last_board_name(), "Zobrin 3.2 (MK20DX256)");
}

TEST_F(ChoosePicture, ResultAfterTheBoardLeftUsesTheRememberedName) {
  EXPECT_EQ(pictures.last_board_name(), "");
  EXPECT_EQ(pictures.choose("Zobrin 1.0 (AT90USB162)", IMG_ONLINE), 10);
  // The reboot worked and the board is gone: still its group.
  EXPECT_EQ(pictures.choose(std::nullopt, IMG_REBOOT_OK), 14);
  // A call without a name reads the remembered one and leaves it in place.
  EXPECT_EQ(pictures.last_board_name(), "Zobrin 1.0 (AT90USB162)");
  // A different board later replaces the name.
  EXPECT_EQ(pictures.choose("Zobrin LC (MKL26Z64)", IMG_ONLINE), 35);
  EXPECT_EQ(pictures.choose(std::nullopt, IMG_DOWNLOAD_ERROR), 36);
}

TEST_F(ChoosePicture, NoBoardEverSeenIsAnUnknownEmptyName) {
  // The empty name matches no prefix, so the fallback base applies: 15 + 3 = 18. The error line
  // quotes the name as it is, empty.
  EXPECT_EQ(pictures.choose(std::nullopt, IMG_REBOOT_ERROR), 18);
  EXPECT_EQ(log.lines, (Lines{"set background IMG_REBOOT_ERROR",
                              "internal error, no IMG_REBOOT_ERROR for \"\""}));
}

TEST_F(ChoosePicture, RedrawTimerDoesNothingWhileAnOperationRuns) {
  // With a non-zero state the board's presence makes no difference: there is no kind to draw and
  // no log line.
  for (int state = 1; state <= 7; ++state) {
    EXPECT_EQ(pictures.redraw_kind(state, true), std::nullopt) << state;
    EXPECT_EQ(pictures.redraw_kind(state, false), std::nullopt) << state;
  }
  EXPECT_TRUE(log.lines.empty());
}

TEST_F(ChoosePicture, RedrawTimerPutsBackThePictureOfTheBoardsPresence) {
  EXPECT_EQ(pictures.redraw_kind(0, true), IMG_ONLINE);
  EXPECT_EQ(pictures.redraw_kind(0, false), IMG_OFFLINE);
  // The logged number is the image kind, 10 for online and 9 for offline, not the number of a
  // picture in a board's group.
  EXPECT_EQ(log.lines, (Lines{"redraw, image 10", "redraw, image 9"}));
}

TEST_F(ChoosePicture, RebootResultThenRedrawWithTheBoardGone) {
  // Called for its side effect of remembering the name. The next call then gives 50 + 4 = 54
  // without being passed one.
  pictures.choose("Zobrin 3.5 (MK64FX512)", IMG_ONLINE);
  EXPECT_EQ(pictures.choose(std::nullopt, IMG_REBOOT_OK), 54);
  const std::optional<ImageKind> next = pictures.redraw_kind(0, false);
  ASSERT_EQ(next, IMG_OFFLINE);
  log.lines.clear();
  EXPECT_EQ(pictures.choose(std::nullopt, *next), PIC_OFFLINE);
  EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace zobrin
