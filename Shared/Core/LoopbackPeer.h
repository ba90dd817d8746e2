// Who is at the other end of a TCP connection made over the loopback interface. Any local user
// can connect to a port on 127.0.0.1, from any address of 127.0.0.0/8 and from an IPv6 socket
// through ::ffff:127.0.0.1; the kernel lists every TCP socket of this network namespace, with
// its owner, in /proc/net/tcp (IPv4 sockets) and /proc/net/tcp6 (IPv6 sockets, the ones that
// reach IPv4 through a mapped address included), which tells the reader's own programs (the
// engine's processes) from other users'.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolvane {

// An address in IPv6 form: IPv4 addresses as the IPv6 address that maps them (::ffff:a.b.c.d).
using TPeerAddress = std::array<std::uint8_t, 16>;
// 4 bytes (IPv4) or 16 (IPv6), in network order, as TPeerAddress; nullopt for any other size.
std::optional<TPeerAddress> PeerAddressOf(std::span<const std::uint8_t> bytes);

// The owner of the socket at peer:peerPort connected to 127.0.0.1:ourPort, as listed in table
// (the text of /proc/net/tcp or /proc/net/tcp6); nullopt when no such socket is listed.
std::optional<uid_t> LoopbackPeerOwner(std::string_view table, const TPeerAddress& peer, std::uint16_t peerPort,
                                       std::uint16_t ourPort);

// The same, read from this process's /proc/net/tcp and /proc/net/tcp6; nullopt also when
// neither lists it or they cannot be read: a caller must take that as "owner unknown".
std::optional<uid_t> LoopbackPeerOwner(const TPeerAddress& peer, std::uint16_t peerPort, std::uint16_t ourPort);

}  // namespace tolvane
