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
  void operator()(const OperationStarted&) { b.started_ = true; }
  void operator()(const BlockWritten& block) {
    if (block.phase == WritePhase::flash) ++b.blocks_;
  }
  void operator()(const UpgradeBegun&) { b.upgraded_ = true; }
  void operator()(const Upgraded& upgraded) { b.new_version_ = upgraded.version; }
  void operator()(const Refused& refusal) {
    if (b.refusal_.empty()) b.refusal_ = refusal.title.empty() ? refusal.reason : refusal.title;
    // What the window shows in a box or notice; the question told "File Too Large" already.
    if (!refusal.text.empty())
      b.reporter_.error(b.id_ + ": " + refusal.title + "\n" + without_final_newlines(refusal.text));
  }
  void operator()(const OperationEnded& ended) { b.ended_ = ended; }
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
