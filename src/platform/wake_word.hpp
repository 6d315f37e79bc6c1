#pragma once
// A 32-bit word that threads sleep on until another thread changes it and wakes them (a futex):
// sleeping and waking share no lock, and one wake reaches every sleeper with one system call.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace skymeter::platform {

// Sleeps while `word` still holds `expected`, at most `timeout`. Returns at once when it holds
// another value already, and may return early without cause; the caller looks again.
void wait_while_word_holds(const std::atomic<std::uint32_t>& word, std::uint32_t expected,
                           std::chrono::nanoseconds timeout);

// Wakes every thread sleeping on `word`; the caller has changed it first.
void wake_word_sleepers(const std::atomic<std::uint32_t>& word);

}  // namespace skymeter::platform
