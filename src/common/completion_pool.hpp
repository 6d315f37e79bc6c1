#pragma once
// A bounded set of worker threads that run one task per input, taking the inputs in order, and hand
// the outcomes back in the order in which they finish. Every worker is joined before the pool goes.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace skymeter {

template <typename Input, typename Output>
class CompletionPool {
 public:
  struct Outcome {
    Output value{};
    std::exception_ptr failure;  // set when the task threw; `value` is then empty
  };
  using Task = std::function<Output(const Input&)>;

  // `on_start` runs first on every worker thread (to name it, say). The inputs must outlive the pool.
  CompletionPool(const std::vector<Input>& inputs, std::size_t workers, Task task,
                 std::function<void()> on_start = {})
      : inputs_(inputs), task_(std::move(task)), on_start_(std::move(on_start)) {
    const std::size_t count = std::min(workers, inputs_.size());
    try {
      for (std::size_t index = 0; index < count; ++index) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stop_and_join();
      throw;
    }
  }
  ~CompletionPool() { stop_and_join(); }
  CompletionPool(const CompletionPool&) = delete;
  CompletionPool& operator=(const CompletionPool&) = delete;

  // Waits for the next finished task; the caller takes at most one per input.
  Outcome next_finished() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !finished_.empty(); });
    Outcome outcome = std::move(finished_.front());
    finished_.pop_front();
    return outcome;
  }

  // Waits for every input's task and returns the outcomes not yet taken, in the order they finished.
  std::vector<Outcome> finish() {
    join();
    std::lock_guard lock(mutex_);
    std::vector<Outcome> outcomes(std::make_move_iterator(finished_.begin()), std::make_move_iterator(finished_.end()));
    finished_.clear();
    return outcomes;
  }

 private:
  void work() {
    if (on_start_) on_start_();
    while (true) {
      std::size_t index = 0;
      {
        std::lock_guard lock(mutex_);
        if (stopped_ || next_ == inputs_.size()) return;
        index = next_++;
      }
      Outcome outcome;
      try {
        outcome.value = task_(inputs_[index]);
      } catch (...) {
        outcome.failure = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        finished_.push_back(std::move(outcome));
      }
      ready_.notify_one();
    }
  }

  void join() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // Once stopped, no further input is started; tasks under way run to their end.
  void stop_and_join() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    join();
  }

  const std::vector<Input>& inputs_;
  Task task_;
  std::function<void()> on_start_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Outcome> finished_;
  std::size_t next_ = 0;
  bool stopped_ = false;
};

}  // namespace skymeter
