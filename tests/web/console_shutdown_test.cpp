// The built console from the outside: a second copy on the same port, a foreign program on it,
// the hand-over and quit requests, and the update routes of a package without update settings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <unistd.h>

#include <boost/asio.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "console_process.hpp"
#include "raw_connection.hpp"
#include "reply_parsing.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Console;
using testing::ConsoleOptions;
using testing::text_lines;

// These texts are compared by equality and by position in the console's output, so a change of
// wording in the console has to be made here as well. A refused start prints CHECKING and then
// nothing more.
constexpr const char* CHECKING = "Checking for existing Orbitline iPerf Web GUI instance...";
constexpr const char* NONE_FOUND = "No existing instance detected.";
constexpr const char* LOCK_ACQUIRED = "Single-instance application lock acquired.";

// The address is spelled as loopback whatever the console is bound to. Callers pass the port the
// console really listens on, which they know once it is serving.
std::string banner(unsigned short port) {
  return "Skymeter Network Performance Console listening at http://127.0.0.1:" + std::to_string(port);
}

// A console with the guard on, its instance record kept in `data_home`, listening on `port` (its
// own free port when 0).
ConsoleOptions guarded_console(const std::filesystem::path& data_home, unsigned short port = 0) {
  // With port 0 the options go back as with_instance_record made them, and the test asks the
  // running console for its port. Consoles meant to meet each other need the same data_home.
  ConsoleOptions options = testing::with_instance_record(data_home, testing::SingleInstance::on);
  return port != 0 ? testing::on_port(options, port) : options;
}

// The file is read anew on each call, so calling this before and after a hand-over shows whether
// the record changed its owner.
Json instance_record(const std::filesystem::path& data_home) {
  return parse_json(testing::read_text(data_home / "Skymeter" / "instance.json"));
}

// Replies are compared with this whole object, so a further member beside "error" fails the test
// too.
Json error_reply(const std::string& message) { return Json{{"error", message}}; }

// Both processes share one data home and one port. The test sends no signal: the first console has
// to end because the second asks it to.
TEST(ConsoleHandOver, SecondCopyOnThePortTakesOverAndTheFirstEndsByItself) {
  skymeter::testing::TempFolder shared;
  Console first(guarded_console(shared.path()));
  ASSERT_TRUE(first.wait_until_serving()) << first.standard_error();
  const unsigned short port = first.port();
  const std::string on_port = std::to_string(port);
  // This is half of a pair: the same field must hold the second console's PID at the end, which
  // shows that the record was rewritten and not just left in place.
  EXPECT_EQ(instance_record(shared.path())["pid"], first.pid());

  Console second(guarded_console(shared.path(), port));
  // The second console can serve once the port is free, while the first may still be closing down,
  // so the first gets its own limit of 10 seconds to end with status 0.
  ASSERT_TRUE(second.wait_until_serving()) << second.standard_error();
  EXPECT_EQ(first.wait_for_exit(10s), 0) << first.standard_error();

  const std::vector<std::string> first_lines = text_lines(first.standard_output());
  // The size has to be asserted before the indexing below, which would otherwise read past the end
  // of the vector. Further lines after the banner are allowed.
  ASSERT_GE(first_lines.size(), 4u);
  EXPECT_EQ(first_lines[0], CHECKING);
  EXPECT_EQ(first_lines[1], NONE_FOUND);
  EXPECT_EQ(first_lines[2], LOCK_ACQUIRED);
  EXPECT_EQ(first_lines[3], banner(port));
  // Ended by request, not by a signal: no "Stopping..." line.
  EXPECT_THAT(first.standard_output(), Not(HasSubstr("Stopping...")));

  const std::vector<std::string> second_lines = text_lines(second.standard_output());
  ASSERT_GE(second_lines.size(), 5u) << second.standard_output();
  EXPECT_EQ(second_lines[0], CHECKING);
  // Two lines about the take-over stand where the first console printed NONE_FOUND, so the lock
  // line moves from index 2 to 3 and the banner from 3 to 4.
  EXPECT_EQ(second_lines[1], "Existing Orbitline iPerf instance detected on port " + on_port + " (PID " +
                                 std::to_string(first.pid()) + ").");
  EXPECT_EQ(second_lines[2], "Port " + on_port + " released.");
  EXPECT_EQ(second_lines[3], LOCK_ACQUIRED);
  EXPECT_EQ(second_lines[4], banner(port));

  // The port now belongs to the second copy (the first console's address names the same port).
  EXPECT_EQ(instance_record(shared.path())["pid"], second.pid());
  EXPECT_EQ(first.json("GET", "/api/health")["ok"], true);
}

TEST(ConsoleHandOver, ForeignListenerOnThePortStopsTheStartAndIsLeftAlone) {
  boost::asio::io_context context;
  // Port 0 lets the system pick a free port. This constructor also binds and listens, so the port
  // is taken before the console starts.
  boost::asio::ip::tcp::acceptor foreign(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const unsigned short port = foreign.local_endpoint().port();

  skymeter::testing::TempFolder data_home;
  Console console(guarded_console(data_home.path(), port));
  EXPECT_EQ(console.wait_for_exit(), 1);
  // The listener lives in the test process, so the PID in the message is the test's own. The
  // message is compared in full, with its closing newline.
  EXPECT_EQ(console.standard_error(), "Port " + std::to_string(port) +
                                          " is already in use by another application (PID " +
                                          std::to_string(::getpid()) + "). It was not terminated.\n");
  EXPECT_EQ(console.standard_output(), std::string(CHECKING) + "\n");
  EXPECT_FALSE(std::filesystem::exists(data_home.path() / "Skymeter" / "instance.json"));

  // The foreign listener still takes connections.
  boost::asio::ip::tcp::socket client(context);
  boost::system::error_code error;
  // No accept call is needed: the system completes connections to a listening socket from its
  // backlog. The error_code overload turns a refusal into a failed expectation instead of an
  // exception.
  client.connect(foreign.local_endpoint(), error);
  EXPECT_FALSE(error) << error.message();
}

TEST(ConsoleHandOver, ACopyFromAnotherProgramFolderIsNamedWithItsExecutableAndLeftAlone) {
  skymeter::testing::TempFolder shared;
  ConsoleOptions elsewhere = guarded_console(shared.path());
  // This is the difference from the hand-over test: record and port are shared again, but the
  // first console runs from a program folder of its own, and that is enough for the second to
  // leave it running.
  elsewhere.own_program_folder = true;
  Console first(elsewhere);
  ASSERT_TRUE(first.wait_until_serving()) << first.standard_error();
  const unsigned short port = first.port();

  Console second(guarded_console(shared.path(), port));
  EXPECT_EQ(second.wait_for_exit(), 1);
  // canonical() resolves symbolic links and needs an existing file. The message is expected to
  // hold the resolved path, so a temporary folder reached through a link still matches.
  const std::filesystem::path program = std::filesystem::canonical(first.folder() / "program" / "skymeter");
  EXPECT_EQ(second.standard_error(), "Port " + std::to_string(port) +
                                         " is already in use by another copy of this console from " +
                                         program.string() + " (PID " + std::to_string(first.pid()) +
                                         "). It was not terminated.\n");
  EXPECT_EQ(second.standard_output(), std::string(CHECKING) + "\n");
  // The refused copy must not have touched the shared record, which still names the first console.
  EXPECT_EQ(instance_record(shared.path())["pid"], first.pid());
  EXPECT_EQ(first.json("GET", "/api/health")["ok"], true);
}

struct TokenCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The refused requests come before the accepted one, because that one ends the process.
TEST(ConsoleInstanceShutdown, WithoutThisCopysTokenIsRefusedAndWithItTheConsoleEnds) {
  skymeter::testing::TempFolder data_home;
  Console console(guarded_console(data_home.path()));
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const std::string token = instance_record(data_home.path())["token"].get<std::string>();
  // The result has the token's length and surely differs in its first character: "Abc" gives "BBB"
  // and "xyz" gives "AAA". A refusal therefore can't rest on the length, which the row with an
  // added byte covers. front() needs a token that is not empty.
  const std::string wrong(token.size(), token.front() == 'A' ? 'B' : 'A');

  const std::vector<TokenCase> refused = {
      {"no header", {}},
      {"empty header", {{"X-Orbitline-Instance-Token", ""}}},
      {"wrong token", {{"X-Orbitline-Instance-Token", wrong}}},
      {"wrong token, lower-case name", {{"x-orbitline-instance-token", wrong}}},
      {"the token with one byte more", {{"X-Orbitline-Instance-Token", token + "A"}}},
  };
  for (const TokenCase& row : refused) {
    SCOPED_TRACE(row.name);
    const HttpResult result = console.request("POST", "/api/instance/shutdown", "{}", row.headers);
    // A request that failed in transport has no reply to check, so the test ends here, and the
    // trace names the row.
    ASSERT_EQ(result.failure, HttpFailure::none) << result.error;
    EXPECT_EQ(result.response.status, 403);
    EXPECT_EQ(parse_json(result.response.body), error_reply("Unauthorized instance shutdown request"));
  }
  EXPECT_EQ(console.json("GET", "/api/health")["ok"], true);

  // The header name is read whatever its case.
  const HttpResult accepted =
      console.request("POST", "/api/instance/shutdown", "{}", {{"x-orbitline-instance-token", token}});
  // The reply has to arrive complete although the request ends the process, so the console must
  // answer before it closes down.
  ASSERT_EQ(accepted.failure, HttpFailure::none) << accepted.error;
  EXPECT_EQ(accepted.response.status, 200);
  EXPECT_EQ(parse_json(accepted.response.body), (Json{{"ok", true}, {"message", "Instance shutdown accepted"}}));
  EXPECT_EQ(console.wait_for_exit(10s), 0) << console.standard_error();
  // The closing steps released the guard.
  EXPECT_FALSE(std::filesystem::exists(data_home.path() / "Skymeter" / "instance.json"));
}

// No token is sent here, unlike on the instance route. The request needs a JSON body and a local
// source address.
TEST(ConsoleQuit, FromTheLoopbackAddressRepliesAndThenTheConsoleEnds) {
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  // Without a body nothing stops.
  const HttpResult no_body = console.request("POST", "/api/system/shutdown");
  ASSERT_EQ(no_body.failure, HttpFailure::none) << no_body.error;
  EXPECT_EQ(no_body.response.status, 400);
  EXPECT_EQ(parse_json(no_body.response.body), error_reply("A JSON request body is required"));
  EXPECT_EQ(console.json("GET", "/api/health")["ok"], true);

  const HttpResult result = console.request("POST", "/api/system/shutdown", "{}");
  ASSERT_EQ(result.failure, HttpFailure::none) << result.error;
  EXPECT_EQ(result.response.status, 200);
  EXPECT_EQ(parse_json(result.response.body), (Json{{"ok", true}, {"message", "Skymeter shutdown accepted"}}));
  EXPECT_EQ(console.wait_for_exit(10s), 0) << console.standard_error();
  EXPECT_THAT(console.standard_output(), Not(HasSubstr("Stopping...")));
}

TEST(ConsoleQuit, FromAnotherAddressIsRefusedAndTheConsoleGoesOn) {
  ConsoleOptions options;
  options.arguments = {"--host", "0.0.0.0"};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  // 127.0.0.2 is this machine too, but only "127.0.0.1" and "::1" count as the local interface.
  boost::asio::io_context context;
  boost::asio::ip::tcp::socket client(context);
  client.open(boost::asio::ip::tcp::v4());
  // Binding before connecting fixes the source address, which the console judges by. Left unbound,
  // the system would choose the usual loopback address and the request would be accepted. Port 0
  // leaves the source port to the system.
  client.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.2"), 0));
  client.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), console.port()));
  // Content-Length 2 is the size of the body "{}". "Connection: close" asks the server to close
  // after its reply, which is what ends the read loop below.
  const std::string request = "POST /api/system/shutdown HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(console.port()) +
                              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}";
  boost::asio::write(client, boost::asio::buffer(request));
  std::string received;
  boost::system::error_code error;
  char buffer[4096];
  // The end of the stream is reported as an error too, with a count of 0, so the last append adds
  // nothing.
  while (!error) {
    const std::size_t count = client.read_some(boost::asio::buffer(buffer), error);
    received.append(buffer, count);
  }
  const testing::ParsedReply reply = testing::parse_reply(received);
  EXPECT_EQ(reply.status_line, "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(parse_json(reply.body), error_reply("Quit is available only from the local Skymeter interface"));

  std::this_thread::sleep_for(700ms);  // longer than a quit would take to end the loop
  EXPECT_EQ(console.json("GET", "/api/health")["ok"], true);
}

struct InstallCase {
  const char* name;
  std::string body;
  long status;
  std::string error;
};

TEST(ConsoleUpdate, PackageWithoutUpdateSettingsIsNotConfigured) {
  ConsoleOptions options;
  // A program folder of the test's own, so that surely no "distribution.json" lies beside it.
  options.own_program_folder = true;
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  const HttpResult check = console.request("GET", "/api/update/check");
  ASSERT_EQ(check.failure, HttpFailure::none) << check.error;
  EXPECT_EQ(check.response.status, 200);
  // The body is compared as text and not as parsed JSON, which also fixes the order of the members
  // and the absence of spaces.
  EXPECT_EQ(check.response.body,
            "{\"available\":false,\"configured\":false,"
            "\"message\":\"Update service is not configured for this package.\"}");

  // The rows go one step deeper each time: a body, an object, a manifest, then the key from the
  // settings. A row gets past the check that stopped the row before it, so the order of the checks
  // matters as well. Unusable bodies give 400, while a missing member gives 500 with just its
  // quoted name as the message.
  const std::vector<InstallCase> installs = {
      {"no body", "", 400, "A JSON request body is required"},
      {"body not an object", "[]", 400, "JSON body must be an object"},
      {"no manifest", "{}", 500, "'manifest'"},
      {"no public key in the settings", "{\"manifest\": {\"payload\": {}, \"signature\": \"AA\"}}", 500,
       "'update_public_key'"},
  };
  for (const InstallCase& row : installs) {
    SCOPED_TRACE(row.name);
    const HttpResult result = console.request("POST", "/api/update/install", row.body);
    ASSERT_EQ(result.failure, HttpFailure::none) << result.error;
    EXPECT_EQ(result.response.status, row.status);
    EXPECT_EQ(parse_json(result.response.body), error_reply(row.error));
  }
}

}  // namespace
}  // namespace skymeter::web
