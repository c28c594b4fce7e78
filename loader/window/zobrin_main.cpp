// zobrin [--help | --version]
// Those two, anywhere on the command line, are answered before the toolkit starts, so they work
// without a display; any other command line is ignored and opens the window.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "help_version.h"
#include "zobrin.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

wxIMPLEMENT_APP_NO_MAIN(MyApp);

namespace {

const char kHelpText[] =
    "Usage: zobrin [--help | --version]\n"
    "\n"
    "The Zobrin Loader window: holds one firmware file (Intel HEX, with the ELF file of the\n"
    "same name beside it), finds a Zobrin board waiting in its bootloader, checks that the file\n"
    "suits it, programs it and reboots it. In automatic mode it programs every board that\n"
    "arrives. One loader runs per user; zobrin_post_compile and zobrin_reboot talk to it on\n"
    "127.0.0.1, the first free port of 3149, 25981 and 6837.\n"
    "\n"
    "It takes no other arguments: anything else on the command line is ignored.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "With ZOBRIN_SIM naming a virtual board host's socket (see zobrin_sim), it programs the\n"
    "host's simulated boards instead of real ones.\n";

#ifdef _WIN32
// A window program has no console of its own, and one started from a command prompt gets no
// standard output: its answers go to the prompt's console instead, when that is all there is.
// Only for these answers: a window attached to a console would end when the console is closed.
// Output sent to a file or a pipe stays there. nullptr: standard output it is.
std::FILE* parent_console_for_answers(int argc, char** argv) {
  bool asked = false;
  for (int i = 1; i < argc; ++i)
    asked = asked || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "--version") == 0;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (!asked ||
      (out != nullptr && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN))
    return nullptr;
  // Refused also when already attached: wine attaches window programs to their parent's
  // console.
  AttachConsole(ATTACH_PARENT_PROCESS);
  HANDLE console = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return nullptr;
  // A stream of its own: the runtime cannot reopen a standard stream that never had a file.
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(console), _O_TEXT);
  if (fd == -1) {
    CloseHandle(console);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "w");
  if (!stream) _close(fd);
  return stream;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::FILE* out = stdout;
#ifdef _WIN32
  if (std::FILE* console = parent_console_for_answers(argc, argv)) out = console;
#endif
  // Only the two switches matter here, and they read the same in any encoding.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (int status = zobrin::answer_help_or_version(args, "zobrin", kHelpText, out); status >= 0)
    return status;
  const int status = wxEntry(argc, argv);
  return zobrin::another_loader_was_running() ? 0 : status;
}
