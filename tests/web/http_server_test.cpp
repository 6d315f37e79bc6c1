#include "web/http_server.hpp"

// The test looks at the descriptors the server opened with the system calls themselves.
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "common/errors.hpp"
#include "reply_parsing.hpp"
#include "support/local_http_server.hpp"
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
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  // Everything until the server closes the connection.
  std::string read_all() {
    std::string all;
    boost::system::error_code error;
    char buffer[4096];
    while (true) {
      const std::size_t count = socket_.read_some(asio::buffer(buffer), error);
      if (error) break;
      all.append(buffer, count);
    }
    return all;
  }

 private:
  asio::io_context context_;
  asio::ip::tcp::socket socket_;
};

// The frame is shared with the connection threads, which the server never waits for.
struct ServedFrame {
  std::shared_ptr<ServiceFrame> frame = std::make_shared<ServiceFrame>();
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::mutex> log_mutex = std::make_shared<std::mutex>();

  ServedFrame() {
    frame->log = [log = log, mutex = log_mutex](std::string_view line) {
      std::lock_guard hold(*mutex);
      log->emplace_back(line);
    };
  }

  ConnectionService service() {
    return [frame = frame](ByteStream& stream, const std::string& client) { Handler(*frame, stream, client).handle(); };
  }
};

// The inode of the TCP socket on 127.0.0.1 with that local port and state ("0A" listening, "01" established).
std::optional<std::string> socket_inode(unsigned short port, const std::string& state) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, socket_state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> socket_state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.ends_with(wanted) && socket_state == state) return inode;
  }
  return std::nullopt;
}

// Whether this process's descriptor for that socket is close-on-exec; nullopt when none holds it.
std::optional<bool> close_on_exec_of_socket(const std::string& inode) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || target.string() != "socket:[" + inode + "]") continue;
    const int descriptor = std::stoi(entry.path().filename().string());
    return (fcntl(descriptor, F_GETFD) & FD_CLOEXEC) != 0;
  }
  return std::nullopt;
}

class HttpServerTest : public ::testing::Test {
 protected:
  void start(ServedFrame& served) {
    server = std::make_unique<HttpServer>("127.0.0.1", 0, served.service());
    served.frame->listener = ListenerIdentity{server->port(), server->loopback()};
    loop = std::async(std::launch::async, [this] { return server->serve_forever(100ms, [this] { return interrupted.load(); }); });
  }
  void TearDown() override {
    if (server) {
      server->shutdown();
      server->close();
    }
  }
  std::string host_header() const { return "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"; }

  std::unique_ptr<HttpServer> server;
  std::future<HttpServer::StopCause> loop;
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
  client.send("GET /ping HTTP/1.1\r\n" + host_header() + "Connection: keep-alive\r\n\r\n");
  testing::ParsedReply reply = testing::parse_reply(client.read_all());
  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(reply.body, "{\"pong\":true}");
  std::lock_guard hold(*served.log_mutex);
  ASSERT_EQ(served.log->size(), 1u);
  EXPECT_THAT(served.log->front(), StartsWith("127.0.0.1 - - ["));
}

TEST_F(HttpServerTest, ReplyArrivesWholeEvenWhenTheBodyIsNeverRead) {
  ServedFrame served;
  start(served);
  Client client(server->port());
  // An unknown PUT path is answered without reading the body the client goes on sending.
  client.send("PUT /nothing HTTP/1.1\r\n" + host_header() + "Content-Length: 3000000\r\n\r\n");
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

  for (const std::string& partial :
       {std::string("GET /ping HTTP/1.1\r\nHost: 127"),
        "POST /echo HTTP/1.1\r\n" + host_header() + "Content-Length: 20\r\n\r\n{\"a\":"}) {
    Client client(server->port());
    client.send(partial);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client.read_all(), "");
    const auto waited = std::chrono::steady_clock::now() - started;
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
                                             inside.set_value();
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
  ASSERT_EQ(loop.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(loop.get(), HttpServer::StopCause::requested);
  server->close();
  HttpServer again("127.0.0.1", port, served.service());
  EXPECT_EQ(again.port(), port);
}

TEST_F(HttpServerTest, InterruptIsSeenWithinAPollInterval) {
  ServedFrame served;
  start(served);
  interrupted = true;
  ASSERT_EQ(loop.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(loop.get(), HttpServer::StopCause::interrupted);
}

TEST(HttpServerBind, FailuresNameTheAddress) {
  const unsigned short taken_port = skymeter::testing::unused_local_port();
  HttpServer first("127.0.0.1", taken_port, {});
  try {
    HttpServer second("127.0.0.1", taken_port, {});
    FAIL() << "a second listener on one port";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_EQ(error.message(), "Cannot listen on 127.0.0.1:" + std::to_string(taken_port) + ": Address already in use");
  }
  for (const auto& [host, port, message] :
       {std::tuple{std::string("::"), 8080, std::string("Cannot listen on :::8080: the name is no IPv4 address and does not resolve to one")},
        std::tuple{std::string("127.0.0.1"), 70000, std::string("Cannot listen on 127.0.0.1:70000: the port must be 0 to 65535")},
        std::tuple{std::string("127.0.0.1"), -1, std::string("Cannot listen on 127.0.0.1:-1: the port must be 0 to 65535")}}) {
    try {
      HttpServer server(host, port, {});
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
  EXPECT_NE(everywhere.port(), 0);
}

}  // namespace
}  // namespace skymeter::web
