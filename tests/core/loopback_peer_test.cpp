#include "Shared/Core/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tolvane {
namespace {

// Three connections seen from both ends, a listener and an IPv4 connection elsewhere, as the
// kernel lists them (x86: 127.0.0.1 prints as 0100007F).
constexpr char kTable[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:A411 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0 100 0 0 10 0\n"
    "   1: 0100007F:A411 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0 20 4 30 10 -1\n"
    "   2: 0100007F:C350 0100007F:A411 01 00000000:00000000 00:00000000 00000000 65534        0 3 1 0 20 4 30 10 -1\n"
    "   3: 0100007F:C351 0100007F:A411 01 00000000:00000000 00:00000000 00000000     0        0 4 1 0 20 4 30 10 -1\n"
    "   4: 0200007F:C352 0100007F:A411 01 00000000:00000000 00:00000000 00000000    33        0 5 1 0 20 4 30 10 -1\n"
    "   5: 0100007F:C353 0100007F:A412 01 00000000:00000000 00:00000000 00000000    44        0 6 1 0 20 4 30 10 -1\n"
    "   6: 0100007F:C354 0100007F:A411 01 00000000:00000000 00:00000000 00000000\n"
    "   7: 0100007F:C355 0100007F:A411 01 00000000:00000000 00:00000000 00000000   x12        0 8 1 0 20 4 30 10 -1";

TEST(LoopbackPeerTest, TheOwnerIsTheListedPeerSocketsAndNothingElse) {
  if (htonl(INADDR_LOOPBACK) != 0x0100007F) GTEST_SKIP() << "the table is written for a little-endian machine";
  struct TCase {
    std::uint16_t Peer, Ours;
    std::optional<uid_t> Owner;
  };
  const TCase cases[] = {
      {0xC350, 0xA411, 65534},         // the peer's own line, not the server's end (uid 1000)
      {0xC351, 0xA411, 0},             // root
      {0xC352, 0xA411, std::nullopt},  // from 127.0.0.2
      {0xC353, 0xA411, std::nullopt},  // connected to another port
      {0xA411, 0xC350, 1000},          // the other way round: the server's own line
      {0xC354, 0xA411, std::nullopt},  // a cut line
      {0xC355, 0xA411, std::nullopt},  // an owner that is not a number
      {0xC356, 0xA411, std::nullopt},  // not listed
  };
  for (const TCase& c : cases) EXPECT_EQ(LoopbackPeerOwner(kTable, c.Peer, c.Ours), c.Owner) << std::hex << c.Peer;
  EXPECT_EQ(LoopbackPeerOwner("", 1, 2), std::nullopt);
}

// A real connection on this machine is listed with this process as its owner.
TEST(LoopbackPeerTest, ARealConnectionBelongsToThisProcesssUser) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  sockaddr_in clientAddress{};
  size = sizeof clientAddress;
  ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &size), 0);
  EXPECT_EQ(LoopbackPeerOwner(ntohs(clientAddress.sin_port), ntohs(address.sin_port)), geteuid());
  close(client);
  close(listener);
}

}  // namespace
}  // namespace tolvane
