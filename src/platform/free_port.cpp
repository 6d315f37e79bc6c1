#include "platform/free_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/descriptor.hpp"

namespace skymeter::platform {

namespace {

// Binds a socket of the type to the port on every address (both families where IPv6 is there);
// the port it got, or nullopt. The socket closes on return.
std::optional<int> bind_everywhere(int type, int port) {
  UniqueDescriptor socket(::socket(AF_INET6, type, 0));
  if (socket.get() >= 0) {
    const int both_families = 0;
    ::setsockopt(socket.get(), IPPROTO_IPV6, IPV6_V6ONLY, &both_families, sizeof both_families);
    sockaddr_in6 address = {};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    socklen_t length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return ntohs(address.sin6_port);
  }
  socket = UniqueDescriptor(::socket(AF_INET, type, 0));
  if (socket.get() < 0) return std::nullopt;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
  return ntohs(address.sin_port);
}

}  // namespace

std::optional<int> free_local_port() {
  // The kernel picks a free TCP port; the few it picks that a UDP socket holds are passed over.
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::optional<int> port = bind_everywhere(SOCK_STREAM, 0);
    if (!port) return std::nullopt;
    if (bind_everywhere(SOCK_DGRAM, *port)) return port;
  }
  return std::nullopt;
}

}  // namespace skymeter::platform
