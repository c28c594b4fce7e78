// The set of simulated boards and the interfaces they present, addressed by path.
#include <algorithm>
#include <cerrno>

#include "sim_host.h"
#include "sim_protocol.h"

namespace zobrin::sim {
namespace {

// Keeps the list of simulated boards and answers requests that name an interface by path. The
// listing calls build paths with path_of from the board's name, an interface kind and its
// enumeration counter; later calls hand such a path back, and board_of_path resolves it only while
// that same interface is still present. Output and feature reports then pass a check of kind and
// length before they reach the Board. Changes to HID interfaces are gathered between hold_hid and
// release_hid and told to the watches through hid_changed.
constexpr const char* kPathPrefix = "sim:";

// The character set leaves out ':', which board_of_path relies on to split a path. A name of 32
// characters passes, one of 33 does not.
bool valid_name(const std::string& name) {
  if (name.empty() || name.size() > 32) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  });
}

// Board "a" in its bootloader at counter 3 gives "sim:a:bl3". A path kept from an earlier counter
// value no longer resolves, even if the board shows the same kind of interface again.
std::string path_of(const std::string& name, const char* kind, std::uint64_t gen) {
  return kPathPrefix + name + ":" + kind + std::to_string(gen);
}

}  // namespace

Host::Host(Clock& clock) : clock_(clock) {}
Host::~Host() = default;

std::string Host::add(const std::string& name, const BoardSetup& setup) {
  if (!valid_name(name)) return "bad board name '" + name + "' (1-32 of A-Z a-z 0-9 _ . -)";
  if (find(name)) return "a board named '" + name + "' exists already";
  boards_.push_back(std::make_unique<Board>(*this, name, setup));
  // A new board starts with one hold and an empty hid_before_, so this release tells the watches
  // if it presents a HID interface. It must follow the push_back, so that a watch listing the
  // interfaces finds the board.
  boards_.back()->release_hid();
  return "";
}

bool Host::remove(const std::string& name) {
  auto it =
      std::find_if(boards_.begin(), boards_.end(), [&](auto& b) { return b->name() == name; });
  if (it == boards_.end()) return false;
  // Read before the erase destroys the board; the watches are told after it, so they no longer see
  // the board listed.
  const bool presented = !(*it)->hid_shown().empty();
  boards_.erase(it);
  if (presented) hid_changed();
  return true;
}

Board* Host::find(const std::string& name) {
  for (auto& b : boards_) {
    if (b->name() == name) return b.get();
  }
  return nullptr;
}

std::vector<std::string> Host::names() const {
  std::vector<std::string> out;
  for (auto& b : boards_) out.push_back(b->name());
  return out;
}

std::string Host::set(const std::string& name, const std::vector<std::string>& assignments) {
  Board* b = find(name);
  if (!b) return "no board named '" + name + "'";
  if (assignments.empty()) return "nothing to set (KEY=VALUE expected)";
  // Transitions already due happen first, so the settings act on the board's present state and not
  // on an outdated one.
  b->update();
  // All assignments are checked into this list before the first is applied, which makes the
  // request all or none. A key given twice is applied twice, in order.
  std::vector<std::pair<std::string, std::string>> parsed;
  for (const std::string& a : assignments) {
    // Splits at the first '=', so "k=a=b" sets k to "a=b". An empty key is refused here, while an
    // empty value is left to check_setting.
    auto eq = a.find('=');
    if (eq == std::string::npos || eq == 0) return "expected KEY=VALUE, got '" + a + "'";
    std::string key = a.substr(0, eq), value = a.substr(eq + 1);
    std::string err = b->check_setting(key, value);
    if (!err.empty()) return err;
    parsed.emplace_back(key, value);
  }
  // One request, one change told, however many of its settings show.
  b->hold_hid();
  for (auto& [k, v] : parsed) {
    b->log("set", k + "=" + v);
    b->apply_setting(k, v);
  }
  b->release_hid();
  return "";
}

void Host::update() {
  for (auto& b : boards_) b->update();
}

// A board can be both leaving and pending, so both times compete: leaving at 500 and pending at
// 300 gives 300. It does not call update(), so the result may already lie in the past.
std::int64_t Host::next_due_ms() const {
  std::int64_t due = -1;
  const auto sooner = [&due](std::int64_t at) {
    if (due < 0 || at < due) due = at;
  };
  for (const auto& b : boards_) {
    if (b->leaving_) sooner(b->leave_at_ms_);
    if (b->pending_) sooner(b->pending_at_ms_);
  }
  return due;
}

int Host::watch_hid(std::function<void()> on_change) {
  // Ids count up and are not reused, so an id collected by hid_changed cannot come to mean a newer
  // watch.
  const int id = next_watch_++;
  hid_watches_.emplace(id, std::move(on_change));
  return id;
}

void Host::unwatch_hid(int id) { hid_watches_.erase(id); }

void Host::hid_changed() {
  // A watch may end itself, or another, from its call.
  std::vector<int> ids;
  // Calls go by a snapshot of ids, because erasing from the map during a direct walk could
  // invalidate the iterator. A watch added during the round waits for the next change.
  for (const auto& [id, on_change] : hid_watches_) ids.push_back(id);
  for (int id : ids) {
    auto it = hid_watches_.find(id);
    if (it == hid_watches_.end()) continue;
    // Called through a copy, since a watch that ends itself destroys the stored function while it
    // is still running.
    std::function<void()> on_change = it->second;
    on_change();
  }
}

namespace {

// A negative usage_page or out_usage means no override, and the protocol's or model's own value is
// used.
HidInfo bootloader_info(const Board& b, int usage_page, int out_usage, int out_values,
                        HidInfo::Descriptor d, std::uint64_t gen) {
  HidInfo h;
  h.path = path_of(b.name(), "bl", gen);
  h.vendor = protocol::kVendorId;
  h.product = protocol::kBootloaderProductId;
  h.release = b.release();
  h.usage_page =
      static_cast<std::uint16_t>(usage_page >= 0 ? usage_page : protocol::kBootloaderUsagePage);
  h.usage = b.model().usage;
  h.serial = b.serial_number();
  h.descriptor = d;
  // Repeats the same pair out_values times; 0 leaves the list empty. The page here stays the
  // protocol's even when usage_page overrides the top-level one.
  for (int i = 0; i < out_values; ++i) {
    h.output_values.emplace_back(
        protocol::kBootloaderUsagePage,
        static_cast<std::uint16_t>(out_usage >= 0 ? out_usage : b.model().out_usage));
  }
  return h;
}

}  // namespace

// Gives at most one interface. A board that is running without a program of its own, or with the
// serial interface chosen, shows none.
std::vector<HidInfo> Board::hid_shown() const {
  if (state_ == BoardState::bootloader)
    return {bootloader_info(*this, usage_page_, out_usage_, out_values_, descriptor_, gen_)};
  if (state_ == BoardState::running && program_ && interface_ == RunInterface::hid) {
    HidInfo h;
    h.path = path_of(name_, "hid", gen_);
    h.vendor = protocol::kVendorId;
    h.product = run_product();
    h.release = 0x0100;
    h.usage_page = run_usage_page();
    h.usage = 0x0004;
    h.serial = serial_;
    return {h};
  }
  return {};
}

void Board::hold_hid() {
  // Only the outermost hold takes the snapshot; a nested one would otherwise replace it with a
  // half-changed state.
  if (hid_holds_++ == 0) hid_before_ = hid_shown();
}

void Board::release_hid() {
  if (--hid_holds_ > 0) return;
  // The comparison covers the path and so the counter: a board that comes back under a new counter
  // counts as changed even if all else is equal. The hold count is already 0 here, so a watch may
  // itself cause a new hold and release.
  if (hid_shown() != hid_before_) host_.hid_changed();
  hid_before_.clear();
}

std::vector<HidInfo> Host::hid_interfaces() {
  update();
  std::vector<HidInfo> out;
  for (auto& b : boards_) {
    for (HidInfo& h : b->hid_shown()) out.push_back(std::move(h));
  }
  return out;
}

std::vector<SerialInfo> Host::serial_ports() {
  update();
  std::vector<SerialInfo> out;
  for (auto& p : boards_) {
    Board& b = *p;
    // The same condition decides "tty" in board_of_path; the two must stay in step, or listed
    // ports would not resolve.
    if (b.state_ == BoardState::running && b.program_ && b.interface_ == RunInterface::serial) {
      out.push_back({path_of(b.name(), "tty", b.gen_),
                     static_cast<std::uint16_t>(protocol::kVendorId), b.run_product(), b.baud_,
                     b.serial_});
    }
  }
  return out;
}

std::vector<DiskInfo> Host::disks() {
  update();
  std::vector<DiskInfo> out;
  for (auto& p : boards_) {
    if (p->has_disk()) {
      out.push_back({path_of(p->name(), "disk", p->gen_),
                     static_cast<std::uint16_t>(protocol::kVendorId), p->run_product()});
    }
  }
  return out;
}

// The board whose present interface the path names, with the interface's kind; nullptr when
// no such interface is present now.
Board* Host::board_of_path(const std::string& path, std::string& kind, std::uint64_t& gen) {
  // Brings the boards up to date first, so an interface whose time to leave has come is no longer
  // found.
  update();
  if (path.rfind(kPathPrefix, 0) != 0) return nullptr;
  auto colon = path.rfind(':');
  // The prefix is 4 characters with its own colon at index 3, so "sim:x" stops here. For
  // "sim:a:bl3" the last colon is at 5, giving the name "a" and the rest "bl3", which splits into
  // kind "bl" and number 3.
  if (colon < 4) return nullptr;
  std::string name = path.substr(4, colon - 4);
  std::string rest = path.substr(colon + 1);
  auto digit = rest.find_first_of("0123456789");
  if (digit == std::string::npos || digit == 0) return nullptr;
  kind = rest.substr(0, digit);
  std::string num = rest.substr(digit);
  // At most 18 digits always fit 64 bits, so stoull cannot throw.
  if (num.find_first_not_of("0123456789") != std::string::npos || num.size() > 18) return nullptr;
  gen = std::stoull(num);
  Board* b = find(name);
  if (!b || b->gen_ != gen) return nullptr;
  // Stays false for an unknown kind. The kind and gen outputs may be filled in even when the
  // result is nullptr, so callers test the board first.
  bool present = false;
  bool runs = b->state_ == BoardState::running && b->program_;
  if (kind == "bl")
    present = b->state_ == BoardState::bootloader;
  else if (kind == "hid")
    present = runs && b->interface_ == RunInterface::hid;
  else if (kind == "tty")
    present = runs && b->interface_ == RunInterface::serial;
  else if (kind == "disk")
    present = b->has_disk();
  return present ? b : nullptr;
}

bool Host::hid_info(const std::string& path, HidInfo& out) {
  for (HidInfo& h : hid_interfaces()) {
    if (h.path == path) {
      out = h;
      return true;
    }
  }
  return false;
}

int Host::hid_open(const std::string& path) {
  std::string kind;
  std::uint64_t gen = 0;
  Board* b = board_of_path(path, kind, gen);
  // A path to a port or disk that exists still counts as not found here. Presence is tested before
  // the faults, so a vanished interface gives ENOENT even with a refusal set.
  if (!b || (kind != "bl" && kind != "hid")) return ENOENT;
  if (kind == "bl" && b->faults_.open_refused) return EACCES;
  if (kind == "hid" && b->faults_.run_open_refused) return EACCES;
  return 0;
}

bool Host::hid_present(const std::string& path) {
  std::string kind;
  std::uint64_t gen = 0;
  Board* b = board_of_path(path, kind, gen);
  return b && (kind == "bl" || kind == "hid");
}

// Picks the first reason that applies, so an empty report to a missing device is told as "no such
// device".
Board* Host::writable(const std::string& path, std::size_t length, std::string* why) {
  std::string kind;
  std::uint64_t gen = 0;
  Board* b = board_of_path(path, kind, gen);
  const char* reason = nullptr;
  if (!b || (kind != "bl" && kind != "hid"))
    reason = "no such device";
  else if (kind == "hid")
    reason = "the reboot interface takes no output reports";
  else if (length == 0)
    reason = "empty report";
  if (!reason) return b;
  if (why) *why = reason;
  return nullptr;
}

long Host::hid_write(const std::string& path, const std::uint8_t* report, std::size_t length,
                     std::string* why) {
  Board* b = writable(path, length, why);
  return b ? b->write_report(report, length, why) : -1;
}

long Host::hid_admit(const std::string& path, const std::uint8_t* report, std::size_t length,
                     std::uint8_t number, std::string* why) {
  Board* b = writable(path, length, why);
  return b ? b->admit_report(report, length, number, why) : -1;
}

long Host::hid_store(const std::string& path, const std::uint8_t* report, std::size_t length,
                     std::string* why) {
  Board* b = writable(path, length, why);
  return b ? b->store_report(report, length, why) : -1;
}

bool Host::hid_feature(const std::string& path, const std::uint8_t* report, std::size_t length,
                       std::string* why) {
  Board* b = feature_target(path, length, why);
  return b && b->feature(report, length, why);
}

bool Host::hid_feature_admit(const std::string& path, std::size_t length, std::uint8_t id,
                             std::string* why) {
  Board* b = feature_target(path, length, why);
  return b && b->admit_feature(length, id, why);
}

// The mirror of writable: here the running-mode interface is accepted and the bootloader refused.
// hid_feature and hid_feature_admit share it, so they agree on path and length.
Board* Host::feature_target(const std::string& path, std::size_t length, std::string* why) {
  std::string kind;
  std::uint64_t gen = 0;
  Board* b = board_of_path(path, kind, gen);
  if (!b || (kind != "bl" && kind != "hid")) {
    if (why) *why = "no such device";
    return nullptr;
  }
  if (kind == "bl") {
    if (why) *why = "the bootloader takes no feature reports";
    return nullptr;
  }
  if (length == 0) {
    if (why) *why = "empty report";
    return nullptr;
  }
  return b;
}

int Host::serial_open(const std::string& path) {
  std::string kind;
  std::uint64_t gen = 0;
  Board* b = board_of_path(path, kind, gen);
  if (!b || kind != "tty") return ENOENT;
  return b->faults_.serial_busy ? EBUSY : 0;
}

int Host::serial_set_baud(const std::string& path, int baud) {
  // The port is checked before the rate, so a bad rate on a missing port gives ENOENT, not EINVAL.
  int err = serial_open(path);
  if (err != 0) return err;
  if (baud <= 0) return EINVAL;
  std::string kind;
  std::uint64_t gen = 0;
  Board* b = board_of_path(path, kind, gen);
  b->baud_ = baud;
  // Setting this one rate doubles as a reboot request. The return of 0 says the rate was taken,
  // not that the board will reboot.
  if (baud == protocol::kRebootBaud) b->reboot_request("serial " + std::to_string(baud));
  return 0;
}

bool Host::disk_eject(const std::string& path, std::string* why) {
  std::string kind;
  std::uint64_t gen = 0;
  Board* b = board_of_path(path, kind, gen);
  if (!b || kind != "disk") {
    if (why) *why = "no such disk";
    return false;
  }
  // Counts down per request: with eject_refused at 2, two requests fail and the third goes
  // through.
  if (b->faults_.eject_refused > 0) {
    --b->faults_.eject_refused;
    b->log("ignored", "disk removal refused (eject_refused)");
    if (why) *why = "removal refused";
    return false;
  }
  // No hold is needed around this, as hid_shown does not depend on the disk.
  b->disk_present_ = false;
  b->log("eject", "USB disk removed");
  return true;
}

}  // namespace zobrin::sim
