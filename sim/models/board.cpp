// One simulated board: its bootloader's report handling, what it does when it runs its flash,
// its running-mode reboot requests, and its timed transitions.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "sim_host.h"
#include "sim_protocol.h"

namespace zobrin::sim {
namespace {

// The AVR EEPROM writer routine as a board would find it at flash address 0: it copies
// count bytes from flash 56 on into EEPROM, then jumps to the word address held in bytes 52-53.
constexpr std::array<std::uint8_t, 52> kEepromWriter = {
    0xF8, 0x94, 0xCC, 0x27, 0xDD, 0x27, 0xE6, 0xE3, 0xF0, 0xE0, 0x85, 0x91, 0x95,
    0x91, 0x24, 0xE0, 0x32, 0xE0, 0x41, 0xE0, 0xC1, 0xBD, 0xD2, 0xBD, 0x4F, 0xBB,
    0x00, 0xB5, 0x15, 0x91, 0x01, 0x17, 0x29, 0xF0, 0x10, 0xBD, 0x2F, 0xBB, 0x3F,
    0xBB, 0xF9, 0x99, 0xFE, 0xCF, 0x21, 0x96, 0x01, 0x97, 0x89, 0xF7, 0x0C, 0x94};

// Bootloader upgrades a board recognises by the blocks of one session: piece A at 0 and
// piece B at 7168, of these sizes, become the given release on the update command.
// Each is made for some models and replaces only the older releases of their bootloader.
struct UpgradeShape {
  std::uint32_t piece_a;
  std::uint32_t piece_b;
  std::uint16_t release;
  std::array<std::uint16_t, 2> models;
  std::uint16_t up_to;  // the newest release it replaces
};
// A model listed twice just fills the pair. The limit up_to is inclusive: model 0x1F at release
// 0x0102 still takes 0x0103, while the same board at 0x0103 does not.
constexpr std::array<UpgradeShape, 2> kUpgrades = {{
    {1040, 0x4200, 0x0102, {0x1D, 0x1D}, 0x0101},
    {1040, 0x7A00, 0x0103, {0x1F, 0x22}, 0x0102},
}};
constexpr std::uint32_t kPieceBAddress = 7168;

constexpr std::uint16_t kRunUsage = 0x0004;
constexpr std::uint16_t kRunRelease = 0x0100;
constexpr std::uint16_t kDefaultOutUsage = 0x2D;

std::uint16_t default_product(RunInterface i) {
  return i == RunInterface::serial ? 0x0483 : 0x0482;
}

// Succeeds only when the whole string is a number: from_chars stops at the first foreign
// character, so "12ms" fails the end check, and an overflow fails through ec. A bare "0x" keeps
// its prefix and fails too. A minus sign is accepted, so callers check the range themselves. After
// a failure out may already hold a partial value ("12ms" leaves 12), so use it only on true.
bool parse_int(const std::string& s, int base, long long& out) {
  std::string_view v = s;
  if (base == 16 && v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  if (v.empty()) return false;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out, base);
  return ec == std::errc() && p == v.data() + v.size();
}

struct TimingKey {
  const char* key;
  int Timings::*field;
};
constexpr TimingKey kTimingKeys[] = {
    {"erase_ms", &Timings::erase_ms},   {"block_ms", &Timings::block_ms},
    {"leave_ms", &Timings::leave_ms},   {"reenumerate_ms", &Timings::reenumerate_ms},
    {"reboot_ms", &Timings::reboot_ms}, {"blank_ms", &Timings::blank_ms},
    {"eeprom_ms", &Timings::eeprom_ms}, {"eeprom_byte_us", &Timings::eeprom_byte_us},
};
struct CountKey {
  const char* key;
  int Faults::*field;
  int max;
};
constexpr CountKey kCountKeys[] = {
    {"fail_writes", &Faults::fail_writes, 1000000},
    {"unplug_at_block", &Faults::unplug_at_block, 1000000},
    {"busy_ms", &Faults::busy_ms, 600000},
    {"eject_refused", &Faults::eject_refused, 1000000},
};
struct FlagKey {
  const char* key;
  bool Faults::*field;
};
constexpr FlagKey kFlagKeys[] = {
    {"ignore_reboot", &Faults::ignore_reboot},
    {"never_return", &Faults::never_return},
    {"serial_busy", &Faults::serial_busy},
    {"feature_refused", &Faults::feature_refused},
    {"update_keeps_version", &Faults::update_keeps_version},
    {"open_refused", &Faults::open_refused},
    {"run_open_refused", &Faults::run_open_refused},
};
// The upper limit for every timing setting, repeated as text in check_setting()'s error message,
// so change both together.
constexpr int kMaxMs = 600000;

// A write refused during the erase: the loader waits and tries again, so it fails nothing yet.
constexpr const char* kBusy = "busy erasing";

// The width is a minimum, padded with zeros: hex(0x2D) gives "0x002D" and hex(0x1D, 2) gives
// "0x1D". Larger values print all their digits, and the longest 32-bit one takes 10 characters
// plus the terminator.
std::string hex(std::uint32_t v, int width = 4) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", width, v);
  return buf;
}

// The bytes before a block report's data: the report number, then the address header (an ARM
// board's padded to 64 bytes).
std::size_t header_size(Family family) { return family == Family::arm ? 65 : 3; }

// The bootloader's commands, told apart by the address a block report carries.
enum class Command { write_block, reboot, bootloader_update };

struct ReportHeader {
  Command command = Command::write_block;
  std::uint32_t address = 0;  // flash byte address, for a block write
  std::string refused;        // why the header does not fit its layout, else empty
};

ReportHeader read_header(Family family, const std::uint8_t* report) {
  ReportHeader h;
  if (family == Family::arm) {
    for (std::size_t i = 5; i < header_size(family); ++i) {
      if (report[i] != 0) {
        h.refused = "header byte " + std::to_string(i) + " not zero";
        return h;
      }
    }
    h.address = report[1] | (report[2] << 8) | (report[3] << 16) | (std::uint32_t(report[4]) << 24);
    if (h.address == protocol::kRebootAddress) h.command = Command::reboot;
    if (h.address == protocol::kBootloaderUpdateCommand) h.command = Command::bootloader_update;
    return h;
  }
  const std::uint32_t raw = report[1] | (report[2] << 8);
  if (raw == 0xFFFF) h.command = Command::reboot;
  h.address = family == Family::avr_page ? raw << 8 : raw;
  return h;
}

}  // namespace

// The name itself: a board in a virtual machine's USB core is found by it (its gadget's
// serial number string).
std::string default_serial_number(const std::string& name) { return name; }

bool good_serial_number(const std::string& text) {
  return !text.empty() && text.size() <= 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c <= '~'; });
}

Board::Board(Host& host, std::string name, const BoardSetup& setup)
    : host_(host), name_(std::move(name)), model_(model_info(setup.model)) {
  release_ = setup.release >= 0 ? static_cast<std::uint16_t>(setup.release) : model_.release;
  interface_ = setup.interface;
  product_ = setup.product;
  serial_ = setup.no_serial        ? std::string()
            : setup.serial.empty() ? default_serial_number(name_)
                                   : setup.serial;
  flash_.assign(model_.code_size, 0xFF);
  eeprom_.assign(model_.eeprom_size, 0xFF);
  timings_.erase_ms = model_.erase_ms;
  added_ms_ = host_.clock().monotonic_ns() / 1'000'000;
  log("added", std::string(model_.name) + " release " + hex(release_));
  enter(setup.state);
}

std::int64_t Board::now_ms() const { return host_.clock().monotonic_ns() / 1'000'000; }

// Event times count from the moment the board was added. During a timed transition the due time is
// used instead of the current one: for a board added at 1000 ms, a transition due at 1250 but
// noticed at 1900 is logged at 250.
void Board::log(std::string kind, std::string detail) {
  Event e;
  e.seq = last_seq() + 1;
  e.ms = (transition_ms_ >= 0 ? transition_ms_ : now_ms()) - added_ms_;
  e.kind = std::move(kind);
  e.detail = std::move(detail);
  events_.push_back(std::move(e));
}

// Folds a loader's repeated tries at one address into a single event, which keeps the number and
// time of the first refusal; the third try turns it into "... (x3)". The text comparison is a
// starts-with test, so an earlier repeat suffix does not matter, but another address or any event
// in between starts a new entry. The repeat count is tested first so that back() is not reached
// before a busy event was logged.
void Board::log_busy(const std::string& at) {
  const std::string detail = "erasing" + at + ", write refused until the erase is done";
  if (busy_repeats_ > 0 && events_.back().kind == "busy" &&
      events_.back().detail.rfind(detail, 0) == 0) {
    events_.back().detail = detail + " (x" + std::to_string(++busy_repeats_) + ")";
    return;
  }
  busy_repeats_ = 1;
  log("busy", detail);
}

std::uint16_t Board::run_product() const {
  return product_ >= 0 ? static_cast<std::uint16_t>(product_) : default_product(interface_);
}

// The same usage_page_ setting overrides the page of the bootloader interface; a negative value
// means the default of whichever interface is shown.
std::uint16_t Board::run_usage_page() const {
  return static_cast<std::uint16_t>(usage_page_ >= 0 ? usage_page_ : protocol::kRebootUsagePage);
}

// The disk exists only beside a running program's HID interface. An eject clears disk_present_,
// and the next entry into the running state sets it again.
bool Board::has_disk() const {
  return state_ == BoardState::running && program_ && interface_ == RunInterface::hid &&
         run_product() == protocol::kDiskProductId && disk_present_;
}

// Comparing length with the room left avoids an overflow in address + length. With 0x8000 bytes of
// flash, two bytes at 0x7FFF are rejected because only one fits, and nothing is written then. The
// board's state does not change: new contents take effect when enter() next runs the flash.
bool Board::load_flash(std::uint32_t address, const std::uint8_t* data, std::size_t length) {
  if (address > flash_.size() || length > flash_.size() - address) return false;
  std::copy(data, data + length, flash_.begin() + address);
  return true;
}

// Only the 52 code bytes are compared. The words behind them are the routine's parameters and
// differ from image to image.
bool Board::holds_eeprom_writer() const {
  return model_.family != Family::arm &&
         std::equal(kEepromWriter.begin(), kEepromWriter.end(), flash_.begin());
}

const char* Board::state_word() const { return writer_run_ ? "eeprom" : state_name(state_); }

// Every change of state goes through here. It cancels whatever was leaving or pending, so callers
// must call schedule() after enter(), not before. The new generation number changes the board's
// paths, which makes handles from the earlier state stop resolving even if the same state is
// entered again. The writer check precedes log() because state_word() depends on it.
void Board::enter(BoardState s) {
  hold_hid();
  leaving_ = false;
  pending_ = false;
  pending_release_ = -1;
  crashed_ = false;
  program_ = false;
  busy_repeats_ = 0;
  state_ = s;
  writer_run_ = s == BoardState::running && holds_eeprom_writer();
  ++gen_;
  log("state", state_word());
  switch (s) {
    // A new session forgets the old one's blocks and will erase again on its first block. The
    // session data is reset here and not on leaving, because run_flash() and finish_update() still
    // read it after the last report.
    case BoardState::bootloader:
      ++counters_.sessions;
      session_blocks_ = 0;
      erased_ = false;
      busy_until_ms_ = 0;
      storing_until_ms_ = 0;
      session_addresses_.clear();
      break;
    case BoardState::running:
      baud_ = 9600;
      disk_present_ = true;
      run_flash();
      break;
    case BoardState::unplugged:
    case BoardState::rebooting:
      break;
  }
  release_hid();
}

// Holds one transition at a time; a later call replaces the earlier one. Inside a timed transition
// the delay counts from that transition's due time, so a late poll does not stretch the chain.
// With never_return set, nothing becomes pending, which callers can see from pending_.
void Board::schedule(BoardState next, int after_ms, const char* why) {
  if (faults_.never_return && next == BoardState::bootloader) {
    log("ignored", std::string("never_return: stays away (") + why + ")");
    return;
  }
  pending_ = true;
  pending_state_ = next;
  pending_at_ms_ = (transition_ms_ >= 0 ? transition_ms_ : now_ms()) + std::max(0, after_ms);
}

// Carries out everything that is due, first a departure and then pending transitions. Nothing runs
// on its own: time passes for a board only when this is called.
void Board::update() {
  // Called before every look at the board: nothing due is the common case.
  const std::int64_t now = now_ms();
  if (!(leaving_ && now >= leave_at_ms_) && !(pending_ && now >= pending_at_ms_)) return;
  // Transitions chained within one update are told as one change.
  hold_hid();
  // With a departure due at 100 ms, blank_ms of 50 and a poll at 400 ms, the flash runs as of 100
  // and the bootloader returns as of 150, both in this one call.
  if (leaving_ && now_ms() >= leave_at_ms_) {
    transition_ms_ = leave_at_ms_;
    leaving_ = false;
    if (leaving_to_update_) {
      finish_update();
    } else {
      // Raised only around this enter(), so run_flash() can tell a program started by the reboot
      // command from one started by a state setting.
      after_reboot_command_ = true;
      enter(BoardState::running);
      after_reboot_command_ = false;
    }
    transition_ms_ = -1;
  }
  // Chained transitions are timed from the moment the previous one was due, not from now.
  while (pending_ && now_ms() >= pending_at_ms_) {
    transition_ms_ = pending_at_ms_;
    // Both values are copied out first because enter() clears the pending fields. A release of -1
    // leaves the board's release as it is.
    int release = pending_release_;
    BoardState next = pending_state_;
    if (release >= 0) release_ = static_cast<std::uint16_t>(release);
    enter(next);
    transition_ms_ = -1;
  }
  release_hid();
}

// What the board does when it starts the program in its flash.
void Board::run_flash() {
  bool writer = std::equal(kEepromWriter.begin(), kEepromWriter.end(), flash_.begin());
  bool avr = model_.family != Family::arm;
  // The EEPROM is changed before the jump target is looked at, so a wrong target still leaves the
  // new contents behind. A count running past the end of flash reads as 0xFF.
  if (writer_run_) {
    std::uint32_t target = flash_[52] | (flash_[53] << 8);
    std::uint32_t count = flash_[54] | (flash_[55] << 8);
    int written = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint32_t src = 56 + i;
      std::uint8_t byte = src < flash_.size() ? flash_[src] : 0xFF;
      std::uint8_t& cell = eeprom_[i % eeprom_.size()];  // the address register wraps
      if (cell != byte) {
        cell = byte;
        ++written;
      }
    }
    ++counters_.eeprom_runs;
    counters_.eeprom_bytes_written += written;
    log("eeprom", std::to_string(count) + " bytes, " + std::to_string(written) + " changed");
    // The jump target is a word address and the bootloader starts right after the code area, so
    // the expected value is half the byte size: 0x7E00 bytes of code give word 0x3F00. On a
    // mismatch the board stays in the running state without a program, and so presents no
    // interface until a setting moves it.
    if (target != model_.code_size / 2) {
      crashed_ = true;
      log("crash", "EEPROM writer jumped to word " + hex(target) + ", not the bootloader at " +
                       hex(model_.code_size / 2));
      return;
    }
    // Unchanged cells are only read; each changed one waits out the chip's write time.
    const std::int64_t write_us = std::int64_t{written} * timings_.eeprom_byte_us;
    schedule(BoardState::bootloader, timings_.eeprom_ms + static_cast<int>((write_us + 999) / 1000),
             "after the EEPROM writer");
    return;
  }
  // Reached with the routine present only on ARM, since the other families took the branch above.
  if (writer) {
    crashed_ = true;
    log("crash", "AVR code at address 0 of an ARM board");
    return;
  }
  // On AVR the first instruction word sits at address 0. On ARM the first word is the initial
  // stack pointer and the reset vector follows at bytes 4 to 7. A single byte other than 0xFF
  // there is enough to count as a program.
  bool blank =
      avr ? (flash_[0] == 0xFF && flash_[1] == 0xFF)
          : (flash_[4] == 0xFF && flash_[5] == 0xFF && flash_[6] == 0xFF && flash_[7] == 0xFF);
  if (blank) {
    log("blank", "erased reset vector, back to the bootloader");
    schedule(BoardState::bootloader, timings_.blank_ms, "blank flash");
    return;
  }
  program_ = true;
  // What was written is now all there is: the program runs and nothing is left to do.
  if (after_reboot_command_) {
    log("programmed", "runs its program after the reboot command, " +
                          std::to_string(session_blocks_) + " blocks written in the session");
  }
}

// The address a report carries, for the event line, when it is long enough to carry one.
std::string Board::report_at(const std::uint8_t* report, std::size_t length) const {
  if (!report) return {};
  if (model_.family == Family::arm && length >= 5) {
    return " " +
           hex(report[1] | (report[2] << 8) | (report[3] << 16) | (std::uint32_t(report[4]) << 24),
               5);
  }
  if (model_.family != Family::arm && length >= 3) {
    std::uint32_t raw = report[1] | (report[2] << 8);
    return " " + hex(model_.family == Family::avr_page ? raw << 8 : raw, 5);
  }
  return {};
}

long Board::refuse_report(const std::string& reason, bool refused, const std::string& at,
                          std::string* why) {
  if (refused) {
    ++counters_.refused;
    log("refused", reason + at);
  } else if (reason == kBusy) {
    ++counters_.busy;
    log_busy(at);
  } else {
    ++counters_.failed;
    log("failed", reason + at);
  }
  if (why) *why = reason;
  return -1;
}

long Board::write_report(const std::uint8_t* report, std::size_t length, std::string* why) {
  if (admit_report(report, length, report[0], why) < 0) return -1;
  return store_report(report, length, why);
}

// What the board decides before it takes a report's bytes: the device is there to take one, of
// this length and number, now. A board that waits out its previous block's storing time waits here.
long Board::admit_report(const std::uint8_t* report, std::size_t length, std::uint8_t number,
                         std::string* why) {
  const std::string at = report_at(report, length);
  auto fail = [&](const std::string& reason, bool refused) {
    return refuse_report(reason, refused, at, why);
  };
  if (model_.family == Family::unknown) return fail("unknown model takes no reports", true);
  if (faults_.fail_writes > 0) {
    --faults_.fail_writes;
    return fail("injected write failure", false);
  }
  // The device takes the next report only when the previous block is stored: the write waits.
  if (now_ms() < storing_until_ms_) {
    host_.clock().sleep_ms(static_cast<int>(storing_until_ms_ - now_ms()));
  }
  if (now_ms() < busy_until_ms_) return fail(kBusy, false);
  if (leaving_) return fail("leaving, takes no more reports", false);

  const std::size_t expected = header_size(model_.family) + model_.block_size;
  if (length != expected) {
    return fail("length " + std::to_string(length) + ", expected " + std::to_string(expected),
                true);
  }
  if (number != 0) return fail("report number " + std::to_string(number) + ", expected 0", true);
  return static_cast<long>(length);
}

// What the board does with an admitted report's bytes: the command its header names.
long Board::store_report(const std::uint8_t* report, std::size_t length, std::string* why) {
  const std::string at = report_at(report, length);
  const std::size_t header = header_size(model_.family);
  if (length != header + model_.block_size)
    return refuse_report("length not admitted", true, at, why);
  const ReportHeader h = read_header(model_.family, report);
  if (!h.refused.empty()) return refuse_report(h.refused, true, at, why);
  switch (h.command) {
    case Command::reboot:
      reboot_command();
      break;
    case Command::bootloader_update:
      bootloader_update_command();
      break;
    case Command::write_block:
      if (!write_block(h.address, report + header, at, why)) return -1;
      break;
  }
  return static_cast<long>(length);
}

void Board::reboot_command() {
  if (faults_.ignore_reboot) {
    log("ignored", "reboot command (ignore_reboot)");
    return;
  }
  ++counters_.reboots;
  log("reboot", hex(protocol::kRebootAddress, 6));
  depart(false);
}

void Board::bootloader_update_command() {
  if (faults_.ignore_reboot) {
    log("ignored", "bootloader-update command (ignore_reboot)");
    return;
  }
  ++counters_.updates;
  depart(true);
}

// One block of data into the flash at address, at the event line's address; false (logged, why
// set) when the board does not store it.
bool Board::write_block(std::uint32_t address, const std::uint8_t* data, const std::string& at,
                        std::string* why) {
  auto fail = [&](const std::string& reason, bool refused) {
    refuse_report(reason, refused, at, why);
    return false;
  };
  if (address % model_.block_size != 0)
    return fail("address " + hex(address) + " not on a block boundary", true);
  if (address >= model_.code_size)
    return fail("address " + hex(address) + " beyond the flash", true);

  // The session's first block starts the erase, and is itself refused until the erase is done.
  if (!erased_ && start_erase()) return fail(kBusy, false);
  ++session_blocks_;
  if (faults_.unplug_at_block > 0 && session_blocks_ == faults_.unplug_at_block) {
    faults_.unplug_at_block = 0;  // once: plugged in again, the board works
    ++counters_.failed;
    log("failed", "unplugged at block " + std::to_string(session_blocks_));
    if (why) *why = "device unplugged";
    enter(BoardState::unplugged);
    return false;
  }
  std::copy(data, data + model_.block_size, flash_.begin() + address);
  session_addresses_.push_back(address);
  ++counters_.blocks;
  log("block", hex(address, 5) + " " + std::to_string(model_.block_size));
  storing_until_ms_ = now_ms() + timings_.block_ms;
  return true;
}

// Erases the whole flash, as every model does; true while the erase keeps the board busy.
bool Board::start_erase() {
  erased_ = true;
  const int busy = faults_.busy_ms > 0 ? faults_.busy_ms
                                       : (model_.family == Family::arm ? timings_.erase_ms : 0);
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  busy_until_ms_ = now_ms() + busy;
  if (busy == 0) return false;
  log("erase", std::to_string(busy) + " ms");
  return true;
}

// A command taken: the board stays on the bus for its leave time, then acts on it.
void Board::depart(bool update) {
  leaving_ = true;
  leaving_to_update_ = update;
  leave_at_ms_ = now_ms() + timings_.leave_ms;
  Board::update();
}

// The bootloader-update command: a recognised upgrade image in this session's blocks makes the
// board replace its bootloader and come back with the upgrade's release.
void Board::finish_update() {
  std::vector<std::uint32_t> got = session_addresses_;
  std::sort(got.begin(), got.end());
  got.erase(std::unique(got.begin(), got.end()), got.end());
  const std::uint32_t b = model_.block_size;
  int release = -1;
  bool recognised = false;
  for (const UpgradeShape& u : kUpgrades) {
    std::vector<std::uint32_t> want;
    // Lists the blocks each piece touches, the last one possibly part filled. With 1024-byte
    // blocks, 1040 bytes take blocks 0 and 1024, and 0x4200 bytes from 7168 take 17 blocks, up to
    // 23552.
    for (std::uint32_t a = 0; a < u.piece_a; a += b) want.push_back(a);
    for (std::uint32_t a = kPieceBAddress / b * b; a < kPieceBAddress + u.piece_b; a += b)
      want.push_back(a);
    if (got != want) continue;
    const bool for_model =
        std::find(u.models.begin(), u.models.end(), model_.usage) != u.models.end();
    if (!for_model || release_ > u.up_to) {
      // Another chip's or an older bootloader: a real one would not start; the board keeps its own.
      log("wrong_upgrade", hex(u.release) + " is not for " + model_.name + " at " + hex(release_) +
                               ", keeps " + hex(release_));
      continue;
    }
    release = u.release;
    recognised = true;
  }
  std::string detail = release >= 0 ? "upgrade to " + hex(static_cast<std::uint32_t>(release))
                                    : std::string("no upgrade image, restarts");
  // Only the release number is held back here. The image still counts as recognised, so the flash
  // is erased below as after a real upgrade.
  if (release >= 0 && faults_.update_keeps_version) {
    detail += " (keeps " + hex(release_) + ")";
    release = -1;
  }
  log("update", detail);
  // The new bootloader starts with erased flash; without an upgrade the flash is kept.
  if (recognised) std::fill(flash_.begin(), flash_.end(), 0xFF);
  // The order is fixed: enter() clears pending_release_, and schedule() may decline under
  // never_return, so the release is attached last and only to a pending return. update() makes it
  // the board's release when the board comes back.
  enter(BoardState::rebooting);
  schedule(BoardState::bootloader, timings_.reenumerate_ms, "after the bootloader update");
  if (pending_) pending_release_ = release;
}

// Shared by the HID feature report and the serial baud-rate request. The interface vanishes at
// once, and the bootloader appears reboot_ms later. The flash is not touched.
void Board::reboot_request(const std::string& how) {
  ++counters_.requests;
  log("request", how);
  if (faults_.ignore_reboot) {
    log("ignored", "reboot request (ignore_reboot)");
    return;
  }
  enter(BoardState::rebooting);
  schedule(BoardState::bootloader, timings_.reboot_ms, "after a reboot request");
}

// What the board decides of a feature report from its length and id alone; taking nothing.
bool Board::admit_feature(std::size_t length, std::uint8_t id, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    log("ignored", "feature report refused: " + reason);
    if (why) *why = reason;
    return false;
  };
  if (faults_.feature_refused) return refuse("feature_refused");
  // An interface on another page is one of the program's own, which has no reboot feature.
  if (run_usage_page() != protocol::kRebootUsagePage)
    return refuse("page " + hex(run_usage_page()) + " is not the reboot interface");
  if (length != 5) return refuse("length " + std::to_string(length) + ", expected 5");
  if (id != 0) return refuse("report id " + std::to_string(id) + ", expected 0");
  return true;
}

bool Board::feature(const std::uint8_t* report, std::size_t length, std::string* why) {
  if (!admit_feature(length, report[0], why)) return false;
  if (!std::equal(std::begin(protocol::kRebootGuard), std::end(protocol::kRebootGuard),
                  report + 1)) {
    log("ignored", "feature report without the reboot guard value");
    return true;
  }
  reboot_request("hid");
  return true;
}

std::string Board::check_setting(const std::string& key, const std::string& value) {
  long long v = 0;
  auto bad = [&](const char* what) {
    return "bad value '" + value + "' for " + key + " (" + what + ")";
  };
  for (const TimingKey& t : kTimingKeys) {
    if (key == t.key)
      return parse_int(value, 10, v) && v >= 0 && v <= kMaxMs ? "" : bad("0-600000 ms");
  }
  for (const CountKey& c : kCountKeys) {
    if (key == c.key) return parse_int(value, 10, v) && v >= 0 && v <= c.max ? "" : bad("a count");
  }
  for (const FlagKey& f : kFlagKeys) {
    if (key == f.key) return value == "0" || value == "1" ? "" : bad("0 or 1");
  }
  if (key == "state") {
    return value == "bootloader" || value == "running" || value == "unplugged"
               ? ""
               : bad("bootloader, running or unplugged");
  }
  if (key == "interface") return value == "serial" || value == "hid" ? "" : bad("serial or hid");
  if (key == "descriptor")
    return value == "ok" || value == "missing" || value == "nocaps" ? ""
                                                                    : bad("ok, missing or nocaps");
  if (key == "release" || key == "product" || key == "usage_page" || key == "out_usage") {
    return parse_int(value, 16, v) && v >= 0 && v <= 0xFFFF ? "" : bad("hex 0-FFFF");
  }
  if (key == "out_values") return parse_int(value, 10, v) && v >= 0 && v <= 4 ? "" : bad("0-4");
  if (key == "serial")
    return value.empty() || good_serial_number(value)
               ? ""
               : bad("1-64 printable characters without spaces, or none");
  return "unknown setting '" + key + "'";
}

void Board::apply_setting(const std::string& key, const std::string& value) {
  hold_hid();
  long long v = 0;
  for (const TimingKey& t : kTimingKeys) {
    if (key == t.key && parse_int(value, 10, v)) timings_.*t.field = static_cast<int>(v);
  }
  for (const CountKey& c : kCountKeys) {
    if (key == c.key && parse_int(value, 10, v)) faults_.*c.field = static_cast<int>(v);
  }
  for (const FlagKey& f : kFlagKeys) {
    if (key == f.key) faults_.*f.field = value == "1";
  }
  if (key == "state") {
    enter(value == "bootloader" ? BoardState::bootloader
          : value == "running"  ? BoardState::running
                                : BoardState::unplugged);
  } else if (key == "interface") {
    interface_ = value == "hid" ? RunInterface::hid : RunInterface::serial;
  } else if (key == "serial") {
    serial_ = value;
  } else if (key == "descriptor") {
    descriptor_ = value == "missing"  ? HidInfo::Descriptor::missing
                  : value == "nocaps" ? HidInfo::Descriptor::no_caps
                                      : HidInfo::Descriptor::ok;
  } else if (parse_int(value, 16, v)) {
    if (key == "release") release_ = static_cast<std::uint16_t>(v);
    if (key == "product") product_ = static_cast<int>(v);
    if (key == "usage_page") usage_page_ = static_cast<int>(v);
    if (key == "out_usage") out_usage_ = static_cast<int>(v);
  }
  if (key == "out_values" && parse_int(value, 10, v)) out_values_ = static_cast<int>(v);
  release_hid();
}

std::vector<std::string> Board::describe() const {
  std::vector<std::string> out;
  auto add = [&](const std::string& k, const std::string& v) { out.push_back(k + "=" + v); };
  add("name", name_);
  add("state", state_word());
  add("model", hex(model_.usage, 2));
  add("model_name", model_.name);
  add("release", hex(release_));
  add("code_size", std::to_string(model_.code_size));
  add("block_size", std::to_string(model_.block_size));
  add("eeprom_size", std::to_string(model_.eeprom_size));
  add("interface", interface_ == RunInterface::serial ? "serial" : "hid");
  add("product", hex(run_product()));
  add("serial", serial_);
  add("crashed", crashed_ ? "1" : "0");
  add("disk", has_disk() ? "1" : "0");
  add("baud", std::to_string(baud_));
  if (leaving_) {
    add("leaving",
        "in " + std::to_string(std::max<std::int64_t>(0, leave_at_ms_ - now_ms())) + " ms");
  }
  if (pending_) {
    add("pending", std::string(state_name(pending_state_)) + " in " +
                       std::to_string(std::max<std::int64_t>(0, pending_at_ms_ - now_ms())) +
                       " ms");
  }
  for (const TimingKey& t : kTimingKeys) add(t.key, std::to_string(timings_.*t.field));
  for (const CountKey& c : kCountKeys) add(c.key, std::to_string(faults_.*c.field));
  for (const FlagKey& f : kFlagKeys) add(f.key, faults_.*f.field ? "1" : "0");
  add("sessions", std::to_string(counters_.sessions));
  add("blocks", std::to_string(counters_.blocks));
  add("refused", std::to_string(counters_.refused));
  add("busy", std::to_string(counters_.busy));
  add("failed", std::to_string(counters_.failed));
  add("reboots", std::to_string(counters_.reboots));
  add("updates", std::to_string(counters_.updates));
  add("requests", std::to_string(counters_.requests));
  add("eeprom_runs", std::to_string(counters_.eeprom_runs));
  add("eeprom_bytes_written", std::to_string(counters_.eeprom_bytes_written));
  add("events", std::to_string(last_seq()));
  return out;
}

}  // namespace zobrin::sim
