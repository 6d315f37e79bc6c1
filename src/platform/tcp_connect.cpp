/*
 * Tries one TCP connection and reports only whether it was established. The numeric address is
 * parsed without a name look-up, a non-blocking connect is started, and unless that settles at
 * once connected_within polls until it does or time runs out. The address list and the socket are
 * released by their owners on every return path.
 */
#include "platform/tcp_connect.hpp"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/descriptor.hpp"

namespace skymeter::platform {

namespace {

using Descriptor = UniqueDescriptor;

// Owns a getaddrinfo result; copying is deleted because two owners would free the same list twice.
class AddressList {
 public:
  explicit AddressList(addrinfo* list) : list_(list) {}
  ~AddressList() {
    if (list_ != nullptr) freeaddrinfo(list_);
  }
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  const addrinfo* get() const { return list_; }

 private:
  addrinfo* list_;
};

// Waits for the non-blocking connect to settle; interrupted waits resume with the time that is left.
bool connected_within(int descriptor, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd entry{descriptor, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, left < 0 ? 0 : static_cast<int>(left));
    if (ready == 0) return false;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Poll also wakes for a failed attempt, so readiness alone proves nothing; SO_ERROR is 0 when
    // connected and, for example, ECONNREFUSED when refused.
    int error_number = 0;
    socklen_t length = sizeof error_number;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error_number, &length) != 0) return false;
    return error_number == 0;
  }
}

}  // namespace

bool tcp_connection_accepted(std::string_view address, int port, std::chrono::milliseconds timeout) {
  // c_str() ends at the first NUL, so without this check a text with more after it would be tried
  // as the shorter address in front.
  if (port < 1 || port > 65535 || address.find('\0') != std::string_view::npos) return false;
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string host(address);
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return false;
  AddressList list(found);
  const addrinfo* target = list.get();
  Descriptor socket(::socket(target->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return false;
  if (::connect(socket.get(), target->ai_addr, target->ai_addrlen) == 0) return true;
  // With either error the attempt goes on in the kernel, so its result is waited for, not started
  // again.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  return connected_within(socket.get(), timeout);
}

}  // namespace skymeter::platform
