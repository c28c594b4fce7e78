// The virtual board host's request lines, as a script might send them, on a virtual clock
// that moves between requests. Every request gets one well-formed reply: data lines with their
// tag word, then one final "ok" or "err" line; a wait is answered by its deadline.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clock.h"
#include "commands.h"
#include "fuzz_segments.h"
#include "sim_host.h"

namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

void check_reply(std::string_view reply) {
  if (reply.empty() || reply.back() != '\n') std::abort();
  std::string_view rest = reply;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl + 1);
    if (rest.empty()) {
      if (line != "ok" && !starts_with(line, "ok ") && !starts_with(line, "err ")) std::abort();
    } else {
      bool tagged = false;
      for (std::string_view tag :
           {"hid ", "serial ", "disk ", "board ", "event ", "data ", "help "})
        tagged = tagged || starts_with(line, tag);
      if (!tagged) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zobrin::fuzz::Segments segments(data, size);
  zobrin::VirtualClock clock;
  zobrin::sim::Host host(clock);
  std::string in;
  int adds = 0;
  for (std::string_view piece = segments.next(); !piece.empty(); piece = segments.next()) {
    in += piece;
    for (std::size_t nl = in.find('\n'); nl != std::string::npos; nl = in.find('\n')) {
      std::string line = in.substr(0, nl);
      in.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // Each board holds up to a megabyte of flash: a few are enough to reach every path.
      if (starts_with(line, "add") && ++adds > 6) continue;
      std::string reply;
      zobrin::sim::PendingWait wait;
      const zobrin::sim::Outcome o = zobrin::sim::handle_request(host, line, reply, wait);
      if (o == zobrin::sim::Outcome::wait) {
        if (!reply.empty()) std::abort();
        for (;;) {
          const std::int64_t now = clock.monotonic_ns() / 1'000'000;
          if (zobrin::sim::check_wait(host, wait, reply)) break;
          if (now >= wait.deadline_ms) std::abort();  // past its deadline and still waiting
          const std::int64_t left = wait.deadline_ms - now;
          const std::uint64_t d = segments.draw();
          const std::int64_t step = d % 4 == 0 ? left : static_cast<std::int64_t>(d % 5000) + 1;
          clock.advance_ms(step < left ? step : left);
        }
      }
      check_reply(reply);
      if (o == zobrin::sim::Outcome::stop && reply != "ok\n") std::abort();
      if (o == zobrin::sim::Outcome::watch && reply != "ok\n") std::abort();
      clock.advance_ms(static_cast<std::int64_t>(segments.draw() % 3000));
    }
  }
  return 0;
}
