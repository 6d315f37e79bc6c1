/*
 * Checks a pool that runs a function over a list of inputs on worker threads and hands back
 * outcomes as they finish. The function sleeps for chosen times, so the tests can predict
 * finishing order or leave work pending.
 */
#include "common/completion_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

namespace skymeter {
namespace {

TEST(CompletionPool, OutcomesComeInTheOrderTheyFinishWithFailuresCarried) {
  const std::vector<int> inputs = {30, 1, 2};
  // With three workers all inputs run at once: the sleeps are 300, 10 and 20 ms, so 1 finishes
  // first, 2 second and 30 last.
  CompletionPool<int, std::string> pool(inputs, 3, [](const int& milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds * 10));
    if (milliseconds == 2) throw std::runtime_error("two failed");
    return std::to_string(milliseconds);
  });
  auto first = pool.next_finished();
  EXPECT_EQ(first.value, "1");
  auto second = pool.next_finished();
  ASSERT_TRUE(second.failure);
  EXPECT_THROW(std::rethrow_exception(second.failure), std::runtime_error);
  // Two outcomes were already taken, so just the slowest is left here.
  auto rest = pool.finish();
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].value, "30");
}

TEST(CompletionPool, ALeavingCallerStartsNoFurtherInput) {
  const std::vector<int> inputs(100, 0);
  std::atomic<int> started{0};
  {
    CompletionPool<int, int> pool(inputs, 2, [&started](const int&) {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return 0;
    });
    pool.next_finished();
  }
  // One outcome takes about 20 ms on two workers, so few inputs have started when the pool is
  // destroyed; a pool that drained its queue would count 100.
  EXPECT_LT(started.load(), 10);
}

TEST(CompletionPool, NoMoreWorkersThanInputsAndEachRunsItsStartHook) {
  const std::vector<int> inputs = {1, 2};
  std::atomic<int> hooks{0};
  CompletionPool<int, int> pool(inputs, 32, [](const int& value) { return value * 2; }, [&hooks] { ++hooks; });
  auto outcomes = pool.finish();
  EXPECT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(hooks.load(), 2);
  // Finishing order is not fixed here, so the sum 2 + 4 is compared.
  EXPECT_EQ(outcomes[0].value + outcomes[1].value, 6);
}

}  // namespace
}  // namespace skymeter
