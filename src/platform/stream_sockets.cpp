#include "platform/stream_sockets.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"

namespace skymeter::platform {

void set_close_on_exec(int descriptor) {
  const int flags = ::fcntl(descriptor, F_GETFD);
  if (flags < 0 || ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC) < 0) throw_system_error(errno);
}

bool wait_readable(int descriptor, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool endless = timeout.count() < 0;
  const Clock::time_point deadline = Clock::now() + (endless ? std::chrono::milliseconds(0) : timeout);
  while (true) {
    int wait_ms = -1;
    if (!endless) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      wait_ms = left < 0 ? 0 : static_cast<int>(left);
    }
    pollfd entry{descriptor, POLLIN, 0};
    const int ready = ::poll(&entry, 1, wait_ms);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;  // the read that follows reports the problem
  }
}

AcceptResult accept_connection(int listening_descriptor) {
  while (true) {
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
  if (descriptor >= 0) ::close(descriptor);
}

}  // namespace skymeter::platform
