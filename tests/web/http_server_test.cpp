/*
 * Runs HttpServer on loopback ports and checks through real sockets how it serves, times out,
 * caps, refuses and stops. A ServedFrame carries the routes and the log; start() binds a port the
 * system picks and runs the accept loop on a second thread, and the service builds a Handler over
 * the frame for a connection. Routes and time-outs have to be set before start(), since other
 * threads read them afterwards. The frame and log are held by shared pointers, because connection
 * threads may still run when a test ends. TearDown shuts the loop down before it closes the
 * server.
 */
#include "web/http_server.hpp"

// The test looks at the descriptors the server opened with the system calls themselves.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "common/errors.hpp"
#include "raw_connection.hpp"
#include "reply_parsing.hpp"
#include "runs/run_manager.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_folder.hpp"
#include "web/handler.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace asio = boost::asio;

// A connection to the server on 127.0.0.1 that sends what the test gives and reads what comes back.
class Client {
 public:
  explicit Client(unsigned short port) : socket_(context_) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  // Returns only when all bytes have been handed to the system, and throws if the connection
  // breaks first.
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  // Everything until the server closes the connection.
  std::string read_all() {
    std::string all;
    boost::system::error_code error;
    char buffer[4096];
    while (true) {
      const std::size_t count = socket_.read_some(asio::buffer(buffer), error);
      // Any error ends the reading, a reset as well as an orderly close. The result is then what
      // had arrived so far, and an empty string means that the server sent nothing.
      if (error) break;
      all.append(buffer, count);
    }
    return all;
  }

 private:
  // Must be declared before the socket, which is built on it and has to be destroyed first.
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
};

// The frame is shared with the connection threads, which the server never waits for.
struct ServedFrame {
  std::shared_ptr<ServiceFrame> frame = std::make_shared<ServiceFrame>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> log_mutex = std::make_shared<std::mutex>();

  ServedFrame() {
    // The lambda copies the two shared pointers and does not capture this, so a connection thread
    // can still log after the ServedFrame is gone. The mutex is needed because several threads may
    // add lines at once.
    frame->log = [log = log, mutex = log_mutex](std::string_view line) {
      std::lock_guard hold(*mutex);
      log->emplace_back(line);
    };
  }

  ConnectionService service() {
    // The copied pointer keeps the frame alive for as long as the server or a connection holds the
    // service.
    return [frame = frame](ByteStream& stream, const std::string& client) { Handler(*frame, stream, client).handle(); };
  }
};

// The inode of the TCP socket on 127.0.0.1 with that local port and state ("0A" listening, "01" established).
std::optional<std::string> socket_inode(unsigned short port, const std::string& state) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line of the table holds the column titles.
  std::getline(table, line);
  char wanted[16];
  // The kernel prints the port as four upper-case hexadecimal digits after a colon, so 8080 is
  // looked up as ":1F90".
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, socket_state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> socket_state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    // Only the port of the local end is compared. Both ends of a loopback connection are listed
    // here, but the client's end has its own port as the local one, so the server's port with
    // state "01" finds the accepted socket.
    if (local.ends_with(wanted) && socket_state == state) return inode;
  }
  return std::nullopt;
}

// Whether this process's descriptor for that socket is close-on-exec; nullopt when none holds it.
std::optional<bool> close_on_exec_of_socket(const std::string& inode) {
  // The server runs inside the test process, so its descriptors are among the process's own. Each
  // entry is a link named after the descriptor number, and for a socket it reads like
  // "socket:[12345]".
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    // Other threads open and close descriptors during the walk, so a link that can no longer be
    // read is passed over.
    if (error || target.string() != "socket:[" + inode + "]") continue;
    const int descriptor = std::stoi(entry.path().filename().string());
    return (fcntl(descriptor, F_GETFD) & FD_CLOEXEC) != 0;
  }
  return std::nullopt;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void start(ServedFrame& served, ServerLimits limits = {}, AdmissionCheck admission = console_user_admission()) {
    // The frame's read time-out replaces any head_timeout the caller put in limits, so a test sets
    // just the one value.
    limits.head_timeout = served.frame->read_timeout;
    // Port 0 lets the system choose a free port, so tests that run side by side do not collide.
    server = std::make_unique<HttpServer>("127.0.0.1", 0, served.service(), limits, std::move(admission));
    // The port is known only once the server exists, and the frame must have it before the loop
    // hands out the first connection.
    served.frame->listener = ListenerIdentity{server->port(), server->loopback(), {}};
    loop = std::async(std::launch::async, [this] { return server->serve_forever(100ms, [this] { return interrupted.load(); }); });
  }
  // Runs after a failed assertion too, and server is null if start() was never reached. A test
  // that has already shut down and closed the server gets both calls a second time, so they have
  // to tolerate being repeated.
  void TearDown() override {
    if (server) {
      server->shutdown();
      server->close();
    }
  }
  // Usable only after start(), because the port comes from the running server.
  std::string host_header() const { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }

  std::unique_ptr<HttpServer> server;
  // A future from std::async waits for its thread when it is destroyed. Members go in reverse
  // order, so this wait comes before the server is destroyed, and it would not end if TearDown had
  // not asked the loop to stop.
  std::future<HttpServer::StopCause> loop;
  // Atomic because the loop thread reads it while the test thread writes it.
  std::atomic<bool> interrupted{false};
};

TEST_F(HttpServerTest, ServesOneRequestPerConnectionAndLogsThePeer) {
  ServedFrame served;
  served.frame->routes.get.push_back(Route{"/ping", PathMatch::exact, [](Handler& handler, const RouteRequest&) {
                                             handler.send_json(Json{{"pong", true}});
                                           }});
  start(served);
  EXPECT_TRUE(server->loopback());
  Client client(server->port());
  // The client asks for keep-alive, yet read_all returns only when the connection ends. That it
  // returns shows that one request is all a connection gets.
  client.send("GET /ping HTTP/1.1\r\n" + host_header() + "Connection: keep-alive\r\n\r\n");
  testing::ParsedReply reply = testing::parse_reply(client.read_all());
  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.body, "{\"pong\":true}");
  std::lock_guard hold(*served.log_mutex);
  // This holds only if the line is logged before the connection closes, since the client looks
  // right after the close.
  ASSERT_EQ(served.log->size(), 1u);
  EXPECT_THAT(served.log->front(), StartsWith("127.0.0.1 - - ["));
}

TEST_F(HttpServerTest, ReplyArrivesWholeEvenWhenTheBodyIsNeverRead) {
  ServedFrame served;
  start(served);
  Client client(server->port());
  // An unknown PUT path is answered without reading the body the client goes on sending.
  client.send("PUT /nothing HTTP/1.1\r\n" + host_header() + "Content-Length: 3000000\r\n\r\n");
  // One third of the announced 3,000,000 bytes is sent. Closing a TCP socket that still holds
  // unread input sends a reset, which can discard a reply the client has not read yet; the checks
  // below show that the reply survives.
  client.send(std::string(1000000, 'x'));
  testing::ParsedReply reply = testing::parse_reply(client.read_all());
  EXPECT_EQ(reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_THAT(reply.body, HasSubstr("Nothing matches the given URI"));
}

TEST_F(HttpServerTest, ClientThatStopsSendingIsDisconnectedAfterTheReadTimeOut) {
  ServedFrame served;
  served.frame->read_timeout = 300ms;
  served.frame->routes.post.push_back(Route{"/echo", PathMatch::exact, [](Handler& handler, const RouteRequest& request) {
                                              handler.send_json(request.body);
                                            }});
  start(served);

  // The first text stops inside the head, the second inside the body with 5 of 20 bytes sent, so
  // both waits of the server are covered.
  for (const std::string& partial :
       {std::string("GET /ping HTTP/1.1\r\nHost: 127"),
        "POST /echo HTTP/1.1\r\n" + host_header() + "Content-Length: 20\r\n\r\n{\"a\":"}) {
    Client client(server->port());
    client.send(partial);
    const auto started = std::chrono::steady_clock::now();
    // The client gets no error reply, only the close.
    EXPECT_EQ(client.read_all(), "");
    const auto waited = std::chrono::steady_clock::now() - started;
    // The clock starts after the send, when the server may already be waiting, so slightly less
    // than 300 ms can be measured.
    EXPECT_GE(waited, 250ms);
    EXPECT_LT(waited, 5s);
  }
  std::lock_guard hold(*served.log_mutex);
  EXPECT_TRUE(served.log->empty());
}

TEST_F(HttpServerTest, ReplyThatOnlyWritesOutlastsTheReadTimeOut) {
  ServedFrame served;
  served.frame->read_timeout = 200ms;
  served.frame->routes.get.push_back(Route{"/slow", PathMatch::exact, [](Handler& handler, const RouteRequest&) {
                                             // Three times the read time-out. By now the request
                                             // has been read in full, so the limit must no longer
                                             // apply.
                                             std::this_thread::sleep_for(600ms);
                                             handler.send_json(Json{{"late", true}});
                                           }});
  start(served);
  Client client(server->port());
  client.send("GET /slow HTTP/1.1\r\n" + host_header() + "\r\n");
  EXPECT_EQ(testing::parse_reply(client.read_all()).body, "{\"late\":true}");
}

TEST_F(HttpServerTest, ListeningAndAcceptedSocketsAreCloseOnExec) {
  ServedFrame served;
  std::promise<void> inside;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  served.frame->routes.get.push_back(Route{"/hold", PathMatch::exact, [&inside, released](Handler& handler, const RouteRequest&) {
                                             // Tells the test that the request has reached its
                                             // handler, so the accepted socket exists. A promise
                                             // can be set only once, so the route must be
                                             // requested only once.
                                             inside.set_value();
                                             // Keeps the connection open while the test looks up
                                             // its descriptor. If an assertion leaves the test
                                             // early, destroying the release promise also makes
                                             // this future ready, and the handler does not hang.
                                             released.wait();
                                             handler.send_json(Json::object());
                                           }});
  start(served);
  auto listening = socket_inode(server->port(), "0A");
  ASSERT_TRUE(listening);
  EXPECT_EQ(close_on_exec_of_socket(*listening), std::optional<bool>(true));

  Client client(server->port());
  client.send("GET /hold HTTP/1.1\r\n" + host_header() + "\r\n");
  inside.get_future().wait();
  // The client's own socket is in this process too, but its local port differs, so the accepted
  // one is found.
  auto accepted = socket_inode(server->port(), "01");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(close_on_exec_of_socket(*accepted), std::optional<bool>(true));
  release.set_value();
  client.read_all();
}

TEST_F(HttpServerTest, ShutdownFromAnotherThreadEndsTheLoopAndClosingFreesThePort) {
  ServedFrame served;
  start(served);
  const unsigned short port = server->port();
  server->shutdown();
  // Waiting with a limit first lets a loop that does not stop fail the test here, where get()
  // would block.
  ASSERT_EQ(loop.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(loop.get(), HttpServer::StopCause::requested);
  server->close();
  // Binding the same port again works only once the first listener has really been closed.
  HttpServer again("127.0.0.1", port, served.service());
  EXPECT_EQ(again.port(), port);
}

TEST_F(HttpServerTest, InterruptIsSeenWithinAPollInterval) {
  ServedFrame served;
  start(served);
  // start() polls this flag every 100 ms, so two seconds leave ample room on a slow machine.
  interrupted = true;
  ASSERT_EQ(loop.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(loop.get(), HttpServer::StopCause::interrupted);
}

// Floods: idle connections, caps, and readers that never read.

// Waits until the condition holds, at most `limit`; true when it does.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A route that records when its reply ended because the client read nothing.
struct StallRecord {
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::duration> stalled_after;
  void note(std::chrono::steady_clock::time_point started) {
    std::lock_guard hold(mutex);
    stalled_after = std::chrono::steady_clock::now() - started;
  }
  // Once this has returned true, the tests read stalled_after without the lock. That works because
  // the lock orders the earlier write before the read and each record is written by a single
  // request.
  bool stalled() {
    std::lock_guard hold(mutex);
    return stalled_after.has_value();
  }
};

TEST_F(HttpServerTest, IdleConnectionsTakeNoThreadAwayFromANormalClient) {
  ServedFrame served;
  // Long enough that no idle connection times out while the test runs.
  served.frame->read_timeout = 20s;
  served.frame->routes.get.push_back(Route{"/ping", PathMatch::exact, [](Handler& handler, const RouteRequest&) {
                                             handler.send_json(Json{{"pong", true}});
                                           }});
  ServerLimits limits;
  // With 60 idle connections and only two serving threads, the normal client would get no answer
  // if an unfinished head occupied a thread.
  limits.max_served_connections = 2;
  start(served, limits);
  std::vector<std::unique_ptr<testing::RawConnection>> idle;
  for (int index = 0; index < 60; ++index) {
    idle.push_back(std::make_unique<testing::RawConnection>(server->port()));
    // Half send nothing, half stop in the middle of their heads.
    if (index % 2 == 1) idle.back()->send("GET /ping HTTP/1.1\r\nHost: 127");
  }
  // All 60 must be accepted first, so that the normal client really comes after them.
  ASSERT_TRUE(eventually([this] { return server->open_connections() == 60; }));

  const auto started = std::chrono::steady_clock::now();
  Client normal(server->port());
  normal.send("GET /ping HTTP/1.1\r\n" + host_header() + "\r\n");
  EXPECT_EQ(testing::parse_reply(normal.read_all()).body, "{\"pong\":true}");
  // Well below the 20 s read time-out, so the answer cannot have come from idle connections
  // expiring.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // The waiting ones are still there, and one that completes its head is served.
  idle[1]->send(".0.0.1:" + std::to_string(server->port()) + "\r\n\r\n");
  // Connection 1 is one of those that stopped after "Host: 127"; the bytes just sent complete the
  // address and end the head.
  EXPECT_EQ(testing::parse_reply(idle[1]->read_all(10s)).body, "{\"pong\":true}");
  EXPECT_FALSE(idle[0]->closed());
}

TEST_F(HttpServerTest, TheNewestConnectionBeyondTheCapIsClosedAtOnceAndTheOthersAreServed) {
  ServedFrame served;
  served.frame->read_timeout = 20s;
  served.frame->routes.get.push_back(Route{"/ping", PathMatch::exact, [](Handler& handler, const RouteRequest&) {
                                             handler.send_json(Json{{"pong", true}});
                                           }});
  ServerLimits limits;
  limits.max_open_connections = 3;
  start(served, limits);
  EXPECT_EQ(server->limits().max_open_connections, 3u);
  std::vector<std::unique_ptr<testing::RawConnection>> held;
  for (int index = 0; index < 3; ++index) held.push_back(std::make_unique<testing::RawConnection>(server->port()));
  // The three must be counted before the fourth connects, or it would not be the one beyond the
  // cap.
  ASSERT_TRUE(eventually([this] { return server->open_connections() == 3; }));

  const auto started = std::chrono::steady_clock::now();
  testing::RawConnection beyond(server->port());
  beyond.send("GET /ping HTTP/1.1\r\n" + host_header() + "\r\n");
  EXPECT_EQ(beyond.read_all(15s), "");
  EXPECT_TRUE(beyond.closed());
  // Less than the 20 s read time-out, so the close comes from the cap and not from a wait that ran
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  held[0]->send("GET /ping HTTP/1.1\r\n" + host_header() + "\r\n");
  EXPECT_EQ(testing::parse_reply(held[0]->read_all(10s)).body, "{\"pong\":true}");
  // Once one has gone there is room again.
  ASSERT_TRUE(eventually([this] { return server->open_connections() == 2; }));
  Client again(server->port());
  again.send("GET /ping HTTP/1.1\r\n" + host_header() + "\r\n");
  EXPECT_EQ(testing::parse_reply(again.read_all()).body, "{\"pong\":true}");
}

TEST_F(HttpServerTest, RequestsBeyondTheThreadCapWaitForAFreeThread) {
  ServedFrame served;
  // Held by shared pointers that the route copies, because its thread may still be using them when
  // the test returns.
  auto inside = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  served.frame->routes.get.push_back(Route{"/hold", PathMatch::exact, [inside, released](Handler& handler, const RouteRequest&) {
                                             inside->set_value();
                                             released.wait();
                                             handler.send_json(Json{{"held", true}});
                                           }});
  served.frame->routes.get.push_back(Route{"/ping", PathMatch::exact, [](Handler& handler, const RouteRequest&) {
                                             handler.send_json(Json{{"pong", true}});
                                           }});
  ServerLimits limits;
  limits.max_served_connections = 1;
  start(served, limits);
  testing::RawConnection holding(server->port());
  holding.send("GET /hold HTTP/1.1\r\n" + host_header() + "\r\n");
  // From here on the only serving thread is known to be occupied.
  inside->get_future().wait();

  testing::RawConnection waiting(server->port());
  waiting.send("GET /ping HTTP/1.1\r\n" + host_header() + "\r\n");
  // Nothing arrives within 300 ms and the connection stays open: the second request is queued and
  // not refused.
  EXPECT_EQ(waiting.read_all(300ms), "");
  EXPECT_FALSE(waiting.closed());
  release->set_value();
  EXPECT_EQ(testing::parse_reply(holding.read_all(10s)).body, "{\"held\":true}");
  EXPECT_EQ(testing::parse_reply(waiting.read_all(10s)).body, "{\"pong\":true}");
}

// A connection to the server from another loopback address, so that an admission check can tell it.
class ClientFrom {
 public:
  ClientFrom(const std::string& source, unsigned short port) : socket_(context_) {
    socket_.open(asio::ip::tcp::v4());
    socket_.bind(asio::ip::tcp::endpoint(asio::ip::make_address(source), 0));
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  }
  unsigned short port() const { return socket_.local_endpoint().port(); }
  // Whether the server has reset or closed the connection within the time-out.
  bool dropped_within(std::chrono::milliseconds limit) {
    // Only POLLRDHUP has to be asked for, as poll reports POLLHUP and POLLERR in any case. A
    // time-out gives 0 and a failure -1, and both count as not dropped.
    pollfd entry{socket_.native_handle(), POLLRDHUP, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) > 0 &&
           (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

 private:
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
};

TEST_F(HttpServerTest, AConnectionRefusedAtAcceptIsResetAndHoldsNoSlot) {
  ServedFrame served;
  served.frame->read_timeout = 20s;
  served.frame->routes.get.push_back(Route{"/ping", PathMatch::exact, [](Handler& handler, const RouteRequest&) {
                                             handler.send_json(Json{{"pong", true}});
                                           }});
  auto seen = std::make_shared<std::vector<platform::TcpConnectionEnds>>();
  auto seen_mutex = std::make_shared<std::mutex>();
  ServerLimits limits;
  limits.max_open_connections = 3;
  // Called on a server thread, so what it records is shared and locked. The ends are seen from the
  // server: local is the listening side and peer is the client.
  start(served, limits, [seen, seen_mutex](const platform::TcpConnectionEnds& ends) {
    std::lock_guard hold(*seen_mutex);
    seen->push_back(ends);
    return ends.peer.address == "127.0.0.2" ? Admission::refused : Admission::admitted;
  });

  // More refused ones than the cap holds, each dropped at once, none of them counted.
  std::vector<std::unique_ptr<ClientFrom>> refused;
  for (int index = 0; index < 10; ++index) {
    refused.push_back(std::make_unique<ClientFrom>("127.0.0.2", server->port()));
    EXPECT_TRUE(refused.back()->dropped_within(10s)) << index;
  }
  // Ten refused connections against a cap of 3 would have filled it if they were counted.
  EXPECT_EQ(server->open_connections(), 0u);
  Client normal(server->port());
  normal.send("GET /ping HTTP/1.1\r\n" + host_header() + "\r\n");
  EXPECT_EQ(testing::parse_reply(normal.read_all()).body, "{\"pong\":true}");

  std::lock_guard hold(*seen_mutex);
  // Ten refused and one admitted: the check sees every connection, whatever it decides.
  ASSERT_EQ(seen->size(), 11u);
  EXPECT_EQ(seen->front().local.address, "127.0.0.1");
  EXPECT_EQ(seen->front().local.port, server->port());
  EXPECT_EQ(seen->front().peer.address, "127.0.0.2");
  // Compares the port the check was given with the one the first client really had, so the ends
  // belong to the right connection.
  EXPECT_EQ(seen->front().peer.port, refused.front()->port());
  EXPECT_EQ(seen->back().peer.address, "127.0.0.1");
}

// Does without the fixture, because start() would run the loop before the connections have queued
// up.
TEST(HttpServerBacklog, ConnectionsWaitingBeforeTheLoopAreAllServedBeyondOneBatch) {
  ServedFrame served;
  served.frame->routes.get.push_back(Route{"/ping", PathMatch::exact, [](Handler& handler, const RouteRequest&) {
                                             handler.send_json(Json{{"pong", true}});
                                           }});
  // The constructor already listens, so clients can connect and send while nothing accepts them
  // yet.
  HttpServer server("127.0.0.1", 0, served.service());
  served.frame->listener = ListenerIdentity{server.port(), true, {}};
  // More than the loop takes in one go, all queued before it runs; none arrives after them.
  std::vector<std::unique_ptr<testing::RawConnection>> clients;
  for (int index = 0; index < 700; ++index) {
    clients.push_back(std::make_unique<testing::RawConnection>(server.port()));
    clients.back()->send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
  }
  // The empty interrupt callback leaves shutdown() as the way to end this loop.
  auto loop = std::async(std::launch::async, [&server] { return server.serve_forever(100ms, {}); });
  int answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (auto& client : clients) {
    // All clients share one deadline, so 700 unanswered ones cost 20 s in total and not 20 s each.
    // The minimum of 1 ms lets a late client still hand over a reply that has already arrived.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    answered += testing::parse_reply(client->read_all(std::max(left, 1ms))).body == "{\"pong\":true}" ? 1 : 0;
  }
  EXPECT_EQ(answered, 700);
  server.shutdown();
  loop.wait();
}

class WriteTimeOut : public HttpServerTest {
 protected:
  // The inner braces close the new file before it is resized, since resize_file needs an existing
  // file. The size is 256 MiB, or 268,435,456 bytes.
  WriteTimeOut() {
    { std::ofstream create(big_file()); }
    // Sparse: far more than any socket buffers hold, and no disk space taken.
    std::filesystem::resize_file(big_file(), 256u << 20);
  }
  std::filesystem::path big_file() const { return folder.path() / "big.bin"; }

  // The connection threads outlive the test case, so the route holds what it uses itself.
  void serve_big_file(ServedFrame& served, std::shared_ptr<StallRecord> record) {
    served.frame->routes.get.push_back(Route{"/big", PathMatch::exact, [file = big_file(), record](Handler& handler, const RouteRequest&) {
                                               const auto started = std::chrono::steady_clock::now();
                                               // Notes how long the reply lasted when its
                                               // connection ended, then passes the exception on so
                                               // that the server ends the connection in its usual
                                               // way.
                                               try {
                                                 handler.send_file(file);
                                               } catch (const ConnectionClosed&) {
                                                 record->note(started);
                                                 throw;
                                               }
                                             }});
  }

  skymeter::testing::TempFolder folder;
};

TEST_F(WriteTimeOut, AReaderThatReadsNothingIsDroppedAndItsThreadFreed) {
  ServedFrame served;
  auto record = std::make_shared<StallRecord>();
  serve_big_file(served, record);
  ServerLimits limits;
  limits.write_timeout = 1s;
  start(served, limits);
  testing::RawConnection reader(server->port());
  reader.send("GET /big HTTP/1.1\r\n" + host_header() + "\r\n");
  ASSERT_TRUE(eventually([&] { return record->stalled(); }));
  // Measured from the start of the handler, so it includes the time to fill the socket buffers and
  // can only be longer than the time-out itself.
  EXPECT_GE(*record->stalled_after, 1s);
  EXPECT_TRUE(eventually([this] { return server->open_connections() == 0; }));
  // The connection was reset: what the reader had not read is gone with it.
  const std::string& received = reader.read_all(10s);
  EXPECT_TRUE(reader.closed());
  // Fewer bytes than the file has, so the reply was cut off and not completed.
  EXPECT_LT(received.size(), 256u << 20);
}

TEST_F(WriteTimeOut, AReaderThatKeepsReadingSlowlyIsNotDropped) {
  ServedFrame served;
  auto record = std::make_shared<StallRecord>();
  serve_big_file(served, record);
  ServerLimits limits;
  limits.write_timeout = 500ms;
  start(served, limits);
  testing::RawConnection reader(server->port());
  reader.send("GET /big HTTP/1.1\r\n" + host_header() + "\r\n");
  // Reads for four time-outs, a part at a time, never more than half a time-out apart. Each part is
  // several segments: a read of less than one would not open the window to the sender again.
  const auto until = std::chrono::steady_clock::now() + 2s;
  std::size_t received = 0;
  while (std::chrono::steady_clock::now() < until) {
    // The predicate sees all bytes received so far, so each pass waits for 256 KiB on top of the
    // last total and then stores the new total.
    received = reader.read_until([received](const std::string& bytes) { return bytes.size() >= received + (256u << 10); }, 2s)
                   .size();
    // Shorter than half of the 500 ms write time-out, so the sender makes progress in time.
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_FALSE(reader.closed());
  EXPECT_FALSE(record->stalled());
  EXPECT_EQ(server->open_connections(), 1u);
}

class StreamDrop : public HttpServerTest {
 protected:
  // An event stream whose source the test gives; `ended` notes when writing it failed.
  void serve_events(ServedFrame& served, EventSource source, std::shared_ptr<StallRecord> ended) {
    // The source and the record are captured by value, so the stream thread does not depend on the
    // fixture.
    served.frame->routes.get.push_back(Route{"/api/events", PathMatch::exact,
                                             [source, ended](Handler& handler, const RouteRequest& request) {
                                               const auto started = std::chrono::steady_clock::now();
                                               try {
                                                 handler.serve_events(request.query, source);
                                               } catch (const ConnectionClosed&) {
                                                 ended->note(started);
                                                 throw;
                                               }
                                             }});
  }
};

TEST_F(StreamDrop, AStreamWhoseClientReadsNothingIsDroppedOnceItsBufferIsFull) {
  ServedFrame served;
  auto ended = std::make_shared<StallRecord>();
  // Shared and atomic because the source runs on a connection thread and has to continue the
  // numbering from one batch to the next.
  auto next_id = std::make_shared<std::atomic<std::int64_t>>(0);
  // One string of 4,011 bytes is shared by all events. A batch of 50 carries about 200 KB, so the
  // buffers of a client that reads nothing fill quickly.
  const auto data = std::make_shared<const std::string>("{\"line\":\"" + std::string(4000, 'x') + "\"}");
  // A busy run: every wait returns a batch at once.
  serve_events(served, [next_id, data](std::int64_t, double) {
    std::vector<runs::EventRecord> batch;
    // The counter is raised before use, so ids start at 1 and keep rising across batches.
    for (int index = 0; index < 50; ++index) batch.push_back(runs::EventRecord{++*next_id, "raw", data});
    return batch;
  }, ended);
  ServerLimits limits;
  limits.write_timeout = 1s;
  start(served, limits);
  testing::RawConnection client(server->port());
  client.send("GET /api/events HTTP/1.1\r\n" + host_header() + "\r\n");
  ASSERT_TRUE(eventually([&] { return ended->stalled(); }));
  // At least the write time-out, plus the time it took to fill the buffers.
  EXPECT_GE(*ended->stalled_after, 1s);
  EXPECT_TRUE(eventually([this] { return server->open_connections() == 0; }));
}

TEST_F(StreamDrop, AQuietStreamOutlastsTheWriteTimeOutWhileItsBufferHasRoom) {
  ServedFrame served;
  auto ended = std::make_shared<StallRecord>();
  auto waits = std::make_shared<std::atomic<int>>(0);
  // No events: a heartbeat after every short wait, which never fills the buffers.
  serve_events(served, [waits](std::int64_t, double) {
    // Counts the calls so that the test can tell how long the stream has been running.
    ++*waits;
    std::this_thread::sleep_for(20ms);
    return std::vector<runs::EventRecord>();
  }, ended);
  ServerLimits limits;
  limits.write_timeout = 200ms;
  start(served, limits);
  testing::RawConnection client(server->port());
  client.send("GET /api/events HTTP/1.1\r\n" + host_header() + "\r\n");
  // Fifty waits of 20 ms make about one second, five times the write time-out. The client reads
  // nothing in that time, so what matters is whether a write is blocked, not whether the client
  // reads.
  ASSERT_TRUE(eventually([&] { return waits->load() >= 50; }));
  EXPECT_FALSE(ended->stalled());
  EXPECT_EQ(server->open_connections(), 1u);
  EXPECT_FALSE(client.closed());
}

TEST(HttpServerLimits, CapsFitTheOpenFileLimit) {
  rlimit original = {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  // The soft limit cannot be set above the hard one, so the lowering below would fail.
  if (original.rlim_max < 1024) GTEST_SKIP() << "the hard open-file limit is below 1024";
  rlimit lowered = original;
  // Only the soft limit is changed, which lets the process put it back without privileges.
  lowered.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::optional<ServerLimits> fitted;
  // The limit applies to the whole process. It is restored on both paths, and before the checks,
  // so that later tests do not run with it.
  try {
    // The service can be empty because this server never runs its loop. The limits are copied out
    // before the temporary is destroyed.
    fitted = HttpServer("127.0.0.1", 0, {}).limits();
  } catch (...) {
    ::setrlimit(RLIMIT_NOFILE, &original);
    throw;
  }
  ::setrlimit(RLIMIT_NOFILE, &original);
  // An eighth served; a quarter and two per served connection kept back.
  EXPECT_EQ(fitted->max_served_connections, 128u);
  // A quarter of 1024 is 256, and two for each of the 128 served connections is another 256, which
  // leaves 512.
  EXPECT_EQ(fitted->max_open_connections, 1024u - 256u - 256u);
  // With a generous limit the caps are the ones given.
  const ServerLimits roomy = HttpServer("127.0.0.1", 0, {}).limits();
  // At 32,768 the same sums give 4,096 served and 32,768 - 8,192 - 2,048 = 22,528 open, both above
  // the default caps of 1,024 and 16,384. Below that the defaults may not fit, so nothing is
  // checked.
  if (original.rlim_cur >= 16384 * 2) {
    EXPECT_EQ(roomy.max_served_connections, 1024u);
    EXPECT_EQ(roomy.max_open_connections, 16384u);
  }
}

TEST(HttpServerBind, FailuresNameTheAddress) {
  const unsigned short taken_port = skymeter::testing::unused_local_port();
  // Keeps the port occupied for the rest of the test, so the second bind must fail.
  HttpServer first("127.0.0.1", taken_port, {});
  try {
    HttpServer second("127.0.0.1", taken_port, {});
    FAIL() << "a second listener on one port";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_EQ(error.message(), "Cannot listen on 127.0.0.1:" + std::to_string(taken_port) + ": Address already in use");
  }
  // The host appears in the message as given, which is why "::" and port 8080 read as ":::8080".
  // The port is checked before it is narrowed to 16 bits, where 70000 would turn into 4464.
  for (const auto& [host, port, message] :
       {std::tuple{std::string("::"), 8080, std::string("Cannot listen on :::8080: the name is no IPv4 address and does not resolve to one")},
        std::tuple{std::string("127.0.0.1"), 70000, std::string("Cannot listen on 127.0.0.1:70000: the port must be 0 to 65535")},
        std::tuple{std::string("127.0.0.1"), -1, std::string("Cannot listen on 127.0.0.1:-1: the port must be 0 to 65535")}}) {
    try {
      HttpServer server(host, port, {});
      // Records the failure and goes on with the next row, unlike FAIL above, which leaves the
      // test.
      ADD_FAILURE() << host << " " << port;
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), message);
    }
  }
}

TEST(HttpServerBind, NamesAndAnyAddress) {
  HttpServer local("localhost", 0, {});
  EXPECT_TRUE(local.loopback());
  HttpServer everywhere("0.0.0.0", 0, {});
  EXPECT_FALSE(everywhere.loopback());
  // port() gives the port the system assigned, not the 0 that was asked for.
  EXPECT_NE(everywhere.port(), 0);
}

}  // namespace
}  // namespace skymeter::web
