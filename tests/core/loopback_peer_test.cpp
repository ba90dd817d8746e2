#include "Shared/Core/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TPeerAddress Address(int family, const char* text) {
  std::uint8_t bytes[16];
  EXPECT_EQ(inet_pton(family, text, bytes), 1) << text;
  return *PeerAddressOf({bytes, family == AF_INET ? 4u : 16u});
}

// Connections to 127.0.0.1:A411 seen from both ends, a listener and connections elsewhere, as
// the kernel lists them (x86: 127.0.0.1 prints as 0100007F; in tcp6, ::ffff:127.0.0.1 as
// 0000000000000000FFFF00000100007F).
constexpr char kTable[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:A411 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
    "   1: 0100007F:A411 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:C350 0100007F:A411 01 00000000:00000000 00:00000000 00000000 65534        0 3 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:C351 0100007F:A411 01 00000000:00000000 00:00000000 00000000     0        0 4 1 0 20 4 30 10 -1\n"
    "   4: 0200007F:C352 0100007F:A411 01 00000000:00000000 00:00000000 00000000    33        0 5 1 0 20 4 30 10 -1\n"
    "   5: 0100007F:C353 0100007F:A412 01 00000000:00000000 00:00000000 00000000    44        0 6 1 0 20 4 30 10 -1\n"
    "   6: 0100007F:C354 0100007F:A411 01 00000000:00000000 00:00000000 00000000\n"
    "   7: 0100007F:C355 0100007F:A411 01 00000000:00000000 00:00000000 00000000   x12        0 8 1 0 20 4 30 10 -1\n"
    "   8: 0100007F:C357 0100007E:A411 01 00000000:00000000 00:00000000 00000000    55        0 9 1 0 20 4 30 10 -1\n"
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:C358 0000000000000000FFFF00000100007F:A411 01 00000000:00000000 00:00000000 00000000    66        0 10 1 0 20 4 30 10 -1\n"
    "   1: 0000000000000000FFFF00000200007F:C359 0000000000000000FFFF00000100007F:A411 01 00000000:00000000 00:00000000 00000000    77        0 11 1 0 20 4 30 10 -1\n"
    "   2: 00000000000000000000000001000000:C35A 00000000000000000000000001000000:A411 01 00000000:00000000 00:00000000 00000000    88        0 12 1 0 20 4 30 10 -1";

TEST(LoopbackPeerTest, TheOwnerIsTheListedPeerSocketsAndNothingElse) {
  if (htonl(INADDR_LOOPBACK) != 0x0100007F) GTEST_SKIP() << "the table is written for a little-endian machine";
  const TPeerAddress one = Address(AF_INET, "127.0.0.1"), two = Address(AF_INET, "127.0.0.2");
  struct TCase {
    TPeerAddress Peer;
    std::uint16_t PeerPort, Ours;
    std::optional<uid_t> Owner;
  };
  const TCase cases[] = {
      {one, 0xC350, 0xA411, 65534},                                 // the peer's own line, not the server's end (uid 1000)
      {one, 0xC351, 0xA411, 0},                                     // root
      {two, 0xC352, 0xA411, 33},                                    // from 127.0.0.2
      {one, 0xC352, 0xA411, std::nullopt},                          // that line, asked for 127.0.0.1
      {one, 0xC353, 0xA411, std::nullopt},                          // connected to another port
      {one, 0xA411, 0xC350, 1000},                                  // the other way round: the server's own line
      {one, 0xC354, 0xA411, std::nullopt},                          // a cut line
      {one, 0xC355, 0xA411, std::nullopt},                          // an owner that is not a number
      {one, 0xC356, 0xA411, std::nullopt},                          // not listed
      {one, 0xC357, 0xA411, std::nullopt},                          // connected to 126.0.0.1
      {one, 0xC358, 0xA411, 66},                                    // an IPv6 socket through ::ffff:127.0.0.1
      {Address(AF_INET6, "::ffff:127.0.0.1"), 0xC358, 0xA411, 66},  // the same, as an IPv6 address
      {two, 0xC359, 0xA411, 77},                                    // IPv6 from ::ffff:127.0.0.2
      {Address(AF_INET6, "::1"), 0xC35A, 0xA411, std::nullopt},     // ::1 to ::1 is another listener's
  };
  for (const TCase& c : cases)
    EXPECT_EQ(LoopbackPeerOwner(kTable, c.Peer, c.PeerPort, c.Ours), c.Owner) << std::hex << c.PeerPort;
  EXPECT_EQ(LoopbackPeerOwner("", one, 1, 2), std::nullopt);
  const std::uint8_t three[3] = {127, 0, 0};
  EXPECT_EQ(PeerAddressOf(three), std::nullopt);
}

// Real connections to 127.0.0.1 on this machine, from 127.0.0.1, from 127.0.0.2 and from an
// IPv6 socket through ::ffff:127.0.0.1, are each listed with this process as their owner.
TEST(LoopbackPeerTest, RealConnectionsBelongToThisProcesssUser) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::uint16_t ourPort = ntohs(address.sin_port);

  for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
    const int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    ASSERT_EQ(bind(client, reinterpret_cast<sockaddr*>(&source), sizeof source), 0) << from;
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << from;
    size = sizeof source;
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&source), &size), 0);
    EXPECT_EQ(LoopbackPeerOwner(Address(AF_INET, from), ntohs(source.sin_port), ourPort), geteuid()) << from;
    close(client);
  }

  const int client = socket(AF_INET6, SOCK_STREAM, 0);
  if (client < 0) GTEST_SKIP() << "no IPv6 sockets on this machine";
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = address.sin_port;
  inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
  size = sizeof mapped;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&mapped), &size), 0);
  // The server sees this peer as 127.0.0.1, which is how it asks.
  EXPECT_EQ(LoopbackPeerOwner(Address(AF_INET, "127.0.0.1"), ntohs(mapped.sin6_port), ourPort), geteuid());
  close(client);
  close(listener);
}

}  // namespace
}  // namespace tolvane
