#pragma once
// Which local user owns the other end of a TCP connection: the kernel's socket diagnostics
// (NETLINK_SOCK_DIAG) asked for the one socket with the exact address pair, and /proc/net/tcp and
// /proc/net/tcp6 when netlink cannot answer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/stream_sockets.hpp"

namespace skymeter::platform {

enum class PeerSocketState {
  owned,       // a socket of this machine that a user's descriptor holds
  ownerless,   // a socket of this machine that no descriptor holds any more (closed, or in TIME-WAIT)
  not_found,   // no socket of this machine: a peer on another machine, or one whose socket is gone
  unknown,     // nothing could be read
};

struct PeerSocketOwner {
  PeerSocketState state = PeerSocketState::not_found;
  std::uint32_t user_id = 0;  // when owned
};

// The owner of the socket on this machine whose local end is `ends.peer` and whose remote end is
// `ends.local`, that is, the socket the peer talks through.
PeerSocketOwner peer_socket_owner(const TcpConnectionEnds& ends);

// The same look-up by the kernel's socket diagnostics alone, waiting at most `wait` for their
// answer: it costs the same with any number of sockets, since it never reads the tables, and so
// suits the accept loop. unknown when the diagnostics cannot answer.
PeerSocketOwner kernel_peer_socket_owner(const TcpConnectionEnds& ends, std::chrono::milliseconds wait);

// The same look-up in the text of /proc/net/tcp or /proc/net/tcp6 (heading line included).
PeerSocketOwner peer_socket_owner_in_table(std::string_view table, const TcpConnectionEnds& ends);

// The seam through which the look-up can be replaced in tests.
using PeerOwnerQuery = std::function<PeerSocketOwner(const TcpConnectionEnds& ends)>;

// The effective user id of this process.
std::uint32_t effective_user_id();

}  // namespace skymeter::platform
