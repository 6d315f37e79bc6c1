#pragma once
// The TCP listener table: which processes listen on a port, read from /proc/net/tcp and
// /proc/net/tcp6 with each socket's inode matched to the /proc/<pid>/fd links that hold it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace skymeter::platform {

struct ListeningSocket {
  int port = 0;
  std::uint64_t inode = 0;
};

// The sockets in state LISTEN of one /proc/net/tcp or /proc/net/tcp6 text; the heading line and
// malformed lines are skipped.
std::vector<ListeningSocket> parse_tcp_table(std::string_view text);

// The inode of a descriptor link target "socket:[12345]"; nullopt for anything else.
std::optional<std::uint64_t> socket_inode(std::string_view link_target);

// The ids of the processes that listen on the TCP port on any local address, IPv4 or IPv6, in
// ascending order without repeats. A table that cannot be read gives no listeners, and a socket
// whose owner cannot be seen (another user's process) is left out.
std::vector<int> tcp_listener_process_ids(int port);

// The seam through which the listener table can be replaced in tests.
using ListenerQuery = std::function<std::vector<int>(int port)>;

// Whether the kernel's table holds a socket listening on the TCP port on any local address, whether
// or not its owner can be seen. A table that cannot be read gives false.
bool tcp_port_listening(int port);

// The seam through which that look-up can be replaced in tests.
using PortListeningQuery = std::function<bool(int port)>;

}  // namespace skymeter::platform
