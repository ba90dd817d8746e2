// Who is at the other end of a TCP connection made over the loopback interface. Any local user
// can connect to a port on 127.0.0.1; the kernel lists every TCP socket of this network
// namespace, with its owner, in /proc/net/tcp, which tells the reader's own programs (the
// engine's processes) from other users'.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane {

// The owner of the socket at 127.0.0.1:peerPort connected to 127.0.0.1:ourPort, as listed in
// table (the text of /proc/net/tcp); nullopt when no such socket is listed.
std::optional<uid_t> LoopbackPeerOwner(std::string_view table, std::uint16_t peerPort, std::uint16_t ourPort);

// The same, read from this process's /proc/net/tcp; nullopt also when that cannot be read.
std::optional<uid_t> LoopbackPeerOwner(std::uint16_t peerPort, std::uint16_t ourPort);

}  // namespace tolvane
