/*
 * Checks the conversions from texts and JSON values to plain numbers, along with percentile,
 * trimming and text-form helpers, against tables of expected results. Each table row is a case
 * struct that one TEST_P body passes to the function under test, and the row's name becomes the
 * last part of the test's name. Functions that can refuse their input return an optional, so a row
 * with std::nullopt demands a refusal rather than a zero. The cases share no state and can run in
 * any order.
 */
#include "metrics/units.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace skymeter::metrics {
namespace {

// One row for both scaling suites. GoogleTest builds the test name from `name`, so it may hold
// only letters, digits and underscores and must be unique within its suite.
struct ScaleCase {
  const char* name;
  double value;
  const char* unit;
  double expected;
};

class UnitToBytes : public ::testing::TestWithParam<ScaleCase> {};

// Exact equality is right here: multiplying a double by a power of 1024 changes only its exponent,
// so the result carries no rounding error.
TEST_P(UnitToBytes, ScalesByPowersOf1024) {
  EXPECT_EQ(unit_to_bytes(GetParam().value, GetParam().unit), GetParam().expected);
}

// MBytes multiplies twice by 1024: 1.5 * 1024 * 1024 = 1572864. The 45.2 row repeats the product
// as its expected value, so a result rounded to whole bytes (46284.8 to 46285) would fail. The
// last rows fix how the unit is read: case does not matter and "Mxyz" counts as mega, because only
// its first letter is looked at.
INSTANTIATE_TEST_SUITE_P(
    Units, UnitToBytes,
    ::testing::Values(ScaleCase{"MBytes", 1.5, "MBytes", 1572864.0},
                      ScaleCase{"KBytesBeforeRounding", 45.2, "KBytes", 45.2 * 1024.0},
                      ScaleCase{"Bytes", 100, "Bytes", 100.0},
                      ScaleCase{"KByteSingular", 1, "KByte", 1024.0},
                      ScaleCase{"LowerCaseKbytes", 1, "kbytes", 1024.0},
                      ScaleCase{"GBytes", 2, "GBytes", 2147483648.0},
                      ScaleCase{"EmptyUnit", 7, "", 7.0},
                      ScaleCase{"OnlyFirstLetterCounts", 1, "Mxyz", 1048576.0}),
    [](const auto& info) { return std::string(info.param.name); });

class BandwidthToBps : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(BandwidthToBps, ScalesByPowersOf1000) {
  EXPECT_EQ(bandwidth_to_bps(GetParam().value, GetParam().unit), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Units, BandwidthToBps,
    ::testing::Values(ScaleCase{"Mbits", 9.43, "Mbits/sec", 9430000.0}, ScaleCase{"Bits", 512, "bits/sec", 512.0},
                      ScaleCase{"Kbits", 16, "Kbits/sec", 16000.0}, ScaleCase{"Gbits", 1.5, "Gbits/sec", 1.5e9},
                      ScaleCase{"LowerCaseKbits", 9.43, "kbits/sec", 9.43 * 1000.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Shared by the size and the finite-number suites; `expected` is std::nullopt where the value must
// be refused.
struct JsonCase {
  const char* name;
  Json value;
  std::optional<double> expected;
};

class ParseSizeBytes : public ::testing::TestWithParam<JsonCase> {};

TEST_P(ParseSizeBytes, ReadsPlainSizes) { EXPECT_EQ(parse_size_bytes(GetParam().value), GetParam().expected); }

// Size letters are binary, so "512K" is 512 * 1024 = 524288, and blanks around the number and the
// letter are accepted. One letter at most may follow the number: "512KB" and "5KM" are refused, as
// are signs and exponents. The number 0 counts as no value while the text "0" is a real size of
// zero; this agrees with value_text, which turns the number 0 into an empty text.
INSTANTIATE_TEST_SUITE_P(
    Units, ParseSizeBytes,
    ::testing::Values(JsonCase{"Kilo", "512K", 524288.0}, JsonCase{"SpacedLowerMega", " 1.5 m ", 1572864.0},
                      JsonCase{"NoLetter", "10", 10.0}, JsonCase{"Giga", "1G", 1073741824.0},
                      JsonCase{"ByteAfterLetter", "512KB", std::nullopt}, JsonCase{"Sign", "-5", std::nullopt},
                      JsonCase{"Exponent", "1e3", std::nullopt}, JsonCase{"EmptyText", "", std::nullopt},
                      JsonCase{"TwoLetters", "5KM", std::nullopt}, JsonCase{"NumberZeroIsEmpty", 0, std::nullopt},
                      JsonCase{"TextZero", "0", 0.0}, JsonCase{"Number", 512, 512.0},
                      JsonCase{"Null", nullptr, std::nullopt}, JsonCase{"TrueIsNoSize", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// `payload` is the packet size in bytes; it matters only for rates given in packets per second.
struct RateCase {
  const char* name;
  Json rate;
  std::optional<std::int64_t> payload;
  std::optional<double> expected;
};

class NumericRateToBps : public ::testing::TestWithParam<RateCase> {};

TEST_P(NumericRateToBps, ReadsBitAndPacketRates) {
  EXPECT_EQ(numeric_rate_to_bps(GetParam().rate, GetParam().payload), GetParam().expected);
}

// Bit rates use decimal letters, and what follows a comma is dropped. A packet rate becomes bits
// through payload * 8: 50 * 1272 * 8 = 508800, and "2kpps" with 100 bytes gives 2000 * 100 * 8 =
// 1600000. Without a payload, or with a payload of zero, it has no answer. Outer blanks go before
// the comma is looked for, so "2M ,500K" keeps a blank after its letter and is refused, although
// "2 M" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Units, NumericRateToBps,
    ::testing::Values(RateCase{"Mega", "2M", std::nullopt, 2000000.0},
                      RateCase{"LowerKilo", "500k", std::nullopt, 500000.0},
                      RateCase{"FractionGiga", "1.5g", std::nullopt, 1500000000.0},
                      RateCase{"DeviationIgnored", "2M,500K", std::nullopt, 2000000.0},
                      RateCase{"NoLetter", "750", std::nullopt, 750.0},
                      RateCase{"PacketRate", "50pps", 1272, 508800.0},
                      RateCase{"KiloPacketRate", "2kpps", 100, 1600000.0},
                      RateCase{"UpperCasePacketRate", "50PPS", 1272, 508800.0},
                      RateCase{"PacketRateOfThousandBytes", "50pps", 1000, 400000.0},
                      RateCase{"PacketRateWithoutPayload", "50pps", std::nullopt, std::nullopt},
                      RateCase{"PacketRateWithZeroPayload", "50pps", 0, std::nullopt},
                      RateCase{"PayloadIgnoredForBitRate", "2M", 1272, 2000000.0},
                      RateCase{"Word", "fast", std::nullopt, std::nullopt},
                      RateCase{"UnitAfterLetter", "2Mb", std::nullopt, std::nullopt},
                      RateCase{"OnlyPps", "pps", 100, std::nullopt},
                      RateCase{"OnlyLetter", "M", std::nullopt, std::nullopt},
                      RateCase{"OnlyComma", ",", std::nullopt, std::nullopt},
                      RateCase{"EmptyText", "", std::nullopt, std::nullopt},
                      RateCase{"SpaceBeforeLetter", "2 M", std::nullopt, 2000000.0},
                      RateCase{"SpaceBeforeCommaStays", "2M ,500K", std::nullopt, std::nullopt},
                      RateCase{"TrimmedFirst", "  3m  ", std::nullopt, 3000000.0},
                      RateCase{"UnknownLetter", "2t", std::nullopt, std::nullopt},
                      RateCase{"Null", nullptr, std::nullopt, std::nullopt},
                      RateCase{"NumberZero", 0, std::nullopt, std::nullopt},
                      RateCase{"Number", 2000000, std::nullopt, 2000000.0},
                      RateCase{"TrueReadsAsText", true, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// `pct` is a fraction from 0.0 to 1.0, not a number of percent.
struct PercentileCase {
  const char* name;
  std::vector<double> values;
  double pct;
  std::optional<double> expected;
};

class Percentile : public ::testing::TestWithParam<PercentileCase> {};

// Presence is compared first and with ASSERT, so that a result where none was expected ends the
// test before the empty expected value is dereferenced. The values themselves get a tolerance of a
// few units in the last place, because interpolation rounds.
TEST_P(Percentile, InterpolatesLinearly) {
  const std::optional<double> result = percentile(GetParam().values, GetParam().pct);
  ASSERT_EQ(result.has_value(), GetParam().expected.has_value());
  if (result) {
    EXPECT_DOUBLE_EQ(*result, *GetParam().expected);
  }
}

// Filled from 20 down to 1, so the case passes only if percentile puts the values in order itself.
std::vector<double> one_to_twenty() {
  std::vector<double> values;
  for (int value = 20; value >= 1; --value) values.push_back(value);
  return values;
}

// The position is pct * (n - 1) in the sorted values, and the fraction interpolates between
// neighbours. For four values at 0.95 it is 2.85, giving 30 + 0.85 * 10 = 38.5; for twenty it is
// 18.05, giving 19 + 0.05 = 19.05. The ends 0.0 and 1.0 give the smallest and the largest entry.
INSTANTIATE_TEST_SUITE_P(
    Statistics, Percentile,
    ::testing::Values(PercentileCase{"Empty", {}, 0.95, std::nullopt},
                      PercentileCase{"Single", {5.0}, 0.95, 5.0},
                      PercentileCase{"Two", {1.0, 2.0}, 0.95, 1.95},
                      PercentileCase{"MedianOfThreeUnsorted", {3.0, 1.0, 2.0}, 0.5, 2.0},
                      PercentileCase{"FourAt95", {10.0, 20.0, 30.0, 40.0}, 0.95, 38.5},
                      PercentileCase{"OneToTwentyAt95", one_to_twenty(), 0.95, 19.05},
                      PercentileCase{"ZeroIsSmallest", {4.0, 2.0, 9.0}, 0.0, 2.0},
                      PercentileCase{"OneIsLargest", {4.0, 2.0, 9.0}, 1.0, 9.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can reuse the name Percentile because the parameterised suite is registered as
// Statistics/Percentile. Here the position is a whole number, 0.5 * 2 = 1, so the entry must come
// back bit for bit and EXPECT_EQ replaces the tolerant comparison.
TEST(Percentile, ExactPositionGivesTheEntryItself) {
  EXPECT_EQ(percentile({0.1, 0.7, 0.3}, 0.5), 0.3);
  // This variant is given values already in ascending order; 0.25 * 4 = 1 selects the second one.
  EXPECT_EQ(percentile_of_sorted({1.0, 2.0, 3.0, 4.0, 5.0}, 0.25), 2.0);
}

class Num : public ::testing::TestWithParam<JsonCase> {};

TEST_P(Num, GivesFiniteNumbersOnly) { EXPECT_EQ(_num(GetParam().value), GetParam().expected); }

// Unlike the size parser, this one reads booleans as 1.0 and 0.0. Infinity and NaN are refused
// both as text and as a float, so a caller that gets a value can calculate with it.
INSTANTIATE_TEST_SUITE_P(
    Statistics, Num,
    ::testing::Values(JsonCase{"Text", "12", 12.0}, JsonCase{"SpacedText", " 2.5 ", 2.5},
                      JsonCase{"Integer", 7, 7.0}, JsonCase{"True", true, 1.0}, JsonCase{"False", false, 0.0},
                      JsonCase{"Float", 0.5, 0.5}, JsonCase{"InfinityText", "inf", std::nullopt},
                      JsonCase{"NanText", "nan", std::nullopt}, JsonCase{"Word", "abc", std::nullopt},
                      JsonCase{"Null", nullptr, std::nullopt}, JsonCase{"List", Json::array({1}), std::nullopt},
                      JsonCase{"Object", Json::object(), std::nullopt},
                      JsonCase{"InfiniteFloat", std::numeric_limits<double>::infinity(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The largest 64-bit unsigned integer, 2^64 - 1, has no exact double; the nearest is 2^64, the
// value expected here. Reading it through a signed type would give -1 instead.
TEST(Num, LargeIntegersBecomeDoubles) { EXPECT_EQ(_num(Json(std::uint64_t{18446744073709551615ULL})), 1.8446744073709552e19); }

struct TrimCase {
  const char* name;
  std::string text;
  std::string end_trimmed;
};

class TrimEndSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimEndSpace, RemovesEveryTrailingSpace) {
  EXPECT_EQ(trim_end_space(GetParam().text), GetParam().end_trimmed);
}

// Space here is wider than ASCII blanks: the unit separator, the no-break space and the
// ideographic space go too. In UTF-8 the last two take two and three bytes, so trimming has to
// remove whole characters and not single bytes.
INSTANTIATE_TEST_SUITE_P(
    Text, TrimEndSpace,
    ::testing::Values(TrimCase{"LineEnd", "abc  \r\n", "abc"}, TrimCase{"Tabs", "abc\t\t", "abc"},
                      TrimCase{"LeadingSpaceStays", "  abc ", "  abc"}, TrimCase{"AllSpace", " \n", ""},
                      TrimCase{"NoBreakSpace", "abc\u00a0", "abc"}, TrimCase{"UnitSeparator", "abc\x1f", "abc"},
                      TrimCase{"IdeographicSpace", "abc\u3000", "abc"}, TrimCase{"Nothing", "abc", "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TrimSpace, RemovesBothEnds) {
  EXPECT_EQ(trim_space("\u2003 2M \n"), "2M");
  EXPECT_EQ(trim_space(""), "");
}

// Null, false and both zeros become an empty text, so code working on the text cannot tell them
// from a missing value.
TEST(ValueText, FalseLikeValuesAreEmpty) {
  EXPECT_EQ(value_text(nullptr), "");
  EXPECT_EQ(value_text(false), "");
  EXPECT_EQ(value_text(0), "");
  EXPECT_EQ(value_text(0.0), "");
  EXPECT_EQ(value_text(""), "");
  EXPECT_EQ(value_text("x"), "x");
  // The text form is capitalised, so a parser that expects a number sees a word in it and refuses
  // it.
  EXPECT_EQ(value_text(true), "True");
  // A float keeps its ".0" even when its value is whole, which sets it apart from the integer 12
  // below.
  EXPECT_EQ(value_text(1.0), "1.0");
  EXPECT_EQ(value_text(12), "12");
}

}  // namespace
}  // namespace skymeter::metrics
