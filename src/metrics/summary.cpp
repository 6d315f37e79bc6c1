#include "metrics/summary.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/tables.hpp"
#include "config/validators.hpp"
#include "metrics/units.hpp"

namespace skymeter::metrics {

namespace {

// The correctly rounded sum of a sequence (Shewchuk's partials), so that ten durations of 0.1 s add
// up to exactly 1.0 s however long the run.
class ExactSum {
 public:
  void add(double value) {
    if (!std::isfinite(value)) {
      special_ += value;
      has_special_ = true;
      return;
    }
    std::size_t kept = 0;
    for (double partial : partials_) {
      if (std::fabs(value) < std::fabs(partial)) std::swap(value, partial);
      const double high = value + partial;
      if (!std::isfinite(high)) throw_other_failure("intermediate overflow in fsum");
      const double low = partial - (high - value);
      if (low != 0.0) partials_[kept++] = low;
      value = high;
    }
    partials_.resize(kept);
    partials_.push_back(value);
  }

  double result() const {
    if (has_special_) return special_;
    std::size_t count = partials_.size();
    if (count == 0) return 0.0;
    double high = partials_[--count];
    double low = 0.0;
    while (count > 0) {
      const double value = high;
      const double partial = partials_[--count];
      high = value + partial;
      low = partial - (high - value);
      if (low != 0.0) break;
    }
    // Half-way cases round to even across the remaining partials, as the exact sum would.
    if (count > 0 && ((low < 0.0 && partials_[count - 1] < 0.0) || (low > 0.0 && partials_[count - 1] > 0.0))) {
      const double twice = low * 2.0;
      const double candidate = high + twice;
      if (twice == candidate - high) high = candidate;
    }
    return high;
  }

 private:
  std::vector<double> partials_;
  double special_ = 0.0;
  bool has_special_ = false;
};

double exact_sum(const std::vector<double>& values) {
  ExactSum sum;
  for (const double value : values) sum.add(value);
  return sum.result();
}

std::optional<double> mean(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  return exact_sum(values) / static_cast<double>(values.size());
}

double population_deviation(const std::vector<double>& values, double average) {
  ExactSum squares;
  for (const double value : values) squares.add((value - average) * (value - average));
  return std::sqrt(squares.result() / static_cast<double>(values.size()));
}

std::vector<double> sorted(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

Json rounded(std::optional<double> value, int decimals) {
  return value ? Json(round_half_even(*value, decimals)) : Json(nullptr);
}

std::optional<double> scaled(std::optional<double> value, double divisor) {
  if (!value) return std::nullopt;
  return *value / divisor;
}

bool is_set(std::optional<double> value) { return value && *value != 0.0; }

bool text_equals(const Json& value, std::string_view text) {
  return value.is_string() && value.get_ref<const std::string&>() == text;
}

std::string upper(std::string_view text) {
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return to_upper_full(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "SUM" sums parallel streams; iPerf 2's full-duplex sums "FD1" are totals of the same kind.
bool is_total_stream(std::string_view stream) {
  const std::string folded = upper(stream);
  return folded == "SUM" || (folded.size() > 2 && folded.compare(0, 2, "FD") == 0);
}

// The request's packet size as the whole number it must be; a false-like value is 0.
std::int64_t request_integer(const Json& value, std::string_view name) {
  if (counts_as_empty(value)) return 0;
  if (value.is_boolean()) return 1;
  if (value.is_number_integer()) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      throw_invalid_value(std::string(name) + " is too large");
    }
    return value.get<std::int64_t>();
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) {
      throw_invalid_value(std::string(name) + " must be a whole number");
    }
    return static_cast<std::int64_t>(std::trunc(number));
  }
  if (value.is_string()) {
    const IntegerText read = parse_integer_text(value.get_ref<const std::string&>());
    if (read.status == IntegerText::Status::ok) return read.value;
  }
  throw_invalid_value(std::string(name) + " must be a whole number");
}

}  // namespace

RunFigures summary_figures(std::span<const Metric> metrics, const Json& request) {
  RunFigures figures;

  // 1. Interval rows: totals over parallel streams win over the per-stream rows.
  std::vector<const Metric*> intervals;
  bool any_total = false;
  for (const Metric& metric : metrics) {
    if (!metric.bandwidth_bps || metric.is_summary) continue;
    intervals.push_back(&metric);
    any_total = any_total || is_total_stream(metric.stream);
  }
  if (any_total) {
    std::erase_if(intervals, [](const Metric* metric) { return !is_total_stream(metric->stream); });
  }
  figures.interval_count = intervals.size();

  // 2. Samples.
  std::vector<double> bandwidths;
  std::vector<double> losses;
  std::vector<double> jitters;
  std::vector<double> rtts;
  std::vector<double> latencies;
  std::vector<double> rps_values;
  std::vector<double> durations;
  bandwidths.reserve(intervals.size());
  durations.reserve(intervals.size());
  for (const Metric* metric : intervals) {
    bandwidths.push_back(*metric->bandwidth_bps);
    if (metric->loss_percent) losses.push_back(*metric->loss_percent);
    if (metric->jitter_ms) jitters.push_back(*metric->jitter_ms);
    if (metric->rtt_ms) rtts.push_back(*metric->rtt_ms);
    if (metric->latency_mean_ms) latencies.push_back(*metric->latency_mean_ms);
    if (metric->rps) rps_values.push_back(*metric->rps);
    durations.push_back(metric->interval_duration_s.value_or(0.0));
  }

  // 3. Final report row: the last summary row with packet counts that the receiving side printed;
  // a sender's own row reports nothing it measured.
  const Metric* final_server_report = nullptr;
  for (const Metric& metric : metrics) {
    if (metric.is_summary && metric.total_packets && metric.summary_role != "sender") final_server_report = &metric;
  }
  std::optional<double> final_server_jitter;
  if (final_server_report != nullptr) final_server_jitter = final_server_report->jitter_ms.optional();

  // 4. Loss.
  if (final_server_report != nullptr) {
    const std::int64_t total = final_server_report->total_packets.value_or(0);
    const std::int64_t lost = final_server_report->lost_packets.value_or(0);
    if (total > 0) {
      figures.cumulative_loss = static_cast<double>(lost) / static_cast<double>(total) * 100.0;
    } else if (final_server_report->loss_percent) {
      figures.cumulative_loss = *final_server_report->loss_percent;
    }
  }
  figures.overall_loss = figures.cumulative_loss ? figures.cumulative_loss : mean(losses);

  // 5. Jitter.
  const std::vector<double> ordered_jitters = sorted(jitters);
  const std::optional<double> p95_jitter = percentile_of_sorted(ordered_jitters, 0.95);
  figures.assessed_jitter = jitters.empty() ? final_server_jitter : p95_jitter;
  figures.jitter_check_label = jitters.empty() ? "Final server-report jitter" : "P95 jitter";

  // 6. Throughput.
  const double total_duration = exact_sum(durations);
  if (total_duration > 0.0 && !intervals.empty()) {
    ExactSum weighted;
    for (std::size_t index = 0; index < bandwidths.size(); ++index) weighted.add(bandwidths[index] * durations[index]);
    figures.weighted_bps = weighted.result() / total_duration;
  }

  // 7. Offered rate, from the target rate, else from the burst settings of a burst test.
  const std::int64_t payload = request_integer(json_member(request, "udp_payload"), "udp_payload");
  figures.offered_bps = numeric_rate_to_bps(json_member(request, "bitrate"), payload);
  if (!is_set(figures.offered_bps) && text_equals(json_member(request, "pattern"), "burst")) {
    const std::optional<double> size = parse_size_bytes(json_member(request, "burst_size"));
    const std::optional<double> period = _num(json_member(request, "burst_period"));
    figures.offered_bps = std::nullopt;
    if (is_set(size) && is_set(period) && *period > 0.0) figures.offered_bps = *size * 8.0 / *period;
  }
  const bool offered = is_set(figures.offered_bps);

  // 8. Rate attainment.
  if (figures.weighted_bps && offered) figures.rate_attainment = *figures.weighted_bps / *figures.offered_bps * 100.0;

  // 9. Outages.
  const std::vector<double> ordered_bandwidths = sorted(bandwidths);
  double threshold = 0.0;
  if (offered) {
    threshold = *figures.offered_bps * 0.1;
  } else if (!ordered_bandwidths.empty()) {
    threshold = ordered_bandwidths.back() * 0.1;
  }
  double running = 0.0;
  double outage_time = 0.0;
  for (std::size_t index = 0; index < bandwidths.size(); ++index) {
    const bool outage = threshold > 0.0 ? bandwidths[index] < threshold : bandwidths[index] <= 0.0;
    if (!outage) {
      running = 0.0;
      continue;
    }
    if (running == 0.0) ++figures.outage_count;
    running += durations[index];
    outage_time += durations[index];
    figures.longest_outage = std::max(figures.longest_outage, running);
  }

  // 10. Availability.
  if (total_duration != 0.0) figures.availability = (total_duration - outage_time) / total_duration * 100.0;

  // 11. Variation between intervals, not weighted by duration.
  const std::optional<double> bandwidth_mean = mean(bandwidths);
  if (bandwidths.size() > 1 && *bandwidth_mean != 0.0) {
    figures.cv = population_deviation(bandwidths, *bandwidth_mean) / *bandwidth_mean * 100.0;
  }

  // 12. Response rate of a bounceback test.
  std::optional<double> expected_rps;
  const std::optional<double> bounceback_period = _num(json_member(request, "bounceback_period"));
  if (bounceback_period && *bounceback_period > 0.0) expected_rps = 1.0 / *bounceback_period;
  const std::optional<double> average_rps = mean(rps_values);
  if (average_rps && is_set(expected_rps)) figures.rps_attainment = *average_rps / *expected_rps * 100.0;

  // 13. Clock synchronisation errors.
  std::int64_t clock_sync_errors = 0;
  for (const Metric& metric : metrics) {
    if (__builtin_add_overflow(clock_sync_errors, metric.clock_sync_errors.value_or(0), &clock_sync_errors)) {
      throw_invalid_value("clock_sync_errors is too large");
    }
  }

  // 14. Transfer totals, per direction, from the end-of-test rows.
  std::vector<const Metric*> final_rows;
  bool any_total_final = false;
  for (const Metric& metric : metrics) {
    if (!metric.is_summary || metric.transfer_value_text.empty()) continue;
    final_rows.push_back(&metric);
    any_total_final = any_total_final || is_total_stream(metric.stream);
  }
  if (any_total_final) {
    std::erase_if(final_rows, [](const Metric* metric) { return !is_total_stream(metric->stream); });
  }
  Json transfer_totals = Json::object();
  for (const Metric* row : final_rows) {
    const std::string role_text = row->summary_role.empty() ? "transferred" : row->summary_role;
    std::string key = "transferred";
    if (role_text == "sender") {
      key = "sent";
    } else if (role_text == "receiver") {
      key = "received";
    }
    Json entry = Json::object();
    entry["value"] = row->transfer_value_text;
    entry["unit"] = row->transfer_unit_text;
    entry["display"] = row->transfer_value_text + " " + row->transfer_unit_text + " " + key;
    entry["iperf_role"] = role_text;
    transfer_totals[key] = std::move(entry);
  }

  // 15 and 16. Role and assessment protocol; loss or jitter figures make a run UDP.
  figures.role = text_equals(json_member(request, "run_type"), "server") ? "server" : "client";
  const std::string requested_protocol = to_lower_full(value_text(json_member(request, "protocol")));
  figures.protocol =
      (requested_protocol == "udp" || figures.overall_loss || figures.assessed_jitter) ? "udp" : "tcp";

  const std::vector<double> ordered_rtts = sorted(rtts);
  const std::vector<double> ordered_latencies = sorted(latencies);
  figures.p95_rtt = percentile_of_sorted(ordered_rtts, 0.95);
  figures.p95_latency = percentile_of_sorted(ordered_latencies, 0.95);

  // 17. The records.
  Json metric_status = Json::object();
  if (figures.role == "server" || !offered) {
    metric_status["rate_attainment"] = "not-applicable";
  } else {
    metric_status["rate_attainment"] = figures.rate_attainment ? "measured" : "not-measured";
  }
  const bool tcp = figures.protocol == "tcp";
  metric_status["packet_loss"] = tcp ? "not-applicable" : (figures.overall_loss ? "measured" : "not-measured");
  metric_status["jitter"] = tcp ? "not-applicable" : (figures.assessed_jitter ? "measured" : "not-measured");
  metric_status["availability"] = figures.availability ? "measured" : "not-measured";

  std::optional<std::string> loss_source;
  if (figures.cumulative_loss) {
    loss_source = "final-server-report-cumulative";
  } else if (!losses.empty()) {
    loss_source = "interval-average";
  }
  std::optional<std::string> jitter_source;
  if (!jitters.empty()) {
    jitter_source = "interval-p95";
  } else if (final_server_jitter) {
    jitter_source = "final-server-report";
  }

  Json& overall = figures.overall;
  overall = Json::object();
  overall["sample_count"] = static_cast<std::int64_t>(intervals.size());
  overall["measured_duration_s"] = intervals.empty() ? Json(0) : Json(round_half_even(total_duration, 3));
  overall["average_throughput_mbps"] = rounded(scaled(figures.weighted_bps, 1000000.0), 6);
  overall["median_throughput_mbps"] = rounded(scaled(percentile_of_sorted(ordered_bandwidths, 0.5), 1000000.0), 6);
  overall["p05_throughput_mbps"] = rounded(scaled(percentile_of_sorted(ordered_bandwidths, 0.05), 1000000.0), 6);
  overall["p95_throughput_mbps"] = rounded(scaled(percentile_of_sorted(ordered_bandwidths, 0.95), 1000000.0), 6);
  overall["throughput_cv_percent"] = rounded(figures.cv, 3);
  overall["offered_rate_mbps"] = offered ? rounded(*figures.offered_bps / 1000000.0, 6) : Json(nullptr);
  overall["rate_attainment_percent"] = rounded(figures.rate_attainment, 3);
  overall["average_loss_percent"] = rounded(figures.overall_loss, 4);
  overall["p95_loss_percent"] = rounded(percentile(losses, 0.95), 4);
  overall["average_jitter_ms"] = rounded(mean(jitters), 4);
  overall["p95_jitter_ms"] = rounded(p95_jitter, 4);
  overall["final_server_report_jitter_ms"] = rounded(final_server_jitter, 4);
  overall["loss_measurement_source"] = loss_source ? Json(*loss_source) : Json(nullptr);
  overall["jitter_measurement_source"] = jitter_source ? Json(*jitter_source) : Json(nullptr);
  overall["average_rtt_ms"] = rounded(mean(rtts), 4);
  overall["p95_rtt_ms"] = rounded(figures.p95_rtt, 4);
  overall["average_one_way_latency_ms"] = rounded(mean(latencies), 4);
  overall["p95_one_way_latency_ms"] = rounded(figures.p95_latency, 4);
  overall["average_rps"] = rounded(average_rps, 4);
  overall["rps_attainment_percent"] = rounded(figures.rps_attainment, 3);
  overall["availability_percent"] = rounded(figures.availability, 4);
  overall["outage_count"] = figures.outage_count;
  overall["outage_time_s"] = round_half_even(outage_time, 3);
  overall["longest_outage_s"] = round_half_even(figures.longest_outage, 3);
  overall["clock_sync_error_count"] = clock_sync_errors;
  overall["role"] = figures.role;
  overall["assessment_protocol"] = figures.protocol;
  overall["metric_status"] = std::move(metric_status);
  overall["availability_label"] = figures.role == "server" ? "Observed traffic continuity" : "Availability";
  overall["transfer_totals"] = std::move(transfer_totals);
  return figures;
}

namespace {

constexpr const char* not_measured_reason = "Applicable measurement was not emitted by this run";

// The threshold checks of one run, in the order they are made.
class Checks {
 public:
  explicit Checks(const Json& thresholds) : thresholds_(thresholds) {}

  void add(std::string_view label, std::optional<double> actual, const char* limit_key, bool minimum,
           std::string_view unit) {
    const std::optional<double> limit = _num(json_member(thresholds_, limit_key));
    // A limit of 0 or below switches its check off.
    if (!limit || !(*limit > 0.0)) return;
    Json check = Json::object();
    check["label"] = label;
    check["actual"] = actual ? Json(round_half_even(*actual, 3)) : Json(nullptr);
    check["limit"] = *limit;
    check["operator"] = minimum ? "\u2265" : "\u2264";
    check["unit"] = unit;
    if (actual) {
      check["passed"] = minimum ? *actual >= *limit : *actual <= *limit;
    } else {
      check["passed"] = nullptr;
    }
    check["required"] = true;
    check["measurement_status"] = actual ? "measured" : "not-measured";
    if (!actual) check["reason"] = not_measured_reason;
    list_.push_back(std::move(check));
  }

  Json& list() { return list_; }

 private:
  const Json& thresholds_;
  Json list_ = Json::array();
};

constexpr const char* server_note =
    "Receiver-side assessment uses only independently observed, protocol-applicable measurements. Rate "
    "attainment is not applicable because a standalone server does not know the client's offered workload. ";
constexpr const char* client_note =
    "Workload assessment uses only criteria applicable to the selected protocol and configured test behavior. ";
constexpr const char* common_note =
    "PASS means every applicable enabled criterion was measured and met. REVIEW means at least one applicable "
    "criterion missed its pass criterion. INSUFFICIENT DATA means an applicable required measurement was expected "
    "but unavailable.";

}  // namespace

Json summarize_metrics(std::span<const Metric> metrics, const Json& request, std::string_view status,
                       std::optional<std::int64_t> exit_code) {
  return summarize_metrics(metrics, request, status, exit_code, platform::wall_now());
}

Json summarize_metrics(std::span<const Metric> metrics, const Json& request, std::string_view status,
                       std::optional<std::int64_t> exit_code, const platform::WallTime& generated_at) {
  RunFigures figures = summary_figures(metrics, request);
  const bool server = figures.role == "server";
  const bool client = !server;
  const bool udp = figures.protocol == "udp";

  Json thresholds = Json::object();
  if (server) {
    thresholds = config::SERVER_RECEIVER_THRESHOLDS();
  } else if (const Json& requested = json_member(request, "thresholds"); requested.is_object()) {
    thresholds = requested;
  }

  Checks checks(thresholds);
  if (client && is_set(figures.offered_bps)) {
    checks.add("Rate attainment", figures.rate_attainment, "min_rate_attainment_pct", true, "%");
  }
  if (udp) {
    checks.add(figures.cumulative_loss ? "Cumulative packet loss" : "Average packet loss", figures.overall_loss,
               "max_loss_pct", false, "%");
    checks.add(figures.jitter_check_label, figures.assessed_jitter, "max_jitter_ms", false, "ms");
  }
  checks.add("Longest outage", figures.longest_outage, "max_outage_s", false, "s");
  if (client) {
    // One-way latency stands in for round-trip time when the run produced no round-trip samples.
    checks.add("P95 RTT", figures.p95_rtt ? figures.p95_rtt : figures.p95_latency, "max_rtt_ms", false, "ms");
  }
  checks.add(server ? "Observed traffic continuity" : "Availability", figures.availability, "min_availability_pct",
             true, "%");
  checks.add("Outage count", static_cast<double>(figures.outage_count), "max_outage_count", false, "");
  if (client) {
    checks.add("Average throughput", scaled(figures.weighted_bps, 1000000.0), "min_average_throughput_mbps", true,
               "Mbps");
    checks.add("Throughput variation", figures.cv, "max_throughput_cv_pct", false, "% CV");
    if (text_equals(json_member(request, "pattern"), "bounceback")) {
      checks.add("Response-rate attainment", figures.rps_attainment, "min_rps_attainment_pct", true, "%");
    }
  }

  // A local server normally ends by being stopped, so a stopped one that saw data is still scored.
  const bool stopped_receiver_with_data = server && status == "stopped" && figures.interval_count > 0;
  std::string result = "not-scored";
  const Json& list = checks.list();
  if (status != "completed" && !stopped_receiver_with_data) {
    result = "insufficient-data";
  } else if (exit_code && *exit_code != 0 && !stopped_receiver_with_data) {
    result = "insufficient-data";
  } else if (!list.empty()) {
    const bool missing = std::any_of(list.begin(), list.end(), [](const Json& check) {
      return check["required"] == true && check["passed"].is_null();
    });
    const bool all_passed =
        std::all_of(list.begin(), list.end(), [](const Json& check) { return check["passed"] == true; });
    if (missing) {
      result = "insufficient-data";
    } else {
      result = all_passed ? "pass" : "review";
    }
  }

  Json assessment = Json::object();
  assessment["result"] = result;
  assessment["kind"] = server ? "receiver-side" : "workload";
  assessment["checks"] = std::move(checks.list());
  assessment["note"] = std::string(server ? server_note : client_note) + common_note;

  Json summary = Json::object();
  summary["status"] = status;
  summary["exit_code"] = exit_code ? Json(*exit_code) : Json(nullptr);
  summary["generated_at_utc"] = config::utc_iso(generated_at);
  summary["request"] = request;
  summary["overall"] = std::move(figures.overall);
  summary["assessment"] = std::move(assessment);
  return summary;
}

}  // namespace skymeter::metrics
