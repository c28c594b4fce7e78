// zobrin_sim: the virtual board host and the commands that drive it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "client.h"
#include "commands.h"
#include "intel_hex.h"
#include "server.h"
#include "sim_host.h"
#include "sim_protocol.h"
#include "zobrin_build_settings.h"

namespace {

using namespace zobrin::sim;

// Both ends are inclusive and bound the model table that print_usage prints, ten rows in all. They
// do not limit the add command, whose hex16 check lets through other values up to 0xFFFF.
constexpr unsigned kFirstModel = 0x19, kLastModel = 0x22;

const char kExample[] =
    "\n"
    "Example:\n"
    "  export ZOBRIN_SIM=${XDG_RUNTIME_DIR:-$HOME}/zobrin_sim.sock\n"
    "  zobrin_sim serve &  zobrin_sim ping\n"
    "  zobrin_sim add b1 0x21                  # a Zobrin 3.2 waiting in its bootloader\n"
    "  zobrin                                  # the loader now sees b1; program it\n"
    "  zobrin_sim wait b1 running --timeout 30 && zobrin_sim verify b1 blink_zobrin32.hex\n";

// Declared ahead because HostLink::request calls it before its definition further down.
std::string socket_path();

// The host's connection, made at the first request: a bad command line is told as such, host
// or no host.
class HostLink {
 public:
  // Connects on first use, then passes the line on over the same Client. A failed connect leaves
  // connected_ false, so a later call tries again instead of using a client that has no
  // connection.
  bool request(const std::string& line, std::vector<std::string>& lines, std::string& final) {
    if (!connected_) {
      std::string e = client_.connect(socket_path());
      if (!e.empty()) {
        // The connect error gets the same four-character "err " prefix as a refusal from the host,
        // because ask() skips four characters before it prints.
        final = "err " + e;
        return false;
      }
      connected_ = true;
    }
    return client_.request(line, lines, final);
  }

 private:
  Client client_;
  bool connected_ = false;
};

// Returns the exit status for a bad command line, so that callers can report and leave in one
// return statement.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "zobrin_sim: %s\n(see zobrin_sim --help)\n", what.c_str());
  return 2;
}

std::string socket_path() {
  const char* p = std::getenv(zobrin::sim::protocol::kSocketEnv);
  // An unset variable becomes an empty string, since building a std::string from a null pointer is
  // undefined. remove_left_claims relies on this and does nothing for an empty path.
  return p ? p : "";
}

// One request to the host; prints an err reply on stderr. Returns 0 ok, 1 err, 2 no host.
int ask(HostLink& c, const std::string& line, std::vector<std::string>& lines,
        std::string* final_out = nullptr) {
  std::string final;
  bool ok = c.request(line, lines, final);
  // Copied before either failure is examined, so the caller has the final line whatever status
  // comes back.
  if (final_out) *final_out = final;
  if (!ok) {
    std::fprintf(stderr, "zobrin_sim: %s\n", final.c_str() + 4);
    return 2;
  }
  if (final.rfind("err", 0) == 0) {
    // A bare "err" has no text after it, and skipping four characters would pass its end. The size
    // test replaces it with a generic word.
    std::fprintf(stderr, "zobrin_sim: %s\n", final.size() > 4 ? final.c_str() + 4 : "error");
    return 1;
  }
  return 0;
}

// Drops the first word of a reply line and the one space after it: "x b1 running" becomes "b1
// running". A line without a space gives an empty string.
std::string strip_tag(const std::string& line) {
  auto sp = line.find(' ');
  return sp == std::string::npos ? "" : line.substr(sp + 1);
}

// Sends "dump WHICH NAME" and joins the decoded "data HEX" lines in the order they arrive. On
// false, rc holds the exit status the caller must return: the one from ask(), or 1 for a line that
// does not decode. After such a line, out may hold part of the memory and must not be used.
bool read_memory(HostLink& c, const std::string& which, const std::string& name,
                 std::vector<std::uint8_t>& out, int& rc) {
  std::vector<std::string> lines;
  rc = ask(c, "dump " + which + " " + name, lines);
  if (rc != 0) return false;
  out.clear();
  for (const std::string& l : lines) {
    std::vector<std::uint8_t> part;
    // Five is the length of "data ", so from_hex sees just the digits.
    if (l.rfind("data ", 0) != 0 || !from_hex(l.substr(5), part)) {
      std::fprintf(stderr, "zobrin_sim: unexpected reply line from the host\n");
      rc = 1;
      return false;
    }
    out.insert(out.end(), part.begin(), part.end());
  }
  return true;
}

// The end pointer must reach the terminator, so "2.5" passes and "5s" does not. The range test
// also turns away "nan", which fails each comparison, and "inf", which exceeds the one-day limit.
// out is written even when the result is false.
bool parse_seconds(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0' && out >= 0 && out <= 86400;
}

// Returns true when text is a hex number (0x optional) of at most 0xFFFF.
bool hex16(const std::string& text) {
  // Number of prefix characters to skip: 2 for "0x21", 0 for "21".
  std::size_t from = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? 2 : 0;
  // The first test refuses an empty string and a lone "0x". The second keeps the value within 16
  // bits by counting digits, so leading zeros count too: "0x00021" has five digits and is refused.
  if (text.size() == from || text.size() - from > 4) return false;
  return text.find_first_not_of("0123456789abcdefABCDEF", from) == std::string::npos;
}

// Checks the whole command line before the first request, so a bad option leaves no board behind.
// Without a program it sends one add request. With one it adds the board unplugged, writes the
// flash piece by piece and then sets the wanted state.
int cmd_add(HostLink& c, const std::vector<std::string>& a) {
  if (a.size() < 2) return usage_error("add needs NAME and MODEL");
  if (!hex16(a[1])) {
    return usage_error("bad model '" + a[1] +
                       "' (a hex usage: 0x19-0x22 for the known models, see Models)");
  }
  std::string opts, program, state;
  // Each option with the host's key and what the host would refuse.
  struct AddOption {
    const char* option;
    const char* key;
    // A plain function pointer, which hex16 and the lambdas below both fit because those lambdas
    // capture nothing.
    bool (*good)(const std::string&);
    const char* values;
  };
  static const AddOption kOptions[] = {
      {"--release", "release", hex16, "a hex number up to 0xFFFF"},
      {"--product", "product", hex16, "a hex number up to 0xFFFF"},
      {"--interface", "interface", [](const std::string& v) { return v == "serial" || v == "hid"; },
       "serial or hid"},
      {"--serial", "serial",
       [](const std::string& v) {
         // The request is a line of words parted by spaces, so white space inside the value would
         // break it into several words. An empty value passes and is sent as "serial=".
         return v.size() <= 64 && v.find_first_of(" \t\r\n") == std::string::npos;
       },
       "up to 64 characters without spaces; empty for none"},
      {"--state", "state",
       [](const std::string& v) { return v == "bootloader" || v == "running" || v == "unplugged"; },
       "bootloader, running or unplugged"},
  };
  // Options start after NAME and MODEL. Each turn uses two words: the loop steps over the option
  // and the increment at the end of the body steps over its value.
  for (std::size_t i = 2; i < a.size(); ++i) {
    if (i + 1 >= a.size()) return usage_error("option " + a[i] + " needs a value");
    const std::string& v = a[i + 1];
    // Kept out of the option table because the file is read here and reaches the host as
    // flash-write requests, not as a key of the add request.
    if (a[i] == "--program") {
      program = v;
    } else {
      const AddOption* o = nullptr;
      for (const AddOption& k : kOptions) {
        if (a[i] == k.option) o = &k;
      }
      if (!o) return usage_error("unknown option '" + a[i] + "' for add");
      if (!o->good(v)) return usage_error("bad " + a[i] + " '" + v + "' (" + o->values + ")");
      // Held apart from opts because, with a program, the add request must say state=unplugged and
      // the wanted state goes out last.
      if (a[i] == "--state") {
        state = v;
      } else {
        opts += std::string(" ") + o->key + "=" + v;
      }
    }
    ++i;
  }
  std::vector<std::string> lines;
  // With no state given the request leaves it out, and the default is then the host's choice. An
  // empty --program value counts as no program.
  if (program.empty()) {
    return ask(c, "add " + a[0] + " " + a[1] + opts + (state.empty() ? "" : " state=" + state),
               lines);
  }
  // The program goes into flash before the board starts, so a running board runs it.
  HexData data;
  // Read before the board is added, so an unreadable file leaves the host as it was.
  std::string e = read_hex_file(program, data);
  if (!e.empty()) {
    std::fprintf(stderr, "zobrin_sim: %s\n", e.c_str());
    return 1;
  }
  // A board looks at its flash at the moment it enters the running state. Added as running with
  // its flash still erased, it would find a blank reset vector and go back to its bootloader, so
  // it stays unplugged while it is filled.
  int rc = ask(c, "add " + a[0] + " " + a[1] + opts + " state=unplugged", lines);
  if (rc != 0) return rc;
  for (auto& [address, bytes] : hex_runs(data)) {
    // Splits a long run into requests of at most 65536 bytes. A run of 100000 bytes at address 0
    // goes out as 65536 bytes at 0 and 34464 bytes at hex 10000.
    for (std::size_t at = 0; at < bytes.size(); at += 65536) {
      std::size_t n = std::min<std::size_t>(65536, bytes.size() - at);
      char addr[16];
      // The address is sent as hex without a 0x prefix. Eight digits and the terminator fit the
      // buffer easily.
      std::snprintf(addr, sizeof addr, "%X", static_cast<unsigned>(address + at));
      rc = ask(c, "flash-write " + a[0] + " " + addr + " " + to_hex(bytes.data() + at, n), lines);
      if (rc != 0) {
        // Takes the half-written board away again. The result of the removal is ignored, so that
        // the caller gets the status of the write that failed.
        ask(c, "remove " + a[0], lines);
        return rc;
      }
    }
  }
  // Entering this state is what starts the board, so it must follow the last write. The default is
  // the bootloader, as if the board had just been plugged in to be programmed.
  return ask(c, "set " + a[0] + " state=" + (state.empty() ? "bootloader" : state), lines);
}

int cmd_verify(HostLink& c, const std::vector<std::string>& a) {
  if (a.size() != 2) return usage_error("verify needs NAME and FILE.hex");
  HexData data;
  std::string e = read_hex_file(a[1], data);
  if (!e.empty()) {
    std::fprintf(stderr, "zobrin_sim: %s\n", e.c_str());
    return 1;
  }
  std::vector<std::uint8_t> flash;
  int rc = 0;
  // The flash is fetched whole with one request, and the comparison then runs locally.
  if (!read_memory(c, "flash", a[0], flash, rc)) return rc;
  std::size_t checked = 0;
  // Compares the bytes the file defines, so flash in the gaps between them is not looked at.
  // Stopping at the first address past the dump, instead of skipping it, depends on data yielding
  // its addresses in ascending order.
  for (auto [address, byte] : data) {
    if (address >= flash.size()) break;
    ++checked;
    if (flash[address] != byte) {
      // The difference is the answer to the command, so it goes to stdout, unlike the errors on
      // stderr.
      std::printf("differs at 0x%05X: board has 0x%02X, %s has 0x%02X\n", address, flash[address],
                  a[1].c_str(), byte);
      return 1;
    }
  }
  std::printf("flash matches %s (%zu bytes checked)\n", a[1].c_str(), checked);
  return 0;
}

// which is "flash" or "eeprom" and serves twice: in the command name of the usage message and as
// the memory named in the dump request.
int cmd_dump(HostLink& c, const std::string& which, const std::vector<std::string>& a) {
  if (a.size() != 2) return usage_error("dump-" + which + " needs NAME and OUT.bin");
  std::vector<std::uint8_t> mem;
  int rc = 0;
  // The memory is read before the output file is opened, so a failed request does not truncate an
  // existing file.
  if (!read_memory(c, which, a[0], mem, rc)) return rc;
  std::ofstream out(a[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(mem.data()), static_cast<std::streamsize>(mem.size()));
  // Closed before the check because buffered bytes may reach the disk just now, and a full disk
  // would show up here. A file that could not be opened is caught by the same check.
  out.close();
  if (!out) {
    std::fprintf(stderr, "zobrin_sim: cannot write %s\n", a[1].c_str());
    return 1;
  }
  return 0;
}

int cmd_wait_or_events(HostLink& c, bool wait, const std::vector<std::string>& a) {
  // Count of leading positional words: NAME and EVENT for wait, NAME alone for events. Option
  // parsing starts after them.
  std::size_t fixed = wait ? 2 : 1;
  if (a.size() < fixed)
    return usage_error(wait ? "wait needs NAME and EVENT" : "events needs NAME");
  // Checked here so that a misspelt event exits with 2 as a bad command line, without a host being
  // contacted.
  if (wait && !is_wait_word(a[1]))
    return usage_error("unknown event '" + a[1] + "' (one of " + wait_words() + ")");
  double timeout = 10;
  std::string since;
  for (std::size_t i = fixed; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return usage_error("option " + a[i] + " needs a value");
    // Accepted for wait alone. With events the same word falls through to the unknown-option
    // error.
    if (wait && a[i] == "--timeout") {
      if (!parse_seconds(a[i + 1], timeout))
        return usage_error("bad --timeout '" + a[i + 1] + "' (seconds)");
    } else if (a[i] == "--since") {
      // The empty test is needed of its own, since a search for a non-digit in an empty string
      // finds nothing and would let it pass.
      if (a[i + 1].empty() || a[i + 1].find_first_not_of("0123456789") != std::string::npos) {
        return usage_error("bad --since '" + a[i + 1] + "' (an event number)");
      }
      // Kept as text and put into the request unchanged, so a long number cannot overflow here.
      since = a[i + 1];
    } else {
      return usage_error("unknown option '" + a[i] + "'");
    }
  }
  std::vector<std::string> lines;
  std::string final;
  if (!wait) {
    int rc = ask(c, "events " + a[0] + (since.empty() ? "" : " " + since), lines);
    for (const std::string& l : lines) std::printf("%s\n", strip_tag(l).c_str());
    return rc;
  }
  // Fractions of a millisecond are cut off: 2.5 s gives 2500 and 0.0005 s gives 0. The largest
  // timeout, 86400 s, gives 86400000, which fits even a 32-bit long.
  long ms = static_cast<long>(timeout * 1000);
  int rc = ask(
      c,
      "wait " + a[0] + " " + a[1] + " " + std::to_string(ms) + (since.empty() ? "" : " " + since),
      lines, &final);
  return rc;
}

// Uses a Client of its own instead of ask(), because failed tries are expected while a host starts
// and ask() would print each of them.
int cmd_ping(const std::vector<std::string>& a) {
  double timeout = 5;
  if (a.size() == 2 && a[0] == "--timeout") {
    if (!parse_seconds(a[1], timeout)) return usage_error("bad --timeout '" + a[1] + "' (seconds)");
  } else if (!a.empty()) {
    return usage_error("ping takes only --timeout SECONDS");
  }
  std::string e;
  // Tries first and tests the time afterwards, so a timeout of 0 still makes one attempt. waited
  // adds up the sleeps, not the time spent connecting: the default 5 s allows 250 sleeps and 251
  // attempts.
  for (long waited = 0;; waited += 20) {
    Client c;
    e = c.connect(socket_path());
    std::vector<std::string> lines;
    std::string final;
    // A connection alone does not count. The host must also answer a request, which shows that it
    // is serving.
    if (e.empty() && c.request("list", lines, final)) return 0;
    if (waited >= timeout * 1000) break;
    zobrin::system_clock().sleep_ms(20);
  }
  // An empty e means the last attempt did connect but got no answer.
  std::fprintf(stderr, "zobrin_sim: %s\n", e.empty() ? "the host does not answer" : e.c_str());
  return 1;
}

// Programs sharing the socket claim a board by locking a file beside it, and remove it when they
// let go. What a program that died left behind goes with the host; a claim still held is its
// holder's to remove.
void remove_left_claims(const std::string& socket) {
  // Without a socket path, or with one that names a TCP port, there is no socket file for claims
  // to lie beside.
  if (socket.empty() || zobrin::sim::protocol::tcp_port(socket) != 0) return;
  const std::filesystem::path at(socket);
  // For a socket named zobrin_sim.sock the files considered start with "zobrin_sim.sock.claim.",
  // so other files in the directory are passed over.
  const std::string prefix = at.filename().string() + ".claim.";
  std::error_code ec;
  // A socket given as a bare file name has an empty parent path, which cannot be listed, so the
  // current directory stands in.
  const std::filesystem::path dir = at.has_parent_path() ? at.parent_path() : ".";
  // With the error code passed, a directory that cannot be opened yields an empty loop instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from waiting on a
    // special file that happens to bear the prefix.
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st {};
    // The checks use the open descriptor, so they describe the very file that gets locked. It must
    // be a regular file owned by this user. LOCK_NB makes the lock fail at once when a living
    // program holds it, and its claim then stays.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0)
      ::unlink(entry.path().c_str());  // while locked, so a program that opened it tries again
    ::close(fd);
  }
}

int cmd_serve(const std::vector<std::string>& a) {
  const bool usb = a.size() == 1 && a[0] == "--usb";
  if (!a.empty() && !usb) return usage_error("serve takes only --usb (the socket is $ZOBRIN_SIM)");
  std::string path = socket_path(), error;
  // The cleanup and the announcement are passed as a callback, so serve() decides when they run.
  // The lambda captures path and usb by reference, which holds as long as it is called before
  // serve() returns.
  int rc = serve(
      path, error,
      [&] {
        remove_left_claims(path);  // of a host that was killed
        std::fprintf(stderr,
                     "zobrin_sim: serving on %s%s (zobrin_sim stop, or a signal, ends it)\n",
                     path.c_str(), usb ? ", the boards on USB" : "");
      },
      usb);
  if (!error.empty()) std::fprintf(stderr, "zobrin_sim: %s\n", error.c_str());
  // Claims are cleared on a normal end, while a failed serve leaves them where they are. A failure
  // of any kind exits with 2, the status for no host.
  if (rc == 0) remove_left_claims(path);
  return rc == 0 ? 0 : 2;
}

using Args = std::vector<std::string>;

int cmd_set(HostLink& c, const Args& a) {
  if (a.size() < 2) return usage_error("set needs NAME and KEY=VALUE...");
  std::vector<std::string> lines;
  std::string line = "set";
  // The board's name is the first word of a, so the line comes out as "set b1 state=running".
  for (const std::string& w : a) line += " " + w;
  // The host names the first fault (an unknown board before a bad setting); a bad setting
  // still makes it a bad command line.
  int rc = ask(c, line, lines);
  // Runs when the host has refused the line, and ends at the first bad setting because rc is then
  // no longer 1. "set b1 block_ms=x" exits with 2. "set nosuch block_ms=5" keeps 1, since its
  // setting is good and the fault lies with the board's name.
  for (std::size_t i = 1; rc == 1 && i < a.size(); ++i) {
    auto eq = a[i].find('=');
    // A word without "=", or with nothing before it, has no key to look up and counts as bad at
    // once.
    if (eq == std::string::npos || eq == 0 ||
        !Board::check_setting(a[i].substr(0, eq), a[i].substr(eq + 1)).empty()) {
      std::fputs("(see zobrin_sim --help)\n", stderr);
      rc = 2;
    }
  }
  return rc;
}

// A request of its name and a board's name, or of its name alone, and the reply's lines printed.
int cmd_plain(HostLink& c, const std::string& cmd, bool named, const Args& a) {
  if (named && a.size() != 1) return usage_error(cmd + " needs NAME");
  if (!named && !a.empty()) return usage_error(cmd + " takes no arguments");
  std::vector<std::string> lines;
  int rc = ask(c, named ? cmd + " " + a[0] : cmd, lines);
  for (const std::string& l : lines) std::printf("%s\n", strip_tag(l).c_str());
  return rc;
}

int cmd_request(HostLink& c, const Args& a) {
  if (a.empty()) return usage_error("request needs a protocol line");
  std::string line = a[0];
  // Joins the shell's words with single spaces, so a line may be given quoted or unquoted.
  for (std::size_t i = 1; i < a.size(); ++i) line += " " + a[i];
  std::vector<std::string> lines;
  std::string final;
  int rc = ask(c, line, lines, &final);
  // Lines are printed with their first word, unlike cmd_plain, to show the reply as it came. The
  // final line follows on success; ask() has already put an err line on stderr.
  for (const std::string& l : lines) std::printf("%s\n", l.c_str());
  if (rc == 0) std::printf("%s\n", final.c_str());
  return rc;
}

// Declared ahead because the table names it, while its definition prints that table.
int cmd_help(HostLink&, const Args&);

int cmd_version(HostLink&, const Args&) {
  std::printf("zobrin_sim %s\n", zobrin::build::kVersionText);
  // stdout is buffered, so a failed write may show up only at the flush. Checking it turns a full
  // disk into exit status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// Every command with its lines of the help, in their order there: the synopsis (a "\n" starts a
// line of its own) and what the command does (each "\n" starts a line below the first). A null
// synopsis leaves a command out of the help, for one that another's line names.
struct Command {
  const char* name;
  const char* synopsis;
  const char* summary;
  // Gets the words after the command's name and returns the exit status of the program.
  int (*run)(HostLink&, const Args&);
};
// constexpr so that the check below can walk the table while compiling. main takes the first entry
// whose name matches exactly.
constexpr Command kCommands[] = {
    {"serve", "serve [--usb]",
     "host the boards on $ZOBRIN_SIM until stop or a signal;\n"
     "--usb: each board also a real USB device, a configfs\n"
     "gadget on a UDC of its own (dummy_hcd num=N for N boards;\n"
     "root, configfs, usb_f_fs and usb_f_mass_storage needed)",
     [](HostLink&, const Args& a) { return cmd_serve(a); }},
    {"ping", "ping [--timeout SECONDS]",
     "exit 0 once a host answers (waits up to the timeout, default 5)",
     [](HostLink&, const Args& a) { return cmd_ping(a); }},
    {"add",
     "add NAME MODEL [--release 0xNNNN] [--state bootloader|running|unplugged]\n"
     "               [--interface serial|hid] [--product 0xNNNN] [--serial TEXT]\n"
     "               [--program FILE.hex]",
     "a board; MODEL is its usage, 0x19-0x22 (see Models; another\n"
     "value up to 0xFFFF for error cases); defaults per model;\n"
     "its USB serial number is NAME unless --serial says\n"
     "another (\"\" for none)",
     cmd_add},
    {"set", "set NAME KEY=VALUE...",
     "state (bootloader|running|unplugged), timings in ms\n"
     "(erase_ms block_ms leave_ms reenumerate_ms reboot_ms\n"
     "blank_ms eeprom_ms; eeprom_byte_us in microseconds)\n"
     "and faults (fail_writes=N unplug_at_block=N ignore_reboot=1\n"
     "never_return=1 busy_ms=N serial_busy=1 feature_refused=1\n"
     "update_keeps_version=1 eject_refused=N open_refused=1\n"
     "run_open_refused=1 (its running-mode HID interface)\n"
     "descriptor=ok|missing|nocaps usage_page=0xNNNN (of the\n"
     "HID interface it presents, bootloader or running)\n"
     "out_usage=0xNN out_values=N release=0xNNNN\n"
     "interface=serial|hid product=0xNNNN serial=TEXT)",
     cmd_set},
    {"remove", "remove NAME", "remove a board",
     [](HostLink& c, const Args& a) { return cmd_plain(c, "remove", true, a); }},
    {"list", "list", "the boards and their states",
     [](HostLink& c, const Args& a) { return cmd_plain(c, "list", false, a); }},
    {"show", "show NAME", "its state, release, settings and counters",
     [](HostLink& c, const Args& a) { return cmd_plain(c, "show", true, a); }},
    {"dump-flash", "dump-flash NAME OUT.bin", "its flash as raw bytes",
     [](HostLink& c, const Args& a) { return cmd_dump(c, "flash", a); }},
    {"dump-eeprom", "dump-eeprom NAME OUT.bin", "its EEPROM as raw bytes",
     [](HostLink& c, const Args& a) { return cmd_dump(c, "eeprom", a); }},
    {"verify", "verify NAME FILE.hex",
     "exit 0 when its flash holds every data byte of the file\n"
     "below its code size, else print the first difference, exit 1",
     cmd_verify},
    {"events", "events NAME [--since SEQ]", "what happened to it, one line per event, oldest first",
     [](HostLink& c, const Args& a) { return cmd_wait_or_events(c, false, a); }},
    {"wait", "wait NAME EVENT [--timeout SECONDS] [--since SEQ]",
     "exit 0 as soon as EVENT happens (bootloader, running,\n"
     "unplugged, rebooting, block, reboot, update, request, eeprom,\n"
     "refused, failed, ignored, eject, crash, blank), 1 on timeout\n"
     "(default 10 s); a state word counts at once when the board\n"
     "is in that state\n"
     "Also programmed: it runs a program after the reboot command,\n"
     "nothing is left to write, so verify may follow; busy: a\n"
     "write refused while the flash is erased. While the EEPROM\n"
     "writer runs, the state is eeprom, not running",
     [](HostLink& c, const Args& a) { return cmd_wait_or_events(c, true, a); }},
    {"request", "request LINE...", "send one raw protocol line and print the reply", cmd_request},
    {"stop", "stop", "end the host",
     [](HostLink& c, const Args& a) { return cmd_plain(c, "stop", false, a); }},
    {"--help", "--help | --version", "this text, or the version", cmd_help},
    {"--version", nullptr, nullptr, cmd_version},
    {"-h", nullptr, nullptr, cmd_help},
    {"help", nullptr, nullptr, cmd_help},
};

// A word of the line is what the command line takes: the synopsis starts with the name.
constexpr bool synopses_start_with_names() {
  for (const Command& c : kCommands) {
    const std::string_view name = c.name;
    // An entry without a synopsis is compared with its own name and so passes.
    const std::string_view synopsis = c.synopsis ? c.synopsis : c.name;
    // After the name must come the end or a space, so a synopsis "settle X" would not pass for the
    // command "set". The size test also keeps the index inside the text.
    if (!synopsis.starts_with(name) ||
        (synopsis.size() > name.size() && synopsis[name.size()] != ' ')) {
      return false;
    }
  }
  return true;
}
// A synopsis that does not start with its command's name stops the build.
static_assert(synopses_start_with_names());

// Text with every line after its first indented by that many spaces.
std::string indented(const char* text, int indent) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    out += *p;
    if (*p == '\n') out.append(indent, ' ');
  }
  return out;
}

// The help: the commands from the table above, then the models from the board table itself,
// then an example. What a command does starts beside its synopsis where there is room.
void print_usage(std::FILE* to) {
  // The summary column starts at 32, the indent plus the synopsis width. Continuation lines of a
  // summary are indented to that same column.
  constexpr int kSynopsisWidth = 30, kIndent = 2;
  std::fputs("usage: zobrin_sim COMMAND [ARGS]   (the host's socket is $ZOBRIN_SIM)\n\n", to);
  for (const Command& c : kCommands) {
    if (!c.synopsis) continue;
    const std::string synopsis = indented(c.synopsis, kIndent);
    const std::string summary = indented(c.summary, kIndent + kSynopsisWidth);
    // Just the last line of a synopsis decides whether the summary fits beside it. It is measured
    // without the indent, as kSynopsisWidth is.
    const char* last_line = std::strrchr(c.synopsis, '\n');
    const int last_width = static_cast<int>(std::strlen(last_line ? last_line + 1 : c.synopsis));
    std::fprintf(to, "%*s%s", kIndent, "", synopsis.c_str());
    // "ping [--timeout SECONDS]" is 24 wide and gets 6 spaces before its summary. The last line of
    // the add synopsis is 35 wide, so its summary starts on the next line.
    if (last_width < kSynopsisWidth) {
      std::fprintf(to, "%*s%s\n", kSynopsisWidth - last_width, "", summary.c_str());
    } else {
      std::fprintf(to, "\n%*s%s\n", kIndent + kSynopsisWidth, "", summary.c_str());
    }
  }
  std::fputs("\nExit status: 0 success, 1 failure or timeout, 2 bad command line or no host.\n",
             to);
  std::fputs("\nModels (MODEL is the usage the board's bootloader reports):\n", to);
  std::fprintf(to, "  %-6s  %-28s  %s\n", "MODEL", "name", "code size (bytes)");
  for (unsigned usage = kFirstModel; usage <= kLastModel; ++usage) {
    ModelInfo m = model_info(static_cast<std::uint16_t>(usage));
    std::fprintf(to, "  0x%02X    %-28s  %u\n", usage, m.name, static_cast<unsigned>(m.code_size));
  }
  std::fputs(kExample, to);
}

int cmd_help(HostLink&, const Args&) {
  print_usage(stdout);
  // Help that was asked for goes to stdout and succeeds if it could be written. main prints the
  // same text to stderr with status 2 when no command is given.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    print_usage(stderr);
    return 2;
  }
  const std::string cmd = argv[1];
  for (const Command& c : kCommands) {
    if (cmd != c.name) continue;
    // Making the link does not connect, so commands such as --help and serve run without a host.
    HostLink link;
    // With no words after the command both pointers are equal and the list is empty.
    return c.run(link, Args(argv + 2, argv + argc));
  }
  return usage_error("unknown command '" + cmd + "'");
}
