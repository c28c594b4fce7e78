// The HID layer's backend for the virtual board host, reading whatever a host might answer:
// replies in arbitrary pieces to hid-list, hid-info, hid-open, hid-write, hid-feature and
// hid-present, connections that drop or are refused, and the pushes of a hid-watch. It is
// linked with this file's link instead of real sockets. Every request it sends is one line;
// a path it hands out is one word; every failure says why; a write's count is within the
// report; and a watch tells a change exactly when a "changed" line came.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_segments.h"
#include "hid_host.h"
#include "sim_client.h"
#include "sim_link.h"

namespace {

zobrin::fuzz::Segments* g_stream = nullptr;
std::string g_piece;        // the rest of the segment being received
std::intptr_t g_link = -1;  // the request connection, while open

// The watch's own connection, read first by the caller and then by the watch's thread: all the
// stream that is left, in pieces of sizes drawn before it starts.
bool g_watching = false;
std::intptr_t g_watch_link = -1;
std::string g_watch_rest;
std::vector<std::size_t> g_watch_sizes;
std::mutex g_watch_mutex;
std::condition_variable g_watch_done;
bool g_watch_drained = false;
std::intptr_t g_next_link = 10;

bool whole_line(std::string_view sent) {
  return !sent.empty() && sent.back() == '\n' && sent.find('\n') == sent.size() - 1 &&
         sent.find('\r') == std::string_view::npos;
}

bool says_why(const std::string& text) { return text.find_first_not_of(' ') != std::string::npos; }

}  // namespace

namespace zobrin::sim_link {

std::intptr_t connect_host(const std::string&, std::string* refused) {
  if (g_watching) return g_watch_link = g_next_link++;
  const std::uint64_t d = g_stream->draw() % 16;
  if (d == 0) return -1;  // no host
  if (d == 1) {
    if (refused) *refused = "the socket belongs to user other (uid 1001), not to you";
    return -1;
  }
  g_piece.clear();  // what was in flight belonged to the last connection
  return g_link = g_next_link++;
}

bool send_all(std::intptr_t link, const char* data, std::size_t size) {
  if (link != g_link && link != g_watch_link) std::abort();  // a closed or unknown link
  if (!whole_line(std::string_view(data, size))) std::abort();
  return link == g_watch_link || g_stream->draw() % 64 != 0;
}

long receive(std::intptr_t link, char* data, std::size_t size) {
  if (link == g_watch_link) {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    if (g_watch_rest.empty()) {
      g_watch_drained = true;
      g_watch_done.notify_all();
      return 0;
    }
    std::size_t n = std::min(size, g_watch_rest.size());
    if (!g_watch_sizes.empty()) {
      n = std::min(n, g_watch_sizes.back());
      g_watch_sizes.pop_back();
    }
    std::memcpy(data, g_watch_rest.data(), n);
    g_watch_rest.erase(0, n);
    return static_cast<long>(n);
  }
  if (link != g_link) std::abort();
  if (g_piece.empty()) g_piece = std::string(g_stream->next());
  if (g_piece.empty()) return 0;  // the host closed the connection
  const std::size_t n = std::min(size, g_piece.size());
  std::memcpy(data, g_piece.data(), n);
  g_piece.erase(0, n);
  return static_cast<long>(n);
}

void close_host(std::intptr_t link) {
  if (link == g_link) g_link = -1;
  if (link == g_watch_link) g_watch_link = -1;
}

void shut_down(std::intptr_t) {}

// Held by this process, by another, or not to be had.
std::intptr_t lock_claim(const std::string&) {
  return static_cast<std::intptr_t>(g_stream->draw() % 3) - 2;
}
void unlock_claim(std::intptr_t, const std::string&) {}

}  // namespace zobrin::sim_link

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zobrin::fuzz::Segments stream(data, size);
  g_stream = &stream;
  g_piece.clear();
  g_link = -1;
  {
    auto client = std::make_shared<zobrin::SimClient>("/run/fuzz.sock");
    std::unique_ptr<zobrin::HidHost> host = zobrin::make_sim_hid_host(client);
    const std::uint8_t report[] = {0, 1, 2, 3, 4};
    for (int round = 0; round < 8 && !stream.done(); ++round) {
      std::vector<std::string> paths;
      if (host->enumerate(paths)) {
        for (const std::string& p : paths)
          if (p.empty() || p.find_first_of(" \t\r\n") != std::string::npos) std::abort();
      }
      const std::string path =
          paths.empty() ? "sim:b1:bl" + std::to_string(round) : paths[stream.draw() % paths.size()];
      zobrin::HidAttributes attributes;
      zobrin::HidCaps caps;
      host->identify_unopened(path, attributes);
      host->caps_unopened(path, caps);
      zobrin::HidOpenError error;
      std::unique_ptr<zobrin::HidConnection> c = host->open(path, &error);
      if (!c) {
        if (!says_why(error.text)) std::abort();
        continue;
      }
      c->attributes(attributes);
      std::string reason;
      c->caps(caps, reason);
      const std::size_t length = 1 + stream.draw() % sizeof report;
      reason.clear();
      const long written = c->write_report(report, length, reason);
      if (written == -1 ? !says_why(reason)
                        : written < 0 || static_cast<std::size_t>(written) > length)
        std::abort();
      reason.clear();
      if (!c->send_feature(report, length, reason) && !says_why(reason)) std::abort();
      c->present();
      c->claim();
    }
  }
  // What is left is the host's answer to a watch, then its pushes.
  std::string rest(stream.next());
  for (std::string_view piece = stream.next(); !piece.empty(); piece = stream.next()) rest += piece;
  const std::size_t lf = rest.find('\n');
  std::string reply = rest.substr(0, lf);
  if (!reply.empty() && reply.back() == '\r') reply.pop_back();
  // The pushes as whole lines, as the host writes them.
  bool pushed = false;
  if (lf != std::string::npos) {
    std::string_view pushes = std::string_view(rest).substr(lf + 1);
    for (std::size_t nl; (nl = pushes.find('\n')) != std::string_view::npos;
         pushes.remove_prefix(nl + 1)) {
      const std::string_view line = pushes.substr(0, nl);
      pushed = pushed || line == "changed" || line == "changed\r";
    }
  }
  {
    std::lock_guard<std::mutex> lock(g_watch_mutex);
    g_watch_sizes.clear();
    for (std::size_t left = rest.size(); left > 0;) {
      const std::size_t n = 1 + stream.draw() % 1024;
      g_watch_sizes.push_back(n);
      left -= std::min(n, left);
    }
    std::reverse(g_watch_sizes.begin(), g_watch_sizes.end());
    g_watch_rest = rest;
    g_watch_drained = false;
  }
  g_watching = true;
  auto client = std::make_shared<zobrin::SimClient>("/run/fuzz.sock");
  std::unique_ptr<zobrin::HidHost> host = zobrin::make_sim_hid_host(client);
  std::atomic<int> changes{0};
  std::string why;
  std::unique_ptr<zobrin::HidChangeWatch> watch =
      host->watch_changes([&changes] { ++changes; }, &why);
  if (!watch) {
    if ((reply == "ok" && lf != std::string::npos) || !says_why(why)) std::abort();
  } else {
    if (reply != "ok") std::abort();
    std::unique_lock<std::mutex> lock(g_watch_mutex);
    g_watch_done.wait(lock, [] { return g_watch_drained; });
    lock.unlock();
    watch.reset();
    if (pushed != (changes > 0)) std::abort();
  }
  g_watching = false;
  g_watch_link = -1;
  g_link = -1;
  return 0;
}
