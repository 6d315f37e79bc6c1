#include "runs/event_ring.hpp"

#include <algorithm>

#include "platform/thread_name.hpp"
#include "platform/wake_word.hpp"

namespace skymeter::runs {

namespace {

constexpr auto RING = static_cast<std::int64_t>(EVENT_RING_SIZE);

std::size_t slot_of(std::int64_t id) { return static_cast<std::size_t>(id % RING); }

// The reset of a client that comes back from an earlier start: no run of this start is meant.
const std::shared_ptr<const std::string>& earlier_start_reset() {
  static const auto data = std::make_shared<const std::string>("{\"run_id\":null,\"request\":null}");
  return data;
}

}  // namespace

Json EventRecord::data_json() const { return data ? parse_json(*data) : Json::object(); }

EventRing::EventRing() : slots_(std::make_unique<Slot[]>(EVENT_RING_SIZE)) {
  waker_ = std::thread([this] {
    platform::name_current_thread("event-waker");
    _wake_readers();
  });
}

EventRing::~EventRing() {
  closing_.store(true, std::memory_order_seq_cst);
  queued_word_.fetch_add(1, std::memory_order_seq_cst);
  platform::wake_word_sleepers(queued_word_);
  waker_.join();
}

void EventRing::_wake_readers() {
  while (!closing_.load(std::memory_order_seq_cst)) {
    const std::uint32_t seen = queued_word_.load(std::memory_order_seq_cst);
    // A reader that saw the old word before looking at the ring either finds the word changed when
    // it goes to sleep, or is counted as a sleeper here and woken.
    wake_word_.fetch_add(1, std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_seq_cst) > 0) platform::wake_word_sleepers(wake_word_);
    // The same holds between the producers and this thread.
    waker_sleeping_.store(true, std::memory_order_seq_cst);
    while (queued_word_.load(std::memory_order_seq_cst) == seen && !closing_.load(std::memory_order_seq_cst)) {
      platform::wait_while_word_holds(queued_word_, seen, std::chrono::seconds(60));
    }
    waker_sleeping_.store(false, std::memory_order_seq_cst);
  }
}

std::int64_t EventRing::push(std::string_view event_type, std::shared_ptr<const std::string> data) {
  // Built before the lock is taken, so producers wait for each other only for the exchange.
  auto record = std::make_shared<EventRecord>(EventRecord{0, std::string(event_type), std::move(data)});
  std::int64_t id = 0;
  {
    std::lock_guard hold(producers_);
    id = newest_.load(std::memory_order_relaxed) + 1;
    record->id = id;
    slots_[slot_of(id)].store(std::move(record), std::memory_order_release);
    newest_.store(id, std::memory_order_release);
  }
  queued_word_.fetch_add(1, std::memory_order_seq_cst);
  if (waker_sleeping_.load(std::memory_order_seq_cst)) platform::wake_word_sleepers(queued_word_);
  return id;
}

std::optional<std::vector<EventRecord>> EventRing::_collect(std::int64_t since, std::size_t most) const {
  const std::int64_t newest = newest_.load(std::memory_order_acquire);
  const std::int64_t oldest = std::max<std::int64_t>(1, newest - RING + 1);
  if (since > newest) return std::vector<EventRecord>{EventRecord{oldest - 1, "reset", earlier_start_reset()}};
  if (since == newest) return std::vector<EventRecord>();
  const std::int64_t first = since < oldest ? oldest : since + 1;
  const auto count = static_cast<std::int64_t>(std::clamp<std::size_t>(most, 1, EVENT_RING_SIZE));
  const std::int64_t last = std::min(newest, first + count - 1);
  std::vector<EventRecord> events;
  events.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::int64_t id = first; id <= last; ++id) {
    const std::shared_ptr<const EventRecord> record = slots_[slot_of(id)].load(std::memory_order_acquire);
    if (!record || record->id != id) return std::nullopt;
    events.push_back(*record);
  }
  return events;
}

std::vector<EventRecord> EventRing::since(std::int64_t since, std::chrono::steady_clock::time_point deadline,
                                         std::size_t most) const {
  while (true) {
    const std::uint32_t word = wake_word_.load(std::memory_order_seq_cst);
    std::optional<std::vector<EventRecord>> events = _collect(since, most);
    // Overtaken while copying: the ring moved on, so the copy starts again from what it holds now.
    if (!events) continue;
    if (!events->empty()) return std::move(*events);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {};
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    platform::wait_while_word_holds(wake_word_, word, deadline - now);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
  }
}

}  // namespace skymeter::runs
