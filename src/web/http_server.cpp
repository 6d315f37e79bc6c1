#include "web/http_server.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <cstring>
#include <deque>
#include <thread>

#include "common/errors.hpp"
#include "platform/stream_sockets.hpp"
#include "platform/resolver.hpp"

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

}  // namespace

// The connection threads and what they share; it outlives the server as long as one of them runs.
struct HttpServer::ConnectionThreads : std::enable_shared_from_this<ConnectionThreads> {
  explicit ConnectionThreads(ConnectionService connection_service) : service(std::move(connection_service)) {}

  // Hands the connection to a waiting thread, or to a new one when none waits, so that no
  // connection ever waits for another.
  void serve(int descriptor) {
    {
      std::lock_guard hold(mutex);
      if (waiting > 0) {
        --waiting;
        pending.push_back(descriptor);
        available.notify_one();
        return;
      }
    }
    try {
      std::thread([threads = shared_from_this(), descriptor] { threads->run(descriptor); }).detach();
    } catch (const std::system_error&) {
      // No thread could be made: the connection is dropped and the loop goes on.
      platform::close_descriptor(descriptor);
    }
  }

  void run(int descriptor) {
    while (true) {
      serve_one(descriptor);
      std::unique_lock hold(mutex);
      ++waiting;
      if (!available.wait_for(hold, IDLE_THREAD_LIMIT, [this] { return !pending.empty(); })) {
        --waiting;
        return;
      }
      descriptor = pending.front();
      pending.pop_front();
    }
  }

  void serve_one(int descriptor) {
    boost::asio::ip::tcp::socket socket(context);
    boost::system::error_code error;
    socket.assign(boost::asio::ip::tcp::v4(), descriptor, error);
    if (error) {
      platform::close_descriptor(descriptor);
      return;
    }
    SocketStream stream(std::move(socket));
    service(stream, stream.peer_address());
  }

  boost::asio::io_context context;
  ConnectionService service;
  std::mutex mutex;
  std::condition_variable available;
  std::deque<int> pending;
  std::size_t waiting = 0;
};

HttpServer::HttpServer(std::string_view host, int port, ConnectionService service)
    : threads_(std::make_shared<ConnectionThreads>(std::move(service))), acceptor_(threads_->context) {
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

HttpServer::StopCause HttpServer::serve_forever(std::chrono::milliseconds poll_interval,
                                                const std::function<bool()>& interrupted) {
  {
    std::lock_guard lock(loop_mutex_);
    looping_ = true;
  }
  StopCause cause = StopCause::requested;
  while (true) {
    if (stop_requested_) break;
    if (interrupted && interrupted()) {
      cause = StopCause::interrupted;
      break;
    }
    if (!platform::wait_readable(acceptor_.native_handle(), poll_interval)) continue;
    while (!stop_requested_) {
      platform::AcceptResult accepted = platform::accept_connection(acceptor_.native_handle());
      if (accepted.outcome == platform::AcceptOutcome::accepted) {
        threads_->serve(accepted.descriptor);
        continue;
      }
      if (accepted.outcome == platform::AcceptOutcome::failed) {
        // Out of descriptors or memory: give the connections that hold them time to end.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      break;
    }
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
  loop_ended_.wait(lock, [this] { return !looping_; });
}

void HttpServer::close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
}

}  // namespace skymeter::web
