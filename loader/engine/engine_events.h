// What the engine tells the program that runs it: one typed stream of what happened, in the
// order it happened, and the one question it asks the user. The window turns the events into
// its widgets and timers, zobrin_cli into its reporter. Each event is delivered from inside the
// engine call that caused it, on the thread that made that call.
#pragma once
#include <string>
#include <variant>

#include "engine_state.h"
#include "image_kind.h"
#include "operation_outcome.h"

namespace zobrin {

// The current file was (re)loaded: the status line's text (names in the readers' bytes).
struct FileLoaded {
  std::string status_text;
  bool readable = false;
};

// The device watch opened a bootloader (version in hundredths).
struct BoardArrived {
  std::string model;
  int version = 0;
  int block_size = 0;
};

// The open board is gone: found by the device watch while idle, or (during_operation) left its
// bootloader when an operation asked it to reboot.
struct BoardLeft {
  bool during_operation = false;
};

// An operation began; blocks: the flash blocks STATE_PROGRAM will write (0 for the others);
// eeprom_writer: the file's EEPROM data go first, through the EEPROM writer.
struct OperationStarted {
  EngineState operation = STATE_IDLE;
  int blocks = 0;
  bool eeprom_writer = false;
};

// The running operation went on to another state (not to idle: OperationEnded says that).
struct OperationMoved {
  EngineState state = STATE_IDLE;
};

enum class WritePhase { eeprom_writer, flash, bootloader_upgrade };

// A block reached the board. block: its number in its phase; for flash, done of total counts
// the blocks written since programming began (or began again after a bootloader update).
struct BlockWritten {
  WritePhase phase = WritePhase::flash;
  int block = 0;
  int done = 0;
  int total = 0;
};

// Every flash block is written; the reboot (automatic mode) or the end follows.
struct FlashWritten {};

// A built-in bootloader upgrade begins (versions in hundredths); steps: the wait's estimate.
struct UpgradeBegun {
  int from_version = 0;
  int to_version = 0;
  int steps = 0;
};

// Waiting for the board to come back from its bootloader update: step of the estimated steps.
struct UpdateWaiting {
  int step = 0;
  int steps = 0;
};

// The board came back from its bootloader update with version; programming begins again with
// blocks to write.
struct Upgraded {
  int version = 0;
  int blocks = 0;
};

enum class RefusalKind {
  no_board,      // no board online
  unreadable,    // the file is not readable
  incompatible,  // the file was built for another board
  too_large,     // data beyond the board's capacity, and cutting it short was not accepted
  too_soon,      // automatic mode: a board back within a second of the last reboot
};

// A start was refused (the outcome is recorded): title and text are what the user is told
// (empty for no_board, and for too_large, whose question said it).
struct Refused {
  RefusalKind kind = RefusalKind::no_board;
  std::string title;
  std::string text;
  std::string reason;  // the outcome's
};

// The operation ended: its outcome, and the result picture to show for picture_ms (none when
// the loader closed it).
struct OperationEnded {
  OperationOutcome outcome;
  double seconds = 0;
  ImageKind picture = 0;  // 0: none
  int picture_ms = 0;
};

using EngineEvent = std::variant<FileLoaded, BoardArrived, BoardLeft, OperationStarted,
                                 OperationMoved, BlockWritten, FlashWritten, UpgradeBegun,
                                 UpdateWaiting, Upgraded, Refused, OperationEnded>;

class EngineEvents {
 public:
  virtual ~EngineEvents() = default;
  // Must not call back into the engine; a window may run its event loop here (a message box).
  virtual void on_event(const EngineEvent& event) = 0;
};

// The engine's one question: the file holds data beyond the board's capacity (text says so);
// true to program the part that fits. A window asks its user; a program without one answers
// by its own policy. The event loop may run meanwhile: the engine checks again afterwards.
class EngineQuestions {
 public:
  virtual ~EngineQuestions() = default;
  virtual bool program_cut_short(const std::string& title, const std::string& text) = 0;
};

}  // namespace zobrin
