// Windows host HID backend: the HID class's device interfaces through SetupDi, identity and
// descriptor through HidD/HidP, synchronous file handles for writing reports, HidD_SetFeature
// for feature reports; arrivals and departures from the configuration manager's
// device-interface notifications.
#include <windows.h>
// windows.h first: the others need its types.
#include <setupapi.h>
// These headers declare C functions without saying so to C++.
extern "C" {
#include <hidsdi.h>
// hidsdi.h brings the usage types hidpi.h needs.
#include <hidpi.h>
}

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "hid_claim_windows.h"
#include "hid_host.h"
#include "sim_environment.h"

namespace zobrin {
namespace {

std::string to_utf8(const wchar_t* text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::wstring to_wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

// The system's words for an error number, without the line break it ends them with. Asked for
// in UTF-16, so that a message in a language outside the ANSI code page reaches the log whole.
std::string error_text(DWORD error) {
  wchar_t text[512] = {0};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, error, 0, text, 511, nullptr);
  text[n < 511 ? n : 511] = L'\0';
  std::string s = to_utf8(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.empty()) s = "error " + std::to_string(error);
  return s;
}

HidOpenFailure open_failure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
      return HidOpenFailure::gone;
    case ERROR_ACCESS_DENIED:
      return HidOpenFailure::no_permission;
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return HidOpenFailure::busy;
    default:
      return HidOpenFailure::other;
  }
}

HidOutputValue output_value(const HIDP_VALUE_CAPS& c) {
  return {c.UsagePage, c.IsRange ? c.Range.UsageMin : c.NotRange.Usage};
}

class WindowsHidConnection : public HidConnection {
 public:
  WindowsHidConnection(HANDLE handle, std::wstring path)
      : handle_(handle), path_(std::move(path)) {}
  ~WindowsHidConnection() override {
    CloseHandle(handle_);
    release_hid_claim(claim_);
  }

  bool attributes(HidAttributes& out) override {
    HIDD_ATTRIBUTES a{};
    a.Size = sizeof a;
    if (!HidD_GetAttributes(handle_, &a)) return false;
    out.vendor = a.VendorID;
    out.product = a.ProductID;
    out.release = a.VersionNumber;
    return true;
  }

  HidCapsResult caps(HidCaps& out, std::string& reason) override {
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(handle_, &data)) {
      reason = error_text(GetLastError());
      return HidCapsResult::descriptor_failed;
    }
    HIDP_CAPS caps{};
    const NTSTATUS caps_status = HidP_GetCaps(data, &caps);
    if (caps_status != HIDP_STATUS_SUCCESS) {
      char text[32];
      std::snprintf(text, sizeof text, "status 0x%08lX", static_cast<unsigned long>(caps_status));
      reason = text;
      HidD_FreePreparsedData(data);
      return HidCapsResult::caps_failed;
    }
    out.usage_page = caps.UsagePage;
    out.usage = caps.Usage;
    out.output_values.clear();
    // Any usage page, link collection and usage, with room for one: a bootloader has exactly
    // one output value. When there are more, list them all so the caller sees how many.
    HIDP_VALUE_CAPS one{};
    USHORT count = 1;
    const NTSTATUS status = HidP_GetSpecificValueCaps(HidP_Output, 0, 0, 0, &one, &count, data);
    if (status == HIDP_STATUS_SUCCESS && count == 1) {
      out.output_values.push_back(output_value(one));
    } else if (status == HIDP_STATUS_BUFFER_TOO_SMALL && caps.NumberOutputValueCaps > 1) {
      std::vector<HIDP_VALUE_CAPS> all(caps.NumberOutputValueCaps);
      count = caps.NumberOutputValueCaps;
      if (HidP_GetSpecificValueCaps(HidP_Output, 0, 0, 0, all.data(), &count, data) ==
          HIDP_STATUS_SUCCESS) {
        for (USHORT i = 0; i < count && i < all.size(); ++i)
          out.output_values.push_back(output_value(all[i]));
      }
    }
    HidD_FreePreparsedData(data);
    return HidCapsResult::ok;
  }

  long write_report(const std::uint8_t* report, std::size_t length, std::string& reason) override {
    DWORD written = 0;
    if (length > MAXDWORD) {
      reason = error_text(ERROR_INVALID_PARAMETER);
      return -1;
    }
    if (!WriteFile(handle_, report, static_cast<DWORD>(length), &written, nullptr)) {
      reason = error_text(GetLastError());
      return -1;
    }
    return static_cast<long>(written);
  }

  bool send_feature(const std::uint8_t* report, std::size_t length, std::string& reason) override {
    if (length > MAXDWORD) {
      reason = error_text(ERROR_INVALID_PARAMETER);
      return false;
    }
    // The call takes a writable buffer.
    std::vector<std::uint8_t> buffer(report, report + length);
    if (HidD_SetFeature(handle_, buffer.data(), static_cast<ULONG>(buffer.size()))) return true;
    reason = error_text(GetLastError());
    return false;
  }

  bool present() override {
    PHIDP_PREPARSED_DATA data = nullptr;
    if (!HidD_GetPreparsedData(handle_, &data)) return false;
    HidD_FreePreparsedData(data);
    return true;
  }

  // Every program opens the interface shared for reading and writing, so the handle itself
  // cannot hold the board: the claim is an object of its own, named after the interface.
  bool claim() override {
    if (claim_ == nullptr) claim_ = take_hid_claim(path_);
    return claim_ != nullptr;
  }

 private:
  HANDLE handle_;
  std::wstring path_;
  void* claim_ = nullptr;
};

// The configuration manager's notification calls, declared from what they take: the cross
// compiler's headers lack them, and older systems lack the calls, so they are looked up in
// cfgmgr32.dll when wanted.
namespace cm {
constexpr DWORD kFilterDeviceInterface = 0;  // the filter's type: one interface class
constexpr DWORD kInterfaceArrival = 0;       // actions told to the callback
constexpr DWORD kInterfaceRemoval = 1;
constexpr DWORD kSuccess = 0;  // CONFIGRET
constexpr std::size_t kMaxDeviceIdLength = 200;
struct NotifyFilter {
  DWORD size;  // of the whole structure, checked by the call
  DWORD flags;
  DWORD type;
  DWORD reserved;
  union {
    GUID interface_class;
    HANDLE target;
    WCHAR instance_id[kMaxDeviceIdLength];
  } u;
};
static_assert(sizeof(NotifyFilter) == 416, "the size the call checks");
using Callback = DWORD(CALLBACK*)(HANDLE notification, void* context, DWORD action,
                                  const void* event_data, DWORD event_data_size);
using Register = DWORD(WINAPI*)(NotifyFilter* filter, void* context, Callback callback,
                                HANDLE* notification);
using Unregister = DWORD(WINAPI*)(HANDLE notification);
}  // namespace cm

// Told on a thread of the system's pool. Unregistering waits for a callback under way, so
// none runs once the destructor returns.
class WindowsChangeWatch : public HidChangeWatch {
 public:
  WindowsChangeWatch(HMODULE library, cm::Unregister unregister, std::function<void()> on_change)
      : library_(library), unregister_(unregister), on_change_(std::move(on_change)) {}
  ~WindowsChangeWatch() override {
    if (notification_) unregister_(notification_);
    FreeLibrary(library_);
  }
  // CONFIGRET of the registration.
  DWORD start(cm::Register register_call) {
    cm::NotifyFilter filter{};
    filter.size = sizeof filter;
    filter.type = cm::kFilterDeviceInterface;
    HidD_GetHidGuid(&filter.u.interface_class);
    const DWORD result = register_call(&filter, this, &WindowsChangeWatch::told, &notification_);
    if (result != cm::kSuccess) notification_ = nullptr;
    return result;
  }

 private:
  static DWORD CALLBACK told(HANDLE, void* context, DWORD action, const void*, DWORD) {
    if (action == cm::kInterfaceArrival || action == cm::kInterfaceRemoval)
      static_cast<WindowsChangeWatch*>(context)->on_change_();
    return ERROR_SUCCESS;
  }

  HMODULE library_;
  cm::Unregister unregister_;
  std::function<void()> on_change_;
  HANDLE notification_ = nullptr;
};

// A function of library by name, as the type it is declared with here.
template <typename Function>
Function library_function(HMODULE library, const char* name) {
  // Through the one function type a cast to any other is meant to go by.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

class WindowsHidHost : public HidHost {
 public:
  bool enumerate(std::vector<std::string>& paths) override {
    paths.clear();
    GUID guid;
    HidD_GetHidGuid(&guid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA iface{};
      iface.cbSize = sizeof iface;
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &iface)) break;
      DWORD size = 0;
      SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &size, nullptr);
      if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
      std::vector<std::uint8_t> buffer(size, 0);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
      if (!SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, size, nullptr, nullptr)) continue;
      std::string path = to_utf8(detail->DevicePath);
      if (!path.empty()) paths.push_back(std::move(path));
    }
    SetupDiDestroyDeviceInfoList(set);
    return true;
  }

  std::unique_ptr<HidConnection> open(const std::string& path, HidOpenError* error) override {
    const std::wstring wide = to_wide(path);
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (error) {
        error->failure = open_failure(e);
        error->text = error_text(e);
        error->hint.clear();
      }
      return nullptr;
    }
    return std::make_unique<WindowsHidConnection>(h, wide);
  }

  // A handle without read or write access is enough to ask, and is given where an open for
  // writing is refused (an interface held exclusively, or another user's).
  std::string serial_number_unopened(const std::string& path) override {
    const std::wstring wide = to_wide(path);
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    // A USB string holds at most 126 UTF-16 units.
    wchar_t text[128] = {0};
    const BOOLEAN got = HidD_GetSerialNumberString(h, text, sizeof text - sizeof text[0]);
    CloseHandle(h);
    text[127] = L'\0';
    return got ? to_utf8(text) : std::string();
  }

  // The interface path carries its device's instance path between its prefix and its class
  // identifier, with "#" for each backslash: "\\?\hid#vid_16c0&pid_0478#6&2b7a2b0e&0&0000#{...}".
  std::string location(const std::string& path) override {
    std::string s = path;
    if (s.rfind("\\\\?\\", 0) == 0) s.erase(0, 4);
    const std::size_t guid = s.rfind("#{");
    if (guid == std::string::npos || guid == 0) return {};
    s.resize(guid);
    for (char& c : s) {
      if (c == '#') c = '\\';
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  }

  std::unique_ptr<HidChangeWatch> watch_changes(std::function<void()> on_change,
                                                std::string* reason) override {
    const auto refuse = [reason](std::string why) -> std::unique_ptr<HidChangeWatch> {
      if (reason) *reason = std::move(why);
      return nullptr;
    };
    HMODULE library = LoadLibraryW(L"cfgmgr32.dll");
    if (!library) return refuse("cfgmgr32.dll: " + error_text(GetLastError()));
    const auto register_call = library_function<cm::Register>(library, "CM_Register_Notification");
    const auto unregister = library_function<cm::Unregister>(library, "CM_Unregister_Notification");
    if (!register_call || !unregister) {
      FreeLibrary(library);
      return refuse("this system has no CM_Register_Notification");
    }
    auto watch = std::make_unique<WindowsChangeWatch>(library, unregister, std::move(on_change));
    const DWORD result = watch->start(register_call);
    if (result != cm::kSuccess) {
      char text[64];
      std::snprintf(text, sizeof text, "CM_Register_Notification failed: CONFIGRET 0x%lX",
                    static_cast<unsigned long>(result));
      return refuse(text);
    }
    return watch;
  }

  const char* log_prefix() const override { return "HID/win32:"; }
};

}  // namespace

std::unique_ptr<HidHost> make_hid_host() {
  if (const auto sim = sim_socket_from_environment()) return make_sim_hid_host(*sim);
  return std::make_unique<WindowsHidHost>();
}

}  // namespace zobrin
