#pragma once
// A TCP connection attempt with a time-out, used to learn whether something listens on a port.

#include <chrono>
#include <string_view>

namespace skymeter::platform {

// Whether a TCP connection to the numeric IPv4 or IPv6 address and the port is accepted within the
// time-out. The connection is closed at once, before anything is sent. Every failure (a text that
// is no numeric address, refused, unreachable, timed out) gives false.
bool tcp_connection_accepted(std::string_view address, int port, std::chrono::milliseconds timeout);

}  // namespace skymeter::platform
