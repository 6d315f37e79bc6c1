#pragma once
// Units, rates and statistics: the unit-bearing texts of the engines and of run requests as plain
// numbers, and the reductions of number lists. Stateless; safe on any thread.
//
// Byte amounts and sizes scale by 1,024 (K, M, G); rates scale by 1,000 (k, m, g). Nothing here
// converts between bytes and bits, because the engines print rates in bits.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace skymeter::metrics {

// An amount printed with a byte unit ("KBytes", "MByte", "Bytes") in bytes; only the unit's first
// letter counts, in any letter case.
double unit_to_bytes(double value, std::string_view unit);

// A rate printed with a bit-rate unit ("Kbits/sec", "bits/sec") in bits per second.
double bandwidth_to_bps(double value, std::string_view unit);

// A request's size text ("512K", " 1.5 m ") in bytes; null when the text is not a plain size.
std::optional<double> parse_size_bytes(const Json& value);

// A request's rate text in bits per second: "2M", "500k", "2M,500K" (the part after the comma is
// ignored), or a packet rate such as "50pps", which needs the packet size in bytes.
std::optional<double> numeric_rate_to_bps(const Json& rate, std::optional<std::int64_t> payload_bytes = std::nullopt);

// The percentile at the fraction `pct` (0 to 1) by linear interpolation; null for an empty list.
std::optional<double> percentile(std::vector<double> values, double pct);

// The same over values already sorted ascending, for callers that take several percentiles.
std::optional<double> percentile_of_sorted(const std::vector<double>& ordered, double pct);

// A setting or figure as a finite number: numbers as they are, true as 1.0, false as 0.0, texts read
// as decimal numbers; anything else, and infinities and not-a-number, give null.
std::optional<double> _num(const Json& value);

// The text of a value as these functions read it: null, false, zero and the empty text give the
// empty text; other texts stay; other values are written in their text form.
std::string value_text(const Json& value);

// White space removed at the end as the engines' lines are trimmed (the Unicode spaces, plus the
// ASCII separators 0x1C to 0x1F).
std::string_view trim_end_space(std::string_view text);
std::string_view trim_space(std::string_view text);

}  // namespace skymeter::metrics
