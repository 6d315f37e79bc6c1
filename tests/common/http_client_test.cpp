/*
 * Runs the HTTP client against real servers on the loopback address and checks both what the
 * server received and what the caller gets back. Most tests give a local server a handler that
 * plays one kind of peer, send one request and compare the failure kind, the reply and the error
 * text. The TLS test starts the openssl tool as a separate process instead. The download tests
 * pass a sink, which receives the body in place of the result.
 */
#include "common/http_client.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/text_sink.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_folder.hpp"

// POSIX leaves the declaration of this variable to the program; spawn passes it on so that the
// child gets this process's environment.
extern char** environ;

namespace skymeter {
namespace {

using testing::LocalHttpServer;
using testing::ReceivedRequest;
using testing::ServerConnection;

TEST(HttpRequestExchange, GetSendsHeadersAndCapturesTheReply) {
  LocalHttpServer server([](const ReceivedRequest&, ServerConnection& connection) {
    connection.reply(200, "OK", "hello", {{"X-Served-By", "test server"}, {"Content-Type", "text/plain"}});
  });
  HttpRequest request;
  request.url = server.url("/list.json?x=1");
  request.headers = {{"User-Agent", "Skymeter/3.5.40"}, {"Accept", "application/json"}};

  HttpResult result = http_request(request);

  ASSERT_EQ(result.failure, HttpFailure::none) << result.error;
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(result.response.reason, "OK");
  EXPECT_EQ(result.response.body, "hello");
  // The name is asked for in lower case although the server sent "X-Served-By": header names
  // compare without regard to case.
  EXPECT_EQ(http_header(result.response, "x-served-by"), "test server");
  EXPECT_EQ(http_header(result.response, "Content-Length"), "5");
  // An absent header reads as empty text, so this lookup alone does not tell it from a header with
  // an empty value.
  EXPECT_EQ(http_header(result.response, "X-Absent"), "");
  // An assertion that stops the test, because front() on an empty list is undefined behaviour.
  ASSERT_EQ(server.requests().size(), 1u);
  ReceivedRequest received = server.requests().front();
  EXPECT_EQ(received.method, "GET");
  EXPECT_EQ(received.target, "/list.json?x=1");
  EXPECT_EQ(received.header("User-Agent"), "Skymeter/3.5.40");
  EXPECT_EQ(received.header("Accept"), "application/json");
  // The client must not offer compression of its own accord, or a server could answer with an
  // encoded body.
  EXPECT_EQ(received.header("Accept-Encoding"), "");
}

TEST(HttpRequestExchange, PostSendsTheBodyAsGiven) {
  LocalHttpServer server([](const ReceivedRequest& request, ServerConnection& connection) {
    connection.reply(201, "Created", "got " + std::to_string(request.body.size()));
  });
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/api/instance/shutdown");
  request.headers = {{"Content-Type", "application/json"}};
  // The JSON text is 15 bytes, so with the 3000000 spaces the server counts 3000015. The size
  // makes the body far larger than one socket write is likely to take.
  request.body = std::string("{\"token\":\"abc\"}") + std::string(3000000, ' ');

  HttpResult result = http_request(request);

  ASSERT_EQ(result.failure, HttpFailure::none) << result.error;
  EXPECT_EQ(result.response.status, 201);
  EXPECT_EQ(result.response.body, "got 3000015");
  ReceivedRequest received = server.requests().front();
  EXPECT_EQ(received.method, "POST");
  EXPECT_EQ(received.header("Content-Type"), "application/json");
  // Some clients announce a large body with "Expect: 100-continue" and wait for the server's
  // consent before sending it; this one must send it straight away.
  EXPECT_EQ(received.header("Expect"), "");
  EXPECT_EQ(received.body, request.body);
}

TEST(HttpRequestExchange, AnEmptyPostStillSendsNoBody) {
  LocalHttpServer server([](const ReceivedRequest&, ServerConnection& connection) { connection.reply(200, "OK", ""); });
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/");

  HttpResult result = http_request(request);

  ASSERT_EQ(result.failure, HttpFailure::none) << result.error;
  ReceivedRequest received = server.requests().front();
  EXPECT_EQ(received.method, "POST");
  // The explicit zero tells the server that no body follows, so it need not wait for one.
  EXPECT_EQ(received.header("Content-Length"), "0");
}

TEST(HttpRequestExchange, AnErrorStatusIsAReplyNotAFailure) {
  LocalHttpServer server(
      [](const ReceivedRequest&, ServerConnection& connection) { connection.reply(404, "Not Found", "nothing here"); });
  HttpRequest request;
  request.url = server.url("/missing");

  HttpResult result = http_request(request);

  // The failure kind describes the exchange, not the status: a caller that needs success must look
  // at the status as well.
  ASSERT_EQ(result.failure, HttpFailure::none) << result.error;
  EXPECT_EQ(result.response.status, 404);
  EXPECT_EQ(result.response.reason, "Not Found");
  EXPECT_EQ(result.response.body, "nothing here");
}

TEST(HttpRequestExchange, RedirectsAreFollowedAndOnlyTheFinalHeadersKept) {
  // The handler serves both hops and tells them apart by the target.
  LocalHttpServer server([](const ReceivedRequest& request, ServerConnection& connection) {
    if (request.target == "/old") {
      connection.reply(302, "Found", "", {{"Location", "/new"}, {"X-Hop", "first"}});
    } else {
      connection.reply(200, "OK", "moved", {{"X-Final", "yes"}});
    }
  });
  HttpRequest request;
  request.url = server.url("/old");

  HttpResult result = http_request(request);

  ASSERT_EQ(result.failure, HttpFailure::none) << result.error;
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(result.response.body, "moved");
  EXPECT_EQ(http_header(result.response, "X-Final"), "yes");
  // The first hop's headers must be dropped, or a lookup could return a value from the redirect
  // instead of the final reply.
  EXPECT_EQ(http_header(result.response, "X-Hop"), "");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].target, "/new");
}

TEST(HttpRequestExchange, ARedirectToAnotherSchemeIsRefused) {
  LocalHttpServer server([](const ReceivedRequest&, ServerConnection& connection) {
    // Following this would turn a web request into a read of a local file, so the redirect has to
    // end as a failure with an empty body.
    connection.reply(302, "Found", "", {{"Location", "file:///etc/passwd"}});
  });
  HttpRequest request;
  request.url = server.url("/");

  HttpResult result = http_request(request);

  EXPECT_EQ(result.failure, HttpFailure::network);
  EXPECT_EQ(result.response.body, "");
}

// How the server sends a body of a given size.
enum class Framing { content_length, until_close, chunked };

// One row of the cap table; a cap of 0 means no limit, as the "no cap" row shows.
struct CapCase {
  const char* name;
  Framing framing;
  std::size_t body_bytes;
  std::size_t cap;
  HttpFailure expected;
};

// Writes a number in lower-case hexadecimal, lowest digit first, putting each new digit in front.
// 65536 gives four zeros and then a 1, so "10000". The loop tests at its end, so that 0 still
// gives "0".
std::string hex_text(std::size_t value) {
  const char* digits = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

// Sends a 200 reply whose body is the given number of x bytes, in pieces of at most 65536. A
// failed write ends it early, which is how a client that hangs up stops even an enormous body.
void send_body(ServerConnection& connection, Framing framing, std::size_t bytes) {
  std::string chunk(65536, 'x');
  if (framing == Framing::content_length) {
    if (!connection.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n")) return;
  } else if (framing == Framing::until_close) {
    if (!connection.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
  } else {
    if (!connection.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
  }
  std::size_t left = bytes;
  while (left > 0) {
    // The last piece may be shorter: a body of 2000000 bytes is 30 full pieces and one of 33920.
    std::size_t part = std::min(left, chunk.size());
    std::string_view piece(chunk.data(), part);
    // In chunked framing a piece is preceded by its size in hexadecimal and a line end, and
    // followed by another line end. The && chain stops at the first write that fails.
    bool written = framing == Framing::chunked ? connection.write(hex_text(part) + "\r\n") && connection.write(piece) &&
                                                     connection.write("\r\n")
                                               : connection.write(piece);
    if (!written) return;
    left -= part;
  }
  // The zero-size chunk marks the end of the body; without it the client would see a reply that
  // was cut off. It is not reached after a failed write.
  if (framing == Framing::chunked) connection.write("0\r\n\r\n");
}

// The limit is inclusive: 2000000 bytes pass and 2000001 fail. Each framing is tried because a
// length is announced before the body, while the other two show the excess only as bytes arrive.
TEST(HttpResponseCap, TheCapIsEnforcedWhileReading) {
  const std::size_t cap = 2000000;
  const CapCase cases[] = {
      {"exactly the cap with a length", Framing::content_length, cap, cap, HttpFailure::none},
      {"one byte over with a length", Framing::content_length, cap + 1, cap, HttpFailure::too_large},
      {"exactly the cap until close", Framing::until_close, cap, cap, HttpFailure::none},
      {"one byte over until close", Framing::until_close, cap + 1, cap, HttpFailure::too_large},
      {"exactly the cap chunked", Framing::chunked, cap, cap, HttpFailure::none},
      {"one byte over chunked", Framing::chunked, cap + 1, cap, HttpFailure::too_large},
      {"no cap", Framing::until_close, cap + 1, 0, HttpFailure::none},
  };
  for (const CapCase& row : cases) {
    SCOPED_TRACE(row.name);
    LocalHttpServer server([&row](const ReceivedRequest&, ServerConnection& connection) {
      send_body(connection, row.framing, row.body_bytes);
    });
    HttpRequest request;
    request.url = server.url("/");
    request.max_response_bytes = row.cap;

    HttpResult result = http_request(request);

    EXPECT_EQ(result.failure, row.expected) << result.error;
    if (row.expected == HttpFailure::none) {
      EXPECT_EQ(result.response.body.size(), row.body_bytes);
    } else {
      // The number in the message is the cap, not the size of the body.
      EXPECT_EQ(result.error, "The response is larger than 2000000 bytes");
      // What was read before the cap was hit is not handed over, so a caller cannot mistake it for
      // a whole body.
      EXPECT_EQ(result.response.body, "");
    }
  }
}

TEST(HttpResponseCap, AnEndlessBodyIsCutOffInsteadOfRead) {
  // The server would write for ever: only an abort at the cap ends this exchange.
  for (Framing framing : {Framing::until_close, Framing::chunked}) {
    LocalHttpServer server([framing](const ReceivedRequest&, ServerConnection& connection) {
      // Converting -1 gives the largest std::size_t, so in practice the sending loop ends when a
      // write fails after the client has left.
      send_body(connection, framing, static_cast<std::size_t>(-1));
    });
    HttpRequest request;
    request.url = server.url("/");
    request.max_response_bytes = 100000;
    // Kept long so that the cap is hit well before the time runs out; a short limit could end the
    // exchange as timed_out instead.
    request.timeout_seconds = 120;

    HttpResult result = http_request(request);

    EXPECT_EQ(result.failure, HttpFailure::too_large) << result.error;
  }
}

TEST(HttpFailures, ASilentServerTimesOut) {
  // The handler accepts the request and sends nothing, holding the connection open until the
  // client gives up. Closing it at once would test a broken connection rather than a timeout.
  LocalHttpServer server(
      [](const ReceivedRequest&, ServerConnection& connection) { connection.wait_for_client_close(); });
  HttpRequest request;
  request.url = server.url("/");
  request.timeout_seconds = 0.3;

  HttpResult result = http_request(request);

  EXPECT_EQ(result.failure, HttpFailure::timed_out);
  EXPECT_NE(result.error, "");
}

TEST(HttpFailures, NothingListeningIsANetworkFailure) {
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(testing::unused_local_port()) + "/";

  HttpResult result = http_request(request);

  EXPECT_EQ(result.failure, HttpFailure::network);
  // The message has to name the host, so that a reader can tell which server was not reached.
  EXPECT_NE(result.error.find("127.0.0.1"), std::string::npos) << result.error;
}

TEST(HttpFailures, AnUnsupportedSchemeIsRefused) {
  HttpRequest request;
  request.url = "file:///etc/hostname";

  HttpResult result = http_request(request);

  // The same scheme rule as for redirects, here on the first address: the file must not be read,
  // hence the empty body below.
  EXPECT_EQ(result.failure, HttpFailure::network);
  EXPECT_EQ(result.response.body, "");
}

// Runs a program from an argument list; returns its process id, or -1.
pid_t spawn(const std::vector<std::string>& arguments) {
  // The pointers borrow the strings in arguments, which outlive the call. The cast is needed
  // because posix_spawnp takes non-const pointers, and the list must end with a null pointer.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's output and error streams go to /dev/null, so the tool's chatter stays out of the
  // test log.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp looks the program up in PATH and returns an error number instead of setting
  // errno, so 0 means success.
  int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Waits for the program and returns its exit status, or -1 if it could not be started or was ended
// by a signal. Callers can treat any value but 0 as failure.
int run_to_end(const std::vector<std::string>& arguments) {
  pid_t pid = spawn(arguments);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HttpTls, AServerWithAnUntrustedCertificateIsRefused) {
  testing::TempFolder folder;
  std::string key = (folder / "key.pem").string();
  std::string certificate = (folder / "certificate.pem").string();
  // The certificate is self-signed but names the very address used below, so a mismatched name is
  // no reason to refuse it and the missing trust is what gets tested.
  if (run_to_end({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                  "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}) != 0) {
    GTEST_SKIP() << "the openssl tool is not available";
  }
  unsigned short port = testing::unused_local_port();
  pid_t server = spawn({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert", certificate,
                        "-key", key, "-www", "-quiet"});
  ASSERT_GT(server, 0);
  // Wait until the TLS server listens.
  bool listening = false;
  // Tries for about five seconds, 100 attempts with 50 ms between them. Each attempt uses a new
  // socket, and the error_code overload reports a refused connection without throwing.
  for (int attempt = 0; attempt < 100 && !listening; ++attempt) {
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket probe(context);
    boost::system::error_code error;
    probe.connect({boost::asio::ip::make_address("127.0.0.1"), port}, error);
    listening = !error;
    if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  HttpRequest request;
  request.url = "https://127.0.0.1:" + std::to_string(port) + "/";
  HttpResult result = http_request(request);

  // The server is stopped and reaped before the checks, because a failing ASSERT leaves the test
  // at once and would leave the process running.
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(listening);
  EXPECT_EQ(result.failure, HttpFailure::network);
  // A refused connection is a network failure as well, so the text must show that the certificate
  // was the reason.
  EXPECT_NE(result.error.find("certificate"), std::string::npos) << result.error;
}

TEST(HttpDownload, TheBodyGoesToTheSink) {
  LocalHttpServer server(
      [](const ReceivedRequest&, ServerConnection& connection) { connection.reply(200, "OK", "package bytes"); });
  std::string written;
  StringSink sink(written);
  HttpRequest request;
  request.url = server.url("/update.zip");

  HttpResult result = http_download(request, sink);

  ASSERT_EQ(result.failure, HttpFailure::none) << result.error;
  EXPECT_EQ(result.response.status, 200);
  // The bytes went to the sink, so the result's body stays empty even on success.
  EXPECT_EQ(result.response.body, "");
  EXPECT_EQ(written, "package bytes");
}

TEST(HttpDownload, ABodyOverTheCapIsTooLargeAndStopsAtTheCap) {
  LocalHttpServer server([](const ReceivedRequest&, ServerConnection& connection) {
    send_body(connection, Framing::until_close, 500000);
  });
  std::string written;
  StringSink sink(written);
  HttpRequest request;
  request.url = server.url("/update.zip");
  request.max_response_bytes = 100000;

  HttpResult result = http_download(request, sink);

  EXPECT_EQ(result.failure, HttpFailure::too_large);
  // The sink may hold less than the cap, since the test does not fix how much of the piece that
  // crosses it is written; it must not hold more.
  EXPECT_LE(written.size(), 100000u);
}

// A sink that cannot take a piece, as a file on a full disk.
class RefusingSink final : public TextSink {
 public:
  void write(std::string_view) override { throw_system_error(ENOSPC, "/state/updates/update.zip.download"); }
};

TEST(HttpDownload, ASinkThatRefusesAPieceIsALocalFileFailureWithItsMessage) {
  LocalHttpServer server(
      [](const ReceivedRequest&, ServerConnection& connection) { connection.reply(200, "OK", "bytes"); });
  RefusingSink sink;
  HttpRequest request;
  request.url = server.url("/update.zip");

  HttpResult result = http_download(request, sink);

  // The exception thrown inside the sink must come back as a result, with a kind of its own so
  // that a full disk is not taken for a network fault.
  EXPECT_EQ(result.failure, HttpFailure::local_file);
  EXPECT_EQ(result.error,
            "The download could not be written: [Errno 28] No space left on device: '/state/updates/update.zip.download'");
}

}  // namespace
}  // namespace skymeter
