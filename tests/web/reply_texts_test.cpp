/*
 * Compares the console's small text helpers with exact expected results: dates, quoted and escaped
 * text, the error page, file types, and the origin and host checks. Each test calls plain
 * functions and needs no connection or files. The quoting cases run as a table, one test per row,
 * and the other tests list their cases inline.
 */
#include "web/reply_texts.hpp"

#include <gtest/gtest.h>

#include "named_rows.hpp"

#include "web/mime_types.hpp"
#include "web/request_guard.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

// The middle value is 9075 whole days plus 31777 seconds, which is 08:49:37. Day 0 was a Thursday
// and 9075 leaves 3 when divided by 7, so it is a Sunday. The day keeps its leading zero.
TEST(HttpDate, IsAnImfFixdateInGmt) {
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(http_date(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(http_date(1766341805), "Sun, 21 Dec 2025 18:30:05 GMT");
}

// `name` becomes the last part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};

class QuotedText : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedText, StaysOnOneLine) { EXPECT_EQ(quoted_text(GetParam().text), GetParam().quoted); }

// Double quotes are used only when the text has a single quote and no double one; with both, the
// single quote is escaped. Escapes count characters, not bytes: C2 85 is one character and gives
// one \x85, while a stray FF becomes the replacement character EF BF BD.
INSTANTIATE_TEST_SUITE_P(Cases, QuotedText,
                         ::testing::Values(QuoteCase{"plain", "abc", "'abc'"},
                                           QuoteCase{"single_quote_inside", "it's", "\"it's\""},
                                           QuoteCase{"both_quotes", "a'b\"c", "'a\\'b\"c'"},
                                           QuoteCase{"controls", "a\nb\tc\x01", "'a\\nb\\tc\\x01'"},
                                           QuoteCase{"backslash", "a\\b", "'a\\\\b'"},
                                           QuoteCase{"non_ascii_kept", "caf\xc3\xa9", "'caf\xc3\xa9'"},
                                           QuoteCase{"c1_control", "\xc2\x85", "'\\x85'"},
                                           QuoteCase{"invalid_utf8_repaired", "\xff", "'\xef\xbf\xbd'"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the quoted form, line ends also come out as hex, \x0d\x0a, and no quotes are added.
TEST(LogText, ControlCharactersAreEscaped) {
  EXPECT_EQ(escape_control_characters("GET /\x1b[2J\r\n\x7f ok"), "GET /\\x1b[2J\\x0d\\x0a\\x7f ok");
}

TEST(ErrorPage, EscapesMessageAndExplanation) {
  const std::string page = error_page_html(501, "Unsupported method ('<X>')", "a & b");
  EXPECT_NE(page.find("<title>Error response</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>Error response</h1>"), std::string::npos);
  EXPECT_NE(page.find("<p>Error code: 501</p>"), std::string::npos);
  EXPECT_NE(page.find("<p>Message: Unsupported method (&#x27;&lt;X&gt;&#x27;).</p>"), std::string::npos);
  EXPECT_NE(page.find("<p>Error code explanation: 501 - a &amp; b.</p>"), std::string::npos);
}

// Case is ignored and only the part after the last dot counts, so app.tar.gz is typed by gz. A
// leading dot starts no suffix, and a trailing dot leaves none.
TEST(MimeTypes, ByTheLastSuffix) {
  EXPECT_EQ(mime_type_of("report.html"), "text/html");
  EXPECT_EQ(mime_type_of("REPORT.HTML"), "text/html");
  EXPECT_EQ(mime_type_of("metrics.csv"), "text/csv");
  EXPECT_EQ(mime_type_of("raw.txt"), "text/plain");
  EXPECT_EQ(mime_type_of("summary.json"), "application/json");
  EXPECT_EQ(mime_type_of("report_bundle.zip"), "application/zip");
  EXPECT_EQ(mime_type_of("app.tar.gz"), "application/gzip");
  EXPECT_EQ(mime_type_of("style.css"), "text/css");
  EXPECT_EQ(mime_type_of("icon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_of("manifest.sha256"), std::nullopt);
  EXPECT_EQ(mime_type_of(".html"), std::nullopt);
  EXPECT_EQ(mime_type_of("README"), std::nullopt);
  EXPECT_EQ(mime_type_of("name."), std::nullopt);
}

TEST(SameOrigin, IsHttpFollowedByTheHost) {
  EXPECT_TRUE(is_same_origin("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_TRUE(is_same_origin("http://LOCALHOST:8080", "localhost:8080"));
  EXPECT_FALSE(is_same_origin("https://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_FALSE(is_same_origin("http://127.0.0.1:8080/", "127.0.0.1:8080"));
  EXPECT_FALSE(is_same_origin("http://", ""));
}

TEST(LocalHost, LoopbackNamesWithTheConsolesPort) {
  EXPECT_TRUE(is_local_host_header("127.0.0.1:8080", 8080));
  EXPECT_TRUE(is_local_host_header("localhost.:8080", 8080));
  EXPECT_TRUE(is_local_host_header("localhost", 80));
  EXPECT_TRUE(is_local_host_header("[::1]", 80));
  EXPECT_FALSE(is_local_host_header("127.0.0.1:08080x", 8080));
  EXPECT_FALSE(is_local_host_header("127.0.0.1:", 8080));
  EXPECT_FALSE(is_local_host_header("127.0.0.01:8080", 8080));
  EXPECT_FALSE(is_local_host_header("[::1]x:8080", 8080));
  EXPECT_FALSE(is_local_host_header("[::2]:8080", 8080));
  EXPECT_FALSE(is_local_host_header("localhost:80:8080", 8080));
}

}  // namespace
}  // namespace skymeter::web
