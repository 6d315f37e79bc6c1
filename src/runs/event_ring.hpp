#pragma once
// The event ring: the newest EVENT_RING_SIZE events in id order. Producers queue one at a time
// under a lock of their own; readers copy what they want without any lock and sleep on a wake
// word, so that no number of readers, nor a slow one, ever holds up a producer or another reader.
// Waking many sleeping readers costs the waker time for each, so a thread of the ring's own does
// it: a producer only tells that thread, and events queued while it is waking go with that round.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.hpp"

namespace skymeter::runs {

// The ring keeps this many events; queuing one more drops the oldest.
inline constexpr std::size_t EVENT_RING_SIZE = 5000;

// One queued event. Its data is written once, in the compact wire form, when it is queued, and
// every reader shares that text.
struct EventRecord {
  std::int64_t id = 0;
  std::string event;
  std::shared_ptr<const std::string> data;

  // The data read back as a JSON record (for readers inside the process).
  Json data_json() const;
};

class EventRing {
 public:
  // Starts the thread that wakes the readers.
  EventRing();
  // Ends that thread; no reader may be waiting any more.
  ~EventRing();
  EventRing(const EventRing&) = delete;
  EventRing& operator=(const EventRing&) = delete;

  // Gives the event the next id (the first is 1), queues it in place of the oldest once the ring
  // is full, and wakes every sleeping reader. Returns the id.
  std::int64_t push(std::string_view event_type, std::shared_ptr<const std::string> data);

  // The kept events with an id above `since`, oldest first and at most `most` of them, as soon as
  // there is one; an empty list once `deadline` has passed without one. A position beyond the
  // newest id was given out by an earlier start of the console, whose events are gone: it gets
  // at once a "reset" event alone, whose id is the position just before the oldest kept event.
  std::vector<EventRecord> since(std::int64_t since, std::chrono::steady_clock::time_point deadline,
                                 std::size_t most = EVENT_RING_SIZE) const;

  // The id of the newest queued event; 0 before the first.
  std::int64_t newest() const { return newest_.load(std::memory_order_acquire); }

 private:
  using Slot = std::atomic<std::shared_ptr<const EventRecord>>;

  // The kept events after `since` as the ring holds them now; nullopt when producers replaced one
  // of them while it was being copied, so that the copy would no longer be what the ring held.
  std::optional<std::vector<EventRecord>> _collect(std::int64_t since, std::size_t most) const;
  // The body of the waking thread: a round of waking after every queued event, until the ring closes.
  void _wake_readers();

  // Orders the producers among themselves; readers never take it.
  std::mutex producers_;
  // The event with id n is in slot n modulo EVENT_RING_SIZE.
  std::unique_ptr<Slot[]> slots_;
  std::atomic<std::int64_t> newest_{0};
  // Changed after every queued event; readers sleep on it.
  mutable std::atomic<std::uint32_t> wake_word_{0};
  mutable std::atomic<std::uint32_t> sleepers_{0};
  // Changed after every queued event; the waking thread sleeps on it.
  std::atomic<std::uint32_t> queued_word_{0};
  std::atomic<bool> waker_sleeping_{false};
  std::atomic<bool> closing_{false};
  std::thread waker_;
};

}  // namespace skymeter::runs
