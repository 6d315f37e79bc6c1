#pragma once
// The run summary: a finished run's metric records reduced to its figures (`overall`), compared
// with its threshold set in a fixed sequence of checks, and scored "pass", "review",
// "insufficient-data" or "not-scored". A pure computation over the records it is given.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "metrics/metric.hpp"
#include "platform/clock.hpp"

namespace skymeter::metrics {

// The figures of a run: the `overall` record and the values the threshold checks read.
struct RunFigures {
  Json overall;
  std::string role;      // "client" or "server"
  std::string protocol;  // "udp" or "tcp"
  std::size_t interval_count = 0;
  std::optional<double> cumulative_loss;
  std::optional<double> overall_loss;
  std::optional<double> assessed_jitter;
  std::string jitter_check_label;
  std::optional<double> p95_rtt;      // of the round-trip samples
  std::optional<double> p95_latency;  // of the one-way latency samples
  std::optional<double> offered_bps;  // set: present and not zero
  std::optional<double> rate_attainment;
  std::optional<double> weighted_bps;
  std::optional<double> cv;
  std::int64_t outage_count = 0;
  double longest_outage = 0.0;
  bool outages_measured = false;  // whether any interval was there to judge
  std::optional<double> availability;
  std::optional<double> rps_attainment;
};

// Reduces the records, in output order, with the run request's rate and role settings. Fails with
// an invalid value when a request setting that must be a number is not one.
RunFigures summary_figures(std::span<const Metric> metrics, const Json& request);

// The `summary` record of a finished run: `status`, `exit_code`, `generated_at_utc`, `request`,
// `overall` and `assessment`, in this order. `status` is the final state ("completed", "stopped" or
// "failed"); `exit_code` the engine's, when known. Failures are those of summary_figures.
Json summarize_metrics(std::span<const Metric> metrics, const Json& request, std::string_view status,
                       std::optional<std::int64_t> exit_code);

// The same with the moment of summarising given.
Json summarize_metrics(std::span<const Metric> metrics, const Json& request, std::string_view status,
                       std::optional<std::int64_t> exit_code, const platform::WallTime& generated_at);

}  // namespace skymeter::metrics
