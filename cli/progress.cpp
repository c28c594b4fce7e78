/*
 * Shows the runs' progress and results as one redrawn bar, as plain lines, or with little more
 * than errors, depending on the mode. Each report updates its board's entry under one mutex, so
 * that boards running on several threads can share the output. In bar mode a message first blanks
 * the bar, prints, then has it drawn again; the length last drawn tells how much to blank. The bar
 * line is put together from pieces and shrunk to the terminal's width. Once closed, the bar is not
 * drawn again, though messages still print.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "console_text.h"
#include "string_printf.h"

namespace zobrin::cli {
namespace {

constexpr int kBarCells = 30;
constexpr int kMinBarCells = 10;                // below this the bar goes as a whole
constexpr std::int64_t kRedrawNs = 50'000'000;  // a terminal redraw at most every 50 ms

// Empty when no time has passed, which avoids the division and makes the caller leave the figure
// out. 51200 bytes in 2 s give "25.0 KiB/s".
std::string rate_text(double bytes, double seconds) {
  if (seconds <= 0) return "";
  const double rate = bytes / seconds;
  if (rate >= 1024 * 1024) return format_text("%.1f MiB/s", rate / (1024 * 1024));
  return format_text("%.1f KiB/s", rate / 1024);
}

std::string cells(int percent, int count) {
  // Rounds down, so that the bar is full only at 100: with 30 cells, 99 percent fills 29. The
  // clamp keeps the fill between the brackets.
  const int full = std::clamp(percent, 0, 100) * count / 100;
  std::string s(static_cast<std::size_t>(count) + 2, '-');
  s.front() = '[';
  s.back() = ']';
  std::fill_n(s.begin() + 1, full, '#');
  return s;
}

// One part of the bar line: the bar itself, the percentage (always kept), or a figure that
// goes whole when the line is too long, the highest drop first.
struct Piece {
  std::string text;
  const char* gap;      // before it, unless it starts the line
  int drop;             // 0: kept
  bool bar = false;     // the bar: its cells instead of text
  std::string loose{};  // its text where the bar does not come before it, when another
};

// The loose text replaces the normal one when the bar is not the piece just before, as when
// fit_line has dropped it: the percentage then shows unpadded, two spaces after its neighbour.
std::string render(const std::vector<Piece>& pieces, int percent, int bar_cells) {
  std::string line;
  bool after_bar = false;
  for (const Piece& p : pieces) {
    const bool loose = !after_bar && !p.loose.empty();
    if (!line.empty()) line += loose ? "  " : p.gap;
    line += p.bar ? cells(percent, bar_cells) : loose ? p.loose : p.text;
    after_bar = p.bar;
  }
  return line;
}

// The line in room columns: the bar gives up cells first, down to kMinBarCells; then whole
// pieces go. No piece is ever cut.
std::string fit_line(std::vector<Piece> pieces, int percent, std::size_t room) {
  // Each round measures the line with the smallest bar and, if that is too long, drops the piece
  // with the highest drop. It ends at the latest when only pieces with drop 0 are left, even if
  // those do not fit.
  for (;;) {
    const std::string shortest = render(pieces, percent, kMinBarCells);
    const auto worst =
        std::max_element(pieces.begin(), pieces.end(),
                         [](const Piece& a, const Piece& b) { return a.drop < b.drop; });
    if (shortest.size() <= room || worst == pieces.end() || worst->drop == 0) {
      const bool bar =
          std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.bar; });
      // Spare columns go to the bar, up to kBarCells: a shortest line of 60 in a room of 75 gets
      // 15 more, so 25 cells. The test before it keeps the unsigned subtraction from wrapping.
      if (!bar || shortest.size() >= room) return shortest;
      const int more =
          static_cast<int>(std::min<std::size_t>(kBarCells - kMinBarCells, room - shortest.size()));
      return render(pieces, percent, kMinBarCells + more);
    }
    pieces.erase(worst);
  }
}

}  // namespace

std::string summary_line(const BoardResult& r) {
  std::string s = r.id + ": ";
  // For these two the reason is already the whole sentence, so no model, version or figures are
  // added.
  if (r.outcome == Outcome::interrupted || r.outcome == Outcome::never_started) return s + r.reason;
  switch (r.outcome) {
    case Outcome::ok:
      s += "ok";
      break;
    case Outcome::failed:
      s += "FAILED";
      break;
    case Outcome::refused:
      s += "refused";
      break;
    case Outcome::no_board:
      s += "no board";
      break;
    case Outcome::in_use:
      s += "board in use by another program";
      break;
    case Outcome::no_permission:
      s += "no permission to open this board";
      break;
    case Outcome::no_descriptors:
      s += "not opened, too many open files";
      break;
    case Outcome::no_answer:
      s += "asked to reboot into its bootloader, did not answer";
      break;
    case Outcome::interrupted:
    case Outcome::never_started:
      break;
  }
  if (!r.model.empty()) s += ", " + r.model;
  // Versions are kept in hundredths, 112 showing as 1.12; a negative one is unknown and left out.
  if (r.version >= 0) s += format_text(", bootloader %.02f", r.version / 100.0);
  // Block count and time are given only for runs that program; a restart or a move to the
  // bootloader writes no program.
  if (!r.restart && !r.to_bootloader &&
      (r.outcome == Outcome::ok || r.outcome == Outcome::failed)) {
    s += format_text(", %d block%s in %.2f s", r.blocks, r.blocks == 1 ? "" : "s", r.seconds);
  }
  if (r.upgraded) {
    s += ", bootloader upgraded";
    if (r.new_version >= 0 && r.new_version != r.version)
      s += format_text(" to %.02f", r.new_version / 100.0);
  }
  if (r.outcome == Outcome::ok && r.to_bootloader) {
    s += ", in its bootloader";
  } else if (r.outcome == Outcome::ok && r.restart) {
    s += ", running its program";
  } else if (r.outcome == Outcome::ok) {
    s += r.rebooted ? ", rebooted" : ", left in its bootloader";
  }
  if (!r.reason.empty()) s += ": " + r.reason;
  return s;
}

// The width is at least 20, so that the room of width_ - 1 holds the percentage. Bar mode counts
// as a terminal whatever the caller says, so that interrupted() blanks a drawn bar.
Reporter::Reporter(Mode mode, bool verbose, std::FILE* out, std::FILE* err, Clock& clock, int width,
                   bool terminal)
    : mode_(mode),
      verbose_(verbose),
      out_(out),
      err_(err),
      clock_(clock),
      width_(std::max(width, 20)),
      terminal_(terminal || mode == Mode::bar) {}

void Reporter::expect(int boards) {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_ = boards;
}

void Reporter::started(const std::string& id, const std::string& model, int version,
                       int block_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  Board& b = boards_[id];
  b.block_size = block_size;
  // Set by the first board alone: the rate covers the time since then for all boards together.
  if (first_start_ns_ < 0) first_start_ns_ = clock_.monotonic_ns();
  if (mode_ == Mode::lines) {
    print_text(out_, "%s: %s, bootloader %.02f\n", id.c_str(), model.c_str(), version / 100.0);
    std::fflush(out_);
  }
  draw_locked(true);
}

void Reporter::progress(const std::string& id, const std::string& text, int value, int range,
                        int blocks) {
  std::lock_guard<std::mutex> lock(mutex_);
  Board& b = boards_[id];
  // Compared before the entry is overwritten. A new phase is printed or drawn at once, while a
  // mere change of figures may wait for the redraw interval.
  const bool new_text = text != b.text;
  b.blocks = blocks;
  b.text = text;
  b.value = value;
  b.range = range;
  if (mode_ == Mode::lines) {
    if (new_text) print_text(out_, "%s: %s\n", id.c_str(), text.c_str());
    // A new range (the bootloader update's, then the program's) starts the count again.
    if (range != b.quarter_range) {
      b.quarter_range = range;
      b.last_quarter = 0;
    }
    // With range 10, value 3 gives quarter 1 and prints "30%, 3/10": the real figure, not 25%. A
    // jump over several quarters prints one line.
    const int quarter = range > 0 ? value * 4 / range : 0;
    if (quarter > b.last_quarter) {
      b.last_quarter = quarter;
      print_text(out_, "%s: %d%%, %d/%d\n", id.c_str(), value * 100 / range, value, range);
    }
    std::fflush(out_);
    return;
  }
  draw_locked(new_text);
}

void Reporter::finished(const BoardResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  Board& b = boards_[result.id];
  b.done = true;
  // An ended board counts as full even if it failed, so that it does not hold the common
  // percentage below 100.
  if (b.range > 0) b.value = b.range;
  ++finished_;
  clear_locked();
  if (result.outcome == Outcome::ok) {
    if (mode_ != Mode::quiet) print_text(out_, "%s\n", summary_line(result).c_str());
    std::fflush(out_);
  } else {
    // Failures are printed in quiet mode too, and to err; only the ok line is held back there.
    print_text(err_, "zobrin_cli: %s\n", summary_line(result).c_str());
    std::fflush(err_);
  }
  draw_locked(true);
}

void Reporter::error(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  print_text(err_, "zobrin_cli: %s\n", text.c_str());
  std::fflush(err_);
  draw_locked(true);
}

void Reporter::note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (mode_ == Mode::quiet) return;
  clear_locked();
  print_text(out_, "%s\n", text.c_str());
  std::fflush(out_);
  draw_locked(true);
}

void Reporter::verbose_line(const std::string& id, const std::string& text) {
  if (!verbose_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  clear_locked();
  if (id.empty()) {
    print_text(err_, "%s\n", text.c_str());
  } else {
    print_text(err_, "[%s] %s\n", id.c_str(), text.c_str());
  }
  std::fflush(err_);
  draw_locked(true);
}

void Reporter::interrupted(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (terminal_) {
    // The terminal echoes ^C where the cursor stood, after the bar or on an empty line; never
    // past the last column, where the line would wrap.
    const std::size_t columns = std::min<std::size_t>(drawn_ + 2, width_ - 1);
    std::string blank(columns + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    write_text(out_, blank);
    std::fflush(out_);
    // Nothing is left to blank, so the clear_locked() of later messages does nothing.
    drawn_ = 0;
  }
  // The boards only finish the step they are in: a bar would be drawn once more, then taken.
  closed_ = true;
  print_text(err_, "zobrin_cli: %s\n", text.c_str());
  std::fflush(err_);
}

void Reporter::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Works only before or after closing alike, as clearing does not look at closed_; it leaves the
  // cursor at the start of an empty line.
  clear_locked();
  closed_ = true;
}

// The caller holds mutex_, as for the other _locked methods; they must not lock it again, since
// std::mutex is not recursive.
std::string Reporter::bar_line_locked() {
  int value = 0, range = 0, blocks = 0, running = 0;
  double bytes = 0;
  const Board* only = nullptr;
  std::string only_id;
  for (const auto& [id, b] : boards_) {
    // Summing before dividing weighs boards by their size: 50 of 100 and 100 of 300 give 150 of
    // 400, so 37%.
    value += std::min(b.value, b.range);
    range += b.range;
    blocks += b.blocks;
    bytes += static_cast<double>(b.blocks) * b.block_size;
    if (!b.done) {
      ++running;
      only = &b;
      only_id = id;
    }
  }
  const double seconds = first_start_ns_ < 0 ? 0 : (clock_.monotonic_ns() - first_start_ns_) / 1e9;
  const int percent = range > 0 ? value * 100 / range : 0;
  // Right after the bar the percentage is padded, so that it stays in place.
  const std::string padded = format_text("%3d%%", percent);
  const std::string bare = std::to_string(percent) + "%";
  std::vector<Piece> pieces;
  // More boards than expected also switch to the common line, so one board's name never stands for
  // several.
  const bool single = expected_ <= 1 && boards_.size() <= 1;
  if (single && only != nullptr) {
    std::string count = std::to_string(only->value) + "/" + std::to_string(only->range);
    if (only->text != "Bootloader Update") count += " blocks";
    // The third figure is the order of dropping: the rate (5) goes first, then the count, the bar,
    // the phase and the name; the percentage stays.
    pieces = {{only_id, "", 1},
              {only->text.empty() ? "Opening" : only->text, "  ", 2},
              {"", "  ", 3, true},
              {padded, " ", 0, false, bare},
              {count, "  ", 4}};
  } else {
    // Boards beyond the expected number raise the total, which keeps the done count from passing
    // it.
    const int total = std::max<int>(expected_, static_cast<int>(boards_.size()));
    pieces = {
        {"", "", 2, true},
        {padded, " ", 0, false, bare},
        {"boards " + std::to_string(finished_) + "/" + std::to_string(total) + " done", "  ", 1},
        {std::to_string(running) + " running", ", ", 3},
        {std::to_string(blocks) + " blocks", "  ", 4}};
  }
  const std::string rate = rate_text(bytes, seconds);
  if (!rate.empty()) pieces.push_back({rate, "  ", 5});
  // The last column stays free: a line that wrapped could not be overwritten after a carriage
  // return.
  const std::string line = fit_line(pieces, percent, static_cast<std::size_t>(width_ - 1));
  return line;
}

void Reporter::draw_locked(bool force) {
  if (mode_ != Mode::bar || closed_) return;
  bool any_running = false;
  for (const auto& [id, b] : boards_) any_running = any_running || !b.done;
  if (!any_running) return;
  const std::int64_t now = clock_.monotonic_ns();
  // Forced draws skip the interval but still restart it, as last_draw_ns_ is set either way.
  if (!force && last_draw_ns_ >= 0 && now - last_draw_ns_ < kRedrawNs) return;
  last_draw_ns_ = now;
  const std::string line = bar_line_locked();
  // Spaces over what a longer bar left, then back: no terminal control sequences needed.
  std::string padded = "\r" + line;
  // After a line of 60, one of 55 gets 5 spaces; writing it again puts the cursor back at its end.
  if (drawn_ > line.size()) padded += std::string(drawn_ - line.size(), ' ') + "\r" + line;
  write_text(out_, padded);
  drawn_ = line.size();
  std::fflush(out_);
}

void Reporter::clear_locked() {
  if (mode_ != Mode::bar || drawn_ == 0) return;
  // The two extra characters become the carriage returns, so exactly drawn_ columns are blanked
  // and the next text starts at the first one.
  std::string blank(drawn_ + 2, ' ');
  blank.front() = '\r';
  blank.back() = '\r';
  write_text(out_, blank);
  std::fflush(out_);
  drawn_ = 0;
}

}  // namespace zobrin::cli
