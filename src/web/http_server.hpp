#pragma once
// The threaded HTTP server: a listener on one IPv4 address and port, an accept loop that looks for
// a stop request every poll interval, and a thread of its own for every accepted connection.
// Connection threads are never waited for: neither stopping nor closing the server joins them. A
// thread whose connection has ended waits a while for the next one before it ends, because
// starting a thread costs more than serving a small request.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "web/byte_stream.hpp"

namespace skymeter::web {

// Serves one connection on its own thread; `client_address` is the peer's IP address.
using ConnectionService = std::function<void(ByteStream& stream, const std::string& client_address)>;

class HttpServer {
 public:
  // Binds and listens. `host` is a dotted IPv4 address or a name that resolves to one (empty means
  // every interface). Fails as an other failure: "Cannot listen on <host>:<port>: <reason>".
  HttpServer(std::string_view host, int port, ConnectionService service);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound (the one asked for, unless that was 0) and whether the address is a
  // loopback address.
  unsigned short port() const { return port_; }
  bool loopback() const { return loopback_; }

  enum class StopCause { requested, interrupted };

  // Accepts connections until `shutdown` is called or `interrupted` answers true; both are looked
  // at every poll interval.
  StopCause serve_forever(std::chrono::milliseconds poll_interval, const std::function<bool()>& interrupted);

  // Asks the accept loop to stop and waits until it has; called from a thread other than the loop's.
  // Returns at once when the loop is not running; a loop started later ends at once.
  void shutdown();

  // Closes the listening socket; connections already accepted go on.
  void close();

 private:
  struct ConnectionThreads;

  std::shared_ptr<ConnectionThreads> threads_;
  boost::asio::ip::tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  bool loopback_ = false;

  std::atomic<bool> stop_requested_{false};
  std::mutex loop_mutex_;
  std::condition_variable loop_ended_;
  bool looping_ = false;
};

}  // namespace skymeter::web
