// Window and command identifiers shared by the window, the engine's command rules and the
// control port's socket glue.
#pragma once

namespace zobrin {

enum CommandId : int {
  ID_PROGRESS_TEXT = 10000,
  ID_PROGRESS_GAUGE = 10001,
  ID_OPEN = 10003,
  ID_PROGRAM = 10004,
  ID_REBOOT = 10005,
  ID_UPDATE_REBOOT = 10006,
  ID_AUTO = 10007,
  ID_WATCH_TIMER = 10009,
  ID_REDRAW_TIMER = 10010,
  ID_VERBOSE = 10011,
  // The control port's sockets: the listening one, and every accepted connection.
  REMOTE_SERVER_ID = 10012,
  REMOTE_SOCKET_ID = 10013,
};

}  // namespace zobrin
