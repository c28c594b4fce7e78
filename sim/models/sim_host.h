// Board models of the virtual board host: boards in their bootloader, running their program,
// or unplugged, with their memories, timings, faults and event history.
//
// Time comes from a zobrin::Clock. Nothing runs on its own: every call first carries the boards
// through the timed transitions that are due (update()), so with a VirtualClock the boards move
// exactly as far as the clock has been advanced or slept.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"

namespace zobrin::sim {

enum class Family { avr_byte, avr_page, arm, unknown };
enum class BoardState { bootloader, running, unplugged, rebooting };
enum class RunInterface { serial, hid };

// One row of the model table.
struct ModelInfo {
  std::uint16_t usage;
  const char* name;
  std::uint32_t code_size;
  std::uint32_t block_size;
  Family family;
  std::uint32_t eeprom_size;
  std::uint16_t release;    // default bootloader release, BCD
  int erase_ms;             // default erase busy time after a session's first block
  std::uint16_t out_usage;  // usage of the bootloader's output value
};

// The model of a usage; for an unknown usage a row with Family::unknown whose writes are all
// refused.
ModelInfo model_info(std::uint16_t usage);

// Text of a state ("bootloader", "running", "unplugged", "rebooting").
const char* state_name(BoardState s);

// Timings in milliseconds.
struct Timings {
  int erase_ms = 0;           // writes fail for this long from a session's first block on
  int block_ms = 1;           // storing time of one block (the write takes this long)
  int leave_ms = 120;         // still present after the reboot or bootloader-update command
  int reenumerate_ms = 2000;  // away after the bootloader-update command
  int reboot_ms = 200;        // from a running-mode reboot request to the bootloader
  int blank_ms = 100;         // from running with erased flash back to the bootloader
  int eeprom_ms = 50;         // the EEPROM writer's start and its jump back to the bootloader
  int eeprom_byte_us = 3300;  // per EEPROM byte the writer changes (the chips' write time)
};

// Injected faults.
struct Faults {
  int fail_writes = 0;      // the next N output reports fail
  int unplug_at_block = 0;  // the Nth block of a session unplugs the board (its write fails); once
  bool ignore_reboot = false;         // reboot command and reboot requests do nothing
  bool never_return = false;          // after leaving for its bootloader the board never comes back
  int busy_ms = 0;                    // when set, the busy time from a session's first block on
  bool serial_busy = false;           // the serial port cannot be opened
  bool feature_refused = false;       // the feature report is refused
  bool update_keeps_version = false;  // an update brings the old version back
  int eject_refused = 0;              // the next N disk removal requests are refused
  bool open_refused = false;          // the bootloader interface cannot be opened (EACCES)
  bool run_open_refused = false;      // ... nor the running-mode reboot HID interface
};

struct Event {
  std::uint64_t seq = 0;
  std::int64_t ms = 0;  // since the board was added
  std::string kind;
  std::string detail;
};

struct Counters {
  int sessions = 0;
  int blocks = 0;   // blocks stored, all sessions
  int refused = 0;  // reports of wrong length or layout
  int busy = 0;     // writes refused while the flash is being erased
  int failed = 0;   // writes refused by a fault or while leaving
  int reboots = 0;
  int updates = 0;
  int requests = 0;
  int eeprom_runs = 0;
  int eeprom_bytes_written = 0;
};

// How a new board starts; -1 means the model's default.
struct BoardSetup {
  std::uint16_t model = 0x21;
  int release = -1;
  BoardState state = BoardState::bootloader;
  RunInterface interface = RunInterface::serial;
  int product = -1;
  std::string serial = {};  // its USB serial number; empty: default_serial_number of its name
  bool no_serial = false;   // it gives no serial number at all
};

// The serial number a board gives unless set otherwise, from its name.
std::string default_serial_number(const std::string& name);
// Whether text may be a board's serial number on the host: 1-64 printable ASCII characters
// without spaces, so that it stays one word of the protocol.
bool good_serial_number(const std::string& text);

// A HID interface as the host lists it.
struct HidInfo {
  std::string path;
  std::uint16_t vendor = 0, product = 0, release = 0;
  std::uint16_t usage_page = 0, usage = 0;
  enum class Descriptor { ok, missing, no_caps } descriptor = Descriptor::ok;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> output_values;  // usage page, usage
  std::string serial;  // the USB device's serial number; empty when it gives none
  bool operator==(const HidInfo&) const = default;
};

struct SerialInfo {
  std::string path;
  std::uint16_t vendor = 0, product = 0;
  int baud = 9600;
  std::string serial;  // as HidInfo's
};

struct DiskInfo {
  std::string path;
  std::uint16_t vendor = 0, product = 0;
};

class Board;

class Host {
 public:
  explicit Host(Clock& clock);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  Clock& clock() { return clock_; }

  // Adds a board; "" on success, else why not (bad name, taken name).
  std::string add(const std::string& name, const BoardSetup& setup);
  // Removes a board; false when there is none of that name.
  bool remove(const std::string& name);
  // The board of that name, or nullptr.
  Board* find(const std::string& name);
  // Names in the order the boards were added.
  std::vector<std::string> names() const;

  // Applies KEY=VALUE settings to a board, all or none; "" on success, else the error text.
  std::string set(const std::string& name, const std::vector<std::string>& assignments);

  // Carries every board through its due timed transitions.
  void update();
  // The monotonic time in ms at which update() next has a transition to carry out; -1 when no
  // board has one pending.
  std::int64_t next_due_ms() const;

  // Calls on_change each time the interfaces hid_interfaces() shows change (one appears, leaves
  // or is shown otherwise), from within the call that changed them, once the board that
  // changed is whole again; a change of several parts within one call is told once. Returns
  // the watch's id for unwatch_hid.
  int watch_hid(std::function<void()> on_change);
  void unwatch_hid(int id);

  // Present interfaces, boards in the order added.
  std::vector<HidInfo> hid_interfaces();
  std::vector<SerialInfo> serial_ports();
  std::vector<DiskInfo> disks();

  // The HID interface at path, if present now.
  bool hid_info(const std::string& path, HidInfo& out);
  // 0 when the interface may be opened, else an errno (ENOENT gone, EACCES refused).
  int hid_open(const std::string& path);
  // Whether the interface at path is still present.
  bool hid_present(const std::string& path);
  // Writes an output report (report[0] is the report number): the bytes written, or -1 with
  // the reason in *why when why is not null.
  long hid_write(const std::string& path, const std::uint8_t* report, std::size_t length,
                 std::string* why = nullptr);
  // hid_write in the two steps of a USB control transfer, for a device side that must answer
  // before it has the report's bytes: hid_admit decides from the length and report number alone
  // (and waits out the previous block's storing time), hid_store takes the bytes of a report it
  // admitted. Each returns as hid_write does; report may be null for hid_admit.
  long hid_admit(const std::string& path, const std::uint8_t* report, std::size_t length,
                 std::uint8_t number, std::string* why = nullptr);
  long hid_store(const std::string& path, const std::uint8_t* report, std::size_t length,
                 std::string* why = nullptr);
  // Sends a feature report: true when the device took it.
  bool hid_feature(const std::string& path, const std::uint8_t* report, std::size_t length,
                   std::string* why = nullptr);
  // hid_feature's decision from the length and report id alone, taking nothing: false (why set)
  // when hid_feature would refuse any report of them.
  bool hid_feature_admit(const std::string& path, std::size_t length, std::uint8_t id,
                         std::string* why = nullptr);
  // 0 when the serial port could be opened, else an errno (EBUSY held, ENOENT gone).
  int serial_open(const std::string& path);
  // Sets a port's baud rate: 0, or an errno as for serial_open.
  int serial_set_baud(const std::string& path, int baud);
  // Safe removal of a USB disk: true when removed.
  bool disk_eject(const std::string& path, std::string* why = nullptr);

 private:
  Board* board_of_path(const std::string& path, std::string& kind, std::uint64_t& gen);
  // The bootloader of the path for an output report, or nullptr with why set.
  Board* writable(const std::string& path, std::size_t length, std::string* why);
  // The running-mode HID interface of the path for a feature report, or nullptr with why set.
  Board* feature_target(const std::string& path, std::size_t length, std::string* why);
  friend class Board;
  void hid_changed();
  Clock& clock_;
  std::vector<std::unique_ptr<Board>> boards_;
  std::map<int, std::function<void()>> hid_watches_;
  int next_watch_ = 1;
};

class Board {
 public:
  Board(Host& host, std::string name, const BoardSetup& setup);

  const std::string& name() const { return name_; }
  const ModelInfo& model() const { return model_; }
  BoardState state() const { return state_; }
  // The word the host shows for the state: state_name, but "eeprom" while the board runs the
  // EEPROM writer, which goes back to the bootloader instead of running a program.
  const char* state_word() const;
  std::uint16_t release() const { return release_; }
  // Its USB serial number, the same in its bootloader and running; empty when it gives none.
  const std::string& serial_number() const { return serial_; }
  // Flash of the model's code size and EEPROM of its size, as the board holds them.
  const std::vector<std::uint8_t>& flash() const { return flash_; }
  const std::vector<std::uint8_t>& eeprom() const { return eeprom_; }
  // Stores bytes into flash directly (a program already on the board); false past its size.
  bool load_flash(std::uint32_t address, const std::uint8_t* data, std::size_t length);
  const Counters& counters() const { return counters_; }
  const std::vector<Event>& events() const { return events_; }
  std::uint64_t last_seq() const { return events_.empty() ? 0 : events_.back().seq; }
  Timings& timings() { return timings_; }
  Faults& faults() { return faults_; }
  // "key=value" lines: state, model, release, product, interface, timings, faults, counters.
  std::vector<std::string> describe() const;
  // One KEY=VALUE setting checked without applying it ("" when good) and applied.
  static std::string check_setting(const std::string& key, const std::string& value);
  void apply_setting(const std::string& key, const std::string& value);

  // Moves the board to a state now, as a person plugging, unplugging or resetting it would.
  void enter(BoardState s);
  // The HID interfaces the board presents now (none, its bootloader, or its running-mode one),
  // without carrying it through due transitions.
  std::vector<HidInfo> hid_shown() const;
  // Runs the timed transitions due at the clock's present time.
  void update();

 private:
  friend class Host;
  // Between hold_hid() and the matching release_hid() the board tells no change of what it
  // presents; the outermost release tells the host when it differs from before the hold.
  void hold_hid();
  void release_hid();
  void log(std::string kind, std::string detail = {});
  // A refused write while erasing: repeats at the same address fold into the line before.
  void log_busy(const std::string& at);
  std::int64_t now_ms() const;
  void schedule(BoardState next, int after_ms, const char* why);
  bool holds_eeprom_writer() const;
  void run_flash();
  void leave_for_bootloader(int after_ms, const char* why);
  long write_report(const std::uint8_t* report, std::size_t length, std::string* why);
  long admit_report(const std::uint8_t* report, std::size_t length, std::uint8_t number,
                    std::string* why);
  long store_report(const std::uint8_t* report, std::size_t length, std::string* why);
  // The bootloader's commands, as store_report tells them apart by the report's header.
  void reboot_command();
  void bootloader_update_command();
  bool write_block(std::uint32_t address, const std::uint8_t* data, const std::string& at,
                   std::string* why);
  bool start_erase();
  std::string report_at(const std::uint8_t* report, std::size_t length) const;
  long refuse_report(const std::string& reason, bool refused, const std::string& at,
                     std::string* why);
  bool feature(const std::uint8_t* report, std::size_t length, std::string* why);
  bool admit_feature(std::size_t length, std::uint8_t id, std::string* why);
  void reboot_request(const std::string& how);
  void depart(bool update);
  void finish_update();
  bool has_disk() const;
  std::uint16_t run_product() const;
  std::uint16_t run_usage_page() const;

  Host& host_;
  std::string name_;
  ModelInfo model_;
  BoardState state_ = BoardState::unplugged;
  std::uint16_t release_ = 0;
  RunInterface interface_ = RunInterface::serial;
  int product_ = -1;
  std::string serial_;
  std::vector<std::uint8_t> flash_, eeprom_;
  Timings timings_;
  Faults faults_;
  Counters counters_;
  std::vector<Event> events_;
  std::int64_t added_ms_ = 0;
  std::uint64_t gen_ = 0;  // enumeration counter, part of the interface paths
  // What the board presented at the outermost hold_hid(); a new board holds until the host
  // has it in its list, having presented nothing before.
  int hid_holds_ = 1;
  std::vector<HidInfo> hid_before_;

  // Bootloader session.
  int session_blocks_ = 0;
  bool erased_ = false;  // the session's first block started the erase
  std::int64_t busy_until_ms_ = 0;
  std::int64_t storing_until_ms_ = 0;
  std::vector<std::uint32_t> session_addresses_;

  // Running mode.
  int baud_ = 9600;
  bool disk_present_ = false;
  bool crashed_ = false;
  bool program_ = false;               // running a program of its own: offers its reboot interface
  bool writer_run_ = false;            // running the EEPROM writer
  bool after_reboot_command_ = false;  // started by the bootloader's reboot command
  int busy_repeats_ = 0;               // busy refusals folded into the last event
  std::int64_t transition_ms_ = -1;    // while a due transition runs: the time it was due

  // A command taken, the board still present until it leaves to act on it.
  bool leaving_ = false;
  bool leaving_to_update_ = false;
  std::int64_t leave_at_ms_ = 0;

  // The pending timed transition, if any.
  bool pending_ = false;
  BoardState pending_state_ = BoardState::bootloader;
  std::int64_t pending_at_ms_ = 0;
  int pending_release_ = -1;  // release to take when the pending transition happens

  // Presentation overrides for error cases. usage_page is the top-level page of the HID
  // interface the board presents, its bootloader's and its program's alike.
  int usage_page_ = -1;
  int out_usage_ = -1;
  int out_values_ = 1;
  HidInfo::Descriptor descriptor_ = HidInfo::Descriptor::ok;
};

}  // namespace zobrin::sim
