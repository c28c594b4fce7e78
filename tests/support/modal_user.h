// Stands in for the user at the real modal dialogs (file dialog, message boxes): the dialog is
// shown and runs its own event loop, as for a user; every 20 ms `act` is called with it, and
// may end it with EndModal. Time spent at the dialog lets the window's timers, sockets and
// idle steps run underneath, as they do for a user who takes a moment to decide.
#pragma once
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>

namespace zobrin::test {

class ModalUser : public wxModalDialogHook {
 public:
  // act(dialog, ms since it was shown).
  using Act = std::function<void(wxDialog&, long ms)>;
  explicit ModalUser(Act act) : act_(std::move(act)) {
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
      if (shown_ && shown_->IsModal()) act_(*shown_, watch_.Time());
    });
    Register();
  }
  ~ModalUser() override { Unregister(); }
  int dialogs = 0;

 protected:
  // The toolkit's dialogs pass through the hook once per layer of ShowModal.
  int Enter(wxDialog* dialog) override {
    if (depth_++ > 0) return wxID_NONE;
    ++dialogs;
    shown_ = dialog;
    watch_.Start();
    timer_.Start(20);
    return wxID_NONE;  // show it
  }
  void Exit(wxDialog*) override {
    if (--depth_ > 0) return;
    timer_.Stop();
    shown_ = nullptr;
  }

 private:
  Act act_;
  wxDialog* shown_ = nullptr;
  int depth_ = 0;
  wxTimer timer_;
  wxStopWatch watch_;
};

// The process's character encoding for the duration of a scope, as if the user's environment
// had set it (the loader takes it from there at start-up).
class LocaleScope {
 public:
  explicit LocaleScope(const char* name, void (*adopt)()) : adopt_(adopt) {
    if (const char* old = std::getenv("LC_ALL")) saved_ = old, had_ = true;
    setenv("LC_ALL", name, 1);
    adopt_();
  }
  ~LocaleScope() {
    if (had_)
      setenv("LC_ALL", saved_.c_str(), 1);
    else
      unsetenv("LC_ALL");
    std::setlocale(LC_CTYPE, "C");
    adopt_();
  }

 private:
  void (*adopt_)();
  std::string saved_;
  bool had_ = false;
};

}  // namespace zobrin::test
