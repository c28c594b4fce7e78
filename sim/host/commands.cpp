#include "commands.h"

#include <charconv>
#include <cstdio>
#include <sstream>

namespace zobrin::sim {
namespace {

const char* const kHelp[] = {
    "add NAME MODEL [release=HEX] [state=bootloader|running|unplugged] [interface=serial|hid] "
    "[product=HEX]",
    "set NAME KEY=VALUE...",
    "remove NAME",
    "list",
    "show NAME",
    "flash-write NAME HEXADDR HEXBYTES",
    "dump flash|eeprom NAME",
    "events NAME [SINCE]",
    "wait NAME EVENT TIMEOUT_MS [SINCE]",
    "stop",
    "hid-list | hid-info PATH | hid-open PATH | hid-present PATH",
    "hid-write PATH HEXBYTES | hid-feature PATH HEXBYTES",
    "serial-list | serial-open PATH | serial-baud PATH BAUD",
    "disk-list | disk-eject PATH",
};

// Wait words and the event they stand for.
struct WaitWord {
  const char* word;
  const char* kind;
  const char* detail;
};
constexpr WaitWord kWaitWords[] = {
    {"bootloader", "state", "bootloader"},
    {"running", "state", "running"},
    {"unplugged", "state", "unplugged"},
    {"rebooting", "state", "rebooting"},
    {"block", "block", ""},
    {"reboot", "reboot", ""},
    {"update", "update", ""},
    {"request", "request", ""},
    {"eeprom", "eeprom", ""},
    {"refused", "refused", ""},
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

bool parse_u64(const std::string& s, int base, std::uint64_t& out) {
  std::string_view v = s;
  if (base == 16 && v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  if (v.empty()) return false;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out, base);
  return ec == std::errc() && p == v.data() + v.size();
}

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
  s += " " + std::to_string(h.output_values.size());
  for (auto& [page, usage] : h.output_values) s += " " + hex4(page) + ":" + hex4(usage);
  return s + "\n";
}

std::string err(const std::string& text) { return "err " + text + "\n"; }
std::string err_errno(int e, const char* text) {
  return "err " + std::to_string(e) + " " + text + "\n";
}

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

bool need(const std::vector<std::string>& w, std::size_t min, std::size_t max, std::string& reply) {
  if (w.size() < min || w.size() > max) {
    reply = err("usage: " + [&] {
      for (const char* h : kHelp) {
        std::string hs = h;
        if (hs.rfind(w[0] + " ", 0) == 0 || hs == w[0]) return hs;
        auto pos = hs.find(" | " + w[0]);
        if (pos != std::string::npos) {
          auto end = hs.find(" | ", pos + 3);
          return hs.substr(pos + 3, end == std::string::npos ? std::string::npos : end - pos - 3);
        }
      }
      return w[0];
    }());
    return false;
  }
  return true;
}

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

std::string to_hex(const std::uint8_t* data, std::size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    s[2 * i] = digits[data[i] >> 4];
    s[2 * i + 1] = digits[data[i] & 15];
  }
  return s;
}

bool from_hex(const std::string& text, std::vector<std::uint8_t>& out) {
  if (text.size() % 2 != 0) return false;
  out.resize(text.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, v, 16);
    if (ec != std::errc() || p != text.data() + 2 * i + 2) return false;
    out[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

Outcome handle_request(Host& host, const std::string& line, std::string& reply, PendingWait& wait) {
  std::vector<std::string> w = split(line);
  reply.clear();
  if (w.empty()) {
    reply = err("empty request (try help)");
    return Outcome::done;
  }
  const std::string& cmd = w[0];
  auto board = [&](const std::string& name) -> Board* {
    Board* b = host.find(name);
    if (!b) reply = err("no board named '" + name + "'");
    return b;
  };

  if (cmd == "help") {
    for (const char* h : kHelp) reply += std::string("help ") + h + "\n";
    reply += "ok\n";
  } else if (cmd == "add") {
    if (!need(w, 3, 7, reply)) return Outcome::done;
    std::uint64_t model = 0;
    if (!parse_u64(w[2], 16, model) || model > 0xFFFF) {
      reply = err("bad model '" + w[2] + "' (a hex usage, 19-22 for the known models)");
      return Outcome::done;
    }
    BoardSetup setup;
    setup.model = static_cast<std::uint16_t>(model);
    for (std::size_t i = 3; i < w.size(); ++i) {
      auto eq = w[i].find('=');
      std::string key = eq == std::string::npos ? w[i] : w[i].substr(0, eq);
      std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
      std::uint64_t v = 0;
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
      } else {
        reply = err("bad option '" + w[i] +
                    "' (release=HEX, product=HEX, state=bootloader|running|unplugged, "
                    "interface=serial|hid)");
        return Outcome::done;
      }
    }
    std::string e = host.add(w[1], setup);
    reply = e.empty() ? "ok\n" : err(e);
  } else if (cmd == "set") {
    if (!need(w, 3, 64, reply)) return Outcome::done;
    std::string e = host.set(w[1], std::vector<std::string>(w.begin() + 2, w.end()));
    reply = e.empty() ? "ok\n" : err(e);
  } else if (cmd == "remove") {
    if (!need(w, 2, 2, reply)) return Outcome::done;
    reply = host.remove(w[1]) ? "ok\n" : err("no board named '" + w[1] + "'");
  } else if (cmd == "list") {
    if (!need(w, 1, 1, reply)) return Outcome::done;
    host.update();
    for (const std::string& n : host.names())
      reply += "board " + n + " " + state_name(host.find(n)->state()) + "\n";
    reply += "ok\n";
  } else if (cmd == "show") {
    if (!need(w, 2, 2, reply)) return Outcome::done;
    Board* b = board(w[1]);
    if (!b) return Outcome::done;
    host.update();
    for (const std::string& kv : b->describe()) reply += "board " + kv + "\n";
    reply += "ok\n";
  } else if (cmd == "flash-write") {
    if (!need(w, 4, 4, reply)) return Outcome::done;
    Board* b = board(w[1]);
    if (!b) return Outcome::done;
    std::uint64_t address = 0;
    std::vector<std::uint8_t> bytes;
    if (!parse_u64(w[2], 16, address) || address > 0xFFFFFFFF) {
      reply = err("bad address '" + w[2] + "'");
    } else if (!from_hex(w[3], bytes)) {
      reply = err("bad hex bytes");
    } else if (!b->load_flash(static_cast<std::uint32_t>(address), bytes.data(), bytes.size())) {
      reply = err("bytes at 0x" + w[2] + " reach beyond the flash of " +
                  std::to_string(b->flash().size()) + " bytes");
    } else {
      reply = "ok\n";
    }
  } else if (cmd == "dump") {
    if (!need(w, 3, 3, reply)) return Outcome::done;
    if (w[1] != "flash" && w[1] != "eeprom") {
      reply = err("dump what? flash or eeprom, not '" + w[1] + "'");
      return Outcome::done;
    }
    Board* b = board(w[2]);
    if (!b) return Outcome::done;
    host.update();
    const std::vector<std::uint8_t>& mem = w[1] == "flash" ? b->flash() : b->eeprom();
    for (std::size_t at = 0; at < mem.size(); at += 4096) {
      reply +=
          "data " + to_hex(mem.data() + at, std::min<std::size_t>(4096, mem.size() - at)) + "\n";
    }
    reply += "ok " + std::to_string(mem.size()) + "\n";
  } else if (cmd == "events") {
    if (!need(w, 2, 3, reply)) return Outcome::done;
    Board* b = board(w[1]);
    if (!b) return Outcome::done;
    std::uint64_t since = 0;
    if (w.size() == 3 && !parse_u64(w[2], 10, since)) {
      reply = err("bad SINCE '" + w[2] + "'");
      return Outcome::done;
    }
    host.update();
    reply = events_reply(*b, since);
  } else if (cmd == "wait") {
    if (!need(w, 4, 5, reply)) return Outcome::done;
    Board* b = board(w[1]);
    if (!b) return Outcome::done;
    const WaitWord* word = nullptr;
    for (const WaitWord& ww : kWaitWords) {
      if (w[2] == ww.word) word = &ww;
    }
    std::uint64_t timeout = 0, since = 0;
    if (!word) {
      reply = err("unknown event '" + w[2] + "' (one of " + wait_words() + ")");
      return Outcome::done;
    }
    if (!parse_u64(w[3], 10, timeout) || timeout > 86'400'000) {
      reply = err("bad TIMEOUT_MS '" + w[3] + "'");
      return Outcome::done;
    }
    host.update();
    if (w.size() == 5) {
      if (!parse_u64(w[4], 10, since)) {
        reply = err("bad SINCE '" + w[4] + "'");
        return Outcome::done;
      }
    } else {
      since = b->last_seq();
      // A board already in the state asked for counts at once.
      if (std::string(word->kind) == "state" &&
          word->detail == std::string(state_name(b->state()))) {
        since = 0;
      }
    }
    wait = {w[1], word->kind, word->detail, since,
            host.clock().monotonic_ns() / 1'000'000 + static_cast<std::int64_t>(timeout)};
    if (check_wait(host, wait, reply)) return Outcome::done;
    return Outcome::wait;
  } else if (cmd == "stop") {
    if (!need(w, 1, 1, reply)) return Outcome::done;
    reply = "ok\n";
    return Outcome::stop;
  } else if (cmd == "hid-list") {
    if (!need(w, 1, 1, reply)) return Outcome::done;
    for (const HidInfo& h : host.hid_interfaces()) reply += hid_line(h);
    reply += "ok\n";
  } else if (cmd == "hid-info") {
    if (!need(w, 2, 2, reply)) return Outcome::done;
    HidInfo h;
    reply = host.hid_info(w[1], h) ? hid_line(h) + "ok\n" : err_errno(ENOENT, errno_text(ENOENT));
  } else if (cmd == "hid-open") {
    if (!need(w, 2, 2, reply)) return Outcome::done;
    int e = host.hid_open(w[1]);
    reply = e == 0 ? "ok\n" : err_errno(e, errno_text(e));
  } else if (cmd == "hid-present") {
    if (!need(w, 2, 2, reply)) return Outcome::done;
    reply = host.hid_present(w[1]) ? "ok 1\n" : "ok 0\n";
  } else if (cmd == "hid-write" || cmd == "hid-feature") {
    if (!need(w, 3, 3, reply)) return Outcome::done;
    std::vector<std::uint8_t> bytes;
    if (!from_hex(w[2], bytes) || bytes.empty()) {
      reply = err("bad hex bytes");
      return Outcome::done;
    }
    std::string why;
    if (cmd == "hid-write") {
      long n = host.hid_write(w[1], bytes.data(), bytes.size(), &why);
      reply = n >= 0 ? "ok " + std::to_string(n) + "\n" : err(why);
    } else {
      reply = host.hid_feature(w[1], bytes.data(), bytes.size(), &why) ? "ok\n" : err(why);
    }
  } else if (cmd == "serial-list") {
    if (!need(w, 1, 1, reply)) return Outcome::done;
    for (const SerialInfo& s : host.serial_ports()) {
      reply += "serial " + s.path + " " + hex4(s.vendor) + " " + hex4(s.product) + " " +
               std::to_string(s.baud) + "\n";
    }
    reply += "ok\n";
  } else if (cmd == "serial-open") {
    if (!need(w, 2, 2, reply)) return Outcome::done;
    int e = host.serial_open(w[1]);
    reply = e == 0 ? "ok\n" : err_errno(e, errno_text(e));
  } else if (cmd == "serial-baud") {
    if (!need(w, 3, 3, reply)) return Outcome::done;
    std::uint64_t baud = 0;
    if (!parse_u64(w[2], 10, baud) || baud == 0 || baud > 100'000'000) {
      reply = err("bad baud rate '" + w[2] + "'");
      return Outcome::done;
    }
    int e = host.serial_set_baud(w[1], static_cast<int>(baud));
    reply = e == 0 ? "ok\n" : err_errno(e, errno_text(e));
  } else if (cmd == "disk-list") {
    if (!need(w, 1, 1, reply)) return Outcome::done;
    for (const DiskInfo& d : host.disks())
      reply += "disk " + d.path + " " + hex4(d.vendor) + " " + hex4(d.product) + "\n";
    reply += "ok\n";
  } else if (cmd == "disk-eject") {
    if (!need(w, 2, 2, reply)) return Outcome::done;
    std::string why;
    reply = host.disk_eject(w[1], &why) ? "ok\n" : err(why);
  } else {
    reply = err("unknown command '" + cmd + "' (try help)");
  }
  return Outcome::done;
}

bool check_wait(Host& host, const PendingWait& wait, std::string& reply) {
  host.update();
  Board* b = host.find(wait.board);
  if (!b) {
    reply = err("board '" + wait.board + "' was removed");
    return true;
  }
  // Events are numbered 1, 2, ... in order, so those after "since" start at index since.
  const std::vector<Event>& events = b->events();
  for (std::size_t i = std::min<std::uint64_t>(wait.since, events.size()); i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind != wait.kind) continue;
    if (!wait.detail.empty() && e.detail != wait.detail) continue;
    reply = "ok " + std::to_string(e.seq) + "\n";
    return true;
  }
  if (host.clock().monotonic_ns() / 1'000'000 >= wait.deadline_ms) {
    reply = err("timeout");
    return true;
  }
  return false;
}

}  // namespace zobrin::sim
