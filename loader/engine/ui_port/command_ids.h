// Window and command identifiers shared by the window and the engine's command rules.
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
  // 10012 and 10013, the control port's sockets, are in remote_server_wx.h.
};

}  // namespace zobrin
