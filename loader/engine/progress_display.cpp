#include "progress_display.h"

namespace zobrin {
namespace {

struct Apply {
  ProgressDisplay& d;
  ProgressChange c;

  void gauge(int value, int range) {
    d.value = value;
    d.range = range;
    c.gauge = true;
  }
  void text(const char* text) {
    d.text = text;
    c.text = true;
  }
  void hide() {
    d.visible = false;
    c.hidden = true;
  }

  void operator()(const OperationStarted& e) {
    if (e.operation != STATE_PROGRAM) return;
    gauge(0, e.blocks);
    text("Erasing...");
    d.visible = true;
    c.shown = true;
  }
  void operator()(const BlockWritten& e) {
    if (e.phase == WritePhase::flash) {
      gauge(e.done, e.total);
      if (e.block == 0 || e.block == 1) text("Programming");
    } else if (e.phase == WritePhase::eeprom_writer && e.block == 0) {
      text("EEPROM");
    }
  }
  void operator()(const UpgradeBegun& e) {
    gauge(0, e.steps);
    text("Bootloader Update");
  }
  void operator()(const UpdateWaiting& e) { gauge(e.step, e.steps); }
  void operator()(const Upgraded& e) {
    gauge(0, e.blocks);
    text("Erasing...");
  }
  void operator()(const FlashWritten&) { hide(); }
  void operator()(const OperationEnded&) { hide(); }
  template <typename Other>
  void operator()(const Other&) {}
};

}  // namespace

ProgressChange apply_progress(ProgressDisplay& display, const EngineEvent& event) {
  Apply apply{display, {}};
  std::visit(apply, event);
  return apply.c;
}

}  // namespace zobrin
