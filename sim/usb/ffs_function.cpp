#include "ffs_function.h"

#include <fcntl.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zobrin::sim::usb {
namespace {

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_all(int fd, const std::vector<std::uint8_t>& b) {
  const ssize_t n = ::write(fd, b.data(), b.size());
  return n == static_cast<ssize_t>(b.size());
}

}  // namespace

bool Ep0::read_data(std::vector<std::uint8_t>& data, std::size_t length) {
  data.assign(length, 0);
  for (;;) {
    const ssize_t n = ::read(fd_, data.data(), length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    data.resize(static_cast<std::size_t>(n));
    return true;
  }
}

bool Ep0::send(const std::uint8_t* data, std::size_t length) {
  static const std::uint8_t none = 0;
  // A request without data takes its status stage from a read of nothing (OUT) or a write.
  for (;;) {
    const ssize_t n =
        length == 0 ? ::read(fd_, const_cast<std::uint8_t*>(&none), 0) : ::write(fd_, data, length);
    if (n < 0 && errno == EINTR) continue;
    return n >= 0;
  }
}

void Ep0::stall(bool in) {
  // FunctionFS stalls a request on a transfer the other way round than its data stage.
  std::uint8_t byte = 0;
  ssize_t ignored = in ? ::read(fd_, &byte, 1) : ::write(fd_, &byte, 1);
  (void)ignored;
}

std::string FfsFunction::start(const std::string& instance, const std::string& mount_dir,
                               const std::vector<std::uint8_t>& descriptors,
                               const std::vector<std::uint8_t>& strings, Handler handler) {
  mount_dir_ = mount_dir;
  if (::mkdir(mount_dir.c_str(), 0700) != 0 && errno != EEXIST)
    return sys_error("cannot make " + mount_dir);
  if (::mount(instance.c_str(), mount_dir.c_str(), "functionfs", 0, nullptr) != 0)
    return sys_error("cannot mount functionfs " + instance);
  mounted_ = true;
  ep0_ = ::open((mount_dir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
  if (ep0_ < 0) return sys_error("cannot open ep0 of " + instance);
  if (!write_all(ep0_, descriptors)) return sys_error("descriptors refused by " + instance);
  if (!write_all(ep0_, strings)) return sys_error("strings refused by " + instance);
  // The endpoints are opened and held, unused: a host that reads the interrupt IN endpoint
  // is told nothing (NAK), as a board with nothing to say.
  for (int i = 1;; ++i) {
    const int fd = ::open((mount_dir + "/ep" + std::to_string(i)).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) break;
    endpoints_.push_back(fd);
  }
  stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_fd_ < 0) return sys_error("eventfd");
  handler_ = std::move(handler);
  thread_ = std::thread([this] { run(); });
  return "";
}

void FfsFunction::run() {
  Ep0 ep0(ep0_);
  for (;;) {
    pollfd p[2] = {{ep0_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents) return;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    usb_functionfs_event events[8];
    const ssize_t n = ::read(ep0_, events, sizeof events);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return;
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(n) / sizeof events[0]; ++i) {
      if (events[i].type == FUNCTIONFS_SETUP) {
        handler_(events[i].u.setup, ep0);
      } else if (on_event) {
        on_event(events[i].type);
      }
    }
  }
}

void FfsFunction::stop() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    ssize_t ignored = ::write(stop_fd_, &one, sizeof one);
    (void)ignored;
    thread_.join();
  }
  if (stop_fd_ >= 0) ::close(stop_fd_);
  stop_fd_ = -1;
  for (int fd : endpoints_) ::close(fd);
  endpoints_.clear();
  if (ep0_ >= 0) ::close(ep0_);
  ep0_ = -1;
  if (mounted_) ::umount2(mount_dir_.c_str(), MNT_DETACH);
  mounted_ = false;
  if (!mount_dir_.empty()) ::rmdir(mount_dir_.c_str());
  mount_dir_.clear();
}

}  // namespace zobrin::sim::usb
