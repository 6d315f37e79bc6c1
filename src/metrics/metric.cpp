/*
 * Turns a kept metric record into its written forms and settles how a row counts. The JSON record
 * is the single source of the output: the CSV row is built from it by picking the configured
 * columns, so a field missing there can't reach the CSV either. The engine has to be stamped
 * before writing, or it comes out as null.
 */
#include "metrics/metric.hpp"

#include "common/csv.hpp"
#include "common/text_form.hpp"
#include "config/tables.hpp"
#include "config/validators.hpp"

namespace skymeter::metrics {

namespace {

// Testing the value first keeps the in-memory null marks, not-a-number here and the smallest
// integer for counts, out of the record; a real 0 is still written as 0.
Json number(NullableDouble value) { return value ? Json(*value) : Json(nullptr); }
Json count(NullableCount value) { return value ? Json(*value) : Json(nullptr); }
Json text_or_null(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

}  // namespace

// A judgement wins over the flag: a row marked ignored stays ignored even with is_summary set.
// Unjudged rows never give unjudged back.
RowUse row_use(const Metric& metric) {
  if (metric.use != RowUse::unjudged) return metric.use;
  return metric.is_summary ? RowUse::total : RowUse::sample;
}

Json metric_to_json(const Metric& metric) {
  Json record = Json::object();
  record["timestamp_utc"] = config::utc_iso(metric.timestamp_utc);
  record["engine"] = text_or_null(metric.engine);
  // Written as it stands, like stream and raw_line, so an empty text stays an empty string rather
  // than null.
  record["direction_label"] = metric.direction_label;
  record["stream"] = metric.stream;
  record["interval_start_s"] = number(metric.interval_start_s);
  record["interval_end_s"] = number(metric.interval_end_s);
  record["interval_duration_s"] = number(metric.interval_duration_s);
  record["transfer_bytes"] = number(metric.transfer_bytes);
  record["bandwidth_bps"] = number(metric.bandwidth_bps);
  record["bandwidth_mbps"] = number(metric.bandwidth_mbps);
  record["jitter_ms"] = number(metric.jitter_ms);
  record["lost_packets"] = count(metric.lost_packets);
  record["total_packets"] = count(metric.total_packets);
  record["loss_percent"] = number(metric.loss_percent);
  record["pps"] = number(metric.pps);
  record["rtt_ms"] = number(metric.rtt_ms);
  record["latency_mean_ms"] = number(metric.latency_mean_ms);
  record["latency_min_ms"] = number(metric.latency_min_ms);
  record["latency_max_ms"] = number(metric.latency_max_ms);
  record["latency_stdev_ms"] = number(metric.latency_stdev_ms);
  record["rps"] = number(metric.rps);
  record["retransmits"] = count(metric.retransmits);
  record["cwnd_bytes"] = number(metric.cwnd_bytes);
  record["clock_sync_errors"] = count(metric.clock_sync_errors);
  record["is_summary"] = metric.is_summary;
  record["transfer_value_text"] = text_or_null(metric.transfer_value_text);
  record["transfer_unit_text"] = text_or_null(metric.transfer_unit_text);
  record["summary_role"] = text_or_null(metric.summary_role);
  record["raw_line"] = metric.raw_line;
  return record;
}

std::string metric_csv_row(const Metric& metric) {
  return csv_record_row(metric_to_json(metric), config::CSV_FIELDS());
}

void stamp_engine(Metric& metric, const Json& engine) {
  if (engine.is_null()) {
    // Empty is the mark for null, so an engine given as an empty string is also written as null.
    metric.engine.clear();
  } else if (engine.is_string()) {
    metric.engine = engine.get<std::string>();
  } else {
    metric.engine = text_form(engine);
  }
}

}  // namespace skymeter::metrics
