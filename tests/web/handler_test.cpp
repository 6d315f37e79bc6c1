#include "web/handler.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "frame_harness.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Exchange;
using testing::FrameHarness;
using testing::json_request;
using testing::pinned_log_line;
using testing::request_text;

const std::string SERVER = "Skymeter/3.5.40 Boost/1.81";

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A frame whose routes echo what they receive and fail on request.
class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest() {
    harness.frame.static_root = folder / "static";
    auto& routes = harness.frame.routes;
    routes.get.push_back(Route{"/api/text", PathMatch::exact, [](Handler& handler, const RouteRequest& request) {
                                 handler.send_json(Json{{"text", "h\xc3\xa9llo \xe2\x82\xac"}, {"query", request.query}});
                               }});
    routes.get.push_back(Route{"/api/prefix/", PathMatch::prefix, [](Handler& handler, const RouteRequest& request) {
                                 handler.send_json(Json{{"path", request.path}});
                               }});
    for (auto* table : {&routes.get, &routes.put, &routes.post}) {
      table->push_back(Route{"/fail/invalid", PathMatch::exact,
                             [](Handler&, const RouteRequest&) { throw_invalid_value("bad value"); }});
      table->push_back(Route{"/fail/missing", PathMatch::exact,
                             [](Handler&, const RouteRequest&) { throw_not_found("no such thing"); }});
      table->push_back(Route{"/fail/conflict", PathMatch::exact,
                             [](Handler&, const RouteRequest&) { throw_state_conflict("busy"); }});
      table->push_back(Route{"/fail/denied", PathMatch::exact,
                             [](Handler&, const RouteRequest&) { throw_permission_denied("not for you"); }});
      table->push_back(Route{"/fail/other", PathMatch::exact,
                             [](Handler&, const RouteRequest&) { throw_other_failure("it broke"); }});
      table->push_back(Route{"/fail/std", PathMatch::exact,
                             [](Handler&, const RouteRequest&) { throw std::runtime_error("plain failure"); }});
    }
    for (auto* table : {&routes.put, &routes.post}) {
      table->push_back(Route{"/echo", PathMatch::exact, [](Handler& handler, const RouteRequest& request) {
                               handler.send_json(Json{{"body", request.body}, {"path", request.path}});
                             }});
    }
  }

  skymeter::testing::TempFolder folder;
  FrameHarness harness;
};

TEST_F(HandlerTest, JsonReplyHeadIsByteForByteWithUtf8CountedInBytes) {
  Exchange exchange = harness.exchange(request_text("GET", "/api/text?x=1"));

  const std::string body = "{\"text\":\"h\xc3\xa9llo \xe2\x82\xac\",\"query\":\"x=1\"}";
  EXPECT_EQ(exchange.bytes, "HTTP/1.0 200 OK\r\n"
                            "Server: " + SERVER + "\r\n"
                            "Date: Sun, 21 Dec 2025 18:30:05 GMT\r\n"
                            "Content-Type: application/json; charset=utf-8\r\n"
                            "Content-Length: " + std::to_string(body.size()) + "\r\n"
                            "Cache-Control: no-store\r\n"
                            "X-Content-Type-Options: nosniff\r\n"
                            "\r\n" + body);
  EXPECT_EQ(body.size(), 35u);
  EXPECT_THAT(exchange.log, ElementsAre(pinned_log_line("\"GET /api/text?x=1 HTTP/1.1\" 200 -")));
  EXPECT_TRUE(exchange.finished);
}

TEST_F(HandlerTest, AccessLineCarriesTheClientAddressAndAnyVersionTheClientSent) {
  Exchange exchange = harness.exchange("GET /api/text HTTP/1.0\r\nHost: localhost:8080\r\n\r\n",
                                       MemoryStream::AtEnd::closes, "127.0.0.9");
  EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 200 OK");
  EXPECT_THAT(exchange.log, ElementsAre(pinned_log_line("\"GET /api/text HTTP/1.0\" 200 -", "127.0.0.9")));
}

TEST_F(HandlerTest, PathWithoutRouteGetsTheNotFoundPageAndTwoLogLines) {
  Exchange exchange = harness.exchange(request_text("GET", "/api/nothing"));

  const std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Error response</title>\n"
      "</head>\n<body>\n<h1>Error response</h1>\n<p>Error code: 404</p>\n<p>Message: Not Found.</p>\n"
      "<p>Error code explanation: 404 - Nothing matches the given URI.</p>\n</body>\n</html>\n";
  EXPECT_EQ(exchange.bytes, "HTTP/1.0 404 Not Found\r\n"
                            "Server: " + SERVER + "\r\n"
                            "Date: Sun, 21 Dec 2025 18:30:05 GMT\r\n"
                            "Connection: close\r\n"
                            "Content-Type: text/html;charset=utf-8\r\n"
                            "Content-Length: " + std::to_string(page.size()) + "\r\n"
                            "\r\n" + page);
  EXPECT_THAT(exchange.log, ElementsAre(pinned_log_line("code 404, message Not Found"),
                                        pinned_log_line("\"GET /api/nothing HTTP/1.1\" 404 -")));
}

TEST_F(HandlerTest, OtherMethodsGetTheUnsupportedMethodPage) {
  Exchange removal = harness.exchange(request_text("DELETE", "/api/status"));
  EXPECT_EQ(removal.reply.status_line, "HTTP/1.0 501 Unsupported method ('DELETE')");
  EXPECT_THAT(removal.reply.body, HasSubstr("<p>Message: Unsupported method (&#x27;DELETE&#x27;).</p>"));
  EXPECT_THAT(removal.reply.body,
              HasSubstr("<p>Error code explanation: 501 - Server does not support this operation.</p>"));
  EXPECT_THAT(removal.log, ElementsAre(pinned_log_line("code 501, message Unsupported method ('DELETE')"),
                                       pinned_log_line("\"DELETE /api/status HTTP/1.1\" 501 -")));

  Exchange head = harness.exchange(request_text("HEAD", "/"));
  EXPECT_EQ(head.reply.status_line, "HTTP/1.0 501 Unsupported method ('HEAD')");
  EXPECT_THAT(head.reply.header_names(), ElementsAre("Server", "Date", "Connection", "Content-Type", "Content-Length"));
  EXPECT_NE(head.reply.header("Content-Length"), "0");
  EXPECT_EQ(head.reply.body, "");
}

TEST_F(HandlerTest, MalformedHeadsGetAStandardPageBeforeAnyDispatcher) {
  Exchange negative = harness.exchange("POST /echo HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: -1\r\n\r\n{}");
  EXPECT_THAT(negative.reply.status_line, ::testing::StartsWith("HTTP/1.0 400 Bad request ("));
  EXPECT_EQ(negative.reply.header("Content-Type"), "text/html;charset=utf-8");
  ASSERT_EQ(negative.log.size(), 2u);
  EXPECT_EQ(negative.log[1], pinned_log_line("\"POST /echo HTTP/1.1\" 400 -"));

  Exchange huge = harness.exchange("GET / HTTP/1.1\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n");
  EXPECT_EQ(huge.reply.status_line, "HTTP/1.0 431 Request Header Fields Too Large");
}

TEST_F(HandlerTest, ControlCharactersNeverReachTheLogRaw) {
  Exchange exchange = harness.exchange(request_text("GET", "/api/nothing\x1b[31m"));
  EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 400 Bad request (bad target)");
  ASSERT_EQ(exchange.log.size(), 2u);
  EXPECT_EQ(exchange.log[1], pinned_log_line("\"GET /api/nothing\\x1b[31m HTTP/1.1\" 400 -"));
}

TEST_F(HandlerTest, ClientThatGoesAwayBeforeAWholeHeadGetsNothing) {
  Exchange closed = harness.exchange("GET /api/text HTTP/1.1\r\nHost: 127");
  EXPECT_EQ(closed.bytes, "");
  EXPECT_THAT(closed.log, ElementsAre());
  EXPECT_TRUE(closed.finished);

  Exchange stalled = harness.exchange("GET /api/text HTTP/1.1\r\nHost: 127", MemoryStream::AtEnd::stalls);
  EXPECT_EQ(stalled.bytes, "");
  EXPECT_TRUE(stalled.finished);
}

TEST_F(HandlerTest, BodyThatStopsArrivingEndsTheConnectionWithoutAReply) {
  std::string request = request_text("POST", "/echo", {"Content-Length: 10"}, "{\"a\"");
  Exchange stalled = harness.exchange(request, MemoryStream::AtEnd::stalls);
  EXPECT_EQ(stalled.bytes, "");
  EXPECT_THAT(stalled.log, ElementsAre());
  Exchange cut = harness.exchange(request, MemoryStream::AtEnd::closes);
  EXPECT_EQ(cut.bytes, "");
}

struct BodyCase {
  const char* name;
  std::string request;
  int status;
  std::string body;
};

std::string with_length(const std::string& length, const std::string& body) {
  return request_text("POST", "/echo", {"Content-Length: " + length}, body);
}

std::string two_million_bytes_of_json() {
  std::string body = "{\"pad\":\"";
  body += std::string(2000000 - body.size() - 2, 'x');
  body += "\"}";
  return body;
}

class JsonBodyRules : public HandlerTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(JsonBodyRules, AnswerWithTheExpectedStatusAndBody) {
  const BodyCase& row = GetParam();
  Exchange exchange = harness.exchange(row.request);
  EXPECT_EQ(exchange.reply.status_line.substr(0, 12), "HTTP/1.0 " + std::to_string(row.status));
  if (!row.body.empty()) {
    EXPECT_EQ(exchange.reply.body, row.body);
  }
  EXPECT_EQ(exchange.reply.header("Content-Type"), "application/json; charset=utf-8");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonBodyRules,
    ::testing::Values(
        BodyCase{"missing_length", request_text("POST", "/echo"), 400, "{\"error\":\"A JSON request body is required\"}"},
        BodyCase{"zero_length", with_length("0", ""), 400, "{\"error\":\"A JSON request body is required\"}"},
        BodyCase{"one_byte_too_many", with_length("2000001", "{}"), 400,
                 "{\"error\":\"A JSON request body is required\"}"},
        BodyCase{"array", with_length("2", "[]"), 400, "{\"error\":\"JSON body must be an object\"}"},
        BodyCase{"not_json", with_length("3", "{x}"), 400,
                 "{\"error\":\"Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\"}"},
        BodyCase{"not_utf8", with_length("4", "{\"\xff\"}"), 400,
                 "{\"error\":\"'utf-8' codec can't decode byte 0xff in position 2: invalid start byte\"}"},
        BodyCase{"byte_order_mark", with_length("5", "\xef\xbb\xbf{}"), 400,
                 "{\"error\":\"Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)\"}"},
        BodyCase{"nan_member", with_length("9", "{\"n\":NaN}"), 200, "{\"body\":{\"n\":NaN},\"path\":\"/echo\"}"},
        BodyCase{"repeated_member", with_length("13", "{\"a\":1,\"a\":2}"), 200, "{\"body\":{\"a\":2},\"path\":\"/echo\"}"},
        BodyCase{"exactly_two_million_bytes",
                 with_length("2000000", two_million_bytes_of_json()), 200, ""},
        BodyCase{"unknown_path_without_body", request_text("POST", "/nothing"), 400,
                 "{\"error\":\"A JSON request body is required\"}"},
        BodyCase{"put_known_path_without_body", request_text("PUT", "/echo"), 400,
                 "{\"error\":\"A JSON request body is required\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandlerTest, PostToUnknownPathWithAnObjectGetsTheNotFoundPage) {
  Exchange exchange = harness.exchange(json_request("POST", "/nothing", "{}"));
  EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(exchange.reply.header("Content-Type"), "text/html;charset=utf-8");
}

TEST_F(HandlerTest, PutToUnknownPathNeverReadsItsBody) {
  Exchange exchange = harness.exchange(request_text("PUT", "/nothing", {"Content-Length: 8"}, "not json"));
  EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_TRUE(exchange.finished);
}

TEST_F(HandlerTest, PathMatchingRules) {
  EXPECT_EQ(harness.exchange(request_text("GET", "/api/%74ext")).reply.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(harness.exchange(request_text("GET", "/api/text/")).reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(harness.exchange(request_text("GET", "/API/TEXT")).reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(harness.exchange(json_request("PUT", "/ech%6f", "{}")).reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(harness.exchange(json_request("POST", "/ech%6f", "{}")).reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(harness.exchange(json_request("POST", "/echo/", "{}")).reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(harness.exchange(json_request("POST", "/echo?x=1", "{}")).reply.body,
            "{\"body\":{},\"path\":\"/echo\"}");
  EXPECT_EQ(harness.exchange(request_text("GET", "/api/prefix/a%2Fb")).reply.body, "{\"path\":\"/api/prefix/a/b\"}");
}

struct KindCase {
  const char* name;
  const char* path;
  int get_status;
  int put_status;
  int post_status;
  const char* message;
};

class ErrorKindStatus : public HandlerTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(ErrorKindStatus, FollowsTheTableOfEachMethod) {
  const KindCase& row = GetParam();
  const std::string error = std::string("{\"error\":\"") + row.message + "\"}";
  for (const auto& [exchange, status] :
       {std::pair{harness.exchange(request_text("GET", row.path)), row.get_status},
        std::pair{harness.exchange(json_request("PUT", row.path, "{}")), row.put_status},
        std::pair{harness.exchange(json_request("POST", row.path, "{}")), row.post_status}}) {
    EXPECT_EQ(exchange.reply.status_line.substr(9, 3), std::to_string(status)) << exchange.reply.status_line;
    EXPECT_EQ(exchange.reply.body, error);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorKindStatus,
                         ::testing::Values(KindCase{"invalid_value", "/fail/invalid", 500, 400, 400, "bad value"},
                                           KindCase{"not_found", "/fail/missing", 404, 500, 400, "no such thing"},
                                           KindCase{"state_conflict", "/fail/conflict", 500, 400, 409, "busy"},
                                           KindCase{"permission_denied", "/fail/denied", 500, 500, 403, "not for you"},
                                           KindCase{"other_failure", "/fail/other", 500, 500, 500, "it broke"},
                                           KindCase{"any_other_exception", "/fail/std", 500, 500, 500, "plain failure"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandlerTest, ReasonPhrasesOfTheStatusesSent) {
  EXPECT_EQ(harness.exchange(json_request("POST", "/fail/invalid", "{}")).reply.status_line, "HTTP/1.0 400 Bad Request");
  EXPECT_EQ(harness.exchange(json_request("POST", "/fail/denied", "{}")).reply.status_line, "HTTP/1.0 403 Forbidden");
  EXPECT_EQ(harness.exchange(json_request("POST", "/fail/conflict", "{}")).reply.status_line, "HTTP/1.0 409 Conflict");
  EXPECT_EQ(harness.exchange(request_text("GET", "/fail/missing")).reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(harness.exchange(request_text("GET", "/fail/other")).reply.status_line,
            "HTTP/1.0 500 Internal Server Error");
}

TEST_F(HandlerTest, FailureAfterTheReplyBeganAddsNoErrorReply) {
  harness.frame.routes.get.push_back(Route{"/half", PathMatch::exact, [](Handler& handler, const RouteRequest&) {
                                             handler.send_json(Json{{"ok", true}});
                                             throw_other_failure("too late");
                                           }});
  Exchange exchange = harness.exchange(request_text("GET", "/half"));
  EXPECT_EQ(exchange.reply.body, "{\"ok\":true}");
  EXPECT_THAT(exchange.log, ElementsAre(pinned_log_line("\"GET /half HTTP/1.1\" 200 -"),
                                        pinned_log_line("Request failed after its reply had begun: too late")));
}

// The safety rules.

struct HostCase {
  const char* name;
  std::vector<std::string> headers;
  bool loopback_listener;
  int status;
};

class HostRule : public HandlerTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(HostRule, DecidesWhoMayAddressTheConsole) {
  const HostCase& row = GetParam();
  harness.frame.listener.loopback = row.loopback_listener;
  harness.frame.listener.host_names = {"console-host", "console-host.lan"};
  std::string request = "GET /api/text HTTP/1.1\r\n";
  for (const std::string& header : row.headers) request += header + "\r\n";
  request += "\r\n";
  Exchange exchange = harness.exchange(request);
  EXPECT_EQ(exchange.reply.status_line.substr(9, 3), std::to_string(row.status));
  if (row.status == 403) {
    EXPECT_EQ(exchange.reply.body, "{\"error\":\"Requests must address this console by its local name\"}");
    EXPECT_EQ(exchange.reply.header("Content-Type"), "application/json; charset=utf-8");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostRule,
    ::testing::Values(HostCase{"loopback_address", {"Host: 127.0.0.1:8080"}, true, 200},
                      HostCase{"other_loopback_address", {"Host: 127.8.9.10:8080"}, true, 200},
                      HostCase{"localhost", {"Host: LocalHost:8080"}, true, 200},
                      HostCase{"ipv6_loopback", {"Host: [::1]:8080"}, true, 200},
                      HostCase{"rebound_name", {"Host: attacker.example:8080"}, true, 403},
                      HostCase{"other_port", {"Host: 127.0.0.1:9090"}, true, 403},
                      HostCase{"no_port", {"Host: localhost"}, true, 403},
                      HostCase{"lan_address", {"Host: 192.168.1.20:8080"}, true, 403},
                      HostCase{"localhost_suffix", {"Host: localhost.example:8080"}, true, 403},
                      HostCase{"no_host", {}, true, 403},
                      HostCase{"beyond_loopback_localhost", {"Host: localhost:8080"}, false, 200},
                      HostCase{"beyond_loopback_ipv4_literal", {"Host: 192.168.1.20:8080"}, false, 200},
                      HostCase{"beyond_loopback_ipv6_literal", {"Host: [fe80::1]:8080"}, false, 200},
                      HostCase{"beyond_loopback_own_name", {"Host: Console-Host:8080"}, false, 200},
                      HostCase{"beyond_loopback_own_full_name", {"Host: console-host.lan.:8080"}, false, 200},
                      HostCase{"beyond_loopback_rebound_name", {"Host: evil.example:8080"}, false, 403},
                      HostCase{"beyond_loopback_own_name_as_suffix", {"Host: console-host.evil.example:8080"}, false, 403},
                      HostCase{"beyond_loopback_no_port", {"Host: 192.168.1.20"}, false, 403},
                      HostCase{"beyond_loopback_other_port", {"Host: console-host:9090"}, false, 403},
                      HostCase{"beyond_loopback_no_host", {}, false, 403}),
    [](const auto& info) { return std::string(info.param.name); });

struct OriginCase {
  const char* name;
  std::string method;
  std::string origin;
  int status;
};

class OriginRule : public HandlerTest, public ::testing::WithParamInterface<OriginCase> {};

TEST_P(OriginRule, RefusesStateChangesFromOtherOrigins) {
  const OriginCase& row = GetParam();
  std::vector<std::string> headers;
  if (!row.origin.empty()) headers.push_back("Origin: " + row.origin);
  const std::string path = row.method == "GET" ? "/api/text" : "/echo";
  Exchange exchange = harness.exchange(row.method == "GET" ? request_text("GET", path, headers)
                                                           : json_request(row.method, path, "{}", headers));
  EXPECT_EQ(exchange.reply.status_line.substr(9, 3), std::to_string(row.status));
  if (row.status == 403) {
    EXPECT_EQ(exchange.reply.body, "{\"error\":\"Cross-origin requests are not allowed\"}");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OriginRule,
                         ::testing::Values(OriginCase{"post_without_origin", "POST", "", 200},
                                           OriginCase{"post_same_origin", "POST", "http://127.0.0.1:8080", 200},
                                           OriginCase{"post_same_origin_other_case", "POST", "HTTP://127.0.0.1:8080", 200},
                                           OriginCase{"post_other_site", "POST", "https://evil.example", 403},
                                           OriginCase{"post_other_port", "POST", "http://127.0.0.1:3000", 403},
                                           OriginCase{"post_null_origin", "POST", "null", 403},
                                           OriginCase{"put_other_site", "PUT", "http://evil.example", 403},
                                           OriginCase{"get_other_site", "GET", "http://evil.example", 200}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandlerTest, RefusedRequestIsAnsweredBeforeItsBodyIsRead) {
  Exchange exchange = harness.exchange(
      request_text("POST", "/echo", {"Origin: http://evil.example", "Content-Length: 5"}, "{\"a\"}"));
  EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 403 Forbidden");
  EXPECT_THAT(exchange.log, ElementsAre(pinned_log_line("\"POST /echo HTTP/1.1\" 403 -")));
}

// The user rule: the owner of the peer's socket decides, before the other rules and before any body.

struct PeerCase {
  const char* name;
  std::string peer_address;
  platform::PeerSocketOwner owner;
  int status;
  // Where the peer's address lives.
  platform::AddressPlace place = platform::AddressPlace::elsewhere;
};

class PeerRule : public HandlerTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerRule, ServesOnlyTheConsolesUserAndRoot) {
  const PeerCase& row = GetParam();
  harness.frame.console_user = 1000;
  std::vector<platform::TcpConnectionEnds> asked;
  harness.frame.peer_owner = [&row, &asked](const platform::TcpConnectionEnds& ends) {
    asked.push_back(ends);
    return row.owner;
  };
  harness.frame.address_place = [&row](std::string_view) { return row.place; };
  harness.connection_ends = platform::TcpConnectionEnds{{"127.0.0.1", 8080}, {row.peer_address, 45678}};
  Exchange exchange = harness.exchange(json_request("POST", "/echo", "{\"a\":1}"), MemoryStream::AtEnd::closes,
                                       row.peer_address);
  EXPECT_EQ(exchange.reply.status_line.substr(9, 3), std::to_string(row.status));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked.front().local.address, "127.0.0.1");
  EXPECT_EQ(asked.front().local.port, 8080);
  EXPECT_EQ(asked.front().peer.address, row.peer_address);
  EXPECT_EQ(asked.front().peer.port, 45678);
  if (row.status == 403) {
    EXPECT_EQ(exchange.reply.body, "{\"error\":\"Only the user who started this console may use it\"}");
    EXPECT_EQ(exchange.reply.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_THAT(exchange.log, ElementsAre(pinned_log_line("\"POST /echo HTTP/1.1\" 403 -", row.peer_address)));
  } else {
    EXPECT_EQ(exchange.reply.body, "{\"body\":{\"a\":1},\"path\":\"/echo\"}");
  }
}

using platform::PeerSocketOwner;
using platform::PeerSocketState;
INSTANTIATE_TEST_SUITE_P(
    Cases, PeerRule,
    ::testing::Values(PeerCase{"own_user", "127.0.0.1", {PeerSocketState::owned, 1000}, 200},
                      PeerCase{"root", "127.0.0.1", {PeerSocketState::owned, 0}, 200},
                      PeerCase{"other_user", "127.0.0.1", {PeerSocketState::owned, 1001}, 403},
                      PeerCase{"nobody", "127.0.0.1", {PeerSocketState::owned, 65534}, 403},
                      PeerCase{"closed_socket", "127.0.0.1", {PeerSocketState::ownerless, 0}, 403},
                      PeerCase{"loopback_socket_not_found", "127.0.0.1", {PeerSocketState::not_found, 0}, 403},
                      PeerCase{"other_user_through_a_network_address", "192.168.1.20", {PeerSocketState::owned, 1001}, 403},
                      PeerCase{"another_machine", "192.168.1.20", {PeerSocketState::not_found, 0}, 200},
                      PeerCase{"gone_from_an_address_of_this_machine", "192.168.1.20", {PeerSocketState::not_found, 0},
                               403, platform::AddressPlace::this_machine}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HandlerTest, OtherUsersGetNoOtherReplyEither) {
  harness.frame.peer_owner = [](const platform::TcpConnectionEnds&) {
    return platform::PeerSocketOwner{platform::PeerSocketState::owned, 4242};
  };
  harness.frame.console_user = 1000;
  harness.connection_ends = platform::TcpConnectionEnds{{"127.0.0.1", 8080}, {"127.0.0.1", 45678}};
  // Neither an unknown method nor a foreign Host gets past the user rule.
  for (const std::string& request : {request_text("DELETE", "/api/text"),
                                     std::string("GET /api/text HTTP/1.1\r\nHost: evil.example:8080\r\n\r\n")}) {
    Exchange exchange = harness.exchange(request);
    EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 403 Forbidden") << request;
    EXPECT_EQ(exchange.reply.body, "{\"error\":\"Only the user who started this console may use it\"}");
  }
}

// Static files.

class StaticFiles : public HandlerTest {
 protected:
  StaticFiles() {
    write_bytes(folder / "static" / "index.html", "<html>console</html>");
    write_bytes(folder / "static" / "app" / "main.js", "console.log(1);");
    write_bytes(folder / "static" / "data.unknownkind", "?");
    write_bytes(folder / "secret.txt", "secret");
    std::filesystem::create_symlink(folder / "secret.txt", folder / "static" / "escape.txt");
    std::filesystem::create_symlink(folder / "static" / "app" / "main.js", folder / "static" / "inside.js");
  }
};

TEST_F(StaticFiles, IndexIsServedAtTheRootAndByName) {
  for (const char* path : {"/", "/index.html", "/?v=2"}) {
    Exchange exchange = harness.exchange(request_text("GET", path));
    EXPECT_EQ(exchange.bytes, "HTTP/1.0 200 OK\r\n"
                              "Server: " + SERVER + "\r\n"
                              "Date: Sun, 21 Dec 2025 18:30:05 GMT\r\n"
                              "Content-Type: text/html\r\n"
                              "Content-Length: 20\r\n"
                              "X-Content-Type-Options: nosniff\r\n"
                              "Cache-Control: no-store\r\n"
                              "\r\n"
                              "<html>console</html>")
        << path;
  }
}

TEST_F(StaticFiles, MissingIndexIsAJsonNotFound) {
  std::filesystem::remove(folder / "static" / "index.html");
  Exchange exchange = harness.exchange(request_text("GET", "/"));
  EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(exchange.reply.body, "{\"error\":\"index.html\"}");
}

struct StaticCase {
  const char* name;
  const char* target;
  int status;
  const char* body;  // empty: the standard 404 page
};

class StaticPaths : public StaticFiles, public ::testing::WithParamInterface<StaticCase> {};

TEST_P(StaticPaths, ServeOnlyWhatLiesBelowTheFolder) {
  const StaticCase& row = GetParam();
  Exchange exchange = harness.exchange(request_text("GET", row.target));
  EXPECT_EQ(exchange.reply.status_line.substr(9, 3), std::to_string(row.status));
  if (std::string(row.body).empty()) {
    EXPECT_EQ(exchange.reply.header("Content-Type"), "text/html;charset=utf-8");
    EXPECT_THAT(exchange.reply.body, HasSubstr("Nothing matches the given URI"));
  } else {
    EXPECT_EQ(exchange.reply.body, row.body);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StaticPaths,
    ::testing::Values(StaticCase{"file_in_a_subfolder", "/static/app/main.js", 200, "console.log(1);"},
                      StaticCase{"link_inside_the_folder", "/static/inside.js", 200, "console.log(1);"},
                      StaticCase{"dots_inside_the_folder", "/static/app/../app/main.js", 200, "console.log(1);"},
                      StaticCase{"climbing_out", "/static/../secret.txt", 404, ""},
                      StaticCase{"climbing_out_escaped_dots", "/static/%2e%2e/secret.txt", 404, ""},
                      StaticCase{"climbing_out_escaped_slash", "/static/..%2fsecret.txt", 404, ""},
                      StaticCase{"climbing_out_far", "/static/app/../../../../etc/passwd", 404, ""},
                      StaticCase{"absolute_path", "/static//etc/passwd", 404, ""},
                      StaticCase{"link_out_of_the_folder", "/static/escape.txt", 404, ""},
                      StaticCase{"the_folder_itself", "/static/", 404, ""},
                      StaticCase{"the_folder_through_dots", "/static/app/..", 404, ""},
                      StaticCase{"nul_byte", "/static/app/main.js%00.png", 404, ""},
                      StaticCase{"missing_file", "/static/app/gone.js", 404, "{\"error\":\"gone.js\"}"},
                      StaticCase{"subfolder", "/static/app", 404, "{\"error\":\"app\"}"},
                      StaticCase{"subfolder_with_slash", "/static/app/", 404, "{\"error\":\"app\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StaticFiles, ContentTypeComesFromTheName) {
  EXPECT_EQ(harness.exchange(request_text("GET", "/static/app/main.js")).reply.header("Content-Type"),
            "text/javascript");
  EXPECT_EQ(harness.exchange(request_text("GET", "/static/data.unknownkind")).reply.header("Content-Type"),
            "application/octet-stream");
}

// send_file with download names.

class FileReplies : public HandlerTest {
 protected:
  void add_file_route(const std::string& path, std::filesystem::path file, std::string download_name) {
    harness.frame.routes.get.push_back(
        Route{path, PathMatch::exact, [file, download_name](Handler& handler, const RouteRequest&) {
                handler.send_file(file, download_name);
              }});
  }
};

TEST_F(FileReplies, DownloadNameIsSlugged) {
  write_bytes(folder / "run" / "raw.txt", "line\n");
  write_bytes(folder / "run" / "manifest.sha256", "abc  raw.txt\n");
  add_file_route("/blanks", folder / "run" / "raw.txt", "my run - raw.txt");
  add_file_route("/nothing-left", folder / "run" / "raw.txt", "***");
  add_file_route("/long", folder / "run" / "raw.txt", std::string(170, 'r') + "-metrics.csv");
  add_file_route("/manifest", folder / "run" / "manifest.sha256", "");

  Exchange blanks = harness.exchange(request_text("GET", "/blanks"));
  EXPECT_THAT(blanks.reply.header_names(), ElementsAre("Server", "Date", "Content-Type", "Content-Length",
                                                       "X-Content-Type-Options", "Cache-Control",
                                                       "Content-Disposition"));
  EXPECT_EQ(blanks.reply.header("Content-Disposition"), "attachment; filename=\"my-run---raw.txt\"");
  EXPECT_EQ(blanks.reply.header("Content-Type"), "text/plain");
  EXPECT_EQ(blanks.reply.body, "line\n");
  EXPECT_EQ(harness.exchange(request_text("GET", "/nothing-left")).reply.header("Content-Disposition"),
            "attachment; filename=\"raw.txt\"");
  EXPECT_EQ(harness.exchange(request_text("GET", "/long")).reply.header("Content-Disposition"),
            "attachment; filename=\"" + std::string(170, 'r') + "-metrics.c\"");
  Exchange manifest = harness.exchange(request_text("GET", "/manifest"));
  EXPECT_EQ(manifest.reply.header("Content-Type"), "application/octet-stream");
  EXPECT_FALSE(manifest.reply.has_header("Content-Disposition"));
}

TEST_F(FileReplies, LargeFileGoesOutInPiecesWithItsExactLength) {
  std::string content;
  for (int index = 0; content.size() < 3 * 1024 * 1024; ++index) content += std::to_string(index) + "\n";
  write_bytes(folder / "big.csv", content);
  add_file_route("/big", folder / "big.csv", "");
  MemoryStream stream(request_text("GET", "/big"));
  Handler(harness.frame, stream, "127.0.0.1").handle();
  testing::ParsedReply reply = testing::parse_reply(stream.output());
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(content.size()));
  EXPECT_EQ(reply.body, content);
  EXPECT_GT(stream.write_calls(), 4u);
}

TEST_F(FileReplies, ClientThatLeavesDuringAFileEndsQuietly) {
  write_bytes(folder / "big.bin", std::string(2 * 1024 * 1024, 'b'));
  add_file_route("/big", folder / "big.bin", "");
  MemoryStream stream(request_text("GET", "/big"));
  stream.close_after(1000);
  std::vector<std::string> log;
  harness.frame.log = [&log](std::string_view line) { log.emplace_back(line); };
  Handler(harness.frame, stream, "127.0.0.1").handle();
  EXPECT_EQ(stream.output().size(), 1000u);
  EXPECT_EQ(log.size(), 1u);
  EXPECT_TRUE(stream.finished());
}

}  // namespace
}  // namespace skymeter::web
