/*
 * Turns one request line into its reply. handle_request splits the line into words, finds the
 * kRequests row for the first one, checks the word count against that row and runs its handler on
 * a Call, which ties together the words, the host and the reply. Handlers index their words
 * without checking, because the row's limits were applied before. A wait that is not met at once
 * stays in the PendingWait, to be put to check_wait again until that returns true.
 * board_changed_by reads the same table to tell which board a line alters, without running
 * anything.
 */
#include "commands.h"

#include <charconv>
#include <cstdio>
#include <sstream>
#include <string_view>

namespace zobrin::sim {
namespace {

// Wait words and the event they stand for.
struct WaitWord {
  const char* word;
  const char* kind;
  // Empty accepts an event of this kind whatever its detail; the "state" rows need it to tell one
  // state from another.
  const char* detail;
};
constexpr WaitWord kWaitWords[] = {
    {"bootloader", "state", "bootloader"},
    {"running", "state", "running"},
    {"unplugged", "state", "unplugged"},
    {"rebooting", "state", "rebooting"},
    {"programmed", "programmed", ""},
    {"block", "block", ""},
    {"reboot", "reboot", ""},
    {"update", "update", ""},
    {"request", "request", ""},
    {"eeprom", "eeprom", ""},
    {"refused", "refused", ""},
    {"busy", "busy", ""},
    {"failed", "failed", ""},
    {"ignored", "ignored", ""},
    {"eject", "eject", ""},
    {"crash", "crash", ""},
    {"blank", "blank", ""},
};

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

// Strict: the whole text has to be digits of the base, so "12x", "-1" and "" fail. In base 16 a
// "0x" prefix is optional; a bare "0x" keeps its prefix, parsing stops at the x, and it fails. out
// may have been written even when the result is false ("12x" leaves 12), so callers use it only
// after true.
bool parse_u64(const std::string& s, int base, std::uint64_t& out) {
  std::string_view v = s;
  if (base == 16 && v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  if (v.empty()) return false;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out, base);
  return ec == std::errc() && p == v.data() + v.size();
}

// The mask keeps the result at four digits, whatever the caller passes: 0x12345 gives "2345".
std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
  return b;
}

std::string hid_line(const HidInfo& h) {
  std::string s = "hid " + h.path + " " + hex4(h.vendor) + " " + hex4(h.product) + " " +
                  hex4(h.release) + " " + hex4(h.usage_page) + " " + hex4(h.usage) + " ";
  s += h.descriptor == HidInfo::Descriptor::ok        ? "ok"
       : h.descriptor == HidInfo::Descriptor::missing ? "nodesc"
                                                      : "nocaps";
  // The count goes ahead of the page:usage pairs, so a reader knows where they end and whether the
  // optional serial= word follows.
  s += " " + std::to_string(h.output_values.size());
  for (auto& [page, usage] : h.output_values) s += " " + hex4(page) + ":" + hex4(usage);
  if (!h.serial.empty()) s += " serial=" + h.serial;
  return s + "\n";
}

std::string err(const std::string& text) { return "err " + text + "\n"; }
// The number leads the text, so a client can recover the errno value itself: ENOENT on Linux gives
// "err 2 no such device".
std::string err_errno(int e, const char* text) {
  return "err " + std::to_string(e) + " " + text + "\n";
}

// Values without a text of their own share "error"; the number that err_errno puts in front still
// tells them apart.
const char* errno_text(int e) {
  switch (e) {
    case ENOENT:
      return "no such device";
    case EACCES:
      return "permission denied";
    case EBUSY:
      return "device busy";
    case EINVAL:
      return "invalid argument";
  }
  return "error";
}

// since is exclusive: 5 skips events up to and including number 5. The final line carries the
// board's last number, which the caller can pass as the next SINCE to get just what is new.
std::string events_reply(const Board& b, std::uint64_t since) {
  std::string r;
  for (const Event& e : b.events()) {
    if (e.seq <= since) continue;
    r += "event " + std::to_string(e.seq) + " " + std::to_string(e.ms) + " " + e.kind;
    if (!e.detail.empty()) r += " " + e.detail;
    r += "\n";
  }
  return r + "ok " + std::to_string(b.last_seq()) + "\n";
}

}  // namespace

bool is_wait_word(const std::string& word) {
  for (const WaitWord& ww : kWaitWords) {
    if (word == ww.word) return true;
  }
  return false;
}

std::string wait_words() {
  std::string words;
  for (const WaitWord& ww : kWaitWords) words += std::string(words.empty() ? "" : ", ") + ww.word;
  return words;
}

// High half of the byte first, so 0x3A becomes "3A"; from_hex reads the pairs in the same order.
std::string to_hex(const std::uint8_t* data, std::size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    s[2 * i] = digits[data[i] >> 4];
    s[2 * i + 1] = digits[data[i] & 15];
  }
  return s;
}

// out is resized before the digits are checked, so after false its contents are not to be used.
// Empty text succeeds with no bytes; report_bytes adds its own check for that.
bool from_hex(const std::string& text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, v, 16);
    // Both characters of the pair must be consumed: "4G" parses as 4 but stops one character
    // early, and is refused here.
    if (ec != std::errc() || p != text.data() + 2 * i + 2) return false;
    out[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

namespace {

// One request being handled: its words, and where its reply and a pending wait go.
struct Call {
  Host& host;
  // Refers to handle_request's local words, so a handler must not keep a Call; whatever has to
  // outlive it, such as a wait's board name, is copied into the PendingWait.
  const std::vector<std::string>& w;
  // Empty when a handler starts, which lets the list-like handlers append to it line by line.
  std::string& reply;
  PendingWait& wait;
  // Null when the caller keeps no claims; hid_claim checks for that before use.
  Claims* claims;
  std::uint64_t connection;

  // The board of that name, or null with the reply saying so.
  Board* board(const std::string& name) {
    Board* b = host.find(name);
    if (!b) reply = err("no board named '" + name + "'");
    return b;
  }
};

// Declared ahead because kRequests names help as a handler while help itself walks kRequests.
Outcome help(Call& c);

Outcome add(Call& c) {
  const std::vector<std::string>& w = c.w;
  std::uint64_t model = 0;
  // The range is checked on the 64-bit value, before the cast to 16 bits could cut a larger number
  // down to a different model.
  if (!parse_u64(w[2], 16, model) || model > 0xFFFF) {
    c.reply = err("bad model '" + w[2] + "' (a hex usage, 19-22 for the known models)");
    return Outcome::done;
  }
  BoardSetup setup;
  setup.model = static_cast<std::uint16_t>(model);
  for (std::size_t i = 3; i < w.size(); ++i) {
    // Split at the first "=", so a value may contain more of them. A word without "=" is a key
    // with an empty value, which makes a bare "serial" the same as "serial=". Options may come in
    // any order, and a repeated one overrides the earlier.
    auto eq = w[i].find('=');
    std::string key = eq == std::string::npos ? w[i] : w[i].substr(0, eq);
    std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
    std::uint64_t v = 0;
    // Each branch tests key and value together, so a known key with a bad value falls through to
    // the same error as an unknown key.
    if (key == "release" && parse_u64(value, 16, v) && v <= 0xFFFF) {
      setup.release = static_cast<int>(v);
    } else if (key == "product" && parse_u64(value, 16, v) && v <= 0xFFFF) {
      setup.product = static_cast<int>(v);
    } else if (key == "state" &&
               (value == "bootloader" || value == "running" || value == "unplugged")) {
      setup.state = value == "bootloader" ? BoardState::bootloader
                    : value == "running"  ? BoardState::running
                                          : BoardState::unplugged;
    } else if (key == "interface" && (value == "serial" || value == "hid")) {
      setup.interface = value == "hid" ? RunInterface::hid : RunInterface::serial;
    } else if (key == "serial" && (value.empty() || good_serial_number(value))) {
      setup.serial = value;
      // An empty value asks for a board without a serial number; the flag keeps that distinct from
      // leaving the option out.
      setup.no_serial = value.empty();
    } else {
      c.reply = err("bad option '" + w[i] +
                    "' (release=HEX, product=HEX, state=bootloader|running|unplugged, "
                    "interface=serial|hid, serial=TEXT)");
      return Outcome::done;
    }
  }
  std::string e = c.host.add(w[1], setup);
  c.reply = e.empty() ? "ok\n" : err(e);
  return Outcome::done;
}

Outcome set(Call& c) {
  // The KEY=VALUE words go to the host unsplit. The row's minimum of three words guarantees at
  // least one. The host returns an empty string for success, else the reason.
  std::string e = c.host.set(c.w[1], std::vector<std::string>(c.w.begin() + 2, c.w.end()));
  c.reply = e.empty() ? "ok\n" : err(e);
  return Outcome::done;
}

Outcome remove(Call& c) {
  c.reply = c.host.remove(c.w[1]) ? "ok\n" : err("no board named '" + c.w[1] + "'");
  return Outcome::done;
}

Outcome list(Call& c) {
  c.host.update();
  for (const std::string& n : c.host.names())
    c.reply += "board " + n + " " + c.host.find(n)->state_word() + "\n";
  c.reply += "ok\n";
  return Outcome::done;
}

Outcome show(Call& c) {
  Board* b = c.board(c.w[1]);
  if (!b) return Outcome::done;
  // The pointer fetched above is used after this call, as in dump, events and wait, so
  // Host::update must leave existing boards where they are.
  c.host.update();
  for (const std::string& kv : b->describe()) c.reply += "board " + kv + "\n";
  c.reply += "ok\n";
  return Outcome::done;
}

Outcome flash_write(Call& c) {
  const std::vector<std::string>& w = c.w;
  Board* b = c.board(w[1]);
  if (!b) return Outcome::done;
  std::uint64_t address = 0;
  std::vector<std::uint8_t> bytes;
  // Anything beyond 32 bits is refused here, since the cast below would wrap it round to a low
  // address.
  if (!parse_u64(w[2], 16, address) || address > 0xFFFFFFFF) {
    c.reply = err("bad address '" + w[2] + "'");
  } else if (!from_hex(w[3], bytes)) {
    c.reply = err("bad hex bytes");
  } else if (!b->load_flash(static_cast<std::uint32_t>(address), bytes.data(), bytes.size())) {
    c.reply = err("bytes at 0x" + w[2] + " reach beyond the flash of " +
                  std::to_string(b->flash().size()) + " bytes");
  } else {
    c.reply = "ok\n";
  }
  return Outcome::done;
}

Outcome dump(Call& c) {
  const std::vector<std::string>& w = c.w;
  if (w[1] != "flash" && w[1] != "eeprom") {
    c.reply = err("dump what? flash or eeprom, not '" + w[1] + "'");
    return Outcome::done;
  }
  Board* b = c.board(w[2]);
  if (!b) return Outcome::done;
  c.host.update();
  const std::vector<std::uint8_t>& mem = w[1] == "flash" ? b->flash() : b->eeprom();
  // Cuts the memory into lines of at most 4096 bytes, 8192 hex digits. A memory of 10000 bytes
  // gives lines of 4096, 4096 and 1808 bytes and then "ok 10000", a total the reader can check
  // against what it collected.
  for (std::size_t at = 0; at < mem.size(); at += 4096) {
    c.reply +=
        "data " + to_hex(mem.data() + at, std::min<std::size_t>(4096, mem.size() - at)) + "\n";
  }
  c.reply += "ok " + std::to_string(mem.size()) + "\n";
  return Outcome::done;
}

Outcome events(Call& c) {
  Board* b = c.board(c.w[1]);
  if (!b) return Outcome::done;
  std::uint64_t since = 0;
  // Without the third word since stays 0, and the reply holds the board's whole event list.
  if (c.w.size() == 3 && !parse_u64(c.w[2], 10, since)) {
    c.reply = err("bad SINCE '" + c.w[2] + "'");
    return Outcome::done;
  }
  c.host.update();
  c.reply = events_reply(*b, since);
  return Outcome::done;
}

Outcome wait(Call& c) {
  const std::vector<std::string>& w = c.w;
  Board* b = c.board(w[1]);
  if (!b) return Outcome::done;
  const WaitWord* word = nullptr;
  for (const WaitWord& ww : kWaitWords) {
    if (w[2] == ww.word) word = &ww;
  }
  std::uint64_t timeout = 0, since = 0;
  if (!word) {
    c.reply = err("unknown event '" + w[2] + "' (one of " + wait_words() + ")");
    return Outcome::done;
  }
  // At most 24 hours. Zero is accepted and makes the request a single look: the deadline is then
  // already reached when check_wait runs below.
  if (!parse_u64(w[3], 10, timeout) || timeout > 86'400'000) {
    c.reply = err("bad TIMEOUT_MS '" + w[3] + "'");
    return Outcome::done;
  }
  c.host.update();
  if (w.size() == 5) {
    if (!parse_u64(w[4], 10, since)) {
      c.reply = err("bad SINCE '" + w[4] + "'");
      return Outcome::done;
    }
  } else {
    // Without SINCE, what happened before this request does not count. A client that must not miss
    // an event between two requests passes the number it got from an earlier reply instead.
    since = b->last_seq();
    // A board already in the state asked for counts at once.
    if (std::string(word->kind) == "state" && word->detail == std::string(b->state_word())) {
      // Searching from the start finds the event logged when the board entered this state. The
      // reply carries the number of the first match, so a board that has been running twice
      // answers with the earlier one.
      since = 0;
    }
  }
  // The deadline is in whole milliseconds of the host's monotonic clock; check_wait divides the
  // same way, and the two have to stay in step.
  c.wait = {w[1], word->kind, word->detail, since,
            c.host.clock().monotonic_ns() / 1'000'000 + static_cast<std::int64_t>(timeout)};
  // The first check answers a wait that is already met or expired, so Outcome::wait is returned
  // just for one that is really pending.
  if (check_wait(c.host, c.wait, c.reply)) return Outcome::done;
  return Outcome::wait;
}

// Nothing ends here: the outcome tells the caller to do it, after the reply can be sent.
Outcome stop(Call& c) {
  c.reply = "ok\n";
  return Outcome::stop;
}

Outcome hid_list(Call& c) {
  for (const HidInfo& h : c.host.hid_interfaces()) c.reply += hid_line(h);
  c.reply += "ok\n";
  return Outcome::done;
}

Outcome hid_info(Call& c) {
  HidInfo h;
  c.reply =
      c.host.hid_info(c.w[1], h) ? hid_line(h) + "ok\n" : err_errno(ENOENT, errno_text(ENOENT));
  return Outcome::done;
}

Outcome hid_open(Call& c) {
  int e = c.host.hid_open(c.w[1]);
  c.reply = e == 0 ? "ok\n" : err_errno(e, errno_text(e));
  return Outcome::done;
}

Outcome hid_present(Call& c) {
  // An absent interface is an ordinary answer, "ok 0", and not an error.
  c.reply = c.host.hid_present(c.w[1]) ? "ok 1\n" : "ok 0\n";
  return Outcome::done;
}

// The claim is on the board, whichever of its interfaces is named: as the files beside a socket
// are, one per board.
Outcome hid_claim(Call& c) {
  const std::string& path = c.w[1];
  const std::size_t colon = path.rfind(':');
  // The name lies between "sim:" and the last colon: "sim:a:x1" has that colon at 5, giving "a". A
  // colon at 3 or 4 would leave no name. The prefix itself contains a colon, so rfind cannot come
  // back empty-handed once the prefix has matched.
  if (!c.host.hid_present(path) || path.rfind("sim:", 0) != 0 || colon <= 4) {
    c.reply = err_errno(ENOENT, errno_text(ENOENT));
  } else if (!c.claims) {
    c.reply = err("claims are not kept here");
  } else if (c.claims->take(path.substr(4, colon - 4), c.connection)) {
    c.reply = "ok\n";
  } else {
    c.reply = err_errno(EBUSY, "claimed by another connection");
  }
  return Outcome::done;
}

// The connection's owner makes it a watcher.
Outcome hid_watch(Call& c) {
  c.reply = "ok\n";
  return Outcome::watch;
}

// Reads the report's bytes; false, with the reply saying so, when they are not hex or none.
bool report_bytes(Call& c, std::vector<std::uint8_t>& bytes) {
  if (from_hex(c.w[2], bytes) && !bytes.empty()) return true;
  c.reply = err("bad hex bytes");
  return false;
}

Outcome hid_write(Call& c) {
  std::vector<std::uint8_t> bytes;
  if (!report_bytes(c, bytes)) return Outcome::done;
  std::string why;
  // A negative result is a failure explained in why; otherwise it is the count reported after
  // "ok".
  long n = c.host.hid_write(c.w[1], bytes.data(), bytes.size(), &why);
  c.reply = n >= 0 ? "ok " + std::to_string(n) + "\n" : err(why);
  return Outcome::done;
}

Outcome hid_feature(Call& c) {
  std::vector<std::uint8_t> bytes;
  if (!report_bytes(c, bytes)) return Outcome::done;
  std::string why;
  c.reply = c.host.hid_feature(c.w[1], bytes.data(), bytes.size(), &why) ? "ok\n" : err(why);
  return Outcome::done;
}

Outcome serial_list(Call& c) {
  for (const SerialInfo& s : c.host.serial_ports()) {
    c.reply += "serial " + s.path + " " + hex4(s.vendor) + " " + hex4(s.product) + " " +
               std::to_string(s.baud) + (s.serial.empty() ? "" : " serial=" + s.serial) + "\n";
  }
  c.reply += "ok\n";
  return Outcome::done;
}

Outcome serial_open(Call& c) {
  int e = c.host.serial_open(c.w[1]);
  c.reply = e == 0 ? "ok\n" : err_errno(e, errno_text(e));
  return Outcome::done;
}

Outcome serial_baud(Call& c) {
  std::uint64_t baud = 0;
  // The upper limit also keeps the value within an int for the cast below.
  if (!parse_u64(c.w[2], 10, baud) || baud == 0 || baud > 100'000'000) {
    c.reply = err("bad baud rate '" + c.w[2] + "'");
    return Outcome::done;
  }
  int e = c.host.serial_set_baud(c.w[1], static_cast<int>(baud));
  c.reply = e == 0 ? "ok\n" : err_errno(e, errno_text(e));
  return Outcome::done;
}

Outcome disk_list(Call& c) {
  for (const DiskInfo& d : c.host.disks())
    c.reply += "disk " + d.path + " " + hex4(d.vendor) + " " + hex4(d.product) + "\n";
  c.reply += "ok\n";
  return Outcome::done;
}

Outcome disk_eject(Call& c) {
  std::string why;
  c.reply = c.host.disk_eject(c.w[1], &why) ? "ok\n" : err(why);
  return Outcome::done;
}

// Which board a request changes: none (it only reads, or names no board), the one its second
// word names, or the one whose interface path that word is.
enum class Changes { none, named, at_path };

// Every request: its usage (also its line of the help reply, or null for none), how many words
// it takes counting its own, its handler, and the board it changes.
struct Request {
  const char* name;
  // A row with null here must accept any word count, as help does, because handle_request puts
  // this text into the usage error.
  const char* usage;
  bool same_help_line;  // listed after the request before it, on its help line
  // Handlers rely on the minimum for their indexing: wait reads up to w[3] freely with a minimum
  // of 4, and looks at w[4] only after checking for five words.
  std::size_t min_words, max_words;
  Outcome (*handle)(Call&);
  // Read by board_changed_by alone; it has no effect on how the request is handled.
  Changes changes;
};
constexpr std::size_t kAny = static_cast<std::size_t>(-1);
// A new request needs a row here and a handler defined above. Raise the maximum of "add" along
// with its options: 8 is its three fixed words plus the five options. A row marked as sharing a
// help line must directly follow the row it joins.
constexpr Request kRequests[] = {
    {"help", nullptr, false, 1, kAny, help, Changes::none},
    {"add",
     "add NAME MODEL [release=HEX] [state=bootloader|running|unplugged] [interface=serial|hid] "
     "[product=HEX] [serial=TEXT]",
     false, 3, 8, add, Changes::named},
    {"set", "set NAME KEY=VALUE...", false, 3, 64, set, Changes::named},
    {"remove", "remove NAME", false, 2, 2, remove, Changes::named},
    {"list", "list", false, 1, 1, list, Changes::none},
    {"show", "show NAME", false, 2, 2, show, Changes::none},
    {"flash-write", "flash-write NAME HEXADDR HEXBYTES", false, 4, 4, flash_write, Changes::named},
    {"dump", "dump flash|eeprom NAME", false, 3, 3, dump, Changes::none},
    {"events", "events NAME [SINCE]", false, 2, 3, events, Changes::none},
    {"wait", "wait NAME EVENT TIMEOUT_MS [SINCE]", false, 4, 5, wait, Changes::none},
    {"stop", "stop", false, 1, 1, stop, Changes::none},
    {"hid-list", "hid-list", false, 1, 1, hid_list, Changes::none},
    {"hid-info", "hid-info PATH", true, 2, 2, hid_info, Changes::none},
    {"hid-open", "hid-open PATH", true, 2, 2, hid_open, Changes::none},
    {"hid-present", "hid-present PATH", true, 2, 2, hid_present, Changes::none},
    {"hid-claim", "hid-claim PATH", true, 2, 2, hid_claim, Changes::none},
    {"hid-watch", "hid-watch", true, 1, 1, hid_watch, Changes::none},
    {"hid-write", "hid-write PATH HEXBYTES", false, 3, 3, hid_write, Changes::at_path},
    {"hid-feature", "hid-feature PATH HEXBYTES", true, 3, 3, hid_feature, Changes::at_path},
    {"serial-list", "serial-list", false, 1, 1, serial_list, Changes::none},
    {"serial-open", "serial-open PATH", true, 2, 2, serial_open, Changes::none},
    {"serial-baud", "serial-baud PATH BAUD", true, 3, 3, serial_baud, Changes::at_path},
    {"disk-list", "disk-list", false, 1, 1, disk_list, Changes::none},
    {"disk-eject", "disk-eject PATH", true, 2, 2, disk_eject, Changes::at_path},
};

// The help reply and the usage errors quote what the host takes: each usage starts with its name.
constexpr bool usages_start_with_names() {
  for (const Request& r : kRequests) {
    const std::string_view name = r.name;
    const std::string_view usage = r.usage ? r.usage : r.name;
    // The character after the name has to be a space, so that "hid-lists" would not pass as the
    // usage of "hid-list". A null usage is compared as the name itself and passes.
    if (!usage.starts_with(name) || (usage.size() > name.size() && usage[name.size()] != ' '))
      return false;
  }
  return true;
}
// A row whose usage does not match its name stops the build.
static_assert(usages_start_with_names());

Outcome help(Call& c) {
  for (const Request& r : kRequests) {
    if (!r.usage) continue;
    if (r.same_help_line && !c.reply.empty()) {
      // Goes in just before the closing line feed: "help hid-list\n" becomes "help hid-list |
      // hid-info PATH\n". The test for an empty reply keeps size() - 1 from wrapping round.
      c.reply.insert(c.reply.size() - 1, std::string(" | ") + r.usage);
    } else {
      c.reply += std::string("help ") + r.usage + "\n";
    }
  }
  c.reply += "ok\n";
  return Outcome::done;
}

}  // namespace

bool Claims::take(const std::string& board, std::uint64_t connection) {
  // try_emplace leaves an existing entry alone and returns it, so one comparison covers a free
  // board, the caller's own and another's. With board a held by 7, take("a", 7) is true, while
  // take("a", 9) is false and 7 remains the holder.
  return holders_.try_emplace(board, connection).first->second == connection;
}

void Claims::release(std::uint64_t connection) {
  // The map is keyed by board, so all entries are scanned; a connection may hold several boards,
  // or none.
  std::erase_if(holders_, [connection](const auto& held) { return held.second == connection; });
}

Outcome handle_request(Host& host, const std::string& line, std::string& reply, PendingWait& wait,
                       Claims* claims, std::uint64_t connection) {
  std::vector<std::string> w = split(line);
  reply.clear();
  if (w.empty()) {
    reply = err("empty request (try help)");
    return Outcome::done;
  }
  for (const Request& r : kRequests) {
    if (w[0] != r.name) continue;
    if (w.size() < r.min_words || w.size() > r.max_words) {
      reply = err(std::string("usage: ") + r.usage);
      return Outcome::done;
    }
    Call call{host, w, reply, wait, claims, connection};
    return r.handle(call);
  }
  reply = err("unknown command '" + w[0] + "' (try help)");
  return Outcome::done;
}

// Judges by the text alone: neither the word count nor the board's existence is checked, so the
// name returned may belong to no board.
std::string board_changed_by(const std::string& line) {
  // The first two words only: a block report's hex bytes are not worth a copy.
  std::string_view rest = line;
  std::string_view w[2];
  for (std::string_view& word : w) {
    const std::size_t from = rest.find_first_not_of(" \t\r\n\f\v");
    // A line with fewer than two words names no board, which also covers "list" and "stop".
    if (from == std::string_view::npos) return "";
    rest.remove_prefix(from);
    word = rest.substr(0, rest.find_first_of(" \t\r\n\f\v"));
    rest.remove_prefix(word.size());
  }
  for (const Request& r : kRequests) {
    if (w[0] != r.name) continue;
    if (r.changes == Changes::named) return std::string(w[1]);
    if (r.changes != Changes::at_path) return "";
    // The host's paths are "sim:NAME:KINDGEN"; the name runs to the last colon.
    const std::string_view path = w[1];
    constexpr std::string_view prefix = "sim:";
    const std::size_t colon = path.rfind(':');
    // "sim:a:b:x1" has its last colon at 7 and gives "a:b". "sim:a" has just the prefix's colon,
    // at 3, and gives "".
    if (!path.starts_with(prefix) || colon == std::string_view::npos || colon < prefix.size())
      return "";
    return std::string(path.substr(prefix.size(), colon - prefix.size()));
  }
  return "";
}

bool check_wait(Host& host, const PendingWait& wait, std::string& reply) {
  host.update();
  // Looked up by name on each check, not kept as a pointer, since the board may have been removed
  // while the wait was pending.
  Board* b = host.find(wait.board);
  if (!b) {
    reply = err("board '" + wait.board + "' was removed");
    return true;
  }
  // Events are numbered 1, 2, ... in order, so those after "since" start at index since.
  const std::vector<Event>& events = b->events();
  // With since at 3 the scan starts at index 3, which is event 4. A since beyond the last event is
  // clamped to the end, so nothing is scanned until newer events pass it.
  for (std::size_t i = std::min<std::uint64_t>(wait.since, events.size()); i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind != wait.kind) continue;
    if (!wait.detail.empty() && e.detail != wait.detail) continue;
    reply = "ok " + std::to_string(e.seq) + "\n";
    return true;
  }
  // Tested after the scan, so an event that is already logged wins over a deadline that has passed
  // in the meantime.
  if (host.clock().monotonic_ns() / 1'000'000 >= wait.deadline_ms) {
    reply = err("timeout");
    return true;
  }
  return false;
}

}  // namespace zobrin::sim
