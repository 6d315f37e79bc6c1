#pragma once
// A plain TCP connection to the console for the tests that look at bytes: heads in their order,
// event streams read as they arrive, requests that stop half way.

#include <poll.h>

#include <boost/asio.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace skymeter::web::testing {

class RawConnection {
 public:
  explicit RawConnection(unsigned short port) : socket_(context_) {
    socket_.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
  }

  void send(std::string_view bytes) {
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ignored);
  }

  // Reads until `done` holds for what has arrived, the server closes, or the time-out passes;
  // returns everything received so far.
  const std::string& read_until(const std::function<bool(const std::string&)>& done,
                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed_ && !done(received_)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd entry{socket_.native_handle(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[65536];
      boost::system::error_code error;
      const std::size_t count = socket_.read_some(boost::asio::buffer(buffer), error);
      if (error) {
        closed_ = true;
        break;
      }
      received_.append(buffer, count);
    }
    return received_;
  }

  // Everything until the server closes the connection.
  const std::string& read_all(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return read_until([](const std::string&) { return false; }, limit);
  }

  bool closed() const { return closed_; }
  void close() {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  std::string received_;
  bool closed_ = false;
};

}  // namespace skymeter::web::testing
