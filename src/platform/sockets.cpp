/*
 * Finds the local address the system would use to reach a host, by connecting a datagram socket
 * and reading back the address it was given. One pass resolves the name, opens the socket,
 * connects it and turns the bound address into text; a failure at any of these steps leaves the
 * result empty.
 */
#include "platform/sockets.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/descriptor.hpp"

namespace skymeter::platform {

namespace {

using Socket = UniqueDescriptor;

}  // namespace

std::optional<std::string> udp_source_address(std::string_view host, int port, AddressFamily family,
                                              double timeout_seconds) {
  addrinfo hints = {};
  hints.ai_family = family == AddressFamily::ipv4 ? AF_INET : family == AddressFamily::ipv6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* results = nullptr;
  std::string host_text(host);
  std::string port_text = std::to_string(port);
  if (getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &results) != 0 || results == nullptr) {
    return std::nullopt;
  }
  std::optional<std::string> local;
  {
    Socket socket(::socket(results->ai_family, SOCK_DGRAM, 0));
    if (socket.get() >= 0) {
      timeval timeout = {};
      // Whole seconds and the remainder go into separate fields: 2.25 gives tv_sec 2 and tv_usec
      // 250000.
      double whole = std::floor(std::max(0.0, timeout_seconds));
      timeout.tv_sec = static_cast<time_t>(whole);
      timeout.tv_usec = static_cast<suseconds_t>((timeout_seconds - whole) * 1e6);
      setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      sockaddr_storage bound = {};
      socklen_t bound_length = sizeof bound;
      char text[NI_MAXHOST] = {};
      // The order matters: connect makes the kernel choose a route and with it the source address,
      // which getsockname can report only afterwards. NI_NUMERICHOST avoids a reverse name
      // look-up.
      if (::connect(socket.get(), results->ai_addr, results->ai_addrlen) == 0 &&
          ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &bound_length) == 0 &&
          getnameinfo(reinterpret_cast<sockaddr*>(&bound), bound_length, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) == 0) {
        local = std::string(text);
      }
    }
  }
  freeaddrinfo(results);
  return local;
}

}  // namespace skymeter::platform
