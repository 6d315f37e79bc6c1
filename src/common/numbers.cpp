#include "common/numbers.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

#include "common/unicode.hpp"

namespace skymeter {

namespace {

// Large enough for any double in fixed notation with up to 1100 decimals (the exact expansion of a
// double never needs more than 767 significant digits and 1074 decimals).
constexpr int max_fixed_decimals = 1100;
constexpr std::size_t big_buffer_size = 1500;

// The shortest round-trip digits of a finite, non-negative double and its decimal exponent:
// value = d.ddd x 10^exponent.
struct ShortestDigits {
  std::string digits;  // no leading zeros except for the value zero ("0")
  int exponent = 0;
};

ShortestDigits shortest_digits(double magnitude) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  ShortestDigits out;
  const std::size_t e_at = text.find('e');
  for (std::size_t index = 0; index < e_at; ++index) {
    if (text[index] != '.') out.digits.push_back(text[index]);
  }
  int exponent = 0;
  std::from_chars(text.data() + e_at + (text[e_at + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
  out.exponent = exponent;
  return out;
}

std::string exponent_suffix(int exponent) {
  std::string out = exponent < 0 ? "e-" : "e+";
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out.push_back('0');
  out += std::to_string(magnitude);
  return out;
}

std::string non_finite_text(double value) {
  if (std::isnan(value)) return "nan";
  return value < 0 ? "-inf" : "inf";
}

std::string fixed_text(double value, int decimals) {
  char buffer[big_buffer_size];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

std::string scientific_text(double value, int precision) {
  char buffer[big_buffer_size];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision);
  return std::string(buffer, result.ptr);
}

double read_double(std::string_view text) {
  double value = 0.0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Only reached for results beyond the double range; the texts given here are roundings of
    // finite doubles, so this is an overflow to infinity.
    const bool negative = !text.empty() && text.front() == '-';
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  return value;
}

// Rounds the exact decimal text "[-]digits.digits" of a double to a multiple of 10^places (places > 0),
// a tie going to the even last kept digit, and returns the result as "[-]digits".
std::string round_to_tens(std::string_view text, int places) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  const std::string_view integer_part = text.substr(0, point);
  const std::string_view fraction_part = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto count = static_cast<std::size_t>(places);
  std::string kept;
  bool round_up = false;
  if (integer_part.size() >= count) {
    kept = std::string(integer_part.substr(0, integer_part.size() - count));
    const std::string_view dropped = integer_part.substr(integer_part.size() - count);
    const bool rest_zero = dropped.substr(1).find_first_not_of('0') == std::string_view::npos &&
                           fraction_part.find_first_not_of('0') == std::string_view::npos;
    if (dropped[0] > '5' || (dropped[0] == '5' && !rest_zero)) {
      round_up = true;
    } else if (dropped[0] == '5') {
      round_up = !kept.empty() && (kept.back() - '0') % 2 != 0;
    }
  }
  // Fewer integer digits than places: the value is below half the unit and rounds to zero.
  if (kept.empty()) kept.push_back('0');
  if (round_up) {
    std::size_t index = kept.size();
    bool carry = true;
    while (carry && index > 0) {
      --index;
      if (kept[index] == '9') {
        kept[index] = '0';
      } else {
        ++kept[index];
        carry = false;
      }
    }
    if (carry) kept.insert(kept.begin(), '1');
  }
  std::string out = negative ? "-" : "";
  out += kept;
  out.append(count, '0');
  return out;
}

// One digit of any Unicode decimal digit, as an ASCII character, or 0.
char ascii_digit(char32_t code_point) {
  if (code_point >= U'0' && code_point <= U'9') return static_cast<char>(code_point);
  if (code_point < 0x80) return 0;
  const int value = decimal_digit_value(code_point);
  if (value < 0) return 0;
  return static_cast<char>('0' + value);
}

// Reads "digit (["_"] digit)*" from `points` at `position` into `out` (ASCII digits). Returns false
// when no digit stands at `position` or an underscore is not followed by a digit.
bool read_digit_part(const std::u32string& points, std::size_t& position, std::string& out) {
  const char first = position < points.size() ? ascii_digit(points[position]) : 0;
  if (first == 0) return false;
  out.push_back(first);
  ++position;
  while (position < points.size()) {
    if (points[position] == U'_') {
      const char next = position + 1 < points.size() ? ascii_digit(points[position + 1]) : 0;
      if (next == 0) return false;
      out.push_back(next);
      position += 2;
      continue;
    }
    const char digit = ascii_digit(points[position]);
    if (digit == 0) break;
    out.push_back(digit);
    ++position;
  }
  return true;
}

bool equals_ignoring_ascii_case(std::u32string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t index = 0; index < text.size(); ++index) {
    char32_t character = text[index];
    if (character >= U'A' && character <= U'Z') character = character - U'A' + U'a';
    if (character != static_cast<char32_t>(word[index])) return false;
  }
  return true;
}

}  // namespace

IntegerText parse_integer_text(std::string_view text) {
  const std::u32string points = to_code_points(trim_unicode(text));
  std::size_t position = 0;
  bool negative = false;
  if (position < points.size() && (points[position] == U'+' || points[position] == U'-')) {
    negative = points[position] == U'-';
    ++position;
  }
  std::string digits;
  if (!read_digit_part(points, position, digits) || position != points.size()) return {};

  // Magnitude limit: 2^63 - 1 for positive values, 2^63 for negative ones.
  constexpr std::uint64_t positive_limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t limit = negative ? positive_limit + 1 : positive_limit;
  std::uint64_t magnitude = 0;
  for (const char digit : digits) {
    const auto value = static_cast<std::uint64_t>(digit - '0');
    if (magnitude > (limit - value) / 10) {
      return {negative ? IntegerText::Status::too_small : IntegerText::Status::too_large, 0};
    }
    magnitude = magnitude * 10 + value;
  }
  IntegerText out;
  out.status = IntegerText::Status::ok;
  if (negative) {
    out.value = magnitude == positive_limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                                : -static_cast<std::int64_t>(magnitude);
  } else {
    out.value = static_cast<std::int64_t>(magnitude);
  }
  return out;
}

std::optional<double> parse_float_text(std::string_view text) {
  const std::u32string points = to_code_points(trim_unicode(text));
  std::size_t position = 0;
  bool negative = false;
  if (position < points.size() && (points[position] == U'+' || points[position] == U'-')) {
    negative = points[position] == U'-';
    ++position;
  }
  const std::u32string_view rest = std::u32string_view(points).substr(position);
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(rest, "nan")) {
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
  }

  std::string integer_digits;
  std::string fraction_digits;
  std::string exponent_digits;
  bool exponent_negative = false;
  const bool has_integer = position < points.size() && ascii_digit(points[position]) != 0;
  if (has_integer && !read_digit_part(points, position, integer_digits)) return std::nullopt;
  if (position < points.size() && points[position] == U'.') {
    ++position;
    const bool has_fraction = position < points.size() && ascii_digit(points[position]) != 0;
    if (has_fraction) {
      if (!read_digit_part(points, position, fraction_digits)) return std::nullopt;
    } else if (!has_integer) {
      return std::nullopt;  // "." alone
    }
  } else if (!has_integer) {
    return std::nullopt;
  }
  if (position < points.size() && (points[position] == U'e' || points[position] == U'E')) {
    ++position;
    if (position < points.size() && (points[position] == U'+' || points[position] == U'-')) {
      exponent_negative = points[position] == U'-';
      ++position;
    }
    if (!read_digit_part(points, position, exponent_digits)) return std::nullopt;
  }
  if (position != points.size()) return std::nullopt;

  std::string normalised = negative ? "-" : "";
  normalised += integer_digits.empty() ? "0" : integer_digits;
  if (!fraction_digits.empty()) normalised += "." + fraction_digits;
  if (!exponent_digits.empty()) normalised += std::string(exponent_negative ? "e-" : "e") + exponent_digits;

  double value = 0.0;
  const auto result = std::from_chars(normalised.data(), normalised.data() + normalised.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Decide between overflow (to infinity, as float() does) and underflow (to zero): the decimal
    // exponent of the first significant digit, with saturating arithmetic.
    const std::string all_digits = integer_digits + fraction_digits;
    const std::size_t first_nonzero = all_digits.find_first_not_of('0');
    if (first_nonzero == std::string::npos) return negative ? -0.0 : 0.0;
    long long exponent = 0;
    for (const char digit : exponent_digits) {
      exponent = exponent * 10 + (digit - '0');
      if (exponent > 1'000'000'000LL) break;
    }
    if (exponent_negative) exponent = -exponent;
    // Decimal exponent of the first significant digit.
    const long long magnitude =
        exponent + static_cast<long long>(integer_digits.size()) - 1 - static_cast<long long>(first_nonzero);
    const double overflow = std::numeric_limits<double>::infinity();
    if (magnitude > 0) return negative ? -overflow : overflow;
    return negative ? -0.0 : 0.0;
  }
  if (result.ec != std::errc() || result.ptr != normalised.data() + normalised.size()) return std::nullopt;
  return value;
}

std::string float_repr(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  const bool negative = std::signbit(value);
  const ShortestDigits shortest = shortest_digits(std::fabs(value));
  const std::string& digits = shortest.digits;
  const int exponent = shortest.exponent;
  std::string out = negative ? "-" : "";
  if (value != 0.0 && (exponent < -4 || exponent >= 16)) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out += exponent_suffix(exponent);
    return out;
  }
  if (exponent >= 0) {
    const auto integer_length = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= integer_length) {
      out += digits;
      out.append(integer_length - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, integer_length);
      out.push_back('.');
      out.append(digits, integer_length, std::string::npos);
    }
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string format_g(double value, int precision) {
  if (!std::isfinite(value)) return non_finite_text(value);
  if (precision < 0) precision = 6;
  if (precision == 0) precision = 1;
  if (precision > max_fixed_decimals) precision = max_fixed_decimals;
  // The exponent after rounding to `precision` significant digits decides the style.
  const std::string scientific = scientific_text(value, precision - 1);
  const std::size_t e_at = scientific.find('e');
  int exponent = 0;
  std::from_chars(scientific.data() + e_at + (scientific[e_at + 1] == '+' ? 2 : 1),
                  scientific.data() + scientific.size(), exponent);
  std::string mantissa;
  std::string suffix;
  if (exponent >= -4 && exponent < precision) {
    mantissa = fixed_text(value, precision - 1 - exponent);
  } else {
    mantissa = scientific.substr(0, e_at);
    suffix = exponent_suffix(exponent);
  }
  // Without the "#" flag, trailing zeros of the fraction and a bare point are removed.
  if (mantissa.find('.') != std::string::npos) {
    while (!mantissa.empty() && mantissa.back() == '0') mantissa.pop_back();
    if (!mantissa.empty() && mantissa.back() == '.') mantissa.pop_back();
  }
  return mantissa + suffix;
}

std::string format_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return non_finite_text(value);
  if (decimals < 0) decimals = 0;
  if (decimals > max_fixed_decimals) decimals = max_fixed_decimals;
  return fixed_text(value, decimals);
}

double round_half_even(double value, int decimals) {
  if (!std::isfinite(value) || value == 0.0) return value;
  // As Python: enough decimals leave every double unchanged; too few make every double zero.
  if (decimals > 323) return value;
  if (decimals < -308) return std::copysign(0.0, value);
  if (decimals >= 0) {
    // to_chars with a precision rounds the exact binary value, a tie going to even.
    return read_double(fixed_text(value, decimals));
  }
  // Negative decimals: round the exact expansion (every double is exact with 1100 decimals) by hand.
  const double rounded = read_double(round_to_tens(fixed_text(value, max_fixed_decimals), -decimals));
  return rounded == 0.0 ? std::copysign(0.0, value) : rounded;
}

double round_to_integer(double value) {
  if (!std::isfinite(value)) return value;
  const double floor_value = std::floor(value);
  const double difference = value - floor_value;  // exact for doubles
  double result;
  if (difference < 0.5) {
    result = floor_value;
  } else if (difference > 0.5) {
    result = floor_value + 1.0;
  } else {
    result = std::fmod(floor_value, 2.0) == 0.0 ? floor_value : floor_value + 1.0;
  }
  // Python's round() gives an int, which has no negative zero.
  return result == 0.0 ? 0.0 : result;
}

std::string integer_text(std::int64_t value) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace skymeter
