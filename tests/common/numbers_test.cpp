// Number readers and number forms: the grammars behind checked_int and checked_float, and the number
// texts the system writes (shortest repr, %g, fixed decimals, rounding of the exact double).
// Expected texts are those Python 3 gives for the same calls.

#include "common/numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace skymeter {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------------------
// float_repr (Python repr(float))
// ---------------------------------------------------------------------------------------------

struct ReprCase {
  double value;
  // Non-finite values are spelled inf and nan here, unlike the Infinity and NaN of the JSON
  // writer.
  const char* text;
};

TEST(FloatRepr, MatchesPythonRepr) {
  // The text is the shortest one that reads back to the same double: 2.675 needs four digits, 1.0
  // / 3.0 needs sixteen. Rows stand on both sides of the change of notation: 9999999999999998.0 is
  // positional and 1e+16 is not. The exponent has at least two digits and always a sign. The
  // extremes are the largest double, the smallest normal one and the smallest subnormal, 5e-324.
  const ReprCase cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.0, "2.0"},
      {99.0, "99.0"},
      {1000000.0, "1000000.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {2.675, "2.675"},
      {-2.5, "-2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456789.125, "123456789.125"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {1e-05, "1e-05"},
      {-2.5e-07, "-2.5e-07"},
      {1.5e-10, "1.5e-10"},
      {1e15, "1000000000000000.0"},
      {999999999999999.9, "999999999999999.9"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e20, "1.5e+20"},
      {1e22, "1e+22"},
      {1e100, "1e+100"},
      {-1e300, "-1e+300"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {inf, "inf"},
      {-inf, "-inf"},
      {nan_value, "nan"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    // Comparing text instead of values tells -0.0 from 0.0 and lets the NaN row be checked like
    // the others.
    EXPECT_EQ(float_repr(row.value), row.text);
  }
}

// ---------------------------------------------------------------------------------------------
// format_g (%g) and format_fixed (%.Nf)
// ---------------------------------------------------------------------------------------------

struct GCase {
  double value;
  // Counts significant digits, not digits after the point: 0.000123456789 with 6 gives
  // 0.000123457.
  int precision;
  const char* text;
};

TEST(FormatG, MatchesPrintfPercentG) {
  // Trailing zeros are dropped, so 100.0 gives 100. The notation is chosen after rounding:
  // 999999.5 rounds to 1000000, whose exponent 6 is no longer below the precision, hence 1e+06. By
  // the same rule 12.0 at one digit gives 1e+01.
  const GCase cases[] = {
      {0.0, 6, "0"},
      {-0.0, 6, "-0"},
      {1.0, 6, "1"},
      {1.5, 6, "1.5"},
      {100.0, 6, "100"},
      {123456.0, 6, "123456"},
      {1234567.0, 6, "1.23457e+06"},
      {999999.5, 6, "1e+06"},
      {0.0001, 6, "0.0001"},
      {0.00001, 6, "1e-05"},
      {0.000123456789, 6, "0.000123457"},
      {3.14159265358979, 6, "3.14159"},
      {2.5, 1, "2"},  // the exact tie goes to even
      {3.5, 1, "4"},
      {0.125, 2, "0.12"},
      {1e16, 6, "1e+16"},
      {1e100, 6, "1e+100"},
      {-2.5e-07, 6, "-2.5e-07"},
      {12.0, 0, "1e+01"},  // precision 0 counts as 1
      {0.1, 17, "0.10000000000000001"},
      {inf, 6, "inf"},
      {-inf, 6, "-inf"},
      {nan_value, 6, "nan"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(format_g(row.value, row.precision), row.text);
  }
  // Called without a precision, so a changed default would show here.
  EXPECT_EQ(format_g(1234567.0), "1.23457e+06");  // default precision 6
}

struct FixedCase {
  double value;
  // Digits after the point, zeros included, so 0.0 with 2 gives 0.00.
  int decimals;
  const char* text;
};

TEST(FormatFixed, WritesTheExactDoubleRounded) {
  // Rounding looks at the exact binary value, not at its short decimal text. 0.375 is a true tie
  // and goes to the even digit, 0.38; 1.005 is stored slightly below the half and gives 1.00. With
  // 20 decimals, 0.1 shows the digits behind its short form. The sign survives a result of zero,
  // as in -0.00, and large values such as 1e20 never change to an exponent.
  const FixedCase cases[] = {
      {0.0, 2, "0.00"},
      {-0.0, 1, "-0.0"},
      {1.0, 0, "1"},
      {2.5, 0, "2"},   // exact tie: even
      {3.5, 0, "4"},
      {0.125, 2, "0.12"},  // exact tie: even
      {0.375, 2, "0.38"},
      {2.675, 2, "2.67"},  // the double lies below the half
      {1.005, 2, "1.00"},
      {-1.25, 1, "-1.2"},
      {0.1, 20, "0.10000000000000000555"},
      {1e20, 1, "100000000000000000000.0"},
      {123.456, 3, "123.456"},
      {-0.004, 2, "-0.00"},
      {inf, 2, "inf"},
      {-inf, 2, "-inf"},
      {nan_value, 2, "nan"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(format_fixed(row.value, row.decimals), row.text);
  }
}

// ---------------------------------------------------------------------------------------------
// round_half_even (Python round(x, n)) and round_to_integer (Python round(x))
// ---------------------------------------------------------------------------------------------

struct RoundCase {
  double value;
  int decimals;
  const char* repr;  // float_repr of the result
};

TEST(RoundHalfEven, RoundsTheExactDoubleTiesToEven) {
  // Negative decimals round to tens, hundreds and so on: 25.0 is a tie and goes to 20, 35.0 goes
  // to 40, but 15.5 is no tie and simply goes to the nearer 20. Extreme counts must not overflow a
  // scale factor: 400 decimals leave 5e-324 as it is, and -400 turns 12345.0 into zero. A negative
  // value that rounds to zero keeps its sign, so -0.4 gives -0.0.
  const RoundCase cases[] = {
      {2.675, 2, "2.67"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {2.5, 0, "2.0"},
      {3.5, 0, "4.0"},
      {-2.5, 0, "-2.0"},
      {0.5, 0, "0.0"},
      {1.5, 0, "2.0"},
      {-0.4, 0, "-0.0"},
      {1.005, 2, "1.0"},
      {2.0, 3, "2.0"},
      {1234.5678, 1, "1234.6"},
      {99.995, 2, "100.0"},  // the double lies above the half: the carry reaches the integer part
      {0.1 + 0.2, 10, "0.3"},
      {1e-05, 3, "0.0"},
      {1e300, 5, "1e+300"},
      {5e-324, 400, "5e-324"},  // more decimals than any double has: unchanged
      {25.0, -1, "20.0"},       // negative decimals: ties to even too
      {35.0, -1, "40.0"},
      {15.5, -1, "20.0"},
      {1234.0, -2, "1200.0"},
      {-1250.0, -2, "-1200.0"},
      {49.0, -2, "0.0"},
      {51.0, -2, "100.0"},
      {12345.0, -400, "0.0"},
  };
  for (const auto& row : cases) {
    // The input goes into the trace as well, since several rows share a result, 0.0 for one, and
    // the result alone would not tell which row failed.
    SCOPED_TRACE(std::string(row.repr) + " from " + float_repr(row.value));
    EXPECT_EQ(float_repr(round_half_even(row.value, row.decimals)), row.repr);
  }
}

TEST(RoundHalfEven, NonFiniteValuesStay) {
  EXPECT_EQ(round_half_even(inf, 2), inf);
  EXPECT_EQ(round_half_even(-inf, 0), -inf);
  // An equality check would fail even for a correct result, because NaN never equals itself.
  EXPECT_TRUE(std::isnan(round_half_even(nan_value, 2)));
}

TEST(RoundToInteger, TiesGoToEven) {
  // Unlike round_half_even, a zero result has no sign here: -0.5 and -0.4 give 0.0, as an integer
  // zero would. 4503599627370497 is 2^52 + 1, where doubles are 1 apart; adding 0.5 and taking the
  // floor would give ...498. 1e300 shows that the result must not pass through a 64-bit integer.
  // The decimals column is 0 throughout and is not passed on.
  const RoundCase cases[] = {
      {0.5, 0, "0.0"},   {1.5, 0, "2.0"},   {2.5, 0, "2.0"},      {-0.5, 0, "0.0"},
      {-1.5, 0, "-2.0"}, {-2.5, 0, "-2.0"}, {2.4999, 0, "2.0"},   {2.5000001, 0, "3.0"},
      {-0.4, 0, "0.0"},  {7.0, 0, "7.0"},   {1e300, 0, "1e+300"}, {4503599627370497.0, 0, "4503599627370497.0"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(float_repr(row.value));
    EXPECT_EQ(float_repr(round_to_integer(row.value)), row.repr);
  }
}

TEST(IntegerText, WritesDecimal) {
  EXPECT_EQ(integer_text(0), "0");
  EXPECT_EQ(integer_text(-42), "-42");
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  // The minimum has no positive counterpart in 64 bits, so a writer that negated first and then
  // wrote the digits would overflow here.
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

// ---------------------------------------------------------------------------------------------
// parse_integer_text (Python int(text))
// ---------------------------------------------------------------------------------------------

using Status = IntegerText::Status;

struct IntegerCase {
  const char* name;
  std::string text;
  Status status;
  // Compared only when the status is ok; rows with another status hold 0 to fill the field.
  std::int64_t value;
};

TEST(ParseIntegerText, FollowsTheIntGrammar) {
  // White space, Unicode kinds included, may surround the number but not stand inside it. One
  // underscore may stand between two digits, nowhere else. Decimal digits of different scripts may
  // be mixed, while superscript two is no decimal digit. Grammar comes before range: twenty nines
  // are too_large, but the same digits followed by x are invalid, so reading cannot stop at the
  // overflow.
  const IntegerCase cases[] = {
      {"plain", "42", Status::ok, 42},
      {"zero", "0", Status::ok, 0},
      {"minus zero", "-0", Status::ok, 0},
      {"leading zeros", "007", Status::ok, 7},
      {"plus sign", "+5", Status::ok, 5},
      {"minus sign", "-17", Status::ok, -17},
      {"spaces around", " 42 ", Status::ok, 42},
      {"tabs and newlines around", "\t\n42\r\n", Status::ok, 42},
      {"unicode space around", "\xE2\x80\x83" "42\xC2\xA0", Status::ok, 42},  // EM SPACE, NO-BREAK SPACE
      {"underscore", "1_000", Status::ok, 1000},
      {"underscores", "1_000_000", Status::ok, 1000000},
      {"underscore after zero", "0_7", Status::ok, 7},
      {"arabic-indic digits", "\xD9\xA1\xD9\xA2\xD9\xA3", Status::ok, 123},  // ١٢٣
      {"devanagari digits", "\xE0\xA5\xAA\xE0\xA5\xA8", Status::ok, 42},      // ४२
      {"fullwidth digits", "\xEF\xBC\x91\xEF\xBC\x90", Status::ok, 10},       // １０
      {"mixed scripts", "1\xD9\xA2" "3", Status::ok, 123},
      {"largest", "9223372036854775807", Status::ok, std::numeric_limits<std::int64_t>::max()},
      {"smallest", "-9223372036854775808", Status::ok, std::numeric_limits<std::int64_t>::min()},
      {"one beyond the largest", "9223372036854775808", Status::too_large, 0},
      {"one beyond the smallest", "-9223372036854775809", Status::too_small, 0},
      {"twenty nines", "99999999999999999999", Status::too_large, 0},
      {"twenty nines negative", "-99999999999999999999", Status::too_small, 0},
      {"very long", std::string(400, '9'), Status::too_large, 0},
      {"empty", "", Status::invalid, 0},
      {"only spaces", "   ", Status::invalid, 0},
      {"sign only", "-", Status::invalid, 0},
      {"double sign", "+-1", Status::invalid, 0},
      {"double underscore", "1__000", Status::invalid, 0},
      {"leading underscore", "_1", Status::invalid, 0},
      {"trailing underscore", "1_", Status::invalid, 0},
      {"underscore after sign", "-_1", Status::invalid, 0},
      {"fraction", "2.5", Status::invalid, 0},
      {"whole with point", "2.0", Status::invalid, 0},
      {"exponent", "1e3", Status::invalid, 0},
      {"hex", "0x10", Status::invalid, 0},
      {"inner space", "1 000", Status::invalid, 0},
      {"comma", "1,000", Status::invalid, 0},
      {"letters", "abc", Status::invalid, 0},
      {"superscript two is not decimal", "\xC2\xB2", Status::invalid, 0},
      {"invalid utf-8", "4\xFF" "2", Status::invalid, 0},
      {"invalid but too long", "99999999999999999999x", Status::invalid, 0},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const IntegerText result = parse_integer_text(row.text);
    EXPECT_EQ(result.status, row.status);
    // The value is checked only for an accepted text, so the test leaves open what it holds
    // otherwise.
    if (row.status == Status::ok) {
      EXPECT_EQ(result.value, row.value);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// parse_float_text (Python float(text))
// ---------------------------------------------------------------------------------------------

struct FloatCase {
  const char* name;
  std::string text;
  const char* repr;  // float_repr of the result, or nullptr when the text is refused
};

TEST(ParseFloatText, FollowsTheFloatGrammar) {
  // Range is no ground for refusal here, unlike in parse_integer_text: 1e400 becomes inf and
  // -1e-400 becomes -0.0. An underscore needs a digit on each side, so 1e1_0 is 1e10 while 1_.5,
  // 1._5 and 1e_5 are refused. Hex floats and nan(1), which C's strtod would take, are refused as
  // well. The sign of a NaN does not show in its text.
  const FloatCase cases[] = {
      {"integer", "5", "5.0"},
      {"point at the end", "5.", "5.0"},
      {"point at the start", ".5", "0.5"},
      {"fraction", "2.675", "2.675"},
      {"signs", "-1.5", "-1.5"},
      {"plus", "+1.5", "1.5"},
      {"minus zero", "-0", "-0.0"},
      {"exponent", "1e5", "100000.0"},
      {"exponent upper case", "1E5", "100000.0"},
      {"exponent signs", "2.5e-3", "0.0025"},
      {"exponent plus", "2.5E+3", "2500.0"},
      {"point then exponent", "5.e2", "500.0"},
      {"fraction then exponent", ".5e1", "5.0"},
      {"spaces around", "  1.5\t\n", "1.5"},
      {"unicode space around", "\xE3\x80\x80" "1.5", "1.5"},  // IDEOGRAPHIC SPACE
      {"underscores", "1_000.000_1", "1000.0001"},
      {"underscores in the exponent", "1e1_0", "10000000000.0"},
      {"unicode digits", "\xD9\xA1\xD9\xA2\xD9\xA3.\xD9\xA5", "123.5"},
      {"correctly rounded", "0.1", "0.1"},
      {"many digits", "3.14159265358979323846264338327950288", "3.141592653589793"},
      {"smallest subnormal", "5e-324", "5e-324"},
      {"overflow", "1e400", "inf"},
      {"negative overflow", "-1e400", "-inf"},
      {"underflow", "1e-400", "0.0"},
      {"negative underflow", "-1e-400", "-0.0"},
      {"long digits then huge exponent", "0.0000001e400", "inf"},
      {"inf", "inf", "inf"},
      {"infinity", "Infinity", "inf"},
      {"INFINITY", "-INFINITY", "-inf"},
      {"iNf", "+iNf", "inf"},
      {"nan", "nan", "nan"},
      {"NaN signed", "-NaN", "nan"},
      {"inf with spaces", " inf ", "inf"},
      {"empty", "", nullptr},
      {"spaces", "  ", nullptr},
      {"point alone", ".", nullptr},
      {"sign alone", "-", nullptr},
      {"exponent without digits", "1e", nullptr},
      {"exponent sign without digits", "1e+", nullptr},
      {"exponent without mantissa", "e5", nullptr},
      {"nan with payload", "nan(1)", nullptr},
      {"hex", "0x10", nullptr},
      {"hex float", "0x1p3", nullptr},
      {"comma", "1,5", nullptr},
      {"leading underscore", "_1", nullptr},
      {"trailing underscore", "1_", nullptr},
      {"double underscore", "1__0", nullptr},
      {"underscore before point", "1_.5", nullptr},
      {"underscore after point", "1._5", nullptr},
      {"underscore before exponent", "1_e5", nullptr},
      {"underscore after exponent", "1e_5", nullptr},
      {"two points", "1.2.3", nullptr},
      {"inner space", "1 5", nullptr},
      {"infin", "infin", nullptr},
      {"infinityy", "infinityy", nullptr},
      {"double sign", "--1", nullptr},
      {"sign after spaces", "- 1", nullptr},
      {"invalid utf-8", "1\xFF", nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A refused text gives an empty optional, which keeps it apart from the text nan, a valid
    // input whose result is NaN.
    const std::optional<double> result = parse_float_text(row.text);
    if (row.repr == nullptr) {
      // If a text is wrongly accepted, the message shows the number it was read as; value_or keeps
      // that expression valid for an empty result.
      EXPECT_FALSE(result.has_value()) << float_repr(result.value_or(0));
    } else {
      // The result is dereferenced next, so an empty one has to end the test here.
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(float_repr(*result), row.repr);
    }
  }
}

TEST(ParseFloatText, ReadsBackEveryRepr) {
  // Checks the promise behind the shortest form: however few digits float_repr writes, they lead
  // back to the identical double. The values include the largest double, the smallest subnormal
  // and one with a repeating fraction.
  const double values[] = {0.1, 2.675, 1e-05, 1e16, 1.7976931348623157e308, 5e-324, -123.456e-78, 1.0 / 3.0};
  for (const double value : values) {
    SCOPED_TRACE(float_repr(value));
    // The optional is compared with a plain double, so a refused text fails as well: an empty
    // optional equals no value.
    EXPECT_EQ(parse_float_text(float_repr(value)), value);
  }
}

}  // namespace
}  // namespace skymeter
