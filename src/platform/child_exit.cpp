/*
 * Checks with waitid whether the child has ended and pauses between checks, on a pidfd where the
 * kernel gives one and for a few milliseconds otherwise. Only waitid decides the result; the pause
 * merely sets how soon the next check comes.
 */
#include "platform/child_exit.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace skymeter::platform {

namespace {

using Clock = std::chrono::steady_clock;

// WNOWAIT leaves the child in its zombie state for its owner to reap.
bool ended_now(int pid) {
  siginfo_t info{};
  int rc;
  do rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return true;  // ECHILD: reaped already
  // With WNOHANG a running child still gives rc 0 and leaves si_pid at 0.
  return info.si_pid == pid;
}

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

bool wait_until_child_ended(int pid, std::optional<std::chrono::milliseconds> timeout) {
  const auto deadline = timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;
  const int pidfd = open_pidfd(pid);
  bool ended = false;
  while (true) {
    // Checked before the deadline, so a zero time-out still reports a child that has ended.
    if (ended_now(pid)) {
      ended = true;
      break;
    }
    int wait_ms = 50;
    if (deadline) {
      auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      if (remaining.count() <= 0) break;
      // The added 1 makes up for the truncation to whole milliseconds: with 3 left it waits 4,
      // with 5000 left 1000 on a pidfd or 5 without.
      wait_ms = static_cast<int>(std::min<long long>(remaining.count() + 1, pidfd >= 0 ? 1000 : 5));
    } else if (pidfd < 0) {
      wait_ms = 5;
    }
    if (pidfd >= 0) {
      pollfd watched{pidfd, POLLIN, 0};
      ::poll(&watched, 1, wait_ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return ended;
}

}  // namespace skymeter::platform
