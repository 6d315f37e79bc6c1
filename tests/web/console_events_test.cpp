// The event stream of the built console from outside: clients that come back with an id of an
// earlier copy of the console.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "console_process.hpp"
#include "engine_fixtures.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using testing::Console;
using testing::EventStream;
using testing::Iperf3Listener;
using testing::WireEvent;

// Starts a run; skips the test while this build cannot build engine commands yet.
Json launch(const Console& console, const Json& payload) {
  HttpResult result = console.request("POST", "/api/run", to_wire_json(payload));
  if (result.response.body.find("not available yet") != std::string::npos) return nullptr;
  EXPECT_EQ(result.response.status, 202) << result.response.body;
  return parse_json(result.response.body);
}

bool wait_until_idle(const Console& console) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    if (console.json("GET", "/api/status")["active"] == false) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

struct Kind {
  std::int64_t id;
  std::string event;
  bool operator==(const Kind&) const = default;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.id << " " << kind.event; }

std::vector<Kind> kinds(const std::vector<WireEvent>& events, std::size_t count) {
  std::vector<Kind> taken;
  for (std::size_t index = 0; index < events.size() && index < count; ++index) {
    taken.push_back(Kind{events[index].id, events[index].event});
  }
  return taken;
}

struct ComebackCase {
  const char* name;
  std::string target;
  std::vector<std::string> headers;
  // The first events the stream must write, up to the new run's first status.
  std::vector<Kind> first;
};

// The console holds one "config" event (id 1) when the clients come back; the run then starts with id 2.
const std::vector<Kind> AFTER_A_RESET = {{0, "reset"}, {1, "config"}, {2, "reset"}, {3, "status"}};

const ComebackCase COMEBACK_CASES[] = {
    {"an id of an earlier copy in the query", "/api/events?since=1671", {}, AFTER_A_RESET},
    {"an id of an earlier copy in Last-Event-ID", "/api/events", {"Last-Event-ID: 1671"}, AFTER_A_RESET},
    {"an id beyond 64 bits", "/api/events?since=99999999999999999999999", {}, AFTER_A_RESET},
    {"the newest id itself goes on from there", "/api/events?since=1", {}, {{2, "reset"}, {3, "status"}}},
};

TEST(ConsoleEvents, AClientWithAnIdBeyondTheNewestIsResetAndFollowsTheNextRun) {
  Iperf3Listener listener;
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  ASSERT_EQ(console.request("PUT", "/api/transports", "{\"transports\":[\"fibre\"]}").response.status, 200);

  std::vector<std::unique_ptr<EventStream>> streams;
  for (const ComebackCase& row : COMEBACK_CASES) {
    streams.push_back(std::make_unique<EventStream>(console.port(), row.target, row.headers));
  }
  for (std::size_t index = 0; index < streams.size(); ++index) {
    const ComebackCase& row = COMEBACK_CASES[index];
    if (row.first.front() != Kind{0, "reset"}) continue;
    // The reset and the ring come at once, before any new event.
    streams[index]->read_until([](const std::string& bytes) { return testing::wire_events(bytes).size() >= 2; }, 10s);
    const std::vector<WireEvent> events = streams[index]->events();
    EXPECT_THAT(kinds(events, 2), ElementsAreArray(std::vector<Kind>{{0, "reset"}, {1, "config"}})) << row.name;
    if (!events.empty()) {
      EXPECT_EQ(to_wire_json(events[0].data), "{\"run_id\":null,\"request\":null}") << row.name;
    }
  }

  const Json launched = launch(console, testing::udp_test_payload(listener.port(), 1));
  if (launched.is_null()) GTEST_SKIP() << "engine command building is not in this build";
  ASSERT_TRUE(wait_until_idle(console));
  for (std::size_t index = 0; index < streams.size(); ++index) {
    const ComebackCase& row = COMEBACK_CASES[index];
    EXPECT_TRUE(testing::run_finished(streams[index]->read_until_finished(10s))) << row.name;
    const std::vector<WireEvent> events = streams[index]->events();
    EXPECT_THAT(kinds(events, row.first.size()), ElementsAreArray(row.first)) << row.name;
    const std::size_t run_start = row.first.size() - 2;
    ASSERT_GT(events.size(), run_start + 3) << row.name;
    EXPECT_EQ(events[run_start].data["run_id"], launched["run_id"]) << row.name;
    // Every event of the run follows, each once, in id order.
    for (std::size_t at = run_start + 1; at < events.size(); ++at) {
      ASSERT_EQ(events[at].id, events[at - 1].id + 1) << row.name;
    }
    EXPECT_EQ(events[events.size() - 2].event, "complete") << row.name;
  }
}

}  // namespace
}  // namespace skymeter::web
