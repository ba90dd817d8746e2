/*
 * Finds which user owns the far end of a loopback TCP connection by searching the kernel's socket
 * tables. The file-reading overload passes each table's text to the parsing overload, which splits
 * rows into fields and decodes endpoints with ParseEndpoint. All addresses are compared in 16-byte
 * IPv6 form, so IPv4 and mapped sockets match alike.
 */
#include "Shared/Core/LoopbackPeer.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "Shared/Core/TextRules.h"

namespace tolvane {
namespace {

constexpr TPeerAddress kMappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
constexpr TPeerAddress kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};

// "0100007F:1F90" (tcp) or "0000000000000000FFFF00000100007F:1F90" (tcp6): the address as the
// kernel prints its 32-bit words (each in this machine's byte order), then the port in hex.
bool ParseEndpoint(std::string_view text, TPeerAddress& address, std::uint16_t& port) {
  const std::size_t colon = text.find(':');
  // Exactly four port digits must follow the colon; the table's heading row fails here, having no
  // colon in its address columns.
  if ((colon != 8 && colon != 32) || text.size() != colon + 5) return false;
  const auto hex = [](std::string_view digits, auto& value) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    return error == std::errc() && end == digits.data() + digits.size();
  };
  address = kMappedPrefix;
  std::uint8_t* words = colon == 8 ? address.data() + 12 : address.data();
  for (std::size_t i = 0; i < colon / 8; ++i) {
    std::uint32_t word = 0;
    if (!hex(text.substr(i * 8, 8), word)) return false;
    // On a little-endian machine "0100007F" parses to 0x0100007F, whose bytes in memory are 7F 00
    // 00 01, that is 127.0.0.1. The port needs no such step: "1F90" is simply 8080.
    std::memcpy(words + i * 4, &word, 4);  // printed from memory as a number: back to its bytes
  }
  return hex(text.substr(colon + 1), port);
}

}  // namespace

std::optional<TPeerAddress> PeerAddressOf(std::span<const std::uint8_t> bytes) {
  TPeerAddress address = kMappedPrefix;
  if (bytes.size() == 4) std::copy(bytes.begin(), bytes.end(), address.begin() + 12);
  else if (bytes.size() == 16) std::copy(bytes.begin(), bytes.end(), address.begin());
  else return std::nullopt;
  return address;
}

std::optional<uid_t> LoopbackPeerOwner(std::string_view table, const TPeerAddress& peer, std::uint16_t peerPort,
                                       std::uint16_t ourPort) {
  for (const std::string_view line : SplitLines(table)) {
    // "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
    std::string_view fields[8];
    std::size_t count = 0, pos = 0;
    while (count < 8) {
      pos = line.find_first_not_of(' ', pos);
      if (pos == std::string_view::npos) break;
      // The last field has no space after it, so npos is cut back to the line's length.
      const std::size_t end = std::min(line.find(' ', pos), line.size());
      fields[count++] = line.substr(pos, end - pos);
      pos = end;
    }
    if (count < 8) continue;
    TPeerAddress localAddress{}, remoteAddress{};
    std::uint16_t localPort = 0, remotePort = 0;
    if (!ParseEndpoint(fields[1], localAddress, localPort) || !ParseEndpoint(fields[2], remoteAddress, remotePort))
      continue;
    // The row wanted is the peer's own socket, so its local end is the peer and its remote end is
    // ours. Our side of the same connection is listed with the ends swapped and does not match.
    if (localAddress != peer || remoteAddress != kLoopback || localPort != peerPort || remotePort != ourPort)
      continue;
    uid_t uid = 0;
    const std::string_view owner = fields[7];
    const auto [end, error] = std::from_chars(owner.data(), owner.data() + owner.size(), uid);
    // Uid 0 is a valid answer, so callers must test whether the optional holds a value, not
    // whether the uid is nonzero.
    if (error == std::errc() && end == owner.data() + owner.size()) return uid;
  }
  return std::nullopt;
}

std::optional<uid_t> LoopbackPeerOwner(const TPeerAddress& peer, std::uint16_t peerPort, std::uint16_t ourPort) {
  for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(path, std::ios::binary);
    // A table that cannot be opened is skipped, so the other one still gets searched.
    if (!file) continue;
    const std::string table{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (const std::optional<uid_t> owner = LoopbackPeerOwner(table, peer, peerPort, ourPort)) return owner;
  }
  return std::nullopt;
}

}  // namespace tolvane
