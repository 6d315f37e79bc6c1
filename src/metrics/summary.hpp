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
  // A UDP client's figures come from what arrived: whether only the sender's intervals were seen,
  // whether nothing at all reported what arrived, and, of a test that sends both ways at once, the
  // one direction ("received" or "sent") whose arrivals were reported when the other's were not.
  bool sender_rows_only = false;
  bool no_arrival_report = false;
  std::string counted_direction;           // of the totals, and of the run without totals
  std::string interval_counted_direction;  // of the intervals
  // Of a client test that asked for both directions, the one ("forward" or "reverse") of which no
  // row was seen while the other's were.
  std::string missing_direction;
  // How long the run's tests went on by the engine's own lines, whichever side printed them; unset
  // without any interval row.
  std::optional<double> engine_span;
};

// Reduces the records, in output order, with the run request's rate and role settings. Fails with
// an invalid value when a request setting that must be a number is not one.
RunFigures summary_figures(std::span<const Metric> metrics, const Json& request);

// The `summary` record of a finished run: `status`, `exit_code`, `generated_at_utc`, `request`,
// `overall` and `assessment`, in this order. `status` is the final state ("completed", "stopped" or
// "failed"); `exit_code` the engine's, when known. Failures are those of summary_figures.
Json summarize_metrics(std::span<const Metric> metrics, const Json& request, std::string_view status,
                       std::optional<std::int64_t> exit_code);

// The same with the moment of summarising given, and the lines in which the engine reported an
// error: one that says the listener of a test's return leg could not be opened leaves that
// direction not measured.
Json summarize_metrics(std::span<const Metric> metrics, const Json& request, std::string_view status,
                       std::optional<std::int64_t> exit_code, const platform::WallTime& generated_at,
                       std::span<const std::string> engine_errors = {});

}  // namespace skymeter::metrics
