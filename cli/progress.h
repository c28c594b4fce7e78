// What zobrin_cli shows while boards are programmed: a bar on a terminal, plain lines
// otherwise, nothing with -q; the summary line of each board; errors on standard error. Safe
// to call from every board's thread.
#pragma once
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "clock.h"

namespace zobrin::cli {

enum class Outcome {
  ok,
  failed,          // programming or the reboot after it failed
  refused,         // the start checks refused the file for this board
  no_board,        // not found, or gone before it could be opened
  in_use,          // held by another program
  no_permission,   // the system refuses this user its node
  no_descriptors,  // not opened: the process had no file descriptor left for it
  no_answer,       // a running board asked to reboot into its bootloader that never came
  // Stopped by an interrupt between two steps; reason says where it was left.
  interrupted,    // after something was written to it
  never_started,  // before anything was written to it
};

struct BoardResult {
  std::string id;
  std::string model;
  int version = -1;  // bootloader version in hundredths, -1 unknown
  Outcome outcome = Outcome::no_board;
  std::string reason;  // failed: what went wrong; refused: the refusal's title; interrupted,
                       // never_started: where it was left, the whole line after its id;
                       // no_permission: the system's words
  std::string hint;    // no_permission: what mends it, when the system's backend knows;
                       // no_descriptors (or failed for want of them): the limit to raise
  int blocks = 0;      // flash blocks written
  int block_size = 0;
  double seconds = 0;          // from the start of programming to its end
  bool rebooted = false;       // left running its program
  bool restart = false;        // told to run its program, with nothing written
  bool to_bootloader = false;  // asked out of its program: ok once in its bootloader
  bool upgraded = false;       // its bootloader was upgraded first
  int new_version = -1;        // ... to this version
};

class Reporter {
 public:
  enum class Mode { bar, lines, quiet };
  // width: the terminal's columns in bar mode. terminal: standard output is a terminal (in any
  // mode).
  Reporter(Mode mode, bool verbose, std::FILE* out, std::FILE* err, Clock& clock, int width = 80,
           bool terminal = false);

  // Boards the run means to program, for the bar of several boards; 0 while unknown.
  void expect(int boards);
  void started(const std::string& id, const std::string& model, int version, int block_size);
  // The engine's progress text and gauge for a board, with the flash blocks it has written.
  void progress(const std::string& id, const std::string& text, int value, int range, int blocks);
  // The board's summary line: standard output when it went well, standard error otherwise.
  void finished(const BoardResult& result);
  // A line for standard error ("zobrin_cli: " is put before it), above the bar.
  void error(const std::string& text);
  // A line for standard output unless quiet, above the bar.
  void note(const std::string& text);
  // A verbose log line of a board (or of the run, with an empty id); only with -v.
  void verbose_line(const std::string& id, const std::string& text);
  // The run was interrupted: the bar goes, with the ^C a terminal echoed after it, and does not
  // come back; text goes to standard error as error() puts it.
  void interrupted(const std::string& text);
  // Takes the bar off the screen for good; later lines start on a clean line.
  void close();

  bool verbose() const { return verbose_; }

 private:
  struct Board {
    std::string text;
    int value = 0, range = 0;
    int blocks = 0, block_size = 0;
    int quarter_range = -1;
    int last_quarter = 0;
    bool done = false;
  };
  void draw_locked(bool force);
  void clear_locked();
  std::string bar_line_locked();

  std::mutex mutex_;
  Mode mode_;
  bool verbose_;
  std::FILE* out_;
  std::FILE* err_;
  Clock& clock_;
  int width_;
  bool terminal_;
  bool closed_ = false;  // no bar any more
  int expected_ = 0;
  int finished_ = 0;
  std::map<std::string, Board> boards_;
  std::int64_t first_start_ns_ = -1;
  std::int64_t last_draw_ns_ = -1;
  std::size_t drawn_ = 0;  // characters of the bar now on the line
};

// "Zobrin 3.2 (MK20DX256), bootloader 1.05, 28 blocks in 1.23 s, rebooted" and the like.
std::string summary_line(const BoardResult& result);

}  // namespace zobrin::cli
