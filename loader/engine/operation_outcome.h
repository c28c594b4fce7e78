// How the engine's last operation ended, decided where it ended: every front end (the window's
// picture, the control port's status, zobrin_cli, the utilities) reads this record instead of
// guessing from what was shown.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace zobrin {

enum class OutcomeKind {
  none,        // no operation has ended yet
  programmed,  // every block of the file was written (and, when asked, the board rebooted)
  rebooted,    // a plain reboot: the board left its bootloader
  refused,     // a start check refused; nothing was written
  failed,      // the operation began and did not finish; the board may hold part of it
};

struct OperationOutcome {
  std::uint32_t serial = 0;  // counts outcomes since start (wraps); 0 until the first one
  OutcomeKind kind = OutcomeKind::none;
  bool rebooted = false;  // programmed: the board was rebooted into the program
  std::string reason;     // refused or failed: why, on one line
};

// How many outcomes the engine keeps for clients that ask for one after a given serial; far
// more than can end between two status reads of a waiting client.
inline constexpr std::size_t kOutcomeHistory = 16;

// The word a client sees for kind: "none", "programmed", "rebooted", "refused", "failed".
const char* outcome_word(OutcomeKind kind);

}  // namespace zobrin
