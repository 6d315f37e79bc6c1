/*
 * Accepts connections in a loop on a background thread and takes one request from each. The parsed
 * request is first stored in a list guarded by a mutex, then passed to the handler with a wrapper
 * around the same socket, and the socket is shut down once the handler returns. The test's thread
 * reads the stored requests as a copy. The server listens from construction on, and its destructor
 * sets a stop flag, wakes the thread and joins it.
 */
#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: it serves one connection at a time on its own
// thread and hands each parsed request to the test's handler, which writes whatever bytes it likes.

#include <atomic>
#include <boost/asio.hpp>
#include <cctype>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace skymeter::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name wins, compared without regard to case. A missing header and one
  // with an empty value both give an empty string.
  std::string header(std::string_view name) const {
    for (const auto& [header_name, value] : headers) {
      if (header_name.size() != name.size()) continue;
      bool same = true;
      for (std::size_t index = 0; index < name.size(); ++index) {
        // std::tolower is defined only for values of an unsigned char (and EOF), so a plain char
        // above 127 has to be cast first.
        if (std::tolower(static_cast<unsigned char>(header_name[index])) !=
            std::tolower(static_cast<unsigned char>(name[index]))) {
          same = false;
        }
      }
      if (same) return value;
    }
    return {};
  }
};

// One accepted connection, as the handler sees it.
class ServerConnection {
 public:
  // Only a reference is kept: the socket is a local of one round of serve(), so a handler must not
  // hold on to the connection after it returns.
  explicit ServerConnection(boost::asio::ip::tcp::socket& socket) : socket_(socket) {}

  // False once the client has gone.
  bool write(std::string_view bytes) {
    boost::system::error_code error;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), error);
    return !error;
  }

  // A whole reply with Content-Length, closing the connection afterwards.
  void reply(int status, std::string_view reason, std::string_view body,
             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    if (write(head)) write(body);
  }

  // Waits until the client closes its side (or gives up), reading and dropping whatever comes.
  void wait_for_client_close() {
    // What arrives is overwritten by the next read. The client's orderly close is reported as an
    // error too (end of file), and that is what ends the loop.
    char buffer[1024];
    boost::system::error_code error;
    while (!error) socket_.read_some(boost::asio::buffer(buffer), error);
  }

 private:
  boost::asio::ip::tcp::socket& socket_;
};

// The handler runs on the server's thread, so state it shares with the test needs its own
// synchronisation. It also has to return, or the destructor waits in join().
class LocalHttpServer {
 public:
  using Handler = std::function<void(const ReceivedRequest&, ServerConnection&)>;

  // Port 0 lets the system pick a free port. The port is read before the thread starts, and
  // clients may connect at once because the acceptor is already listening.
  explicit LocalHttpServer(Handler handler)
      : handler_(std::move(handler)),
        acceptor_(context_, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
  }

  ~LocalHttpServer() {
    // Set before the wake-up connection below, so that serve() finds the flag true when accept()
    // returns and leaves without parsing that connection as a request.
    stopping_ = true;
    // A connection of our own wakes the blocking accept so the thread sees the stop.
    boost::system::error_code ignored;
    boost::asio::io_context wake_context;
    boost::asio::ip::tcp::socket wake(wake_context);
    wake.connect(acceptor_.local_endpoint(), ignored);
    thread_.join();
  }

  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  unsigned short port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(context_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (error || stopping_) break;
      ReceivedRequest request;
      // A connection that ends before its head or body is complete is dropped without a record or
      // a handler call.
      if (!read_request(socket, request)) continue;
      {
        // Recorded before the handler runs, so a client that has its reply can count on finding
        // the request in requests(). The lock is released before the handler is called.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      ServerConnection connection(socket);
      handler_(request, connection);
      socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    }
  }

  static bool read_request(boost::asio::ip::tcp::socket& socket, ReceivedRequest& request) {
    boost::asio::streambuf buffer;
    boost::system::error_code error;
    // Returns the length up to and including the blank line, though the buffer may already hold
    // more. What lies beyond is the start of the body and goes into `rest`.
    std::size_t head_length = boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) return false;
    std::string all(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
    std::string head = all.substr(0, head_length);
    std::string rest = all.substr(head_length);

    std::size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    std::size_t first_space = request_line.find(' ');
    std::size_t second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    // For "GET /x HTTP/1.1" the spaces are at 3 and 6, so this takes 6 - 3 - 1 = 2 characters from
    // position 4: "/x".
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    std::size_t position = line_end + 2;
    while (position < head.size()) {
      std::size_t end = head.find("\r\n", position);
      std::string line = head.substr(position, end - position);
      position = end + 2;
      if (line.empty()) break;
      std::size_t colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(value.begin());
      request.headers.emplace_back(line.substr(0, colon), value);
    }

    // Only Content-Length gives the body a size; without it the body stays empty.
    std::size_t content_length = 0;
    std::string declared = request.header("Content-Length");
    if (!declared.empty()) content_length = std::stoul(declared);
    if (rest.size() < content_length) {
      // Only the missing part is read: with 5 bytes declared and 3 already in `rest`, this waits
      // for exactly 2.
      std::string more(content_length - rest.size(), '\0');
      boost::asio::read(socket, boost::asio::buffer(more), error);
      if (error) return false;
      rest += more;
    }
    request.body = rest.substr(0, content_length);
    return true;
  }

  Handler handler_;
  boost::asio::io_context context_;
  // Declared after context_, which it is constructed with and must not outlive.
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
  std::thread thread_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline unsigned short unused_local_port() {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace skymeter::testing
