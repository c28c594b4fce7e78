// The status pictures the engine asks the window to show.
#pragma once

namespace zobrin {

// Which status picture the window shows. A plain integer: its number appears in log lines.
using ImageKind = int;
inline constexpr ImageKind IMG_OFFLINE = 9;
inline constexpr ImageKind IMG_ONLINE = 10;
inline constexpr ImageKind IMG_DOWNLOAD_ERROR = 11;
inline constexpr ImageKind IMG_DOWNLOAD_OK = 12;
inline constexpr ImageKind IMG_REBOOT_ERROR = 13;
inline constexpr ImageKind IMG_REBOOT_OK = 14;

}  // namespace zobrin
