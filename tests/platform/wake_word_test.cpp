/*
 * Checks a wait on an atomic word that ends when the word differs from the given value, when it is
 * woken or when time runs out. A wait may also end early, so callers test their condition again in
 * a loop.
 */
#include "platform/wake_word.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace skymeter::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(WakeWord, AWordThatChangedAlreadyEndsTheWaitAtOnce) {
  std::atomic<std::uint32_t> word{7};
  const auto started = Clock::now();
  // The word holds 7, not 6, so this must not sleep out its 30 s.
  wait_while_word_holds(word, 6, 30s);
  EXPECT_LT(Clock::now() - started, 10s);
}

TEST(WakeWord, TheTimeOutEndsAnUnwokenWait) {
  std::atomic<std::uint32_t> word{0};
  // The deadline loop below can pass such values when time runs out between its check and its
  // subtraction.
  for (auto timeout : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5)}) {
    const auto started = Clock::now();
    wait_while_word_holds(word, 0, timeout);
    EXPECT_LT(Clock::now() - started, 10s);
  }
  // A wait may end early without cause, so the time-out is looked for as the caller does.
  const auto deadline = Clock::now() + 150ms;
  while (Clock::now() < deadline) wait_while_word_holds(word, 0, deadline - Clock::now());
  EXPECT_GE(Clock::now(), deadline);
}

TEST(WakeWord, OneWakeReachesEverySleeper) {
  std::atomic<std::uint32_t> word{0};
  std::atomic<int> awake{0};
  std::vector<std::thread> sleepers;
  for (int index = 0; index < 4; ++index) {
    sleepers.emplace_back([&] {
      while (word.load() == 0) wait_while_word_holds(word, 0, 60s);
      ++awake;
    });
  }
  // Gives the sleepers time to fall asleep; one that comes late sees 1 and never waits.
  std::this_thread::sleep_for(50ms);
  const auto started = Clock::now();
  // Stored before the wake, or a woken sleeper could still see 0 and sleep again.
  word.store(1);
  wake_word_sleepers(word);
  for (auto& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(awake.load(), 4);
  // Stays under the sleepers' 60 s time-out, so it was the wake that ended them.
  EXPECT_LT(Clock::now() - started, 30s);
}

}  // namespace
}  // namespace skymeter::platform
