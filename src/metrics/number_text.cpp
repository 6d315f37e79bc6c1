#include "metrics/number_text.hpp"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "common/numbers.hpp"
#include "common/unicode.hpp"

namespace skymeter::metrics {

namespace {

// Unicode decimal digits as their ASCII digits; other characters stay.
std::string ascii_digits(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t code_point : to_code_points(text)) {
    const int digit = decimal_digit_value(code_point);
    if (digit >= 0) {
      out.push_back(static_cast<char>('0' + digit));
    } else {
      append_utf8(out, code_point);
    }
  }
  return out;
}

// Every power of ten a double holds exactly.
constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Digits with an optional fraction whose digits fit a double exactly, divided once by an exact
// power of ten: that single rounding is the correctly rounded value.
std::optional<double> exact_short_decimal(std::string_view digits) {
  std::uint64_t mantissa = 0;
  std::size_t fraction_digits = 0;
  bool in_fraction = false;
  for (const char c : digits) {
    if (c == '.') {
      if (in_fraction) return std::nullopt;
      in_fraction = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
    if (mantissa > (std::uint64_t{1} << 53)) return std::nullopt;
    if (in_fraction) ++fraction_digits;
  }
  if (fraction_digits >= std::size(exact_powers_of_ten)) return std::nullopt;
  return static_cast<double>(mantissa) / exact_powers_of_ten[fraction_digits];
}

// 10^0 to 10^22 as integers, so that rounding a figure looks its power up.
constexpr auto integer_powers_of_ten = [] {
  std::array<unsigned __int128, 23> powers{};
  powers[0] = 1;
  for (std::size_t exponent = 1; exponent < powers.size(); ++exponent) powers[exponent] = powers[exponent - 1] * 10;
  return powers;
}();

}  // namespace

double rounded_decimals(double value, int decimals) {
  if (!std::isfinite(value) || value == 0.0 || decimals < 0 || decimals > 22) {
    return round_half_even(value, decimals);
  }
  const double magnitude = std::fabs(value);
  // A double of 2^52 or more is a whole number, which no rounding to decimals changes.
  if (magnitude >= 4503599627370496.0) return value;
  // magnitude = mantissa / 2^shift, read from the bits; shift > 0 here. A subnormal number, whose
  // shift is far above 127, takes the general path.
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased_exponent = static_cast<int>(bits >> 52);
  if (biased_exponent == 0) return round_half_even(value, decimals);
  const std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int shift = 1075 - biased_exponent;
  if (shift >= 127) return round_half_even(value, decimals);
  // mantissa < 2^53 and 10^22 < 2^74, so the scaled numerator fits 127 bits.
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(mantissa) * integer_powers_of_ten[static_cast<std::size_t>(decimals)];
  unsigned __int128 quotient = scaled >> shift;
  const unsigned __int128 remainder = scaled - (quotient << shift);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++quotient;
  // One division of two exact doubles is the correctly rounded quotient.
  if (quotient > (static_cast<unsigned __int128>(1) << 53)) return round_half_even(value, decimals);
  const double result = static_cast<double>(static_cast<std::uint64_t>(quotient)) / exact_powers_of_ten[decimals];
  return std::copysign(result, value);
}

double matched_decimal(std::string_view digits) {
  std::string converted;
  if (!is_ascii(digits)) {
    converted = ascii_digits(digits);
    digits = converted;
  }
  if (const std::optional<double> exact = exact_short_decimal(digits)) return *exact;
  double value = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc{} && end == digits.data() + digits.size()) return value;
  // Out of range for from_chars: the float reader gives the correctly rounded value, infinity included.
  return parse_float_text(digits).value_or(std::numeric_limits<double>::infinity());
}

namespace {

std::optional<std::int64_t> ascii_count(std::string_view digits) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> matched_count(std::string_view digits) {
  if (is_ascii(digits)) return ascii_count(digits);
  return ascii_count(ascii_digits(digits));
}

}  // namespace skymeter::metrics
