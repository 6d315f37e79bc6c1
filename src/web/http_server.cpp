#include "web/http_server.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <thread>

#include "common/errors.hpp"
#include "platform/open_files.hpp"
#include "platform/resolver.hpp"
#include "platform/stream_sockets.hpp"
#include "web/http_request.hpp"

namespace skymeter::web {

namespace {

[[noreturn]] void fail_listen(std::string_view host, int port, std::string_view reason) {
  throw_other_failure("Cannot listen on " + std::string(host) + ":" + std::to_string(port) + ": " + std::string(reason));
}

boost::asio::ip::address_v4 listening_address(std::string_view host, int port) {
  if (host.empty()) return boost::asio::ip::address_v4::any();
  boost::system::error_code error;
  auto address = boost::asio::ip::make_address_v4(std::string(host), error);
  if (!error) return address;
  auto resolved = platform::resolve_stream_addresses(host, platform::AddressFamily::ipv4);
  if (!resolved || resolved->empty()) fail_listen(host, port, "the name is no IPv4 address and does not resolve to one");
  address = boost::asio::ip::make_address_v4(resolved->front(), error);
  if (error) fail_listen(host, port, error.message());
  return address;
}

// How long a thread whose connection has ended waits for another one.
constexpr std::chrono::seconds IDLE_THREAD_LIMIT{10};
// How long the loop stops accepting after the system refused a connection for want of descriptors.
constexpr std::chrono::milliseconds ACCEPT_PAUSE{50};
// How many connections the loop accepts before it looks at anything else.
constexpr std::size_t ACCEPT_BATCH = 256;
// How much of a waiting connection's input is read at a time.
constexpr std::size_t ARRIVAL_PIECE_BYTES = 16384;

ServerLimits fitted_to_open_files(ServerLimits limits) {
  if (const auto files = platform::open_file_limit(); files && files->soft > 0) {
    // A served connection may hold two more descriptors (a file it sends, the socket that asks who
    // its peer is), and a quarter of the limit stays for everything else: engines, run files, logs.
    const std::uint64_t soft = files->soft;
    limits.max_served_connections =
        static_cast<std::size_t>(std::min<std::uint64_t>(limits.max_served_connections, std::max<std::uint64_t>(soft / 8, 1)));
    const std::uint64_t reserve = soft / 4 + 2 * static_cast<std::uint64_t>(limits.max_served_connections);
    const std::uint64_t share = soft > reserve ? soft - reserve : 1;
    if (share < limits.max_open_connections) limits.max_open_connections = static_cast<std::size_t>(share);
  }
  limits.max_open_connections = std::max<std::size_t>(limits.max_open_connections, 1);
  limits.max_served_connections =
      std::clamp<std::size_t>(limits.max_served_connections, 1, limits.max_open_connections);
  return limits;
}

}  // namespace

// The connection threads and what they share; it outlives the server as long as one of them runs.
struct HttpServer::ConnectionThreads : std::enable_shared_from_this<ConnectionThreads> {
  // A connection whose request head has arrived, with the bytes read from it so far.
  struct HandedConnection {
    int descriptor = -1;
    std::string received;
  };

  ConnectionThreads(ConnectionService connection_service, ServerLimits server_limits)
      : service(std::move(connection_service)), limits(server_limits) {}

  // Gives the connection to a waiting thread, or to a new one while fewer than the cap run; beyond
  // the cap it waits for the first thread that finishes its connection.
  void hand_over(HandedConnection connection) {
    std::unique_lock hold(mutex);
    pending.push_back(std::move(connection));
    if (pending.size() <= idle) {
      // Woken after the lock is given up, the thread does not at once wait for it again.
      hold.unlock();
      available.notify_one();
      return;
    }
    if (threads >= limits.max_served_connections) return;
    ++threads;
    hold.unlock();
    try {
      std::thread([threads = shared_from_this()] { threads->run(); }).detach();
    } catch (const std::system_error&) {
      hold.lock();
      --threads;
      // No thread could be made and none runs that would take them: they are dropped.
      if (threads == 0) {
        while (!pending.empty()) {
          drop(pending.front());
          pending.pop_front();
        }
      }
    }
  }

  void run() {
    std::unique_lock hold(mutex);
    while (true) {
      if (pending.empty()) {
        ++idle;
        const bool found = available.wait_for(hold, IDLE_THREAD_LIMIT, [this] { return !pending.empty(); });
        --idle;
        if (!found) {
          --threads;
          return;
        }
      }
      HandedConnection next = std::move(pending.front());
      pending.pop_front();
      hold.unlock();
      serve_one(std::move(next));
      hold.lock();
    }
  }

  void serve_one(HandedConnection connection) {
    {
      SocketStream stream(connection.descriptor, std::move(connection.received), limits.write_timeout);
      service(stream, stream.peer_address());
    }
    open.fetch_sub(1);
  }

  void drop(HandedConnection& connection) {
    platform::close_descriptor(connection.descriptor);
    open.fetch_sub(1);
  }

  ConnectionService service;
  const ServerLimits limits;
  std::atomic<std::size_t> open{0};
  std::mutex mutex;
  std::condition_variable available;
  std::deque<HandedConnection> pending;
  std::size_t threads = 0;
  std::size_t idle = 0;
};

struct HttpServer::WaitingConnection {
  WaitingConnection(boost::asio::io_context& context, int native_descriptor, SteadyClock::time_point head_deadline)
      : descriptor(context), native(native_descriptor), deadline(head_deadline) {}

  // Registered with the loop only while the connection waits for more of its head.
  boost::asio::posix::stream_descriptor descriptor;
  int native;
  SteadyClock::time_point deadline;
  std::string received;
  // Made only for a head that does not arrive in one piece.
  std::unique_ptr<HeadReader> reader;
  std::list<std::shared_ptr<WaitingConnection>>::iterator position;
  bool in_room = false;
  bool done = false;
};

HttpServer::HttpServer(std::string_view host, int port, ConnectionService service, ServerLimits limits,
                       AdmissionCheck admission)
    : threads_(std::make_shared<ConnectionThreads>(std::move(service), fitted_to_open_files(limits))),
      admission_(std::move(admission)),
      acceptor_(loop_context_),
      deadline_timer_(loop_context_),
      accept_pause_(loop_context_) {
  if (port < 0 || port > 65535) fail_listen(host, port, "the port must be 0 to 65535");
  const boost::asio::ip::tcp::endpoint endpoint(listening_address(host, port), static_cast<unsigned short>(port));
  boost::system::error_code error;
  acceptor_.open(endpoint.protocol(), error);
  if (error) fail_listen(host, port, error.message());
  // No child process may inherit the listening socket, or it would keep the port after the console ends.
  platform::set_close_on_exec(acceptor_.native_handle());
  acceptor_.set_option(boost::asio::socket_base::reuse_address(true), error);
  if (!error) acceptor_.bind(endpoint, error);
  if (!error) acceptor_.listen(boost::asio::socket_base::max_listen_connections, error);
  if (!error) acceptor_.non_blocking(true, error);
  if (error) fail_listen(host, port, error.message());
  const auto bound = acceptor_.local_endpoint(error);
  if (error) fail_listen(host, port, error.message());
  port_ = bound.port();
  loopback_ = bound.address().is_loopback();
}

HttpServer::~HttpServer() { close(); }

const ServerLimits& HttpServer::limits() const { return threads_->limits; }

std::size_t HttpServer::open_connections() const { return threads_->open.load(); }

HttpServer::StopCause HttpServer::serve_forever(std::chrono::milliseconds poll_interval,
                                                const std::function<bool()>& interrupted) {
  {
    std::lock_guard lock(loop_mutex_);
    looping_ = true;
  }
  StopCause cause = StopCause::requested;
  // Connections that arrived before the loop are taken first.
  boost::asio::post(loop_context_, [this] { accept_waiting(); });
  while (true) {
    if (stop_requested_) break;
    if (interrupted && interrupted()) {
      cause = StopCause::interrupted;
      break;
    }
    loop_context_.restart();
    loop_context_.run_for(poll_interval);
  }
  {
    std::lock_guard lock(loop_mutex_);
    looping_ = false;
  }
  loop_ended_.notify_all();
  return cause;
}

void HttpServer::shutdown() {
  std::unique_lock lock(loop_mutex_);
  // A loop that has not started yet ends as soon as it starts.
  stop_requested_ = true;
  loop_context_.stop();
  loop_ended_.wait(lock, [this] { return !looping_; });
}

void HttpServer::close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  deadline_timer_.cancel();
  accept_pause_.cancel();
  while (!waiting_.empty()) {
    const std::shared_ptr<WaitingConnection> connection = waiting_.front();
    close_waiting(*connection);
  }
  listener_watched_ = false;
  deadlines_watched_ = false;
}

void HttpServer::watch_listener() {
  if (listener_watched_ || !acceptor_.is_open()) return;
  listener_watched_ = true;
  acceptor_.async_wait(boost::asio::ip::tcp::acceptor::wait_read, [this](const boost::system::error_code& error) {
    listener_watched_ = false;
    if (!error) accept_waiting();
  });
}

void HttpServer::accept_waiting() {
  if (!acceptor_.is_open()) return;
  for (std::size_t taken = 0; !stop_requested_; ++taken) {
    if (taken == ACCEPT_BATCH) {
      // A flood is taken in batches, so that the waiting connections and the stop request get
      // their turn; the next batch follows at once, since a listener that stays ready gives the
      // reactor no new readiness to report.
      boost::asio::post(loop_context_, [this] { accept_waiting(); });
      return;
    }
    platform::AcceptResult accepted = platform::accept_connection(acceptor_.native_handle());
    if (accepted.outcome == platform::AcceptOutcome::accepted) {
      admit(accepted.descriptor);
      continue;
    }
    if (accepted.outcome == platform::AcceptOutcome::failed) {
      // Out of descriptors or memory: give the connections that hold them time to end.
      accept_pause_.expires_after(ACCEPT_PAUSE);
      accept_pause_.async_wait([this](const boost::system::error_code& error) {
        if (!error) accept_waiting();
      });
      return;
    }
    // None waits any more: the next one to arrive makes the listener ready again.
    watch_listener();
    return;
  }
}

void HttpServer::admit(int descriptor) {
  const ServerLimits& limits = threads_->limits;
  if (threads_->open.load() >= limits.max_open_connections) {
    // Beyond the cap the newest connection is the one that goes, at once, so that those already
    // open are still served and the client learns it instead of waiting in the backlog.
    platform::close_descriptor(descriptor);
    return;
  }
  if (admission_ && admission_(platform::connection_ends(descriptor)) == Admission::refused) {
    // A reset leaves nothing behind on this side, however many such connections arrive.
    platform::reset_on_close(descriptor);
    platform::close_descriptor(descriptor);
    return;
  }
  threads_->open.fetch_add(1);
  auto connection = std::make_shared<WaitingConnection>(loop_context_, descriptor, SteadyClock::now() + limits.head_timeout);
  // A client usually sends its request at once, and then no thread ever waits for it.
  if (read_arrived(*connection) != Arrival::waiting) return;
  boost::system::error_code error;
  connection->descriptor.assign(descriptor, error);
  if (error) {
    close_waiting(*connection);
    return;
  }
  waiting_.push_back(connection);
  connection->position = std::prev(waiting_.end());
  connection->in_room = true;
  watch_connection(connection);
  watch_deadlines();
}

bool HttpServer::head_arrived(WaitingConnection& connection, std::string_view piece) {
  const std::size_t from = connection.received.size() >= 3 ? connection.received.size() - 3 : 0;
  connection.received.append(piece);
  // The usual case, cheap to see: the blank line that ends the head (the handler parses it).
  if (connection.received.find("\r\n\r\n", from) != std::string::npos) return true;
  // Without it the head may still be decided already, as malformed or too large.
  if (!connection.reader) {
    connection.reader = std::make_unique<HeadReader>();
    return connection.reader->take(connection.received);
  }
  return connection.reader->take(piece);
}

HttpServer::Arrival HttpServer::read_arrived(WaitingConnection& connection) {
  std::array<char, ARRIVAL_PIECE_BYTES> piece;
  while (true) {
    const platform::ReceiveResult result = platform::receive_available(connection.native, piece.data(), piece.size());
    switch (result.outcome) {
      case platform::ReceiveOutcome::received:
        if (head_arrived(connection, std::string_view(piece.data(), result.count))) {
          hand_over(connection);
          return Arrival::handed_over;
        }
        continue;
      case platform::ReceiveOutcome::nothing_yet:
        return Arrival::waiting;
      case platform::ReceiveOutcome::ended:
      case platform::ReceiveOutcome::failed:
        // A client that goes before its head is whole gets no reply, as the handler would give none.
        close_waiting(connection);
        return Arrival::ended;
    }
  }
}

void HttpServer::watch_connection(const std::shared_ptr<WaitingConnection>& connection) {
  connection->descriptor.async_wait(boost::asio::posix::stream_descriptor::wait_read,
                                    [this, connection](const boost::system::error_code& error) {
                                      if (connection->done) return;
                                      if (error) {
                                        close_waiting(*connection);
                                        return;
                                      }
                                      if (read_arrived(*connection) == Arrival::waiting) watch_connection(connection);
                                    });
}

void HttpServer::leave_room(WaitingConnection& connection) {
  if (!connection.in_room) return;
  connection.in_room = false;
  waiting_.erase(connection.position);
}

void HttpServer::close_waiting(WaitingConnection& connection) {
  if (connection.done) return;
  connection.done = true;
  leave_room(connection);
  if (connection.descriptor.is_open()) {
    boost::system::error_code ignored;
    connection.descriptor.close(ignored);
  } else {
    platform::close_descriptor(connection.native);
  }
  threads_->open.fetch_sub(1);
}

void HttpServer::hand_over(WaitingConnection& connection) {
  connection.done = true;
  leave_room(connection);
  const int descriptor = connection.descriptor.is_open() ? connection.descriptor.release() : connection.native;
  threads_->hand_over(ConnectionThreads::HandedConnection{descriptor, std::move(connection.received)});
}

void HttpServer::watch_deadlines() {
  if (deadlines_watched_ || waiting_.empty()) return;
  deadlines_watched_ = true;
  deadline_timer_.expires_at(waiting_.front()->deadline);
  deadline_timer_.async_wait([this](const boost::system::error_code& error) {
    deadlines_watched_ = false;
    if (!error) expire_waiting();
  });
}

void HttpServer::expire_waiting() {
  const SteadyClock::time_point now = SteadyClock::now();
  while (!waiting_.empty() && waiting_.front()->deadline <= now) {
    const std::shared_ptr<WaitingConnection> connection = waiting_.front();
    close_waiting(*connection);
  }
  watch_deadlines();
}

}  // namespace skymeter::web
