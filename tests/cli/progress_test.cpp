// What zobrin_cli writes while boards are programmed, on a virtual clock: plain lines carry no
// control characters, the bar is redrawn in place and leaves nothing behind (nor the ^C typed
// over it), each board's summary says what became of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "progress.h"
#include "screen.h"

namespace zobrin::cli {
namespace {

// Returns the whole stream from its first byte, whatever was read before. The flush and rewind are
// needed because a stream last written may not be read without them. The stream stays open, so the
// caller still has to fclose it, and it can be read while a Reporter is still using it, as bar_at
// does.
std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
  return s;
}

// A fixed successful result to hand to finished(). Its figures are independent of the clock: ten
// steps of 100 ms make 1.0 s, yet the summary reads "1.50 s" because it comes from seconds here.
// Version 105 prints as "1.05". Tests change single fields to get the other outcomes.
BoardResult done_board(const std::string& id) {
  BoardResult r;
  r.id = id;
  r.model = "Zobrin 3.2 (MK20DX256)";
  r.version = 105;
  r.outcome = Outcome::ok;
  r.blocks = 10;
  r.block_size = 1024;
  r.seconds = 1.5;
  r.rebooted = true;
  return r;
}

// One board through its phases, ten blocks, 100 ms apart.
void program_ten_blocks(Reporter& reporter, VirtualClock& clock, const std::string& id) {
  reporter.started(id, "Zobrin 3.2 (MK20DX256)", 105, 1024);
  reporter.progress(id, "", 0, 10, 0);
  reporter.progress(id, "Erasing...", 0, 10, 0);
  for (int n = 1; n <= 10; ++n) {
    clock.advance_ms(100);
    // Time passes only through advance_ms, so a run needs no sleeping and block 5 of 10 lands on
    // exactly 50%, the figure the tests look for.
    reporter.progress(id, "Programming", n, 10, n);
  }
  reporter.finished(done_board(id));
}

TEST(Progress, PlainLinesHaveNoControlCharacters) {
  VirtualClock clock;
  // tmpfile gives a stream open for both writing and reading, which contents() relies on, and the
  // file is deleted when it is closed.
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Reporter reporter(Reporter::Mode::lines, false, out, err, clock);
  program_ten_blocks(reporter, clock, "b1");
  reporter.close();
  const std::string text = contents(out);
  for (char c : text) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
  EXPECT_NE(text.find("b1: Programming\n"), std::string::npos) << text;
  EXPECT_NE(text.find("b1: 50%, 5/10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("b1: 100%, 10/10\n"), std::string::npos) << text;
  // Searching back from size - 2 steps over the final newline and finds the one before it, so this
  // is the last full line: for "a\nb\n" the search starts at index 2, finds index 1 and leaves
  // "b\n".
  EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1),
            summary_line(done_board("b1")) + "\n");
  EXPECT_EQ(contents(err), "");
  std::fclose(out);
  std::fclose(err);
}

TEST(Progress, BarIsRedrawnInPlaceAndTakenAwayBeforeTheSummary) {
  VirtualClock clock;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Reporter reporter(Reporter::Mode::bar, false, out, err, clock, 100);
  program_ten_blocks(reporter, clock, "b1");
  reporter.close();
  const std::string text = contents(out);
  // The first newline is also the last character, so no drawing of the bar ended in a newline and
  // scrolled the terminal.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only, the summary: " << text;
  EXPECT_NE(text.find("b1  Programming  [###############---------------]  50%  5/10 blocks"),
            std::string::npos)
      << text;
  // The summary overwrites the bar, which was blanked first: what is left on the line is it.
  const std::string last = text.substr(text.rfind('\r') + 1);
  EXPECT_EQ(last, summary_line(done_board("b1")) + "\n");
  for (char c : text) EXPECT_TRUE(c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7F)) << int(c);
  std::fclose(out);
  std::fclose(err);
}

// The bar as a terminal of the given width shows it: one board, or the second of three, each
// of 28 blocks of 1 KiB, 14 written in 20 s.
std::string bar_at(int width, bool several) {
  VirtualClock clock;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Reporter reporter(Reporter::Mode::bar, false, out, err, clock, width);
  const std::string id = several ? "b2" : "1-1.2";
  // Board b1 is finished at once and the third is announced but not started. The expected 75%
  // therefore covers the started boards only: 28 + 14 of 56 blocks.
  if (several) {
    reporter.expect(3);
    reporter.started("b1", "Zobrin 3.2 (MK20DX256)", 105, 1024);
    reporter.progress("b1", "Programming", 0, 28, 0);
    reporter.finished(done_board("b1"));
  }
  reporter.started(id, "Zobrin 3.2 (MK20DX256)", 105, 1024);
  reporter.progress(id, "Erasing...", 0, 28, 0);
  for (int n = 1; n <= 14; ++n) {
    // Thirteen steps of 100 ms and a last one of 18700 ms add up to 20000 ms. 14 KiB in 20 s gives
    // the 0.7 KiB/s expected below, an average over the run; the last step alone would give about
    // 0.05.
    clock.advance_ms(n == 14 ? 20000 - 13 * 100 : 100);
    reporter.progress(id, "Programming", n, 28, n);
  }
  // Read before finished() or close() is called for this board, since the bar must still be on the
  // screen to be compared.
  const std::vector<std::string> rows = testing::screen(contents(out));
  std::fclose(out);
  std::fclose(err);
  return rows.empty() ? "" : rows.back();
}

// A trailing comma is dropped so that "done," in a wide line equals "done" in a narrow one, where
// "1 running" no longer follows it.
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    if (w.back() == ',') w.pop_back();
    words.push_back(w);
  }
  return words;
}

// The bar gives up cells first, then whole figures; no figure is ever cut, nor the line
// wrapped.
TEST(Progress, BarFitsTheTerminalDroppingWholeFigures) {
  struct Case {
    int width;
    bool several;
    const char* line;
  };
  // A line may hold at most width - 1 characters. At 80 columns one board gets 27 cells, which
  // makes 79 characters, and 13.5 filled cells round down to 13. "75%  boards 1/3 done" is 20
  // characters, so it fits in 24 columns but not in 20, where only the percentage stays.
  for (const Case& c : {
           Case{120, false,
                "1-1.2  Programming  [###############---------------]  50%  14/28 blocks  0.7 "
                "KiB/s"},
           Case{80, false,
                "1-1.2  Programming  [#############--------------]  50%  14/28 blocks  0.7 KiB/s"},
           Case{60, false, "1-1.2  Programming  [#########---------]  50%  14/28 blocks"},
           Case{40, false, "1-1.2  Programming  [######------]  50%"},
           Case{30, false, "1-1.2  Programming  50%"},
           Case{20, false, "1-1.2  50%"},
           Case{80, true,
                "[################------]  75%  boards 1/3 done, 1 running  14 blocks  0.7 KiB/s"},
           Case{40, true, "[###########----]  75%  boards 1/3 done"},
           Case{24, true, "75%  boards 1/3 done"},
           Case{20, true, "75%"},
       }) {
    EXPECT_EQ(bar_at(c.width, c.several), c.line) << c.width << " columns";
  }
  for (bool several : {false, true}) {
    // 200 columns leave room for every figure, so a word in a narrower line that is not in this
    // list must have been cut.
    const std::vector<std::string> all = words_of(bar_at(200, several));
    for (int width = 20; width <= 140; ++width) {
      const std::string line = bar_at(width, several);
      EXPECT_LT(line.size(), static_cast<std::size_t>(width)) << line;
      for (const std::string& w : words_of(line)) {
        // The bar is a single word without spaces, and its number of cells changes with the width,
        // so it cannot be compared.
        if (w.front() == '[') continue;
        EXPECT_NE(std::find(all.begin(), all.end(), w), all.end())
            << width << " columns: '" << w << "' is cut in: " << line;
      }
      // The word check would accept "14/28" without its "blocks". Here the first three characters
      // of a figure, such as "14/" or "0.7", oblige the line to hold the whole of it.
      for (const char* figure : {"14/28 blocks", "0.7 KiB/s", "14 blocks", "1 running"}) {
        if (line.find(std::string(figure).substr(0, 3)) != std::string::npos) {
          EXPECT_NE(line.find(figure), std::string::npos) << width << " columns: " << line;
        }
      }
    }
  }
}

TEST(Progress, ErrorsGoAboveTheBarOnStandardError) {
  VirtualClock clock;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Reporter reporter(Reporter::Mode::bar, false, out, err, clock, 100);
  reporter.started("b1", "Zobrin LC (MKL26Z64)", 105, 512);
  reporter.progress("b1", "Programming", 1, 4, 1);
  reporter.error("b1: something to say");
  BoardResult failed = done_board("b1");
  failed.outcome = Outcome::failed;
  failed.reason = "a block write failed";
  reporter.finished(failed);
  reporter.close();
  // Both the message and the failed board's summary go to standard error with the program's name
  // in front; standard output gets no summary for that board.
  EXPECT_EQ(contents(err),
            "zobrin_cli: b1: something to say\nzobrin_cli: " + summary_line(failed) + "\n");
  const std::string text = contents(out);
  EXPECT_EQ(text.find('\n'), std::string::npos) << "nothing but the blanked bar: " << text;
  // Nothing follows the last carriage return, so the cursor is back in the first column of a
  // blanked line.
  EXPECT_EQ(text.substr(text.rfind('\r') + 1), "");
  std::fclose(out);
  std::fclose(err);
}

TEST(Progress, CountLineShowsOnATerminalToo) {
  VirtualClock clock;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Reporter reporter(Reporter::Mode::bar, false, out, err, clock, 100);
  reporter.expect(2);
  program_ten_blocks(reporter, clock, "b1");
  program_ten_blocks(reporter, clock, "b2");
  reporter.close();
  reporter.note("2 boards: 2 programmed");
  // Compared as screen rows, not raw bytes, because the output also holds each drawing of the bar
  // and the blanks that erased it.
  EXPECT_EQ(testing::joined(testing::screen(contents(out))), summary_line(done_board("b1")) + "\n" +
                                                                 summary_line(done_board("b2")) +
                                                                 "\n2 boards: 2 programmed\n");
  std::fclose(out);
  std::fclose(err);
}

TEST(Progress, InterruptTakesTheBarAndTheEchoedCtrlCAway_TheCountStillShows) {
  VirtualClock clock;
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Reporter reporter(Reporter::Mode::bar, false, out, err, clock, 100);
  reporter.started("b1", "Zobrin 3.2 (MK20DX256)", 105, 1024);
  reporter.progress("b1", "Programming", 5, 10, 5);
  // Written behind the reporter's back, so the two extra cells lie beyond the bar it knows of and
  // have to be blanked as well.
  std::fputs("^C", out);  // the terminal's echo, where the cursor stood
  reporter.interrupted("interrupted: ending after the current block");
  reporter.progress("b1", "Programming", 6, 10, 6);  // the block under way: no bar again
  BoardResult stopped;
  stopped.id = "b1";
  stopped.outcome = Outcome::interrupted;
  stopped.reason = "interrupted after 6 of 10 blocks; the board holds part of the program";
  reporter.finished(stopped);
  reporter.close();
  reporter.note("1 board: 0 programmed, 1 interrupted");
  // The stopped board's summary is on standard error, so the count is the only row left here. A
  // bar redrawn by the later progress() call, or a leftover ^C, would show up in it.
  EXPECT_EQ(testing::joined(testing::screen(contents(out))),
            "1 board: 0 programmed, 1 interrupted\n");
  EXPECT_EQ(contents(err),
            "zobrin_cli: interrupted: ending after the current block\n"
            "zobrin_cli: b1: interrupted after 6 of 10 blocks; the board holds part of the "
            "program\n");
  std::fclose(out);
  std::fclose(err);
}

TEST(Progress, SummaryLines) {
  BoardResult ok = done_board("b1");
  EXPECT_EQ(summary_line(ok),
            "b1: ok, Zobrin 3.2 (MK20DX256), bootloader 1.05, 10 blocks in 1.50 s, rebooted");
  // One block takes the singular, and the upgrade is named before the state the board was left in.
  ok.rebooted = false;
  ok.blocks = 1;
  ok.upgraded = true;
  EXPECT_EQ(summary_line(ok),
            "b1: ok, Zobrin 3.2 (MK20DX256), bootloader 1.05, 1 block in 1.50 s, bootloader "
            "upgraded, left in its bootloader");
  BoardResult refused = done_board("1-1.2");
  // A refused board keeps its model and version, but the blocks, time and reboot set by done_board
  // are left out and the reason follows a colon.
  refused.outcome = Outcome::refused;
  refused.reason = "File Too Large";
  EXPECT_EQ(summary_line(refused),
            "1-1.2: refused, Zobrin 3.2 (MK20DX256), bootloader 1.05: File Too Large");
  // Only the id is set: the text for a board in use is fixed and needs neither model nor reason.
  BoardResult busy;
  busy.id = "b2";
  busy.outcome = Outcome::in_use;
  EXPECT_EQ(summary_line(busy), "b2: board in use by another program");
  // The model and version are filled in here and still must not appear: the line is just the id
  // and the reason.
  BoardResult waiting = done_board("b3");
  waiting.outcome = Outcome::never_started;
  waiting.reason = "never started; the board is untouched";
  EXPECT_EQ(summary_line(waiting), "b3: never started; the board is untouched");
}

}  // namespace
}  // namespace zobrin::cli
