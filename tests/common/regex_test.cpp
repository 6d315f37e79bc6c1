/*
 * Runs patterns over small texts and checks which stretch of bytes is found, how groups are read
 * and what counts as an error. Most tests walk a table: a row is compiled into a Regex, one of its
 * matching methods is called, and the resulting Match is compared by text or by byte offsets.
 * CheckedText cases run the same searches on text whose UTF-8 was validated beforehand and expect
 * equal results. A Match holds views into the subject, so the subject has to outlive it. The last
 * tests share one compiled pattern among threads and move a pattern.
 */
#include "common/regex.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/errors.hpp"

namespace skymeter {
namespace {

// Named outcomes instead of bools keep the three result columns of the table readable.
enum class Outcome { no_match, match };

struct MatchCase {
  const char* name;
  const char* pattern;
  unsigned flags;
  std::string subject;
  // The match has to cover the subject from its first byte to its last.
  Outcome full;
  // The match has to begin at the first byte but may end early.
  Outcome start;
  // The match may lie anywhere in the subject.
  Outcome search;
};

TEST(RegexMatching, FullMatchStartAndSearch) {
  using enum Outcome;
  // For a|ab on ab, the first alternative covers only one letter, so a full match has to go on to
  // the second. A dollar also matches before a final line feed, which is why a$ is found in that
  // subject but does not fill it. In [^]]+ the bracket right after the caret is a literal. The
  // last row holds an a that could match, yet the bad byte after it rules out the whole subject.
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
  // Kept in a named string because the match refers to it. The figure starts at byte 4, and its
  // seven bytes end at 11, one past the last.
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
  // The direction in brackets is optional, so its group may take no part in a match. The final
  // dollar stops before a line feed, which keeps it out of rest. Ignoring case lets kbytes and
  // kbits/sec pass the [KMG] classes.
  const Regex interval(
      "^\\s*\\[\\s*(?P<stream>SUM|\\d+)\\](?:\\[(?P<direction>[^]]+)\\])?\\s+(?P<start>\\d+(?:\\.\\d+)?)\\s*-\\s*"
      "(?P<end>\\d+(?:\\.\\d+)?)\\s+sec\\s+(?P<transfer>\\d+(?:\\.\\d+)?)\\s+(?P<transfer_unit>[KMG]?Bytes?)\\s+"
      "(?P<bandwidth>\\d+(?:\\.\\d+)?)\\s+(?P<bandwidth_unit>[KMG]?bits/sec)(?P<rest>.*)$",
      Regex::case_insensitive);
  struct GroupCase {
    const char* name;
    std::string line;
    const char* stream;
    // nullopt means that the group took no part, which differs from a group that matched empty
    // text, such as rest in the second row.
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
    // Groups are numbered by their opening parenthesis from 1, and a named group has a number too.
    // The (?: groups get none.
    EXPECT_EQ(match->group(1), match->group("stream"));
  }
}

TEST(RegexGroups, UnknownGroupIsAnError) {
  const Regex pattern("(?P<count>\\d+)");
  const auto match = pattern.search("count 3");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group(1), "3");
  EXPECT_THROW(match->group(2), Error);
  // The largest possible index: a bounds check that added one to it would wrap round to 0 and let
  // it through.
  EXPECT_THROW(match->group(static_cast<std::size_t>(-1)), Error);
  EXPECT_THROW(match->group("missing"), Error);
}

TEST(RegexGroups, UnsetGroupIsNullopt) {
  const Regex pattern("(a)|(b)");
  const auto match = pattern.search("b");
  ASSERT_TRUE(match);
  // The group exists in the pattern but its alternative was not taken, so this is an empty result,
  // not the error an unknown number gives.
  EXPECT_EQ(match->group(1), std::nullopt);
  EXPECT_EQ(match->group(2), "b");
}

TEST(RegexCompile, BadPatternIsAnOtherFailureWithTheCompilerMessage) {
  try {
    // The pattern is twelve characters long, so position 12 in the message is its end, where the
    // closing parenthesis was still missing.
    Regex pattern("(?P<open>abc");
    FAIL() << "compiled";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_EQ(error.message(), "missing closing parenthesis at position 12");
  }
  // The pattern itself must be well-formed UTF-8, not just the subject.
  EXPECT_THROW(Regex("a\xFF"), Error);
}

// Turns matches into texts such as 5-10 so that whole lists can be compared at once. The figures
// are byte offsets with the end excluded; an empty match has the same figure twice.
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
  // An empty match may directly follow a non-empty one: \d* on a12b gives 1-3 and then 3-3. After
  // an empty match the same place is tried again for a non-empty one, so (?=a)|a gives 1-1 and
  // then 1-2. If that fails, the search moves on by a whole code point: in hé it goes from 1 to 3,
  // never into the middle of the two-byte letter.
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

TEST(RegexCheckedText, AcceptsOnlyWellFormedText) {
  struct CheckCase {
    const char* name;
    std::string text;
    bool valid;
    bool ascii;
  };
  // The sixteen ASCII bytes in front of some rows make sure that a scan taking several bytes at a
  // time still notices what comes after them. Refused texts include a surrogate, a slash written
  // in two bytes, a value above U+10FFFF and a sequence cut off at the end.
  const CheckCase cases[] = {
      {"empty", "", true, true},
      {"ascii line", "[  5]   0.00-1.00   sec  1.12 MBytes  9.43 Mbits/sec", true, true},
      {"two byte after a long ascii run", "0123456789abcdef \xC3\xA9", true, false},
      {"kelvin sign", "1 \xE2\x84\xAA" "Bytes", true, false},
      {"byte FF", "a\xFF", false, false},
      {"surrogate after a long ascii run", "0123456789abcdef\xED\xA0\x80", false, false},
      {"overlong slash", "\xC0\xAF", false, false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false, false},
      {"truncated at the end", "0123456789\xE2\x84", false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::optional<CheckedText> checked = CheckedText::check(row.text);
    ASSERT_EQ(checked.has_value(), row.valid);
    if (!checked) continue;
    // Same address, not just same content: the view refers to the caller's bytes and makes no
    // copy, so the text must stay alive while it is used.
    EXPECT_EQ(checked->view().data(), row.text.data());
    EXPECT_EQ(checked->view().size(), row.text.size());
    EXPECT_EQ(checked->is_ascii(), row.ascii);
  }
}

struct SameMatchCase {
  const char* name;
  const char* pattern;
  unsigned flags;
  std::string subject;
  std::optional<std::string> found;  // the whole of the first match
  std::size_t count;                 // matches found by find_all
};

// ASCII text is matched by a byte-wise compile and other text by the Unicode one; either way, and
// checked first or not, a pattern finds the same.
TEST(RegexCheckedText, MatchesAsTheTextItself) {
  // Several rows would come out differently if text beyond ASCII were matched byte by byte:
  // ignoring case, the Kelvin sign matches k and the long s matches s, and a no-break space counts
  // as \s. Others use Unicode features, such as \p{Lu} or an accented letter in the pattern, on a
  // plain ASCII subject.
  const SameMatchCase cases[] = {
      {"word boundary in ascii", "\\bx\\b", Regex::none, "a x b x_", "x", 1},
      {"caseless class in ascii", "[KMG]?Bytes?", Regex::case_insensitive, "45.2 KBYTES 9 mbyte", "KBYTES", 2},
      {"ascii white space", "\\s+", Regex::none, "a \t\r\n\v\fb", " \t\r\n\v\f", 1},
      {"file separator is no white space", "\\s", Regex::none, "a\x1C" "b", std::nullopt, 0},
      {"ascii digits", "\\d+(?:\\.\\d+)?", Regex::none, "rtt 12.5 ms 7", "12.5", 2},
      {"dollar before a final line feed", "ms$", Regex::none, "1 ms\n", "ms", 1},
      {"dot takes a carriage return", "a.b", Regex::none, "xa\rb", "a\rb", 1},
      {"anything but a bracket", "\\[(?P<direction>[^]]+)\\]", Regex::none, "[SUM][RX-C] 0.0", "[SUM]", 2},
      {"letters beyond ascii are word characters", "\\w+", Regex::none, "caf\xC3\xA9 x", "caf\xC3\xA9", 2},
      {"kelvin sign stands for k", "k", Regex::case_insensitive, "\xE2\x84\xAA", "\xE2\x84\xAA", 1},
      {"long s stands for s", "ms", Regex::case_insensitive, "1.5 m\xC5\xBF", "m\xC5\xBF", 1},
      {"no-break space is white space", "a\\sb", Regex::none, "a\xC2\xA0" "b", "a\xC2\xA0" "b", 1},
      {"arabic-indic digit", "\\d", Regex::none, "x \xD9\xA3", "\xD9\xA3", 1},
      {"pattern beyond ascii on ascii text", "\xC3\xA9|e", Regex::case_insensitive, "E", "E", 1},
      {"property escape on ascii text", "\\p{Lu}+", Regex::none, "abCDe", "CD", 1},
      {"posix class on ascii text", "[[:punct:]]+", Regex::none, "a$+<b", "$+<", 1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const Regex pattern(row.pattern, row.flags);
    const std::optional<CheckedText> checked = CheckedText::check(row.subject);
    ASSERT_TRUE(checked);
    const std::optional<Match> found = pattern.search(row.subject);
    const std::optional<Match> found_checked = pattern.search(*checked);
    ASSERT_EQ(found.has_value(), row.found.has_value());
    // Both results must agree with the table on whether there is a match before either is
    // dereferenced below.
    ASSERT_EQ(found_checked.has_value(), row.found.has_value());
    if (row.found) {
      EXPECT_EQ(found->whole(), *row.found);
      EXPECT_EQ(found_checked->whole(), *row.found);
      EXPECT_EQ(found_checked->start(), found->start());
    }
    EXPECT_EQ(pattern.find_all(row.subject).size(), row.count);
    // Comparing offsets shows that the two ways agree on each match, not just on their number.
    EXPECT_EQ(spans(pattern.find_all(*checked)), spans(pattern.find_all(row.subject)));
    EXPECT_EQ(pattern.match_start(*checked).has_value(), pattern.match_start(row.subject).has_value());
  }
}

TEST(RegexCheckedText, GroupsOfAMatchAreCheckedText) {
  // Two patterns work in sequence: the first splits off the rest of a line, and the second
  // searches that rest as CheckedText taken from the match.
  const Regex interval("^\\[(?P<stream>\\d+)\\](?P<rest>.*)$", Regex::case_insensitive);
  const Regex rtt("(?P<rtt>\\d+)\\s+ms", Regex::case_insensitive);
  struct GroupCase {
    const char* name;
    std::string line;
    bool ascii;
    std::optional<std::string_view> rtt;
  };
  const GroupCase cases[] = {
      {"ascii rest", "[5] 12 ms sender", true, "12"},
      {"rest beyond ascii", "[5] \xD9\xA3 m\xC5\xBF receiver", false, "\xD9\xA3"},
      {"rest without the figure", "[5] sender", true, std::nullopt},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const std::optional<CheckedText> line = CheckedText::check(row.line);
    ASSERT_TRUE(line);
    const std::optional<Match> match = interval.match_start(*line);
    ASSERT_TRUE(match);
    // Group 2 is rest, since stream opens first. The result can go straight into another search
    // without a new call of check.
    const std::optional<CheckedText> rest = match->checked_group(2);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->view(), match->group("rest"));
    // The flag matters for the second search: the rest beyond ASCII holds an Arabic-Indic digit
    // and a long s, which \d and ms find only under Unicode rules.
    EXPECT_EQ(rest->is_ascii(), row.ascii);
    const std::optional<Match> found = rtt.search(*rest);
    ASSERT_EQ(found.has_value(), row.rtt.has_value());
    if (found) {
      EXPECT_EQ(found->group("rtt"), row.rtt);
    }
  }
  const Regex optional_group("(a)?b");
  const auto unset = optional_group.search(*CheckedText::check("b"));
  ASSERT_TRUE(unset);
  // An optional group that took no part gives an empty result, while number 2, which the pattern
  // does not have, throws, in line with group().
  EXPECT_FALSE(unset->checked_group(1).has_value());
  EXPECT_THROW(unset->checked_group(2), Error);
}

TEST(RegexGroups, ManyGroupsAfterFewOnOneThread) {
  // One thread's match data grows for the larger pattern; a match of more groups than a match keeps
  // inline stays whole when copied.
  const Regex few("(?P<one>a)");
  // Twelve groups plus the whole match make thirteen spans, numbered 0 to 12, so group 13 below is
  // the first one out of range.
  const Regex many("(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(?P<last>l)");
  ASSERT_TRUE(few.search("xa"));
  std::vector<Match> kept;
  for (int round = 0; round < 3; ++round) {
    const std::optional<Match> match = many.search("-abcdefghijkl-");
    ASSERT_TRUE(match);
    // The copy is taken before the small pattern runs on the same thread. Later rounds also make
    // the vector grow, which moves or copies the matches already kept.
    kept.push_back(*match);
    const std::optional<Match> small = few.search("a");
    ASSERT_TRUE(small);
    EXPECT_EQ(small->group("one"), "a");
  }
  // Checked after all rounds, so a kept match that still shared storage with a later search would
  // show wrong groups here.
  for (const Match& match : kept) {
    EXPECT_EQ(match.whole(), "abcdefghijkl");
    EXPECT_EQ(match.group(11), "k");
    EXPECT_EQ(match.group("last"), "l");
    EXPECT_THROW(match.group(13), Error);
  }
}

struct ReplaceCase {
  const char* name;
  const char* pattern;
  std::string subject;
  // Inserted as it stands: $0 and \1 are plain characters, not references to groups.
  const char* replacement;
  std::string result;
};

TEST(RegexReplaceAll, ReplacesEveryRunLiterally) {
  // A run is replaced as a unit, so the colon and space in the slug row become one underscore. For
  // x* on abxd, the run x and the empty match behind it each give a dash, hence the two before d.
  // An ill-formed subject is not refused as in matching: the bad byte becomes U+FFFD, which is no
  // letter, and then an underscore.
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
  // One counter for each thread. A thread touches just its own element, so no lock is needed, and
  // the main thread reads them after the joins.
  std::vector<int> failures(8, 0);
  for (int index = 0; index < 8; ++index) {
    // The index is captured by value because the loop changes it while threads run. The rest is
    // captured by reference and has to outlive the threads.
    threads.emplace_back([&, index] {
      const std::string subject = "value " + std::to_string(index) + " MS";
      for (int round = 0; round < 200; ++round) {
        // The subject is a temporary that is gone after this statement, so only the presence of
        // this match is tested. The search below uses a named string, because its group is read
        // afterwards.
        const auto full = pattern.full_match(std::to_string(index) + " ms");
        const auto found = pattern.search(subject);
        if (!full || !found || found->group("value") != std::to_string(index)) ++failures[index];
      }
    });
  }
  // Joining comes before the counters are read, and before the vector is destroyed, since
  // destroying a thread that is still joinable ends the program.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

TEST(RegexSharing, MovedPatternKeepsWorking) {
  Regex first("a+");
  // After the move, both the pattern text and the ability to match must have gone over to second;
  // first is not used again.
  Regex second = std::move(first);
  EXPECT_EQ(second.pattern(), "a+");
  EXPECT_TRUE(second.full_match("aaa"));
}

}  // namespace
}  // namespace skymeter
