#include "metrics/summary.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/tables.hpp"
#include "config/validators.hpp"
#include "metrics/stream_columns.hpp"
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

bool is_sum_stream(std::string_view stream) { return upper(stream) == "SUM"; }

// iPerf 2's full-duplex rows "[FD1]" add the two directions of one flow.
bool is_duplex_stream(std::string_view stream) {
  const std::string folded = upper(stream);
  return folded.size() > 2 && folded.compare(0, 2, "FD") == 0;
}

bool is_aggregate_stream(std::string_view stream) { return is_sum_stream(stream) || is_duplex_stream(stream); }

// One series of rows: a stream (or a sum of streams) in one direction, at this end or at the far
// end, whose stream numbers are its own.
std::string series_key(const Metric& metric) {
  std::string key = upper(metric.stream) + "\n" + metric.direction_label;
  if (row_use(metric) == RowUse::far_sample) key += "\nfar";
  return key;
}

// A receiving side counts datagrams, and only it sees loss and measures jitter.
bool counts_arrivals(const Metric& row) {
  return row.total_packets.has_value() || row.loss_percent.has_value() || row.jitter_ms.has_value();
}

// The side of the test a stream's rows report. iPerf 3 labels both directions of a bidirectional
// test. iPerf 2 tells by a stream's columns: writes ("Write/Err") where it sends, reads
// ("Reads=Dist") or received datagrams where it receives (its client's copy of the server's report
// belongs to the stream that sent); without them, "*" marks a stream that runs against its
// connection, which the connecting client receives and a listener sends.
enum class Side { unlabelled, sending, receiving };

class Sides {
 public:
  Sides(std::span<const Metric> metrics, bool iperf3, bool listener) : iperf3_(iperf3), listener_(listener) {
    if (iperf3) return;
    for (const Metric& metric : metrics) {
      if (!metric.bandwidth_bps || is_aggregate_stream(metric.stream)) continue;
      // The client's copy of a server's report counts datagrams of a stream that sent them.
      columns_[upper(metric.stream)].add(metric.raw_line, counts_arrivals(metric) && row_use(metric) != RowUse::total);
    }
  }

  bool iperf3() const { return iperf3_; }

  Side of(const Metric& metric) const {
    const std::string label = upper(metric.direction_label);
    if (label.rfind("TX", 0) == 0) return Side::sending;
    if (label.rfind("RX", 0) == 0) return Side::receiving;
    if (iperf3_ || !label.empty() || is_aggregate_stream(metric.stream)) return Side::unlabelled;
    const auto found = columns_.find(upper(metric.stream));
    if (found != columns_.end() && found->second.writes) return Side::sending;
    if (found != columns_.end() && found->second.reads) return Side::receiving;
    const bool reversed = !metric.stream.empty() && metric.stream.front() == '*';
    return reversed != listener_ ? Side::receiving : Side::sending;
  }

 private:
  bool iperf3_;
  bool listener_;
  std::unordered_map<std::string, StreamColumns> columns_;
};

using Rows = std::vector<const Metric*>;

// Sums over parallel streams win over the streams' own rows, and full-duplex rows over the two
// directions they add up.
Rows aggregate_rows(Rows rows) {
  if (std::any_of(rows.begin(), rows.end(), [](const Metric* row) { return is_sum_stream(row->stream); })) {
    std::erase_if(rows, [](const Metric* row) { return !is_sum_stream(row->stream); });
  } else if (std::any_of(rows.begin(), rows.end(), [](const Metric* row) { return is_duplex_stream(row->stream); })) {
    std::erase_if(rows, [](const Metric* row) { return !is_duplex_stream(row->stream); });
  }
  return rows;
}

// Rows grouped by series, each series in output order, the series in order of first appearance.
std::vector<Rows> by_series(const Rows& rows) {
  std::vector<std::string> keys;
  std::vector<Rows> groups;
  for (const Metric* row : rows) {
    const std::string key = series_key(*row);
    const auto found = std::find(keys.begin(), keys.end(), key);
    if (found == keys.end()) {
      keys.push_back(key);
      groups.push_back({row});
    } else {
      groups[static_cast<std::size_t>(found - keys.begin())].push_back(row);
    }
  }
  return groups;
}

// The row whose figures stand for a series of totals: what the receiving side reported (iPerf 3's
// "receiver" row, iPerf 2's server report with its packet counts), else the last total.
const Metric* figure_row(const Rows& series) {
  for (auto row = series.rbegin(); row != series.rend(); ++row) {
    if ((*row)->summary_role == "receiver") return *row;
  }
  for (auto row = series.rbegin(); row != series.rend(); ++row) {
    if ((*row)->total_packets) return *row;
  }
  return series.back();
}

// The field samples of the interval rows; where the sums carry none (iPerf 2 prints round-trip
// times and jitter per stream only), those of the streams' own rows.
std::vector<double> field_samples(const Rows& intervals, const Rows& stream_rows, NullableDouble Metric::*field) {
  std::vector<double> values;
  for (const Metric* row : intervals) {
    if ((row->*field).has_value()) values.push_back(*(row->*field));
  }
  if (!values.empty()) return values;
  for (const Metric* row : stream_rows) {
    if ((row->*field).has_value()) values.push_back(*(row->*field));
  }
  return values;
}

std::optional<double> mean_of_field(const Rows& rows, NullableDouble Metric::*field) {
  std::vector<double> values;
  for (const Metric* row : rows) {
    if ((row->*field).has_value()) values.push_back(*(row->*field));
  }
  return mean(values);
}

bool is_bounceback(const Json& request) {
  return text_equals(json_member(request, "pattern"), "bounceback") ||
         text_equals(json_member(request, "mode"), "bounceback");
}

// The streams a test runs in each direction; a bounce-back test runs one.
double streams_of(const Json& request) {
  if (is_bounceback(request)) return 1.0;
  const Json& parallel = json_member(request, "parallel");
  if (parallel.is_number() && parallel.get<double>() > 1.0) return std::floor(parallel.get<double>());
  return 1.0;
}

// Whether the test sends both ways at once.
bool both_ways(const Json& request) {
  const Json& direction = json_member(request, "direction");
  return text_equals(direction, "full_duplex") || text_equals(direction, "dual");
}

// Whether the test asked for both directions, at once or one after the other.
bool asks_both_directions(const Json& request) {
  return both_ways(request) || text_equals(json_member(request, "direction"), "tradeoff");
}

// How many times the per-stream rate is offered: once per parallel stream, and in each direction
// of a test that sends both ways at once.
double offered_multiple(const Json& request) { return streams_of(request) * (both_ways(request) ? 2.0 : 1.0); }

// The rate offered to one series of rows: a full-duplex row carries both directions, a sum over
// streams every stream of its direction, a stream's own row one stream of one direction.
double series_offered(const Metric& row, double offered_bps, const Json& request) {
  if (is_duplex_stream(row.stream)) return offered_bps;
  const double directions = both_ways(request) ? 2.0 : 1.0;
  if (is_sum_stream(row.stream)) return offered_bps / directions;
  return offered_bps / (directions * streams_of(request));
}

// The rows of one test of the run: a listener serves one after another.
struct TestRows {
  Rows samples;
  Rows totals;
  Rows far_samples;  // the far end's intervals: what arrived there
};

std::vector<TestRows> tests_of(std::span<const Metric> metrics) {
  std::vector<TestRows> tests;
  std::vector<std::uint32_t> numbers;
  for (const Metric& metric : metrics) {
    if (!metric.bandwidth_bps) continue;
    const RowUse use = row_use(metric);
    if (use == RowUse::ignored) continue;
    auto found = std::find(numbers.begin(), numbers.end(), metric.test);
    if (found == numbers.end()) {
      numbers.push_back(metric.test);
      tests.emplace_back();
      found = numbers.end() - 1;
    }
    TestRows& test = tests[static_cast<std::size_t>(found - numbers.begin())];
    if (use == RowUse::total) {
      test.totals.push_back(&metric);
    } else if (use == RowUse::far_sample) {
      test.far_samples.push_back(&metric);
    } else {
      test.samples.push_back(&metric);
    }
  }
  return tests;
}

// The side that every stream of a test reports, where they all agree: that of a sum over them.
Side streams_side(const TestRows& test, const Sides& sides) {
  std::optional<Side> shared;
  for (const Rows* rows : {&test.samples, &test.totals}) {
    for (const Metric* row : *rows) {
      if (is_aggregate_stream(row->stream)) continue;
      const Side side = sides.of(*row);
      if (side == Side::unlabelled) continue;
      if (shared && *shared != side) return Side::unlabelled;
      shared = side;
    }
  }
  return shared.value_or(Side::unlabelled);
}

// The side a row reports: its label's or its stream's, and for iPerf 2's sums that of the streams
// they add up.
Side side_in_test(const Metric& row, const Sides& sides, Side streams) {
  const Side side = sides.of(row);
  if (side != Side::unlabelled || sides.iperf3() || !is_aggregate_stream(row.stream)) return side;
  return streams;
}

// Whether an interval row of a UDP client tells what arrived: a receiving side's row, or one of the
// far end's; a sender's rows tell only what it sent.
bool arrived_interval(const Metric& row, const Sides& sides, Side streams) {
  if (counts_arrivals(row)) return true;
  if (row_use(row) == RowUse::far_sample) return false;
  return side_in_test(row, sides, streams) == Side::receiving;
}

// Whether a total of a UDP client tells what arrived: iPerf 3's "receiver" row, a report with
// datagram counts (iPerf 2's server report, a receiving side's own), a sum over receiving streams.
bool arrived_total(const Metric& row, const Sides& sides, Side streams) {
  if (row.summary_role == "receiver") return true;
  if (row.summary_role == "sender") return false;
  if (row.total_packets) return true;
  return side_in_test(row, sides, streams) == Side::receiving;
}

// Which way the data of a row that tells what arrived went, seen from this end: the far end
// received what this end sent.
Side arrival_direction(const Metric& row, const Sides& sides, Side streams) {
  const Side side = side_in_test(row, sides, streams);
  if (row_use(row) != RowUse::far_sample) return side;
  return side == Side::sending ? Side::receiving : Side::sending;
}

// The throughput of each interval of a test: where several series run at once (the directions of
// a test that sends both ways, streams without a printed sum), their rows of one span added up.
void add_interval_throughputs(const Rows& rows, std::size_t series_count, std::vector<double>& bandwidths) {
  if (series_count <= 1) {
    for (const Metric* row : rows) bandwidths.push_back(*row->bandwidth_bps);
    return;
  }
  // By the start of each span, in the order the spans first appear.
  std::unordered_map<double, std::size_t> spans;
  const std::size_t first = bandwidths.size();
  for (const Metric* row : rows) {
    const auto [found, added] = spans.try_emplace(row->interval_start_s.value_or(0.0), bandwidths.size() - first);
    if (added) {
      bandwidths.push_back(*row->bandwidth_bps);
    } else {
      bandwidths[first + found->second] += *row->bandwidth_bps;
    }
  }
}

Json transfer_total(const Metric& row, const std::string& key) {
  Json entry = Json::object();
  entry["value"] = row.transfer_value_text;
  entry["unit"] = row.transfer_unit_text;
  entry["display"] = row.transfer_value_text + " " + row.transfer_unit_text + " " + key;
  entry["iperf_role"] = row.summary_role.empty() ? "transferred" : row.summary_role;
  return entry;
}

// The total of several rows that no row of the engine adds up (iPerf 2's flows each report on
// their own), written as the engines write an amount: three figures in the largest unit of 1,024.
Json added_transfer_total(const Rows& rows, const std::string& key) {
  static const char* const units[] = {"Bytes", "KBytes", "MBytes", "GBytes"};
  double bytes = 0.0;
  for (const Metric* row : rows) bytes += row->transfer_bytes.value_or(0.0);
  std::size_t unit = 0;
  while (bytes >= 1024.0 && unit + 1 < std::size(units)) {
    bytes /= 1024.0;
    ++unit;
  }
  const int decimals = bytes < 9.995 ? 2 : (bytes < 99.95 ? 1 : 0);
  const bool one_role = std::all_of(rows.begin(), rows.end(),
                                    [&](const Metric* row) { return row->summary_role == rows.front()->summary_role; });
  Json entry = Json::object();
  entry["value"] = format_fixed(bytes, decimals);
  entry["unit"] = units[unit];
  entry["display"] = entry["value"].get<std::string>() + " " + units[unit] + " " + key;
  entry["iperf_role"] = one_role && !rows.front()->summary_role.empty() ? rows.front()->summary_role : "transferred";
  return entry;
}

// The total of one side of a bidirectional test: its sum over streams where the engine printed one,
// else its one stream's row, preferring the row of the given role; null where the side has several
// streams and no printed sum of them.
const Metric* side_total(const Rows& rows, Side side, std::string_view role, const Sides& sides) {
  Rows kept;
  for (const Metric* row : rows) {
    if (sides.of(*row) == side) kept.push_back(row);
  }
  if (std::any_of(kept.begin(), kept.end(), [](const Metric* row) { return is_sum_stream(row->stream); })) {
    std::erase_if(kept, [](const Metric* row) { return !is_sum_stream(row->stream); });
  }
  if (kept.empty() || by_series(kept).size() > 1) return nullptr;
  for (auto row = kept.rbegin(); row != kept.rend(); ++row) {
    if ((*row)->summary_role == role) return *row;
  }
  return kept.back();
}

// The totals of a UDP client test that sends one way: what it sent, from its own totals, and what
// arrived, from the receiving side's reports, added up where each flow reported on its own.
Json arrival_transfer_totals(const Rows& final_rows, const std::unordered_set<const Metric*>& arrived) {
  Rows sent;
  Rows received;
  for (const Metric* row : final_rows) (arrived.count(row) ? received : sent).push_back(row);
  Json totals = Json::object();
  sent = aggregate_rows(sent);
  if (!sent.empty()) totals["sent"] = transfer_total(*sent.back(), "sent");
  const std::vector<Rows> series = by_series(aggregate_rows(received));
  if (series.size() == 1) {
    totals["received"] = transfer_total(*figure_row(series.front()), "received");
  } else if (series.size() > 1) {
    Rows last;
    for (const Rows& rows : series) last.push_back(figure_row(rows));
    totals["received"] = added_transfer_total(last, "received");
  }
  return totals;
}

Rows final_transfer_rows(std::span<const Metric> metrics) {
  Rows rows;
  for (const Metric& metric : metrics) {
    if (row_use(metric) == RowUse::total && !metric.transfer_value_text.empty()) rows.push_back(&metric);
  }
  return rows;
}

Json transfer_totals_of(std::span<const Metric> metrics, const Sides& sides) {
  const Rows final_rows = final_transfer_rows(metrics);
  const auto any_side = [&](Side side) {
    return std::any_of(final_rows.begin(), final_rows.end(),
                       [&](const Metric* row) { return sides.of(*row) == side; });
  };
  Json totals = Json::object();
  if (any_side(Side::sending) && any_side(Side::receiving)) {
    // Both ways at once: what this side sent and what it received, each as the engine printed it,
    // and iPerf 2's total of both directions together.
    if (const Metric* sent = side_total(final_rows, Side::sending, "sender", sides)) {
      totals["sent"] = transfer_total(*sent, "sent");
    }
    if (const Metric* received = side_total(final_rows, Side::receiving, "receiver", sides)) {
      totals["received"] = transfer_total(*received, "received");
    }
    Rows both = aggregate_rows(final_rows);
    std::erase_if(both, [&](const Metric* row) {
      return !is_aggregate_stream(row->stream) || sides.of(*row) != Side::unlabelled;
    });
    if (!both.empty() && by_series(both).size() == 1) totals["transferred"] = transfer_total(*both.back(), "transferred");
    return totals;
  }
  for (const Metric* row : aggregate_rows(final_rows)) {
    std::string key = "transferred";
    if (row->summary_role == "sender") {
      key = "sent";
    } else if (row->summary_role == "receiver") {
      key = "received";
    }
    totals[key] = transfer_total(*row, key);
  }
  return totals;
}

// The side a row shows of a test that asked for both directions, seen from its client: what it
// sent or what it received; none for rows that add both or name neither.
Side direction_shown(const Metric& row, const Sides& sides) {
  if (is_aggregate_stream(row.stream)) return Side::unlabelled;
  return sides.of(row);
}

}  // namespace

RunFigures summary_figures(std::span<const Metric> metrics, const Json& request) {
  RunFigures figures;
  const bool bounceback = is_bounceback(request);
  figures.role = text_equals(json_member(request, "run_type"), "server") ? "server" : "client";
  const std::string requested_protocol = to_lower_full(value_text(json_member(request, "protocol")));
  // A UDP client's own rows count what it sent; what arrived is what the receiving side reported.
  const bool arrivals_only = figures.role == "client" && requested_protocol == "udp";
  const Sides sides(metrics, text_equals(json_member(request, "engine"), "iperf3"), figures.role == "server");

  // 1. Offered rate, from the target rate, else from the burst settings of a burst test; it is the
  // rate of one stream in one direction, so the test offers it as often as it runs those.
  const std::int64_t payload = request_integer(json_member(request, "udp_payload"), "udp_payload");
  figures.offered_bps = numeric_rate_to_bps(json_member(request, "bitrate"), payload);
  if (!is_set(figures.offered_bps) && text_equals(json_member(request, "pattern"), "burst")) {
    const std::optional<double> size = parse_size_bytes(json_member(request, "burst_size"));
    const std::optional<double> period = _num(json_member(request, "burst_period"));
    figures.offered_bps = std::nullopt;
    if (is_set(size) && is_set(period) && *period > 0.0) figures.offered_bps = *size * 8.0 / *period;
  }
  if (is_set(figures.offered_bps)) *figures.offered_bps *= offered_multiple(request);
  const bool offered = is_set(figures.offered_bps);

  // 2. Each test of the run on its own: its interval rows, its totals, and its span. The series of
  // one test run at the same time, so its span is the longest of them; tests follow one another.
  Rows intervals;
  Rows stream_rows;  // the streams' own interval rows, for the figures only they carry
  std::vector<Rows> interval_series;
  std::vector<double> series_offered_bps;
  std::vector<double> bandwidths;
  Rows figure_rows;
  Rows report_rows;       // the receiving side's final reports with packet counts
  Rows flow_report_rows;  // the same of each flow, where the engine also printed their sum
  std::unordered_set<const Metric*> arrived_totals;
  std::set<Side> arrival_directions;
  std::set<Side> interval_directions;  // of the intervals that tell what arrived
  std::set<Side> directions_shown;
  bool simultaneous = both_ways(request);  // a test of the run sends both ways at once
  bool sender_intervals = false;  // a UDP client's own rows of what it sent
  ExactSum weighted_sum;
  ExactSum measured_span;
  ExactSum engine_span;  // by whichever side's rows tell it
  bool any_total = false;
  const std::vector<TestRows> tests = tests_of(metrics);
  const bool any_rows = !tests.empty();
  for (const TestRows& test : tests) {
    // How long the test went on by the engine's own account: the span of its closing totals where it
    // printed them, else the end of its last interval.
    double engine_test_span = 0.0;
    for (const Metric* row : test.totals) {
      engine_test_span = std::max(engine_test_span, row->interval_duration_s.value_or(0.0));
    }
    if (test.totals.empty()) {
      for (const Rows* rows : {&test.samples, &test.far_samples}) {
        for (const Metric* row : *rows) engine_test_span = std::max(engine_test_span, row->interval_end_s.value_or(0.0));
      }
    }
    engine_span.add(engine_test_span);
    const Side streams = streams_side(test, sides);
    std::set<Side> shown;
    for (const Rows* rows : {&test.samples, &test.totals}) {
      for (const Metric* row : *rows) shown.insert(direction_shown(*row, sides));
    }
    simultaneous = simultaneous || (shown.count(Side::sending) > 0 && shown.count(Side::receiving) > 0);
    directions_shown.insert(shown.begin(), shown.end());
    Rows samples;
    if (arrivals_only) {
      Rows own;
      Rows far;
      for (const Metric* row : test.samples) {
        if (arrived_interval(*row, sides, streams)) {
          own.push_back(row);
        } else {
          sender_intervals = true;
        }
      }
      for (const Metric* row : test.far_samples) {
        if (arrived_interval(*row, sides, streams)) far.push_back(row);
      }
      samples = aggregate_rows(own);
      const Rows far_samples = aggregate_rows(far);
      samples.insert(samples.end(), far_samples.begin(), far_samples.end());
      for (const Rows* rows : {&own, &far}) {
        for (const Metric* row : *rows) {
          if (!is_aggregate_stream(row->stream)) stream_rows.push_back(row);
        }
      }
    } else {
      samples = aggregate_rows(test.samples);
      for (const Metric* row : test.samples) {
        if (!is_aggregate_stream(row->stream)) stream_rows.push_back(row);
      }
    }
    intervals.insert(intervals.end(), samples.begin(), samples.end());
    const std::vector<Rows> series = by_series(samples);
    add_interval_throughputs(samples, series.size(), bandwidths);
    double test_interval_span = 0.0;
    ExactSum test_weighted;
    for (const Rows& rows : series) {
      ExactSum span;
      for (const Metric* row : rows) {
        const double duration = row->interval_duration_s.value_or(0.0);
        span.add(duration);
        test_weighted.add(*row->bandwidth_bps * duration);
      }
      test_interval_span = std::max(test_interval_span, span.result());
      interval_series.push_back(rows);
      series_offered_bps.push_back(offered ? series_offered(*rows.front(), *figures.offered_bps, request) : 0.0);
      if (arrivals_only) interval_directions.insert(arrival_direction(*rows.front(), sides, streams));
    }

    Rows test_totals = test.totals;
    if (arrivals_only) {
      std::erase_if(test_totals, [&](const Metric* row) { return !arrived_total(*row, sides, streams); });
      arrived_totals.insert(test_totals.begin(), test_totals.end());
    }
    const Rows totals = aggregate_rows(test_totals);
    if (totals.empty()) {
      weighted_sum.add(test_weighted.result());
      measured_span.add(test_interval_span);
      arrival_directions.insert(interval_directions.begin(), interval_directions.end());
    } else {
      // The engine's own totals: the directions and streams of a test add up.
      any_total = true;
      double test_bps = 0.0;
      double test_span = 0.0;
      for (const Rows& rows : by_series(totals)) {
        const Metric* row = figure_row(rows);
        figure_rows.push_back(row);
        test_bps += *row->bandwidth_bps;
        test_span = std::max(test_span, row->interval_duration_s.value_or(0.0));
        if (arrivals_only) arrival_directions.insert(arrival_direction(*row, sides, streams));
      }
      weighted_sum.add(test_bps * test_span);
      measured_span.add(test_span);
    }

    // Loss is counted over every flow: the engine's sum where it printed one, else each flow's last
    // report added up.
    Rows reports;
    for (const Metric* row : test.totals) {
      if (row->total_packets && row->summary_role != "sender") reports.push_back(row);
    }
    const bool summed = std::any_of(reports.begin(), reports.end(), [](const Metric* row) { return is_sum_stream(row->stream); });
    for (const Rows& rows : by_series(reports)) {
      (is_sum_stream(rows.back()->stream) == summed ? report_rows : flow_report_rows).push_back(rows.back());
    }
  }
  figures.interval_count = intervals.size();
  if (any_rows) figures.engine_span = engine_span.result();
  const double total_duration = measured_span.result();
  // A test that sends both ways at once, of whose directions only one reported what arrived.
  const auto one_of_two = [&](const std::set<Side>& directions) -> std::string {
    if (!arrivals_only || !simultaneous || directions.size() != 1) return {};
    if (*directions.begin() == Side::unlabelled) return {};
    return *directions.begin() == Side::receiving ? "received" : "sent";
  };
  figures.counted_direction = one_of_two(arrival_directions);
  figures.interval_counted_direction = one_of_two(interval_directions);
  const bool one_of_two_directions = !figures.counted_direction.empty();
  figures.sender_rows_only = arrivals_only && sender_intervals && intervals.empty();
  figures.no_arrival_report = arrivals_only && any_rows && intervals.empty() && arrived_totals.empty();
  if (figures.role == "client" && asks_both_directions(request)) {
    const bool sent = directions_shown.count(Side::sending) > 0;
    const bool received = directions_shown.count(Side::receiving) > 0;
    if (sent != received) figures.missing_direction = sent ? "reverse" : "forward";
  }

  // 3. Samples, each taken from the interval rows in order.
  std::vector<double> durations;
  durations.reserve(intervals.size());
  for (const Metric* row : intervals) durations.push_back(row->interval_duration_s.value_or(0.0));
  const std::vector<double> losses = field_samples(intervals, stream_rows, &Metric::loss_percent);
  const std::vector<double> jitters = field_samples(intervals, stream_rows, &Metric::jitter_ms);
  const std::vector<double> rtts = field_samples(intervals, stream_rows, &Metric::rtt_ms);
  const std::vector<double> latencies = field_samples(intervals, stream_rows, &Metric::latency_mean_ms);
  const std::vector<double> rps_values = field_samples(intervals, stream_rows, &Metric::rps);

  // 4. Loss and jitter of the final reports; jitter from the flows where their sum carries none.
  std::optional<double> final_server_jitter = mean_of_field(report_rows, &Metric::jitter_ms);
  if (!final_server_jitter) final_server_jitter = mean_of_field(flow_report_rows, &Metric::jitter_ms);
  if (!report_rows.empty()) {
    std::int64_t total = 0;
    std::int64_t lost = 0;
    for (const Metric* row : report_rows) {
      if (__builtin_add_overflow(total, row->total_packets.value_or(0), &total) ||
          __builtin_add_overflow(lost, row->lost_packets.value_or(0), &lost)) {
        throw_invalid_value("packet counts are too large");
      }
    }
    if (total > 0) {
      figures.cumulative_loss = static_cast<double>(lost) / static_cast<double>(total) * 100.0;
    } else {
      figures.cumulative_loss = mean_of_field(report_rows, &Metric::loss_percent);
    }
  }
  figures.overall_loss = figures.cumulative_loss ? figures.cumulative_loss : mean(losses);

  // 5. Jitter.
  const std::vector<double> ordered_jitters = sorted(jitters);
  const std::optional<double> p95_jitter = percentile_of_sorted(ordered_jitters, 0.95);
  figures.assessed_jitter = jitters.empty() ? final_server_jitter : p95_jitter;
  figures.jitter_check_label = jitters.empty() ? "Final server-report jitter" : "P95 jitter";

  // 6. Throughput: the engine's totals where it printed them, else the intervals weighted by their
  // durations, over the span of the test rather than the sum of its directions.
  if (total_duration > 0.0 && (any_total || !intervals.empty())) {
    figures.weighted_bps = weighted_sum.result() / total_duration;
  }

  // 7. Rate attainment, of the directions whose arrivals were reported.
  if (figures.weighted_bps && offered) {
    const double attained_offer = *figures.offered_bps * (one_of_two_directions ? 0.5 : 1.0);
    figures.rate_attainment = *figures.weighted_bps / attained_offer * 100.0;
  }

  // 8. Outages, along each series of intervals on its own.
  double outage_time = 0.0;
  figures.outages_measured = !intervals.empty();
  for (std::size_t index = 0; index < interval_series.size(); ++index) {
    const Rows& rows = interval_series[index];
    double threshold = series_offered_bps[index] * 0.1;
    if (!offered) {
      double peak = 0.0;
      for (const Metric* row : rows) peak = std::max(peak, *row->bandwidth_bps);
      threshold = peak * 0.1;
    }
    double running = 0.0;
    for (const Metric* row : rows) {
      const double bandwidth = *row->bandwidth_bps;
      const bool outage = threshold > 0.0 ? bandwidth < threshold : bandwidth <= 0.0;
      if (!outage) {
        running = 0.0;
        continue;
      }
      const double duration = row->interval_duration_s.value_or(0.0);
      if (running == 0.0) ++figures.outage_count;
      running += duration;
      outage_time += duration;
      figures.longest_outage = std::max(figures.longest_outage, running);
    }
  }

  // 9. Availability over the time of every series.
  const double interval_time = exact_sum(durations);
  if (interval_time != 0.0) figures.availability = (interval_time - outage_time) / interval_time * 100.0;

  // 10. Variation between intervals, not weighted by duration; the series of a test that run at
  // once are added up interval by interval, as its average adds them.
  const std::optional<double> bandwidth_mean = mean(bandwidths);
  if (bandwidths.size() > 1 && *bandwidth_mean != 0.0) {
    figures.cv = population_deviation(bandwidths, *bandwidth_mean) / *bandwidth_mean * 100.0;
  }

  // 11. Response rate and round trips of a bounce-back test: its totals cover every bounce-back.
  std::optional<double> expected_rps;
  const std::optional<double> bounceback_period = _num(json_member(request, "bounceback_period"));
  if (bounceback_period && *bounceback_period > 0.0) expected_rps = 1.0 / *bounceback_period;
  std::optional<double> average_rps = bounceback ? mean_of_field(figure_rows, &Metric::rps) : std::nullopt;
  if (!average_rps) average_rps = mean(rps_values);
  if (average_rps && is_set(expected_rps)) figures.rps_attainment = *average_rps / *expected_rps * 100.0;
  std::optional<double> average_rtt = bounceback ? mean_of_field(figure_rows, &Metric::rtt_ms) : std::nullopt;
  if (!average_rtt) average_rtt = mean(rtts);
  std::optional<double> average_latency = mean_of_field(figure_rows, &Metric::latency_mean_ms);
  if (!average_latency) average_latency = mean(latencies);

  // 12. Clock synchronisation errors.
  std::int64_t clock_sync_errors = 0;
  for (const Metric& metric : metrics) {
    if (__builtin_add_overflow(clock_sync_errors, metric.clock_sync_errors.value_or(0), &clock_sync_errors)) {
      throw_invalid_value("clock_sync_errors is too large");
    }
  }

  // 13. Assessment protocol; loss or jitter figures make a run UDP.
  figures.protocol =
      (requested_protocol == "udp" || figures.overall_loss || figures.assessed_jitter) ? "udp" : "tcp";

  const std::vector<double> ordered_bandwidths = sorted(bandwidths);
  const std::vector<double> ordered_rtts = sorted(rtts);
  const std::vector<double> ordered_latencies = sorted(latencies);
  figures.p95_rtt = percentile_of_sorted(ordered_rtts, 0.95);
  figures.p95_latency = percentile_of_sorted(ordered_latencies, 0.95);

  // 14. The records.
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
  overall["measured_duration_s"] =
      (intervals.empty() && !any_total) ? Json(0) : Json(round_half_even(total_duration, 3));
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
  overall["average_rtt_ms"] = rounded(average_rtt, 4);
  overall["p95_rtt_ms"] = rounded(figures.p95_rtt, 4);
  overall["average_one_way_latency_ms"] = rounded(average_latency, 4);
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
  // A test that ran both ways, at once or one after the other, shows what this side sent and received.
  overall["transfer_totals"] = arrivals_only && !simultaneous && !asks_both_directions(request)
                                   ? arrival_transfer_totals(final_transfer_rows(metrics), arrived_totals)
                                   : transfer_totals_of(metrics, sides);
  return figures;
}

namespace {

constexpr const char* not_measured_reason = "Applicable measurement was not emitted by this run";
constexpr const char* sender_intervals_reason = "Only the sender's rows were seen: the receiver reported no intervals";
constexpr const char* sender_totals_reason = "Only the sender's rows were seen: no receiver report arrived";

// Why a check has no figure, and what its figure leaves out when it has one.
struct CheckReasons {
  const char* unmeasured = not_measured_reason;
  std::string note;
};

// The threshold checks of one run, in the order they are made.
class Checks {
 public:
  explicit Checks(const Json& thresholds) : thresholds_(thresholds) {}

  void add(std::string_view label, std::optional<double> actual, const char* limit_key, bool minimum,
           std::string_view unit, const CheckReasons& reasons = {}) {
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
    if (!actual) {
      check["reason"] = reasons.unmeasured;
    } else if (!reasons.note.empty()) {
      check["reason"] = reasons.note;
    }
    list_.push_back(std::move(check));
  }

  // A direction the test asked for that no row measured: whatever the limits, the run cannot pass.
  void add_missing_direction(std::string_view label, std::string reason) {
    Json check = Json::object();
    check["label"] = label;
    check["actual"] = nullptr;
    check["limit"] = nullptr;
    check["operator"] = "";
    check["unit"] = "";
    check["passed"] = nullptr;
    check["required"] = true;
    check["measurement_status"] = "not-measured";
    check["reason"] = std::move(reason);
    list_.push_back(std::move(check));
  }

  Json& list() { return list_; }

 private:
  const Json& thresholds_;
  Json list_ = Json::array();
};

// The line in which iPerf 2 says it could not open the listener of a test's return leg.
std::optional<std::string> listener_failure(std::span<const std::string> engine_errors) {
  for (const std::string& line : engine_errors) {
    if (line.find("listener bind failed") != std::string::npos) return line;
  }
  return std::nullopt;
}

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
                       std::optional<std::int64_t> exit_code, const platform::WallTime& generated_at,
                       std::span<const std::string> engine_errors) {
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

  // A UDP client's figures that would come from what arrived, and those of its intervals.
  CheckReasons arrival_reasons;
  CheckReasons interval_reasons;
  if (figures.no_arrival_report) arrival_reasons.unmeasured = sender_totals_reason;
  if (figures.sender_rows_only) interval_reasons.unmeasured = sender_intervals_reason;
  const auto direction_note = [](const std::string& counted) -> std::string {
    if (counted.empty()) return {};
    const bool received = counted == "received";
    return std::string("Counts only the direction this end ") + (received ? "received" : "sent") +
           ": the engine reports no arrivals of the direction it " + (received ? "sent" : "received");
  };
  arrival_reasons.note = direction_note(figures.counted_direction);
  interval_reasons.note = direction_note(figures.interval_counted_direction);

  Checks checks(thresholds);
  if (client && is_set(figures.offered_bps)) {
    checks.add("Rate attainment", figures.rate_attainment, "min_rate_attainment_pct", true, "%", arrival_reasons);
  }
  if (udp) {
    checks.add(figures.cumulative_loss ? "Cumulative packet loss" : "Average packet loss", figures.overall_loss,
               "max_loss_pct", false, "%", arrival_reasons);
    checks.add(figures.jitter_check_label, figures.assessed_jitter, "max_jitter_ms", false, "ms", arrival_reasons);
  }
  // Without an interval there is nothing the outage checks could have seen.
  const auto outage_figure = [&](double value) {
    return figures.outages_measured ? std::optional<double>(value) : std::nullopt;
  };
  checks.add("Longest outage", outage_figure(figures.longest_outage), "max_outage_s", false, "s", interval_reasons);
  if (client) {
    // One-way latency stands in for round-trip time when the run produced no round-trip samples.
    CheckReasons delay_reasons;
    delay_reasons.note = interval_reasons.note;
    checks.add("P95 RTT", figures.p95_rtt ? figures.p95_rtt : figures.p95_latency, "max_rtt_ms", false, "ms",
               delay_reasons);
  }
  checks.add(server ? "Observed traffic continuity" : "Availability", figures.availability, "min_availability_pct",
             true, "%", interval_reasons);
  checks.add("Outage count", outage_figure(static_cast<double>(figures.outage_count)), "max_outage_count", false, "",
             interval_reasons);
  if (client) {
    checks.add("Average throughput", scaled(figures.weighted_bps, 1000000.0), "min_average_throughput_mbps", true,
               "Mbps", arrival_reasons);
    checks.add("Throughput variation", figures.cv, "max_throughput_cv_pct", false, "% CV", interval_reasons);
    if (text_equals(json_member(request, "pattern"), "bounceback")) {
      checks.add("Response-rate attainment", figures.rps_attainment, "min_rps_attainment_pct", true, "%");
    }
  }
  const std::optional<std::string> listener_line = client ? listener_failure(engine_errors) : std::nullopt;
  if (listener_line && asks_both_directions(request)) {
    checks.add_missing_direction("Reverse direction",
                                 "The engine could not open the listener of the reverse direction: " + *listener_line);
  } else if (!figures.missing_direction.empty()) {
    const bool forward = figures.missing_direction == "forward";
    checks.add_missing_direction(forward ? "Forward direction" : "Reverse direction",
                                 std::string("The test asked for both directions, but the engine reported only the ") +
                                     (forward ? "reverse" : "forward") + " direction");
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
  // A stopped test says how long it ran, which what arrived may not tell (a stopped client gets no
  // report of the far end).
  if (status == "stopped" && figures.role == "client" && figures.engine_span) {
    summary["stopped_after_s"] = round_half_even(*figures.engine_span, 3);
  }
  return summary;
}

}  // namespace skymeter::metrics
