// One board's run as its engine tells it: progress to the reporter, refusals and the "File Too
// Large" question as the terminal's lines (answered by --force), and what the board's summary
// takes from them. Lives on the board's thread, as its engine does.
#pragma once
#include <optional>
#include <string>

#include "engine_events.h"
#include "progress.h"
#include "progress_display.h"

namespace zobrin::cli {

class BoardEvents : public EngineEvents, public EngineQuestions {
 public:
  // force: program the part that fits where the file holds more than the board takes.
  BoardEvents(Reporter& reporter, std::string board_id, bool force);

  void on_event(const EngineEvent& event) override;
  bool program_cut_short(const std::string& title, const std::string& text) override;

  // The board opened, while it has not left since.
  const std::optional<BoardArrived>& board() const { return board_; }
  bool started() const { return started_; }
  // The first refusal in the words the user saw (its title), or its reason where nothing was
  // shown; empty when none came.
  const std::string& refusal() const { return refusal_; }
  int blocks() const { return blocks_; }  // flash blocks written
  bool upgraded() const { return upgraded_; }
  int new_version() const { return new_version_; }  // after the bootloader update; -1 none
  const std::optional<OperationEnded>& ended() const { return ended_; }
  // What the progress shows now: blocks written of the blocks to write.
  const ProgressDisplay& progress() const { return progress_; }
  // Where the running operation is: its state, and how far its EEPROM writer and bootloader
  // upgrade have got.
  EngineState state() const { return state_; }
  bool writer_pending() const { return writer_pending_; }  // the writer's phase is to come or on
  bool writer_done() const { return writer_done_; }        // ... is over
  int writer_blocks() const { return writer_blocks_; }
  int upgrade_blocks() const { return upgrade_blocks_; }

 private:
  struct Map;

  Reporter& reporter_;
  std::string id_;
  bool force_;
  ProgressDisplay progress_;
  std::optional<BoardArrived> board_;
  bool started_ = false;
  std::string refusal_;
  int blocks_ = 0;
  EngineState state_ = STATE_IDLE;
  bool writer_pending_ = false, writer_done_ = false;
  int writer_blocks_ = 0, upgrade_blocks_ = 0;
  bool upgraded_ = false;
  int new_version_ = -1;
  std::optional<OperationEnded> ended_;
};

}  // namespace zobrin::cli
