// Many well-behaved clients and three rude ones at once, for a few seconds, while the loader
// keeps programming boards: every status request is answered whole, programming goes on, and
// memory stays within a fixed bound.
#include <gtest/gtest.h>
#include <wx/wx.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "loader_under_test.h"
#include "tcp_client.h"

namespace zobrin::test {
namespace {

using Clock = std::chrono::steady_clock;

// Each of the 200 clients has at most one request open at a time, so the request rate follows how
// fast the loader answers.
constexpr int well_behaved_clients = 200;
constexpr int load_ms = 4000;
// Used twice: as the length of the run without load, and as the time under load before the first
// memory sample.
constexpr int warm_up_ms = 1000;
// Bounds the growth since warm-up, not the total: 16 * 1024 KiB is 16 MiB.
constexpr long memory_bound_kib = 16 * 1024;

// The resident size of this whole process, so the test's own threads and buffers count too. Gives
// -1 when the line is not found.
long rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Returns while the handshake may still be under way: EINPROGRESS counts as success here, and
// run_pool learns the outcome later from POLLOUT and SO_ERROR. Gives -1 on an immediate failure.
int connect_nonblocking(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// The whole block of ten lines (these clients never ask for more), with the loader's names and
// numbers in every line.
bool well_formed_status(const std::string& block, const std::string& dir, const std::string& file) {
  // The order matters, since each key is matched against the next line. The colon is part of the
  // key, so "online:" does not match an "online_count:" line.
  static const char* const numeric[] = {
      "readable:", "auto:", "online:", "online_count:", "offline_count:", "state:", "code_size:"};
  std::istringstream in(block);
  std::string line;
  if (!std::getline(in, line) || line != "dir:" + dir) return false;
  if (!std::getline(in, line) || line != "file:" + file) return false;
  for (const char* key : numeric) {
    if (!std::getline(in, line) || line.rfind(key, 0) != 0) return false;
    // What follows the key must be one or more digits: "state:4" leaves "4" and passes, while
    // "state:" or "state:-1" fails.
    std::string value = line.substr(std::string_view(key).size());
    if (value.empty() || !std::all_of(value.begin(), value.end(), ::isdigit)) return false;
  }
  // The last getline must fail, so anything after EOT makes the block malformed.
  return std::getline(in, line) && line == "EOT" && !std::getline(in, line);
}

// Filled in by the pool's thread and read by the test only after that thread is joined, so it
// needs no lock.
struct PoolResult {
  int connected = 0;
  std::uint64_t requests = 0, answered = 0, malformed = 0, unanswered = 0;
  std::uint64_t min_per_client = 0;
  double mean_ms = 0, max_ms = 0;
};

// The well-behaved clients: greeting, then "status" and its whole answer, over and over.
PoolResult run_pool(int port, const std::atomic<bool>& stop, const std::string& dir,
                    const std::string& file) {
  // A client moves from connecting to connected to greeted, and from then on outstanding goes up
  // with each request and down with its answer. An fd of -1 marks a client that failed or was
  // closed; it keeps its place so that it still counts in the totals.
  struct Client {
    int fd = -1;
    bool greeted = false, outstanding = false, connected = false;
    std::string in;
    Clock::time_point sent;
    std::uint64_t answered = 0;
  };
  PoolResult r;
  std::vector<Client> clients;
  for (int i = 0; i < well_behaved_clients; ++i) {
    Client c;
    c.fd = connect_nonblocking(port);
    clients.push_back(c);
  }
  double total_ms = 0;
  // Counts a request only when all 7 bytes were taken, so that requests can be compared with
  // answers at the end.
  auto send_status = [&](Client& c) {
    if (::send(c.fd, "status\n", 7, MSG_NOSIGNAL) == 7) {
      c.outstanding = true;
      c.sent = Clock::now();
      ++r.requests;
    }
  };
  // The zero time point means "not set yet". Once stop is seen it becomes a deadline 10 s ahead,
  // which keeps an answer that never comes from holding the pool forever.
  Clock::time_point hard_stop{};
  for (;;) {
    if (stop && hard_stop == Clock::time_point{})
      hard_stop = Clock::now() + std::chrono::seconds(10);
    bool busy = false;
    // Rebuilt each round in the order of clients, so that fds[i] belongs to clients[i]. poll
    // ignores negative descriptors and leaves their revents at 0.
    std::vector<pollfd> fds;
    for (Client& c : clients) {
      short events = c.connected ? POLLIN : POLLOUT;
      // Until stop, an open connection is enough to go on. After it, only clients still owed a
      // greeting or an answer keep the loop running, so requests already sent can finish.
      if (c.fd >= 0 && (!stop || c.outstanding || !c.greeted)) busy = true;
      fds.push_back({c.fd, events, 0});
    }
    if (!busy || (hard_stop != Clock::time_point{} && Clock::now() > hard_stop)) break;
    // The 50 ms limit lets the loop notice stop even when no socket has anything to report.
    if (poll(fds.data(), fds.size(), 50) < 0) break;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      if (c.fd < 0 || !fds[i].revents) continue;
      if (!c.connected) {
        int error = 0;
        socklen_t len = sizeof error;
        // Writable only means that the connection attempt has ended; SO_ERROR tells whether it
        // succeeded.
        getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
        if (error) {
          close(c.fd);
          c.fd = -1;
          continue;
        }
        c.connected = true;
        ++r.connected;
        continue;
      }
      char chunk[8192];
      ssize_t n = recv(c.fd, chunk, sizeof chunk, 0);
      // A connection lost with a request open leaves outstanding set, and so shows up as
      // unanswered below.
      if (n <= 0) {
        close(c.fd);
        c.fd = -1;
        continue;
      }
      c.in.append(chunk, static_cast<std::size_t>(n));
      // The greeting is 20 bytes with its CR LF and may arrive in pieces, so nothing is judged
      // before all of them are there. The first request goes out only after it.
      if (!c.greeted && c.in.size() >= 20) {
        if (c.in.substr(0, 20) != "Zobrin Loader 1.36\r\n") ++r.malformed;
        c.in.erase(0, 20);
        c.greeted = true;
        if (!stop) send_status(c);
      }
      std::size_t end;
      // One read may hold part of an answer or more than one. Complete blocks are cut off after
      // the 4 bytes of "EOT\n", and the rest waits in c.in for the next read.
      while (c.greeted && (end = c.in.find("EOT\n")) != std::string::npos) {
        std::string block = c.in.substr(0, end + 4);
        c.in.erase(0, end + 4);
        if (!c.outstanding || !well_formed_status(block, dir, file)) ++r.malformed;
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - c.sent).count();
        total_ms += ms;
        r.max_ms = std::max(r.max_ms, ms);
        c.outstanding = false;
        ++c.answered;
        ++r.answered;
        if (!stop) send_status(c);
      }
    }
  }
  // Starts at the largest value so that the first client replaces it. A client that never
  // connected brings it down to 0.
  r.min_per_client = UINT64_MAX;
  for (Client& c : clients) {
    if (c.outstanding) ++r.unanswered;
    // Bytes left over here belong to no complete answer.
    if (!c.in.empty()) ++r.malformed;
    r.min_per_client = std::min(r.min_per_client, c.answered);
    if (c.fd >= 0) close(c.fd);
  }
  r.mean_ms = r.answered ? total_ms / static_cast<double>(r.answered) : 0;
  return r;
}

int connect_blocking(int port, int send_timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The time goes in as microseconds with no whole seconds, so it must stay below 1000 ms: 50
  // becomes 50000. It keeps a blocked send from hiding the stop flag from the calling thread.
  timeval tv{0, send_timeout_ms * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(RemoteReliability, ManyClientsAndRudeOnesWhileProgramming) {
  std::unique_ptr<LoaderUnderTest> loader = make_loader_under_test();
  // A real toolchain build with EEPROM data: every board gets the EEPROM writer, then the flash.
  const std::string dir = std::string(ZOBRIN_FIXTURES_DIR) + "/firmware/avr/",
                    file = "at90usb646.hex";
  loader->start();
  const int port = loader->listening_port();
  ASSERT_NE(port, 0);
  loader->keep_log(false);
  loader->keep_programming(dir, file);

  // Programming alone, for comparison.
  std::uint64_t blocks_before = loader->blocks_written();
  loader->run_for(warm_up_ms);
  double quiet_rate =
      static_cast<double>(loader->blocks_written() - blocks_before) * 1000.0 / warm_up_ms;

  std::atomic<bool> stop{false};
  // Must match the number of threads started below. Each one counts itself out as its last act.
  std::atomic<int> running{4};
  PoolResult pool;
  std::atomic<std::uint64_t> mute_bytes{0}, random_bytes{0}, churn_ok{0}, churn_failed{0};

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    pool = run_pool(port, stop, dir, file);
    --running;
  });
  threads.emplace_back([&] {  // sends status requests and never reads
    int fd = connect_blocking(port, 50);
    std::string burst;
    // 200 requests of 7 bytes make 1400 bytes per send.
    for (int i = 0; i < 200; ++i) burst += "status\n";
    while (fd >= 0 && !stop) {
      // With the replies unread, this send may come to block; it then fails after 50 ms, adds
      // nothing to the count, and stop is looked at again.
      ssize_t n = ::send(fd, burst.data(), burst.size(), MSG_NOSIGNAL);
      if (n > 0) mute_bytes += static_cast<std::uint64_t>(n);
    }
    if (fd >= 0) close(fd);
    --running;
  });
  threads.emplace_back([&] {  // random bytes, line feeds and zero bytes among them
    int fd = connect_blocking(port, 50);
    // The fixed seed makes the generator's sequence the same on every run.
    std::mt19937 random(12345);
    std::string chunk;
    char sink[65536];
    while (fd >= 0 && !stop) {
      chunk.resize(1 + random() % 4096);
      // About one byte in 40 is made a line feed, so the noise also breaks into lines; the others
      // take any value from 0 to 255.
      for (char& ch : chunk) ch = static_cast<char>(random() % 40 == 0 ? '\n' : random() & 0xFF);
      ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
      if (n > 0) random_bytes += static_cast<std::uint64_t>(n);
      // Takes whatever replies are there without waiting, so that this client does not become a
      // second one that never reads.
      while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
      }
    }
    if (fd >= 0) close(fd);
    --running;
  });
  threads.emplace_back([&] {  // opens and closes as fast as it can
    while (!stop) {
      int fd = connect_blocking(port, 50);
      if (fd >= 0) {
        ++churn_ok;
        close(fd);
      } else {
        ++churn_failed;
      }
    }
    --running;
  });

  auto start = Clock::now();
  long rss_warm = -1, rss_max = 0;
  std::uint64_t blocks_load_start = loader->blocks_written(),
                boards_load_start = loader->boards_programmed();
  std::size_t max_connections = 0;
  // The condition doubles as the sampler: each time it is checked it notes the open connections
  // and, after warm-up, the memory.
  loader->run_until(
      [&] {
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        max_connections = std::max(max_connections, loader->open_connections());
        if (ms >= warm_up_ms) {
          long rss = rss_kib();
          // The first sample at or after 1000 ms is the baseline that later growth is measured
          // from.
          if (rss_warm < 0) rss_warm = rss;
          rss_max = std::max(rss_max, rss);
        }
        return ms >= load_ms;
      },
      load_ms + 1000);
  // Measured rather than taken from load_ms, because the loop may end a little late and the rates
  // divide by it.
  double load_s = std::chrono::duration<double>(Clock::now() - start).count();
  std::uint64_t blocks_under_load = loader->blocks_written() - blocks_load_start;
  std::uint64_t boards_under_load = loader->boards_programmed() - boards_load_start;
  stop = true;
  // The loader has to keep running here, or the pool's last requests would get no answer. The 20 s
  // leave room for the pool's own 10 s deadline, and joining comes after it because join would
  // hold up this thread.
  loader->run_until([&] { return running == 0; }, 20000);
  for (std::thread& th : threads) th.join();
  // The clients' sockets are closed by now, but the loader needs more running time to notice and
  // drop its side.
  bool all_closed = loader->run_until([&] { return loader->open_connections() == 0; }, 5000);

  std::printf(
      "reliability: %d clients connected, %llu status requests in %.1f s (%.0f/s), %llu answered, "
      "%llu unanswered, %llu malformed, fewest per client %llu; latency mean %.2f ms, max %.1f ms\n"
      "reliability: mute client sent %llu bytes, random client %llu bytes, churn %llu connections "
      "(%llu failed), at most %zu connections open\n"
      "reliability: programming %.0f blocks/s alone, %.0f blocks/s under load, %llu boards "
      "programmed "
      "under load; RSS %ld KiB after warm-up, at most %ld KiB (%+ld KiB)\n",
      pool.connected, (unsigned long long)pool.requests, load_s, pool.requests / load_s,
      (unsigned long long)pool.answered, (unsigned long long)pool.unanswered,
      (unsigned long long)pool.malformed, (unsigned long long)pool.min_per_client, pool.mean_ms,
      pool.max_ms, (unsigned long long)mute_bytes.load(), (unsigned long long)random_bytes.load(),
      (unsigned long long)churn_ok.load(), (unsigned long long)churn_failed.load(), max_connections,
      quiet_rate, blocks_under_load / load_s, (unsigned long long)boards_under_load, rss_warm,
      rss_max, rss_max - rss_warm);
  RecordProperty("status_requests", std::to_string(pool.requests));
  RecordProperty("blocks_under_load", std::to_string(blocks_under_load));
  RecordProperty("rss_growth_kib", std::to_string(rss_max - rss_warm));

  EXPECT_EQ(pool.connected, well_behaved_clients);
  // Holds only if no client lost its connection or ran into the deadline with a request open.
  EXPECT_EQ(pool.answered, pool.requests);
  EXPECT_EQ(pool.unanswered, 0u);
  EXPECT_EQ(pool.malformed, 0u);
  // Guards against starvation: the totals could look good while one client was never served.
  EXPECT_GE(pool.min_per_client, 1u);
  EXPECT_GT(mute_bytes.load(), 0u);
  EXPECT_GT(random_bytes.load(), 0u);
  EXPECT_GT(churn_ok.load(), 0u);
  // Programming must finish at least one board under load; the block rates are printed for
  // comparison, not checked.
  EXPECT_GE(boards_under_load, 1u);
  EXPECT_LT(rss_max - rss_warm, memory_bound_kib);
  EXPECT_TRUE(all_closed) << loader->open_connections() << " connections still open";
}

}  // namespace
}  // namespace zobrin::test
