#include "configfs_gadget.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace zobrin::sim::usb {
namespace fs = std::filesystem;
namespace {

std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
  return b;
}

std::string make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
    return "cannot make " + path + ": " + std::strerror(errno);
  return "";
}

}  // namespace

std::string write_attribute(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + path + ": " + std::strerror(errno);
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int error = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    return "cannot write '" + text + "' to " + path + ": " + std::strerror(error);
  return "";
}

ConfigfsGadget::ConfigfsGadget(std::string configfs_root, std::string name)
    : dir_(std::move(configfs_root) + "/" + std::move(name)) {}

std::string ConfigfsGadget::create(const DeviceIds& ids) {
  std::string e = make_dir(dir_);
  if (!e.empty()) return e;
  created_ = true;
  const std::pair<const char*, std::string> attributes[] = {
      {"idVendor", hex4(ids.vendor)},
      {"idProduct", hex4(ids.product)},
      {"bcdDevice", hex4(ids.release)},
      {"bcdUSB", "0x0200"},
  };
  for (const auto& [name, value] : attributes) {
    e = write_attribute(dir_ + "/" + name, value);
    if (!e.empty()) return e;
  }
  for (const char* d : {"/strings/0x409", "/configs/c.1", "/configs/c.1/strings/0x409"}) {
    e = make_dir(dir_ + d);
    if (!e.empty()) return e;
  }
  const std::pair<const char*, std::string> strings[] = {
      {"/strings/0x409/manufacturer", "Zobrin"},
      {"/strings/0x409/product", ids.product_name},
      {"/strings/0x409/serialnumber", ids.serial},
      {"/configs/c.1/strings/0x409/configuration", "Zobrin"},
      {"/configs/c.1/MaxPower", "100"},
  };
  for (const auto& [name, value] : strings) {
    if (value.empty()) continue;
    e = write_attribute(dir_ + name, value);
    if (!e.empty()) return e;
  }
  return "";
}

std::string ConfigfsGadget::function_dir(const std::string& type,
                                         const std::string& instance) const {
  return dir_ + "/functions/" + type + "." + instance;
}

std::string ConfigfsGadget::add_function(const std::string& type, const std::string& instance) {
  const std::string dir = function_dir(type, instance);
  std::string e = make_dir(dir);
  if (!e.empty()) return e;
  functions_.push_back(type + "." + instance);
  const std::string link = dir_ + "/configs/c.1/" + type + "." + instance;
  if (::symlink(dir.c_str(), link.c_str()) != 0)
    return "cannot link " + dir + ": " + std::strerror(errno);
  return "";
}

std::string ConfigfsGadget::bind(const std::string& udc) {
  std::string e = write_attribute(dir_ + "/UDC", udc);
  if (e.empty()) bound_ = true;
  return e;
}

void ConfigfsGadget::unbind() {
  if (!bound_) return;
  write_attribute(dir_ + "/UDC", "\n");
  bound_ = false;
}

void ConfigfsGadget::remove() {
  if (!created_) return;
  unbind();
  // Configfs takes its folders down in the reverse order of their making.
  for (auto it = functions_.rbegin(); it != functions_.rend(); ++it)
    ::unlink((dir_ + "/configs/c.1/" + *it).c_str());
  ::rmdir((dir_ + "/configs/c.1/strings/0x409").c_str());
  ::rmdir((dir_ + "/configs/c.1").c_str());
  for (auto it = functions_.rbegin(); it != functions_.rend(); ++it)
    ::rmdir((dir_ + "/functions/" + *it).c_str());
  functions_.clear();
  ::rmdir((dir_ + "/strings/0x409").c_str());
  ::rmdir(dir_.c_str());
  created_ = false;
}

std::vector<std::string> udcs_present(const std::string& sysfs_root) {
  std::vector<std::pair<long, std::string>> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sysfs_root + "/class/udc", ec)) {
    const std::string name = entry.path().filename().string();
    const auto dot = name.rfind('.');
    long n = dot == std::string::npos ? 0 : std::strtol(name.c_str() + dot + 1, nullptr, 10);
    found.emplace_back(n, name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [n, name] : found) out.push_back(name);
  return out;
}

}  // namespace zobrin::sim::usb
