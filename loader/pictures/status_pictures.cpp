/*
 * Picks the status picture to show and gives the pixel size of a picture number. choose keeps the
 * last online board's name, so a later call without one still finds that board's pictures;
 * redraw_kind reads no such state and only names the kind to draw again.
 */
#include "status_pictures.h"

#include <array>

#include "board_catalogue.h"

namespace zobrin {
namespace {

// Indexed by kind - IMG_ONLINE.
constexpr std::array<std::string_view, 5> kKindNames{
    "IMG_ONLINE", "IMG_DOWNLOAD_ERROR", "IMG_DOWNLOAD_OK", "IMG_REBOOT_ERROR", "IMG_REBOOT_OK"};

bool is_board_kind(ImageKind kind) { return kind >= IMG_ONLINE && kind <= IMG_REBOOT_OK; }

}  // namespace

PictureSize picture_size(int n, int percent) {
  if (n < 0 || n >= PICTURE_COUNT) return {};
  PictureSize size;
  if (n == PIC_NOTICE) {
    size = {96, 96};
  } else if (n >= PIC_OFFLINE) {
    size = {STATUS_PICTURE_WIDTH, STATUS_PICTURE_HEIGHT};
  } else {
    // Icons: menu pictures are 16 pixels, tool pictures 24.
    constexpr std::array<int, 9> kIconSizes{16, 24, 16, 24, 16, 24, 24, 24, 16};
    size = {kIconSizes[n], kIconSizes[n]};
  }
  // Integer division drops the fraction: 16 pixels at 130 percent is 20.
  return {size.width * percent / 100, size.height * percent / 100};
}

std::optional<int> board_group_base(std::string_view name) {
  const BoardModel& model = board_for_name(name);
  if (!is_known_board(model)) return std::nullopt;
  return model.picture_group;
}

StatusPictures::StatusPictures(LogSink& log) : log_(log) {}

int StatusPictures::choose(std::optional<std::string_view> online_board, ImageKind kind) {
  // Stored before the kind is checked, so a call that ends in PIC_OFFLINE still updates the name.
  if (online_board) last_board_name_ = std::string(*online_board);
  if (!is_board_kind(kind)) return PIC_OFFLINE;

  const std::string_view kind_name = kKindNames[kind - IMG_ONLINE];
  log_.write_line("set background " + std::string(kind_name));
  // Matched on the name text: after a reboot the board has gone and only its name remains.
  const BoardModel& model = board_for_name(last_board_name_);
  if (!is_known_board(model)) {
    log_.write_line("internal error, no " + std::string(kind_name) + " for \"" + last_board_name_ +
                    "\"");
  }
  // The kinds follow one another within a group: with a base of 10, IMG_DOWNLOAD_OK, two past
  // IMG_ONLINE, gives 12. An unknown name is logged but still gets the group of the entry
  // board_for_name returned.
  return model.picture_group + (kind - IMG_ONLINE);
}

std::optional<ImageKind> StatusPictures::redraw_kind(int engine_state, bool board_online) {
  if (engine_state != 0) return std::nullopt;
  if (board_online) {
    log_.write_line("redraw, image 10");
    return IMG_ONLINE;
  }
  log_.write_line("redraw, image 9");
  return IMG_OFFLINE;
}

}  // namespace zobrin
