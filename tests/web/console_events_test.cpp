// The event stream of the built console from outside: clients that come back with an id of an
// earlier copy of the console, and many clients that replay a large backlog at once and leave.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <atomic>
#include <fstream>
#include <memory>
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

namespace asio = boost::asio;

// Starts a run; its reply.
Json launch(const Console& console, const Json& payload) {
  HttpResult result = console.request("POST", "/api/run", to_wire_json(payload));
  EXPECT_EQ(result.response.status, 202) << result.response.body;
  return parse_json(result.response.body);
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
  ASSERT_EQ(testing::status_once_ended(console, launched["run_id"])["active"], false);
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

// One event-stream client that counts what it receives instead of keeping it.
class ReplayClient {
 public:
  explicit ReplayClient(unsigned short port) : socket_(context_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    request_ = "GET /api/events?since=0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  }

  // Asks for the stream and reads it until the event `last` has come whole; the bytes up to its end
  // (however the reads split them).
  std::size_t replay(std::int64_t last) {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(request_), error);
    const std::string marker = "id: " + std::to_string(last) + "\n";
    std::string tail;
    std::size_t tail_start = 0;  // the stream offset of the tail's first byte
    std::vector<char> piece(1 << 16);
    while (!error) {
      const std::size_t count = socket_.read_some(asio::buffer(piece), error);
      tail.append(piece.data(), count);
      const std::size_t found = tail.find(marker);
      if (found != std::string::npos) {
        const std::size_t end = tail.find("\n\n", found);
        if (end != std::string::npos) return tail_start + end + 2;
        continue;  // the rest of the last event is still on its way
      }
      if (tail.size() > marker.size()) {
        tail_start += tail.size() - marker.size();
        tail.erase(0, tail.size() - marker.size());
      }
    }
    return 0;
  }

  // Leaves with a reset, so that the stream finds the client gone at its next write.
  void leave() {
    boost::system::error_code ignored;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
  }

 private:
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
  std::string request_;
};

std::int64_t status_kilobytes(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return std::stoll(line.substr(key.size() + 1));
  }
  return -1;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool MEMORY_IS_THE_SYSTEM_ALLOCATORS = false;
#else
constexpr bool MEMORY_IS_THE_SYSTEM_ALLOCATORS = true;
#endif

// 200 clients replay a ring of about 2.5 MB (a real run of 128 streams reporting every 0.1 s) at
// once: each stream sends it in bounded pieces, and the memory goes back once the streams end.
TEST(ConsoleEvents, ManyClientsReplayingALargeBacklogHoldLittleMemoryAndGiveItBack) {
  constexpr int CLIENTS = 200;
  Iperf3Listener listener;
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  Json payload = testing::udp_test_payload(listener.port(), 3);
  payload["parallel"] = 128;
  payload["interval"] = 0.1;
  payload["bitrate"] = "1M";
  const Json launched = launch(console, payload);
  ASSERT_EQ(testing::status_once_ended(console, launched["run_id"])["active"], false);

  std::vector<WireEvent> ring;
  {
    EventStream first(console.port(), "/api/events?since=0");
    ASSERT_TRUE(testing::run_finished(first.read_until_finished(30s)));
    ring = first.events();
  }
  ASSERT_GT(ring.size(), 4000u);
  const std::int64_t newest = ring.back().id;
  ReplayClient warm_up(console.port());
  const std::size_t replay_bytes = warm_up.replay(newest);
  warm_up.leave();
  ASSERT_GT(replay_bytes, 2000000u);

  std::vector<std::unique_ptr<ReplayClient>> clients;
  for (int index = 0; index < CLIENTS; ++index) clients.push_back(std::make_unique<ReplayClient>(console.port()));
  const std::int64_t before = status_kilobytes(console.pid(), "VmRSS");
  // Writing 5 sets the peak mark to what the process holds now.
  std::ofstream("/proc/" + std::to_string(console.pid()) + "/clear_refs") << "5";
  ASSERT_LE(status_kilobytes(console.pid(), "VmHWM"), before + 4096);

  std::atomic<bool> go{false};
  std::vector<std::size_t> received(CLIENTS, 0);
  std::vector<std::thread> readers;
  for (int index = 0; index < CLIENTS; ++index) {
    readers.emplace_back([&, index] {
      while (!go.load()) std::this_thread::yield();
      received[index] = clients[index]->replay(newest);
    });
  }
  go = true;
  for (auto& reader : readers) reader.join();
  const std::int64_t peak = status_kilobytes(console.pid(), "VmHWM");
  for (auto& client : clients) client->leave();
  for (int index = 0; index < CLIENTS; ++index) ASSERT_EQ(received[index], replay_bytes) << "client " << index;

  if (!MEMORY_IS_THE_SYSTEM_ALLOCATORS) GTEST_SKIP() << "the sanitizer's allocator keeps freed memory by design";
  // A stream holds a small part of the backlog at a time, not the whole of it.
  const double per_stream = static_cast<double>(peak - before) * 1024.0 / CLIENTS;
  EXPECT_LT(per_stream, static_cast<double>(replay_bytes) / 4)
      << "peak " << peak << " kB against " << before << " kB before, for a backlog of " << replay_bytes << " bytes";
  // The clients left with a reset, so each stream ends at its next heartbeat, within 15 s.
  std::int64_t after = status_kilobytes(console.pid(), "VmRSS");
  for (int attempt = 0; attempt < 300 && after > 2 * before; ++attempt) {
    std::this_thread::sleep_for(100ms);
    after = status_kilobytes(console.pid(), "VmRSS");
  }
  EXPECT_LE(after, 2 * before) << "peak " << peak << " kB, before " << before << " kB";
}

}  // namespace
}  // namespace skymeter::web
