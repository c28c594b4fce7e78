#include "hid_claim_windows.h"

#include <windows.h>

#include <cstdint>

namespace zobrin {

// Interface paths are ASCII, and the system compares them without case. A hash keeps the name
// within the length an object name may have, however long the path.
std::wstring hid_claim_name(const std::wstring& interface_path) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : interface_path) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
  }
  std::wstring name = L"Global\\zobrin-hid-claim-";
  for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789ABCDEF"[(hash >> shift) & 15];
  return name;
}

// A semaphore of one, not a mutex: a mutex is its thread's, and would be left abandoned, free
// to the next program, when the thread that took it ends before the board is let go. The
// object lives while any process has a handle to it, and every handle goes with its process,
// so a holder that dies leaves the board free.
void* take_hid_claim(const std::wstring& interface_path) {
  HANDLE claim = CreateSemaphoreW(nullptr, 1, 1, hid_claim_name(interface_path).c_str());
  if (claim == nullptr) return nullptr;
  if (WaitForSingleObject(claim, 0) == WAIT_OBJECT_0) return claim;
  CloseHandle(claim);
  return nullptr;
}

void release_hid_claim(void* claim) {
  if (claim == nullptr) return;
  ReleaseSemaphore(claim, 1, nullptr);
  CloseHandle(claim);
}

}  // namespace zobrin
