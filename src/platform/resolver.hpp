#pragma once
// The machine's own name and the name resolver (getaddrinfo).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skymeter::platform {

enum class AddressFamily { any, ipv4, ipv6 };

// The host's own name; nullopt when the system gives none.
std::optional<std::string> host_name();

// The canonical name the resolver gives for a name (for the host's own name, usually its fully
// qualified name from /etc/hosts); nullopt when the look-up fails or gives none.
std::optional<std::string> canonical_name(std::string_view name);

// The addresses of a name for stream sockets, as numeric texts in the resolver's order, each at
// most once (an IPv6 address with a scope carries it after "%"); nullopt when the look-up fails.
std::optional<std::vector<std::string>> resolve_stream_addresses(std::string_view name, AddressFamily family);

}  // namespace skymeter::platform
