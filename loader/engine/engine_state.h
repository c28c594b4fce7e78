// The engine's operation states.
#pragma once
#include "control_protocol.h"

namespace zobrin {

// The engine's operation state, reported to remote clients as "state"; only 0 is idle.
enum EngineState : int {
  STATE_IDLE = kIdleState,
  STATE_PROGRAM = 1,
  STATE_REBOOT = 2,
  STATE_EEPROM_REBOOT = 3,
  STATE_EEPROM_WAIT = 4,
  STATE_UPGRADE_WRITE = 5,
  STATE_UPDATE_REBOOT = 6,
  STATE_UPDATE_WAIT = 7,
};

}  // namespace zobrin
