/*
 * Splits a two-way test's interval rows into a sent and a received chart, in two passes over the
 * same records. DirectionScan gathers, per stream and label, the marked direction, the column
 * evidence and whether the stream is a sum; DirectionCharts then routes each row by what the scan
 * found. The scan must be complete before the charts are built. Where neither sum rows nor a lone
 * stream serve, rows wait in a queue until their interval is complete, so finish must follow the
 * last add.
 */
#include "report/direction_series.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/numbers.hpp"
#include "common/text_form.hpp"

namespace skymeter::report {
namespace {

// Clearing bit 0x20 folds ASCII letters to upper case, so "tx-c" and "TX" both match; `letters`
// must itself be two capitals.
bool _starts_with_letters(const std::string& text, const char* letters) {
  return text.size() >= 2 && (text[0] & ~0x20) == letters[0] && (text[1] & ~0x20) == letters[1];
}

bool _all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<double> _number(const Json& row, std::string_view key) {
  const Json& value = json_member(row, key);
  if (!value.is_number()) return std::nullopt;
  return value.get<double>();
}

std::vector<double> _present(const std::vector<Json>& rows, std::string_view key) {
  std::vector<double> values;
  for (const Json& row : rows) {
    if (auto number = _number(row, key)) values.push_back(*number);
  }
  return values;
}

// Null, not zero, when no row holds the member: an unknown amount must stay apart from a measured
// 0.
Json _sum(const std::vector<Json>& rows, std::string_view key, int decimals) {
  const std::vector<double> values = _present(rows, key);
  if (values.empty()) return nullptr;
  double total = 0.0;
  for (double value : values) total += value;
  return round_half_even(total, decimals);
}

Json _mean(const std::vector<Json>& rows, std::string_view key) {
  const std::vector<double> values = _present(rows, key);
  if (values.empty()) return nullptr;
  double total = 0.0;
  for (double value : values) total += value;
  return round_half_even(total / static_cast<double>(values.size()), 6);
}

std::optional<std::int64_t> _count_sum(const std::vector<Json>& rows, std::string_view key) {
  std::optional<std::int64_t> total;
  for (const Json& row : rows) {
    const Json& value = json_member(row, key);
    if (value.is_number_integer()) total = total.value_or(0) + value.get<std::int64_t>();
  }
  return total;
}

}  // namespace

namespace {

// `stream` is null where the record's stream is no text.
RowDirection _row_direction(const std::string& label, const std::string* stream_text, TestEnd end) {
  // iPerf 3 names the direction of each row of a bidirectional test: "TX" where this end sends.
  if (_starts_with_letters(label, "TX")) return RowDirection::sent;
  if (_starts_with_letters(label, "RX")) return RowDirection::received;
  if (stream_text == nullptr) return RowDirection::none;
  std::string_view stream = *stream_text;
  const bool against_connection = !stream.empty() && stream.front() == '*';
  // With the star removed, only a plain number names a direction: "*3" and "3" do, "SUM" and "FD3"
  // do not.
  if (!_all_digits(against_connection ? stream.substr(1) : stream)) return RowDirection::none;
  // A client sends on "3" and receives on "*3"; a server has it the other way round, so the two
  // conditions are tested for being unequal.
  return (end == TestEnd::client) != against_connection ? RowDirection::sent : RowDirection::received;
}

}  // namespace

RowDirection row_direction(const Json& metric, TestEnd end) {
  const Json& stream = json_member(metric, "stream");
  return _row_direction(text_or_empty(json_member(metric, "direction_label")),
                        stream.is_string() ? &stream.get_ref<const std::string&>() : nullptr, end);
}

bool is_chart_row(const Json& metric) {
  return !json_member(metric, "bandwidth_mbps").is_null() && counts_as_empty(json_member(metric, "is_summary"));
}

namespace {

// The newline separates the two parts, so an unlabelled row's key ends in it; `seen` relies on
// that to tell the two kinds apart.
std::string _stream_key(const Json& metric) {
  return text_form(json_member(metric, "stream")) + "\n" + text_or_empty(json_member(metric, "direction_label"));
}

}  // namespace

void DirectionScan::add(const Json& metric) {
  if (!is_chart_row(metric)) return;
  const RowDirection marked = row_direction(metric, end_);
  if (marked == RowDirection::none) return;
  _add(marked, _stream_key(metric), is_sum_stream(json_member(metric, "stream")),
       text_or_empty(json_member(metric, "raw_line")), !json_member(metric, "total_packets").is_null());
}

// Reads a kept metric's fields directly instead of its JSON; the key built here has to match
// _stream_key, or direction_of would not find the stream.
void DirectionScan::add(const MetricView& metric) {
  const metrics::Metric* kept = metric.kept();
  if (kept == nullptr) return add(metric.json());
  if (!metric.is_chart_row()) return;
  const RowDirection marked = _row_direction(kept->direction_label, &kept->stream, end_);
  if (marked == RowDirection::none) return;
  _add(marked, kept->stream + "\n" + kept->direction_label, is_sum_stream_text(kept->stream), kept->raw_line,
       kept->total_packets.has_value());
}

void DirectionScan::_add(RowDirection marked, const std::string& key, bool sums, std::string_view raw_line,
                         bool packet_counts) {
  Stream& stream = streams_[key];
  stream.marked = marked;
  if (sums) stream.sums = true;
  stream.columns.add(raw_line, packet_counts);
}

RowDirection DirectionScan::_direction_of_stream(const Stream& stream) const {
  // Writes outrank reads, and only a stream whose columns show neither falls back on its marked
  // direction.
  if (stream.columns.writes) return RowDirection::sent;
  if (stream.columns.reads) return RowDirection::received;
  return stream.marked;
}

RowDirection DirectionScan::direction_of(const Json& metric) const {
  const RowDirection marked = row_direction(metric, end_);
  if (marked == RowDirection::none) return marked;
  // iPerf 3 names the direction of each of its rows; the columns speak only for iPerf 2's.
  const std::string label = text_or_empty(json_member(metric, "direction_label"));
  if (!label.empty()) return marked;
  const auto found = streams_.find(_stream_key(metric));
  return found == streams_.end() ? marked : _direction_of_stream(found->second);
}

// Labelled keys go by their mark and unlabelled ones by their columns, as in direction_of. Streams
// are collected without the label, and the size of that set is the number of streams an interval
// waits for.
DirectionScan::Seen DirectionScan::seen(RowDirection direction) const {
  Seen seen;
  for (const auto& [key, stream] : streams_) {
    const bool labelled = key.back() != '\n';
    if ((labelled ? stream.marked : _direction_of_stream(stream)) != direction) continue;
    seen.rows = true;
    seen.sums = seen.sums || stream.sums;
    seen.streams.insert(key.substr(0, key.find('\n')));
  }
  return seen;
}

DirectionCharts::DirectionCharts(const DirectionScan& scan, const std::vector<std::string>& tracked_keys,
                                 Json offered_mbps)
    : DirectionCharts(scan, std::move(offered_mbps), ChartRowText(tracked_keys), ChartRowText(tracked_keys)) {}

// The scan is held by reference and must outlive this object, while its findings for each
// direction are taken once, here.
DirectionCharts::DirectionCharts(const DirectionScan& scan, Json offered_mbps, ChartRowText sent,
                                 ChartRowText received)
    : scan_(scan),
      offered_mbps_(std::move(offered_mbps)),
      sent_{"Sent", scan.seen(RowDirection::sent), std::move(sent), {}},
      received_{"Received", scan.seen(RowDirection::received), std::move(received), {}} {}

void DirectionCharts::add(const Json& metric) {
  if (!is_chart_row(metric)) return;
  const RowDirection which = scan_.direction_of(metric);
  if (which == RowDirection::none) return;
  Direction& direction = _direction(which);
  // Sum rows already include the streams' own, so drawing both would count the traffic twice.
  if (direction.seen.sums) {
    if (is_sum_stream(json_member(metric, "stream"))) direction.text.add(metric);
  } else if (direction.seen.streams.size() == 1) {
    direction.text.add(metric);
  } else {
    _add_streams_row(direction, metric);
  }
}

// With streams 1 and 2, the row of stream 1 for 0-1 s waits alone; that of stream 2 joins it, the
// count reaches two, and one added row is written.
void DirectionCharts::_add_streams_row(Direction& direction, const Json& metric) {
  const std::optional<double> start = _number(metric, "interval_start_s");
  const std::optional<double> end = _number(metric, "interval_end_s");
  // Without both bounds a row cannot be matched to others, so it is written as it is, ahead of the
  // waiting intervals.
  if (!start || !end) {
    direction.text.add(metric);
    return;
  }
  // A row from before the oldest waiting interval opens a new test of the run: the intervals of
  // the one before are complete as they are.
  if (!direction.waiting.empty() && *start < direction.waiting.front().start) {
    for (const Interval& interval : direction.waiting) _write_interval(direction, interval);
    direction.waiting.clear();
  }
  const std::string stream = text_form(json_member(metric, "stream"));
  // Bounds are compared exactly. A stream already in the interval does not join it again but opens
  // another with the same bounds, so no stream is added to itself.
  auto joined = std::find_if(direction.waiting.begin(), direction.waiting.end(), [&](const Interval& interval) {
    return interval.start == *start && interval.end == *end && !interval.streams.count(stream);
  });
  if (joined == direction.waiting.end()) {
    direction.waiting.push_back(Interval{*start, *end, {}, {}});
    joined = direction.waiting.end() - 1;
  }
  joined->rows.push_back(metric);
  joined->streams.insert(stream);
  // Only the front is written, which keeps intervals in order: a complete one waits behind an
  // incomplete one. A stream that stops early therefore holds the rest back until a new test
  // begins or finish is called.
  while (!direction.waiting.empty() && direction.waiting.front().streams.size() >= direction.seen.streams.size()) {
    _write_interval(direction, direction.waiting.front());
    direction.waiting.pop_front();
  }
}

void DirectionCharts::_write_interval(Direction& direction, const Interval& interval) {
  direction.text.add(interval.rows.size() == 1 ? interval.rows.front() : added_stream_row(interval.rows));
}

void DirectionCharts::finish() {
  for (Direction* direction : {&sent_, &received_}) {
    for (const Interval& interval : direction->waiting) _write_interval(*direction, interval);
    direction->waiting.clear();
  }
}

std::string DirectionCharts::rows_json() const {
  // A comma beside an empty direction would make the list invalid JSON, so it is written only when
  // both have rows.
  const bool both = sent_.text.count() > 0 && received_.text.count() > 0;
  return "[" + sent_.text.items() + (both ? "," : "") + received_.text.items() + "]";
}

Json DirectionCharts::directions() const {
  Json list = Json::array();
  for (const Direction* direction : {&sent_, &received_}) {
    // The count is what lets a reader split rows_json: with 30 sent and 29 received, rows 0 to 29
    // are sent and 30 to 58 received.
    list.push_back(Json::array({direction->label, offered_mbps_, direction->text.count()}));
  }
  return list;
}

bool DirectionCharts::available(const std::string& key_expression) const {
  return sent_.text.available(key_expression) || received_.text.available(key_expression);
}

// `rows` must not be empty, as its first row is the template for the result.
Json added_stream_row(const std::vector<Json>& rows) {
  Json added = rows.front();  // keeps the record's own members and their order
  // Writes only members the first row has, so the added row gains none of its own.
  auto set = [&added](const char* key, Json value) {
    if (added.contains(key)) added[key] = std::move(value);
  };
  std::string streams;
  std::string raw_lines;
  for (const Json& row : rows) {
    streams += (streams.empty() ? "" : "+") + text_or_empty(json_member(row, "stream"));
    raw_lines += (raw_lines.empty() ? "" : "\n") + text_or_empty(json_member(row, "raw_line"));
  }
  const std::optional<std::int64_t> lost = _count_sum(rows, "lost_packets");
  const std::optional<std::int64_t> total = _count_sum(rows, "total_packets");
  const std::optional<std::int64_t> retransmits = _count_sum(rows, "retransmits");
  Json loss = _mean(rows, "loss_percent");
  // Losing 1 of 100 and 30 of 300 gives 31 of 400, 7.75 percent, where the mean of 1 and 10 would
  // say 5.5; the mean serves only when a count is missing or the total is not above zero.
  if (lost && total && *total > 0) loss = round_half_even(static_cast<double>(*lost) / static_cast<double>(*total) * 100.0, 6);

  set("timestamp_utc", json_member(rows.back(), "timestamp_utc"));
  set("stream", streams);
  set("transfer_bytes", _sum(rows, "transfer_bytes", 3));
  set("bandwidth_bps", _sum(rows, "bandwidth_bps", 3));
  set("bandwidth_mbps", _sum(rows, "bandwidth_mbps", 6));
  set("jitter_ms", _mean(rows, "jitter_ms"));
  set("lost_packets", lost ? Json(*lost) : Json(nullptr));
  set("total_packets", total ? Json(*total) : Json(nullptr));
  set("loss_percent", loss);
  set("pps", _sum(rows, "pps", 6));
  set("rtt_ms", _mean(rows, "rtt_ms"));
  set("latency_mean_ms", _mean(rows, "latency_mean_ms"));
  // One stream's minimum, deviation or window does not hold for the streams together, so these are
  // blanked rather than left at the values copied from the first row.
  for (const char* unknown : {"latency_min_ms", "latency_max_ms", "latency_stdev_ms", "cwnd_bytes", "clock_sync_errors",
                              "transfer_value_text", "transfer_unit_text", "summary_role"}) {
    set(unknown, nullptr);
  }
  set("rps", _sum(rows, "rps", 6));
  set("retransmits", retransmits ? Json(*retransmits) : Json(nullptr));
  set("raw_line", raw_lines);
  return added;
}

}  // namespace skymeter::report
