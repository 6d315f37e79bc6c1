#include "engines/engine_numbers.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/unicode.hpp"

namespace skymeter::engines {

namespace {

// The first value of a validated rate text: a number, an optional k/m/g and an optional "pps".
struct RateValue {
  double count = 0;  // bits or packets per second
  bool packets = false;
};

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lowered(std::string text) {
  for (char& c : text) c = ascii_lower(c);
  return text;
}

std::optional<RateValue> read_rate(std::string_view rate) {
  std::string text = ascii_lowered(ascii_digits(rate.substr(0, rate.find(','))));
  RateValue value;
  if (text.size() >= 3 && text.compare(text.size() - 3, 3, "pps") == 0) {
    value.packets = true;
    text.resize(text.size() - 3);
  }
  double factor = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': factor = 1e3; break;
      case 'm': factor = 1e6; break;
      case 'g': factor = 1e9; break;
      default: factor = 0; break;
    }
    if (factor != 0) {
      text.pop_back();
    } else {
      factor = 1;
    }
  }
  std::optional<double> number = parse_float_text(text);
  // A number too large for a double reads as infinite and passes: it is no zero rate.
  if (!number || std::isnan(*number)) return std::nullopt;
  value.count = *number * factor;
  return value;
}

[[noreturn]] void refuse_rate(std::string_view label, std::string_view unit) {
  throw_invalid_value(std::string(label) + " must be at least 1 " + std::string(unit) + " per second");
}

// Bits per second of the first value; packets count `payload_bytes` bytes each.
double bits_per_second(const RateValue& value, std::int64_t payload_bytes) {
  return value.packets ? value.count * static_cast<double>(payload_bytes) * 8 : value.count;
}

std::string after_first_value(std::string_view rate) {
  std::size_t comma = rate.find(',');
  return comma == std::string_view::npos ? std::string() : std::string(rate.substr(comma));
}

}  // namespace

std::string ascii_digits(std::string_view text) {
  bool plain = true;
  for (char c : text) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) return std::string(text);
  std::u32string code_points = to_code_points(text);
  for (char32_t& c : code_points) {
    if (c < 0x80) continue;
    int digit = decimal_digit_value(c);
    if (digit >= 0) c = U'0' + static_cast<char32_t>(digit);
  }
  return from_code_points(code_points);
}

void require_sending_rate(std::string_view rate, std::optional<std::int64_t> payload_bytes, std::string_view label) {
  std::optional<RateValue> value = read_rate(rate);
  if (!value) refuse_rate(label, "bit");
  if (value->packets && !payload_bytes) {
    if (value->count < 1) refuse_rate(label, "packet");
    return;
  }
  if (bits_per_second(*value, payload_bytes.value_or(0)) < 1) refuse_rate(label, "bit");
}

std::string iperf2_bit_rate_text(std::string_view rate) { return ascii_lowered(ascii_digits(rate)); }

std::string iperf2_rate_argument(std::string_view rate, std::optional<std::int64_t> payload_bytes,
                                 std::string_view label) {
  require_sending_rate(rate, payload_bytes, label);
  const std::string engine_form = iperf2_bit_rate_text(rate);
  std::optional<RateValue> value = read_rate(rate);
  const bool whole_packets = value->count == std::floor(value->count);
  if (!value->packets || whole_packets || !payload_bytes) return engine_form;
  return format_fixed(round_to_integer(bits_per_second(*value, *payload_bytes)), 0) + after_first_value(engine_form);
}

std::string iperf2_size_text(std::string_view size) {
  std::string text = ascii_digits(size);
  if (!text.empty()) {
    char last = ascii_lower(text.back());
    if (last == 'k' || last == 'm' || last == 'g') text.back() = ascii_upper(last);
  }
  return text;
}

}  // namespace skymeter::engines
