// Stands in for a loader that takes its time to start: a window program (it gets no console of
// its own) that writes its process id to started.pid beside itself, then waits until a file
// release appears there (60 s at most) and ends with the number it holds.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return 2;
  std::string dir(self, n);
  dir.erase(dir.find_last_of('\\') + 1);
  if (std::FILE* f = std::fopen((dir + "started.pid").c_str(), "w")) {
    std::fprintf(f, "%lu\n", GetCurrentProcessId());
    std::fclose(f);
  }
  for (int i = 0; i < 1200; ++i) {
    if (std::FILE* f = std::fopen((dir + "release").c_str(), "r")) {
      int status = 0;
      if (std::fscanf(f, "%d", &status) != 1) status = 0;
      std::fclose(f);
      return status;
    }
    Sleep(50);
  }
  return 9;
}
