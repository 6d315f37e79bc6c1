// The built console over HTTP: reply heads, error pages and their log lines, the body rules,
// static files, the routes' replies and statuses, and the two safety rules.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <filesystem>
#include <fstream>

#include "console_process.hpp"
#include "raw_connection.hpp"
#include "reply_parsing.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using testing::Console;
using testing::ConsoleOptions;
using testing::ParsedReply;
using testing::RawConnection;

// A regex fragment, not plain text, so the dots and brackets are escaped. It matches the client
// address, two dashes, the bracketed time and the blank after it, and a pattern continues directly
// with the rest of the log line.
const std::string LOG_PREFIX = "127\\.0\\.0\\.1 - - \\[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\\] ";

// Keeps the order in which the record yields its members. The tests compare it with ElementsAre,
// so a reply with the right members in another order fails, as does one with a member too many.
std::vector<std::string> member_names(const Json& record) {
  std::vector<std::string> names;
  for (const auto& [name, value] : record.items()) names.push_back(name);
  return names;
}

// One console for the whole suite: these cases only read, or change nothing another case looks at.
class ConsoleHttp : public ::testing::Test {
 protected:
  // GoogleTest runs this once before the first case of a suite. ConsoleRoutes inherits it, so that
  // suite starts a console of its own instead of sharing this one.
  static void SetUpTestSuite() {
    ConsoleOptions options;
    options.own_program_folder = true;
    // secret.txt lies beside the static folder, not in it. Its text is the marker that
    // StaticFilesAndTraversal looks for in refused replies.
    options.program_files = {{"static/index.html", "<h1>Skymeter</h1>"},
                             {"static/css/app.css", "body{}"},
                             {"secret.txt", "not for the browser"}};
    console = new Console(options);
    ASSERT_TRUE(console->wait_until_serving()) << console->standard_error();
    // The link has a name inside the static folder but leads out of it, so a check on the spelling
    // of the path alone would let it through.
    std::filesystem::create_symlink(console->folder() / "program" / "secret.txt",
                                    console->folder() / "program" / "static" / "leak.txt");
  }
  static void TearDownTestSuite() {
    delete console;
    console = nullptr;
  }

  // Ends with its own line break, so it can be put between other header lines. The port belongs in
  // it: the console answers 403 to a loopback address with another port.
  static std::string host() { return "Host: 127.0.0.1:" + std::to_string(console->port()) + "\r\n"; }

  // The request as given, with the console's own Host header after the request line.
  static ParsedReply exchange(const std::string& request_line, const std::string& headers = {},
                              const std::string& body = {}) {
    // Each exchange opens its own connection. `headers` must be empty or consist of whole lines
    // that each end in \r\n, because the \r\n added after it is the blank line that ends the head.
    RawConnection connection(console->port());
    connection.send(request_line + "\r\n" + host() + headers + "\r\n" + body);
    return testing::parse_reply(connection.read_all());
  }

  // Content-Length is counted from the body, so a case that needs a missing or false length calls
  // exchange() directly. Extra headers follow as whole lines.
  static ParsedReply post(const std::string& path, const std::string& body, const std::string& headers = {}) {
    return exchange("POST " + path + " HTTP/1.1", "Content-Type: application/json\r\nContent-Length: " +
                                                      std::to_string(body.size()) + "\r\n" + headers,
                    body);
  }

  // Sends no Content-Type, unlike post(). The accepted PUT to /api/transports further down thus
  // also shows that the console does not insist on one.
  static ParsedReply put(const std::string& path, const std::string& body) {
    return exchange("PUT " + path + " HTTP/1.1", "Content-Length: " + std::to_string(body.size()) + "\r\n", body);
  }

  // Drops the nine characters of "HTTP/1.0 ", so "HTTP/1.0 404 Not Found" gives "404 Not Found". A
  // status line shorter than that, such as an empty one, makes substr throw and the case fail.
  static std::string status_of(const ParsedReply& reply) { return reply.status_line.substr(9); }

  // Owned by the suite: created in SetUpTestSuite, deleted and reset in TearDownTestSuite. It is
  // static because GoogleTest builds a new fixture object for each case.
  static inline Console* console = nullptr;
};

// The request asks with HTTP/1.1 and the console answers with HTTP/1.0. Header names are compared
// as a full list in order, so an added or moved header fails here.
TEST_F(ConsoleHttp, HealthReplyHeadIsInItsOrder) {
  ParsedReply reply = exchange("GET /api/health HTTP/1.1");
  EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
  EXPECT_THAT(reply.header_names(), ElementsAre("Server", "Date", "Content-Type", "Content-Length", "Cache-Control",
                                                "X-Content-Type-Options"));
  EXPECT_THAT(reply.header("Server"), MatchesRegex("Skymeter/3\\.5\\.40 [^ ]+"));
  EXPECT_THAT(reply.header("Date"),
              MatchesRegex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  // Compared with the bytes that arrived, so a body cut short or a length counted wrongly shows
  // up.
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");

  const Json health = parse_json(reply.body);
  EXPECT_THAT(member_names(health), ElementsAre("ok", "version", "product", "platform", "status"));
  EXPECT_EQ(health["ok"], true);
  EXPECT_EQ(health["version"], "3.5.40");
  EXPECT_EQ(health["product"], "Skymeter Console");
  EXPECT_THAT(health["platform"].get<std::string>(), MatchesRegex("Linux-.+"));
  EXPECT_THAT(member_names(health["status"]), ElementsAre("state", "updated_at_utc", "active"));
}

// An error page has a head of its own: it carries Connection, but neither Cache-Control nor
// X-Content-Type-Options, which the health reply has. Its Content-Type also has no blank before
// "charset".
TEST_F(ConsoleHttp, ErrorPagesWriteTwoLogLines) {
  ParsedReply missing = exchange("GET /api/nothing-here HTTP/1.1");
  EXPECT_EQ(missing.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_THAT(missing.header_names(), ElementsAre("Server", "Date", "Connection", "Content-Type", "Content-Length"));
  EXPECT_EQ(missing.header("Content-Type"), "text/html;charset=utf-8");
  EXPECT_THAT(missing.body, HasSubstr("<p>Message: Not Found.</p>"));

  // /api/reports exists for GET, yet DELETE gets 501 and not 404: the answer depends on the
  // method, not on the path.
  ParsedReply removal = exchange("DELETE /api/reports HTTP/1.1");
  EXPECT_EQ(removal.status_line, "HTTP/1.0 501 Unsupported method ('DELETE')");

  // Read once and without waiting, so both pairs of lines must be written by the time the replies
  // have been read.
  const std::string log = console->standard_error();
  // MatchesRegex has to match the whole text, and the log also holds lines of other requests,
  // hence the open pattern at both ends. Between the "code" line and the request line nothing may
  // stand.
  EXPECT_THAT(log, MatchesRegex("(.|\n)*" + LOG_PREFIX + "code 404, message Not Found\n" + LOG_PREFIX +
                                    "\"GET /api/nothing-here HTTP/1\\.1\" 404 -\n(.|\n)*"));
  EXPECT_THAT(log, MatchesRegex("(.|\n)*" + LOG_PREFIX + "code 501, message Unsupported method \\('DELETE'\\)\n" +
                                    LOG_PREFIX + "\"DELETE /api/reports HTTP/1\\.1\" 501 -\n(.|\n)*"));
}

// The opening takes 8 characters and the closing 2, so a size of 2000000 gets 1999990 letters
// between them. The size must be at least 10, as a smaller one would wrap around in the unsigned
// subtraction.
std::string padded_object(std::size_t size) {
  std::string body = "{\"pad\":\"";
  body += std::string(size - body.size() - 2, 'p');
  return body + "\"}";
}

TEST_F(ConsoleHttp, BodyRules) {
  EXPECT_EQ(exchange("POST /api/stop HTTP/1.1").body, "{\"error\":\"A JSON request body is required\"}");
  // One byte over the limit is refused on the announced length alone: only two bytes are sent, and
  // the reply does not wait for the rest. The message is the same as for a missing body.
  EXPECT_EQ(exchange("POST /api/stop HTTP/1.1", "Content-Length: 2000001\r\n", "{}").body,
            "{\"error\":\"A JSON request body is required\"}");
  EXPECT_EQ(post("/api/stop", "[1]").body, "{\"error\":\"JSON body must be an object\"}");
  // Cut-off JSON is checked by its status only, so the wording of the parse error is left open.
  EXPECT_EQ(status_of(post("/api/stop", "{\"x\":")), "400 Bad Request");

  // Exactly 2000000 bytes still pass, so the limit is inclusive. The unknown member "pad" does not
  // disturb the stop route.
  ParsedReply exact = post("/api/stop", padded_object(2000000));
  EXPECT_EQ(exact.status_line, "HTTP/1.0 200 OK");
  EXPECT_THAT(member_names(parse_json(exact.body)), ElementsAre("ok", "message"));
  // NaN is not standard JSON, but the console accepts it in a body.
  EXPECT_EQ(status_of(post("/api/stop", "{\"x\":NaN}")), "200 OK");

  // The head parser refuses a signed length before any route sees it.
  EXPECT_THAT(exchange("POST /api/stop HTTP/1.1", "Content-Length: -1\r\n", "{}").status_line,
              ::testing::StartsWith("HTTP/1.0 400 Bad request ("));
  EXPECT_EQ(status_of(post("/api/nothing", "{}")), "404 Not Found");
  // The body would not parse, yet the answer is 404 and not 400: an unknown path is reported ahead
  // of a bad body.
  EXPECT_EQ(put("/api/nothing", "not json").status_line, "HTTP/1.0 404 Not Found");
}

TEST_F(ConsoleHttp, StaticFilesAndTraversal) {
  ParsedReply index = exchange("GET / HTTP/1.1");
  EXPECT_EQ(index.body, "<h1>Skymeter</h1>");
  EXPECT_EQ(index.header("Content-Type"), "text/html");
  EXPECT_EQ(index.header("Cache-Control"), "no-store");
  EXPECT_FALSE(index.has_header("Content-Disposition"));
  EXPECT_EQ(exchange("GET /index.html HTTP/1.1").body, "<h1>Skymeter</h1>");
  // The query is not part of the file name.
  ParsedReply style = exchange("GET /static/css/app.css?v=1 HTTP/1.1");
  EXPECT_EQ(style.body, "body{}");
  EXPECT_EQ(style.header("Content-Type"), "text/css");

  // The ways out of the folder are plain dots, dots and slashes percent-encoded in either case,
  // and a link. For example, css/..%2f..%2fsecret.txt decodes to css/../../secret.txt, which is
  // the file beside the static folder. The last two targets name the static folder itself, which
  // is not a file to serve.
  for (const char* target : {"/static/../secret.txt", "/static/%2e%2e/secret.txt", "/static/%2E%2E%2Fsecret.txt",
                             "/static/css/..%2f..%2fsecret.txt", "/static/leak.txt", "/static/", "/static/css/.."}) {
    ParsedReply refused = exchange(std::string("GET ") + target + " HTTP/1.1");
    EXPECT_EQ(refused.status_line, "HTTP/1.0 404 Not Found") << target;
    EXPECT_EQ(refused.header("Content-Type"), "text/html;charset=utf-8") << target;
    EXPECT_THAT(refused.body, ::testing::Not(HasSubstr("not for the browser"))) << target;
  }
  // A file that is merely absent gets a JSON error with its last path part only, unlike the HTML
  // page of the refused targets above.
  EXPECT_EQ(exchange("GET /static/css/gone.css HTTP/1.1").body, "{\"error\":\"gone.css\"}");
}

TEST_F(ConsoleHttp, ReadRoutesReplyWithTheirRecords) {
  EXPECT_THAT(member_names(console->json("GET", "/api/status")), ElementsAre("state", "updated_at_utc", "active"));
  EXPECT_THAT(member_names(console->json("GET", "/api/status?anything=1")),
              ElementsAre("state", "updated_at_utc", "active"));
  // A query leaves the route unchanged, but a trailing slash makes it another, unknown path.
  EXPECT_EQ(status_of(exchange("GET /api/status/ HTTP/1.1")), "404 Not Found");
  EXPECT_THAT(member_names(console->json("GET", "/api/config")),
              ElementsAre("config", "profiles", "capabilities", "public_servers"));
  EXPECT_THAT(member_names(console->json("GET", "/api/server/info")),
              ElementsAre("addresses", "primary_address", "interfaces", "platform"));
  EXPECT_EQ(console->json("GET", "/api/reports"), Json({{"reports", Json::array()}}));
  // %72 is the letter r: the path is decoded before the route is looked up.
  EXPECT_EQ(console->json("GET", "/api/%72eports"), Json({{"reports", Json::array()}}));
  EXPECT_THAT(member_names(console->json("GET", "/api/engines/install-plan")),
              ElementsAre("supported", "platform", "manager", "missing", "packages", "command_preview", "note"));
  // Expects both engines on the machine that runs the tests. With one missing, the reply is the
  // 409 that ConsoleInstallPlan checks.
  const Json installed = console->json("POST", "/api/engines/install", "{\"confirmed\":true}");
  EXPECT_THAT(member_names(installed), ElementsAre("ok", "message", "plan", "capabilities"));
  EXPECT_EQ(installed["message"], "Both iPerf engines are already available");
}

// Needs a console of its own, since its settings point iPerf 3 at a path that does not exist. Only
// iperf3 is expected under "missing", so iPerf 2 must be present on the machine.
TEST(ConsoleInstallPlan, AMissingEngineIsNamedWithItsPackageAndTheCommandThatInstallsIt) {
  ConsoleOptions options;
  options.config = Json{{"single_instance_enabled", false}, {"iperf3_binary", "/nonexistent/iperf3"}};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const std::string note =
      "Skymeter installs no engines itself. On Debian or Ubuntu install it as root with \"apt-get install iperf3\": "
      "package iperf3 provides iPerf 3 (iperf3).";
  EXPECT_EQ(console.json("GET", "/api/engines/install-plan"),
            Json({{"supported", false},
                  {"platform", "linux"},
                  {"manager", nullptr},
                  {"missing", Json::array({"iperf3"})},
                  {"packages", Json::array({"iperf3"})},
                  {"command_preview", "apt-get install iperf3"},
                  {"note", note}}));
  // The console installs nothing: the request is refused with the same note.
  const HttpResult refused = console.request("POST", "/api/engines/install", "{\"confirmed\":true}");
  EXPECT_EQ(refused.response.status, 409);
  EXPECT_EQ(parse_json(refused.response.body), Json({{"error", note}}));
}

// One request and its expected answer. The name becomes part of the test name, so it must be
// unique and use only letters, digits and underscores.
struct RouteCase {
  const char* name;
  std::string method;
  std::string path;
  std::string body;
  std::string status;
  std::string reply;  // empty: the standard error page
};

// ConsoleHttp is already a Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ConsoleRoutes : public ConsoleHttp, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(ConsoleRoutes, AnswerWithTheStatusOfTheFailureKind) {
  const RouteCase& row = GetParam();
  // The body of a GET row is not sent, and a method other than GET or PUT goes out as POST.
  ParsedReply reply = row.method == "GET"   ? exchange("GET " + row.path + " HTTP/1.1")
                      : row.method == "PUT" ? put(row.path, row.body)
                                            : post(row.path, row.body);
  EXPECT_EQ(status_of(reply), row.status);
  if (row.reply.empty()) {
    EXPECT_EQ(reply.header("Content-Type"), "text/html;charset=utf-8");
  } else {
    EXPECT_EQ(reply.body, row.reply);
  }
}

// An unknown report is 404 when read but 400 when deleted singly. A batch answers 200 even if
// deletions fail and reports them in "failed": of a1, a1, an empty text, null and b2, the repeat
// and the two blanks drop out and two failures remain. Confirmation must be the JSON value true;
// the text "true" and the number 1 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleRoutes,
    ::testing::Values(
        RouteCase{"report_path_too_short", "GET", "/api/reports/abc", "", "404 Not Found",
                  "{\"error\":\"Invalid report path\"}"},
        RouteCase{"report_not_stored", "GET", "/api/reports/20250101_000000_x_abcdef12/summary", "", "404 Not Found",
                  "{\"error\":\"Report not found\"}"},
        RouteCase{"report_id_of_dots", "GET", "/api/reports/../file/raw.txt", "", "404 Not Found",
                  "{\"error\":\"Invalid report id\"}"},
        RouteCase{"settings_invalid", "PUT", "/api/config", "{\"transports\":5}", "400 Bad Request",
                  "{\"error\":\"Transports must be a list\"}"},
        RouteCase{"transports_invalid", "PUT", "/api/transports", "{\"transports\":\"fibre\"}", "400 Bad Request",
                  "{\"error\":\"Transports must be a list\"}"},
        RouteCase{"settings_without_body", "PUT", "/api/config", "", "400 Bad Request",
                  "{\"error\":\"A JSON request body is required\"}"},
        RouteCase{"delete_without_id", "POST", "/api/reports/delete", "{}", "400 Bad Request",
                  "{\"error\":\"Invalid report id\"}"},
        RouteCase{"delete_unknown", "POST", "/api/reports/delete", "{\"run_id\":\"20250101_000000_x_abcdef12\"}",
                  "400 Bad Request", "{\"error\":\"Report not found\"}"},
        RouteCase{"delete_ids_given_as_text", "POST", "/api/reports/delete", "{\"run_ids\":\"abc\"}",
                  "400 Bad Request", "{\"error\":\"Invalid report id\"}"},
        RouteCase{"delete_batch", "POST", "/api/reports/delete", "{\"run_ids\":[\"a1\",\"a1\",\"\",null,\"b2\"]}",
                  "200 OK",
                  "{\"ok\":false,\"deleted\":0,\"failed\":[{\"run_id\":\"a1\",\"error\":\"Report not found\"},"
                  "{\"run_id\":\"b2\",\"error\":\"Report not found\"}]}"},
        RouteCase{"delete_empty_batch", "POST", "/api/reports/delete", "{\"run_ids\":[]}", "200 OK",
                  "{\"ok\":true,\"deleted\":0,\"failed\":[]}"},
        RouteCase{"route_without_destination", "POST", "/api/route", "{}", "400 Bad Request",
                  "{\"error\":\"destination is required\"}"},
        RouteCase{"route_to_loopback", "POST", "/api/route", "{\"destination\":\"127.0.0.1\"}", "200 OK",
                  "{\"local_ip\":\"127.0.0.1\"}"},
        RouteCase{"run_with_an_unknown_engine", "POST", "/api/run", "{\"engine\":\"iperf9\"}", "400 Bad Request",
                  "{\"error\":\"Engine must be iPerf 2 or iPerf 3\"}"},
        RouteCase{"install_confirmed_by_text", "POST", "/api/engines/install", "{\"confirmed\":\"true\"}",
                  "400 Bad Request", "{\"error\":\"Installation requires explicit confirmation\"}"},
        RouteCase{"install_confirmed_by_number", "POST", "/api/engines/install", "{\"confirmed\":1}",
                  "400 Bad Request", "{\"error\":\"Installation requires explicit confirmation\"}"},
        RouteCase{"stop_when_idle", "POST", "/api/stop", "{}", "200 OK",
                  "{\"ok\":true,\"message\":\"No managed iPerf process is running\"}"},
        RouteCase{"route_path_with_trailing_slash", "POST", "/api/stop/", "{}", "404 Not Found", ""},
        RouteCase{"route_path_in_capitals", "POST", "/API/STOP", "{}", "404 Not Found", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A request without an Origin header passes, as the PUT shows. One with an Origin passes when it
// names the console's own address and port.
TEST_F(ConsoleHttp, CrossOriginStateChangesAreRefused) {
  ParsedReply refused = post("/api/stop", "{}", "Origin: http://evil.example\r\n");
  EXPECT_EQ(refused.status_line, "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(refused.body, "{\"error\":\"Cross-origin requests are not allowed\"}");
  EXPECT_EQ(status_of(put("/api/transports", "{}")), "200 OK");
  ParsedReply same = post("/api/stop", "{}", "Origin: http://127.0.0.1:" + std::to_string(console->port()) + "\r\n");
  EXPECT_EQ(same.status_line, "HTTP/1.0 200 OK");
}

TEST_F(ConsoleHttp, RequestsMustNameTheConsoleByALoopbackName) {
  // The first host has the right port under a foreign name, the second a loopback address with the
  // wrong port, so each part is tested alone. The head is written by hand because exchange() would
  // add the valid Host.
  for (const std::string& host : {std::string("attacker.example:") + std::to_string(console->port()),
                                  std::string("127.0.0.1:1")}) {
    RawConnection connection(console->port());
    connection.send("GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    ParsedReply reply = testing::parse_reply(connection.read_all());
    EXPECT_EQ(reply.status_line, "HTTP/1.0 403 Forbidden") << host;
    EXPECT_EQ(reply.body, "{\"error\":\"Requests must address this console by its local name\"}");
  }
  RawConnection by_name(console->port());
  by_name.send("GET /api/status HTTP/1.1\r\nHost: localhost:" + std::to_string(console->port()) + "\r\n\r\n");
  EXPECT_EQ(testing::parse_reply(by_name.read_all()).status_line, "HTTP/1.0 200 OK");
}

TEST_F(ConsoleHttp, ClientThatStopsSendingIsDisconnected) {
  RawConnection connection(console->port());
  // Announces ten bytes and sends one, so the console is left waiting for the other nine.
  connection.send("POST /api/stop HTTP/1.1\r\n" + host() + "Content-Length: 10\r\n\r\n{");
  const auto started = std::chrono::steady_clock::now();
  // No reply is expected, only the end of the connection. An empty read could also mean 40 s of
  // silence, which is why closed() is checked too. With the lower bound below, the console must
  // give up no sooner than 29 s and within the 40 s.
  EXPECT_EQ(connection.read_all(40s), "");
  EXPECT_TRUE(connection.closed());
  EXPECT_GE(std::chrono::steady_clock::now() - started, 29s);
}

}  // namespace
}  // namespace skymeter::web
