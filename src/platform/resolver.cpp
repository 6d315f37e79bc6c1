/*
 * Wraps the C resolver calls so that callers get owned strings and never touch an addrinfo list.
 * Both look-ups copy what they need before freeaddrinfo releases the list, and nullopt stands for
 * a failed call.
 */
#include "platform/resolver.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace skymeter::platform {

std::optional<std::string> host_name() {
  char name[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps the last zero in place, so a truncated name is
  // still terminated.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

std::optional<std::string> canonical_name(std::string_view name) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* results = nullptr;
  // A string_view need not end with a NUL, which getaddrinfo requires.
  const std::string host(name);
  if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) return std::nullopt;
  std::optional<std::string> canonical;
  // Only the first entry of the list carries the canonical name.
  if (results != nullptr && results->ai_canonname != nullptr && results->ai_canonname[0] != '\0') {
    canonical = std::string(results->ai_canonname);
  }
  freeaddrinfo(results);
  return canonical;
}

std::optional<std::vector<std::string>> resolve_stream_addresses(std::string_view name, AddressFamily family) {
  addrinfo hints = {};
  hints.ai_family = family == AddressFamily::ipv4 ? AF_INET : family == AddressFamily::ipv6 ? AF_INET6 : AF_UNSPEC;
  // Without a fixed socket type, the resolver may list an address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  std::string host(name);
  if (getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0) return std::nullopt;
  std::vector<std::string> addresses;
  for (const addrinfo* entry = results; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST] = {};
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) addresses.emplace_back(text);
  }
  freeaddrinfo(results);
  return addresses;
}

}  // namespace skymeter::platform
