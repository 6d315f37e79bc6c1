#pragma once
// Listeners for the probe tests: a bare TCP listener of the test's own, free loopback ports, and
// real iPerf servers run as children whose output is drained and which are killed at the end.

#include <boost/asio.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace skymeter::testing {

// Accepts connections on 127.0.0.1 through the kernel's backlog; nothing is ever read.
class TcpListener {
 public:
  TcpListener()
      : acceptor_(context_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {}
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

// A loopback port that was free a moment ago for the protocol.
inline int free_tcp_port() { return TcpListener().port(); }

inline int free_udp_port() {
  boost::asio::io_context context;
  boost::asio::ip::udp::socket socket(context,
                                      boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return socket.local_endpoint().port();
}

// A long-running server program whose output is read as it comes, so that it never blocks on a
// full pipe and the test can wait for the line that says it listens.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& arguments)
      : child_(platform::ChildProcess::start(arguments, platform::ProcessGroup::new_group)),
        drain_([this] {
          while (std::optional<std::string> line = child_->read_line()) {
            std::lock_guard lock(mutex_);
            output_ += *line + "\n";
            changed_.notify_all();
          }
        }) {}
  ~ServerProcess() {
    child_->send_signal(platform::Signal::kill);
    child_->cancel_reading();
    drain_.join();
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Whether the output shows the text within five seconds. iPerf 2 drops a UDP session that
  // follows another at once, so readiness is read from the output rather than probed.
  bool wait_for_output(const std::string& text) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return output_.find(text) != std::string::npos; });
  }

  bool running() { return !child_->poll().has_value(); }

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::thread drain_;
};

// Asks `ready` every 50 ms until it answers true, for at most five seconds.
inline bool eventually(const std::function<bool()>& ready) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace skymeter::testing
