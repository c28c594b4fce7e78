// Stands in for a program started by another: writes the arguments it was given, one a line
// after their count, to argv.txt beside itself, so that a caller that has already ended can be
// checked.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  char self[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  if (n == 0 || n >= sizeof self) return 2;
  std::string out(self, n);
  out.erase(out.find_last_of('\\') + 1);
  out += "argv.txt";
  std::FILE* f = std::fopen(out.c_str(), "w");
  if (!f) return 2;
  std::fprintf(f, "%d\n", argc);
  for (int i = 0; i < argc; ++i) std::fprintf(f, "%s\n", argv[i]);
  return std::fclose(f) == 0 ? 0 : 2;
}
