/*
 * Turns loosely typed JSON values into checked numbers, host names, rates, sizes and slugs, and
 * formats UTC timestamps. The validators share a pattern: read or trim the value, test it, then
 * return it or throw an invalid-value error that starts with the caller's field name. whole_number
 * and checked_int rest on one integer reader, so they accept the same inputs and differ only in
 * range handling. validate_host combines the shared patterns with hand-written IPv4 and IPv6
 * parsers.
 */
#include "config/validators.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/patterns.hpp"

namespace skymeter::config {

namespace {

std::string two_digits(int value) {
  std::string text = std::to_string(value);
  return text.size() < 2 ? "0" + text : text;
}

[[noreturn]] void fail_range(std::string_view name, const std::string& minimum, const std::string& maximum) {
  throw_invalid_value(std::string(name) + " must be between " + minimum + " and " + maximum);
}

[[noreturn]] void fail_not_integer(std::string_view name) {
  throw_invalid_value(std::string(name) + " must be an integer");
}

enum class Conversion { ok, not_whole, above, below };

// The value means something only when conversion is ok; in the other cases it is 0 and must not be
// used.
struct WholeNumber {
  Conversion conversion = Conversion::not_whole;
  std::int64_t value = 0;
};

// The whole-number reading shared by checked_int and the settings' port: booleans first, floats cut
// toward zero, texts by the integer grammar. Values outside 64 bits are reported, never cast.
WholeNumber read_whole_number(const Json& value) {
  if (value.is_boolean()) return {Conversion::ok, value.get<bool>() ? 1 : 0};
  // The unsigned test is needed because unsigned values also count as integers, and reading a
  // large one as signed would change it.
  if (value.is_number_integer() && !value.is_number_unsigned()) return {Conversion::ok, value.get<std::int64_t>()};
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return {Conversion::above, 0};
    return {Conversion::ok, static_cast<std::int64_t>(number)};
  }
  if (value.is_number_float()) {
    double number = value.get<double>();
    if (!std::isfinite(number)) return {Conversion::not_whole, 0};
    double cut = std::trunc(number);
    // The bounds differ on purpose: 2^63 is one past the largest 64-bit integer, while -2^63 is
    // still valid. The cut comes first, so 7.9 gives 7 and -0.9 gives 0.
    if (cut >= 9223372036854775808.0) return {Conversion::above, 0};
    if (cut < -9223372036854775808.0) return {Conversion::below, 0};
    return {Conversion::ok, static_cast<std::int64_t>(cut)};
  }
  if (value.is_string()) {
    IntegerText parsed = parse_integer_text(value.get_ref<const std::string&>());
    switch (parsed.status) {
      case IntegerText::Status::ok: return {Conversion::ok, parsed.value};
      case IntegerText::Status::too_large: return {Conversion::above, 0};
      case IntegerText::Status::too_small: return {Conversion::below, 0};
      case IntegerText::Status::invalid: return {Conversion::not_whole, 0};
    }
  }
  // Null, arrays and objects end here.
  return {Conversion::not_whole, 0};
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t position = 0;
  while (true) {
    std::size_t dot = text.find('.', position);
    std::string_view part = text.substr(position, dot == std::string_view::npos ? std::string_view::npos : dot - position);
    // At most three digits per part keeps the number below 1000, so the sum cannot overflow. An
    // empty part covers "1..2.3" and a trailing dot.
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
      if (!is_ascii_digit(c)) return false;
    }
    // A lone "0" passes, but "01" is refused.
    if (part.size() > 1 && part[0] == '0') return false;
    int number = 0;
    for (char c : part) number = number * 10 + (c - '0');
    if (number > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    position = dot + 1;
  }
  return parts == 4;
}

// Counts the 16-bit groups of one side of "::"; -1 when a group is malformed. An IPv4 tail is allowed
// only as the last group of the whole address.
int count_ipv6_groups(std::string_view side, bool may_end_in_ipv4) {
  if (side.empty()) return 0;
  int groups = 0;
  std::size_t position = 0;
  while (true) {
    std::size_t colon = side.find(':', position);
    bool last = colon == std::string_view::npos;
    std::string_view group = side.substr(position, last ? std::string_view::npos : colon - position);
    if (last && may_end_in_ipv4 && group.find('.') != std::string_view::npos) {
      if (!is_ipv4(group)) return -1;
      return groups + 2;
    }
    if (group.empty() || group.size() > 4) return -1;
    for (char c : group) {
      if (!is_hex_digit(c)) return -1;
    }
    ++groups;
    if (last) break;
    position = colon + 1;
  }
  return groups;
}

bool is_ipv6(std::string_view text) {
  std::size_t compression = text.find("::");
  if (compression == std::string_view::npos) return count_ipv6_groups(text, true) == 8;
  // Searching from one character further on also catches ":::", where the two matches overlap.
  if (text.find("::", compression + 1) != std::string_view::npos) return false;
  std::string_view head = text.substr(0, compression);
  std::string_view tail = text.substr(compression + 2);
  int head_groups = count_ipv6_groups(head, false);
  int tail_groups = count_ipv6_groups(tail, true);
  if (head_groups < 0 || tail_groups < 0) return false;
  // "::" must stand for at least one group, so seven written groups are the most; "::" alone gives
  // 0 + 0 and passes.
  return head_groups + tail_groups <= 7;
}

}  // namespace

// The fraction appears only when it is not zero, padded to six digits: 45 microseconds becomes
// ".000045". Timestamps therefore vary in length.
std::string utc_iso(const platform::WallTime& time) {
  std::tm parts = platform::utc_time(time.seconds);
  std::string year = std::to_string(parts.tm_year + 1900);
  while (year.size() < 4) year.insert(year.begin(), '0');
  std::string text = year + "-" + two_digits(parts.tm_mon + 1) + "-" + two_digits(parts.tm_mday) + "T" +
                     two_digits(parts.tm_hour) + ":" + two_digits(parts.tm_min) + ":" + two_digits(parts.tm_sec);
  if (time.microseconds != 0) {
    std::string micro = std::to_string(time.microseconds);
    while (micro.size() < 6) micro.insert(micro.begin(), '0');
    text += "." + micro;
  }
  return text + "Z";
}

std::string utc_now_iso() { return utc_iso(platform::wall_now()); }

std::string safe_slug(const Json& value, std::string_view fallback, std::size_t max_len) {
  std::string text = trim_unicode(text_or_empty(value));
  for (char& c : text) {
    if (c == ' ') c = '-';
  }
  // Each space has already become its own hyphen, while a run of other unsupported characters
  // collapses into one: "My node//1" gives "My-node-1". From here on the text is ASCII, so the cut
  // by bytes below cannot split a character.
  text = patterns().NAME_RE.replace_all(text, "-");
  std::size_t first = text.find_first_not_of("-._");
  if (first == std::string::npos) {
    text.clear();
  } else {
    std::size_t last = text.find_last_not_of("-._");
    text = text.substr(first, last - first + 1);
  }
  if (text.size() > max_len) text.resize(max_len);
  // The fallback is returned as given, neither cleaned nor shortened.
  if (text.empty()) return std::string(fallback);
  return text;
}

std::int64_t whole_number(const Json& value, std::string_view name) {
  WholeNumber number = read_whole_number(value);
  // With no limits to quote, a value too big for 64 bits is reported as "must be an integer" too.
  if (number.conversion != Conversion::ok) fail_not_integer(name);
  return number.value;
}

// Values beyond 64 bits lie outside any limits a caller can pass, so they get the range message.
// The failing cases need no break, because the helpers never return.
std::int64_t checked_int(const Json& value, std::string_view name, std::int64_t minimum, std::int64_t maximum) {
  WholeNumber number = read_whole_number(value);
  switch (number.conversion) {
    case Conversion::not_whole: fail_not_integer(name);
    case Conversion::above:
    case Conversion::below: fail_range(name, integer_text(minimum), integer_text(maximum));
    case Conversion::ok: break;
  }
  if (number.value < minimum || number.value > maximum) fail_range(name, integer_text(minimum), integer_text(maximum));
  return number.value;
}

// Each bound keeps a double for comparing and a text for the message, so an integer limit of 5 is
// shown as "5" and not in floating-point form.
Bound::Bound(int value) : value_(value), text_(integer_text(value)) {}
Bound::Bound(long value) : value_(static_cast<double>(value)), text_(integer_text(value)) {}
Bound::Bound(long long value) : value_(static_cast<double>(value)), text_(integer_text(value)) {}
Bound::Bound(double value) : value_(value), text_(float_repr(value)) {}

double checked_float(const Json& value, std::string_view name, Bound minimum, Bound maximum) {
  double number = 0.0;
  if (value.is_boolean()) {
    number = value.get<bool>() ? 1.0 : 0.0;
  } else if (value.is_number_unsigned()) {
    number = static_cast<double>(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    number = static_cast<double>(value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    number = value.get<double>();
  } else if (value.is_string()) {
    auto parsed = parse_float_text(value.get_ref<const std::string&>());
    if (!parsed) throw_invalid_value(std::string(name) + " must be a number");
    number = *parsed;
  } else {
    throw_invalid_value(std::string(name) + " must be a number");
  }
  // The finite test is needed for NaN, which compares false against both limits and would
  // otherwise pass.
  if (!std::isfinite(number) || number < minimum.value() || number > maximum.value()) {
    fail_range(name, minimum.text(), maximum.text());
  }
  return number;
}

bool is_ip_address(std::string_view text) { return is_ipv4(text) || is_ipv6(text); }

std::string validate_host(const Json& value, std::string_view name) {
  std::string host = trim_unicode(text_or_empty(value));
  if (host.empty()) throw_invalid_value(std::string(name) + " is required");
  if (code_point_length(host) > 255 || !patterns().HOST_RE.full_match(host)) {
    throw_invalid_value(std::string(name) + " contains unsupported characters");
  }
  std::string_view address = host;
  // A zone suffix is set aside for the check only: "fe80::1%eth0" is tested as "fe80::1" but
  // returned whole. Without a "%" the full text is tested.
  address = address.substr(0, address.find('%'));
  if (is_ip_address(address)) return host;
  // The hostname pattern is narrower than the first one: it has no underscore and wants a letter
  // or digit at both ends, so "my_host" and "-a" fail here.
  if (address.find(':') != std::string_view::npos || !patterns().HOSTNAME_RE.full_match(address)) {
    throw_invalid_value(std::string(name) + " is not a valid address or hostname");
  }
  return host;
}

// Returns the trimmed text with its unit, not a number, so "2M" stays "2M" and the caller has to
// interpret it.
std::string validate_rate(const Json& value, std::string_view name) {
  std::string rate = trim_unicode(text_or_empty(value));
  if (!patterns().RATE_RE.full_match(rate)) {
    throw_invalid_value(std::string(name) + " must look like 2M, 500K, 50pps, or 2M,500K");
  }
  return rate;
}

std::string validate_size(const Json& value, std::string_view name) {
  std::string size = trim_unicode(text_or_empty(value));
  // Upper and lower case units both match, and a bare number is allowed, but "512 K" fails because
  // of the inner space.
  if (!patterns().SIZE_RE.full_match(size)) {
    throw_invalid_value(std::string(name) + " must look like 512K, 10M, or 1000000");
  }
  return size;
}

}  // namespace skymeter::config
