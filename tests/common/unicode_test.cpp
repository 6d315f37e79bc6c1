/*
 * Checks the UTF-8 and Unicode helpers: validation, repair, counting, cutting, conversion,
 * trimming, case mapping and digit values. Most tests walk a table of named rows, and texts are
 * spelled as byte escapes so that the exact encoding is visible. One rule links the groups:
 * ill-formed input never makes a text function fail, but is read as if each bad part were U+FFFD.
 * The repair table fixes how many replacements a bad part gives, and the length, cut, trim and
 * case mapping tests expect results that agree with it.
 */
#include "common/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace skymeter {
namespace {

// The bytes are a std::string, not a C string, because one row has a NUL inside and needs an
// explicit length.
struct ValidityCase {
  const char* name;
  std::string bytes;
  bool valid;
};

TEST(Utf8Validity, AcceptsOnlyWellFormedText) {
  // Some literals are split in two, such as "\x80" "0123456789", because a hex escape takes in
  // every hex digit that follows it. The rows with long ASCII runs put the deciding bytes at
  // offsets 16, 17 and 10, so a check that skips ASCII in blocks must still examine what comes
  // after or between the runs.
  const ValidityCase cases[] = {
      {"empty", "", true},
      {"ascii", "iperf3 -c host", true},
      {"two byte", "h\xC3\xA9llo", true},
      {"three byte", "\xE2\x82\xAC", true},
      {"four byte", "\xF0\x9F\x98\x80", true},
      {"highest code point", "\xF4\x8F\xBF\xBF", true},
      {"nul inside", std::string("a\0b", 3), true},
      {"lone continuation", "\x80", false},
      {"overlong slash", "\xC0\xAF", false},
      {"overlong three byte", "\xE0\x80\xAF", false},
      {"overlong four byte", "\xF0\x80\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"truncated", "\xE2\x82", false},
      {"five byte lead", "\xF8\x88\x80\x80\x80", false},
      {"byte FF", "a\xFF", false},
      {"ill-formed after a long ascii run", "0123456789abcdef\xC3", false},
      {"well-formed after a long ascii run", "0123456789abcdefg\xC3\xA9 ms", true},
      {"surrogate between long ascii runs", "0123456789\xED\xA0\x80" "0123456789", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
  }
}

TEST(AsciiPrefix, EndsAtTheFirstByteBeyondAscii) {
  // Every length up to a few words, and every place for the first byte beyond ASCII.
  for (std::size_t length = 0; length <= 40; ++length) {
    const std::string ascii(length, 'a');
    EXPECT_EQ(ascii_prefix_length(ascii), length);
    // The empty text has no place for such a byte, so length 0 is covered only by the check above.
    for (std::size_t at = 0; at < length; ++at) {
      std::string text = ascii;
      text[at] = '\xC3';
      // A second non-ASCII byte right behind the first catches a search that finds the wrong one
      // within a block. With length 3 and at 1 the bytes are a, C3, FF and the answer must be 1,
      // not 2.
      if (at + 1 < length) text[at + 1] = '\xFF';
      SCOPED_TRACE(std::to_string(length) + " bytes, first beyond ASCII at " + std::to_string(at));
      EXPECT_EQ(ascii_prefix_length(text), at);
    }
  }
  // NUL and 7F are the lowest and highest ASCII values, and both count towards the prefix. The
  // explicit length keeps the NUL from ending the text.
  EXPECT_EQ(ascii_prefix_length(std::string("a\0\x7F", 3)), 3u);
}

struct RepairCase {
  const char* name;
  std::string bytes;
  std::string repaired;
};

// The UTF-8 form of U+FFFD. It is a macro because the tables rely on the compiler joining
// neighbouring string literals, which a constant could not do.
#define REPLACEMENT "\xEF\xBF\xBD"

// A bad part extends for as long as it could still begin a well-formed sequence. E2 82 could, so
// it gives one replacement; 80 can never follow E0, so E0 80 80 gives three. The mixed row splits
// into E1 80, E2, F0 91 92 and F1 BF, hence four replacements before the A.
TEST(Utf8Repair, OneReplacementPerMaximalIllFormedSubsequence) {
  const RepairCase cases[] = {
      {"valid text unchanged", "h\xC3\xA9llo", "h\xC3\xA9llo"},
      {"lone continuation", "\x80", REPLACEMENT},
      {"overlong pair is two", "\xC0\xAF", REPLACEMENT REPLACEMENT},
      {"overlong triple is three", "\xE0\x80\x80", REPLACEMENT REPLACEMENT REPLACEMENT},
      {"surrogate is three", "\xED\xA0\x80", REPLACEMENT REPLACEMENT REPLACEMENT},
      {"beyond U+10FFFF is four", "\xF4\x90\x80\x80", REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT},
      {"truncated at the end is one", "\xE2\x82", REPLACEMENT},
      {"truncated before ascii", "\xE2\x82" "A", REPLACEMENT "A"},
      {"truncated four byte", "\xF0\x9F\x98x", REPLACEMENT "x"},
      {"byte FF between letters", "a\xFF" "b", "a" REPLACEMENT "b"},
      {"mixed truncations", "\xE1\x80\xE2\xF0\x91\x92\xF1\xBF" "A",
       REPLACEMENT REPLACEMENT REPLACEMENT REPLACEMENT "A"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(repair_utf8(row.bytes), row.repaired);
    EXPECT_TRUE(is_valid_utf8(repair_utf8(row.bytes)));
  }
}

TEST(CodePoints, LengthCountsCodePoints) {
  EXPECT_EQ(code_point_length(""), 0u);
  EXPECT_EQ(code_point_length("h\xC3\xA9llo"), 5u);
  // Five bytes but two code points, so neither bytes nor UTF-16 units are being counted.
  EXPECT_EQ(code_point_length("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(code_point_length("\xC0\xAF"), 2u);  // as many as the repaired text has
}

struct CutCase {
  const char* name;
  std::string text;
  // A number of code points, not bytes: the first row asks for 2 and keeps 3 bytes.
  std::size_t count;
  std::string kept;
};

// Repair comes before counting, so a replacement uses up one of the allowed code points: a, FF, b,
// c cut to 2 keeps the a and U+FFFD, four bytes in all. A count beyond the end returns the whole
// text.
TEST(CodePoints, CutKeepsTheFirstCodePoints) {
  const CutCase cases[] = {
      {"accent kept whole", "h\xC3\xA9llo", 2, "h\xC3\xA9"},
      {"zero", "h\xC3\xA9llo", 0, ""},
      {"longer than the text", "h\xC3\xA9llo", 64, "h\xC3\xA9llo"},
      {"four byte character", "\xF0\x9F\x98\x80" "ab", 1, "\xF0\x9F\x98\x80"},
      {"ill-formed part repaired", "a\xFF" "bc", 2, "a" REPLACEMENT},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(cut_code_points(row.text, row.count), row.kept);
  }
}

TEST(CodePoints, DecodeAndEncodeRoundTrip) {
  EXPECT_EQ(to_code_points("h\xC3\xA9\xF0\x9F\x98\x80"), (std::u32string{U'h', U'\u00E9', U'\U0001F600'}));
  // Decoding ill-formed bytes loses them: encoding the result gives U+FFFD, not the original FF.
  // Only well-formed text survives the round trip.
  EXPECT_EQ(to_code_points("a\xFF"), (std::u32string{U'a', U'\uFFFD'}));
  EXPECT_EQ(from_code_points(U"h\u00E9\U0001F600"), "h\xC3\xA9\xF0\x9F\x98\x80");
  std::string out;
  append_utf8(out, U'\u20AC');
  append_utf8(out, 0xD800);     // a surrogate has no UTF-8 form
  append_utf8(out, 0x110000);  // nor has anything beyond the last code point
  // append_utf8 adds to the text already there, so the one string shows the results of all three
  // calls in order.
  EXPECT_EQ(out, "\xE2\x82\xAC" REPLACEMENT REPLACEMENT);
}

struct SpaceCase {
  const char* name;
  char32_t code_point;
  bool space;
};

// The property is wider than ASCII blanks, yet leaves out two invisible characters, U+200B and
// U+FEFF, despite the former's name. Trimming therefore keeps them too.
TEST(UnicodeSpace, FollowsTheWhiteSpaceProperty) {
  const SpaceCase cases[] = {
      {"blank", U' ', true},
      {"tab", U'\t', true},
      {"line feed", U'\n', true},
      {"carriage return", U'\r', true},
      {"next line", U'\u0085', true},
      {"no-break space", U'\u00A0', true},
      {"ogham space mark", U'\u1680', true},
      {"en quad", U'\u2000', true},
      {"line separator", U'\u2028', true},
      {"paragraph separator", U'\u2029', true},
      {"ideographic space", U'\u3000', true},
      {"zero width space", U'\u200B', false},
      {"byte order mark", U'\uFEFF', false},
      {"letter", U'x', false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_unicode_space(row.code_point), row.space);
  }
}

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

// Spaces of several bytes must go as whole code points: an ideographic space is three bytes at
// each end. Trimming also repairs what it keeps, so the result can be longer than the input even
// after losing its blanks.
TEST(UnicodeSpace, TrimRemovesWhiteSpaceAtBothEnds) {
  const TrimCase cases[] = {
      {"tab and line feed", "\t\nhost\t\n", "host"},
      {"ideographic space", "\xE3\x80\x80host\xE3\x80\x80", "host"},
      {"no-break space", "\xC2\xA0host\xC2\xA0", "host"},
      {"line separator", "\xE2\x80\xA8host\xE2\x80\xA8", "host"},
      {"inner space kept", " a b ", "a b"},
      {"only space", " \xE3\x80\x80\t", ""},
      {"empty", "", ""},
      {"zero width space kept", "\xE2\x80\x8Bhost", "\xE2\x80\x8Bhost"},
      {"ill-formed repaired", " a\xFF ", "a" REPLACEMENT},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(trim_unicode(row.text), row.trimmed);
  }
}

// One input with its three mappings. They are separate texts because a mapping may change the
// length, as when one sharp s becomes SS.
struct CaseMappingCase {
  const char* name;
  std::string text;
  std::string lower;
  std::string upper;
  std::string folded;
};

TEST(CaseMapping, FullMappingsOfTheRootLocale) {
  const CaseMappingCase cases[] = {
      {"dotted capital I", "\xC4\xB0PERF3", "i\xCC\x87perf3", "\xC4\xB0PERF3", "i\xCC\x87perf3"},
      {"sharp s", "stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE", "strasse"},
      {"title case digraph", "\xC7\x85", "\xC7\x86", "\xC7\x84", "\xC7\x86"},
      {"final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},
      {"n preceded by apostrophe", "\xC5\x89", "\xC5\x89", "\xCA\xBCN", "\xCA\xBCn"},
      {"fi ligature", "\xEF\xAC\x81", "\xEF\xAC\x81", "FI", "fi"},
      {"capital I lowers to dotted i", "I", "i", "I", "i"},
      {"ascii", "TCP udp", "tcp udp", "TCP UDP", "tcp udp"},
      {"empty", "", "", "", ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(to_lower_full(row.text), row.lower);
    EXPECT_EQ(to_upper_full(row.text), row.upper);
    EXPECT_EQ(case_fold_full(row.text), row.folded);
  }
}

// Comparisons that ignore case need folding, since lower case alone keeps the sharp s and the two
// spellings would stay different.
TEST(CaseMapping, FoldingMakesSharpSEqualToDoubleS) {
  EXPECT_EQ(case_fold_full("Stra\xC3\x9F" "e"), case_fold_full("STRASSE"));
  EXPECT_EQ(case_fold_full("STRASSE"), "strasse");
}

TEST(CaseMapping, IllFormedInputIsRepairedNotFatal) {
  EXPECT_EQ(to_lower_full("A\xFF" "B\xC0"), "a" REPLACEMENT "b" REPLACEMENT);
  EXPECT_EQ(to_upper_full("\xED\xA0\x80x"), REPLACEMENT REPLACEMENT REPLACEMENT "X");
  EXPECT_EQ(case_fold_full("\xE2\x82"), REPLACEMENT);
}

struct DigitCase {
  const char* name;
  char32_t code_point;
  // -1 stands for no decimal digit. Zero is a real digit value, so a caller must test for a
  // negative result, not for zero.
  int value;
};

// Having a numeric meaning is not enough: superscript two and the Roman numeral give -1, while
// digits of other scripts give the same values as ASCII ones.
TEST(DecimalDigits, ValueOfEveryDecimalDigit) {
  const DigitCase cases[] = {
      {"ascii zero", U'0', 0},
      {"ascii nine", U'9', 9},
      {"arabic-indic three", U'\u0663', 3},
      {"fullwidth three", U'\uFF13', 3},
      {"lao three", U'\u0ED3', 3},
      {"mathematical bold seven", U'\U0001D7D5', 7},
      {"superscript two is no decimal digit", U'\u00B2', -1},
      {"roman numeral is no decimal digit", U'\u2163', -1},
      {"letter", U'a', -1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decimal_digit_value(row.code_point), row.value);
  }
}

}  // namespace
}  // namespace skymeter
