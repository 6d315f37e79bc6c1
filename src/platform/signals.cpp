#include "platform/signals.hpp"

#include <signal.h>

#include <atomic>

namespace skymeter::platform {

namespace {

// Written only by the signal handler; 0 means none arrived.
std::atomic<int> received_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void record_stop_signal(int number) {
  int expected = 0;
  received_signal.compare_exchange_strong(expected, number);
}

}  // namespace

void ignore_broken_pipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGPIPE, &action, nullptr);
}

void watch_stop_signals() {
  struct sigaction action {};
  action.sa_handler = record_stop_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART keeps the blocking calls of other threads going; SA_RESETHAND lets a second signal
  // end a stop that does not finish.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

std::optional<StopSignal> stop_signal_received() {
  switch (received_signal.load()) {
    case SIGINT: return StopSignal::interrupt;
    case SIGTERM: return StopSignal::terminate;
    default: return std::nullopt;
  }
}

}  // namespace skymeter::platform
