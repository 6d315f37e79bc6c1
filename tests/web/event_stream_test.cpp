#include "web/event_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "frame_harness.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using ::testing::ElementsAre;
using testing::Exchange;
using testing::FrameHarness;
using testing::pinned_log_line;
using testing::request_text;

runs::EventRecord event(std::int64_t id, std::string type, std::string data) {
  return runs::EventRecord{id, std::move(type), std::make_shared<const std::string>(std::move(data))};
}

// An event ring as the stream sees it: each call hands out the next scripted batch; after the
// last one the client is taken to have gone.
class ScriptedEvents {
 public:
  explicit ScriptedEvents(std::vector<std::vector<runs::EventRecord>> batches) : batches_(std::move(batches)) {}

  EventSource source() {
    return [this](std::int64_t since, double timeout_seconds) {
      positions.push_back(since);
      timeouts.push_back(timeout_seconds);
      if (next_ == batches_.size()) throw ConnectionClosed("client gone");
      return batches_[next_++];
    };
  }

  std::vector<std::int64_t> positions;
  std::vector<double> timeouts;

 private:
  std::vector<std::vector<runs::EventRecord>> batches_;
  std::size_t next_ = 0;
};

class EventStreamTest : public ::testing::Test {
 protected:
  Exchange stream_with(ScriptedEvents& events, const std::string& target, std::vector<std::string> headers = {}) {
    harness.frame.routes.get = {Route{"/api/events", PathMatch::exact,
                                      [&events](Handler& handler, const RouteRequest& request) {
                                        handler.serve_events(request.query, events.source());
                                      }}};
    return harness.exchange(request_text("GET", target, headers));
  }

  FrameHarness harness;
};

TEST_F(EventStreamTest, WritesHeadThenEachBatchAndHeartbeats) {
  ScriptedEvents events({{event(6, "raw", "{\"run_id\":\"r\",\"line\":\"caf\xc3\xa9\"}"),
                          event(7, "metric", "{\"run_id\":\"r\",\"metric\":{\"v\":NaN}}")},
                         {},
                         {event(8, "status", "{\"state\":\"idle\"}")}});
  Exchange exchange = stream_with(events, "/api/events?since=5");

  EXPECT_EQ(exchange.bytes, "HTTP/1.0 200 OK\r\n"
                            "Server: Skymeter/3.5.40 Boost/1.81\r\n"
                            "Date: Sun, 21 Dec 2025 18:30:05 GMT\r\n"
                            "Content-Type: text/event-stream\r\n"
                            "Cache-Control: no-cache, no-transform\r\n"
                            "Connection: keep-alive\r\n"
                            "X-Accel-Buffering: no\r\n"
                            "\r\n"
                            "id: 6\nevent: raw\ndata: {\"run_id\":\"r\",\"line\":\"caf\xc3\xa9\"}\n\n"
                            "id: 7\nevent: metric\ndata: {\"run_id\":\"r\",\"metric\":{\"v\":NaN}}\n\n"
                            ": heartbeat\n\n"
                            "id: 8\nevent: status\ndata: {\"state\":\"idle\"}\n\n");
  EXPECT_THAT(events.positions, ElementsAre(5, 7, 7, 8));
  EXPECT_THAT(events.timeouts, ElementsAre(15.0, 15.0, 15.0, 15.0));
  // A client that leaves ends the stream with nothing more written and nothing more logged.
  EXPECT_THAT(exchange.log, ElementsAre(pinned_log_line("\"GET /api/events?since=5 HTTP/1.1\" 200 -")));
}

struct PositionCase {
  const char* name;
  std::string target;
  std::vector<std::string> headers;
  std::int64_t position;
};

class StartingPosition : public EventStreamTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(StartingPosition, ComesFromQueryThenHeaderThenZero) {
  ScriptedEvents events({});
  stream_with(events, GetParam().target, GetParam().headers);
  ASSERT_EQ(events.positions.size(), 1u);
  EXPECT_EQ(events.positions.front(), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartingPosition,
    ::testing::Values(PositionCase{"nothing_given", "/api/events", {}, 0},
                      PositionCase{"query", "/api/events?since=12", {}, 12},
                      PositionCase{"query_with_blanks_and_sign", "/api/events?since=+%2012%20", {}, 12},
                      PositionCase{"empty_query_value_then_header", "/api/events?since=", {"Last-Event-ID: 7"}, 7},
                      PositionCase{"query_wins_over_header", "/api/events?since=3", {"Last-Event-ID: 7"}, 3},
                      PositionCase{"first_non_empty_query_value", "/api/events?since=&since=4&since=9", {}, 4},
                      PositionCase{"empty_header", "/api/events", {"Last-Event-ID: "}, 0},
                      PositionCase{"negative", "/api/events?since=-20", {}, -20},
                      PositionCase{"beyond_64_bits", "/api/events?since=99999999999999999999999", {},
                                   std::numeric_limits<std::int64_t>::max()},
                      PositionCase{"below_64_bits", "/api/events?since=-99999999999999999999999", {},
                                   std::numeric_limits<std::int64_t>::min()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventStreamTest, PositionThatIsNoNumberFailsBeforeTheStream) {
  ScriptedEvents events({});
  Exchange from_query = stream_with(events, "/api/events?since=abc");
  EXPECT_EQ(from_query.reply.status_line, "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(from_query.reply.body, "{\"error\":\"invalid literal for int() with base 10: 'abc'\"}");

  Exchange from_header = stream_with(events, "/api/events", {"Last-Event-ID: x7"});
  EXPECT_EQ(from_header.reply.body, "{\"error\":\"invalid literal for int() with base 10: 'x7'\"}");
  EXPECT_TRUE(events.positions.empty());
}

TEST_F(EventStreamTest, WriteThatFailsEndsTheStreamSilently) {
  ScriptedEvents events({{event(1, "status", "{}")}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}});
  harness.frame.routes.get = {Route{"/api/events", PathMatch::exact,
                                    [&events](Handler& handler, const RouteRequest& request) {
                                      handler.serve_events(request.query, events.source());
                                    }}};
  MemoryStream stream(request_text("GET", "/api/events"));
  stream.close_after(290);
  std::vector<std::string> log;
  harness.frame.log = [&log](std::string_view line) { log.emplace_back(line); };
  Handler(harness.frame, stream, "127.0.0.1").handle();
  EXPECT_EQ(log.size(), 1u);
  EXPECT_LT(events.positions.size(), 10u);
  EXPECT_TRUE(stream.finished());
}

TEST(EventWireForm, PutsEachFieldOnItsLine) {
  EXPECT_EQ(event_wire_form(event(42, "config", "{\"a\":[1,2]}")), "id: 42\nevent: config\ndata: {\"a\":[1,2]}\n\n");
}

}  // namespace
}  // namespace skymeter::web
