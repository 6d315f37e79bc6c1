#pragma once
// The kept metric record: one parsed engine output line, held compactly because a long run keeps
// every record until it ends, and turned into its 29-key JSON record or CSV row only when written.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "common/json.hpp"
#include "platform/clock.hpp"

namespace skymeter::metrics {

// A number that may be null, in the space of the number itself: no engine line yields not-a-number
// or a negative count, so those values mark null.
template <typename T>
class Nullable {
 public:
  Nullable() = default;
  Nullable(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): reads like std::optional
  Nullable(T value) : value_(value) {}  // NOLINT(google-explicit-constructor)
  Nullable(std::optional<T> value) : value_(value ? *value : null_value()) {}  // NOLINT

  bool has_value() const { return !is_null(value_); }
  explicit operator bool() const { return has_value(); }
  T operator*() const { return value_; }
  T value_or(T fallback) const { return has_value() ? value_ : fallback; }
  std::optional<T> optional() const { return has_value() ? std::optional<T>(value_) : std::nullopt; }

  friend bool operator==(const Nullable& a, const Nullable& b) {
    return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
  }

 private:
  static constexpr T null_value() {
    if constexpr (std::is_floating_point_v<T>) {
      return std::numeric_limits<T>::quiet_NaN();
    } else {
      return std::numeric_limits<T>::min();
    }
  }
  static bool is_null(T value) {
    if constexpr (std::is_floating_point_v<T>) {
      return std::isnan(value);
    } else {
      return value == std::numeric_limits<T>::min();
    }
  }
  T value_ = null_value();
};

using NullableDouble = Nullable<double>;
using NullableCount = Nullable<std::int64_t>;

// How a run reads an interval row, which the row alone cannot tell: one interval of the test, one
// of the engine's closing totals, one interval of the far end's copy of its own report (what
// arrived there, where this end's rows tell what it sent), or none of these (a row the engine
// prints again, a warm-up or zero-length row, the far end's totals). A record no run has judged
// reads as its `is_summary` says.
enum class RowUse : std::uint8_t { unjudged, sample, total, far_sample, ignored };

// The fields of the `metric` record in its key order; an empty text stands for null in the texts
// that may be null (`engine`, `transfer_value_text`, `transfer_unit_text`, `summary_role`), because
// the parser never yields them empty.
struct Metric {
  platform::WallTime timestamp_utc;  // when the line was parsed, written as ISO 8601 UTC
  std::string engine;                // stamped by the run manager from the run request
  std::string direction_label;
  std::string stream;
  NullableDouble interval_start_s;
  NullableDouble interval_end_s;
  NullableDouble interval_duration_s;
  NullableDouble transfer_bytes;
  NullableDouble bandwidth_bps;
  NullableDouble bandwidth_mbps;
  NullableDouble jitter_ms;
  NullableCount lost_packets;
  NullableCount total_packets;
  NullableDouble loss_percent;
  NullableDouble pps;
  NullableDouble rtt_ms;
  NullableDouble latency_mean_ms;
  NullableDouble latency_min_ms;
  NullableDouble latency_max_ms;
  NullableDouble latency_stdev_ms;
  NullableDouble rps;
  NullableCount retransmits;
  NullableDouble cwnd_bytes;
  NullableCount clock_sync_errors;
  bool is_summary = false;
  RowUse use = RowUse::unjudged;  // kept in memory only, as `test` is; the record's keys do not change
  // The test of the run the row belongs to, counted from 0: a listener serves one test after another.
  std::uint32_t test = 0;
  std::string transfer_value_text;
  std::string transfer_unit_text;
  std::string summary_role;
  std::string raw_line;
};

// The use of a record: as judged by its run, else a summary row is a total and any other
// interval row a sample.
RowUse row_use(const Metric& metric);

// The 29-key `metric` record in the column order of "metrics.csv".
Json metric_to_json(const Metric& metric);

// The record as one row of "metrics.csv", CR LF included.
std::string metric_csv_row(const Metric& metric);

// Sets `engine` from the run request's `engine`: a text as it is, null or absent as null, any other
// value in its text form.
void stamp_engine(Metric& metric, const Json& engine);

}  // namespace skymeter::metrics
