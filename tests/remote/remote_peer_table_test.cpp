/*
 * Checks how the user behind the other end of a TCP connection is found, first from fixed text and
 * then from live sockets. The table tests hand tcp_table_owner a text, a local endpoint and a
 * remote endpoint, and expect the uid of the row matching both, or no value. The last test needs
 * no table of its own: it opens loopback connections within this process and asks
 * remote_peer_owner about the accepted descriptors.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "remote_peer.h"

namespace {

using zobrin::PeerOwner;
using zobrin::tcp_endpoint_v4;
using zobrin::tcp_table_owner;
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

// Port 3149 is 0C4D in the tables.
const TcpEndpoint server = tcp_endpoint_v4({127, 0, 0, 1}, 3149);

TEST(RemotePeerTable, FindsTheClientSideOfTheConnection) {
  // 0xA112 is 41234, so this picks row 1 and its uid 1000.
  EXPECT_EQ(tcp_table_owner(tcp_table, tcp_endpoint_v4({127, 0, 0, 1}, 0xA112), server), 1000u);
  // The server's own end of it is a different socket, with local and remote swapped.
  EXPECT_EQ(tcp_table_owner(tcp_table, server, tcp_endpoint_v4({127, 0, 0, 1}, 0xA112)), 0u);
  // The TIME_WAIT row still matches; its uid column holds 0, so the result is 0 and not an empty
  // one.
  EXPECT_EQ(tcp_table_owner(tcp_table, tcp_endpoint_v4({127, 0, 0, 1}, 0xA113), server), 0u);
  EXPECT_EQ(tcp_table_owner(tcp_table, tcp_endpoint_v4({127, 0, 0, 1}, 0xA114), server),
            std::nullopt);
  EXPECT_EQ(tcp_table_owner(tcp_table, tcp_endpoint_v4({127, 0, 0, 2}, 0xA112), server),
            std::nullopt);
}

TEST(RemotePeerTable, MappedAndNativeIpv6Entries) {
  // An IPv4 endpoint must equal the mapped address in the IPv6 table.
  EXPECT_EQ(tcp_table_owner(tcp6_table, tcp_endpoint_v4({127, 0, 0, 1}, 0xB000), server), 65534u);
  TcpEndpoint loop6{}, server6{};
  // The address bytes are in network order, so a 1 in the last of the sixteen gives ::1.
  loop6.address[15] = 1;
  loop6.port = 0xB001;
  server6.address[15] = 1;
  server6.port = 3149;
  EXPECT_EQ(tcp_table_owner(tcp6_table, loop6, server6), 1001u);
}

TEST(RemotePeerTable, DamagedLinesAreSkipped) {
  // In turn: a row that ends before its uid, a digit that is not hex, a port of five digits, plain
  // garbage and an empty line. The last row is valid though it stops right after the uid without a
  // line feed. Accepting the second or third would give 1000 instead of 42.
  const char* table =
      "   1: 0100007F:A112 0100007F:0C4D 01 00000000:00000000 00:00000000 00000000\n"
      "   1: 0100007G:A112 0100007F:0C4D 01 00000000:00000000 00:00000000 00000000  1000 0 1\n"
      "   1: 0100007F:1A112 0100007F:0C4D 01 00000000:00000000 00:00000000 00000000  1000 0 1\n"
      "garbage\n\n"
      "   1: 0100007F:A112 0100007F:0C4D 01 00000000:00000000 00:00000000 00000000  42";
  EXPECT_EQ(tcp_table_owner(table, tcp_endpoint_v4({127, 0, 0, 1}, 0xA112), server), 42u);
  EXPECT_EQ(tcp_table_owner("", tcp_endpoint_v4({127, 0, 0, 1}, 0xA112), server), std::nullopt);
}

// A real loopback connection of this process: its peer is this user.
TEST(RemotePeerOwner, OwnConnectionsAreSameUserOverIpv4AndIpv6) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so bind picks a free one; getsockname then writes it into the same struct
  // for the clients to use.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof address;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &len), 0);

  int client4 = socket(AF_INET, SOCK_STREAM, 0);
  // One thread can connect before it accepts, because the kernel completes the handshake into the
  // listen backlog.
  ASSERT_EQ(connect(client4, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  int accepted4 = accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted4, 0);
  EXPECT_EQ(zobrin::remote_peer_owner(accepted4), PeerOwner::same_user);

  int client6 = socket(AF_INET6, SOCK_STREAM, 0);
  // Without IPv6 on the host this part is skipped.
  if (client6 >= 0) {
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    mapped.sin6_port = address.sin_port;
    // The mapped address lets an IPv6 socket reach the IPv4 listener, so the two ends of this
    // connection belong to different address families.
    inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
    ASSERT_EQ(connect(client6, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
    int accepted6 = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted6, 0);
    EXPECT_EQ(zobrin::remote_peer_owner(accepted6), PeerOwner::same_user);
    close(accepted6);
    close(client6);
  }
  // Not a connected socket: nobody can be told.
  EXPECT_EQ(zobrin::remote_peer_owner(listener), PeerOwner::unknown);
  close(accepted4);
  close(client4);
  close(listener);
}

}  // namespace
