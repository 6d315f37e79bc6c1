#include "runs/event_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace skymeter::runs {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::shared_ptr<const std::string> data_text(int number) {
  return std::make_shared<const std::string>("{\"n\":" + std::to_string(number) + "}");
}

std::vector<std::int64_t> ids_of(const std::vector<EventRecord>& events) {
  std::vector<std::int64_t> ids;
  for (const EventRecord& event : events) ids.push_back(event.id);
  return ids;
}

TEST(EventRing, IdsStartAtOneAndTheFullRingReplacesItsOldest) {
  EventRing ring;
  EXPECT_EQ(ring.newest(), 0);
  EXPECT_TRUE(ring.since(0, Clock::now()).empty());
  EXPECT_EQ(ring.push("raw", data_text(0)), 1);
  for (int number = 1; number < 5003; ++number) ring.push(number % 2 ? "metric" : "raw", data_text(number));
  EXPECT_EQ(ring.newest(), 5003);
  const std::vector<EventRecord> kept = ring.since(-1, Clock::now());
  ASSERT_EQ(kept.size(), EVENT_RING_SIZE);
  for (std::size_t index = 0; index < kept.size(); ++index) {
    ASSERT_EQ(kept[index].id, static_cast<std::int64_t>(index) + 4);
    ASSERT_EQ(kept[index].event, kept[index].id % 2 ? "raw" : "metric");
    ASSERT_EQ(*kept[index].data, "{\"n\":" + std::to_string(kept[index].id - 1) + "}");
  }
  EXPECT_EQ(ids_of(ring.since(5001, Clock::now())), (std::vector<std::int64_t>{5002, 5003}));
}

// A position beyond the newest id comes from an earlier start of the console: the reader gets a
// "reset" at once, placed just before the oldest kept event, so that reading on from it gives the
// whole ring. The newest id itself is no such position: it waits for the next event.
TEST(EventRing, APositionBeyondTheNewestGetsAResetBeforeTheOldestKeptEvent) {
  struct Case {
    const char* name;
    int queued;
    std::int64_t since;
    std::int64_t reset_id;
  };
  const Case cases[] = {
      {"nothing queued yet", 0, 1671, 0},
      {"one past the newest", 207, 208, 0},
      {"an earlier start's id", 207, 1671, 0},
      {"beyond every id", 207, std::numeric_limits<std::int64_t>::max(), 0},
      {"a ring that has wrapped", 7500, 9000, 2500},
  };
  for (const Case& row : cases) {
    EventRing ring;
    for (int number = 0; number < row.queued; ++number) ring.push("raw", data_text(number));
    // Nothing more is queued: a reader that waited would get an empty list at the deadline.
    const std::vector<EventRecord> reset = ring.since(row.since, Clock::now() + 5s);
    ASSERT_EQ(reset.size(), 1u) << row.name;
    EXPECT_EQ(reset[0].id, row.reset_id) << row.name;
    EXPECT_EQ(reset[0].event, "reset") << row.name;
    EXPECT_EQ(*reset[0].data, "{\"run_id\":null,\"request\":null}") << row.name;
    const std::vector<EventRecord> after = ring.since(reset[0].id, Clock::now());
    EXPECT_EQ(after.size(), std::min<std::size_t>(row.queued, EVENT_RING_SIZE)) << row.name;
    if (!after.empty()) {
      EXPECT_EQ(after.front().id, row.reset_id + 1) << row.name;
    }
  }
  EventRing ring;
  ring.push("raw", data_text(0));
  EXPECT_TRUE(ring.since(1, Clock::now() + 100ms).empty()) << "the newest id waits";
}

TEST(EventRing, AReaderTakesAtMostTheEventsItAsksFor) {
  EventRing ring;
  for (int number = 0; number < 7500; ++number) ring.push("raw", data_text(number));
  struct Case {
    const char* name;
    std::int64_t since;
    std::size_t most;
    std::vector<std::int64_t> ids;
  };
  const Case cases[] = {
      {"from before the oldest", 0, 3, {2501, 2502, 2503}},
      {"inside the ring", 7000, 2, {7001, 7002}},
      {"fewer left than asked for", 7498, 5, {7499, 7500}},
      {"none asked for still gives one", 7000, 0, {7001}},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(ids_of(ring.since(row.since, Clock::now(), row.most)), row.ids) << row.name;
  }
  EXPECT_EQ(ring.since(0, Clock::now(), 128).size(), 128u);
}

// Readers see every event once, in id order, while producers on several threads queue them; a
// wake that went missing would leave a reader asleep until its far deadline.
TEST(EventRing, ReadersSeeEveryEventOnceInIdOrderWhileSeveralThreadsQueue) {
  EventRing ring;
  constexpr int producers = 3;
  constexpr int per_producer = 4000;
  constexpr std::int64_t total = producers * per_producer;
  const auto started = Clock::now();
  std::vector<std::vector<std::int64_t>> followed(3);
  std::vector<std::atomic<std::int64_t>> progress(followed.size());
  std::vector<std::thread> followers;
  for (std::size_t follower = 0; follower < followed.size(); ++follower) {
    followers.emplace_back([&, follower] {
      std::int64_t since = 0;
      while (since < total) {
        for (const EventRecord& event : ring.since(since, Clock::now() + 120s)) {
          followed[follower].push_back(event.id);
          since = event.id;
        }
        progress[follower].store(since);
      }
    });
  }
  auto slowest = [&] {
    std::int64_t lowest = total;
    for (const auto& reached : progress) lowest = std::min(lowest, reached.load());
    return lowest;
  };
  std::vector<std::thread> producing;
  for (int producer = 0; producer < producers; ++producer) {
    producing.emplace_back([&, producer] {
      for (int number = 0; number < per_producer; ++number) {
        // Never more than half a ring ahead of the slowest reader, so that none falls behind it.
        while (ring.newest() - slowest() > static_cast<std::int64_t>(EVENT_RING_SIZE / 2)) std::this_thread::yield();
        ring.push("raw", data_text(producer));
      }
    });
  }
  for (auto& thread : producing) thread.join();
  for (auto& thread : followers) thread.join();
  EXPECT_LT(Clock::now() - started, 60s);
  for (const auto& ids : followed) {
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(total));
    for (std::size_t index = 0; index < ids.size(); ++index) ASSERT_EQ(ids[index], static_cast<std::int64_t>(index) + 1);
  }
}

TEST(EventRing, AReaderThatStoppedReadingGetsWhatTheRingHoldsWhenItComesBack) {
  EventRing ring;
  for (int number = 0; number < 10; ++number) ring.push("raw", data_text(number));
  const std::vector<EventRecord> first = ring.since(0, Clock::now());
  ASSERT_EQ(first.size(), 10u);
  for (int number = 10; number < 6010; ++number) ring.push("raw", data_text(number));
  const std::vector<EventRecord> after = ring.since(first.back().id, Clock::now());
  ASSERT_EQ(after.size(), EVENT_RING_SIZE);
  EXPECT_EQ(after.front().id, 1011);
  EXPECT_EQ(after.back().id, 6010);
}

// A reader that copies the whole ring while producers replace its oldest events gets a run of
// consecutive ids that the ring held at one moment, never a mixture.
TEST(EventRing, ACopyOvertakenByTheProducersIsTakenAgain) {
  EventRing ring;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int number = 0; number < 60000; ++number) ring.push("raw", data_text(number));
    done = true;
  });
  std::size_t copies = 0;
  std::string fault;
  while (fault.empty() && (!done.load() || copies == 0)) {
    const std::vector<EventRecord> events = ring.since(-1, Clock::now() + 10s);
    ++copies;
    if (events.empty() || events.size() > EVENT_RING_SIZE) fault = "a copy of " + std::to_string(events.size()) + " events";
    for (std::size_t index = 0; fault.empty() && index < events.size(); ++index) {
      if (index > 0 && events[index].id != events[index - 1].id + 1) {
        fault = "id " + std::to_string(events[index].id) + " after " + std::to_string(events[index - 1].id);
      } else if (*events[index].data != "{\"n\":" + std::to_string(events[index].id - 1) + "}") {
        fault = "id " + std::to_string(events[index].id) + " with the data " + *events[index].data;
      }
    }
    if (fault.empty() && events.back().id >= 5000 && events.size() != EVENT_RING_SIZE) {
      fault = "a full ring copied as " + std::to_string(events.size()) + " events";
    }
  }
  producer.join();
  EXPECT_EQ(fault, "");
}

}  // namespace
}  // namespace skymeter::runs
