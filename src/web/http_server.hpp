#pragma once
// The threaded HTTP server: a listener on one IPv4 address and port, an accept loop that looks for
// a stop request every poll interval, and a thread of its own for every connection it serves.
//
// Right after accept, while the peer is most likely still there, the admission check says whether
// the connection may go on: one it refuses (another local user's, or a local one already gone) is
// reset at once, so that it never holds a descriptor, a slot or a thread. The loop itself holds each admitted connection until its
// request head is all there, so that a connection that sends nothing, or only part of a head,
// costs a descriptor but no thread; only then does a thread take it over. Two caps keep a flood
// from taking the service down: beyond `max_open_connections` the newest connection is closed as
// soon as it is accepted, and beyond `max_served_connections` a connection whose head is there
// waits until a thread is free.
//
// Connection threads are never waited for: neither stopping nor closing the server joins them. A
// thread whose connection has ended waits a while for the next one before it ends, because
// starting a thread costs more than serving a small request.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "web/byte_stream.hpp"
#include "web/request_guard.hpp"

namespace skymeter::web {

// Serves one connection on its own thread; `client_address` is the peer's IP address.
using ConnectionService = std::function<void(ByteStream& stream, const std::string& client_address)>;

// The caps are fitted to the open-file limit: at most an eighth of it is served at once, and the
// open connections leave a quarter of it, and two for each served one, to files and engines.
struct ServerLimits {
  // Connections open at once, whether waiting for their heads or served.
  std::size_t max_open_connections = 16384;
  // Connections served at once, each on a thread of its own.
  std::size_t max_served_connections = 1024;
  // A connection whose request head is not all there by then is closed without a reply.
  std::chrono::milliseconds head_timeout{30000};
  // A reply write that makes no progress for this long ends the connection.
  std::chrono::milliseconds write_timeout = DEFAULT_WRITE_TIMEOUT;
};

class HttpServer {
 public:
  // Binds and listens. `host` is a dotted IPv4 address or a name that resolves to one (empty means
  // every interface). Fails as an other failure: "Cannot listen on <host>:<port>: <reason>".
  // `admission` runs on the accept loop for every connection, so it must answer quickly.
  HttpServer(std::string_view host, int port, ConnectionService service, ServerLimits limits = {},
             AdmissionCheck admission = console_user_admission());
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The port actually bound (the one asked for, unless that was 0) and whether the address is a
  // loopback address.
  unsigned short port() const { return port_; }
  bool loopback() const { return loopback_; }

  // The limits in force: those given, with the caps fitted to the open-file limit.
  const ServerLimits& limits() const;
  // Connections open now, waiting for their heads or served.
  std::size_t open_connections() const;

  enum class StopCause { requested, interrupted };

  // Accepts connections until `shutdown` is called or `interrupted` answers true; both are looked
  // at every poll interval.
  StopCause serve_forever(std::chrono::milliseconds poll_interval, const std::function<bool()>& interrupted);

  // Asks the accept loop to stop and waits until it has; called from a thread other than the loop's.
  // Returns at once when the loop is not running; a loop started later ends at once.
  void shutdown();

  // Closes the listening socket and the connections still waiting for their heads; connections
  // already being served go on. Called once the accept loop has ended (or before it starts).
  void close();

 private:
  struct ConnectionThreads;
  struct WaitingConnection;
  enum class Arrival { handed_over, ended, waiting };

  void watch_listener();
  void accept_waiting();
  void admit(int descriptor);
  Arrival read_arrived(WaitingConnection& connection);
  bool head_arrived(WaitingConnection& connection, std::string_view piece);
  void watch_connection(const std::shared_ptr<WaitingConnection>& connection);
  void leave_room(WaitingConnection& connection);
  void close_waiting(WaitingConnection& connection);
  void hand_over(WaitingConnection& connection);
  void watch_deadlines();
  void expire_waiting();

  std::shared_ptr<ConnectionThreads> threads_;
  AdmissionCheck admission_;
  // Run only by the accept loop: the listener and the connections that wait for their heads.
  boost::asio::io_context loop_context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer deadline_timer_;
  boost::asio::steady_timer accept_pause_;
  // In order of arrival, which is the order of their deadlines.
  std::list<std::shared_ptr<WaitingConnection>> waiting_;
  bool listener_watched_ = false;
  bool deadlines_watched_ = false;
  unsigned short port_ = 0;
  bool loopback_ = false;

  std::atomic<bool> stop_requested_{false};
  std::mutex loop_mutex_;
  std::condition_variable loop_ended_;
  bool looping_ = false;
};

}  // namespace skymeter::web
