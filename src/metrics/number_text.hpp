#pragma once
// Readers for the numbers the output patterns capture: decimal digits (any Unicode decimal digit,
// as the patterns' \d takes them) with an optional fraction, so reading cannot fail.

#include <cstdint>
#include <optional>
#include <string_view>

namespace skymeter::metrics {

// The digits with an optional "." and fraction as the nearest double; digits beyond the range of a
// double give infinity.
double matched_decimal(std::string_view digits);

// The value rounded to `decimals` (0 to 22) places as round_half_even gives it: the exact double
// taken to the nearest multiple of 10^-decimals, a tie going to the even digit. Done in integers
// where the scaled value fits, since every parsed line rounds four figures.
double rounded_decimals(double value, int decimals);

// Decimal digits as a count; null when the count does not fit 64 bits.
std::optional<std::int64_t> matched_count(std::string_view digits);

}  // namespace skymeter::metrics
