#pragma once
// A real iPerf 3 listener on 127.0.0.1 for the tests that run engine tests through the console,
// and the event stream of the console read as it arrives.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "platform/process.hpp"
#include "raw_connection.hpp"
#include "support/local_http_server.hpp"

namespace skymeter::web::testing {

class Iperf3Listener {
 public:
  // Inside a network namespace of the test's own when `launcher` ({"ip", "netns", "exec", name}) enters
  // one, where any `port` is free; else on a free port of the machine.
  explicit Iperf3Listener(std::vector<std::string> launcher = {}, unsigned short port = 0)
      : port_(port != 0 ? port : skymeter::testing::unused_local_port()) {
    launcher.insert(launcher.end(), {"iperf3", "-s", "-B", "127.0.0.1", "-p", std::to_string(port_), "--forceflush"});
    process_ = platform::ChildProcess::start(launcher, platform::ProcessGroup::new_group);
    while (auto line = process_->read_line()) {
      if (line->find("Server listening") != std::string::npos) break;
    }
    // Its output is read to the end so that the listener never blocks on a full pipe.
    drain_ = std::thread([this] {
      while (process_->read_line()) {
      }
    });
  }
  ~Iperf3Listener() {
    process_->send_signal(platform::Signal::kill);
    process_->cancel_reading();
    drain_.join();
  }
  Iperf3Listener(const Iperf3Listener&) = delete;
  Iperf3Listener& operator=(const Iperf3Listener&) = delete;

  unsigned short port() const { return port_; }
  // Ends the server at once, as a crash or a power cut would, in the middle of a test.
  void kill() { process_->send_signal(platform::Signal::kill); }

 private:
  unsigned short port_;
  std::unique_ptr<platform::ChildProcess> process_;
  std::thread drain_;
};

// A real "iperf -s -u" as a user starts it, on every address, so only inside a network namespace of
// the test's own that `launcher` ({"ip", "netns", "exec", name}) enters.
class Iperf2UdpListener {
 public:
  explicit Iperf2UdpListener(std::vector<std::string> launcher) : port_(skymeter::testing::unused_local_port()) {
    launcher.insert(launcher.end(), {"iperf", "-s", "-u", "-p", std::to_string(port_)});
    process_ = platform::ChildProcess::start(launcher, platform::ProcessGroup::new_group);
    while (auto line = process_->read_line()) {
      if (line->find("Server listening on UDP port") != std::string::npos) {
        listening_ = true;
        break;
      }
    }
    // Its output is read to the end so that the listener never blocks on a full pipe.
    drain_ = std::thread([this] {
      while (process_->read_line()) {
      }
    });
  }
  ~Iperf2UdpListener() {
    process_->send_signal(platform::Signal::kill);
    process_->cancel_reading();
    drain_.join();
  }
  Iperf2UdpListener(const Iperf2UdpListener&) = delete;
  Iperf2UdpListener& operator=(const Iperf2UdpListener&) = delete;

  bool listening() const { return listening_; }
  unsigned short port() const { return port_; }

 private:
  unsigned short port_;
  bool listening_ = false;
  std::unique_ptr<platform::ChildProcess> process_;
  std::thread drain_;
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
