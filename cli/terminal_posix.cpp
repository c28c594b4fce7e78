#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "terminal.h"

namespace zobrin::cli {
namespace {

std::atomic<int> g_state{kInterruptNone};
int g_status = 1;
sigset_t g_signals;

constexpr char kEndedAtOnce[] =
    "zobrin_cli: interrupted again: ended at once; the current block may be cut\n";

// The signals are blocked in every thread and taken here, one after another, so that no
// thread's system call is cut short by them: a block write always runs to its end.
void* wait_for_signals(void*) {
  for (;;) {
    int signal = 0;
    if (sigwait(&g_signals, &signal) != 0) continue;
    int state = kInterruptNone;
    if (g_state.compare_exchange_strong(state, kInterruptAsked) || state == kInterruptAsked)
      continue;
    if (state == kInterruptNoticed) {
      // Below the bar or the echoed ^C, when there is one. Nothing to do when writing fails.
      ssize_t written = 0;
      if (::isatty(STDERR_FILENO)) written = ::write(STDERR_FILENO, "\n", 1);
      written = ::write(STDERR_FILENO, kEndedAtOnce, sizeof kEndedAtOnce - 1);
      static_cast<void>(written);
    }
    _exit(g_status);
  }
  return nullptr;
}

}  // namespace

bool stdout_is_terminal(int& width) {
  width = 80;
  if (!::isatty(STDOUT_FILENO)) return false;
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) width = size.ws_col;
  return true;
}

std::atomic<int>& catch_interrupts(int status) {
  g_status = status;
  sigemptyset(&g_signals);
  sigaddset(&g_signals, SIGINT);
  sigaddset(&g_signals, SIGTERM);
  sigset_t before;
  if (pthread_sigmask(SIG_BLOCK, &g_signals, &before) != 0) return g_state;
  pthread_t waiter;
  if (pthread_create(&waiter, nullptr, wait_for_signals, nullptr) != 0) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return g_state;
  }
  pthread_detach(waiter);
  return g_state;
}

}  // namespace zobrin::cli
