#pragma once
// Datagram sockets, used only to learn which source address the system would route from.

#include <optional>
#include <string>
#include <string_view>

#include "platform/resolver.hpp"

namespace skymeter::platform {

// Connects a UDP socket of the family to host and port and returns the socket's local address as
// a numeric text (an IPv6 scope after "%"). A UDP connect sends no datagram. A host name is
// resolved within the family; the first address is used. nullopt on any operating-system error;
// the socket is closed in every case.
std::optional<std::string> udp_source_address(std::string_view host, int port, AddressFamily family,
                                              double timeout_seconds);

}  // namespace skymeter::platform
