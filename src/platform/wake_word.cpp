/*
 * Puts threads to sleep on an atomic word and wakes them through the futex system call, whose
 * private form matches sleepers and wakers by address within one process.
 */
#include "platform/wake_word.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <ctime>

namespace skymeter::platform {

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the kernel sleeps on the word itself");

const std::uint32_t* address_of(const std::atomic<std::uint32_t>& word) {
  return reinterpret_cast<const std::uint32_t*>(&word);
}

}  // namespace

void wait_while_word_holds(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                           std::chrono::nanoseconds timeout) {
  // The kernel would refuse a negative timespec, and a zero one leaves nothing to wait for.
  if (timeout.count() <= 0) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  // 1.5 s becomes 1 second and 500000000 nanoseconds, as futex requires the nanosecond part to
  // stay below one second.
  const timespec relative{static_cast<std::time_t>(seconds.count()), static_cast<long>((timeout - seconds).count())};
  // A changed word, a wake, the time-out and a signal all end the sleep alike.
  ::syscall(SYS_futex, address_of(word), FUTEX_WAIT_PRIVATE, expected, &relative, nullptr, 0);
}

void wake_word_sleepers(const std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, address_of(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace skymeter::platform
