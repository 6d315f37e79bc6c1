/*
 * Holds the conversion of number text and the decimal rounding to exact results. Fixed cases pin
 * the edges, and the same calls are compared with parse_float_text and round_half_even, so that
 * the two ways of computing a value cannot drift apart. A long pseudo-random run widens that
 * comparison beyond the listed cases.
 */
#include "metrics/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/numbers.hpp"

namespace skymeter::metrics {
namespace {

struct DecimalCase {
  const char* name;
  std::string digits;
  double expected;
};

class MatchedDecimal : public ::testing::TestWithParam<DecimalCase> {};

// EXPECT_EQ compares doubles exactly, so even a neighbouring double fails. The second check ties
// the result to the shared parser for the same digits.
TEST_P(MatchedDecimal, IsTheCorrectlyRoundedValue) {
  EXPECT_EQ(matched_decimal(GetParam().digits), GetParam().expected);
  EXPECT_EQ(matched_decimal(GetParam().digits), parse_float_text(GetParam().digits).value());
}

// The cases sit around the exact range of a double: 9007199254740992 is 2 to the 53rd, and
// 9007199254740993 lies halfway between two doubles, so it rounds to the even one,
// 9007199254740992.
INSTANTIATE_TEST_SUITE_P(
    Numbers, MatchedDecimal,
    ::testing::Values(DecimalCase{"Whole", "1023", 1023.0}, DecimalCase{"Tenth", "0.1", 0.1},
                      DecimalCase{"FourPlaces", "3.0183", 3.0183}, DecimalCase{"LeadingZeros", "0007.50", 7.5},
                      DecimalCase{"ManyFractionDigits", "1.23456789", 1.23456789},
                      DecimalCase{"LargestExactMantissa", "9007199254740992", 9007199254740992.0},
                      DecimalCase{"BeyondTheExactMantissa", "9007199254740993", 9007199254740992.0},
                      DecimalCase{"TwentyThreeFractionDigits", "0.12345678901234567890123",
                                  0.12345678901234567890123},
                      DecimalCase{"LongFraction", "2.675000000000000000000000001", 2.675000000000000000000000001},
                      DecimalCase{"Zero", "0.00", 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Four hundred nines overflow to infinity, and a one behind four hundred fraction zeros underflows
// to zero; neither is reported as an error.
TEST(MatchedDecimal, BeyondTheRangeOfADoubleIsInfinite) {
  EXPECT_TRUE(std::isinf(matched_decimal(std::string(400, '9'))));
  EXPECT_EQ(matched_decimal("0." + std::string(400, '0') + "1"), 0.0);
}

TEST(MatchedDecimal, ReadsOtherDecimalDigits) {
  EXPECT_EQ(matched_decimal("\u0661\u0662.\u0665"), 12.5);  // Arabic-Indic digits
  EXPECT_EQ(matched_count("\u0966\u0967"), 1);                // Devanagari digits
}

// 9223372036854775807 is the largest signed 64-bit number; one more gives null rather than a
// wrapped or clamped count.
TEST(MatchedCount, FitsSixtyFourBitsOrIsNull) {
  EXPECT_EQ(matched_count("0"), 0);
  EXPECT_EQ(matched_count("295"), 295);
  EXPECT_EQ(matched_count("9223372036854775807"), 9223372036854775807LL);
  EXPECT_EQ(matched_count("9223372036854775808"), std::nullopt);
}

struct RoundingCase {
  const char* name;
  double value;
  int decimals;
  double expected;
};

class RoundedDecimals : public ::testing::TestWithParam<RoundingCase> {};

TEST_P(RoundedDecimals, RoundsTheExactDoubleWithTiesToEven) {
  EXPECT_EQ(rounded_decimals(GetParam().value, GetParam().decimals), GetParam().expected);
  EXPECT_EQ(rounded_decimals(GetParam().value, GetParam().decimals),
            round_half_even(GetParam().value, GetParam().decimals));
}

// 2.675 is stored slightly below its text, so it gives 2.67 and is no tie. 0.125 and 0.375 are
// exact in binary, so they are real ties and go to the even digit: 0.12 and 0.38.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RoundedDecimals,
    ::testing::Values(RoundingCase{"BelowTheHalf", 2.675, 2, 2.67}, RoundingCase{"ExactTieToEvenDown", 0.125, 2, 0.12},
                      RoundingCase{"ExactTieToEvenUp", 0.375, 2, 0.38}, RoundingCase{"WholeTieDown", 2.5, 0, 2.0},
                      RoundingCase{"WholeTieUp", 3.5, 0, 4.0}, RoundingCase{"NegativeTie", -2.5, 0, -2.0},
                      RoundingCase{"KilobytesOfATransfer", 45.2 * 1024.0, 3, 46284.8},
                      RoundingCase{"MegabitsOfARate", 9430000.0 / 1000000.0, 6, 9.43},
                      RoundingCase{"TinyBecomesZero", 1e-9, 3, 0.0},
                      RoundingCase{"NegativeTinyKeepsItsSign", -1e-9, 3, -0.0},
                      RoundingCase{"LargeWholeNumber", 17300000000.0, 3, 17300000000.0},
                      RoundingCase{"BeyondTheIntegerPath", 123456789012.3456, 6, 123456789012.3456},
                      RoundingCase{"Subnormal", 5e-324, 3, 0.0},
                      RoundingCase{"TwentyTwoDecimals", 0.1, 22, 0.1}),
    [](const auto& info) { return std::string(info.param.name); });

// The start state is fixed, so a failure repeats on the next run. The xorshift steps keep a
// nonzero state nonzero, so the sequence does not get stuck.
TEST(RoundedDecimals, AgreesWithTheSharedRoundingOverManyValues) {
  std::uint64_t state = 88172645463325252ULL;
  for (int index = 0; index < 200000; ++index) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const double value = static_cast<double>(state % 100000000000ULL) / static_cast<double>(1 + state % 100000);
    const int decimals = static_cast<int>(state % 8);
    ASSERT_EQ(rounded_decimals(value, decimals), round_half_even(value, decimals)) << value << " " << decimals;
    // Eighths are exact in binary, so an odd count of them, such as 0.125 or 0.625, is a true tie
    // at two decimals.
    const double ties = static_cast<double>(state % 1000000) / 8.0;
    ASSERT_EQ(rounded_decimals(ties, 2), round_half_even(ties, 2)) << ties;
  }
}

TEST(RoundedDecimals, NonFiniteValuesStay) {
  EXPECT_TRUE(std::isinf(rounded_decimals(std::numeric_limits<double>::infinity(), 3)));
  EXPECT_TRUE(std::isnan(rounded_decimals(std::numeric_limits<double>::quiet_NaN(), 3)));
}

}  // namespace
}  // namespace skymeter::metrics
