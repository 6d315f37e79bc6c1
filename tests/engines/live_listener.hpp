#pragma once
// A listener built by the system's own command builder, running as a real engine on loopback.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace skymeter::engines::testing {

// A loopback port that is free for TCP and UDP at the moment of asking.
inline int free_loopback_port() {
  boost::asio::io_context context;
  const auto loopback = boost::asio::ip::make_address("127.0.0.1");
  for (int attempt = 0; attempt < 50; ++attempt) {
    boost::asio::ip::tcp::acceptor acceptor(context, boost::asio::ip::tcp::endpoint(loopback, 0));
    const auto port = acceptor.local_endpoint().port();
    boost::system::error_code error;
    boost::asio::ip::udp::socket datagram(context);
    datagram.open(boost::asio::ip::udp::v4(), error);
    if (!error) datagram.bind(boost::asio::ip::udp::endpoint(loopback, port), error);
    if (!error) return port;
  }
  return 0;
}

class LiveListener {
 public:
  // Starts the argument list that `command_for` builds for a free port, trying another port while
  // the engine cannot listen on the chosen one. `arguments` keeps the list that was started.
  explicit LiveListener(const std::function<std::vector<std::string>(int port)>& command_for) {
    for (int attempt = 0; attempt < 10 && !child_; ++attempt) {
      port_ = free_loopback_port();
      arguments_ = command_for(port_);
      auto child = platform::ChildProcess::start(arguments_, platform::ProcessGroup::new_group);
      while (auto line = child->read_line()) {
        if (line->find("Server listening on") != std::string::npos) {
          child_ = std::move(child);
          break;
        }
      }
    }
  }
  ~LiveListener() {
    if (!child_) return;
    child_->send_signal(platform::Signal::interrupt);
    if (!child_->wait_for(std::chrono::seconds(5))) child_->send_signal(platform::Signal::kill);
  }
  LiveListener(const LiveListener&) = delete;
  LiveListener& operator=(const LiveListener&) = delete;

  bool running() const { return child_ != nullptr; }
  int port() const { return port_; }
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  int port_ = 0;
  std::vector<std::string> arguments_;
  std::unique_ptr<platform::ChildProcess> child_;
};

}  // namespace skymeter::engines::testing
