// What --list shows of each board, as the table a person reads or as JSON for a program.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zobrin::cli {

struct ListedBoard {
  // not_opened: its open ran out of file descriptors, so what it is stays unknown.
  enum class State { bootloader, not_bootloader, not_opened, running };
  std::string id;
  State state = State::bootloader;
  std::string model;           // the catalogue's name; empty when not known (a running board)
  int version = -1;            // bootloader version in hundredths; -1 when not known
  bool in_use = false;         // a bootloader held by another program
  bool no_permission = false;  // this user may not open it
  std::string interface;       // running: "serial" or "hid"
  std::string port;            // running on a serial port: its name
  std::string serial_number;   // the USB device's; empty when it gives none or is not told
  std::uint16_t product = 0;   // USB product id; 0 when not known
};

// What a running board's product id tells: the kind of interface it stands for, with the id
// ("serial port, 16c0:0483", "HID, USB disk, 16c0:0484"). A running board tells nothing
// of its model: its ids name an interface kind only.
std::string running_kind(const ListedBoard& board);

// The table: a heading, then one line per board, columns as wide as before.
void print_board_table(std::FILE* out, const std::vector<ListedBoard>& boards);

// A JSON array, one object per board on a line of its own, with the keys
//   "id", "state" ("bootloader", "not a bootloader", "not opened", "running"), "model" and
//   "bootloader_version" (strings, null when not known), "in_use", "no_permission" (booleans),
//   "interface" ("serial", "hid", null), "port" (string, null), "serial_number" (string, null
//   when the board gives none) and "product_id" (the USB product id as "0x0483", null when not
//   known).
// An empty list is "[]".
void print_board_json(std::FILE* out, const std::vector<ListedBoard>& boards);

// s as a JSON string, quotes included: control characters and the quote and backslash escaped;
// bytes that are not UTF-8 become U+FFFD, so the output is always valid JSON.
std::string json_string(const std::string& s);

}  // namespace zobrin::cli
