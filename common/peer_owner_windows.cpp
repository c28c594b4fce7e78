// The socket headers come before windows.h, and iphlpapi.h after it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "peer_owner.h"

namespace zobrin {

namespace {

// The system's TCP connections of one address family with their owning processes, appended to
// rows; false when the table cannot be read.
bool append_rows(ULONG family, std::vector<TcpConnectionRow>& rows) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  DWORD rc = ERROR_INSUFFICIENT_BUFFER;
  // The table can grow between asking for its size and reading it.
  for (int attempt = 0; attempt < 8 && rc == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    rc = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                             TCP_TABLE_OWNER_PID_ALL, 0);
  }
  if (rc != NO_ERROR) return false;
  if (family == AF_INET) {
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCPROW_OWNER_PID& r = table->table[i];
      rows.push_back({tcp_row_endpoint_v4(r.dwLocalAddr, r.dwLocalPort),
                      tcp_row_endpoint_v4(r.dwRemoteAddr, r.dwRemotePort), r.dwOwningPid});
    }
  } else {
    const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
      const MIB_TCP6ROW_OWNER_PID& r = table->table[i];
      rows.push_back(
          {tcp_row_endpoint_v6(std::span<const std::uint8_t, 16>(r.ucLocalAddr), r.dwLocalPort),
           tcp_row_endpoint_v6(std::span<const std::uint8_t, 16>(r.ucRemoteAddr), r.dwRemotePort),
           r.dwOwningPid});
    }
  }
  return true;
}

// The TOKEN_USER of a process's token; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
  CloseHandle(token);
  return user;
}

// "user DOMAIN\\NAME" of a SID; empty when it has no name.
std::string account_description(PSID sid) {
  WCHAR name[256], domain[256];
  DWORD name_size = 256, domain_size = 256;
  SID_NAME_USE use;
  if (!LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) return {};
  std::wstring account = domain_size > 0 ? std::wstring(domain) + L"\\" + name : name;
  int size = WideCharToMultiByte(CP_UTF8, 0, account.c_str(), static_cast<int>(account.size()),
                                 nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    WideCharToMultiByte(CP_UTF8, 0, account.c_str(), static_cast<int>(account.size()), text.data(),
                        size, nullptr, nullptr);
  return text.empty() ? text : "user " + text;
}

// who, when given, gets the process's user in words.
PeerOwner user_of_process(std::uint32_t pid, PSID ours, std::string* who = nullptr) {
  // A process of another user, or a higher one of ours, may not be opened or have its token
  // read: it cannot be told, and is refused as such.
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return PeerOwner::unknown;
  std::vector<unsigned char> user = token_user(process);
  CloseHandle(process);
  if (user.empty()) return PeerOwner::unknown;
  if (who) *who = account_description(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
  return EqualSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, ours)
             ? PeerOwner::same_user
             : PeerOwner::other_user;
}

bool under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A file of the system wine runs on, by its path there; empty when it cannot be read.
std::string host_file(const char* path) {
  using DosFileName = WCHAR*(CDECL*)(const char*);
  auto dos_file_name = reinterpret_cast<DosFileName>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!dos_file_name) return {};
  WCHAR* name = dos_file_name(path);
  if (!name) return {};
  HANDLE file = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  HeapFree(GetProcessHeap(), 0, name);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string text;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
  CloseHandle(file);
  return text;
}

// Wine names no process for a connection of a program that is not its own (a native client of
// the host) and for some of its own: the host kernel's tables then tell the peer's user, as they
// do for the Linux loader, against the user this process runs as there.
PeerOwner host_peer_owner(const TcpEndpoint& ours, const TcpEndpoint& peer,
                          std::string* who = nullptr) {
  std::optional<std::uint32_t> self = proc_status_euid(host_file("/proc/self/status"));
  if (!self) return PeerOwner::unknown;
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::optional<std::uint32_t> owner = tcp_table_owner(host_file(path), peer, ours);
    if (!owner) continue;
    if (who) *who = uid_description(*owner, {});
    return *owner == *self ? PeerOwner::same_user : PeerOwner::other_user;
  }
  return PeerOwner::unknown;
}

PeerUser peer_user(std::intptr_t native_socket, bool with_who) {
  SOCKET s = static_cast<SOCKET>(native_socket);
  sockaddr_storage ours_address{}, peer_address{};
  int ours_len = sizeof ours_address, peer_len = sizeof peer_address;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&ours_address), &ours_len) != 0 ||
      getpeername(s, reinterpret_cast<sockaddr*>(&peer_address), &peer_len) != 0)
    return {};
  std::optional<TcpEndpoint> ours = tcp_endpoint_of(ours_address),
                             peer = tcp_endpoint_of(peer_address);
  if (!ours || !peer) return {};

  std::vector<unsigned char> user = token_user(GetCurrentProcess());
  if (user.empty()) return {};
  PSID our_sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;

  // An IPv6 client reaching 127.0.0.1 can be listed in the IPv6 table under mapped addresses.
  std::vector<TcpConnectionRow> rows;
  bool v4 = append_rows(AF_INET, rows);
  bool v6 = append_rows(AF_INET6, rows);
  if (!v4 && !v6) return {};

  // Windows names the process of every live connection: one it does not name is refused. Wine
  // leaves the process out where it cannot tell, and has the host's tables to ask instead.
  PeerUser result;
  std::string* who = with_who ? &result.who : nullptr;
  std::function<PeerOwner()> no_process;
  if (under_wine()) no_process = [&] { return host_peer_owner(*ours, *peer, who); };
  result.owner = peer_owner_in_rows(
      rows, *ours, *peer, [&](std::uint32_t pid) { return user_of_process(pid, our_sid, who); },
      no_process);
  return result;
}

}  // namespace

PeerOwner tcp_peer_owner(std::intptr_t native_socket) {
  return peer_user(native_socket, false).owner;
}

PeerUser tcp_peer_user(std::intptr_t native_socket) { return peer_user(native_socket, true); }

}  // namespace zobrin
