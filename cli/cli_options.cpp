/*
 * Turns the command line into an Options record, refuses combinations that make no sense together,
 * writes the help text and finds the HEX file for a given name. The table kOptions drives both the
 * parser and the options' part of the help, so a new row is recognised and documented at once.
 * parse_options first goes through the words one by one, setting switches or handing values to the
 * take_ functions. Only then does it check how the choices fit together, since options may come in
 * any order.
 */
#include "cli_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "regular_file.h"

namespace zobrin::cli {
namespace {

// Asked the way the file is then read, so that the name means the same file to both.
bool is_file(const std::string& path) {
  // A file that cannot be opened counts as absent here.
  std::FILE* f = open_regular_file(path);
  if (!f) return false;
  std::fclose(f);
  return true;
}

bool parse_seconds(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  // The whole text must be a number, so "5s" is refused while "2.5" passes. The upper bound is a
  // week, 604800 seconds; it also turns away "inf", and "nan" fails both comparisons. out may have
  // been written even when the result is false.
  return end != nullptr && *end == '\0' && out >= 0 && out <= 7 * 24 * 3600.0;
}

bool parse_count(const std::string& text, int& out) {
  // Six digits at most, so the value stays at or below 999999 and atoi cannot overflow an int.
  // Signs and spaces fail the digit test below, and "000" fails the test for being above 0.
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::atoi(text.c_str());
  return out > 0;
}

bool ends_with(const std::string& s, const std::string& tail) {
  // The size test comes first because the subtraction is unsigned and would wrap for a string
  // shorter than the tail.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What an option takes after its name: nothing; a value ("--opt V", "-o V" or "--opt=V"); or
// a value only when joined by '=' ("--opt[=V]"), the next word being none of its business.
enum class Takes { nothing, value, joined_value };

bool take_wait(Options& o, const std::string* seconds, std::string& error) {
  o.wait = true;
  // Set back to -1, which stands for no time limit, so that a plain "--wait" after "--wait=5"
  // waits for ever again. "--wait=" brings an empty value, not a null one, and is refused.
  o.wait_seconds = -1;
  if (seconds != nullptr && !parse_seconds(*seconds, o.wait_seconds)) {
    error = "--wait takes a number of seconds: --wait=" + *seconds;
    return false;
  }
  return true;
}

bool take_board(Options& o, const std::string* id, std::string& error) {
  // id is not null here: parse_options refuses a Takes::value option that has no value before it
  // calls take.
  o.board = *id;
  // An empty identity has to be refused, as parse_options later reads an empty board as "--board
  // not given".
  if (o.board.empty()) {
    error = "--board needs an identity (see --list)";
    return false;
  }
  return true;
}

bool take_count(Options& o, const std::string* n, std::string& error) {
  // Refusing 0 lets parse_options take a count above 0 as the sign that --count was given.
  if (!parse_count(*n, o.count)) {
    error = "--count takes a number of boards above 0: " + *n;
    return false;
  }
  return true;
}

// One option: its names, what it takes and sets, and its lines in the help.
struct OptionRow {
  const char* short_name;  // "-w", or null
  const char* long_name;   // "--wait"
  Takes takes = Takes::nothing;
  const char* value_name = nullptr;  // "SECONDS", as the help names the value
  // A row sets flag or take, not both: parse_options uses flag for Takes::nothing and take for the
  // other kinds, without testing either for null.
  bool Options::*flag = nullptr;     // the switch it turns on, for one that takes nothing
  // Takes the option and its value (null when a joined value was left out); false with the
  // error set when the value is refused.
  bool (*take)(Options&, const std::string* value, std::string& error) = nullptr;
  // No '\n' at the end, or option_lines would add a line of blanks.
  const char* help = "";  // its lines in the help, '\n' between them
};

// In the help's order.
const OptionRow kOptions[] = {
    {"-w", "--wait", Takes::joined_value, "SECONDS", nullptr, take_wait,
     "wait for a board in its bootloader (for ever without SECONDS);\n"
     "without it, fail at once when there is none"},
    {"-r", "--reboot-first", Takes::nothing, nullptr, &Options::reboot_first, nullptr,
     "first ask a running board (through its serial port or its HID\n"
     "interface) to reboot into its bootloader, and program it, also\n"
     "when another waits in its bootloader; with --all, every running\n"
     "board; one that does not come back fails the run"},
    {"-b", "--board", Takes::value, "ID|SERIAL", nullptr, take_board,
     "the board with this identity (see --list): its USB port path\n"
     "on Linux, its device instance path on Windows, its name on the\n"
     "virtual board host; else the board with this USB serial\n"
     "number (refused when two boards give it)"},
    {"-a", "--all", Takes::nothing, nullptr, &Options::all, nullptr,
     "every board present in its bootloader, all at once"},
    {"-n", "--count", Takes::value, "N", nullptr, take_count,
     "N boards, each programmed as it arrives (with --wait: a\n"
     "production line); a board counts once it is done, programmed\n"
     "or failed"},
    {nullptr, "--no-reboot", Takes::nothing, nullptr, &Options::no_reboot, nullptr,
     "leave the board in its bootloader when programmed"},
    {"-f", "--force", Takes::nothing, nullptr, &Options::force, nullptr,
     "program the part that fits when the file holds data beyond\n"
     "the board's capacity (the window's \"File Too Large\" OK)"},
    {"-q", "--quiet", Takes::nothing, nullptr, &Options::quiet, nullptr,
     "no progress, no summary; errors only"},
    {"-v", "--verbose", Takes::nothing, nullptr, &Options::verbose, nullptr,
     "the loader's verbose log lines on standard error"},
    {nullptr, "--restart", Takes::nothing, nullptr, &Options::restart, nullptr,
     "program nothing: tell a board waiting in its bootloader to run\n"
     "its program (with --board, --all: those)"},
    {nullptr, "--to-bootloader", Takes::nothing, nullptr, &Options::to_bootloader, nullptr,
     "program nothing: ask a running board (with --board, --all:\n"
     "those) into its bootloader and wait until it is there"},
    {"-l", "--list", Takes::nothing, nullptr, &Options::list, nullptr,
     "list the boards present: identity, USB serial number, model,\n"
     "bootloader version, state"},
    {nullptr, "--json", Takes::nothing, nullptr, &Options::json, nullptr,
     "with --list: a JSON array, one object per board (keys in the\n"
     "manual page)"},
    {"-h", "--help", Takes::nothing, nullptr, &Options::help, nullptr, "this text"},
    {nullptr, "--version", Takes::nothing, nullptr, &Options::version, nullptr, "the version"},
};

// "  -w, --wait[=SECONDS]", as the help shows the option's names.
std::string option_head(const OptionRow& row) {
  // The six spaces are as wide as "  -w, ", so long names line up whether or not there is a short
  // one.
  std::string head =
      row.short_name != nullptr ? std::string("  ") + row.short_name + ", " : std::string("      ");
  head += row.long_name;
  if (row.takes == Takes::value) head += std::string(" ") + row.value_name;
  if (row.takes == Takes::joined_value) head += std::string("[=") + row.value_name + "]";
  return head;
}

// The options' part of the help: each option's lines in one column, two spaces after the
// widest head.
std::string option_lines() {
  std::size_t column = 0;
  // A first pass over all rows finds the column before a line is written. The widest head, "  -b,
  // --board ID|SERIAL", has 23 characters, so the help starts after 25.
  for (const OptionRow& row : kOptions) column = std::max(column, option_head(row).size() + 2);
  std::string text;
  for (const OptionRow& row : kOptions) {
    std::string line = option_head(row);
    for (const char* help = row.help;;) {
      const char* end = std::strchr(help, '\n');
      // Pads the head on an option's first line. On the following lines, line has been cleared, so
      // the same call makes the whole indent.
      line.resize(column, ' ');
      line.append(help, end != nullptr ? end : help + std::strlen(help));
      text += line + "\n";
      if (end == nullptr) break;
      help = end + 1;
      line.clear();
    }
  }
  return text;
}

std::string make_usage_text() {
  // Only the options' part comes from kOptions. Option names and exit statuses in the text around
  // it are written by hand and have to be changed along with the code.
  return "usage: zobrin_cli [options] FILE.hex      program a board in its bootloader\n"
         "       zobrin_cli --restart [--board ID|SERIAL | --all]\n"
         "                                          run the program of a board in its bootloader\n"
         "       zobrin_cli --to-bootloader [--board ID|SERIAL | --all]\n"
         "                                          ask a running board into its bootloader\n"
         "       zobrin_cli --list [--json]         list the boards present\n"
         "\n"
         "FILE may also name the ELF file beside the HEX file (FILE.elf): the HEX file of the\n"
         "same name is programmed. An ELF file beside the HEX file tells the board the program\n"
         "was built for and carries its EEPROM data, as in the loader window.\n"
         "\n" +
         option_lines() +
         "\n"
         "The bootloader takes writes only: a written block is never read back, so success\n"
         "means that the board accepted every block, not that its flash was compared.\n"
         "\n"
         "Progress goes to standard output: a bar on a terminal, plain lines otherwise.\n"
         "Errors go to standard error.\n"
         "\n"
         "Ctrl+C (or SIGTERM) stops each board once the block it is writing is done, and says\n"
         "where each unfinished board was left; it also ends a wait. Another Ctrl+C after the\n"
         "line that says so ends at once.\n"
         "\n"
         "Exit status:\n"
         "    0  success: every board programmed (and rebooted unless --no-reboot); with\n"
         "       --restart, running its program; with --to-bootloader, in its bootloader\n"
         "    1  programming failed on some board (or, with --reboot-first or\n"
         "       --to-bootloader, a board did not answer its reboot request; with --restart,\n"
         "       a board did not leave its bootloader)\n"
         "    2  bad usage\n"
         "    3  file refused: not readable, built for another board, or too large without\n"
         "       --force\n"
         "    4  no board: none in its bootloader, not in time, or in use by another program\n"
         "    5  no permission: a board is there, but this user may not open it (the message\n"
         "       says what mends it)\n"
         "  130  interrupted: Ctrl+C or SIGTERM stopped a board or a wait before its end\n"
         "With several boards the first of 130, 1, 3, 5, 4 that applies to any board is the\n"
         "status.\n"
         "\n"
         "Works with the virtual board host when ZOBRIN_SIM names its socket.\n";
}

}  // namespace

const char* usage_text() {
  // Built on the first call and kept until the program ends, so the returned pointer stays valid
  // and the caller frees nothing.
  static const std::string text = make_usage_text();
  return text.c_str();
}

bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error) {
  // Starts from the defaults, so nothing from an earlier parse stays in out. On a refusal out is
  // left partly filled and error says why.
  out = Options{};
  bool files_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The empty test must precede a[0]. A lone "-" counts as a file name, and after "--" so does
    // every word, which allows names that begin with '-'.
    if (files_only || a.empty() || a[0] != '-' || a == "-") {
      if (!out.file.empty()) {
        error = "one file only (" + out.file + ", " + a + ")";
        return false;
      }
      out.file = a;
      continue;
    }
    if (a == "--") {
      files_only = true;
      continue;
    }
    // "--opt=V" brings its value; "--opt" and "-o" come alone.
    const OptionRow* row = nullptr;
    std::optional<std::string> value;
    for (const OptionRow& r : kOptions) {
      const std::string long_name = r.long_name;
      // Names must match in full, so neither shortened names nor joined letters such as "-qv" are
      // known.
      if (a == long_name || (r.short_name != nullptr && a == r.short_name)) {
        // Only options that take something accept "=V": "--wait=5" leaves "5" in value, while
        // "--quiet=1" matches no row and ends as an unknown option. The joined form works with the
        // long name only.
        row = &r;
      } else if (r.takes != Takes::nothing && a.rfind(long_name + "=", 0) == 0) {
        row = &r;
        value = a.substr(long_name.size() + 1);
      }
      if (row != nullptr) break;
    }
    if (row == nullptr) {
      error = "unknown option " + a;
      return false;
    }
    if (row->takes == Takes::nothing) {
      // flag is a pointer to a member of Options, so this one line serves every plain switch.
      out.*row->flag = true;
      continue;
    }
    if (row->takes == Takes::value && !value) {
      if (i + 1 >= args.size()) {
        error = a + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like, even with a leading '-', and advancing i
      // keeps the loop from reading it again as an option or file.
      value = args[++i];
    }
    // The null pointer tells take that a joined value was left out. Only Takes::joined_value can
    // get here without one.
    if (!row->take(out, value ? &*value : nullptr, error)) return false;
  }
  // Help and version need no file and skip the checks on combinations. The words have all been
  // parsed by now, so an unknown option is still an error beside --help.
  if (out.help || out.version) return true;

  const bool count_given = out.count > 0;
  // Counts how many of the three ways to choose boards were used; none is fine.
  const int choices = (out.board.empty() ? 0 : 1) + (out.all ? 1 : 0) + (count_given ? 1 : 0);
  if (choices > 1) {
    error = "--board, --all and --count choose the boards in different ways: give one";
    return false;
  }
  if (out.json && !out.list) {
    error = "--json goes with --list";
    return false;
  }
  // The switches are bools and add up as 0 or 1, so a sum above 1 means at least two were given.
  if (out.list + out.restart + out.to_bootloader > 1) {
    error = "--list, --restart and --to-bootloader: give one";
    return false;
  }
  if (out.list) {
    if (!out.file.empty() || choices > 0 || out.reboot_first || out.wait) {
      error = "--list takes no file and no other choice of boards";
      return false;
    }
    // Returns before the test for a missing file, as a list needs none.
    return true;
  }
  if (out.restart || out.to_bootloader) {
    const char* what = out.restart ? "--restart" : "--to-bootloader";
    if (!out.file.empty()) {
      error = std::string(what) + " programs nothing: it takes no file";
      return false;
    }
    // --all and --board are absent from this test because both modes accept them; giving the two
    // together was refused above.
    if (count_given || out.wait || out.reboot_first || out.no_reboot || out.force) {
      error = std::string(what) +
              " goes with --board or --all alone (not --count, --wait, --reboot-first, "
              "--no-reboot or --force)";
      return false;
    }
    if (out.quiet && out.verbose) {
      error = "--quiet and --verbose together";
      return false;
    }
    return true;
  }
  // What is left is a programming run, which cannot do without a file.
  if (out.file.empty()) {
    error = "no file given";
    return false;
  }
  // --all is not refused here, since asking every running board needs no aim.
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
    // Both endings are four characters long: "prog.elf" leaves "prog". Any other name, "prog.Elf"
    // included, is returned as it was given.
    stem = file.substr(0, file.size() - 4);
  } else {
    return file;
  }
  // ".hex" wins when both spellings exist. It is also the answer when neither does, so the caller
  // still gets a HEX name to try and to report.
  if (!is_file(stem + ".hex") && is_file(stem + ".HEX")) return stem + ".HEX";
  return stem + ".hex";
}

}  // namespace zobrin::cli
