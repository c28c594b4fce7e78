#include "presenter.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "configfs_gadget.h"
#include "descriptors.h"
#include "ffs_function.h"
#include "sim_protocol.h"

namespace zobrin::sim::usb {
namespace {

// HID class requests and descriptor types.
constexpr std::uint8_t kSetReport = 0x09, kSetIdle = 0x0A, kSetProtocol = 0x0B;
constexpr std::uint8_t kReportDescriptorType = 0x22;
constexpr std::uint8_t kOutputReport = 2, kFeatureReport = 3;
// CDC ACM requests.
constexpr std::uint8_t kSetLineCoding = 0x20, kGetLineCoding = 0x21, kSetControlLineState = 0x22,
                       kSendBreak = 0x23;

constexpr int kBusyRetryMs = 10;
constexpr off_t kDiskBytes = 4 << 20;
constexpr int kBusyGiveUpMs = 10000;

// The host's reasons for a busy board and for an interface no longer there.
const char* const kBusy = "busy erasing";
const char* const kGone = "no such device";

// The board's name in a path of the host ("sim:NAME:KINDGEN").
std::string board_of(const std::string& path) {
  const auto colon = path.rfind(':');
  return path.size() > 4 && colon > 4 ? path.substr(4, colon - 4) : "";
}

void say(const std::string& text) { std::fprintf(stderr, "zobrin_sim: usb: %s\n", text.c_str()); }

}  // namespace

// One function of a board's gadget: an interface the board presents now.
struct Presenter::Function {
  enum class Kind { bootloader, reboot_hid, serial } kind;
  std::string path;  // the host's path of the interface
  HidInfo hid;       // for the HID kinds
  std::size_t report_bytes = 0, feature_bytes = 0;
  Bytes report_descriptor;
  FfsFunction ffs;
};

// What a board presents, as the presenter shows it; a change rebuilds its gadget.
// Its disk counts only when the gadget is made: once removed by the host, the medium is gone
// but the device stays on the bus with its other functions, as a board's would.
struct Shown {
  std::vector<HidInfo> hid;
  std::vector<std::string> serial, disks;  // paths
  std::uint16_t vendor = 0, product = 0, release = 0;
  ModelInfo model{};
  bool serial_busy = false;   // its port is held by another program
  std::string serial_number;  // the device's, as the host gives it; empty: none
  bool operator==(const Shown& o) const {
    return hid == o.hid && serial == o.serial && vendor == o.vendor && product == o.product &&
           release == o.release && serial_number == o.serial_number;
  }
  bool empty() const { return hid.empty() && serial.empty(); }
};

struct Presenter::Board {
  std::string name, udc;
  Shown shown;
  std::unique_ptr<ConfigfsGadget> gadget;
  std::vector<std::unique_ptr<Function>> functions;
  // The USB disk: its path at the host, the lun's file attribute and its backing file, while
  // the board has not been told of its removal.
  std::string disk_path, lun_file, backing;
  std::atomic<bool> leaving{false};  // the presenter takes the gadget down: not a removal
  int held_tty = -1;                 // the board's port as another program holding it
};

namespace {

void answer_hid(HostAccess& host, const std::string& board, Presenter::Function& f,
                const usb_ctrlrequest& setup, Ep0& ep0) {
  const bool in = setup.bRequestType & USB_DIR_IN;
  const unsigned type = setup.bRequestType & USB_TYPE_MASK;
  const unsigned length = setup.wLength;
  if (type == USB_TYPE_STANDARD && in && setup.bRequest == USB_REQ_GET_DESCRIPTOR &&
      (setup.wValue >> 8) == kReportDescriptorType) {
    if (f.hid.descriptor == HidInfo::Descriptor::missing) return ep0.stall(true);
    ep0.send(f.report_descriptor.data(), std::min<std::size_t>(length, f.report_descriptor.size()));
    return;
  }
  if (type != USB_TYPE_CLASS) return ep0.stall(in);
  if (!in && (setup.bRequest == kSetIdle || setup.bRequest == kSetProtocol)) {
    ep0.ack();
    return;
  }
  if (in || setup.bRequest != kSetReport) return ep0.stall(in);  // GET_REPORT and the like
  const std::uint8_t number = setup.wValue & 0xFF;
  const unsigned report_type = setup.wValue >> 8;
  // The host leaves report number 0 out of the transfer; the board sees the report whole.
  const std::size_t whole = length + (number == 0 ? 1 : 0);
  std::vector<std::uint8_t> data, report;
  const auto take = [&]() {
    if (!ep0.read_data(data, length)) return false;
    report.clear();
    if (number == 0) report.push_back(0);
    report.insert(report.end(), data.begin(), data.end());
    return true;
  };
  if (report_type == kOutputReport && f.kind == Presenter::Function::Kind::bootloader) {
    long admitted = -1;
    std::string refusal;
    host.with_host(
        board, [&](Host& h) { admitted = h.hid_admit(f.path, nullptr, whole, number, &refusal); });
    // A board that has left does not answer: its device is about to leave the bus, which ends
    // the transfer as an unplugged board's would.
    if (admitted < 0 && refusal == kGone) return;
    // Refused before its bytes are taken: the host's write fails.
    if (admitted < 0) return ep0.stall(false);
    if (!take()) return;
    // The transfer is complete once its bytes are taken (dummy_hcd has no later status stage
    // to refuse): a block the board took while it starts erasing is kept until the erase is
    // done, as a device that holds the block back.
    const auto give_up =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyGiveUpMs);
    std::string why;
    long stored = -1;
    host.with_host(
        board, [&](Host& h) { stored = h.hid_store(f.path, report.data(), report.size(), &why); });
    while (stored < 0 && why == kBusy && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kBusyRetryMs));
      host.with_host(board, [&](Host& h) {
        stored = h.hid_admit(f.path, report.data(), report.size(), number, &why);
        if (stored >= 0) stored = h.hid_store(f.path, report.data(), report.size(), &why);
      });
    }
    return;
  }
  if (report_type == kFeatureReport && f.kind == Presenter::Function::Kind::reboot_hid) {
    bool admitted = false;
    host.with_host(board, [&](Host& h) { admitted = h.hid_feature_admit(f.path, whole, number); });
    // A refusal the board makes before it takes the bytes fails the host's request.
    if (!admitted) return ep0.stall(false);
    if (!take()) return;
    host.with_host(board, [&](Host& h) { h.hid_feature(f.path, report.data(), report.size()); });
    return;
  }
  // Report types this interface has none of.
  ep0.stall(false);
}

void answer_serial(HostAccess& host, const std::string& board, Presenter::Function& f,
                   const usb_ctrlrequest& setup, Ep0& ep0) {
  const bool in = setup.bRequestType & USB_DIR_IN;
  if ((setup.bRequestType & USB_TYPE_MASK) != USB_TYPE_CLASS) return ep0.stall(in);
  int open_error = 0;
  int baud = 9600;
  host.with_host(board, [&](Host& h) {
    open_error = h.serial_open(f.path);
    for (const SerialInfo& s : h.serial_ports())
      if (s.path == f.path) baud = s.baud;
  });
  switch (setup.bRequest) {
    case kGetLineCoding: {
      const std::uint8_t coding[7] = {static_cast<std::uint8_t>(baud),
                                      static_cast<std::uint8_t>(baud >> 8),
                                      static_cast<std::uint8_t>(baud >> 16),
                                      static_cast<std::uint8_t>(baud >> 24),
                                      0,
                                      0,
                                      8};
      ep0.send(coding, std::min<std::size_t>(setup.wLength, sizeof coding));
      return;
    }
    case kSetLineCoding: {
      // A port that cannot be opened refuses the request before its bytes are taken.
      if (open_error != 0 || setup.wLength < 4) return ep0.stall(false);
      std::vector<std::uint8_t> data;
      if (!ep0.read_data(data, setup.wLength) || data.size() < 4) return;
      const int rate = data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24);
      host.with_host(board, [&](Host& h) { h.serial_set_baud(f.path, rate); });
      return;
    }
    case kSetControlLineState:
    case kSendBreak:
      if (open_error != 0) return ep0.stall(false);
      ep0.ack();
      return;
    default:
      ep0.stall(in);
  }
}

}  // namespace

// The host removed the board's disk: by a SCSI eject (the lun's medium is gone) or by taking
// the device off its port (udisks2's power-off disables the port: the functions are disabled
// or suspended). The board is told once; a board that refuses the removal gets its medium
// back.
void Presenter::disk_removed(Board& b, const char* how) {
  std::lock_guard<std::mutex> lock(disk_mutex_);
  if (b.disk_path.empty() || b.leaving) return;
  const std::string path = b.disk_path;
  b.disk_path.clear();
  bool removed = false;
  host_.with_host(b.name, [&](Host& h) { removed = h.disk_eject(path); });
  say("board " + b.name + ": disk removed by the host (" + how + ")" +
      (removed ? "" : ", the board refused"));
  if (!removed) {
    write_attribute(b.lun_file, b.backing);
    b.disk_path = path;
  }
}

// A SCSI eject has closed the lun's medium by the time the host hears it done.
void Presenter::look_at_medium(Board& b) {
  {
    std::lock_guard<std::mutex> lock(disk_mutex_);
    if (b.disk_path.empty()) return;
  }
  std::ifstream lun(b.lun_file);
  std::string medium;
  std::getline(lun, medium);
  if (lun.is_open() && medium.empty()) disk_removed(b, "eject");
}

Presenter::Presenter(HostAccess& host, std::string configfs_root, std::string sysfs_root)
    : host_(host), configfs_root_(std::move(configfs_root)), sysfs_root_(std::move(sysfs_root)) {}

Presenter::~Presenter() { stop(); }

std::string Presenter::room_for(std::size_t boards) const {
  if (boards < udcs_.size()) return "";
  return "no USB device controller left for another board (" + std::to_string(udcs_.size()) +
         " present, one per board: load dummy_hcd with num=N for more)";
}

std::string Presenter::start() {
  udcs_ = usb::udcs_present(sysfs_root_);
  if (udcs_.empty())
    return "no USB device controller in " + sysfs_root_ + "/class/udc (modprobe dummy_hcd num=N)";
  if (::access(configfs_root_.c_str(), W_OK) != 0)
    return "cannot make gadgets in " + configfs_root_ + ": " + std::strerror(errno);
  const char* tmp = std::getenv("TMPDIR");
  std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/zobrin_sim_usb.XXXXXX";
  if (!::mkdtemp(base.data()))
    return "cannot make a folder for functionfs: " + std::string(std::strerror(errno));
  mount_root_ = base;
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  watch_fd_ = host_.watch();
  if (stop_fd_ < 0 || watch_fd_ < 0) return "cannot watch the boards";
  reconcile();
  thread_ = std::thread([this] { run(); });
  return "";
}

void Presenter::run() {
  for (;;) {
    // Serial ports and disks come and go with the board's state without a change the boards
    // tell, so the boards are looked at in short turns as well.
    pollfd p[2] = {{watch_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    ::poll(p, 2, 50);
    if (p[1].revents) return;
    std::uint64_t raised = 0;
    ssize_t ignored = ::read(watch_fd_, &raised, sizeof raised);
    (void)ignored;
    reconcile();
  }
}

void Presenter::reconcile() {
  std::map<std::string, Shown> now;
  std::vector<std::string> order;
  host_.with_host("", [&](Host& h) {
    h.update();
    for (const std::string& name : h.names()) {
      sim::Board* b = h.find(name);
      if (!b) continue;
      Shown s;
      s.hid = b->hid_shown();
      s.model = b->model();
      s.serial_busy = b->faults().serial_busy;
      s.serial_number = b->serial_number();
      now[name] = s;
      order.push_back(name);
    }
    for (const SerialInfo& p : h.serial_ports()) {
      auto it = now.find(board_of(p.path));
      if (it == now.end()) continue;
      it->second.serial.push_back(p.path);
      it->second.vendor = p.vendor;
      it->second.product = p.product;
      it->second.release = 0x0100;
    }
    for (const DiskInfo& d : h.disks()) {
      auto it = now.find(board_of(d.path));
      if (it != now.end()) it->second.disks.push_back(d.path);
    }
  });
  for (auto& [name, s] : now) {
    if (!s.hid.empty()) {
      s.vendor = s.hid.front().vendor;
      s.product = s.hid.front().product;
      s.release = s.hid.front().release;
    }
  }
  for (auto it = boards_.begin(); it != boards_.end();) {
    if (now.count(it->first)) {
      ++it;
      continue;
    }
    take_down(*it->second);
    it = boards_.erase(it);
  }
  for (auto& [name, b] : boards_) look_at_medium(*b);
  for (auto& [name, b] : boards_) {
    const auto it = now.find(name);
    hold_port(*b, it != now.end() && it->second.serial_busy && !it->second.serial.empty());
  }
  for (const std::string& name : order) {
    const Shown& s = now[name];
    auto it = boards_.find(name);
    if (it == boards_.end()) {
      std::string udc;
      for (const std::string& u : udcs_) {
        const bool taken = std::any_of(boards_.begin(), boards_.end(),
                                       [&](const auto& e) { return e.second->udc == u; });
        if (!taken) {
          udc = u;
          break;
        }
      }
      if (udc.empty()) continue;  // refused at its add; one added past that is not shown
      auto b = std::make_unique<Board>();
      b->name = name;
      b->udc = udc;
      it = boards_.emplace(name, std::move(b)).first;
    } else if (it->second->shown == s) {
      continue;  // a gadget that could not be made is tried again at the board's next change
    }
    Board& b = *it->second;
    take_down(b);
    b.shown = s;
    if (!s.empty()) build(b);
  }
}

// A port that cannot be opened is, on this system, one another program holds: the presenter
// holds it so, exclusive and locked, while the board's serial_busy fault is set.
void Presenter::hold_port(Board& b, bool hold) {
  if (!hold) {
    if (b.held_tty >= 0) ::close(b.held_tty);
    b.held_tty = -1;
    return;
  }
  if (b.held_tty >= 0 || !b.gadget) return;
  // The host side of UDC dummy_udc.K is the device on dummy_hcd.K's root port.
  const std::string hcd = "dummy_hcd" + b.udc.substr(b.udc.find('.'));
  std::error_code ec;
  for (const auto& tty : std::filesystem::directory_iterator(sysfs_root_ + "/class/tty", ec)) {
    const std::string device = std::filesystem::canonical(tty.path() / "device", ec).string();
    if (ec || device.find("/" + hcd + "/") == std::string::npos) continue;
    const int fd = ::open(("/dev/" + tty.path().filename().string()).c_str(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    ::ioctl(fd, TIOCEXCL);
    ::flock(fd, LOCK_EX | LOCK_NB);
    b.held_tty = fd;
    return;
  }
}

void Presenter::take_down(Board& b) {
  hold_port(b, false);
  b.leaving = true;
  if (b.gadget) b.gadget->unbind();
  for (auto& f : b.functions) f->ffs.stop();
  b.functions.clear();
  if (b.gadget) b.gadget->remove();
  b.gadget.reset();
  std::lock_guard<std::mutex> lock(disk_mutex_);
  if (!b.backing.empty()) ::unlink(b.backing.c_str());
  b.backing.clear();
  b.disk_path.clear();
  b.leaving = false;
}

void Presenter::build(Board& b) {
  const Shown& s = b.shown;
  const unsigned long id = ++made_;
  const std::string tag = "zb" + std::to_string(id);
  b.gadget = std::make_unique<ConfigfsGadget>(configfs_root_, "zobrin_" + tag);
  DeviceIds ids;
  ids.vendor = s.vendor;
  ids.product = s.product;
  ids.release = s.release;
  ids.product_name = s.model.name ? s.model.name : "Zobrin";
  ids.serial = s.serial_number;
  std::string e = b.gadget->create(ids);
  const auto fail = [&](const std::string& why) {
    say("board " + b.name + ": " + why);
    take_down(b);
  };
  if (!e.empty()) return fail(e);
  for (const HidInfo& h : s.hid) {
    auto f = std::make_unique<Function>();
    const bool bootloader = h.product == protocol::kBootloaderProductId;
    f->kind = bootloader ? Function::Kind::bootloader : Function::Kind::reboot_hid;
    f->path = h.path;
    f->hid = h;
    const bool arm = s.model.family == Family::arm;
    // The report's bytes after its number: the bootloader's block and header, the reboot
    // request's guard.
    f->report_bytes = bootloader ? (arm ? 64 : 2) + s.model.block_size : 0;
    f->feature_bytes = bootloader ? 0 : sizeof protocol::kRebootGuard;
    f->report_descriptor = report_descriptor(h, f->report_bytes, f->feature_bytes);
    b.functions.push_back(std::move(f));
  }
  for (const std::string& path : s.serial) {
    auto f = std::make_unique<Function>();
    f->kind = Function::Kind::serial;
    f->path = path;
    b.functions.push_back(std::move(f));
  }
  for (std::size_t i = 0; i < b.functions.size(); ++i) {
    Function& f = *b.functions[i];
    const std::string instance = tag + "_" + std::to_string(i);
    e = b.gadget->add_function("ffs", instance);
    if (!e.empty()) return fail(e);
    const bool serial = f.kind == Function::Kind::serial;
    const Bytes descriptors =
        serial ? acm_function_descriptors() : hid_function_descriptors(f.report_descriptor.size());
    const std::string name = b.name;
    HostAccess& host = host_;
    Function* fp = &f;
    Board* disk_board = nullptr;
    if (!s.disks.empty()) {
      Board* bp = &b;
      disk_board = bp;
      f.ffs.on_event = [this, bp](int event) {
        if (event == FUNCTIONFS_DISABLE || event == FUNCTIONFS_SUSPEND)
          disk_removed(*bp, "the device taken off its port");
      };
    }
    // A request that follows the disk's eject finds the board told of it first, as the board's
    // own firmware would have seen the eject before the request: the periodic look may not
    // have come round yet.
    e = f.ffs.start(
        instance, mount_root_ + "/" + instance, descriptors, no_strings(),
        [this, &host, name, fp, serial, disk_board](const usb_ctrlrequest& setup, Ep0& ep0) {
          if (disk_board) look_at_medium(*disk_board);
          if (serial)
            answer_serial(host, name, *fp, setup, ep0);
          else
            answer_hid(host, name, *fp, setup, ep0);
        });
    if (!e.empty()) return fail(e);
  }
  if (!s.disks.empty()) {
    b.backing = mount_root_ + "/" + tag + ".disk";
    const int fd = ::open(b.backing.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, kDiskBytes) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) return fail("cannot make the disk's backing file " + b.backing);
    e = b.gadget->add_function("mass_storage", tag);
    const std::string lun = b.gadget->function_dir("mass_storage", tag) + "/lun.0";
    if (e.empty()) e = write_attribute(lun + "/removable", "1");
    if (e.empty()) e = write_attribute(lun + "/file", b.backing);
    if (!e.empty()) return fail(e);
    b.lun_file = lun + "/file";
    b.disk_path = s.disks.front();
  }
  e = b.gadget->bind(b.udc);
  if (!e.empty()) return fail(e);
}

void Presenter::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
    (void)ignored;
    thread_.join();
  }
  for (auto& [name, b] : boards_) take_down(*b);
  boards_.clear();
  if (watch_fd_ >= 0) host_.unwatch(watch_fd_);
  watch_fd_ = -1;
  if (stop_fd_ >= 0) ::close(stop_fd_);
  stop_fd_ = -1;
  if (!mount_root_.empty()) ::rmdir(mount_root_.c_str());
  mount_root_.clear();
}

}  // namespace zobrin::sim::usb
