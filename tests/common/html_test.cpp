/*
 * Checks HTML escaping with a table of named inputs, each run as a test of its own.
 */
#include "common/html.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skymeter {
namespace {

struct EscapeCase {
  const char* name;
  std::string input;
  std::string expected;
};

class HtmlEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(HtmlEscapeTest, EscapesMarkupCharacters) {
  EXPECT_EQ(html_escape(GetParam().input), GetParam().expected);
}

// The ampersand of "&quot;" is escaped too, so text that is already escaped gains a second layer.
// The control character row passes the length 7 because its text holds a NUL, where a plain
// literal would end early. Case names use letters and underscores since they become part of the
// GoogleTest test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlEscapeTest,
    ::testing::Values(
        EscapeCase{"plain_text_unchanged", "Lab-A 192.0.2.10", "Lab-A 192.0.2.10"},
        EscapeCase{"empty_text", "", ""},
        EscapeCase{"ampersand_and_angles", "a<b&c>d", "a&lt;b&amp;c&gt;d"},
        EscapeCase{"quotes", "\"x\" 'y'", "&quot;x&quot; &#x27;y&#x27;"},
        EscapeCase{"entity_escaped_again", "&quot;", "&amp;quot;"},
        EscapeCase{"script_tag", "</script><script>alert(1)</script>",
                   "&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
        EscapeCase{"non_ascii_kept", "\xc3\xa9 \xe2\x86\x92", "\xc3\xa9 \xe2\x86\x92"},
        EscapeCase{"control_characters_kept", std::string("a\nb\tc\0d", 7), std::string("a\nb\tc\0d", 7)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter
