// Windows reboot-request host: device installation (SetupDi), configuration manager (CM) and
// serial-port calls; HID interfaces through the shared HID layer's Windows backend.
#include <windows.h>
// windows.h first: the others need its types.
#include <cfgmgr32.h>
#include <setupapi.h>

#include <cstdlib>
#include <cstring>

#include "hid_host.h"
#include "reboot_hid.h"
#include "reboot_requests.h"
#include "sim_environment.h"

namespace zobrin {
namespace {

// The system's interface class of disk devices.
constexpr GUID kDiskInterfaceClass = {
    0x53f56307, 0xb6bf, 0x11d0, {0x94, 0xf2, 0x00, 0xa0, 0xc9, 0x1e, 0xfb, 0x8b}};

// The number of bytes the text calls may fill. The buffers below are zeroed and one or two bytes
// longer, so their text ends in a NUL even when a call fills the whole allowance.
constexpr DWORD kTextMax = 1024;

// Owns a SetupDi device set. Copying is deleted because two owners would destroy the same set
// twice.
class DeviceList {
 public:
  explicit DeviceList(HDEVINFO info) : info_(info) {}
  ~DeviceList() {
    if (ok()) SetupDiDestroyDeviceInfoList(info_);
  }
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;
  bool ok() const { return info_ != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return info_; }

 private:
  HDEVINFO info_;
};

// Owns the port's handle and closes it on destruction. A successful save_config must come first:
// without it set_baud and restore_config return false and leave the port as it is.
class WindowsSerialPort : public SerialPort {
 public:
  explicit WindowsSerialPort(HANDLE handle) : handle_(handle) {}
  ~WindowsSerialPort() override { CloseHandle(handle_); }
  bool save_config() override {
    // The call reads the buffer's size here and writes back the size it used, so it is set anew
    // before each save.
    size_ = sizeof saved_;
    return saved_ok_ = GetCommConfig(handle_, &saved_, &size_) != 0;
  }
  bool set_baud(int baud) override {
    if (!saved_ok_) return false;
    // Only the copy gets the new rate; saved_ stays as read, for restore_config.
    COMMCONFIG changed = saved_;
    changed.dcb.BaudRate = static_cast<DWORD>(baud);
    return SetCommConfig(handle_, &changed, size_) != 0;
  }
  bool restore_config() override {
    return saved_ok_ && SetCommConfig(handle_, &saved_, size_) != 0;
  }

 private:
  HANDLE handle_;
  COMMCONFIG saved_{};
  DWORD size_ = sizeof(COMMCONFIG);
  bool saved_ok_ = false;
};

// Must run right after the failed call, since another system call may replace the thread's last
// error. When the system has no text for it, n is 0 and the result is empty.
std::string last_error_text() {
  char text[257] = {0};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           GetLastError(), 0, text, 256, nullptr);
  return std::string(text, n);
}

class WindowsRebootHost : public RebootHost {
 public:
  WindowsRebootHost() : hid_(make_hid_host()) {}

  bool list_serial_devices(std::vector<SerialDevice>& out) override {
    GUID guid;
    DWORD guids = 0;
    if (!SetupDiClassGuidsFromNameA("Ports", &guid, 1, &guids) || guids == 0) return false;
    DeviceList list(SetupDiGetClassDevsA(&guid, nullptr, nullptr, DIGCF_PRESENT));
    if (!list.ok()) return false;
    for (DWORD i = 0;; ++i) {
      SP_DEVINFO_DATA data{};
      data.cbSize = sizeof data;
      if (!SetupDiEnumDeviceInfo(list.get(), i, &data)) break;
      SerialDevice d;
      d.instance = static_cast<long>(data.DevInst);
      // Two spare zero bytes let the walk below end on unterminated data: 1024 bytes without a NUL
      // make one string, p moves to ids + 1025, and the zero there stops it.
      char ids[kTextMax + 2] = {0};
      DWORD type = 0;
      if (SetupDiGetDeviceRegistryPropertyA(list.get(), &data, SPDRP_HARDWAREID, &type,
                                            reinterpret_cast<BYTE*>(ids), kTextMax, nullptr)) {
        d.ids_read = true;
        d.ids_multi = type == REG_MULTI_SZ;
        // Steps from string to string until the empty one that closes the list: for "A\0B\0\0", p
        // stands at 0, 2 and then 4, where it stops.
        for (const char* p = ids; *p && p < ids + kTextMax; p += std::strlen(p) + 1)
          d.hardware_ids.emplace_back(p);
      }
      HKEY key = SetupDiOpenDevRegKey(list.get(), &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
      // This call reports failure as INVALID_HANDLE_VALUE, not null. The device is listed even so,
      // with key_opened false.
      if (key != INVALID_HANDLE_VALUE) {
        d.key_opened = true;
        char name[kTextMax + 1] = {0};
        DWORD size = kTextMax;
        DWORD value_type = 0;
        if (RegQueryValueExA(key, "PortName", nullptr, &value_type, reinterpret_cast<BYTE*>(name),
                             &size) == ERROR_SUCCESS &&
            value_type == REG_SZ) {
          d.port_name_read = true;
          // A registry string may be stored without its NUL, so the length is bounded.
          d.port_name.assign(name, strnlen(name, kTextMax));
        }
        RegCloseKey(key);
      }
      out.push_back(std::move(d));
    }
    return true;
  }

  bool port_path(const std::string& port_name, std::string& path) override {
    return com_port_path(port_name, path);
  }

  std::unique_ptr<SerialPort> open_serial(const std::string& path,
                                          std::string& error_text) override {
    // Share mode 0 opens the port exclusively, so this fails while another program holds it.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error_text = last_error_text();
      return nullptr;
    }
    return std::make_unique<WindowsSerialPort>(h);
  }

  void list_hid_interfaces(std::vector<HidInterface>& out) override {
    zobrin::list_hid_interfaces(*hid_, out);
  }

  bool list_disks(std::vector<DiskDevice>& out) override {
    out.clear();
    chains_.clear();
    DeviceList list(SetupDiGetClassDevsA(&kDiskInterfaceClass, nullptr, nullptr,
                                         DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!list.ok()) return false;
    for (DWORD i = 0;; ++i) {
      SP_DEVINFO_DATA data{};
      data.cbSize = sizeof data;
      if (!SetupDiEnumDeviceInfo(list.get(), i, &data)) break;
      DiskDevice disk;
      std::vector<DEVINST> nodes;
      // Climbs from the disk's own node (level 0) through its parents until CM_Get_Parent fails,
      // as it does at the root of the device tree.
      for (DEVINST node = data.DevInst;;) {
        char id[kTextMax + 1] = {0};
        if (CM_Get_Device_ID_ExA(node, id, kTextMax, 0, nullptr) == CR_SUCCESS)
          disk.chain.emplace_back(id);
        else
          disk.chain.emplace_back();
        // Pushed for each chain entry, even one whose ID could not be read and is empty, so a
        // level means the same node in both lists.
        nodes.push_back(node);
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
        node = parent;
      }
      out.push_back(std::move(disk));
      chains_.push_back(std::move(nodes));
    }
    return true;
  }

  // Both indices refer to the latest list_disks call; out of range returns false.
  bool request_eject(std::size_t disk, std::size_t level) override {
    if (disk >= chains_.size() || level >= chains_[disk].size()) return false;
    // With a veto buffer the system answers instead of asking the user in a dialog.
    PNP_VETO_TYPE veto = PNP_VetoTypeUnknown;
    char veto_name[MAX_PATH] = {0};
    return CM_Request_Device_EjectA(chains_[disk][level], &veto, veto_name, MAX_PATH, 0) ==
           CR_SUCCESS;
  }

 private:
  std::unique_ptr<HidHost> hid_;
  // Device nodes by disk and level, parallel to the chains list_disks hands out.
  std::vector<std::vector<DEVINST>> chains_;
};

}  // namespace

std::unique_ptr<RebootHost> make_reboot_host() {
  // A simulator socket given by the environment takes precedence over the real devices.
  if (const auto sim = sim_socket_from_environment()) return make_sim_reboot_host(*sim);
  return std::make_unique<WindowsRebootHost>();
}

}  // namespace zobrin
