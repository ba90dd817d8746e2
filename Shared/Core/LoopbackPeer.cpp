/*
 * Finds the user that owns the far end of a loopback connection. The two-argument overload reads
 * the kernel's socket table into a string and hands it to the three-argument one, which splits it
 * into rows, parses both endpoints of each and returns the uid of the first matching row. Rows
 * that do not parse are passed over, and without a match the result is nullopt.
 */
#include "Shared/Core/LoopbackPeer.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "Shared/Core/TextRules.h"

namespace tolvane {
namespace {

// "0100007F:1F90": the address as the kernel prints its 32-bit value (byte order of this
// machine), then the port in hex.
bool ParseEndpoint(std::string_view text, std::uint32_t& address, std::uint16_t& port) {
  const std::size_t colon = text.find(':');
  // Eight digits, the colon and four digits make 13 characters; the heading "local_address" is
  // also 13 long but has no colon, so the header row fails here.
  if (colon != 8 || text.size() != 13) return false;
  const auto hex = [](std::string_view digits, auto& value) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return error == std::errc() && end == digits.data() + digits.size();
  };
  return hex(text.substr(0, 8), address) && hex(text.substr(9), port);
}

}  // namespace

std::optional<uid_t> LoopbackPeerOwner(std::string_view table, std::uint16_t peerPort, std::uint16_t ourPort) {
  std::uint32_t loopback = 0;
  inet_pton(AF_INET, "127.0.0.1", &loopback);  // as stored: the kernel prints this same value
  for (const std::string_view line : SplitLines(table)) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    std::string_view fields[8];
    // Columns are padded with blanks, so runs of them are skipped; uid is the eighth field, index
    // 7.
    std::size_t count = 0, pos = 0;
    while (count < 8) {
      pos = line.find_first_not_of(' ', pos);
      if (pos == std::string_view::npos) break;
      const std::size_t end = std::min(line.find(' ', pos), line.size());
      fields[count++] = line.substr(pos, end - pos);
      pos = end;
    }
    if (count < 8) continue;
    std::uint32_t localAddress = 0, remoteAddress = 0;
    std::uint16_t localPort = 0, remotePort = 0;
    if (!ParseEndpoint(fields[1], localAddress, localPort) || !ParseEndpoint(fields[2], remoteAddress, remotePort))
      continue;
    // Both ends of the connection have a row: the peer's has its port as the local one, while ours
    // has the ports swapped and would give our own uid.
    if (localAddress != loopback || remoteAddress != loopback || localPort != peerPort || remotePort != ourPort)
      continue;
    uid_t uid = 0;
    const std::string_view owner = fields[7];
    const auto [end, error] = std::from_chars(owner.data(), owner.data() + owner.size(), uid);
    if (error == std::errc() && end == owner.data() + owner.size()) return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> LoopbackPeerOwner(std::uint16_t peerPort, std::uint16_t ourPort) {
  std::ifstream file("/proc/net/tcp", std::ios::binary);
  if (!file) return std::nullopt;
  const std::string table{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  return LoopbackPeerOwner(table, peerPort, ourPort);
}

}  // namespace tolvane
