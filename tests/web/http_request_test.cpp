/*
 * Feeds byte strings held in memory to the request parser and checks what comes out: the parsed
 * head, the body, the split target, the decoded path and the query values. The head tests go
 * through read_head, so they differ only in the bytes and in whether the stream closes or stalls
 * after them. Rules with many cases sit in tables, where a row struct, a TestWithParam fixture and
 * one TEST_P body run once per row. No test opens a socket or leaves state behind for another.
 */
#include "web/http_request.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <string>
#include <vector>

namespace skymeter::web {
namespace {

using testing::PrintTo;

using ::testing::ElementsAre;
using ::testing::Pair;

// The at_end argument decides what the parser meets after the last byte: a peer that hung up
// (closes) or one that stays connected and silent (stalls). The deadline is a point in time, taken
// anew for each call.
HeadResult read_head(const std::string& bytes, MemoryStream::AtEnd at_end = MemoryStream::AtEnd::closes) {
  MemoryStream stream(bytes, at_end);
  return read_request_head(stream, SteadyClock::now() + std::chrono::seconds(5));
}

TEST(RequestHead, ReadsTheLineTheHeadersAndTheStartOfTheBody) {
  // The blank line is followed by only 5 of the 7 announced body bytes. The head still counts as
  // complete, because reading it does not wait for the body.
  HeadResult head = read_head(
      "POST /api/run?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 7\r\nX-Two: a\r\nx-two: b\r\n\r\n{\"a\":");

  ASSERT_EQ(head.outcome, HeadOutcome::complete);
  EXPECT_EQ(head.request.method, "POST");
  EXPECT_EQ(head.request.target, "/api/run?x=1");
  EXPECT_EQ(head.request.version, "HTTP/1.1");
  EXPECT_EQ(head.request.request_line, "POST /api/run?x=1 HTTP/1.1");
  // Headers keep their order and spelling, and repeated names stay separate entries. The lookup
  // below ignores case and returns the first match, so "x-TWO" gives "a" and not "b".
  EXPECT_THAT(head.request.headers, ElementsAre(Pair("Host", "127.0.0.1:8080"), Pair("Content-Length", "7"),
                                                Pair("X-Two", "a"), Pair("x-two", "b")));
  EXPECT_EQ(head.request.content_length, 7u);
  EXPECT_EQ(head.request.header("x-TWO"), "a");
  EXPECT_EQ(head.request.header("Absent"), std::nullopt);
  // Body bytes that came in with the head are handed back here. They have to be passed on to
  // read_request_body, or the body would lose its start.
  EXPECT_EQ(head.rest, "{\"a\":");
}

TEST(RequestHead, ReadsAHeadThatArrivesInManyPieces) {
  // The 20,000 byte value makes a long head that is still under the 64 KiB limit, which the
  // outcome table below crosses with 70,000 bytes.
  std::string text = "GET /api/status HTTP/1.0\r\nUser-Agent: " + std::string(20000, 'u') + "\r\n\r\n";
  HeadResult head = read_head(text);
  ASSERT_EQ(head.outcome, HeadOutcome::complete);
  EXPECT_EQ(head.request.version, "HTTP/1.0");
  EXPECT_EQ(head.request.header("User-Agent")->size(), 20000u);
  // A missing Content-Length is reported as nullopt, which keeps it apart from a length of 0.
  EXPECT_EQ(head.request.content_length, std::nullopt);
}

struct HeadCase {
  // The name becomes the suffix of the test name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string bytes;
  MemoryStream::AtEnd at_end;
  HeadOutcome outcome;
};

class RequestHeadOutcome : public ::testing::TestWithParam<HeadCase> {};

TEST_P(RequestHeadOutcome, IsTheExpectedOne) {
  const HeadCase& row = GetParam();
  EXPECT_EQ(read_head(row.bytes, row.at_end).outcome, row.outcome);
}

// The two rows with the unfinished head send the same bytes; a close gives closed and silence
// gives timed_out. A Content-Length must be plain digits, so "+2" is malformed just like "-1". The
// long row has 70,000 value bytes against a limit of 65,536. The method is not checked against a
// list, so BREW passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHeadOutcome,
    ::testing::Values(
        HeadCase{"nothing_sent", "", MemoryStream::AtEnd::closes, HeadOutcome::closed},
        HeadCase{"head_cut_short", "GET / HTTP/1.1\r\nHost: x\r\n", MemoryStream::AtEnd::closes, HeadOutcome::closed},
        HeadCase{"head_that_stalls", "GET / HTTP/1.1\r\nHost: x\r\n", MemoryStream::AtEnd::stalls,
                 HeadOutcome::timed_out},
        HeadCase{"negative_content_length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
                 MemoryStream::AtEnd::closes, HeadOutcome::malformed},
        HeadCase{"signed_content_length", "POST / HTTP/1.1\r\nContent-Length: +2\r\n\r\n",
                 MemoryStream::AtEnd::closes, HeadOutcome::malformed},
        HeadCase{"no_version", "GET /\r\n\r\n", MemoryStream::AtEnd::closes, HeadOutcome::malformed},
        HeadCase{"space_in_the_header_name", "GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", MemoryStream::AtEnd::closes,
                 HeadOutcome::malformed},
        HeadCase{"head_over_64_kib",
                 "GET / HTTP/1.1\r\nX-Long: " + std::string(70000, 'a') + "\r\n\r\n", MemoryStream::AtEnd::closes,
                 HeadOutcome::too_large},
        HeadCase{"any_method_token", "BREW /pot HTTP/1.1\r\n\r\n", MemoryStream::AtEnd::closes,
                 HeadOutcome::complete}),
    [](const auto& info) { return std::string(info.param.name); });

// A request must name one host: one Host header, and an absolute-form target only with that host.
struct HostsCase {
  const char* name;
  std::string bytes;
  HeadOutcome outcome;
  // The exact words expected in HeadResult::problem, empty for a head that is accepted.
  const char* problem;
};

class RequestHeadHosts : public ::testing::TestWithParam<HostsCase> {};

TEST_P(RequestHeadHosts, NameOneHost) {
  const HostsCase& row = GetParam();
  const HeadResult head = read_head(row.bytes);
  EXPECT_EQ(head.outcome, row.outcome);
  EXPECT_EQ(head.problem, row.problem);
  // The first line, without its CR, is expected for refused heads too, so a caller can still
  // report what was asked for.
  EXPECT_EQ(head.first_line, row.bytes.substr(0, row.bytes.find('\r')));
}

// Expected whenever a second Host header is present, even if it is empty or repeats the first one
// in other letter case.
constexpr const char* TWO_HOSTS = "more than one Host header";
constexpr const char* OTHER_AUTHORITY = "the request-target names another host than the Host header";

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestHeadHosts,
    ::testing::Values(
        HostsCase{"one_host", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", HeadOutcome::complete, ""},
        HostsCase{"no_host", "GET /api/health HTTP/1.0\r\n\r\n", HeadOutcome::complete, ""},
        HostsCase{"second_host", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nHost: evil.example:8080\r\n\r\n",
                  HeadOutcome::malformed, TWO_HOSTS},
        HostsCase{"same_host_twice_in_other_case",
                  "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nX-Other: 1\r\nHOST: 127.0.0.1:8080\r\n\r\n",
                  HeadOutcome::malformed, TWO_HOSTS},
        HostsCase{"empty_second_host", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nHost:\r\n\r\n",
                  HeadOutcome::malformed, TWO_HOSTS},
        HostsCase{"foreign_authority", "GET http://evil.example:8080/api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
                  HeadOutcome::malformed, OTHER_AUTHORITY},
        HostsCase{"foreign_authority_over_https",
                  "GET https://evil.example:8080/api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
                  HeadOutcome::malformed, OTHER_AUTHORITY},
        HostsCase{"authority_with_another_port",
                  "GET http://127.0.0.1:8081/api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", HeadOutcome::malformed,
                  OTHER_AUTHORITY},
        HostsCase{"authority_without_host", "GET http://127.0.0.1:8080/api/health HTTP/1.0\r\n\r\n", HeadOutcome::malformed,
                  OTHER_AUTHORITY},
        HostsCase{"authority_only", "GET http://evil.example:8080 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
                  HeadOutcome::malformed, OTHER_AUTHORITY},
        HostsCase{"own_authority", "GET http://127.0.0.1:8080/api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n",
                  HeadOutcome::complete, ""},
        HostsCase{"own_authority_in_other_case", "GET HTTP://LocalHost:8080/api/health?x HTTP/1.1\r\nHost: localhost:8080\r\n\r\n",
                  HeadOutcome::complete, ""},
        HostsCase{"own_authority_with_user_information",
                  "GET http://user@127.0.0.1:8080/api/health HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n", HeadOutcome::complete,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestBody, TakesTheBytesReadWithTheHeadAndThenTheRest) {
  MemoryStream stream("lo, world and more");
  // Of the 13 bytes wanted, 3 come from "hel" and 10 from the stream, "lo, world ". The trailing
  // "and more" must not end up in the body.
  EXPECT_EQ(read_request_body(stream, "hel", 13, std::nullopt), "hello, world ");
}

TEST(RequestBody, EndsWithAClosedConnectionWhenThePeerStopsEarly) {
  MemoryStream stream("short");
  // Only 5 of 10 bytes arrive. The short body is not returned, so a caller cannot take it for a
  // whole one.
  EXPECT_THROW(read_request_body(stream, "", 10, std::nullopt), ConnectionClosed);
}

TEST(RequestBody, GivesUpAtTheDeadlineWhenThePeerFallsSilent) {
  MemoryStream stream("short", MemoryStream::AtEnd::stalls);
  // The deadline is already reached when the call starts, so the test does not have to wait for
  // it.
  EXPECT_THROW(read_request_body(stream, "", 10, SteadyClock::now()), ReadTimedOut);
}

struct TargetCase {
  const char* name;
  const char* target;
  const char* path;
  const char* query;
};

class TargetSplit : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetSplit, GivesPathAndQueryAsSent) {
  TargetParts parts = split_target(GetParam().target);
  EXPECT_EQ(parts.path, GetParam().path);
  EXPECT_EQ(parts.query, GetParam().query);
}

// The first question mark splits the target and later ones stay in the query. A fragment is
// dropped, escapes are left for decode_path and query_values, and an absolute form loses its
// scheme and authority. If nothing follows the authority, the path is empty and not "/".
INSTANTIATE_TEST_SUITE_P(Cases, TargetSplit,
                         ::testing::Values(TargetCase{"plain", "/api/status", "/api/status", ""},
                                           TargetCase{"query", "/api/events?since=5&x=%41", "/api/events", "since=5&x=%41"},
                                           TargetCase{"second_question_mark", "/a?b?c", "/a", "b?c"},
                                           TargetCase{"fragment_dropped", "/a?b#c", "/a", "b"},
                                           TargetCase{"escapes_kept", "/api/%73tatus", "/api/%73tatus", ""},
                                           TargetCase{"absolute_form", "http://127.0.0.1:8080/api/status?x", "/api/status", "x"},
                                           TargetCase{"absolute_form_without_path", "http://host", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DecodeCase {
  const char* name;
  const char* path;
  const char* decoded;
};

class PathDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(PathDecoding, FollowsTheEscapeRules) { EXPECT_EQ(decode_path(GetParam().path), GetParam().decoded); }

// Valid escapes become bytes, so %73 gives "s", while broken ones such as %zz stay as they are.
// Dots and slashes are decoded but not resolved: the result still contains "/../", and a caller
// that maps it to a file has to deal with that. The byte %ff is no valid UTF-8 and turns into
// U+FFFD, the three bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(Cases, PathDecoding,
                         ::testing::Values(DecodeCase{"letter", "/api/%73tatus", "/api/status"},
                                           DecodeCase{"plus_stays", "/a+b", "/a+b"},
                                           DecodeCase{"dots_and_slash", "/static/%2e%2e%2Fx", "/static/../x"},
                                           DecodeCase{"utf8", "/caf%C3%A9", "/caf\xc3\xa9"},
                                           DecodeCase{"invalid_utf8", "/%ff", "/\xef\xbf\xbd"},
                                           DecodeCase{"not_an_escape", "/100%zz%", "/100%zz%"},
                                           DecodeCase{"characters_outside_the_uri_grammar", "/a|b^c", "/a|b^c"},
                                           DecodeCase{"raw_utf8", "/caf\xc3\xa9", "/caf\xc3\xa9"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QueryValues, DecodesAFormQueryAndDropsEmptyValues) {
  EXPECT_THAT(query_values("since=&since=5&since=7", "since"), ElementsAre("5", "7"));
  // A plus sign means a space in a query, whereas decode_path leaves it alone.
  EXPECT_THAT(query_values("id=a+b%20c&other=1", "id"), ElementsAre("a b c"));
  // Names are decoded before they are compared: %64 is "d", so "i%64" matches "id".
  EXPECT_THAT(query_values("i%64=x", "id"), ElementsAre("x"));
  // A name without an equals sign counts as an empty value and is dropped.
  EXPECT_THAT(query_values("id", "id"), ElementsAre());
  EXPECT_THAT(query_values("id=%zz|", "id"), ElementsAre("%zz|"));
  EXPECT_THAT(query_values("", "id"), ElementsAre());
}

}  // namespace
}  // namespace skymeter::web
