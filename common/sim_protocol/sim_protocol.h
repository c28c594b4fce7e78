// Socket protocol of the virtual board host (zobrin_sim).
//
// The host listens on a Unix-domain stream socket whose path is given by the environment
// variable ZOBRIN_SIM. The socket file is created for its owner only (mode 0600), and the host
// answers only peers running under its own user id.
//
// For clients without Unix-domain sockets (Windows programs, under wine too), ZOBRIN_SIM may
// instead be "tcp:127.0.0.1:PORT" (PORT decimal, 1-65535): the host then listens on that
// loopback port only, and answers only connections whose socket belongs to its own user (the
// kernel's socket diagnostics name the owner of a loopback peer). Everything else is the same.
//
// Framing
//   A client sends requests, one per line, each ended by "\n" (a "\r" before it is ignored).
//   Words are separated by single spaces. Numbers are hexadecimal where marked HEX (no "0x"
//   prefix, upper or lower case accepted; the host writes upper case), decimal elsewhere.
//   Byte strings are HEXBYTES: two hex digits per byte, no separators.
//   Every request gets exactly one reply, in order: zero or more data lines, then one final line
//       ok[ VALUE]        success, with an optional value
//       err MESSAGE       failure; MESSAGE is a text for people (see the per-command errors)
//   Data lines start with a lower-case tag word ("hid", "serial", "disk", "board", "event",
//   "data", "help") and never with "ok" or "err". A connection carries any number of requests,
//   until one of them is hid-watch: from its "ok" on, the connection carries only the lines the
//   host pushes ("changed", see hid-watch).
//   A request line longer than kMaxLineBytes is refused and the connection closed.
//   Bad requests (unknown command, missing or bad arguments, unknown board) get an err line;
//   they never stop the host.
//
// Paths
//   Interfaces are named by paths of the form sim:NAME:KIND GEN, for example "sim:b1:bl3",
//   "sim:b1:tty4", "sim:b1:hid4", "sim:b1:disk4": NAME is the board's name, KIND one of
//   bl (bootloader HID interface), hid (running-mode reboot HID interface), tty (running-mode
//   serial port), disk (the USB disk of a product 0x0484 board), and GEN a decimal counter that
//   grows every time the board enumerates anew. A path therefore names one appearance of an
//   interface: once the board leaves (reboots, unplugs), its old paths are gone for good even if
//   the board comes back, as with a real device that re-enumerates. Clients treat paths as
//   opaque text without spaces.
//
// Host HID (what a HID backend of the loader or of the reboot utility needs)
//   hid-list
//       one line per HID interface present now, in the host's order (boards in the order they
//       were added):
//       hid PATH VID PID REL PAGE USAGE DESC COUNT [OPAGE:OUSAGE ...] [serial=SERIAL]
//         VID, PID, REL   HEX vendor, product and release (BCD) numbers
//         PAGE, USAGE     HEX top-level collection usage page and usage
//         DESC            "ok", or "nodesc" when the report descriptor cannot be had, or
//                         "nocaps" when it is there but its capabilities cannot be read
//         COUNT           decimal number of output value capabilities, followed by that many
//                         HEX usage-page:usage pairs (the usage, or the low end of a range)
//         serial=SERIAL   the USB device's serial number (1-64 printable characters, no
//                         spaces); left out when the board gives none
//       then "ok". Words after the pairs are KEY=VALUE: a client skips keys it does not know,
//       so that later keys leave older clients working.
//   hid-open PATH
//       "ok" when the interface is present and may be opened;
//       "err ERRNO TEXT" otherwise, ERRNO a decimal Linux errno (2 ENOENT when gone,
//       13 EACCES when the board is set to refuse opening: open_refused for its bootloader,
//       run_open_refused for its running-mode HID interface).
//   hid-info PATH
//       the interface's "hid ..." line as in hid-list, then "ok"; "err 2 no such device" when gone.
//   hid-present PATH
//       "ok 1" while the interface is present, "ok 0" once it is gone.
//   hid-claim PATH
//       claims the board the interface belongs to for this connection, until the connection
//       ends: "ok" when the connection holds it now (also when it held it already); "err 16
//       claimed by another connection" while another holds it; "err 2 no such device" when
//       PATH is not present. The host does not check writes against claims: the programs ask
//       before they write, as they lock the claim files beside a socket (clients on the socket
//       path use those; clients on the TCP endpoint, which has no place for files, use this).
//   hid-watch
//       "ok"; from then on the host pushes the line
//       changed
//       each time the HID interfaces that hid-list shows change: one appears or leaves (a board
//       added, removed, unplugged or plugged in, rebooting into or out of its bootloader,
//       re-enumerating after the EEPROM writer or a bootloader update, its running-mode HID
//       interface coming or going), or its hid-list line changes (set release=..., say). Timed
//       transitions are pushed when they happen, with no request needed to carry the boards
//       there. Changes that come while a push is still unsent are told by the next one, so a
//       line says that something changed, not what or how often: the client asks hid-list on
//       another connection. A watcher that does not read holds up nothing but its own pushes.
//       The host reads nothing more from the connection than its end, and closing it ends the
//       watch. "err TEXT" when the host cannot watch now (the connection goes on as before).
//   hid-write PATH HEXBYTES
//       writes one output report; the first byte is the report number (0). Reply "ok N" with the
//       number of bytes written (the whole length, counting the report number) when the device
//       took the report; "err TEXT" when the write failed outright (busy, refused layout,
//       injected fault, gone). A write may take the device's storing time before it answers.
//   hid-feature PATH HEXBYTES
//       sends a feature report (first byte the report id) to a running-mode reboot interface.
//       "ok" when the device took it (whatever its content); "err TEXT" when it was refused.
//       A board reboots when it receives exactly 5 bytes: 0 followed by the 4 reboot guard bytes,
//       whether or not its USB disk is still present. An interface whose page is not FFC9 (see
//       usage_page under set) is one of the program's own: it refuses feature reports.
//
// Running boards (what the reboot utility's backend needs)
//   serial-list
//       serial PATH VID PID BAUD [serial=SERIAL]
//                                     one line per serial port present (HEX ids, decimal baud,
//                                     the board's serial number as in hid-list), then "ok".
//   serial-open PATH
//       "ok" when the port could be opened now; "err ERRNO TEXT" otherwise (16 EBUSY when the
//       port is held by another program, 2 ENOENT when gone).
//   serial-baud PATH BAUD
//       sets the port's baud rate (as an open, set, close would). "ok", or "err ERRNO TEXT" as
//       for serial-open. A change to 134 baud is a reboot request.
//   disk-list
//       disk PATH VID PID             one line per USB disk present (the ids of the USB device
//                                     the disk belongs to), then "ok".
//   disk-eject PATH
//       safe removal: "ok" when the disk was removed, "err TEXT" when the request was refused.
//
// Control (tests, benchmarks, people; the zobrin_sim subcommands use these)
//   help                               "help TEXT" lines listing the commands, then "ok"
//   add NAME MODEL [KEY=VALUE...]      a board; NAME is 1-32 of [A-Za-z0-9_.-], MODEL a HEX
//                                      usage (19-22 the known models). Keys: release=HEX,
//                                      state=bootloader|running|unplugged, interface=serial|hid,
//                                      product=HEX (running-mode product id), serial=SERIAL
//                                      (its USB serial number, the same in its bootloader and
//                                      running; NAME by default, none when empty).
//   set NAME KEY=VALUE...              state and timings (state, erase_ms, block_ms, leave_ms,
//                                      reenumerate_ms, reboot_ms, blank_ms, eeprom_ms,
//                                      eeprom_byte_us) and faults (fail_writes, unplug_at_block,
//                                      ignore_reboot, never_return, busy_ms, serial_busy,
//                                      feature_refused, update_keeps_version, eject_refused,
//                                      open_refused, run_open_refused, descriptor,
//                                      usage_page, out_usage,
//                                      out_values, release, interface, product, serial); all or
//                                      nothing.
//                                      fail_writes and eject_refused count down; unplug_at_block
//                                      fires once. usage_page is the top-level page of whichever
//                                      HID interface the board presents (default FF9C in its
//                                      bootloader, FFC9 running).
//   remove NAME
//   list                               "board NAME STATE" lines
//   show NAME                          "board KEY=VALUE" lines: state, model, release, counters
//   flash-write NAME HEXADDR HEXBYTES  stores bytes into the board's flash directly (the
//                                      zobrin_sim add --program option); refused past its size
//   dump flash|eeprom NAME             "data HEXBYTES" lines of up to 4096 bytes, in order,
//                                      covering the whole memory, then "ok"
//   events NAME [SINCE]                "event SEQ MS KIND [DETAIL]" lines, oldest first; SEQ is a
//                                      per-board counter from 1, MS milliseconds since the board
//                                      was added; only events with SEQ > SINCE when given.
//                                      Then "ok LAST" with the last SEQ (0 when none).
//   wait NAME EVENT TIMEOUT_MS [SINCE] "ok SEQ" as soon as an event of kind EVENT with a SEQ
//                                      above SINCE exists (SINCE defaults to the last SEQ at the
//                                      time of the request); for a state word (bootloader,
//                                      running, unplugged) the board already being in that
//                                      state counts at once ("ok 0" when no event marks it).
//                                      "err timeout" after TIMEOUT_MS.
//   stop                               "ok", then the host closes every connection and ends.
//
// Event kinds: added, state (DETAIL is the new state: bootloader, running, unplugged,
// rebooting), block (DETAIL "0xADDR LEN"), refused (a report of wrong length or layout, with the
// address it carried), failed (a write refused while busy or by an injected fault, with its
// address), reboot (the bootloader's reboot command), update (the bootloader-update command),
// request (a running-mode reboot request: "serial 134" or "hid"), ignored (a request the board
// did not act on, and why), eeprom (the EEPROM writer ran), blank (erased flash: straight back
// to the bootloader), crash (the flash holds code that cannot run there), eject (its USB disk was
// removed), set (a setting changed). For wait, the state words stand for "state bootloader" and
// so on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zobrin::sim::protocol {

// Environment variable naming the host's socket.
inline constexpr const char* kSocketEnv = "ZOBRIN_SIM";
// The loopback TCP form of ZOBRIN_SIM: this prefix, then the port.
inline constexpr std::string_view kTcpPrefix = "tcp:127.0.0.1:";

// Returns the port of a TCP form of ZOBRIN_SIM (1-65535); 0 when endpoint is a socket path
// (it does not start with "tcp:"); -1 when it starts with "tcp:" but is not the form above.
inline int tcp_port(std::string_view endpoint) {
  if (endpoint.substr(0, 4) != "tcp:") return 0;
  if (endpoint.substr(0, kTcpPrefix.size()) != kTcpPrefix) return -1;
  std::string_view digits = endpoint.substr(kTcpPrefix.size());
  if (digits.empty() || digits.size() > 5 || digits[0] == '0') return -1;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port <= 65535 ? port : -1;
}

// Longest request line the host accepts, the "\n" included (room for a 1 MiB flash-write).
inline constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;

// USB identities the host presents.
inline constexpr unsigned kVendorId = 0x16C0;
inline constexpr unsigned kBootloaderProductId = 0x0478;
inline constexpr unsigned kBootloaderUsagePage = 0xFF9C;
inline constexpr unsigned kRebootUsagePage = 0xFFC9;
inline constexpr unsigned kDiskProductId = 0x0484;

// What the boards' firmware acts on, written out here rather than taken from the build settings
// the programs use, so that a wrong value on either side fails a test (sim_wire_values_test
// holds them against the programs' values). Clients of this header do not use them.
// The address of a block write that reboots an ARM board (AVR boards: 0xFFFF in their layout).
inline constexpr std::uint32_t kRebootAddress = 0xFFFFFF;
// The address of a block write that asks an ARM bootloader to update itself.
inline constexpr std::uint32_t kBootloaderUpdateCommand = 0x5A17B007;
// The four bytes after report id 0 of the feature report that reboots a running board.
inline constexpr std::uint8_t kRebootGuard[4] = {0xA9, 0x45, 0xC2, 0x6B};
// The serial baud rate that asks a running board to reboot.
inline constexpr int kRebootBaud = 134;

}  // namespace zobrin::sim::protocol
