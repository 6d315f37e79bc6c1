#include "web/event_stream.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "frame_harness.hpp"
#include "runs/event_ring.hpp"
#include "web/http_server.hpp"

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

TEST_F(EventStreamTest, AsksForEveryWriteToLeaveAtOnceBeforeTheHead) {
  ScriptedEvents events({{event(1, "status", "{}")}});
  harness.frame.routes.get = {Route{"/api/events", PathMatch::exact,
                                    [&events](Handler& handler, const RouteRequest& request) {
                                      handler.serve_events(request.query, events.source());
                                    }}};
  MemoryStream stream(request_text("GET", "/api/events"));
  Handler(harness.frame, stream, "127.0.0.1").handle();
  EXPECT_EQ(stream.without_delay_after(), 0u);

  MemoryStream refused(request_text("GET", "/api/events?since=x"));
  Handler(harness.frame, refused, "127.0.0.1").handle();
  EXPECT_EQ(refused.without_delay_after(), std::nullopt);
}

// A reply stream that keeps the size of every write, so that the pieces a backlog leaves in show.
class PieceRecordingStream final : public ByteStream {
 public:
  explicit PieceRecordingStream(std::string input) : inner_(std::move(input)) {}

  std::size_t read_some(char* buffer, std::size_t size, ReadDeadline deadline) override {
    return inner_.read_some(buffer, size, deadline);
  }
  using ByteStream::write;
  void write(std::initializer_list<std::string_view> pieces) override {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    writes.push_back(size);
    inner_.write(pieces);
  }
  void finish(bool unread_input) override { inner_.finish(unread_input); }

  const std::string& output() const { return inner_.output(); }
  std::vector<std::size_t> writes;

 private:
  MemoryStream inner_;
};

// The whole ring replayed to a client leaves in pieces of bounded size, never as one copy of the
// backlog; an event longer than a piece goes alone. The bytes are those of the events in order.
TEST_F(EventStreamTest, ABacklogLeavesInPiecesOfBoundedSize) {
  std::vector<runs::EventRecord> backlog;
  std::string expected;
  for (std::int64_t id = 1; id <= static_cast<std::int64_t>(runs::EVENT_RING_SIZE); ++id) {
    const std::size_t length = id == 2500 ? 3 * EVENT_PIECE_BYTES : 200 + static_cast<std::size_t>(id % 700);
    backlog.push_back(event(id, id % 2 ? "raw" : "metric", "{\"pad\":\"" + std::string(length, 'x') + "\"}"));
    expected += event_wire_form(backlog.back());
  }
  std::vector<runs::EventRecord> one_live = {event(5001, "status", "{\"state\":\"idle\"}")};
  ScriptedEvents events({backlog, one_live});
  harness.frame.routes.get = {Route{"/api/events", PathMatch::exact,
                                    [&events](Handler& handler, const RouteRequest& request) {
                                      handler.serve_events(request.query, events.source());
                                    }}};
  PieceRecordingStream stream(request_text("GET", "/api/events"));
  Handler(harness.frame, stream, "127.0.0.1").handle();

  const std::string& output = stream.output();
  const std::size_t body = output.find("\r\n\r\n") + 4;
  EXPECT_EQ(output.substr(body), expected + event_wire_form(one_live.front()));
  ASSERT_GE(stream.writes.size(), 3u);
  const std::size_t long_event = event_wire_form(backlog[2499]).size();
  std::size_t alone = 0;
  for (std::size_t index = 1; index < stream.writes.size(); ++index) {
    if (stream.writes[index] == long_event) {
      ++alone;
      continue;
    }
    EXPECT_LE(stream.writes[index], EVENT_PIECE_BYTES) << "write " << index;
  }
  EXPECT_EQ(alone, 1u);
  EXPECT_EQ(stream.writes.back(), event_wire_form(one_live.front()).size()) << "a live event leaves at once, alone";
}

TEST(EventWireForm, PutsEachFieldOnItsLine) {
  EXPECT_EQ(event_wire_form(event(42, "config", "{\"a\":[1,2]}")), "id: 42\nevent: config\ndata: {\"a\":[1,2]}\n\n");
}

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The socket the connection on this thread is served on, so that the stream's own test can ask it.
thread_local SocketStream* serving_socket = nullptr;

// An event-stream client over TCP that reads only when told to; it keeps the ids of the events.
class StreamClient {
 public:
  // A small receive buffer makes a client that stops reading fill its connection soon.
  StreamClient(unsigned short port, std::optional<int> receive_buffer = std::nullopt) : socket_(context_) {
    socket_.open(asio::ip::tcp::v4());
    if (receive_buffer) socket_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string request = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    asio::write(socket_, asio::buffer(request));
  }

  // Reads until the event with id `last` has come or the server closes; the ids in their order.
  const std::vector<std::int64_t>& read_until(std::int64_t last) {
    std::vector<char> piece(1 << 16);
    while (newest() < last) {
      boost::system::error_code error;
      const std::size_t count = socket_.read_some(asio::buffer(piece), error);
      if (error) break;
      buffer_.append(piece.data(), count);
      take_events();
    }
    return ids_;
  }

  std::int64_t newest() const {
    std::lock_guard hold(mutex_);
    return ids_.empty() ? 0 : ids_.back();
  }
  // Waits until the event with id `id` has come, at most `limit`.
  bool wait_for(std::int64_t id, std::chrono::seconds limit) {
    std::unique_lock hold(mutex_);
    return arrived_.wait_for(hold, limit, [&] { return !ids_.empty() && ids_.back() >= id; });
  }

 private:
  void take_events() {
    std::size_t position = 0;
    if (!head_read_) {
      const std::size_t head_end = buffer_.find("\r\n\r\n");
      if (head_end == std::string::npos) return;
      head_read_ = true;
      position = head_end + 4;
    }
    std::vector<std::int64_t> taken;
    for (std::size_t end; (end = buffer_.find("\n\n", position)) != std::string::npos; position = end + 2) {
      if (buffer_.compare(position, 4, "id: ") == 0) taken.push_back(std::stoll(buffer_.substr(position + 4, 20)));
    }
    buffer_.erase(0, position);
    std::lock_guard hold(mutex_);
    ids_.insert(ids_.end(), taken.begin(), taken.end());
    arrived_.notify_all();
  }

  asio::io_context context_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
  bool head_read_ = false;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::int64_t> ids_;
};

// The event stream of a listening server, fed from an event ring as the console's is.
class ServedEventStream : public ::testing::Test {
 protected:
  struct Shared {
    runs::EventRing ring;
    std::mutex mutex;
    std::condition_variable changed;
    int streams = 0;
    // Whether each stream's socket sent its writes at once when the stream first asked for events.
    std::vector<bool> sockets_without_delay;
  };

  void SetUp() override {
    auto frame = std::make_shared<ServiceFrame>();
    frame->log = [](std::string_view) {};
    frame->routes.get = {Route{"/api/events", PathMatch::exact, [shared = shared_](Handler& handler, const RouteRequest& request) {
      {
        std::lock_guard hold(shared->mutex);
        ++shared->streams;
      }
      bool first_wait = true;
      try {
        handler.serve_events(request.query, [&](std::int64_t since, double) {
          if (first_wait) {
            first_wait = false;
            std::lock_guard hold(shared->mutex);
            shared->sockets_without_delay.push_back(serving_socket != nullptr && serving_socket->sends_without_delay());
            shared->changed.notify_all();
          }
          // A short wait, so that a client that has gone is found by the next heartbeat soon.
          return shared->ring.since(since, std::chrono::steady_clock::now() + 200ms);
        });
      } catch (...) {
        std::lock_guard hold(shared->mutex);
        --shared->streams;
        shared->changed.notify_all();
        throw;
      }
    }}};
    server_ = std::make_unique<HttpServer>("127.0.0.1", 0, [frame](ByteStream& stream, const std::string& client) {
      serving_socket = dynamic_cast<SocketStream*>(&stream);
      Handler(*frame, stream, client).handle();
      serving_socket = nullptr;
    });
    frame->listener = ListenerIdentity{server_->port(), server_->loopback(), {}};
    loop_ = std::async(std::launch::async, [this] { return server_->serve_forever(100ms, [] { return false; }); });
  }

  void TearDown() override {
    server_->shutdown();
    server_->close();
    // The connection threads are never joined: the ring must outlive every stream that reads it.
    std::unique_lock hold(shared_->mutex);
    EXPECT_TRUE(shared_->changed.wait_for(hold, 60s, [this] { return shared_->streams == 0; }));
  }

  // Waits until `count` streams have asked for events, and gives what their sockets said.
  std::vector<bool> streams_waiting(std::size_t count) {
    std::unique_lock hold(shared_->mutex);
    shared_->changed.wait_for(hold, 60s, [&] { return shared_->sockets_without_delay.size() >= count; });
    return shared_->sockets_without_delay;
  }

  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unique_ptr<HttpServer> server_;
  std::future<HttpServer::StopCause> loop_;
};

TEST_F(ServedEventStream, EveryStreamSocketSendsItsWritesAtOnce) {
  StreamClient client(server_->port());
  EXPECT_EQ(streams_waiting(1), std::vector<bool>{true});
  shared_->ring.push("status", std::make_shared<const std::string>("{}"));
  EXPECT_EQ(client.read_until(1), std::vector<std::int64_t>{1});
}

// A client that stops reading holds up neither the producer nor the other clients; when it reads
// again it gets the events that its connection held (a few megabytes with the system's socket
// buffers), then what the ring holds by then.
TEST_F(ServedEventStream, AClientThatStopsReadingFallsBehindAlone) {
  constexpr std::int64_t total = 15000;
  constexpr std::int64_t block = 1000;
  const auto data = std::make_shared<const std::string>("{\"pad\":\"" + std::string(1000, 'x') + "\"}");
  StreamClient slow(server_->port(), 4096);
  StreamClient fast(server_->port());
  ASSERT_EQ(streams_waiting(2), (std::vector<bool>{true, true}));
  std::thread fast_reader([&] { fast.read_until(total); });
  for (std::int64_t id = 1; id <= total; ++id) {
    shared_->ring.push("raw", data);
    // Paced by the client that reads, so that it never falls behind the ring on a loaded machine.
    if (id % block == 0 && !fast.wait_for(id, 60s)) break;
  }
  fast_reader.join();
  const std::vector<std::int64_t>& fast_ids = fast.read_until(total);
  ASSERT_EQ(fast_ids.size(), static_cast<std::size_t>(total));
  for (std::size_t index = 0; index < fast_ids.size(); ++index) ASSERT_EQ(fast_ids[index], static_cast<std::int64_t>(index) + 1);

  const std::vector<std::int64_t>& slow_ids = slow.read_until(total);
  const std::int64_t kept_from = total - static_cast<std::int64_t>(runs::EVENT_RING_SIZE) + 1;
  ASSERT_GE(slow_ids.size(), runs::EVENT_RING_SIZE);
  const std::size_t held = slow_ids.size() - runs::EVENT_RING_SIZE;
  EXPECT_GT(held, 0u);
  EXPECT_LT(held, static_cast<std::size_t>(kept_from - 1));
  for (std::size_t index = 0; index < held; ++index) ASSERT_EQ(slow_ids[index], static_cast<std::int64_t>(index) + 1);
  for (std::size_t index = held; index < slow_ids.size(); ++index) {
    ASSERT_EQ(slow_ids[index], kept_from + static_cast<std::int64_t>(index - held));
  }
}

}  // namespace
}  // namespace skymeter::web
