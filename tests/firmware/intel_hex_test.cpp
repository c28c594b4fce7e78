// The Intel HEX reader and the FirmwareImage queries, on hand-written records, hand-made fault
// files and the real toolchains' HEX files.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "firmware_image.h"
#include "intel_hex.h"
#include "log_sink.h"
#include "test_files.h"

namespace zobrin {
namespace {

using test::data_record;
using test::kEnd;
using test::linear_base;
using test::record;
using test::segment_base;

// The vector starts as zeros, so an 0xFF in the result was written by image_read_block and is no
// leftover. n goes through an unsigned cast, so it must not be negative; the negative length is
// tried by calling image_read_block directly in ReadBlockAtTheEnds.
std::vector<std::uint8_t> bytes_at(std::int32_t address, int n) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n));
  image_read_block(test::image(), address, n, out.data());
  return out;
}

// Counts up from first, and the cast to a byte wraps past 255: seq(3, 254) is 254, 255, 0.
// ReadsAcrossTheReadersBufferBoundaries relies on that wrap, since it passes record numbers far
// above 255.
std::vector<std::uint8_t> seq(int n, int first = 1) {
  std::vector<std::uint8_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(first + i));
  return v;
}

struct HexCase {
  // Becomes the last part of the test's name, so it has to be unique in the list and keep to
  // letters, digits and underscores, as googletest requires.
  const char* name;
  // A std::string and not a C string, because some cases hold NUL bytes; those are built with an
  // explicit length or by replace, so the text does not stop at the NUL.
  std::string text;
  // Zero or more is the number of data bytes stored; a negative value is the reader's error code.
  int result;
  const char* log;         // the reader's line, or "" for none
  const char* cause = "";  // the line after it that says what was wrong, or "" for none
};

std::string long_line() {
  // A valid record followed by padding that takes the line past 1023 characters: the rest is
  // read as a line of its own, which is not a record.
  std::string rec = data_record(0, {1, 2, 3, 4});
  rec.pop_back();
  return rec + std::string(1100, ' ') + "\n" + kEnd;
}

// A record padded with blanks to `chars` characters before its line end.
std::string padded_line(std::size_t chars, const char* line_end) {
  std::string rec = data_record(0, {1, 2, 3, 4});
  rec.pop_back();
  return rec + std::string(chars - rec.size(), ' ') + line_end + kEnd;
}

class HexCases : public ::testing::TestWithParam<HexCase> {};

// Runs each case through the file reader and then through the in-memory parser, on the same image.
// The second load must give the same count as the first, so this also shows that a load starts its
// count afresh and does not add to the one before.
TEST_P(HexCases, ResultAndLog) {
  const HexCase& c = GetParam();
  test::ScratchDir tmp;
  test::write_file(tmp.file("f.hex"), c.text);
  CapturedLog log;
  EXPECT_EQ(read_intel_hex(test::image(), tmp.file("f.hex"), log), c.result);
  // The whole list of lines is compared, not searched, so an extra or missing line fails the case.
  // A cause is checked together with its log line and in that order, which is why a case with a
  // cause must fill in log too.
  if (*c.cause) {
    EXPECT_EQ(log.lines, (std::vector<std::string>{c.log, c.cause}));
  } else if (*c.log) {
    EXPECT_EQ(log.lines, std::vector<std::string>{c.log});
  } else {
    EXPECT_TRUE(log.lines.empty());
  }
  // The same text from memory gives the same result.
  CapturedLog mem_log;
  // Logs into a sink of its own, so that its lines can be compared one for one with those of the
  // file read.
  EXPECT_EQ(parse_intel_hex(test::image(), c.text, mem_log), c.result);
  EXPECT_EQ(mem_log.lines, log.lines);
}

// Worked numbers behind some cases: the bytes 04 00 00 00 01 02 03 04 add up to 0x0E, so the
// checksum must be 0x100 - 0x0E = 0xF2. A record takes 11 characters plus two for each data byte,
// so a length of 5 calls for 21. Segment base 0xFFFF means 0xFFFF0: four bytes at offset 0 still
// fit below 0x100000, while offset 0xFFF0 gives 0x10FFE0 and is refused. Columns in the messages
// count from 1, so index 31 is reported as column 32.
INSTANTIATE_TEST_SUITE_P(
    Records, HexCases,
    ::testing::Values(
        HexCase{"empty_file", "", -4, "ihex: empty file"},
        HexCase{"data_and_end", data_record(0, {1, 2, 3, 4}) + kEnd, 4, ""},
        // A file cut at a line end, as an interrupted copy or a build still writing leaves it.
        HexCase{"no_end_record", data_record(0, {1, 2, 3, 4}), -3,
                "ihex: incomplete file, no end-of-file record after line 1"},
        HexCase{"cut_after_an_address_record",
                data_record(0, {1, 2}) + linear_base(1) + data_record(0, {3}) + linear_base(2), -3,
                "ihex: incomplete file, no end-of-file record after line 4"},
        HexCase{"only_nul_lines", std::string("\0\n\0\n", 4), -3,
                "ihex: incomplete file, no end-of-file record after line 2"},
        HexCase{"last_line_without_line_feed", data_record(0, {1, 2, 3, 4}) + ":00000001FF", 4, ""},
        HexCase{"last_data_line_without_line_feed", ":0400000001020304F2", -3,
                "ihex: incomplete file, no end-of-file record after line 1"},
        HexCase{"garbage_after_end", data_record(0, {1, 2}) + kEnd + "garbage\n\n", 2, ""},
        HexCase{"lower_case_digits", ":04000000010a0b0cda\n:00000001ff\n", 4, ""},
        HexCase{"crlf_line_ends", data_record(0, {1, 2, 3, 4}).insert(19, "\r") + kEnd, 4, ""},
        HexCase{"nul_line_skipped", std::string("\0\n", 2) + data_record(0, {1}) + kEnd, 1, ""},
        HexCase{"no_data_records", kEnd, 0, ""},
        HexCase{"types_3_and_5_ignored",
                record(3, 0, {0, 0, 0x12, 0x34}) + record(5, 0, {0, 0, 0, 0x41}) + kEnd, 0, ""},
        HexCase{"blank_line", data_record(0, {1}) + "\n" + kEnd, -2, "ihex: parse error line 2",
                "ihex: line 2: a blank line, not a record"},
        HexCase{"blank_crlf_line", data_record(0, {1}) + "\r\n" + kEnd, -2,
                "ihex: parse error line 2", "ihex: line 2: a blank line, not a record"},
        HexCase{"not_a_colon", data_record(0, {1}) + data_record(1, {2}) + " :00000001FF\n", -2,
                "ihex: parse error line 3", "ihex: line 3: starts with ' ', not ':'"},
        HexCase{"control_character_first", std::string("\x01:00000001FF\n"), -2,
                "ihex: parse error line 1", "ihex: line 1: starts with byte 0x01, not ':'"},
        HexCase{"bad_data_checksum", ":0400000001020304F3\n", -2, "ihex: parse error line 1",
                "ihex: line 1: checksum 0xF3, the record's bytes call for 0xF2"},
        HexCase{"too_short", ":000000\n", -2, "ihex: parse error line 1",
                "ihex: line 1: 7 characters, too few for a record (11 at least)"},
        HexCase{"length_not_hex", ":G400000001020304F2\n", -2, "ihex: parse error line 1",
                "ihex: line 1: 'G' at column 2 is not a hexadecimal digit"},
        HexCase{"length_beyond_line", ":0500000001020304F1\n", -2, "ihex: parse error line 1",
                "ihex: line 1: a record of 5 data bytes takes 21 characters, the line has 19"},
        HexCase{"address_not_hex", ":04000X0001020304F2\n", -2, "ihex: parse error line 1",
                "ihex: line 1: 'X' at column 7 is not a hexadecimal digit"},
        HexCase{"type_not_hex", ":040000g001020304F2\n", -2, "ihex: parse error line 1",
                "ihex: line 1: 'g' at column 8 is not a hexadecimal digit"},
        HexCase{"data_not_hex", ":04000000010Z0304F2\n", -2, "ihex: parse error line 1",
                "ihex: line 1: 'Z' at column 13 is not a hexadecimal digit"},
        // In the eight-byte chunks of a long record, and a NUL, which ends the line as a C
        // string would.
        HexCase{"data_not_hex_in_a_long_record",
                data_record(0, seq(6)) + data_record(0, seq(16)).replace(31, 1, "G") + kEnd, -2,
                "ihex: parse error line 2",
                "ihex: line 2: 'G' at column 32 is not a hexadecimal digit"},
        HexCase{"nul_inside_a_record",
                data_record(0, seq(16)).replace(20, 1, std::string(1, '\0')) + kEnd, -2,
                "ihex: parse error line 1",
                "ihex: line 1: byte 0x00 at column 21 is not a hexadecimal digit"},
        HexCase{"checksum_not_hex", ":0400000001020304FG\n", -2, "ihex: parse error line 1",
                "ihex: line 1: 'G' at column 19 is not a hexadecimal digit"},
        HexCase{"end_exactly_at_1mib", linear_base(0xF) + data_record(0xFFF0, seq(16)) + kEnd, 16,
                ""},
        HexCase{"one_byte_past_1mib", linear_base(0xF) + data_record(0xFFF1, seq(16)) + kEnd, -2,
                "ihex: parse error line 2",
                "ihex: line 2: data at 0xFFFF1-0x100000 runs past the 1 MiB image"},
        HexCase{"data_at_1mib", linear_base(0x10) + data_record(0, {1}) + kEnd, -2,
                "ihex: parse error line 2",
                "ihex: line 2: data at 0x100000 is past the 1 MiB image"},
        HexCase{"segment_base_past_1mib",
                data_record(0, {1}) + segment_base(0xFFFF) + data_record(0, seq(4)) +
                    data_record(0xFFF0, {2}) + kEnd,
                -2, "ihex: parse error line 4",
                "ihex: line 4: data at 0x10FFE0 is past the 1 MiB image"},
        HexCase{"base_near_4gib_does_not_wrap", linear_base(0xFFFF) + data_record(0x0010, seq(4)),
                -2, "ihex: parse error line 2",
                "ihex: line 2: data at 0xFFFF0010 is past the 1 MiB image"},
        HexCase{"end_record_past_1mib_still_refused",
                linear_base(0x10) + ":00FFFF01FF\n" + data_record(0, {1}), -2,
                "ihex: parse error line 2",
                "ihex: line 2: the record at 0x10FFFF is past the 1 MiB image"},
        HexCase{"line_longer_than_1023", long_line(), -2, "ihex: parse error line 2",
                "ihex: line 2: starts with ' ', not ':'"},
        // The 1023-character limit counts a CR LF as the one line feed a text-mode read gives.
        HexCase{"line_of_1022_with_crlf", padded_line(1022, "\r\n"), 4, ""},
        HexCase{"line_of_1022_with_lf", padded_line(1022, "\n"), 4, ""},
        HexCase{"line_of_1023_with_crlf", padded_line(1023, "\r\n"), -2, "ihex: parse error line 2",
                "ihex: line 2: a blank line, not a record"}),
    [](const ::testing::TestParamInfo<HexCase>& info) { return std::string(info.param.name); });

// Address records move the base for the data records that follow them, and a faulty address record
// is passed over without failing the load, unlike a data record with a bad checksum, which ends it
// with -2.
TEST(IntelHex, StoresBytesWhereTheAddressRecordsSay) {
  CapturedLog log;
  // The fourth address record has its checksum digits at index 13, after the colon, eight header
  // digits and four data digits. Its bytes call for 0xF5, so writing 00 there makes it invalid,
  // and the base must remain the 0x30000 set by the segment record.
  const std::string text =
      data_record(0xFFF8, seq(16)) +                        // runs over the 64 KiB line
      linear_base(0x0002) + data_record(0x0100, {0xAA}) +   // 0x20100
      segment_base(0x3000) + data_record(0x0010, {0xBB}) +  // 0x30010
      record(4, 0, {0x00, 0x05}).replace(13, 2, "00") +     // bad checksum: base stays
      data_record(0x0011, {0xCC}) +                         // 0x30011
      record(4, 0, {0x00, 0x05, 0x06}) +                    // wrong length: ignored
      data_record(0x0012, {0xDD}) + kEnd;
  // 16 bytes from the first record and one from each of the four short ones.
  ASSERT_EQ(parse_intel_hex(test::image(), text, log), 20);
  EXPECT_EQ(bytes_at(0xFFF8, 16), seq(16));
  // The first record covers 0xFFF8 to 0x10007. If the address were kept to 16 bits, its ninth byte
  // would land at 0.
  EXPECT_EQ(bytes_at(0x0000, 1), std::vector<std::uint8_t>{0xFF});  // nothing wrapped to 0
  EXPECT_EQ(bytes_at(0x20100, 1), std::vector<std::uint8_t>{0xAA});
  EXPECT_EQ(bytes_at(0x30010, 3), (std::vector<std::uint8_t>{0xBB, 0xCC, 0xDD}));
  // Had either faulty record been obeyed, the base would be 0x50000 and the bytes 0xCC or 0xDD
  // would show up in this range.
  EXPECT_FALSE(image_has_data(test::image(), 0x50000, 0x5FFFF));
}

TEST(IntelHex, EveryDigitAndEveryNonDigit) {
  CapturedLog log;
  // Every byte value, in upper and lower case, through full 16-byte records.
  std::string text;
  // Each byte's value equals its own address, so all 256 values pass through the digit decoder and
  // the image can be compared with a plain count from 0.
  for (int a = 0; a < 256; a += 16) text += data_record(a, seq(16, a));
  text += kEnd;
  std::string lower = text;
  // Colons, decimal digits and line feeds come through tolower unchanged, so the checksums still
  // hold. The cast to unsigned char is there because tolower is undefined for negative values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& t : {text, lower}) {
    ASSERT_EQ(parse_intel_hex(test::image(), t, log), 256);
    EXPECT_EQ(bytes_at(0, 256), seq(256, 0));
  }
  // Any other character in place of a digit, early, in the middle or last in the record.
  const std::string good = data_record(0, seq(16));
  for (int c = 1; c < 256; ++c) {
    if (std::isxdigit(c)) continue;
    // The data digits of a 16-byte record sit at indexes 9 to 40. Index 9 is the first digit of
    // byte 0, 24 the second digit of byte 7, and 40 the second digit of byte 15.
    for (std::size_t at : {9u, 24u, 40u}) {
      std::string bad = good;
      bad[at] = static_cast<char>(c);
      // The text has no end-of-file record either, so -2 also shows that the bad digit is what
      // gets reported, not the missing end.
      ASSERT_EQ(parse_intel_hex(test::image(), bad, log), -2) << c << " at " << at;
      EXPECT_EQ(bytes_at(0, 16),
                [&] {
                  std::vector<std::uint8_t> v = seq(16);
                  // Both digits of a byte give the same index here: 23 and 24 both give 7. Bytes
                  // before that one are kept, and from it on the image reads as erased, which also
                  // needs the previous round's load to have been cleared.
                  for (std::size_t i = (at - 9) / 2; i < 16; ++i) v[i] = 0xFF;
                  return v;
                }())
          << c << " at " << at;
    }
  }
}

// The result counts bytes stored, not distinct addresses: 3 + 1 = 4, although just three addresses
// are in use, because 0x11 is written twice.
TEST(IntelHex, LaterRecordWinsAndBothCount) {
  CapturedLog log;
  ASSERT_EQ(parse_intel_hex(test::image(),
                            data_record(0x10, {1, 2, 3}) + data_record(0x11, {9}) + kEnd, log),
            4);
  EXPECT_EQ(bytes_at(0x10, 3), (std::vector<std::uint8_t>{1, 9, 3}));
}

// A parse error leaves a partly filled image behind, whereas a file that cannot be read leaves an
// empty one. A caller therefore has to go by the result and not by whether the image holds data.
TEST(IntelHex, ParseErrorKeepsEarlierRecords) {
  CapturedLog log;
  ASSERT_EQ(parse_intel_hex(test::image(), data_record(0x40, {7}) + "\n", log), -2);
  EXPECT_TRUE(image_has_data(test::image(), 0x40, 0x40));
}

TEST(IntelHex, BadDigitStoresOnlyTheBytesBeforeIt) {
  // Found by fuzzing: bytes decoded after the bad digit once reached the image unflagged.
  CapturedLog log;
  std::vector<std::uint8_t> twenty = seq(20);
  std::string bad = data_record(0x100, twenty);
  // Skips the colon and eight header digits, then two digits for each of the ten bytes before,
  // which gives index 29, the first digit of byte 10.
  bad[9 + 2 * 10] = 'x';  // byte 10 of 20
  // The first record fills 0x10A and 0x10B, exactly where bytes 10 and 11 of the bad record would
  // go, so overwriting them would show.
  ASSERT_EQ(parse_intel_hex(test::image(), data_record(0x10A, {0xAB, 0xCD}) + bad, log), -2);
  EXPECT_EQ(bytes_at(0x100, 10), seq(10));
  EXPECT_EQ(bytes_at(0x10A, 2), (std::vector<std::uint8_t>{0xAB, 0xCD}));  // earlier record kept
  EXPECT_FALSE(image_has_data(test::image(), 0x10C, 0x113));
  // Looks at the raw data as well as the used marks, because a byte stored without its mark would
  // get past image_has_data.
  for (int a = 0x10C; a < 0x114; ++a) EXPECT_EQ(test::image().data[a], 0xFF) << a;
}

TEST(IntelHex, UnreadableFilesClearTheImage) {
  test::ScratchDir tmp;
  CapturedLog log;
  // Loads one byte first, so that an empty image afterwards proves the failed read cleared it.
  ASSERT_EQ(parse_intel_hex(test::image(), data_record(0, {1}) + kEnd, log), 1);
  const std::string missing = tmp.file("missing.hex");
  EXPECT_EQ(read_intel_hex(test::image(), missing, log), -1);
  EXPECT_TRUE(log.has("ihex: Unable to read file " + missing));
  EXPECT_FALSE(image_has_data(test::image(), 0, 0xFFFFF));
  EXPECT_EQ(test::image().byte_count, 0);

  // The failed read above emptied the image, so it has to be filled again for the next check to
  // mean anything.
  ASSERT_EQ(parse_intel_hex(test::image(), data_record(0, {1}) + kEnd, log), 1);
  EXPECT_EQ(read_intel_hex(test::image(), tmp.dir(), log),
            -1);  // a directory opens but cannot be read
  EXPECT_FALSE(image_has_data(test::image(), 0, 0xFFFFF));
}

// Opening a FIFO for reading normally blocks until some process opens it for writing, so a plain
// open would hang here. The reader has to come back with the same result and message as for a
// missing file.
TEST(IntelHex, FifoIsRefusedWithoutWaitingForAWriter) {
  test::ScratchDir tmp;
  const std::string fifo = tmp.file("sketch.hex");
  ASSERT_TRUE(test::make_fifo(fifo));
  CapturedLog log;
  ASSERT_EQ(parse_intel_hex(test::image(), data_record(0, {1}) + kEnd, log), 1);
  // Starts at a value other than the expected -1, so the check below fails if the read never sets
  // it.
  int result = 0;
  EXPECT_TRUE(test::returns_without_a_writer(
      fifo, [&] { result = read_intel_hex(test::image(), fifo, log); }));
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(log.has("ihex: Unable to read file " + fifo));
  EXPECT_FALSE(image_has_data(test::image(), 0, 0xFFFFF));
}

TEST(IntelHex, FileOverTheCapIsRefusedBeforeItIsRead) {
  // Sparse files: their size is all that is asked of them. One at the cap is read (its NUL
  // lines are skipped and it ends without an end-of-file record).
  struct {
    // 64 bits wide because 16 GiB is 2 to the 34th: cut to 32 bits it would be 0, and the file
    // would look empty instead of too big.
    std::int64_t size;
    int result;
    // Only the start of the expected line, since the message for an incomplete file goes on with a
    // line number.
    std::string line;
  } cases[] = {
      {kHexMaxFileSize, kHexIncomplete, "ihex: incomplete file"},
      {kHexMaxFileSize + 1, kHexTooBig,
       "ihex: file of 67108865 bytes is too big, the limit is 64 MiB"},
      {std::int64_t{16} << 30, kHexTooBig,
       "ihex: file of 17179869184 bytes is too big, the limit is 64 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    test::ScratchDir tmp;
    const std::string path = tmp.file("huge.hex");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Extends the new file to the wanted size without writing data; the added range reads as NUL
    // bytes.
    ASSERT_EQ(::ftruncate(fd, c.size), 0);
    ::close(fd);
    CapturedLog log;
    ASSERT_EQ(parse_intel_hex(test::image(), data_record(0, {1}) + kEnd, log), 1);
    EXPECT_EQ(read_intel_hex(test::image(), path, log), c.result);
    // Must stop the test when it fails, as back() on an empty vector is undefined.
    ASSERT_FALSE(log.lines.empty());
    // rfind with position 0 can match only at the very start, so this is a starts-with test.
    EXPECT_EQ(log.lines.back().rfind(c.line, 0), 0u) << log.lines.back();
    EXPECT_FALSE(image_has_data(test::image(), 0, 0xFFFFF));
  }
}

TEST(IntelHex, ReadsAcrossTheReadersBufferBoundaries) {
  // Enough records that lines straddle every chunk the file is read in.
  std::string text;
  // Writes 12288 records of 44 characters each, line feed included, which is over half a million
  // characters of text.
  for (int a = 0; a < 0x30000; a += 16) {
    // A data record's address field has 16 bits, so each 64 KiB needs a new base: at 0x10000 the
    // base record carries 1 and the offsets start again from 0.
    if (a % 0x10000 == 0) text += linear_base(a >> 16);
    text += data_record(a & 0xFFFF, seq(16, a / 16));
  }
  text += kEnd;
  test::ScratchDir tmp;
  test::write_file(tmp.file("big.hex"), text);
  CapturedLog log;
  ASSERT_EQ(read_intel_hex(test::image(), tmp.file("big.hex"), log), 0x30000);
  // The step is a multiple of 16, so each sample is the first byte of a record and equals the low
  // byte of the record's number: address 0x1230 is record 0x123 and holds 0x23.
  for (int a = 0; a < 0x30000; a += 0x1230) EXPECT_EQ(bytes_at(a, 1)[0], (a / 16) & 0xFF) << a;
  EXPECT_FALSE(image_has_data(test::image(), 0x30000, 0xFFFFF));
}

struct FixtureFile {
  // Relative to the fixture directory; test::fixture turns it into a full path.
  const char* path;
  int result;
};

class HandMadeFiles : public ::testing::TestWithParam<FixtureFile> {};

// Checks the result alone; the messages for the same kinds of fault are checked in HexCases.
TEST_P(HandMadeFiles, Load) {
  CapturedLog log;
  EXPECT_EQ(read_intel_hex(test::image(), test::fixture(GetParam().path), log), GetParam().result);
}

// Without a name function googletest numbers these tests from 0, so a failure is reported by
// position in the list, and inserting an entry renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Fixtures, HandMadeFiles,
                         ::testing::Values(FixtureFile{"firmware/hand/good.hex", 4},
                                           FixtureFile{"firmware/hand/crlf.hex", 4},
                                           FixtureFile{"firmware/hand/empty.hex", -4},
                                           FixtureFile{"firmware/hand/no_end_record.hex", -3},
                                           FixtureFile{"firmware/hand/garbage_after_end.hex", 4},
                                           FixtureFile{"firmware/hand/end_at_1mib.hex", 16},
                                           FixtureFile{"firmware/hand/bad_checksum.hex", -2},
                                           FixtureFile{"firmware/hand/blank_line.hex", -2},
                                           FixtureFile{"firmware/hand/past_1mib.hex", -2}));

TEST(IntelHex, ToolchainFilesLoadAndEveryCutCopyOfThemIsRefused) {
  // Every toolchain's file ends with its end-of-file record; the same file cut short, as an
  // interrupted copy or a build still writing leaves it, is refused wherever the cut falls.
  int files = 0;
  for (const char* dir : {"firmware/avr", "firmware/arm", "firmware/hex", "demo"}) {
    // Does not go into subdirectories, so a file placed deeper than these four directories is not
    // tested.
    for (const auto& entry : std::filesystem::directory_iterator(test::fixture(dir))) {
      if (entry.path().extension() != ".hex") continue;
      ++files;
      const std::string path = entry.path().string();
      SCOPED_TRACE(path);
      CapturedLog log;
      ASSERT_GT(read_intel_hex(test::image(), path, log), 0);
      EXPECT_TRUE(log.lines.empty());
      const std::vector<std::uint8_t> bytes = test::read_bytes(path);
      const std::string text(bytes.begin(), bytes.end());
      // Searches from the back for the upper-case form of the record, so a new fixture has to
      // spell it that way.
      const std::size_t end_record = text.rfind(":00000001FF");
      ASSERT_NE(end_record, std::string::npos);
      int line = 0;
      // Visits the start of each line before the end-of-file record. The cut at start + 7 leaves a
      // colon and six digits, too few for a record. Each cut is parsed again from the top, so the
      // time grows with the square of the number of lines; keep that in mind when adding a large
      // fixture.
      for (std::size_t start = 0; start < end_record; start = text.find('\n', start) + 1) {
        // Inside the line, then at its end.
        ASSERT_LT(parse_intel_hex(test::image(), text.substr(0, start + 7), log), 0)
            << "line " << line + 1;
        // From here line is the number of complete lines in the cut copy, which is the number the
        // message must name.
        ++line;
        // The cut inside the line has logged its own error, which would spoil the exact comparison
        // below.
        log.lines.clear();
        // One past the line feed, so the copy keeps the whole line with its line end.
        const std::size_t next = text.find('\n', start) + 1;
        ASSERT_EQ(parse_intel_hex(test::image(), text.substr(0, next), log), kHexIncomplete)
            << "line " << line;
        EXPECT_EQ(log.lines, std::vector<std::string>{
                                 "ihex: incomplete file, no end-of-file record after line " +
                                 std::to_string(line)});
      }
      // The file itself, cut before its end-of-file record and emptied.
      test::ScratchDir tmp;
      test::write_file(tmp.file("cut.hex"), text.substr(0, end_record));
      EXPECT_EQ(read_intel_hex(test::image(), tmp.file("cut.hex"), log), kHexIncomplete);
      test::write_file(tmp.file("cut.hex"), std::string());
      EXPECT_EQ(read_intel_hex(test::image(), tmp.file("cut.hex"), log), kHexEmpty);
      EXPECT_TRUE(log.has("ihex: empty file"));
    }
  }
  // Guards against passing on nothing: with no .hex files in the directories the loops above would
  // check nothing and still succeed.
  EXPECT_GE(files, 10);
}

TEST(IntelHex, SrecCatAddressRecordsGiveTheSameImageAsObjcopy) {
  CapturedLog log;
  // Sized in full beforehand, because both are filled through raw pointers.
  std::vector<std::uint8_t> reference(kImageSize), used(kImageSize);
  const int n = read_intel_hex(test::image(), test::fixture("firmware/arm/mk66fx1m0.hex"), log);
  ASSERT_GT(n, 0);
  // An address above 0xFFFF cannot be reached without an address record, so this makes sure the
  // comparison does exercise the two record kinds.
  ASSERT_TRUE(image_has_data(test::image(), 0x18000, 0x18000));  // the table far up in flash
  // The data and the used marks are copied out now, because the next load replaces the contents of
  // the shared image.
  image_read_block(test::image(), 0, kImageSize, reference.data());
  std::memcpy(used.data(), test::image().used, kImageSize);
  for (const char* other :
       {"firmware/hex/mk66fx1m0_segment.hex", "firmware/hex/mk66fx1m0_linear.hex"}) {
    SCOPED_TRACE(other);
    ASSERT_EQ(read_intel_hex(test::image(), test::fixture(other), log), n);
    std::vector<std::uint8_t> image(kImageSize);
    image_read_block(test::image(), 0, kImageSize, image.data());
    EXPECT_EQ(image, reference);
    // Comparing data is not enough: an unused address reads 0xFF, just like a stored 0xFF byte,
    // and only the used marks tell them apart.
    EXPECT_EQ(std::memcmp(used.data(), test::image().used, kImageSize), 0);
  }
}

TEST(FirmwareImage, ReadBlockAtTheEnds) {
  CapturedLog log;
  ASSERT_EQ(parse_intel_hex(test::image(),
                            linear_base(0xF) + data_record(0xFC00, seq(16)) +
                                data_record(0xFFF0, seq(16, 100)) + kEnd,
                            log),
            32);
  // 0xFFC00 + 1024 is exactly 0x100000, so this is the last full block that fits in the image.
  std::vector<std::uint8_t> last = bytes_at(0xFFC00, 1024);
  EXPECT_EQ(std::vector<std::uint8_t>(last.begin(), last.begin() + 16), seq(16));
  EXPECT_EQ(last[16], 0xFF);
  EXPECT_EQ(std::vector<std::uint8_t>(last.end() - 16, last.end()), seq(16, 100));
  // One byte further the block runs past the end, and all of it reads 0xFF, even addresses that
  // hold data such as 0xFFC01. There is no partial copy.
  EXPECT_EQ(bytes_at(0xFFC01, 1024), std::vector<std::uint8_t>(1024, 0xFF));
  EXPECT_EQ(bytes_at(-1, 8), std::vector<std::uint8_t>(8, 0xFF));

  std::uint8_t guard[4] = {1, 2, 3, 4};
  // The destination starts one element in, so a stray write at its start or just before it would
  // change guard[1] or guard[0].
  image_read_block(test::image(), 0xFFC00, -1, guard + 1);  // a negative length writes nothing
  EXPECT_EQ(guard[0], 1);
  EXPECT_EQ(guard[1], 2);
}

TEST(FirmwareImage, HasDataRanges) {
  CapturedLog log;
  ASSERT_EQ(parse_intel_hex(
                test::image(),
                data_record(0x100, {1}) + linear_base(0xF) + data_record(0xFFFF, {2}) + kEnd, log),
            2);
  // Both bounds are inclusive, so 0x100 to 0x100 finds its byte while 0 to 0xFF does not. A
  // reversed range gives false, and so does one that reaches outside the image, even if it covers
  // stored bytes: -1 to 0x200 includes 0x100 and 0 to 0x100000 includes both bytes, yet neither is
  // clipped to fit.
  struct {
    std::int32_t first, last;
    bool expected;
  } cases[] = {
      {0x100, 0x100, true},     {0, 0xFF, false},           {0x101, 0xFFFFE, false},
      {0xFFFFF, 0xFFFFF, true}, {0x100000, 0xFFFFF, false}, {5, 4, false},
      {0, -1, false},           {-1, 0x200, false},         {0, 0x100000, false},
      {0, 0xFFFFF, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(image_has_data(test::image(), c.first, c.last), c.expected)
        << c.first << ".." << c.last;
  }
}

}  // namespace
}  // namespace zobrin
