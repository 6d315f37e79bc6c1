#pragma once
// Real engines started by the tests, their listeners on 127.0.0.1 for the tests that run engine tests
// through the console, and the event stream of the console read as it arrives.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "platform/process.hpp"
#include "raw_connection.hpp"
#include "support/local_http_server.hpp"

namespace skymeter::web::testing {

// A real engine started by the test, its whole output read as it comes and kept, so that it never
// blocks on a full pipe; killed with its group at the end.
class EngineLog {
 public:
  explicit EngineLog(const std::vector<std::string>& arguments) {
    process_ = platform::ChildProcess::start(arguments, platform::ProcessGroup::new_group);
    reader_ = std::thread([this] {
      while (auto line = process_->read_line()) {
        std::lock_guard hold(mutex_);
        text_ += *line + "\n";
        changed_.notify_all();
      }
      std::lock_guard hold(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~EngineLog() {
    process_->send_signal(platform::Signal::kill);
    process_->cancel_reading();
    reader_.join();
  }
  EngineLog(const EngineLog&) = delete;
  EngineLog& operator=(const EngineLog&) = delete;

  std::string text() const {
    std::lock_guard hold(mutex_);
    return text_;
  }

  // True once the output holds `part`, waiting at most `limit`; false at once when the output ends
  // without it.
  bool wait_for(const std::string& part, std::chrono::milliseconds limit) const {
    std::unique_lock hold(mutex_);
    changed_.wait_for(hold, limit, [&] { return ended_ || text_.find(part) != std::string::npos; });
    return text_.find(part) != std::string::npos;
  }

  // Ends the engine at once, as a crash or a power cut would.
  void kill() { process_->send_signal(platform::Signal::kill); }

 private:
  std::unique_ptr<platform::ChildProcess> process_;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string text_;
  bool ended_ = false;
};

// How long a listener may take to say that it listens on a loaded machine.
inline constexpr std::chrono::seconds LISTENER_START_LIMIT{60};

inline std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// A real engine's TCP listener on 127.0.0.1: iPerf 3 for "iperf3", else iPerf 2.
class LoopbackListener {
 public:
  // Inside a network namespace of the test's own when `launcher` ({"ip", "netns", "exec", name}) enters
  // one, where any `port` is free; else on a free port of the machine.
  explicit LoopbackListener(const std::string& engine, const std::vector<std::string>& launcher = {},
                            unsigned short port = 0)
      : port_(port != 0 ? port : skymeter::testing::unused_local_port()),
        log_(joined(launcher, engine == "iperf3" ? std::vector<std::string>{"iperf3", "-s", "-B", "127.0.0.1", "-p",
                                                                            std::to_string(port_), "--forceflush"}
                                                 : std::vector<std::string>{"iperf", "-s", "-B", "127.0.0.1", "-p",
                                                                            std::to_string(port_)})) {
    log_.wait_for("Server listening", LISTENER_START_LIMIT);
  }

  unsigned short port() const { return port_; }
  // Ends the server at once, as a crash or a power cut would, in the middle of a test.
  void kill() { log_.kill(); }

 private:
  unsigned short port_;
  EngineLog log_;
};

// The iPerf 3 listener that most tests run their engine tests against.
class Iperf3Listener : public LoopbackListener {
 public:
  explicit Iperf3Listener(const std::vector<std::string>& launcher = {}, unsigned short port = 0)
      : LoopbackListener("iperf3", launcher, port) {}
};

// A real "iperf -s -u" as a user starts it, on every address, so only inside a network namespace of
// the test's own that `launcher` ({"ip", "netns", "exec", name}) enters.
class Iperf2UdpListener {
 public:
  explicit Iperf2UdpListener(const std::vector<std::string>& launcher)
      : port_(skymeter::testing::unused_local_port()),
        log_(joined(launcher, {"iperf", "-s", "-u", "-p", std::to_string(port_)})),
        listening_(log_.wait_for("Server listening on UDP port", LISTENER_START_LIMIT)) {}

  bool listening() const { return listening_; }
  unsigned short port() const { return port_; }

 private:
  unsigned short port_;
  EngineLog log_;
  bool listening_;
};

// The client test payload of an ad hoc UDP test against the listener.
inline Json udp_test_payload(unsigned short port, int duration_s) {
  return Json{{"engine", "iperf3"},  {"test_mode", "adhoc"},   {"destination", "127.0.0.1"},
              {"port", port},        {"protocol", "udp"},      {"duration", duration_s},
              {"interval", 1},       {"bitrate", "2M"},        {"source_bind", "127.0.0.1"}};
}

struct WireEvent {
  std::int64_t id = 0;
  std::string event;
  Json data;
};

// The events of a stream's body so far (complete blocks only); heartbeats are left out.
inline std::vector<WireEvent> wire_events(const std::string& bytes) {
  std::vector<WireEvent> events;
  std::size_t start = bytes.find("\r\n\r\n");
  if (start == std::string::npos) return events;
  start += 4;
  while (true) {
    const std::size_t end = bytes.find("\n\n", start);
    if (end == std::string::npos) break;
    const std::string block = bytes.substr(start, end - start);
    start = end + 2;
    if (block.starts_with(":")) continue;
    WireEvent event;
    std::size_t line_start = 0;
    while (line_start < block.size()) {
      std::size_t line_end = block.find('\n', line_start);
      if (line_end == std::string::npos) line_end = block.size();
      const std::string line = block.substr(line_start, line_end - line_start);
      if (line.starts_with("id: ")) event.id = std::stoll(line.substr(4));
      if (line.starts_with("event: ")) event.event = line.substr(7);
      if (line.starts_with("data: ")) event.data = parse_json(line.substr(6));
      line_start = line_end + 1;
    }
    events.push_back(std::move(event));
  }
  return events;
}

// True once a "complete" event and a "status" event after it have arrived.
inline bool run_finished(const std::string& bytes) {
  const std::size_t complete = bytes.find("\nevent: complete\n");
  if (complete == std::string::npos) return false;
  const std::size_t status = bytes.find("\nevent: status\n", complete);
  return status != std::string::npos && bytes.find("\n\n", status) != std::string::npos;
}

// An event stream opened on the console.
class EventStream {
 public:
  EventStream(unsigned short port, const std::string& target = "/api/events", const std::vector<std::string>& headers = {})
      : connection_(port) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const std::string& header : headers) request += header + "\r\n";
    connection_.send(request + "\r\n");
    connection_.read_until([](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; },
                           std::chrono::seconds(10));
  }
  const std::string& read_until_finished(std::chrono::milliseconds limit) {
    return connection_.read_until(run_finished, limit);
  }
  const std::string& read_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    return connection_.read_until(done, limit);
  }
  // The complete events received so far.
  std::vector<WireEvent> events() {
    return wire_events(connection_.read_until([](const std::string&) { return true; }, std::chrono::milliseconds(0)));
  }

 private:
  RawConnection connection_;
};

}  // namespace skymeter::web::testing
