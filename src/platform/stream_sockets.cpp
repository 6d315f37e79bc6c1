/*
 * Wraps the system calls a TCP service makes on plain descriptors and turns errno into outcomes.
 * No state is kept and no descriptor is owned here: the one accept_connection returns is the
 * caller's to close. Reads and writes pass MSG_DONTWAIT, so they return at once even on a blocking
 * socket; after nothing_yet or no_room, wait_readable and wait_writable, which share one poll
 * loop, tell when to try again.
 */
#include "platform/stream_sockets.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/errors.hpp"

namespace skymeter::platform {

void set_close_on_exec(int descriptor) {
  // The flags are read first so that adding FD_CLOEXEC keeps those already set.
  const int flags = ::fcntl(descriptor, F_GETFD);
  if (flags < 0 || ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) < 0) throw_system_error(errno);
}

namespace {

bool wait_for(int descriptor, short events, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool endless = timeout.count() < 0;
  const Clock::time_point deadline = Clock::now() + (endless ? std::chrono::milliseconds(0) : timeout);
  while (true) {
    int wait_ms = -1;
    if (!endless) {
      // Rounded up, so 0.4 ms left still waits 1 ms; rounding down would hand poll a 0 and report
      // the time-out early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = left < 0 ? 0 : static_cast<int>(left);
    }
    pollfd entry{descriptor, events, 0};
    const int ready = ::poll(&entry, 1, wait_ms);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the read or write that follows reports the problem
  }
}

}  // namespace

bool wait_readable(int descriptor, std::chrono::milliseconds timeout) { return wait_for(descriptor, POLLIN, timeout); }

bool wait_writable(int descriptor, std::chrono::milliseconds timeout) { return wait_for(descriptor, POLLOUT, timeout); }

std::optional<std::size_t> unacknowledged_bytes(int descriptor) {
  int queued = 0;
  if (::ioctl(descriptor, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

ReceiveResult receive_available(int descriptor, char* buffer, std::size_t size) {
  while (true) {
    // The size must be above zero: recv into an empty buffer also returns 0, which would be taken
    // for the peer's end.
    const ssize_t count = ::recv(descriptor, buffer, size, MSG_DONTWAIT);
    if (count > 0) return {ReceiveOutcome::received, static_cast<std::size_t>(count)};
    if (count == 0) return {ReceiveOutcome::ended, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReceiveOutcome::nothing_yet, 0};
    return {ReceiveOutcome::failed, 0, errno};
  }
}

SendResult send_available(int descriptor, std::span<const std::string_view> pieces) {
  std::array<iovec, 16> vectors;
  std::size_t used = 0;
  for (std::string_view piece : pieces) {
    if (piece.empty()) continue;
    // Pieces after the sixteenth non-empty one are left out of this call; the returned count shows
    // how far the data went, so the caller can send the rest next.
    if (used == vectors.size()) break;
    vectors[used++] = iovec{const_cast<char*>(piece.data()), piece.size()};
  }
  // Nothing but empty pieces counts as sent with 0 bytes, without a system call.
  if (used == 0) return {SendOutcome::sent, 0, 0};
  msghdr message = {};
  message.msg_iov = vectors.data();
  message.msg_iovlen = used;
  while (true) {
    const ssize_t count = ::sendmsg(descriptor, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (count >= 0) return {SendOutcome::sent, static_cast<std::size_t>(count), 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {SendOutcome::no_room, 0, 0};
    return {SendOutcome::failed, 0, errno};
  }
}

void shutdown_sending(int descriptor) { ::shutdown(descriptor, SHUT_WR); }

void reset_on_close(int descriptor) {
  // Linger switched on with a time of zero seconds is what turns close into a reset.
  const linger immediately{1, 0};
  ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
}

void send_without_delay(int descriptor) {
  const int on = 1;
  ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

bool sends_without_delay(int descriptor) {
  int value = 0;
  socklen_t size = sizeof value;
  return ::getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &value, &size) == 0 && value != 0;
}

namespace {

// An address of another family, or one that cannot be converted, gives an empty text and port 0.
// Ports arrive in network order: the bytes 1F 90 become 8080.
TcpEndpoint endpoint_of(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& ipv4 = reinterpret_cast<const sockaddr_in&>(address);
    if (::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text) == nullptr) return {};
    return {text, ntohs(ipv4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto& ipv6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text) == nullptr) return {};
    return {text, ntohs(ipv6.sin6_port)};
  }
  return {};
}

}  // namespace

TcpConnectionEnds connection_ends(int descriptor) {
  TcpConnectionEnds ends;
  sockaddr_storage address = {};
  socklen_t size = sizeof address;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0) ends.local = endpoint_of(address);
  address = {};
  // getsockname has overwritten size with the length of the local address, so the full room is
  // restored before the second call. Each end is filled on its own; failing to read one leaves the
  // other intact.
  size = sizeof address;
  if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &size) == 0) ends.peer = endpoint_of(address);
  return ends;
}

AcceptResult accept_connection(int listening_descriptor) {
  while (true) {
    // Only close-on-exec is asked for, so the accepted socket is blocking even though the listener
    // is not.
    const int descriptor = ::accept4(listening_descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    if (descriptor >= 0) return {AcceptOutcome::accepted, descriptor, 0};
    switch (errno) {
      case EINTR: continue;
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case ECONNABORTED:
      case EPROTO:
        return {AcceptOutcome::none_waiting, -1, 0};
      default:
        return {AcceptOutcome::failed, -1, errno};
    }
  }
}

void close_descriptor(int descriptor) {
  // Negative values are passed over, so the -1 of an AcceptResult without a connection may be
  // given.
  if (descriptor >= 0) ::close(descriptor);
}

}  // namespace skymeter::platform
