#include "board_events.h"

namespace zobrin::cli {
namespace {

std::string without_final_newlines(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

struct BoardEvents::Map {
  BoardEvents& b;

  void operator()(const BoardArrived& arrived) { b.board_ = arrived; }
  void operator()(const BoardLeft& left) {
    if (!left.during_operation) b.board_.reset();
  }
  void operator()(const OperationStarted& started) {
    b.started_ = true;
    b.state_ = started.operation;
    b.writer_pending_ = started.eeprom_writer;
  }
  void operator()(const OperationMoved& moved) {
    b.state_ = moved.state;
    // The writer's last block is written: the board reboots into it next.
    if (moved.state == STATE_EEPROM_REBOOT) {
      b.writer_pending_ = false;
      b.writer_done_ = true;
    }
  }
  void operator()(const BlockWritten& block) {
    switch (block.phase) {
      case WritePhase::flash:
        ++b.blocks_;
        break;
      case WritePhase::eeprom_writer:
        ++b.writer_blocks_;
        break;
      case WritePhase::bootloader_upgrade:
        ++b.upgrade_blocks_;
        break;
    }
  }
  void operator()(const UpgradeBegun&) { b.upgraded_ = true; }
  void operator()(const Upgraded& upgraded) { b.new_version_ = upgraded.version; }
  void operator()(const Refused& refusal) {
    if (b.refusal_.empty()) b.refusal_ = refusal.title.empty() ? refusal.reason : refusal.title;
    // What the window shows in a box or notice; the question told "File Too Large" already.
    if (!refusal.text.empty())
      b.reporter_.error(b.id_ + ": " + refusal.title + "\n" + without_final_newlines(refusal.text));
  }
  void operator()(const OperationEnded& ended) {
    b.ended_ = ended;
    b.state_ = STATE_IDLE;
  }
  template <typename Other>
  void operator()(const Other&) {}
};

BoardEvents::BoardEvents(Reporter& reporter, std::string board_id, bool force)
    : reporter_(reporter), id_(std::move(board_id)), force_(force) {}

void BoardEvents::on_event(const EngineEvent& event) {
  std::visit(Map{*this}, event);
  const ProgressChange change = apply_progress(progress_, event);
  if (change.gauge || change.text)
    reporter_.progress(id_, progress_.text, progress_.value, progress_.range, blocks_);
}

bool BoardEvents::program_cut_short(const std::string& title, const std::string& text) {
  const std::string shown = id_ + ": " + title + "\n" + without_final_newlines(text);
  if (force_) {
    reporter_.error(shown + "\n(going on: --force)");
    return true;
  }
  if (refusal_.empty()) refusal_ = title;
  reporter_.error(shown + "\n(not programmed: --force programs the part that fits)");
  return false;
}

}  // namespace zobrin::cli
