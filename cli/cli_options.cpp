#include "cli_options.h"

#include <cstdlib>
#include <filesystem>

namespace zobrin::cli {
namespace {

bool parse_seconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end != nullptr && *end == '\0' && out >= 0 && out <= 7 * 24 * 3600.0;
}

bool parse_count(const std::string& text, int& out) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::atoi(text.c_str());
  return out > 0;
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

const char* usage_text() {
  return "usage: zobrin_cli [options] FILE.hex      program a board in its bootloader\n"
         "       zobrin_cli --list                  list the boards present\n"
         "\n"
         "FILE may also name the ELF file beside the HEX file (FILE.elf): the HEX file of the\n"
         "same name is programmed. An ELF file beside the HEX file tells the board the program\n"
         "was built for and carries its EEPROM data, as in the loader window.\n"
         "\n"
         "  -w, --wait[=SECONDS]  wait for a board in its bootloader (for ever without SECONDS);\n"
         "                        without it, fail at once when there is none\n"
         "  -r, --reboot-first    first ask a running board (through its serial port or its HID\n"
         "                        interface) to reboot into its bootloader; with --all, every\n"
         "                        running board\n"
         "  -b, --board ID        the board with this identity (see --list): its USB port path\n"
         "                        on Linux, its device instance path on Windows, its name on the\n"
         "                        virtual board host\n"
         "  -a, --all             every board present in its bootloader, all at once\n"
         "  -n, --count N         N boards, each programmed as it arrives (with --wait: a\n"
         "                        production line); a board counts once it is done, programmed\n"
         "                        or failed\n"
         "      --no-reboot       leave the board in its bootloader when programmed\n"
         "  -f, --force           program the part that fits when the file holds data beyond\n"
         "                        the board's capacity (the window's \"File Too Large\" OK)\n"
         "  -q, --quiet           no progress, no summary; errors only\n"
         "  -v, --verbose         the loader's verbose log lines on standard error\n"
         "  -l, --list            list the boards present: identity, model, bootloader version,\n"
         "                        state\n"
         "  -h, --help            this text\n"
         "      --version         the version\n"
         "\n"
         "Progress goes to standard output: a bar on a terminal, plain lines otherwise.\n"
         "Errors go to standard error.\n"
         "\n"
         "Ctrl+C (or SIGTERM) stops each board once the block it is writing is done, and says\n"
         "where each unfinished board was left; it also ends a wait. Another Ctrl+C after the\n"
         "line that says so ends at once.\n"
         "\n"
         "Exit status:\n"
         "    0  success: every board programmed (and rebooted unless --no-reboot)\n"
         "    1  programming failed on some board\n"
         "    2  bad usage\n"
         "    3  file refused: not readable, built for another board, or too large without\n"
         "       --force\n"
         "    4  no board: none in its bootloader, not in time, or in use by another program\n"
         "  130  interrupted: Ctrl+C or SIGTERM stopped a board or a wait before its end\n"
         "With several boards the first of 130, 1, 3, 4 that applies to any board is the\n"
         "status.\n"
         "\n"
         "Works with the virtual board host when ZOBRIN_SIM names its socket.\n";
}

bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error) {
  out = Options{};
  bool files_only = false;
  bool count_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The value of an option that takes one: "--opt=V", "--opt V", "-o V".
    auto value = [&](const std::string& long_name, std::string& v) {
      if (a.rfind(long_name + "=", 0) == 0) {
        v = a.substr(long_name.size() + 1);
        return true;
      }
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      v = args[++i];
      return true;
    };
    auto is = [&](const char* short_name, const std::string& long_name) {
      return (short_name != nullptr && a == short_name) || a == long_name ||
             a.rfind(long_name + "=", 0) == 0;
    };
    if (files_only || a.empty() || a[0] != '-' || a == "-") {
      if (!out.file.empty()) {
        error = "one file only (" + out.file + ", " + a + ")";
        return false;
      }
      out.file = a;
    } else if (a == "--") {
      files_only = true;
    } else if (a == "-h" || a == "--help") {
      out.help = true;
    } else if (a == "--version") {
      out.version = true;
    } else if (a == "-l" || a == "--list") {
      out.list = true;
    } else if (a == "-w" || a == "--wait") {
      out.wait = true;
      out.wait_seconds = -1;
    } else if (a.rfind("--wait=", 0) == 0) {
      out.wait = true;
      if (!parse_seconds(a.substr(7), out.wait_seconds)) {
        error = "--wait takes a number of seconds: " + a;
        return false;
      }
    } else if (a == "-r" || a == "--reboot-first") {
      out.reboot_first = true;
    } else if (is("-b", "--board")) {
      if (!value("--board", out.board)) return false;
      if (out.board.empty()) {
        error = "--board needs an identity (see --list)";
        return false;
      }
    } else if (a == "-a" || a == "--all") {
      out.all = true;
    } else if (is("-n", "--count")) {
      std::string v;
      if (!value("--count", v)) return false;
      if (!parse_count(v, out.count)) {
        error = "--count takes a number of boards above 0: " + v;
        return false;
      }
      count_given = true;
    } else if (a == "--no-reboot") {
      out.no_reboot = true;
    } else if (a == "-f" || a == "--force") {
      out.force = true;
    } else if (a == "-q" || a == "--quiet") {
      out.quiet = true;
    } else if (a == "-v" || a == "--verbose") {
      out.verbose = true;
    } else {
      error = "unknown option " + a;
      return false;
    }
  }
  if (out.help || out.version) return true;

  const int choices = (out.board.empty() ? 0 : 1) + (out.all ? 1 : 0) + (count_given ? 1 : 0);
  if (choices > 1) {
    error = "--board, --all and --count choose the boards in different ways: give one";
    return false;
  }
  if (out.list) {
    if (!out.file.empty() || choices > 0 || out.reboot_first || out.wait) {
      error = "--list takes no file and no other choice of boards";
      return false;
    }
    return true;
  }
  if (out.file.empty()) {
    error = "no file given";
    return false;
  }
  if (out.reboot_first && (!out.board.empty() || count_given)) {
    // The requests reach running boards one after another, not a chosen one.
    error = "--reboot-first asks whichever board runs; it cannot be aimed with --board or --count";
    return false;
  }
  if (out.quiet && out.verbose) {
    error = "--quiet and --verbose together";
    return false;
  }
  return true;
}

std::string hex_file_for(const std::string& file) {
  std::string stem;
  if (ends_with(file, ".elf") || ends_with(file, ".ELF")) {
    stem = file.substr(0, file.size() - 4);
  } else {
    return file;
  }
  std::error_code ec;
  if (!std::filesystem::exists(stem + ".hex", ec) && std::filesystem::exists(stem + ".HEX", ec))
    return stem + ".HEX";
  return stem + ".hex";
}

}  // namespace zobrin::cli
