// Reloading the current file, its status line, the bootloader-upgrade shape and the change check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "board_catalogue.h"
#include "file_tracking.h"
#include "firmware_image.h"
#include "intel_hex.h"
#include "log_sink.h"
#include "regular_file.h"
#include "test_files.h"

namespace zobrin {
namespace {

using test::data_record;
using test::kEnd;
using test::linear_base;

// HEX text with n data bytes from address, in 16-byte records (no end-of-file record).
std::string hex_range(int address, int n) {
  // A count of 0 gives empty text. The ranges can be joined in any order, since each call starts
  // with its own base record.
  std::string text;
  int base = -1;
  for (int a = address; a < address + n; a += 16) {
    // A data record carries just the low 16 bits of its address, so a base record is needed at the
    // start and whenever the upper bits change. A range of 0x100000 bytes from 0 gets 16 of them.
    if ((a >> 16) != base) {
      base = a >> 16;
      text += linear_base(base);
    }
    // The last record is cut to what is left: 0x411 bytes make 65 records of 16 and one of a
    // single byte.
    text += data_record(a & 0xFFFF, std::vector<std::uint8_t>(std::min(16, address + n - a), 0x42));
  }
  return text;
}

// Stands in for the code size lookup and counts its calls, so a test can show that the size is not
// asked for when the file could not be read.
struct Counting {
  int size;
  int calls = 0;
  std::function<int()> fn() {
    // The function keeps a pointer to this object, which therefore has to stay in place while the
    // function is in use.
    return [this] {
      ++calls;
      return size;
    };
  }
};

TEST(ReloadFile, NoFileName) {
  CapturedLog log;
  // One byte at 0x5000 serves as a marker: as long as it is present, the reload has not cleared
  // the image.
  ASSERT_EQ(parse_intel_hex(test::image(), data_record(0x5000, {1}) + kEnd, log), 1);
  Counting cs{0x7E00};
  const ReloadResult r = reload_file(test::image(), "/tmp/", "", cs.fn(), log);
  EXPECT_FALSE(r.readable);
  EXPECT_FALSE(r.upgrade_file);
  EXPECT_EQ(r.status_text, "No file specified");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->message, "No file specified");
  EXPECT_EQ(r.file_mtime, 0);
  EXPECT_TRUE(image_has_data(test::image(), 0x5000, 0x5000));  // not touched
  EXPECT_EQ(cs.calls, 0);
  // Without a name there is nothing to track, so even a nonzero recorded time does not count as a
  // change.
  EXPECT_FALSE(check_file_changed("/tmp/", "", 12345, log));
}

TEST(ReloadFile, UnreadableFiles) {
  test::ScratchDir tmp;
  // The second line is blank, which the reader refuses.
  test::write_file(tmp.file("broken.hex"), data_record(0, {1}) + "\n");
  CapturedLog log;
  Counting cs{0x7E00};

  // Missing: the reader is not called and the image keeps the previous file.
  ASSERT_EQ(parse_intel_hex(test::image(), data_record(0x5000, {1}) + kEnd, log), 1);
  log.lines.clear();
  ReloadResult r = reload_file(test::image(), tmp.dir(), "missing.hex", cs.fn(), log);
  EXPECT_FALSE(r.readable);
  EXPECT_EQ(r.status_text, "missing.hex (unreadable)");
  // -1 means the file was not opened for reading; the malformed file below gives -2, the reader's
  // own code.
  EXPECT_EQ(r.byte_count, -1);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HexError::unreadable);
  EXPECT_EQ(r.error->message, tmp.file("missing.hex") + ": no such file, or not readable");
  EXPECT_EQ(r.file_mtime, 0);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(image_has_data(test::image(), 0x5000, 0x5000));

  // Malformed: the reader says why and has cleared the old contents.
  r = reload_file(test::image(), tmp.dir(), "broken.hex", cs.fn(), log);
  EXPECT_FALSE(r.readable);
  EXPECT_FALSE(r.upgrade_file);
  EXPECT_EQ(r.status_text, "broken.hex (unreadable)");
  EXPECT_EQ(r.byte_count, -2);
  // The broken file's time is kept, so that a corrected version is noticed as a change.
  EXPECT_NE(r.file_mtime, 0);
  EXPECT_TRUE(log.has("ihex: parse error line 2"));
  // The error holds the reader's lines, for whoever shows why.
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HexError::parse_error);
  EXPECT_EQ(r.error->message, "ihex: parse error line 2\nihex: line 2: a blank line, not a record");
  EXPECT_FALSE(image_has_data(test::image(), 0x5000, 0x5000));
  EXPECT_EQ(cs.calls, 0);

  // A directory of that name is no file: the reader is not called, the image is kept, and its
  // changing contents are no file change.
  std::filesystem::create_directory(tmp.file("dir.hex"));
  // The malformed file cleared the image, so the marker byte has to be put back before the next
  // case.
  ASSERT_EQ(parse_intel_hex(test::image(), data_record(0x5000, {1}) + kEnd, log), 1);
  log.lines.clear();
  r = reload_file(test::image(), tmp.dir(), "dir.hex", cs.fn(), log);
  EXPECT_FALSE(r.readable);
  EXPECT_EQ(r.status_text, "dir.hex (unreadable)");
  EXPECT_EQ(r.byte_count, -1);
  EXPECT_EQ(r.file_mtime, 0);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_TRUE(image_has_data(test::image(), 0x5000, 0x5000));
  // A new entry changes the directory's own modification time. The recorded time is 0, and the
  // change check must go on seeing 0 for a directory.
  test::write_file(tmp.file("dir.hex/inside"), kEnd);
  EXPECT_FALSE(check_file_changed(tmp.dir(), "dir.hex", r.file_mtime, log));

  // A FIFO of that name is no file either, and nothing waits for a writer to appear.
  ASSERT_TRUE(test::make_fifo(tmp.file("fifo.hex")));
  EXPECT_TRUE(test::returns_without_a_writer(tmp.file("fifo.hex"), [&] {
    r = reload_file(test::image(), tmp.dir(), "fifo.hex", cs.fn(), log);
  }));
  EXPECT_FALSE(r.readable);
  EXPECT_EQ(r.status_text, "fifo.hex (unreadable)");
  EXPECT_EQ(r.byte_count, -1);
  EXPECT_EQ(r.file_mtime, 0);
  // Still the marker loaded before the directory case: neither the directory nor the FIFO reached
  // the reader.
  EXPECT_TRUE(image_has_data(test::image(), 0x5000, 0x5000));
}

// The name swapped between a HEX file and a FIFO, over and over, while it is opened: each open
// gives the regular file or nothing, and none waits for a writer, whichever the name was when
// it was looked at and when it was opened.
TEST(OpenRegularFile, ANameTurningIntoAFifoBetweenTheLookAndTheOpenIsRefusedAtOnce) {
  test::ScratchDir tmp;
  // Both names lie in one directory and so on one file system, which a rename exchange requires.
  const std::string name = tmp.file("sketch.hex"), other = tmp.file("other");
  test::write_file(name, kEnd);
  ASSERT_TRUE(test::make_fifo(other));
  std::atomic<bool> stop{false};
  std::atomic<int> swaps{0};
  std::thread swapper([&] {
    while (!stop) {
      // The exchange is atomic, so the name exists at every moment and a refusal cannot come from
      // a gap between two renames. Counting just the successes exposes a system where the exchange
      // does not work, by the check on swaps at the end.
      if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0)
        ++swaps;
    }
  });
  // Plain integers are enough: the opener thread alone writes them, and they are read after it has
  // been joined.
  int regular = 0, refused = 0, other_kind = 0;
  // A packaged task provides a future, which can be waited for with a time limit; joining the
  // thread directly would hang along with a blocked open.
  std::packaged_task<void()> opens([&] {
    // Until each kind was seen often, the swaps having had their turns.
    for (int i = 0; i < 20'000 || (i < 2'000'000 && (regular < 1000 || refused < 1000)); ++i) {
      std::FILE* f = open_regular_file(name);
      if (f == nullptr) {
        ++refused;
        continue;
      }
      // The open descriptor is examined, not the name, which may already stand for the other file.
      struct stat st;
      (::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode) ? regular : other_kind) += 1;
      std::fclose(f);
    }
  });
  // The future must be taken before the task is moved into the thread.
  std::future<void> done = opens.get_future();
  std::thread opener(std::move(opens));
  const bool returned = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The swapping ends first, so that the two names hold still while a blocked opener is released.
  stop = true;
  swapper.join();
  // An open still waiting for a writer is let go, so that a failing test ends.
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    // Either name may be the FIFO by now, so both are tried. The loop repeats because a released
    // opener can go on to block in its next open.
    for (const std::string& path : {name, other}) {
      // Opening the write end lets a reader waiting in open continue. Without O_NONBLOCK this open
      // could itself wait, for a reader.
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }
  opener.join();
  EXPECT_TRUE(returned) << "an open waited for a writer to the FIFO";
  EXPECT_EQ(other_kind, 0) << "opened something other than a regular file";
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(regular, 0);
  EXPECT_GT(refused, 0);
}

// IN_OPEN events on the watched path queued on inotify descriptor in.
int opens_seen(int in) {
  int opens = 0;
  // The kernel writes inotify_event structures here, and the cast below needs their alignment.
  alignas(inotify_event) char buffer[4096];
  // The descriptor must be non-blocking: an empty queue then makes read return -1, which ends the
  // loop. The call consumes the events, so the next one counts just what came since.
  for (ssize_t n; (n = ::read(in, buffer, sizeof buffer)) > 0;) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->mask & IN_OPEN) ++opens;
      // Events vary in length: a fixed header followed by len bytes of name.
      p += sizeof(inotify_event) + e->len;
    }
  }
  return opens;
}

// A name that another process keeps switching between a HEX file and a link to a device must
// never get the device opened: on a serial port the open alone resets the board. A FIFO stands
// in for the device, and the kernel reports every open of it.
TEST(ReloadFile, NameSwitchedToADeviceNeverOpensIt) {
  test::ScratchDir tmp;
  const std::vector<std::uint8_t> hex = test::read_bytes(test::fixture("demo/blink.hex"));
  test::write_file(tmp.file("real.hex"), hex);
  ASSERT_TRUE(test::make_fifo(tmp.file("device")));
  const int in = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(in, 0);
  // An inotify watch follows the file rather than the path, so an open that arrives through a
  // symbolic link is reported too.
  ASSERT_GE(::inotify_add_watch(in, tmp.file("device").c_str(), IN_OPEN), 0);
  // O_PATH resolves a name without opening the file behind it, so no event should follow. Where
  // the kernel reports one anyway, a count of 0 could not be expected below, and the test is
  // skipped.
  const int probe = ::open(tmp.file("device").c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  ::close(probe);
  if (opens_seen(in) != 0) {
    ::close(in);
    GTEST_SKIP() << "this kernel reports resolving a name as an open: opens cannot be told";
  }

  // A link to a regular file is what users have, and still loads.
  const std::string name = tmp.file("x.hex");
  // The target is relative and is resolved from the link's own directory.
  ASSERT_EQ(::symlink("real.hex", name.c_str()), 0);
  CapturedLog log;
  Counting cs{0x7E00};
  ReloadResult r = reload_file(test::image(), tmp.dir(), "x.hex", cs.fn(), log);
  EXPECT_TRUE(r.readable) << r.status_text;
  EXPECT_GT(r.byte_count, 0);

  std::atomic<bool> stop{false};
  // Each new link is made under a spare name and renamed over the old one, which is atomic, so the
  // name always leads to one of the two targets.
  std::thread flipper([&] {
    const std::string to_hex = tmp.file("to_hex"), to_device = tmp.file("to_device");
    while (!stop) {
      ::symlink("device", to_device.c_str());
      ::rename(to_device.c_str(), name.c_str());
      ::symlink("real.hex", to_hex.c_str());
      ::rename(to_hex.c_str(), name.c_str());
    }
  });
  // Read after each try: the kernel folds repeated events that wait unread into one.
  int loaded = 0, refused = 0, opens = 0;
  for (int i = 0; i < 20000; ++i) {
    // Either outcome is fine here, as it depends on which target the name had at that moment; what
    // counts is that the device shows no open.
    if (std::FILE* f = open_regular_file(name)) {
      ++loaded;
      std::fclose(f);
    } else {
      ++refused;
    }
    opens += opens_seen(in);
  }
  // The same race through the whole reload, which also looks at the file's time.
  for (int i = 0; i < 200; ++i) {
    (void)reload_file(test::image(), tmp.dir(), "x.hex", cs.fn(), log);
    opens += opens_seen(in);
  }
  stop = true;
  // The flipper's round ends by pointing the name at the HEX file, so after the join it is certain
  // to lead there.
  flipper.join();
  EXPECT_EQ(opens, 0) << loaded << " names opened as files, " << refused << " refused";
  ::close(in);

  // The name settled on the file loads again.
  r = reload_file(test::image(), tmp.dir(), "x.hex", cs.fn(), log);
  EXPECT_TRUE(r.readable) << r.status_text;
}

TEST(ReloadFile, CutOrEmptyFileIsUnreadableAndSaysWhy) {
  // What a build still writing, or an interrupted copy, leaves: the real sketch without its
  // end-of-file record, and an empty file.
  const std::vector<std::uint8_t> bytes = test::read_bytes(test::fixture("demo/blink.hex"));
  // Made into a string so that the end-of-file record can be searched for and cut off.
  const std::string text(bytes.begin(), bytes.end());
  // These two faults add their cause to the status text, unlike a malformed file, whose status is
  // just "(unreadable)".
  struct {
    std::string contents;
    const char* status;
    const char* reason;
    HexError kind;
  } cases[] = {
      {text.substr(0, text.rfind(":00000001FF")),
       "blink.hex (unreadable): incomplete, no end-of-file record",
       "ihex: incomplete file, no end-of-file record after line 247", HexError::incomplete},
      {"", "blink.hex (unreadable): empty file", "ihex: empty file", HexError::empty},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::ScratchDir tmp;
    test::write_file(tmp.file("blink.hex"), c.contents);
    CapturedLog log;
    Counting cs{0x7E00};
    const ReloadResult r = reload_file(test::image(), tmp.dir(), "blink.hex", cs.fn(), log);
    EXPECT_FALSE(r.readable);
    EXPECT_FALSE(r.upgrade_file);
    EXPECT_EQ(r.status_text, c.status);
    EXPECT_EQ(log.lines, std::vector<std::string>{c.reason});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, c.kind);
    // The error repeats the logged line word for word, so it can be shown without the log.
    EXPECT_EQ(r.error->message, c.reason);
    EXPECT_NE(r.file_mtime, 0);  // tracked: the finished file is picked up when it is written
    EXPECT_EQ(cs.calls, 0);
  }
}

TEST(ReloadFile, FileOverTheSizeCapIsUnreadableAndSaysWhy) {
  test::ScratchDir tmp;
  const std::string path = tmp.file("blink.hex");
  test::write_file(path, std::string(":00000001FF\n"));
  // Extends the file to 16 GiB, or 17179869184 bytes, without storing them. The shift is done in
  // 64 bits because the result does not fit in an int. The file begins with a valid end-of-file
  // record, so the refusal has to come from the size.
  ASSERT_EQ(::truncate(path.c_str(), std::int64_t{16} << 30), 0);  // sparse
  CapturedLog log;
  Counting cs{0x7E00};
  const ReloadResult r = reload_file(test::image(), tmp.dir(), "blink.hex", cs.fn(), log);
  EXPECT_FALSE(r.readable);
  EXPECT_EQ(r.status_text, "blink.hex (unreadable): too big, over 64 MiB");
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->kind, HexError::too_big);
  EXPECT_EQ(log.lines, std::vector<std::string>{
                           "ihex: file of 17179869184 bytes is too big, the limit is 64 MiB"});
  EXPECT_NE(r.file_mtime, 0);
}

TEST(ReloadFile, DirectoryWithoutSeparatorIsUnreadableButStillTracked) {
  test::ScratchDir tmp;
  test::write_file(tmp.file("a.hex"), kEnd);
  std::string dir = tmp.dir();
  // Removes the separator at the end of the directory.
  dir.pop_back();
  CapturedLog log;
  const ReloadResult r = reload_file(
      test::image(), dir, "a.hex", [] { return 0x7E00; }, log);
  EXPECT_FALSE(r.readable);
  EXPECT_EQ(r.status_text, "a.hex (unreadable)");
  // The time is found though the contents are not read: the result equals the time looked up with
  // the separator in place.
  EXPECT_NE(r.file_mtime, 0);
  EXPECT_EQ(r.file_mtime, file_mod_time(tmp.dir(), "a.hex"));
}

struct StatusCase {
  const char* name;
  // Without the end-of-file record, which the test adds when it writes the file.
  std::string text;
  int code_size;
  const char* status;
  const char* log;
};

class StatusLine : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLine, TextAndLog) {
  const StatusCase& c = GetParam();
  test::ScratchDir tmp;
  test::write_file(tmp.file("sketch.hex"), c.text + kEnd);
  CapturedLog log;
  const ReloadResult r = reload_file(
      test::image(), tmp.dir(), "sketch.hex", [&] { return c.code_size; }, log);
  EXPECT_TRUE(r.readable);
  EXPECT_FALSE(r.upgrade_file);
  EXPECT_EQ(r.status_text, c.status);
  ASSERT_FALSE(log.lines.empty());
  // The file line comes first; a warning about size can follow it.
  EXPECT_EQ(log.lines[0], c.log);
  // The warning must appear exactly when the status says "(too large!)", so this one comparison
  // covers both directions.
  EXPECT_EQ(log.has("File contains data beyond chip size, yikes!"),
            std::string_view(c.status).ends_with("(too large!)"));
}

// The percentage comes from the count of bytes read, "too large" from their addresses. The same
// 20000 bytes given twice count as 40000 of 32256, 124%, yet fit the chip. One byte at 0x7E00 is
// 0% used but lies just past the last valid address, 0x7DFF.
INSTANTIATE_TEST_SUITE_P(
    Files, StatusLine,
    ::testing::Values(
        StatusCase{"no_data", "", 0x7E00, "sketch.hex, 0% used",
                   "File \"sketch.hex\". 0 bytes, 0% used"},
        StatusCase{"half_of_a_zobrin_2", hex_range(0, 16128), 0x7E00, "sketch.hex, 50% used",
                   "File \"sketch.hex\". 16128 bytes, 50% used"},
        StatusCase{"twice_the_same_addresses", hex_range(0, 20000) + hex_range(0, 20000), 0x7E00,
                   "sketch.hex, 124% used", "File \"sketch.hex\". 40000 bytes, 124% used"},
        StatusCase{"last_byte_below_code_size", hex_range(0x7DFF, 1), 0x7E00, "sketch.hex, 0% used",
                   "File \"sketch.hex\". 1 bytes, 0% used"},
        StatusCase{"first_byte_at_code_size", hex_range(0x7E00, 1), 0x7E00,
                   "sketch.hex (too large!)", "File \"sketch.hex\". 1 bytes, 0% used"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReloadFile, FullMibOnAZobrin36IsNeverTooLarge) {
  test::ScratchDir tmp;
  // Fills the code size to its last address, so there is no address left that could be too high.
  test::write_file(tmp.file("full.hex"), hex_range(0, 0x100000) + kEnd);
  CapturedLog log;
  const ReloadResult r = reload_file(
      test::image(), tmp.dir(), "full.hex", [] { return 0x100000; }, log);
  EXPECT_EQ(r.status_text, "full.hex, 100% used");
  EXPECT_FALSE(log.has("File contains data beyond chip size, yikes!"));
}

TEST(ReloadFile, RealDemoSketch) {
  CapturedLog log;
  const ReloadResult r = reload_file(
      test::image(), test::fixture("demo/"), "blink.hex", [] { return 0x7E00; }, log);
  ASSERT_TRUE(r.readable);
  EXPECT_GT(r.byte_count, 0);
  char expected[64];
  // 32256 is 0x7E00, and %.0f rounds to the nearest whole percent. The literal text checked after
  // it guards against both sides being wrong in the same way.
  std::snprintf(expected, sizeof expected, "blink.hex, %.0f%% used", r.byte_count / 32256.0 * 100);
  EXPECT_EQ(r.status_text, expected);
  EXPECT_EQ(r.status_text, "blink.hex, 12% used");
}

struct ShapeCase {
  const char* name;
  std::string text;
  bool upgrade;
};

class UpgradeShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(UpgradeShape, Flag) {
  test::ScratchDir tmp;
  test::write_file(tmp.file("up.hex"), GetParam().text + kEnd);
  CapturedLog log;
  const ReloadResult r = reload_file(
      test::image(), tmp.dir(), "up.hex", [] { return 0x20000; }, log);
  ASSERT_TRUE(r.readable);
  EXPECT_EQ(r.upgrade_file, GetParam().upgrade);
  // The log line and the flag must agree in both directions.
  EXPECT_EQ(log.has("File appears to be bootloader upgrade"), GetParam().upgrade);
}

// The total count and the places both matter. 0x410 + 0x7200 is 1040 + 29184 = 30224 bytes, and
// the second shape has 1040 + 31232 = 32272. One byte moved from the second piece to the first
// keeps the total and still passes. The same total fails with a byte at 0x500, inside the gap, or
// with nothing at address 0, and so does a total of 30223.
INSTANTIATE_TEST_SUITE_P(
    Files, UpgradeShape,
    ::testing::Values(
        ShapeCase{"upgrade_1_02", hex_range(0, 0x410) + hex_range(0x1C00, 0x8E00 - 0x1C00), true},
        ShapeCase{"upgrade_1_03", hex_range(0, 0x410) + hex_range(0x1C00, 0x9600 - 0x1C00), true},
        ShapeCase{"piece_a_one_byte_longer",
                  hex_range(0, 0x411) + hex_range(0x1C00, 0x8E00 - 0x1C00 - 1), true},
        ShapeCase{
            "byte_at_0x500",
            hex_range(0, 0x410) + hex_range(0x1C00, 0x8E00 - 0x1C00 - 1) + hex_range(0x500, 1),
            false},
        ShapeCase{"right_size_wrong_place", hex_range(0x1C00, 30224), false},
        ShapeCase{"one_byte_short", hex_range(0, 0x410) + hex_range(0x1C00, 0x8E00 - 0x1C00 - 1),
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpgradeShape, TestedAlsoWhenTooLarge) {
  test::ScratchDir tmp;
  test::write_file(tmp.file("up.hex"),
                   hex_range(0, 0x410) + hex_range(0x1C00, 0x8E00 - 0x1C00) + kEnd);
  CapturedLog log;
  // The data end at 0x8E00, well past the 0x3E00 given as code size, so both findings apply and
  // neither hides the other.
  const ReloadResult r = reload_file(
      test::image(), tmp.dir(), "up.hex", [] { return 0x3E00; }, log);
  EXPECT_EQ(r.status_text, "up.hex (too large!)");
  EXPECT_TRUE(r.upgrade_file);
}

TEST(FileChange, TouchDeleteRestore) {
  test::ScratchDir tmp;
  const std::string path = tmp.file("s.hex");
  test::write_file(path, kEnd);
  CapturedLog log;
  auto cs = [] { return 0xFC00; };
  // The caller keeps the time from the reload and passes it to the change check, as the loops
  // below do.
  std::int64_t mtime = reload_file(test::image(), tmp.dir(), "s.hex", cs, log).file_mtime;
  ASSERT_NE(mtime, 0);
  EXPECT_FALSE(check_file_changed(tmp.dir(), "s.hex", mtime, log));
  EXPECT_EQ(log.count("file changed"), 0);

  // Touched: same contents, new time.
  std::filesystem::last_write_time(
      path, std::filesystem::last_write_time(path) + std::chrono::seconds(3));
  // The check compares and logs but stores nothing; it would report the same change again until a
  // reload supplies the new time.
  EXPECT_TRUE(check_file_changed(tmp.dir(), "s.hex", mtime, log));
  EXPECT_EQ(log.count("file changed"), 1);
  mtime = reload_file(test::image(), tmp.dir(), "s.hex", cs, log).file_mtime;
  EXPECT_FALSE(check_file_changed(tmp.dir(), "s.hex", mtime, log));

  // Deleted: one reload to unreadable, then quiet.
  std::filesystem::remove(path);
  // A missing file has the time 0, which differs from the recorded one.
  EXPECT_TRUE(check_file_changed(tmp.dir(), "s.hex", mtime, log));
  const ReloadResult gone = reload_file(test::image(), tmp.dir(), "s.hex", cs, log);
  EXPECT_EQ(gone.status_text, "s.hex (unreadable)");
  EXPECT_EQ(gone.file_mtime, 0);
  // Now both times are 0, so the missing file is not reported again and again.
  EXPECT_FALSE(check_file_changed(tmp.dir(), "s.hex", gone.file_mtime, log));

  // Restored: reloaded again.
  test::write_file(path, kEnd);
  EXPECT_TRUE(check_file_changed(tmp.dir(), "s.hex", gone.file_mtime, log));
  EXPECT_TRUE(reload_file(test::image(), tmp.dir(), "s.hex", cs, log).readable);
  // One line each for the touch, the deletion and the restoring; the calls that returned false
  // added none.
  EXPECT_EQ(log.count("file changed"), 3);
}

TEST(FileChange, RewriteWithinTheSameSecondIsNoticed) {
  // A build that writes the file twice in one second: whole seconds would miss the second one.
  test::ScratchDir tmp;
  const std::string path = tmp.file("s.hex");
  test::write_file(path, kEnd);
  auto set_mtime = [&](long ns) {
    // The first entry is the access time, the second the modification time. Both share one second,
    // and just the nanoseconds of the second vary.
    const timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, ns}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  set_mtime(100'000'000);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Reading the time back shows whether the file system kept the fraction; with whole seconds the
  // two writes could not be told apart.
  if (st.st_mtim.tv_nsec != 100'000'000) GTEST_SKIP() << "no sub-second times on this file system";
  CapturedLog log;
  auto cs = [] { return 0x7E00; };
  const std::int64_t first = reload_file(test::image(), tmp.dir(), "s.hex", cs, log).file_mtime;
  EXPECT_FALSE(check_file_changed(tmp.dir(), "s.hex", first, log));
  set_mtime(600'000'000);
  // The times differ by half a second within the same second, so the recorded value must keep more
  // than whole seconds.
  EXPECT_TRUE(check_file_changed(tmp.dir(), "s.hex", first, log));
  const std::int64_t second = reload_file(test::image(), tmp.dir(), "s.hex", cs, log).file_mtime;
  EXPECT_NE(second, first);
  EXPECT_FALSE(check_file_changed(tmp.dir(), "s.hex", second, log));
  EXPECT_EQ(log.count("file changed"), 1);
}

TEST(FileChange, ModTimeNeedsBothParts) {
  test::ScratchDir tmp;
  test::write_file(tmp.file("s.hex"), kEnd);
  // 0 stands for "no time" in all three cases: no directory, no name, and a file that does not
  // exist.
  EXPECT_EQ(file_mod_time("", "s.hex"), 0);
  EXPECT_EQ(file_mod_time(tmp.dir(), ""), 0);
  EXPECT_EQ(file_mod_time(tmp.dir(), "other.hex"), 0);
  EXPECT_NE(file_mod_time(tmp.dir(), "s.hex"), 0);
}

}  // namespace
}  // namespace zobrin
