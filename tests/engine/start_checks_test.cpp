// The checks before programming, on real toolchain fixtures: readability, the ELF
// compatibility notice, "File Too Large"; and a whole program operation from a real AVR build
// with EEPROM data.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "elf_check.h"
#include "elf_reader.h"
#include "engine_rig.h"
#include "firmware_image.h"
#include "image_kind.h"

namespace zobrin::test {
namespace {

using sim::BoardState;

// Adds the board, then ticks once so that the engine notices it; in automatic mode that same tick
// can go straight into the start checks. The assertion needs a void function, and when it fails it
// leaves this helper but not the calling test, which goes on with the failure recorded.
void online(Rig& rig, std::uint16_t model) {
  rig.add_board(model);
  rig.tick();
  ASSERT_TRUE(rig.ctx.device);
}

// The ELF size beside the HEX file, 1048576 (0x100000), is compared with the 262144 (0x40000) of
// model 0x21. They differ, so the operation is refused before it begins, and log, event, notice
// and outcome must tell the same story.
TEST(EngineStartChecks, ArmBuildForAnotherBoardShowsTheCompatibilityNotice) {
  Rig rig;
  rig.load_fixture("firmware/arm/mk66fx1m0.hex");
  engine_on_auto(rig.ctx);  // automatic mode first, then the board arrives
  online(rig, 0x21);
  EXPECT_TRUE(rig.log.has("Code size from .elf file = 1048576"));
  EXPECT_TRUE(rig.log.has("Incompatible file, showing warning dialog"));
  // Fatal, because the next line takes element 0 of the list.
  ASSERT_EQ(rig.events.count<Refused>(), 1);
  const Refused refused = rig.events.all<Refused>()[0];
  EXPECT_EQ(refused.kind, RefusalKind::incompatible);
  EXPECT_EQ(refused.title, "File Compatibility Error");
  EXPECT_EQ(refused.reason, rig.ctx.outcome.reason);
  ASSERT_EQ(rig.ui.open_notices("File Compatibility Error"), 1);
  // The notice is looked up by the id the window holds, so this also shows that the window
  // remembers the notice it opened; it needs that id to close it later.
  EXPECT_EQ(rig.ui.notices.at(rig.window.compatibility_notice()).text, refused.text);
  EXPECT_EQ(refused.text,
            "\"mk66fx1m0.hex\" is not compiled for this board.\n\n"
            "Compiled for:  \"Zobrin 3.6 (MK66FX1M0)\"\n"
            "This board is:  \"Zobrin 3.2 (MK20DX256)\"\n\n"
            "You must configure for the correct board type.\n\n"
            "To change the board configuration in the Arduino IDE,\n"
            "use the Tools -> Boards menu.");
  EXPECT_GE(rig.ui.restores, 1);
  // An incompatible file switches automatic mode off, both in the engine and on the display. An
  // unreadable file leaves it on, as UnreadableFileIsRefusedWithFileError expects.
  EXPECT_FALSE(rig.ctx.auto_mode);
  EXPECT_FALSE(rig.ui.auto_shown);
  EXPECT_EQ(rig.ctx.state, STATE_IDLE);
  EXPECT_FALSE(rig.ui.progress_visible);
  EXPECT_TRUE(rig.blocks_written().empty());

  // A second attempt replaces the notice; a reload closes it.
  engine_on_program(rig.ctx);
  EXPECT_EQ(rig.ui.open_notices("File Compatibility Error"), 1);
  // The fake UI keeps closed notices in its map: two were shown in all, and the first is closed by
  // now, which is why one counts as open.
  EXPECT_EQ(rig.ui.notices.size(), 2u);
  engine_reload_file(rig.ctx);
  EXPECT_EQ(rig.ui.open_notices("File Compatibility Error"), 0);
}

TEST(EngineStartChecks, The0x40000BuildSuitsBoth3132AndIsNamedForBoth) {
  // Both models have 0x40000 bytes of code space, so the ELF size cannot tell them apart and the
  // build must pass on either.
  for (std::uint16_t model : {0x1E, 0x21}) {
    SCOPED_TRACE(model);
    Rig rig;
    rig.load_fixture("firmware/arm/mk20dx256.hex");
    online(rig, model);
    engine_on_program(rig.ctx);
    EXPECT_TRUE(rig.log.has("Code size from .elf file = 262144"));
    EXPECT_EQ(rig.ui.notices.size(), 0u);
    rig.run_operation();
    EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
  }
  Rig rig;
  rig.load_fixture("firmware/arm/mk20dx256.hex");
  // Model 0x20 has 0xF800 (63488) bytes against the build's 262144, so here the notice must
  // appear, and it has to name both boards the build would suit.
  online(rig, 0x20);
  engine_on_program(rig.ctx);
  ASSERT_EQ(rig.ui.open_notices("File Compatibility Error"), 1);
  EXPECT_NE(rig.ui.notices.begin()->second.text.find(
                "Compiled for:  \"Zobrin 3.1 or 3.2 (MK20DX256)\"\nThis board is:  \"Zobrin LC "
                "(MKL26Z64)\""),
            std::string::npos);
}

// With no ELF file the code size is 0, meaning unknown, and an unknown size refuses nothing. The
// data at 0x18000 lies below the 0x40000 of model 0x21, so the capacity question is not asked
// either.
TEST(EngineStartChecks, WithoutAnElfFileNoNoticeIsShown) {
  Rig rig;
  rig.load_fixture("firmware/hex/mk66fx1m0_linear.hex");  // no .elf beside it
  online(rig, 0x21);
  engine_on_program(rig.ctx);
  EXPECT_TRUE(rig.log.has("Code size from .elf file = 0"));
  EXPECT_TRUE(rig.ui.notices.empty());
  // The operation has been started but not run, so the engine is still in the programming state.
  EXPECT_EQ(rig.ctx.state, STATE_PROGRAM);
}

// The line after "Code size from .elf file = %d", or "" when it is the last.
std::string line_after_elf_code_size(const CapturedLog& log) {
  // Written as i + 1 < size because size() - 1 would wrap round on an empty log; it also
  // guarantees that lines[i + 1] exists. The first match decides, and later attempts in the same
  // log are not looked at.
  for (std::size_t i = 0; i + 1 < log.lines.size(); ++i) {
    if (log.lines[i].starts_with("Code size from .elf file = ")) return log.lines[i + 1];
  }
  return "";
}

// Each case damages the rig's own copy of the ELF file in one place and expects the size line with
// 0, then the numbered reason, then the detail, in that order. The intact case goes through the
// same rewriting, which shows that the rewriting itself does no harm.
TEST(EngineStartChecks, AnElfFileNotUnderstoodIsExplainedAfterItsCodeSize) {
  struct {
    const char* why;
    std::size_t at;           // byte changed ...
    std::uint8_t value;       // ... to this; at 0 and value 0x7F: the file left as it is
    const char* reason;       // "" for none
    std::size_t cut = 0;      // the file cut to this many bytes; 0: kept whole
    const char* detail = "";  // the line after the reason
  } cases[] = {
      {"relocatable", 16, 1, "elf file not understood (-4): not an executable (e_type is not 2)", 0,
       "elf file: invalid e_type: expected 2 (ET_EXEC), but got 1"},
      {"no magic", 1, 'X',
       "elf file not understood (-1): not an ELF file (bytes 0-3 are not 0x7F 'E' 'L' 'F')", 0,
       "elf file: invalid magic: expected 7F 45 4C 46, but got 7F 58 4C 46"},
      {"64-bit", 4, 2, "elf file not understood (-2): not a 32-bit ELF file (class is not 1)", 0,
       "elf file: invalid EI_CLASS: expected 1 (ELFCLASS32), but got 2"},
      {"cut inside the section header table", 0, 0x7F,
       "elf file not understood (-9): a header, table, name or range lies outside the file", 9507,
       "elf file: section header table at 0x2454, 13 entries of 40 bytes, runs past the end of "
       "the 9507-byte file"},
      {"intact", 0, 0x7F, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Rig rig;
    rig.load_fixture("firmware/avr/atmega32u4.hex");
    const std::filesystem::path elf = rig.dir / "atmega32u4.elf";
    std::vector<std::uint8_t> bytes;
    {
      // The inner block closes this stream before the same file is opened again for truncation
      // below.
      std::ifstream in(elf, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Writing 0x7F at offset 0 changes nothing, since that is already the first byte of an ELF
    // file; cases that alter no byte use this. at() throws if the offset lies outside the file.
    bytes.at(c.at) = c.value;
    // The section header table starts at 0x2454 = 9300 and takes 13 * 40 = 520 bytes, so it ends
    // at 9820. Cutting at 9507 leaves its start inside the file and its end outside.
    if (c.cut) bytes.resize(c.cut);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the engine reads the file. The HEX file was loaded earlier, so the damage shows only because
    // the ELF file is read when programming starts.
    std::ofstream(elf, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Model 0x1B has 0x7E00 = 32256 bytes of code space, the size the intact ELF file gives, so
    // that case meets no compatibility notice.
    online(rig, 0x1B);
    engine_on_program(rig.ctx);
    if (*c.reason) {
      EXPECT_TRUE(rig.log.has("Code size from .elf file = 0"));
      EXPECT_EQ(line_after_elf_code_size(rig.log), c.reason);
      EXPECT_EQ(rig.count_prefix("elf file not understood"), 1);
      const auto reason = std::find(rig.log.lines.begin(), rig.log.lines.end(), c.reason);
      ASSERT_NE(reason + 1, rig.log.lines.end());
      EXPECT_EQ(*(reason + 1), c.detail);
      EXPECT_EQ(rig.count_prefix("elf file: "), 1);
    } else {
      EXPECT_TRUE(rig.log.has("Code size from .elf file = 32256"));
      EXPECT_EQ(rig.count_prefix("elf file not understood"), 0);
    }
  }
  // No ELF file at all: nothing to explain.
  Rig rig;
  // A missing file also gives size 0 but no explanation, which keeps "no ELF file" apart from "ELF
  // file not understood" in the log.
  rig.load_fixture("firmware/hex/mk66fx1m0_linear.hex");
  online(rig, 0x22);
  engine_on_program(rig.ctx);
  EXPECT_TRUE(rig.log.has("Code size from .elf file = 0"));
  EXPECT_EQ(rig.count_prefix("elf file not understood"), 0);
}

TEST(EngineStartChecks, FileTooLargeAsksAndProgramsOnlyWhatFits) {
  // Data at 0x18000 does not fit a Zobrin LC (0xF800).
  for (MessageAnswer answer : {MessageAnswer::cancel, MessageAnswer::ok}) {
    SCOPED_TRACE(answer == MessageAnswer::ok ? "OK" : "Cancel");
    Rig rig;
    rig.load_fixture("firmware/hex/mk66fx1m0_linear.hex");
    online(rig, 0x20);
    // The answer is queued beforehand because the question is asked and answered inside
    // engine_on_program; there is no chance to answer after the call.
    rig.ui.answers.push_back(answer);
    engine_on_program(rig.ctx);
    EXPECT_TRUE(rig.log.has("file contains data beyond chip capacity"));
    ASSERT_EQ(rig.ui.boxes.size(), 1u);
    EXPECT_EQ(rig.ui.boxes[0].caption, "File Too Large");
    EXPECT_EQ(rig.ui.boxes[0].text,
              "The file contains data beyond the maximum usable\n"
              "address.  If you continue, only the portion which\n"
              "fits within the chip will be programmed.  All other\n"
              "data will be ignored.\n");
    EXPECT_EQ(rig.ui.boxes[0].buttons, MessageButtons::ok_cancel);
    EXPECT_EQ(rig.ui.boxes[0].icon, MessageIcon::question);
    EXPECT_GE(rig.ui.raises, 1);
    EXPECT_EQ(rig.events.questions, 1);
    if (answer == MessageAnswer::cancel) {
      ASSERT_EQ(rig.events.count<Refused>(), 1);
      EXPECT_EQ(rig.events.all<Refused>()[0].kind, RefusalKind::too_large);
      EXPECT_EQ(rig.events.all<Refused>()[0].reason, rig.ctx.outcome.reason);
      // Cancel ends the attempt before the operation begins: a refusal is reported, with the same
      // reason as the outcome, and no start event is sent.
      EXPECT_EQ(rig.events.count<OperationStarted>(), 0);
      EXPECT_EQ(rig.ctx.state, STATE_IDLE);
      EXPECT_FALSE(rig.log.has("user accepted file too large!"));
      EXPECT_FALSE(rig.log.has("begin operation"));
      continue;
    }
    EXPECT_TRUE(rig.log.has("user accepted file too large!"));
    EXPECT_EQ(rig.events.count<Refused>(), 0);
    // The gauge counts the blocks to be written. The one at 0x18000 is left out after OK, so block
    // 0 alone remains.
    EXPECT_EQ(rig.ui.gauge_range, 1);
    rig.run_operation();
    EXPECT_EQ(rig.blocks_written(), std::vector<std::uint32_t>{0});  // 512-byte blocks
    EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
  }
}

TEST(EngineStartChecks, FileTooLargeFromTheFirstAddressPastTheChipOnly) {
  // One byte at the last address inside each chip is programmed without a question; one byte
  // at the first address past it asks. A Zobrin 3.6 fills the whole image: no address is past.
  struct {
    std::uint16_t model;
    // code_size is the first address past the usable flash, and block_size is the distance between
    // block addresses, both in bytes.
    std::uint32_t code_size, block_size;
  } boards[] = {
      {0x19, 0x3E00, 128},   {0x1B, 0x7E00, 128},    {0x20, 0xF800, 512},   {0x1A, 0xFC00, 256},
      {0x1C, 0x1FC00, 256},  {0x1D, 0x20000, 1024},  {0x1E, 0x40000, 1024}, {0x21, 0x40000, 1024},
      {0x1F, 0x80000, 1024}, {0x22, 0x100000, 1024},
  };
  for (const auto& b : boards) {
    SCOPED_TRACE(b.model);
    Rig inside;
    // A single byte at code_size - 1, for example 0x3DFF for model 0x19, is the highest address
    // that still fits.
    inside.load_hex("inside.hex", std::vector<HexRun>{{b.code_size - 1, {0x42}}});
    online(inside, b.model);
    engine_on_program(inside.ctx);
    EXPECT_TRUE(inside.ui.boxes.empty());
    EXPECT_FALSE(inside.log.has("file contains data beyond chip capacity"));
    inside.run_operation();
    EXPECT_EQ(inside.ui.picture(), IMG_DOWNLOAD_OK);
    // That byte lies in the last block: for model 0x19, 0x3E00 - 0x80 = 0x3D80. back() looks at
    // the last block written and leaves open whether others came before it.
    EXPECT_EQ(inside.blocks_written().back(), b.code_size - b.block_size);
    if (b.code_size == 0x100000) continue;

    Rig past;
    // The byte at 0 gives the file something that does fit, so the question comes from the byte at
    // code_size alone and not from a file with nothing to program.
    past.load_hex("past.hex", std::vector<HexRun>{{0, {0x42}}, {b.code_size, {0x42}}});
    online(past, b.model);
    past.ui.answers.push_back(MessageAnswer::cancel);
    engine_on_program(past.ctx);
    EXPECT_TRUE(past.log.has("file contains data beyond chip capacity"));
    ASSERT_EQ(past.ui.boxes.size(), 1u);
    EXPECT_EQ(past.ui.boxes[0].caption, "File Too Large");
    EXPECT_EQ(past.ctx.state, STATE_IDLE);
    EXPECT_TRUE(past.blocks_written().empty());
  }
}

TEST(EngineStartChecks, BoardLeavingWhileTheQuestionIsOpenIsNotProgrammed) {
  Rig rig;
  rig.load_fixture("firmware/hex/mk66fx1m0_linear.hex");
  online(rig, 0x20);
  // Runs while the question is open. The tick lets the engine see the board leave before the
  // answer comes back, as can happen when a message box keeps handling events.
  rig.ui.during_box = [&] {
    rig.board().enter(BoardState::unplugged);
    rig.tick();
  };
  engine_on_program(rig.ctx);
  // No answer was queued, so the fake UI's default is OK. The user's consent does not replace the
  // device check, which has to be made again after the box closes.
  EXPECT_TRUE(rig.log.has("user accepted file too large!"));
  EXPECT_EQ(rig.ctx.state, STATE_IDLE);
  EXPECT_FALSE(rig.log.has("begin operation"));
  EXPECT_TRUE(rig.log.has("attempt to start program operation, device is not online!"));
}

// OK was given for the old file and must not carry over to the new one. The new file's ELF size,
// 1048576, is not the board's 63488, so the repeated check ends in the compatibility notice
// instead of a start.
TEST(EngineStartChecks, FileReplacedWhileTheQuestionIsOpenIsCheckedAgain) {
  Rig rig;
  rig.load_fixture("firmware/hex/mk66fx1m0_linear.hex");  // too large for a Zobrin LC
  online(rig, 0x20);
  // A build loads its file meanwhile: compiled for a Zobrin 3.6, with its ELF file.
  rig.ui.during_box = [&] { rig.load_fixture("firmware/arm/mk66fx1m0.hex"); };
  engine_on_program(rig.ctx);
  EXPECT_TRUE(rig.log.has("user accepted file too large!"));
  EXPECT_EQ(rig.ui.open_notices("File Compatibility Error"), 1);
  EXPECT_EQ(rig.ctx.state, STATE_IDLE);
  EXPECT_FALSE(rig.log.has("begin operation"));
  EXPECT_TRUE(rig.blocks_written().empty());
}

TEST(EngineStartChecks, UnreadableFileIsRefusedWithFileError) {
  Rig rig;
  rig.load_fixture("firmware/hand/blank_line.hex");
  // The rest of the test depends on the file being unreadable from the beginning.
  ASSERT_FALSE(rig.ctx.file.readable);
  online(rig, 0x1B);
  // Set directly and after the board has arrived, so that neither the arrival nor engine_on_auto
  // starts anything before the explicit call below.
  rig.ctx.auto_mode = true;
  start_operation(rig.ctx, STATE_PROGRAM);
  EXPECT_TRUE(rig.log.has("attempt to start program operation, but file is not readable"));
  ASSERT_EQ(rig.events.count<Refused>(), 1);
  EXPECT_EQ(rig.events.all<Refused>()[0].kind, RefusalKind::unreadable);
  EXPECT_EQ(rig.events.all<Refused>()[0].reason,
            "the file " + rig.dir.string() + "/blank_line.hex is not readable");
  ASSERT_EQ(rig.ui.boxes.size(), 1u);
  EXPECT_EQ(rig.ui.boxes[0].caption, "File Error");
  EXPECT_EQ(rig.ui.boxes[0].text, "Unable to program because the file is not readable\n");
  EXPECT_EQ(rig.ui.boxes[0].buttons, MessageButtons::ok);
  EXPECT_EQ(rig.ui.boxes[0].icon, MessageIcon::error);
  EXPECT_TRUE(rig.ctx.auto_mode);
  EXPECT_EQ(rig.ctx.state, STATE_IDLE);

  // Readable when loaded, gone by the time programming starts: refused by the reload.
  rig.load_fixture("firmware/avr/atmega32u4.hex");
  ASSERT_TRUE(rig.ctx.file.readable);
  // The engine still holds the image from the load above and considers it readable; only reading
  // the file again at the start can find that it is gone.
  std::filesystem::remove(rig.dir / "atmega32u4.hex");
  start_operation(rig.ctx, STATE_PROGRAM);
  // The boxes add up over the whole test: one from the first refusal and one from this.
  EXPECT_EQ(rig.ui.boxes.size(), 2u);
  EXPECT_EQ(rig.ctx.state, STATE_IDLE);
  EXPECT_TRUE(rig.blocks_written().empty());
}

TEST(EngineStartChecks, FileCutShortOrEmptiedBeforeTheStartIsRefused) {
  // A build rewrites the file while the board waits: what it has written so far lacks the
  // end-of-file record, or nothing is written yet. Neither is programmed, not even erased.
  const std::filesystem::path fixture =
      std::filesystem::path(ZOBRIN_FIXTURES_DIR) / "firmware/avr/atmega32u4.hex";
  std::ifstream in(fixture, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Cutting at the last ":00000001FF" drops the end-of-file record and whatever follows it,
  // leaving well-formed data records, so the missing end is the one thing wrong.
  for (const std::string& contents : {text.substr(0, text.rfind(":00000001FF")), std::string()}) {
    SCOPED_TRACE(contents.empty() ? "empty" : "cut");
    Rig rig;
    rig.load_fixture("firmware/avr/atmega32u4.hex");
    ASSERT_TRUE(rig.ctx.file.readable);
    online(rig, 0x1B);
    // Written after the load was seen to succeed, so the refusal has to come from the reload at
    // the start and not from the state found at loading.
    std::ofstream(rig.dir / "atmega32u4.hex", std::ios::binary | std::ios::trunc) << contents;
    rig.ctx.auto_mode = true;
    start_operation(rig.ctx, STATE_PROGRAM);
    EXPECT_EQ(rig.count_prefix(contents.empty() ? "ihex: empty file" : "ihex: incomplete file"), 1);
    EXPECT_TRUE(rig.log.has("attempt to start program operation, but file is not readable"));
    ASSERT_EQ(rig.ui.boxes.size(), 1u);
    EXPECT_EQ(rig.ui.boxes[0].caption, "File Error");
    EXPECT_FALSE(rig.ctx.file.readable);
    EXPECT_EQ(rig.ctx.state, STATE_IDLE);
    EXPECT_FALSE(rig.log.has("begin operation"));
    EXPECT_TRUE(rig.blocks_written().empty());

    // Refused as well when the board arrives in automatic mode with the file in that state.
    Rig later;
    // Here the file is already bad when first loaded, and the arrival of the board is what would
    // start programming.
    later.load_hex("atmega32u4.hex", contents);
    ASSERT_FALSE(later.ctx.file.readable);
    engine_on_auto(later.ctx);
    later.add_board(0x1B);
    later.tick();
    EXPECT_FALSE(later.log.has("begin operation"));
    EXPECT_TRUE(later.blocks_written().empty());
  }
}

TEST(EngineStartChecks, NoBoardOrBusyRefusesQuietly) {
  // The file is readable, which leaves the missing board as the one reason to refuse. Unlike an
  // unreadable file, this is logged without a message box.
  Rig rig;
  rig.load_fixture("firmware/avr/atmega32u4.hex");
  start_operation(rig.ctx, STATE_PROGRAM);
  EXPECT_TRUE(rig.log.has("attempt to start program operation, device is not online!"));
  EXPECT_TRUE(rig.ui.boxes.empty());
  // The handler itself tests first and logs only its event line.
  const std::size_t lines = rig.log.lines.size();
  engine_on_program(rig.ctx);
  EXPECT_EQ(rig.log.lines.size(), lines + 1);
}

// These two operations do not use the firmware, so an unreadable file that would stop programming
// must neither stop them, be reloaded, nor have its ELF size looked up.
TEST(EngineStartChecks, RebootAndUpdateRebootIgnoreTheFile) {
  for (EngineState state : {STATE_REBOOT, STATE_UPDATE_REBOOT}) {
    SCOPED_TRACE(state);
    Rig rig;
    rig.load_fixture("firmware/hand/blank_line.hex");
    online(rig, 0x22);
    // Loading the fixture may itself count as a reload, so the count is compared with its value
    // just before the start rather than with 0.
    const int reloads = rig.ui.reloads;
    start_operation(rig.ctx, state);
    EXPECT_EQ(rig.ctx.state, state);
    EXPECT_EQ(rig.ui.reloads, reloads);
    EXPECT_TRUE(rig.ui.boxes.empty());
    EXPECT_FALSE(rig.ui.progress_visible);
    EXPECT_FALSE(rig.log.has("Code size from .elf file = 0"));
  }
}

TEST(EngineWholeOperation, AvrBuildWithEepromDataOnAZobrin20) {
  Rig rig;
  rig.load_fixture("firmware/avr/atmega32u4.hex");
  online(rig, 0x1B);
  // The board is already online, so switching automatic mode on is enough to start programming; no
  // separate program command is given.
  engine_on_auto(rig.ctx);
  rig.run_operation();

  EXPECT_TRUE(rig.log.has("Code size from .elf file = 32256"));
  EXPECT_TRUE(rig.log.has("elf has 10 bytes eeprom data"));
  EXPECT_EQ(rig.count_prefix("eeprom, block="), 1);  // 66 bytes in one 128-byte block
  // Automatic mode goes on to reboot the board after writing, so the final picture is the one for
  // a reboot, not IMG_DOWNLOAD_OK as after engine_on_program.
  EXPECT_EQ(rig.ui.picture(), IMG_REBOOT_OK);
  EXPECT_EQ(rig.board().state(), BoardState::running);
  EXPECT_EQ(rig.ctx.online_count, 1u);
  // The reboot the engine asked for itself is not counted as the board going offline.
  EXPECT_EQ(rig.ctx.offline_count, 0u);

  // The board's EEPROM holds the ELF file's EEPROM data ...
  std::ifstream in(std::string(ZOBRIN_FIXTURES_DIR) + "/firmware/avr/atmega32u4.elf",
                   std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  ElfFile elf;
  ASSERT_TRUE(elf_parse(bytes, elf).ok());
  std::uint8_t eeprom[64];
  // The buffer size is passed along with the buffer; the 10 bytes found agree with the "elf has 10
  // bytes eeprom data" line in the log.
  const int n = elf_eeprom_data(elf, eeprom, sizeof eeprom);
  ASSERT_EQ(n, 10);
  EXPECT_TRUE(std::equal(eeprom, eeprom + n, rig.board().eeprom().begin()));
  // ... and its flash the HEX image over every block written.
  const std::vector<std::uint32_t> blocks = rig.blocks_written();
  // Fatal, so that the loop below cannot pass by having too few blocks to compare.
  ASSERT_GE(blocks.size(), 2u);
  for (std::uint32_t a : blocks) {
    // 128 bytes is the block size of model 0x1B; the ARM test below needs 1024 for model 0x22. A
    // smaller buffer would be overrun by the read.
    std::uint8_t expected[128];
    image_read_block(rig.ctx.image, static_cast<std::int32_t>(a), 128, expected);
    EXPECT_TRUE(std::equal(expected, expected + 128, rig.board().flash().begin() + a)) << a;
  }
}

TEST(EngineWholeOperation, ArmBuildOnAZobrin36) {
  Rig rig;
  rig.load_fixture("firmware/arm/mk66fx1m0.hex");
  online(rig, 0x22);
  engine_on_program(rig.ctx);
  EXPECT_EQ(rig.ui.gauge_range, 2);   // block 0 and the table at 0x18000
  EXPECT_TRUE(rig.ui.boxes.empty());  // 0x100000 bytes: nothing can lie beyond the chip
  rig.run_operation();
  // Blocks between the two are not written at all. 0x18000 is 96 * 1024, so the table starts
  // exactly on a block boundary.
  EXPECT_EQ(rig.blocks_written(), (std::vector<std::uint32_t>{0, 0x18000}));
  for (std::uint32_t a : rig.blocks_written()) {
    std::uint8_t expected[1024];
    image_read_block(rig.ctx.image, static_cast<std::int32_t>(a), 1024, expected);
    EXPECT_TRUE(std::equal(expected, expected + 1024, rig.board().flash().begin() + a)) << a;
  }
  EXPECT_EQ(rig.ui.picture(), IMG_DOWNLOAD_OK);
}

}  // namespace
}  // namespace zobrin::test

namespace zobrin {
namespace {

// The verdict alone, apart from what the engine then says or asks: a known ELF size that is not
// the board's comes first, data beyond the capacity second; an unknown size refuses nothing.
TEST(FileVerdict, FromTheFilesOwnFacts) {
  const struct {
    // Code sizes in bytes, where 0 in either one means unknown and switches the size comparison
    // off, but not the capacity check: {0, 32256, true} is still too_large.
    int elf, board;
    // True when the file holds data past the board's capacity. With sizes 15872 and 32256 it makes
    // no difference, because the mismatch is decided first.
    bool beyond;
    FileVerdict verdict;
  } cases[] = {
      {32256, 32256, false, FileVerdict::fits},
      {0, 32256, false, FileVerdict::fits},
      {32256, 0, false, FileVerdict::fits},
      {15872, 32256, false, FileVerdict::incompatible},
      {15872, 32256, true, FileVerdict::incompatible},
      {32256, 32256, true, FileVerdict::too_large},
      {0, 32256, true, FileVerdict::too_large},
  };
  for (const auto& c : cases)
    EXPECT_EQ(file_verdict(c.elf, c.board, c.beyond), c.verdict)
        << c.elf << " " << c.board << " " << c.beyond;
}

}  // namespace
}  // namespace zobrin
