/*
 * Checks how the user behind the far end of a TCP connection is found, by two routes: the kernel's
 * text tables, which give a uid, and connection rows, which give a process id that a callback
 * turns into an owner. Both look for the entry whose local end is the peer and whose remote end is
 * ours, since our own socket is listed with the two swapped. The argument order differs:
 * tcp_table_owner takes the peer first, peer_owner_in_rows takes our end first. IPv4 addresses are
 * held in IPv6-mapped form, so one comparison serves both families. The last test asks about real
 * loopback sockets.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "peer_owner.h"

namespace {

using zobrin::peer_owner_in_rows;
using zobrin::PeerOwner;
using zobrin::proc_status_euid;
using zobrin::tcp_endpoint_of;
using zobrin::tcp_endpoint_v4;
using zobrin::tcp_table_owner;
using zobrin::TcpConnectionRow;
using zobrin::TcpEndpoint;

// As the kernel prints them on a little-endian host: a listener on 3149, both ends of one
// connection from port 41234 (the client's socket belongs to uid 1000), and a TIME_WAIT entry.
constexpr const char* tcp_table =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 0100007F:0C4D 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "1001 1 0 100 0 0 10 0\n"
    "   1: 0100007F:A112 0100007F:0C4D 01 00000000:00000000 00:00000000 00000000  1000        0 "
    "1002 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:0C4D 0100007F:A112 01 00000000:00000000 00:00000000 00000000     0        0 "
    "1003 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:A113 0100007F:0C4D 06 00000000:00000000 03:00001717 00000000     0        0 0 "
    "3\n";

constexpr const char* tcp6_table =
    "  sl  local_address                         remote_address                        st tx_queue "
    "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:B000 0000000000000000FFFF00000100007F:0C4D 01 "
    "00000000:00000000 00:00000000 00000000  65534        0 2001 1 0 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:B001 00000000000000000000000001000000:0C4D 01 "
    "00000000:00000000 00:00000000 00000000  1001        0 2002 1 0 20 4 30 10 -1\n";

const TcpEndpoint server = tcp_endpoint_v4({127, 0, 0, 1}, 3149);

TEST(PeerOwnerTable, FindsTheClientSideOfTheConnection) {
  EXPECT_EQ(tcp_table_owner(tcp_table, tcp_endpoint_v4({127, 0, 0, 1}, 0xA112), server), 1000u);
  // The server's own end of it is a different socket, with local and remote swapped.
  EXPECT_EQ(tcp_table_owner(tcp_table, server, tcp_endpoint_v4({127, 0, 0, 1}, 0xA112)), 0u);
  // The TIME_WAIT row is matched like the others and yields the 0 printed in it, whoever had
  // opened the connection.
  EXPECT_EQ(tcp_table_owner(tcp_table, tcp_endpoint_v4({127, 0, 0, 1}, 0xA113), server), 0u);
  // A missing connection has to differ from uid 0, which is a real user, hence the empty optional.
  // Port and address must both match: the next check has a listed port but another loopback
  // address.
  EXPECT_EQ(tcp_table_owner(tcp_table, tcp_endpoint_v4({127, 0, 0, 1}, 0xA114), server),
            std::nullopt);
  EXPECT_EQ(tcp_table_owner(tcp_table, tcp_endpoint_v4({127, 0, 0, 2}, 0xA112), server),
            std::nullopt);
}

TEST(PeerOwnerTable, MappedAndNativeIpv6Entries) {
  // The IPv4 endpoint finds a row of the IPv6 table because both are held in mapped form.
  EXPECT_EQ(tcp_table_owner(tcp6_table, tcp_endpoint_v4({127, 0, 0, 1}, 0xB000), server), 65534u);
  TcpEndpoint loop6{}, server6{};
  // The address bytes are in network order, so ::1 has its one in the last byte, whereas the table
  // prints that word as 01000000.
  loop6.address[15] = 1;
  loop6.port = 0xB001;
  server6.address[15] = 1;
  server6.port = 3149;
  EXPECT_EQ(tcp_table_owner(tcp6_table, loop6, server6), 1001u);
}

TEST(PeerOwnerTable, DamagedLinesAreSkipped) {
  // The first three rows resemble the wanted connection but end before the uid, hold a G among the
  // hex digits, or have a five-digit port. Reading the second or third leniently would give 1000;
  // only the last row, which ends right after its uid without a line feed, gives 42.
  const char* table =
      "   1: 0100007F:A112 0100007F:0C4D 01 00000000:00000000 00:00000000 00000000\n"
      "   1: 0100007G:A112 0100007F:0C4D 01 00000000:00000000 00:00000000 00000000  1000 0 1\n"
      "   1: 0100007F:1A112 0100007F:0C4D 01 00000000:00000000 00:00000000 00000000  1000 0 1\n"
      "garbage\n\n"
      "   1: 0100007F:A112 0100007F:0C4D 01 00000000:00000000 00:00000000 00000000  42";
  EXPECT_EQ(tcp_table_owner(table, tcp_endpoint_v4({127, 0, 0, 1}, 0xA112), server), 42u);
  EXPECT_EQ(tcp_table_owner("", tcp_endpoint_v4({127, 0, 0, 1}, 0xA112), server), std::nullopt);
}

TEST(ProcStatus, EffectiveUid) {
  std::ifstream in("/proc/self/status");
  std::ostringstream text;
  text << in.rdbuf();
  // A Uid line lists the real, effective, saved and file system ids, and the second is the one
  // returned. The sample with 1000 first and 0 second therefore gives 0.
  EXPECT_EQ(proc_status_euid(text.str()), static_cast<std::uint32_t>(geteuid()));
  EXPECT_EQ(proc_status_euid("Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t5\t5\t5\t5\n"), 0u);
  // The label counts only at the start of a line: the process name here contains "Uid:" too, and
  // reading that one would give 0 instead of 8. Blanks separate the numbers as well as tabs do.
  EXPECT_EQ(proc_status_euid("Name:\tUid:\t0\t0\nUid:\t7 8 9 9"), 8u);
  EXPECT_EQ(proc_status_euid("Name:\tx\nGid:\t0\t0\t0\t0\n"), std::nullopt);
  // Without a second number there is no answer; the real uid does not stand in for it. In the next
  // line "10x0" is rejected whole, not read as 10.
  EXPECT_EQ(proc_status_euid("Uid:\t1000\n"), std::nullopt);
  EXPECT_EQ(proc_status_euid("Uid:\t1000\t10x0\t0\t0\n"), std::nullopt);
}

// The owner-pid rows keep the address as its network-order bytes read as a little-endian word,
// and the port in network order in the low half of a word whose high half may hold anything.
TEST(ConnectionRows, WindowsByteOrder) {
  // In memory the word 0x00004D0C begins with the bytes 0C 4D, which in network order are 0x0C4D,
  // or 3149. The address word 0x0100007F likewise begins with 7F 00 00 01. The next line puts
  // other bits in the high half, and they must not change the port.
  EXPECT_EQ(zobrin::tcp_row_endpoint_v4(0x0100007F, 0x00004D0C), server);
  EXPECT_EQ(zobrin::tcp_row_endpoint_v4(0x0100007F, 0xABCD4D0C), server);
  EXPECT_EQ(zobrin::tcp_row_endpoint_v4(0x0200A8C0, 0x0000BBAA),
            tcp_endpoint_v4({192, 168, 0, 2}, 0xAABB));
  // The same address, then the same port, with its bytes the other way round must not match; this
  // catches a conversion that swaps once too often or not at all.
  EXPECT_NE(zobrin::tcp_row_endpoint_v4(0x7F000001, 0x00004D0C), server);
  EXPECT_NE(zobrin::tcp_row_endpoint_v4(0x0100007F, 0x00000C4D), server);
  const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  EXPECT_EQ(zobrin::tcp_row_endpoint_v6(mapped, 0xFFFF4D0C), server);
}

// Rows as wine listed them for a loader on 40555 (0x9E6B) with three clients: a program of the
// host (no process named), a wine program (process 348) and a dual-stack one in the IPv6 table.
std::vector<TcpConnectionRow> wine_rows() {
  using zobrin::tcp_row_endpoint_v4;
  using zobrin::tcp_row_endpoint_v6;
  const std::uint8_t loop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  return {
      {tcp_row_endpoint_v4(0x0100007F, 0x6B9E), tcp_row_endpoint_v4(0, 0), 0},
      {tcp_row_endpoint_v4(0x0100007F, 0x7AE8), tcp_row_endpoint_v4(0x0100007F, 0x0F8C), 0},
      {tcp_row_endpoint_v4(0x0100007F, 0x7EC4), tcp_row_endpoint_v4(0x0100007F, 0x6B9E), 348},
      {tcp_row_endpoint_v4(0x0100007F, 0x80C4), tcp_row_endpoint_v4(0x0100007F, 0x6B9E), 0},
      {tcp_row_endpoint_v4(0x0100007F, 0x6B9E), tcp_row_endpoint_v4(0x0100007F, 0x8AC4), 0},
      {tcp_row_endpoint_v4(0x0100007F, 0x6B9E), tcp_row_endpoint_v4(0x0100007F, 0x7EC4), 0},
      {tcp_row_endpoint_v4(0x0100007F, 0x6B9E), tcp_row_endpoint_v4(0x0100007F, 0x80C4), 0},
      {tcp_row_endpoint_v6(loop, 0x8AC4), tcp_row_endpoint_v6(loop, 0x6B9E), 0},
  };
}

TEST(ConnectionRows, WineListing) {
  const TcpEndpoint loader = tcp_endpoint_v4({127, 0, 0, 1}, 40555);
  std::vector<std::uint32_t> asked;
  const auto user_of = [&](std::uint32_t pid) {
    // Recording each process id shows which rows were looked into. Only 348 may appear, once: the
    // number 0 means no process and must not be passed on as if it were one.
    asked.push_back(pid);
    return pid == 348 ? PeerOwner::same_user : PeerOwner::other_user;
  };
  const std::vector<TcpConnectionRow> rows = wine_rows();
  EXPECT_EQ(peer_owner_in_rows(rows, loader, tcp_endpoint_v4({127, 0, 0, 1}, 50302), user_of),
            PeerOwner::same_user);
  EXPECT_EQ(asked, std::vector<std::uint32_t>{348});
  // The host's program and the dual-stack one: no process, so up to the fallback.
  for (std::uint16_t port : {0xC480, 0xC48A}) {
    // Both peers have a row of their own, but with process 0. Without a fallback the answer is
    // unknown; with one, its answer is returned unchanged, whichever it is.
    const TcpEndpoint peer = tcp_endpoint_v4({127, 0, 0, 1}, port);
    EXPECT_EQ(peer_owner_in_rows(rows, loader, peer, user_of), PeerOwner::unknown) << port;
    EXPECT_EQ(peer_owner_in_rows(rows, loader, peer, user_of, [] { return PeerOwner::other_user; }),
              PeerOwner::other_user)
        << port;
    EXPECT_EQ(peer_owner_in_rows(rows, loader, peer, user_of, [] { return PeerOwner::same_user; }),
              PeerOwner::same_user)
        << port;
  }
  EXPECT_EQ(asked, std::vector<std::uint32_t>{348});
}

TEST(ConnectionRows, TheRowFromThePeerDecides) {
  // Made-up process numbers, one for each answer user_of can give. The last stands for a process
  // that is named in a row but whose user cannot be found out.
  constexpr std::uint32_t kUs = 10, kMine = 20, kTheirs = 30, kClosed = 40;
  const auto user_of = [](std::uint32_t pid) {
    return pid == kUs || pid == kMine ? PeerOwner::same_user
           : pid == kTheirs           ? PeerOwner::other_user
                                      : PeerOwner::unknown;
  };
  const auto client = [](std::uint16_t port) { return tcp_endpoint_v4({127, 0, 0, 1}, port); };
  // Our own end of each connection comes first, as ours: taken for the peer's, every peer
  // would pass.
  const std::vector<TcpConnectionRow> rows = {
      {server, tcp_endpoint_v4({0, 0, 0, 0}, 0), kUs},
      {server, client(41000), kUs},
      {client(41000), server, kMine},
      {server, client(41001), kUs},
      {client(41001), server, kTheirs},
      {server, client(41002), kUs},
      {client(41002), server, kClosed},
      {server, client(41003), kUs},
      {client(41003), server, 0},
      {client(41003), server, kMine},
      {tcp_endpoint_v4({127, 0, 0, 2}, 41004), server, kMine},
      {server, client(41005), kUs},
  };
  // The fallback would answer same_user, so asking it wrongly would turn an unknown into a match
  // as well as set the flag. None of these cases may reach it: 41002 names a process, 41003 has a
  // row with a process beside the one without, and 41004 to 41006 have no row from the peer at
  // all.
  bool fallback_asked = false;
  const auto fallback = [&] {
    fallback_asked = true;
    return PeerOwner::same_user;
  };
  const struct {
    std::uint16_t port;
    PeerOwner owner;
  } cases[] = {
      {41000, PeerOwner::same_user},   // a process of ours
      {41001, PeerOwner::other_user},  // one of another user
      {41002, PeerOwner::unknown},     // a process whose user cannot be read
      {41003, PeerOwner::same_user},   // a closed one without process beside the live one
      {41004, PeerOwner::unknown},     // only from another address
      {41005, PeerOwner::unknown},     // our end only
      {41006, PeerOwner::unknown},     // not listed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peer_owner_in_rows(rows, server, client(c.port), user_of, fallback), c.owner)
        << c.port;
  }
  EXPECT_FALSE(fallback_asked);
  // An empty list is no reason to ask the fallback either: it needs a row from the peer that names
  // no process.
  EXPECT_EQ(peer_owner_in_rows({}, server, client(41000), user_of, fallback), PeerOwner::unknown);
  EXPECT_FALSE(fallback_asked);
}

// A real loopback connection of this process: its peer is this user.
TEST(SocketAddress, Ipv4IsHeldMappedIpv6AsItIsAndOtherFamiliesNot) {
  // sockaddr_storage is large enough and suitably aligned for every address family, so it can be
  // filled through the type that belongs to the family set in it.
  sockaddr_storage v4{};
  auto& in = reinterpret_cast<sockaddr_in&>(v4);
  in.sin_family = AF_INET;
  in.sin_port = htons(3149);
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(tcp_endpoint_of(v4), tcp_endpoint_v4({127, 0, 0, 1}, 3149));

  sockaddr_storage v6{};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(v6);
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(25981);
  in6.sin6_addr = in6addr_loopback;
  TcpEndpoint loopback6;
  loopback6.address[15] = 1;
  loopback6.port = 25981;
  EXPECT_EQ(tcp_endpoint_of(v6), loopback6);

  sockaddr_storage local{};
  local.ss_family = AF_UNIX;
  EXPECT_EQ(tcp_endpoint_of(local), std::nullopt);
}

TEST(PeerOwner, OwnConnectionsAreSameUserOverIpv4AndIpv6) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port stays zero, so bind picks a free one. getsockname then writes it into the same
  // structure, which both clients use to connect.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len), 0);

  int client4 = socket(AF_INET, SOCK_STREAM, 0);
  // The kernel completes the connection while it waits in the listener's queue, so connect returns
  // before accept is called and one thread can play both sides.
  ASSERT_EQ(connect(client4, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int accepted4 = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted4, 0);
  EXPECT_EQ(zobrin::tcp_peer_owner(accepted4), PeerOwner::same_user);

  int client6 = socket(AF_INET6, SOCK_STREAM, 0);
  // A system without IPv6 may refuse this socket; that part is then passed over, not failed.
  if (client6 >= 0) {
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = address.sin_port;
    // An IPv6 socket can reach the IPv4 listener through a mapped address. Our end is then an IPv4
    // socket while the peer's is an IPv6 one, so its owner has to be found across the two
    // families.
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
    ASSERT_EQ(connect(client6, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
    int accepted6 = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted6, 0);
    EXPECT_EQ(zobrin::tcp_peer_owner(accepted6), PeerOwner::same_user);
    close(accepted6);
    close(client6);
  }
  // Not a connected socket: nobody can be told.
  EXPECT_EQ(zobrin::tcp_peer_owner(listener), PeerOwner::unknown);
  close(accepted4);
  close(client4);
  close(listener);
}

}  // namespace
