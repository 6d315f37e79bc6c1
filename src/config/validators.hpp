#pragma once
// The shared value validators: every value from a request body or a settings file passes through
// these before use. Each failure is an invalid value whose message starts with the caller's label.

#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "platform/clock.hpp"

namespace skymeter::config {

// "2026-12-21T18:30:05.123456Z", or without the fraction when the microseconds are zero.
std::string utc_now_iso();
std::string utc_iso(const platform::WallTime& time);

std::string safe_slug(const Json& value, std::string_view fallback = "unnamed", std::size_t max_len = 64);

// A range bound of checked_float: remembers whether it was given as a whole number, because the
// range message prints integer bounds as plain digits and real bounds as their repr ("60.0").
class Bound {
 public:
  Bound(int value);
  Bound(long value);
  Bound(long long value);
  Bound(double value);
  double value() const { return value_; }
  const std::string& text() const { return text_; }

 private:
  double value_;
  std::string text_;
};

std::int64_t checked_int(const Json& value, std::string_view name, std::int64_t minimum, std::int64_t maximum);
double checked_float(const Json& value, std::string_view name, Bound minimum, Bound maximum);

// The whole-number conversion of checked_int without the range check: fails with
// "<name> must be an integer" (invalid value) for anything that is not a whole number.
std::int64_t whole_number(const Json& value, std::string_view name);

std::string validate_host(const Json& value, std::string_view name = "destination");
std::string validate_rate(const Json& value, std::string_view name = "rate");
std::string validate_size(const Json& value, std::string_view name = "size");

// Dotted-decimal IPv4 (no leading zeros, ASCII digits) or any RFC 4291 IPv6 text.
bool is_ip_address(std::string_view text);

}  // namespace skymeter::config
