#include "metrics/units.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "metrics/number_text.hpp"

namespace skymeter::metrics {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

// Length of the UTF-8 sequence that ends at `end` (exclusive), or 0 when the bytes there are not one.
std::size_t last_code_point(std::string_view text, std::size_t end, char32_t& code_point) {
  std::size_t begin = end;
  while (begin > 0 && end - begin < 4) {
    --begin;
    if ((static_cast<unsigned char>(text[begin]) & 0xC0) != 0x80) break;
  }
  const std::string_view piece = text.substr(begin, end - begin);
  if (!is_valid_utf8(piece)) return 0;
  const std::u32string points = to_code_points(piece);
  if (points.size() != 1) return 0;
  code_point = points.front();
  return piece.size();
}

std::size_t space_before(std::string_view text, std::size_t end) {
  const auto byte = static_cast<unsigned char>(text[end - 1]);
  if (byte < 0x80) return is_ascii_space(byte) ? 1 : 0;
  char32_t code_point = 0;
  const std::size_t length = last_code_point(text, end, code_point);
  return (length != 0 && is_unicode_space(code_point)) ? length : 0;
}

std::size_t space_after(std::string_view text, std::size_t begin) {
  const auto byte = static_cast<unsigned char>(text[begin]);
  if (byte < 0x80) return is_ascii_space(byte) ? 1 : 0;
  std::size_t length = 2;
  if (byte >= 0xF0) {
    length = 4;
  } else if (byte >= 0xE0) {
    length = 3;
  }
  if (begin + length > text.size()) return 0;
  const std::string_view piece = text.substr(begin, length);
  if (!is_valid_utf8(piece)) return 0;
  return is_unicode_space(to_code_points(piece).front()) ? length : 0;
}

double scale(double value, std::string_view unit, double kilo, double mega, double giga) {
  if (unit.empty()) return value;
  switch (ascii_lower(unit.front())) {
    case 'k': return value * kilo;
    case 'm': return value * mega;
    case 'g': return value * giga;
    default: break;
  }
  // A letter whose lower case is an ASCII k, m or g (the Kelvin sign) scales like that letter.
  if (static_cast<unsigned char>(unit.front()) >= 0x80) {
    const std::u32string points = to_code_points(unit.substr(0, std::min<std::size_t>(4, unit.size())));
    if (!points.empty()) {
      std::string first;
      append_utf8(first, points.front());
      const std::string lowered = to_lower_full(first);
      if (lowered == "k") return value * kilo;
      if (lowered == "m") return value * mega;
      if (lowered == "g") return value * giga;
    }
  }
  return value;
}

const Regex& size_pattern() {
  static const Regex pattern(R"(\s*(\d+(?:\.\d+)?)\s*([KMG]?)\s*)", Regex::case_insensitive);
  return pattern;
}

}  // namespace

std::string_view trim_end_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t length = space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(0, end);
}

std::string_view trim_space(std::string_view text) {
  text = trim_end_space(text);
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t length = space_after(text, begin);
    if (length == 0) break;
    begin += length;
  }
  return text.substr(begin);
}

std::string value_text(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean() && !value.get<bool>()) return {};
  if (value.is_number() && value.get<double>() == 0.0) return {};
  return text_form(value);
}

double unit_to_bytes(double value, std::string_view unit) {
  return scale(value, unit, 1024.0, 1048576.0, 1073741824.0);
}

double bandwidth_to_bps(double value, std::string_view unit) {
  return scale(value, unit, 1000.0, 1000000.0, 1000000000.0);
}

std::optional<double> parse_size_bytes(const Json& value) {
  const std::string text = value_text(value);
  const std::optional<Match> match = size_pattern().full_match(text);
  if (!match) return std::nullopt;
  const double number = matched_decimal(*match->group(1));
  const std::string_view letter = *match->group(2);
  if (letter.empty()) return number;
  switch (letter.size() == 1 ? ascii_lower(letter.front()) : '\0') {
    case 'k': return number * 1024.0;
    case 'm': return number * 1048576.0;
    case 'g': return number * 1073741824.0;
    default: return std::nullopt;  // the Kelvin sign matches [K] without case but has no upper-case K
  }
}

std::optional<double> numeric_rate_to_bps(const Json& rate, std::optional<std::int64_t> payload_bytes) {
  const std::string whole = value_text(rate);
  std::string_view text = trim_space(whole);
  if (text.empty()) return std::nullopt;
  if (const std::size_t comma = text.find(','); comma != std::string_view::npos) text = text.substr(0, comma);

  bool packet_rate = false;
  if (text.size() >= 3) {
    const std::string_view tail = text.substr(text.size() - 3);
    if (ascii_lower(tail[0]) == 'p' && ascii_lower(tail[1]) == 'p' && ascii_lower(tail[2]) == 's') {
      packet_rate = true;
      text.remove_suffix(3);
    }
  }

  double factor = 1.0;
  if (!text.empty()) {
    char32_t last = 0;
    std::size_t length = 0;
    const auto byte = static_cast<unsigned char>(text.back());
    if (byte < 0x80) {
      last = byte;
      length = 1;
    } else {
      length = last_code_point(text, text.size(), last);
    }
    if (length != 0 && u_isalpha(static_cast<UChar32>(last)) != 0) {
      std::string letter;
      append_utf8(letter, last);
      const std::string suffix = to_lower_full(letter);
      if (suffix == "k") {
        factor = 1000.0;
      } else if (suffix == "m") {
        factor = 1000000.0;
      } else if (suffix == "g") {
        factor = 1000000000.0;
      } else {
        return std::nullopt;
      }
      text.remove_suffix(length);
    }
  }

  const std::optional<double> number = parse_float_text(text);
  if (!number) return std::nullopt;
  const double value = *number * factor;
  if (!packet_rate) return value;
  if (!payload_bytes || *payload_bytes == 0) return std::nullopt;
  return value * static_cast<double>(*payload_bytes) * 8.0;
}

std::optional<double> percentile_of_sorted(const std::vector<double>& ordered, double pct) {
  if (ordered.empty()) return std::nullopt;
  if (ordered.size() == 1) return ordered.front();
  const double position = static_cast<double>(ordered.size() - 1) * pct;
  const double lower = std::floor(position);
  const double upper = std::ceil(position);
  const auto lower_index = static_cast<std::size_t>(lower);
  const auto upper_index = static_cast<std::size_t>(upper);
  if (lower_index == upper_index) return ordered[lower_index];
  return ordered[lower_index] + (ordered[upper_index] - ordered[lower_index]) * (position - lower);
}

std::optional<double> percentile(std::vector<double> values, double pct) {
  std::sort(values.begin(), values.end());
  return percentile_of_sorted(values, pct);
}

std::optional<double> _num(const Json& value) {
  std::optional<double> number;
  if (value.is_boolean()) {
    number = value.get<bool>() ? 1.0 : 0.0;
  } else if (value.is_number()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    number = parse_float_text(value.get_ref<const std::string&>());
  }
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

}  // namespace skymeter::metrics
