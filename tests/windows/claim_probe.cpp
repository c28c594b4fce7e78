// Takes the claim on a HID interface path as the Windows HID backend does, for the claims' test
// under wine:
//   claim_probe PATH                status 0 when the claim was free (let go again at once),
//                                   3 when another process holds it
//   claim_probe PATH RELEASE_FILE   takes it, prints "claimed", holds it until RELEASE_FILE
//                                   exists, then lets go: status 0; 3 when it was held
#include <windows.h>

#include <cstdio>

#include "hid_claim_windows.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && argc != 3) return 2;
  void* claim = zobrin::take_hid_claim(argv[1]);
  if (claim == nullptr) return 3;
  if (argc == 3) {
    std::printf("claimed\n");
    std::fflush(stdout);
    while (GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  }
  zobrin::release_hid_claim(claim);
  return 0;
}
