/*
 * Checks the parts of RunManager that need no engine: its start, the event queue, the status
 * record, and the snapshots of config and capabilities. Events get rising ids and go into a ring
 * of 5000, from which readers ask for what came after an id they know. A reader at the newest id
 * waits until an event or its deadline arrives, and a position from an earlier start is answered
 * with a reset. The tests emit events directly and fix the harness clock, so that time stamps can
 * be compared as text.
 */
#include "runs/run_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/files.hpp"
#include "runs/runs_fixtures.hpp"

namespace skymeter::runs {
namespace {

using ::testing::ElementsAre;
using testing::ManagerHarness;

class RunManagerTest : public ::testing::Test {
 protected:
  ManagerHarness harness;
};

TEST_F(RunManagerTest, ConstructorLoadsProbesAndCreatesTheReportsFolder) {
  RunManager& manager = harness.create();
  // Creating the manager must look for the engines exactly once.
  EXPECT_EQ(harness.probes, 1);
  EXPECT_TRUE(platform::is_directory(harness.paths.REPORTS_ROOT));
  EXPECT_EQ(manager.config(), config::DEFAULT_CONFIG());
  EXPECT_EQ(manager.capabilities()["engines"]["iperf3"]["binary"], "iperf3");
}

TEST_F(RunManagerTest, IdleStatusRightAfterStart) {
  RunManager& manager = harness.create();
  // Nothing has run yet, so there are no run keys. "active" is added at the end of the answer.
  EXPECT_EQ(to_wire_json(manager.get_status()),
            R"({"state":"idle","updated_at_utc":"2026-01-01T00:00:00.500000Z","active":false})");
  EXPECT_TRUE(harness.all_events().empty());
}

TEST_F(RunManagerTest, EventIdsStartAtOneAndDataIsSharedWireText) {
  RunManager& manager = harness.create();
  manager.emit("config", Json::object({{"name", "Zürich"}, {"value", 1.0}}));
  manager.emit("raw", Json::object({{"run_id", "r"}, {"line", "a\tb"}}));
  auto events = harness.all_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].id, 1);
  EXPECT_EQ(events[0].event, "config");
  // The text keeps the letter ü as it is, without an escape, and 1.0 stays a floating-point
  // number.
  EXPECT_EQ(*events[0].data, "{\"name\":\"Zürich\",\"value\":1.0}");
  EXPECT_EQ(events[1].id, 2);
  EXPECT_EQ(*events[1].data, R"({"run_id":"r","line":"a\tb"})");
  // Every reader gets the same text, not a copy of its own.
  auto again = harness.all_events();
  EXPECT_EQ(again[0].data.get(), events[0].data.get());
}

TEST_F(RunManagerTest, RingKeepsTheNewest5000) {
  RunManager& manager = harness.create();
  // One event more than the ring holds pushes out id 1, so ids 2 to 5001 remain.
  for (int i = 0; i < 5001; ++i) manager.emit("raw", Json::object({{"n", i}}));
  auto events = harness.all_events();
  ASSERT_EQ(events.size(), 5000u);
  EXPECT_EQ(events.front().id, 2);
  EXPECT_EQ(events.back().id, 5001);
  for (std::size_t i = 1; i < events.size(); ++i) ASSERT_EQ(events[i].id, events[i - 1].id + 1);
}

TEST_F(RunManagerTest, SinceSelectsByIdAcrossTheWrap) {
  RunManager& manager = harness.create();
  // Of 7500 events the ring keeps ids 2501 to 7500. A reader at 7000 gets 500 of them, and one at
  // 10 gets the whole ring and has missed the events in between.
  for (int i = 0; i < 7500; ++i) manager.emit("raw", Json::object({{"n", i}}));
  struct Case {
    const char* name;
    std::int64_t since;
    std::size_t count;
    std::int64_t first_id;
  };
  const Case cases[] = {
      {"older than the oldest kept gives all kept", 10, 5000, 2501},
      {"negative gives all kept", -5, 5000, 2501},
      {"just before the oldest", 2500, 5000, 2501},
      {"the oldest itself", 2501, 4999, 2502},
      {"inside the ring", 7000, 500, 7001},
      {"one before the newest", 7499, 1, 7500},
  };
  for (const auto& c : cases) {
    auto events = manager.get_events_since(c.since, 0.0);
    EXPECT_EQ(events.size(), c.count) << c.name;
    if (!events.empty()) {
      EXPECT_EQ(events.front().id, c.first_id) << c.name;
      EXPECT_EQ(events.back().id, 7500) << c.name;
      // The counter n starts at 0 and ids at 1, so n is one less than the id. This shows that ids
      // still match their data after the wrap.
      EXPECT_EQ(events.front().data_json()["n"], c.first_id - 1) << c.name;
    }
  }
}

TEST_F(RunManagerTest, SinceAtTheNewestWaitsForTheDeadline) {
  RunManager& manager = harness.create();
  manager.emit("raw", Json::object());
  const auto started = std::chrono::steady_clock::now();
  auto events = manager.get_events_since(1, 0.2);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(events.empty());
  // Slightly less than the 200 ms asked for, which leaves room for rounding in the clocks.
  EXPECT_GE(waited, std::chrono::milliseconds(190));
}

// Ids start at 1 at every start, so a position beyond the newest belongs to an earlier start.
TEST_F(RunManagerTest, SinceBeyondTheNewestGetsAResetAtOnceThenTheRing) {
  RunManager& manager = harness.create();
  manager.emit("raw", Json::object({{"n", 0}}));
  manager.emit("raw", Json::object({{"n", 1}}));
  // Nothing more is queued: a reader that waited would get an empty list at the deadline.
  auto reset = manager.get_events_since(50, 5.0);
  ASSERT_EQ(reset.size(), 1u);
  // The reset has id 0, which is below the first real id. A reader that goes on from it gets the
  // whole ring next.
  EXPECT_EQ(reset[0].id, 0);
  EXPECT_EQ(reset[0].event, "reset");
  EXPECT_EQ(reset[0].data_json(), Json::object({{"run_id", nullptr}, {"request", nullptr}}));
  auto ring = manager.get_events_since(reset[0].id, 0.0);
  ASSERT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0].id, 1);
  // The third argument limits how many events one call returns: two are waiting and one comes
  // back.
  EXPECT_EQ(manager.get_events_since(0, 0.0, 1).size(), 1u);
}

TEST_F(RunManagerTest, ATimeoutOfZeroOrLessReturnsAtOnce) {
  RunManager& manager = harness.create();
  // On an empty queue 0 is the newest position, not one beyond it, so no reset is given.
  EXPECT_TRUE(manager.get_events_since(0, 0.0).empty());
  EXPECT_TRUE(manager.get_events_since(0, -3.0).empty());
  manager.emit("raw", Json::object());
  EXPECT_EQ(manager.get_events_since(0, -1.0).size(), 1u);
}

TEST_F(RunManagerTest, AQueuedEventEndsEveryWaitAtOnce) {
  RunManager& manager = harness.create();
  // The slots exist before the threads start, so the references to them stay valid, and each
  // thread writes to its own.
  std::vector<std::vector<EventRecord>> received(3);
  std::vector<std::thread> readers;
  for (auto& slot : received) {
    readers.emplace_back([&manager, &slot] { slot = manager.get_events_since(0, 30.0); });
  }
  // Gives the readers time to start waiting. One that comes late still gets the event, because it
  // asks for what follows id 0.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto started = std::chrono::steady_clock::now();
  manager.emit("status", Json::object({{"state", "idle"}}));
  for (auto& reader : readers) reader.join();
  // The readers may wait up to 30 s, so an end within 5 s shows that the event woke them.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  for (const auto& events : received) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "status");
    // The same pointer in all three shows that the text is shared between readers.
    EXPECT_EQ(events[0].data.get(), received[0][0].data.get());
  }
}

TEST_F(RunManagerTest, SetStatusMergesStampsAndQueuesACopy) {
  RunManager& manager = harness.create();
  // Moves the clock on by a minute, so the new stamp can be told from the one made at the start.
  harness.clocks.wall_seconds = testing::FIXED_SECONDS + 60;
  manager.set_status(Json::object({{"state", "stopping"}, {"note", "x"}}));
  // A key already present keeps its place and gets the new value, while a new one goes to the end.
  EXPECT_EQ(to_wire_json(manager.get_status()),
            R"({"state":"stopping","updated_at_utc":"2026-01-01T00:01:00.500000Z","note":"x","active":false})");
  auto events = harness.all_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "status");
  // The queued record has no "active", which belongs to the answer of get_status().
  EXPECT_EQ(*events[0].data, R"({"state":"stopping","updated_at_utc":"2026-01-01T00:01:00.500000Z","note":"x"})");
}

TEST_F(RunManagerTest, SnapshotsAreCopiesAndCapabilitiesAreReplacedWhole) {
  RunManager& manager = harness.create();
  Json config = manager.config();
  // Changes the local copy. The manager must still give the old name afterwards.
  config["node_name"] = "changed";
  EXPECT_NE(manager.config()["node_name"], "changed");
  // A merge would keep the engines found at the start. The empty object must remain empty.
  manager.replace_capabilities(Json::object({{"engines", Json::object()}, {"default_engine", "iperf3"}}));
  EXPECT_EQ(to_wire_json(manager.capabilities()), R"({"engines":{},"default_engine":"iperf3"})");
}

TEST(EventRecordTest, DataReadsBackAsARecord) {
  EventRecord record{7, "raw", std::make_shared<const std::string>(R"({"run_id":"a","line":""})")};
  EXPECT_EQ(record.data_json(), Json::object({{"run_id", "a"}, {"line", ""}}));
  EXPECT_THAT(testing::keys_of(record.data_json()), ElementsAre("run_id", "line"));
}

}  // namespace
}  // namespace skymeter::runs
