// The text form of a value, and which values count as empty (false-like). Lists and records print as Python's repr does.

#include "common/text_form.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace skymeter {
namespace {

// Both constants are built through numeric_limits because C++ has no literal for infinity or NaN.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// One row carries a value and everything the four functions must say about it. The empty flag also
// yields the expected truth_value and text_or_empty results, so a row cannot state them
// inconsistently.
struct TextFormCase {
  const char* name;
  // The JSON kind matters as much as the number: Json(0), Json(0.0) and Json(false) are all empty
  // yet print as 0, 0.0 and False.
  Json value;
  std::string text;
  bool empty;
};

TEST(TextForm, EveryKindOfValue) {
  // The rows for 1e15 and 1e16 sit on either side of the switch to exponent form: the first prints
  // in full with a trailing .0, the second as 1e+16. A container is empty by its size, not its
  // content, so [0] is not empty. The last row has z before a and must print that way, so records
  // keep insertion order rather than sorting keys.
  const TextFormCase cases[] = {
      {"text", Json("Lab Link #2"), "Lab Link #2", false},
      {"text with spaces kept", Json("  padded "), "  padded ", false},
      {"empty text", Json(""), "", true},
      {"non-ASCII text", Json("caf\xC3\xA9"), "caf\xC3\xA9", false},
      {"null", Json(nullptr), "None", true},
      {"true", Json(true), "True", false},
      {"false", Json(false), "False", true},
      {"integer", Json(42), "42", false},
      {"negative integer", Json(-7), "-7", false},
      {"integer zero", Json(0), "0", true},
      {"unsigned", Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615", false},
      {"unsigned zero", Json(std::uint64_t{0}), "0", true},
      {"whole real", Json(2.0), "2.0", false},
      {"real", Json(2.5), "2.5", false},
      {"real zero", Json(0.0), "0.0", true},
      {"negative real zero", Json(-0.0), "-0.0", true},
      {"small real", Json(1e-05), "1e-05", false},
      {"large real", Json(1e16), "1e+16", false},
      {"1e15", Json(1e15), "1000000000000000.0", false},
      {"bound 0.5", Json(0.5), "0.5", false},
      {"bound 60.0", Json(60.0), "60.0", false},
      {"nan", Json(nan_value), "nan", false},  // not equal to zero: not empty
      {"inf", Json(inf), "inf", false},
      {"-inf", Json(-inf), "-inf", false},
      {"empty list", Json::array(), "[]", true},
      {"empty record", Json::object(), "{}", true},
      {"list of zero", Json::array({0}), "[0]", false},
      {"record of null", Json::object({{"k", nullptr}}), "{'k': None}", false},
      {"mixed list", Json::array({"a", 1, nullptr, true, 2.5, Json::object({{"k", "v"}})}),
       "['a', 1, None, True, 2.5, {'k': 'v'}]", false},
      {"nested", Json::array({Json::array(), Json::object(), Json::array({false, 1.0, 1e16})}),
       "[[], {}, [False, 1.0, 1e+16]]", false},
      {"record in order", Json::object({{"z", 1}, {"a", Json::array({"x"})}}), "{'z': 1, 'a': ['x']}", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(text_form(row.value), row.text);
    EXPECT_EQ(counts_as_empty(row.value), row.empty);
    EXPECT_EQ(truth_value(row.value), !row.empty);
    // An empty value loses its text here: integer zero has the text form "0" but gives "", while
    // NaN still gives "nan".
    EXPECT_EQ(text_or_empty(row.value), row.empty ? "" : row.text);
  }
}

TEST(TextForm, BooleansAreNotNumbers) {
  // true must not print as 1, false must not print as 0 and false counts as empty as a boolean.
  EXPECT_EQ(text_form(Json(true)), "True");
  EXPECT_EQ(text_form(Json(false)), "False");
  // Booleans next to the equal numbers show that the distinction also holds for list elements.
  EXPECT_EQ(text_form(Json::array({true, 1, false, 0})), "[True, 1, False, 0]");
  EXPECT_EQ(text_or_empty(Json(false)), "");
  EXPECT_EQ(text_or_empty(Json(true)), "True");
}

struct ReprCase {
  const char* name;
  std::string text;
  std::string printed;  // text_form of a list holding the text
};

TEST(TextForm, TextsInsideListsPrintAsPythonRepr) {
  const ReprCase cases[] = {
      {"plain", "a", "['a']"},
      {"single quote", "it's", "[\"it's\"]"},
      {"double quote", "say \"hi\"", "['say \"hi\"']"},
      {"both quotes", "both ' \"", "['both \\' \"']"},
      {"tab", "tab\there", "['tab\\there']"},
      {"newline and return", "a\nb\r", "['a\\nb\\r']"},
      {"backslash", "back\\slash", "['back\\\\slash']"},
      {"control characters", std::string("\x00\x7f", 2), "['\\x00\\x7f']"},
      {"C1 control and no-break space", "\xC2\x85\xC2\xA0", "['\\x85\\xa0']"},
      {"printable non-ASCII kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "['\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80']"},
      {"zero width space", "\xE2\x80\x8B", "['\\u200b']"},
      {"language tag", "\xF3\xA0\x80\x81", "['\\U000e0001']"},
      {"invalid UTF-8", "a\xFF", "['a\xEF\xBF\xBD']"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The list around the text is essential, since a bare text prints unchanged, without quotes or
    // escapes.
    EXPECT_EQ(text_form(Json::array({row.text})), row.printed);
  }
  // Record keys follow the same quoting rule as values, and each text picks its quotes separately.
  EXPECT_EQ(text_form(Json::object({{"it's", "x"}})), "{\"it's\": 'x'}");
}

}  // namespace
}  // namespace skymeter
