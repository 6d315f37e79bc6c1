#include "engines/engine_numbers.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/unicode.hpp"
#include "metrics/units.hpp"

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
  // The summary's reader of rates, given packets of one byte for a packet rate: its count in bits.
  const std::string first = ascii_lowered(std::string(rate.substr(0, rate.find(','))));
  const bool packets = first.size() >= 3 && first.compare(first.size() - 3, 3, "pps") == 0;
  const std::optional<double> bits =
      metrics::numeric_rate_to_bps(Json(first), packets ? std::optional<std::int64_t>(1) : std::nullopt);
  if (!bits) return std::nullopt;
  return RateValue{packets ? *bits / 8 : *bits, packets};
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
