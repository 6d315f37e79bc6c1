#pragma once
// Number readers with exact grammars, and the number forms the system writes. Nothing here depends
// on the locale, and nothing uses strtod or stoll.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace skymeter {

// Result of reading a whole number that may not fit 64 bits.
struct IntegerText {
  enum class Status { ok, invalid, too_large, too_small };
  Status status = Status::invalid;
  std::int64_t value = 0;
};

// Reads a whole-number text: white space (the White_Space property) trimmed at both ends, an
// optional "+" or "-", then decimal digits (any Unicode decimal digit), with single underscores
// allowed between two digits. Values beyond 64 bits report too_large / too_small, never a cast.
IntegerText parse_integer_text(std::string_view text);

// Reads a float() text: trimmed; optional sign; digits with optional "." and fraction, or "." and
// fraction; optional exponent; single underscores between digits; or inf/infinity/nan in any letter
// case with an optional sign. "5." is accepted; "nan(1)", hex and "1,5" are not. The result is the
// correctly rounded double.
std::optional<double> parse_float_text(std::string_view text);

// Python's repr of a double: shortest text that reads back as the same value; whole values keep
// ".0"; exponent form below 1e-4 and from 1e16 ("1e-05", "1e+16"); "nan", "inf", "-inf".
std::string float_repr(double value);

// printf's %.<precision>g, locale-independent.
std::string format_g(double value, int precision = 6);

// printf's %.<decimals>f of the exact double, locale-independent (ties go to even as printf does).
std::string format_fixed(double value, int decimals);

// Python's round(value, decimals): the exact double taken to the nearest multiple of 10^-decimals,
// a tie going to the even last digit (2.675 to 2 decimals gives 2.67). Non-finite values stay.
double round_half_even(double value, int decimals);

// Python's round(value) to a whole number, ties to even. The caller ensures the value is finite
// (non-finite values are returned unchanged). A zero result is +0.0, as Python's int has no -0.
double round_to_integer(double value);

// Integer in decimal.
std::string integer_text(std::int64_t value);

}  // namespace skymeter
