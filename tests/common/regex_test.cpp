#include "common/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"

namespace skymeter {
namespace {

enum class Outcome { no_match, match };

struct MatchCase {
  const char* name;
  const char* pattern;
  unsigned flags;
  std::string subject;
  Outcome full;
  Outcome start;
  Outcome search;
};

TEST(RegexMatching, FullMatchStartAndSearch) {
  using enum Outcome;
  const MatchCase cases[] = {
      {"whole text", "abc", Regex::none, "abc", match, match, match},
      {"prefix only", "abc", Regex::none, "abcd", no_match, match, match},
      {"inside only", "abc", Regex::none, "xabc", no_match, no_match, match},
      {"absent", "abc", Regex::none, "xyz", no_match, no_match, no_match},
      {"full match is not fooled by an alternative", "a|ab", Regex::none, "ab", match, match, match},
      {"dollar before a final line feed", "a$", Regex::none, "a\n", no_match, match, match},
      {"full match refuses a final line feed", "a", Regex::none, "a\n", no_match, match, match},
      {"dot stops at a line feed", "a.b", Regex::none, "a\nb", no_match, no_match, no_match},
      {"dot takes a carriage return", "a.b", Regex::none, "a\rb", match, match, match},
      {"caret only at the start", "^b", Regex::none, "a\nb", no_match, no_match, no_match},
      {"bracket class excludes only the bracket", "[^]]+", Regex::none, "TX-C", match, match, match},
      {"bracket class refuses the bracket", "[^]]+", Regex::none, "TX]C", no_match, match, match},
      {"unicode digit", "\\d+", Regex::none, "\xD9\xA3", match, match, match},
      {"fullwidth digit", "\\d", Regex::none, "\xEF\xBC\x93", match, match, match},
      {"superscript is no digit", "\\d", Regex::none, "\xC2\xB2", no_match, no_match, no_match},
      {"unicode space", "a\\sb", Regex::none, "a\xE3\x80\x80" "b", match, match, match},
      {"unicode word boundary", "\\bx\\b", Regex::none, "\xC3\xA9x", no_match, no_match, no_match},
      {"case-sensitive by default", "strasse", Regex::none, "STRASSE", no_match, no_match, no_match},
      {"case-insensitive", "strasse", Regex::case_insensitive, "STRASSE", match, match, match},
      {"sharp s is not double s", "strasse", Regex::case_insensitive, "stra\xC3\x9F" "e", no_match, no_match,
       no_match},
      {"case-insensitive class", "[KMG]", Regex::case_insensitive, "k", match, match, match},
      {"case-insensitive beyond ascii", "\xC3\xA9t\xC3\xA9", Regex::case_insensitive, "\xC3\x89T\xC3\x89", match,
       match, match},
      {"ill-formed subject never matches", "a", Regex::none, "a\xFF", no_match, no_match, no_match},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Regex pattern(row.pattern, row.flags);
    EXPECT_EQ(pattern.full_match(row.subject).has_value(), row.full == match);
    EXPECT_EQ(pattern.match_start(row.subject).has_value(), row.start == match);
    EXPECT_EQ(pattern.search(row.subject).has_value(), row.search == match);
  }
}

TEST(RegexMatching, SearchReportsTheLeftmostMatch) {
  const Regex pattern("(?P<rtt>\\d+(?:\\.\\d+)?)\\s+ms");
  const std::string subject = "rtt 12.5 ms then 7 ms";
  const auto match = pattern.search(subject);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->whole(), "12.5 ms");
  EXPECT_EQ(match->start(), 4u);
  EXPECT_EQ(match->end(), 11u);
  EXPECT_EQ(match->group("rtt"), "12.5");
  // The views point into the caller's text.
  EXPECT_EQ(match->whole().data(), subject.data() + 4);
}

TEST(RegexGroups, NamedAndNumberedGroupsOfAnIntervalLine) {
  const Regex interval(
      "^\\s*\\[\\s*(?P<stream>SUM|\\d+)\\](?:\\[(?P<direction>[^]]+)\\])?\\s+(?P<start>\\d+(?:\\.\\d+)?)\\s*-\\s*"
      "(?P<end>\\d+(?:\\.\\d+)?)\\s+sec\\s+(?P<transfer>\\d+(?:\\.\\d+)?)\\s+(?P<transfer_unit>[KMG]?Bytes?)\\s+"
      "(?P<bandwidth>\\d+(?:\\.\\d+)?)\\s+(?P<bandwidth_unit>[KMG]?bits/sec)(?P<rest>.*)$",
      Regex::case_insensitive);
  struct GroupCase {
    const char* name;
    std::string line;
    const char* stream;
    std::optional<std::string_view> direction;
    const char* bandwidth_unit;
    const char* rest;
  };
  const GroupCase cases[] = {
      {"with direction", "[  5][TX-C]   0.00-1.00   sec   112 MBytes   941 Mbits/sec    0   sender\n", "5", "TX-C",
       "Mbits/sec", "    0   sender"},
      {"without direction", "[SUM]  0.0-10.0 sec  1.10 GBytes   943 Mbits/sec", "SUM", std::nullopt, "Mbits/sec", ""},
      {"lower-case units", "[ 3] 0.0-1.0 sec 10 kbytes 80 kbits/sec", "3", std::nullopt, "kbits/sec", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const auto match = interval.match_start(row.line);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group("stream"), row.stream);
    EXPECT_EQ(match->group("direction"), row.direction);
    EXPECT_EQ(match->group("bandwidth_unit"), row.bandwidth_unit);
    EXPECT_EQ(match->group("rest"), row.rest);
    EXPECT_EQ(match->group(1), match->group("stream"));
  }
}

TEST(RegexGroups, UnknownGroupIsAnError) {
  const Regex pattern("(?P<count>\\d+)");
  const auto match = pattern.search("count 3");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group(1), "3");
  EXPECT_THROW(match->group(2), Error);
  EXPECT_THROW(match->group(static_cast<std::size_t>(-1)), Error);
  EXPECT_THROW(match->group("missing"), Error);
}

TEST(RegexGroups, UnsetGroupIsNullopt) {
  const Regex pattern("(a)|(b)");
  const auto match = pattern.search("b");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group(1), std::nullopt);
  EXPECT_EQ(match->group(2), "b");
}

TEST(RegexCompile, BadPatternIsAnOtherFailureWithTheCompilerMessage) {
  try {
    Regex pattern("(?P<open>abc");
    FAIL() << "compiled";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_EQ(error.message(), "missing closing parenthesis at position 12");
  }
  EXPECT_THROW(Regex("a\xFF"), Error);
}

std::vector<std::string> spans(const std::vector<Match>& matches) {
  std::vector<std::string> out;
  for (const auto& match : matches) {
    out.push_back(std::to_string(match.start()) + "-" + std::to_string(match.end()));
  }
  return out;
}

struct FindAllCase {
  const char* name;
  const char* pattern;
  unsigned flags;
  std::string subject;
  std::vector<std::string> spans;
};

TEST(RegexFindAll, NonOverlappingLeftToRight) {
  const FindAllCase cases[] = {
      {"every rtt", "(?P<rtt>\\d+)\\s+ms", Regex::none, "1 ms 22 ms \xD9\xA3 ms", {"0-4", "5-10", "11-16"}},
      {"roles", "\\b(sender|receiver)\\b", Regex::case_insensitive, "Sender receiver_x receiver",
       {"0-6", "18-26"}},
      {"empty matches around a run", "\\d*", Regex::none, "a12b", {"0-0", "1-3", "3-3", "4-4"}},
      {"empty match steps over a whole code point", "", Regex::none, "h\xC3\xA9", {"0-0", "1-1", "3-3"}},
      {"empty then non-empty at the same place", "(?=a)|a", Regex::none, "baac", {"1-1", "1-2", "2-2", "2-3"}},
      {"none", "x", Regex::none, "abc", {}},
      {"ill-formed subject", "a", Regex::none, "a\xFF" "a", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(spans(Regex(row.pattern, row.flags).find_all(row.subject)), row.spans);
  }
}

struct ReplaceCase {
  const char* name;
  const char* pattern;
  std::string subject;
  const char* replacement;
  std::string result;
};

TEST(RegexReplaceAll, ReplacesEveryRunLiterally) {
  const ReplaceCase cases[] = {
      {"slug", "[^A-Za-z0-9._-]+", "my run: h\xC3\xA9llo/w\xC3\xB6rld!", "_", "my_run_h_llo_w_rld_"},
      {"nothing to replace", "[^A-Za-z0-9._-]+", "run-1.0_a", "_", "run-1.0_a"},
      {"replacement taken literally", "o", "foo", "$0\\1", "f$0\\1$0\\1"},
      {"empty pattern between every code point", "", "h\xC3\xA9", "-", "-h-\xC3\xA9-"},
      {"empty and non-empty runs", "x*", "abxd", "-", "-a-b--d-"},
      {"ill-formed subject repaired first", "[^A-Za-z]+", "a\xFF" "b", "_", "a_b"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Regex(row.pattern).replace_all(row.subject, row.replacement), row.result);
  }
}

TEST(RegexSharing, OneCompiledPatternServesManyThreads) {
  const Regex pattern("(?P<value>\\d+)\\s+ms", Regex::case_insensitive);
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int index = 0; index < 8; ++index) {
    threads.emplace_back([&, index] {
      const std::string subject = "value " + std::to_string(index) + " MS";
      for (int round = 0; round < 200; ++round) {
        const auto full = pattern.full_match(std::to_string(index) + " ms");
        const auto found = pattern.search(subject);
        if (!full || !found || found->group("value") != std::to_string(index)) ++failures[index];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST(RegexSharing, MovedPatternKeepsWorking) {
  Regex first("a+");
  Regex second = std::move(first);
  EXPECT_EQ(second.pattern(), "a+");
  EXPECT_TRUE(second.full_match("aaa"));
}

}  // namespace
}  // namespace skymeter
