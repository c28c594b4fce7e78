// The built-in pictures: status pictures of the main window, menu and toolbar icons, the notice
// picture, and the rule that turns a board model and an ImageKind into a picture number.
// Plain code: no toolkit. Decoding into window-system bitmaps is in pictures_wx.h.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "image_kind.h"
#include "log_sink.h"

namespace zobrin {

// Picture numbers of the store that the window and the engine use directly.
inline constexpr int PICTURE_COUNT = 56;
inline constexpr int PIC_MENU_OPEN = 0;      // 16 x 16 document
inline constexpr int PIC_TOOL_OPEN = 1;      // 24 x 24 document
inline constexpr int PIC_MENU_PROGRAM = 2;   // 16 x 16 green arrow curving down
inline constexpr int PIC_TOOL_PROGRAM = 3;   // 24 x 24
inline constexpr int PIC_MENU_REBOOT = 4;    // 16 x 16 green arrow pointing right
inline constexpr int PIC_TOOL_REBOOT = 5;    // 24 x 24
inline constexpr int PIC_TOOL_AUTO_ON = 6;   // 24 x 24 bright green "Auto" button
inline constexpr int PIC_TOOL_AUTO_OFF = 7;  // 24 x 24 the same button, dark
inline constexpr int PIC_MENU_VERBOSE = 8;   // 16 x 16 blue question mark
inline constexpr int PIC_OFFLINE = 9;        // 180 x 106 "Press Button on Zobrin..."
inline constexpr int PIC_NOTICE = 55;        // 96 x 96 warning triangle over a board
inline constexpr int STATUS_PICTURE_WIDTH = 180;
inline constexpr int STATUS_PICTURE_HEIGHT = 106;

// One built-in PNG file.
struct PictureBytes {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

struct PictureSize {
  int width = 0;
  int height = 0;
};

// The scales every picture is drawn at, in percent of a 96 dpi screen, smallest first. Each is
// drawn anew for its scale, not enlarged.
inline constexpr int PICTURE_SCALES[] = {100, 150, 200};

// PNG bytes of picture n drawn at percent; {nullptr, 0} for n outside 0 to 55 or a percent
// that is not in PICTURE_SCALES.
PictureBytes picture_bytes(int n, int percent = 100);

// Width and height that picture n has at percent (those at 100 times percent / 100); {0, 0} for
// n outside 0 to 55.
PictureSize picture_size(int n, int percent = 100);

// PNG bytes of the application icon "ZOBRIN" at size pixels (16, 32, 48 or 256); {nullptr, 0}
// for any other size.
PictureBytes app_icon_bytes(int size);

// The sizes app_icon_bytes knows, smallest first.
inline constexpr int APP_ICON_SIZES[] = {16, 32, 48, 256};

// First picture of the group of the board model whose family key begins name (10, 15, ... 50);
// nullopt when no key does (the unknown board's group is shown then).
std::optional<int> board_group_base(std::string_view name);

// The state behind set_status_picture and MyFrame::OnRedrawTimer: remembers the name of the
// last board seen online, so that a reboot's result is still drawn as the board that left.
class StatusPictures {
 public:
  explicit StatusPictures(LogSink& log);

  // Picture number (9 to 54) to show for kind. online_board is the board_name of the device
  // that is online, or nullopt when none is. Logs the "set background ..." line for kinds 10
  // to 14 and an "internal error, no ... for" line when the name matches no prefix.
  int choose(std::optional<std::string_view> online_board, ImageKind kind);

  // What the redraw timer puts back: nullopt (and no log line) while an operation runs
  // (engine_state not 0); else logs "redraw, image 10" and returns IMG_ONLINE when a board is
  // online, or logs "redraw, image 9" and returns IMG_OFFLINE.
  std::optional<ImageKind> redraw_kind(int engine_state, bool board_online);

  // The name used by the last choice made while a board was online; empty at first.
  const std::string& last_board_name() const { return last_board_name_; }

 private:
  LogSink& log_;
  std::string last_board_name_;
};

}  // namespace zobrin
