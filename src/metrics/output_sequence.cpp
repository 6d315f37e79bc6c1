#include "metrics/output_sequence.hpp"

#include <algorithm>

#include "common/numbers.hpp"
#include "common/regex.hpp"
#include "metrics/line_parser.hpp"

namespace skymeter::metrics {

namespace {

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// iPerf 2 announces each connection of a test as "[  N] local ... connected with ...", with a
// permit key as "[KEY(N)] local ...".
const Regex& iperf2_connection_pattern() {
  static const Regex pattern(R"(^\s*\[(?:[^]()\s]+\()?\s*\*?([0-9]+)\)?\]\s+local\s.*\sconnected with\s)");
  return pattern;
}

// An iPerf 2 bounce-back row reports "count=avg/min/max/stdev ms" over its span.
const Regex& bounceback_pattern() {
  static const Regex pattern(
      R"((?:^|\s)([0-9]+)=([0-9]+(?:\.[0-9]+)?)/([0-9]+(?:\.[0-9]+)?)/([0-9]+(?:\.[0-9]+)?)/([0-9]+(?:\.[0-9]+)?)\s+ms)");
  return pattern;
}

double group_number(const Match& match, std::size_t group) { return *parse_float_text(*match.group(group)); }

// The bounce-back times are round trips, not one-way latency, and the response rate is the count
// of bounce-backs over the row's span, not the engine's rate within a burst.
void read_bounceback(Metric& metric) {
  const auto match = bounceback_pattern().search(metric.raw_line);
  if (!match) return;
  const double count = group_number(*match, 1);
  metric.rtt_ms = count > 0 ? NullableDouble(group_number(*match, 2)) : NullableDouble();
  metric.latency_mean_ms = std::nullopt;
  metric.latency_min_ms = std::nullopt;
  metric.latency_max_ms = std::nullopt;
  metric.latency_stdev_ms = std::nullopt;
  const double duration = metric.interval_duration_s.value_or(0.0);
  metric.rps = duration > 0.0 ? NullableDouble(count / duration) : NullableDouble();
}

}  // namespace

OutputSequence::OutputSequence(std::string_view engine, double report_interval)
    : iperf3_(engine == "iperf3"), report_interval_(report_interval) {}

std::optional<Metric> OutputSequence::read(std::string_view line, const platform::WallTime& parsed_at) {
  std::optional<Metric> metric = parse_iperf_line(line, report_interval_, parsed_at);
  if (!metric) {
    _note_context(line);
    return metric;
  }
  if (!metric->bandwidth_bps) return metric;  // a clock-sync record
  // Nothing arrived in the row's span: its loss is no 0 % and its jitter is the last one measured.
  if (metric->total_packets && *metric->total_packets == 0) {
    metric->loss_percent = std::nullopt;
    metric->jitter_ms = std::nullopt;
  }
  metric->test = test_;
  rows_in_test_ = true;
  if (iperf3_) {
    _judge_iperf3(*metric);
  } else {
    _judge_iperf2(*metric);
  }
  metric->is_summary = metric->use == RowUse::total;
  return metric;
}

void OutputSequence::_begin_test() {
  if (!rows_in_test_) return;
  ++test_;
  rows_in_test_ = false;
  seen_rows_.clear();
  far_seen_rows_.clear();
  sender_bytes_.clear();
  started_streams_.clear();
}

void OutputSequence::_note_context(std::string_view line) {
  if (iperf3_) {
    if (contains(line, "Server output:")) {
      far_end_ = true;
    } else if (contains(line, "Connecting to host") || contains(line, "Server listening on")) {
      far_end_ = false;
      _begin_test();
    } else if (!far_end_ && contains(line, "Accepted connection from")) {
      _begin_test();
    }
    return;
  }
  // The connections of one test come before its first row; a later one starts the next test.
  if (contains(line, "connected with") && iperf2_connection_pattern().search(line)) _begin_test();
}

void OutputSequence::_judge_iperf3(Metric& metric) {
  const std::string stream = upper_ascii(metric.stream) + "\n" + metric.direction_label;
  // A bidirectional client prints the totals of its own receiving streams ("-C") after the far
  // end's report.
  const bool own_row = metric.direction_label.size() > 2 &&
                       metric.direction_label.compare(metric.direction_label.size() - 2, 2, "-C") == 0;
  if (far_end_ && !own_row) {
    // The far end's intervals tell what arrived there; its totals repeat the ones this end printed.
    const bool interval = metric.summary_role.empty() && !contains(metric.raw_line, "(omitted)") &&
                          metric.interval_duration_s.value_or(0.0) > 0.0;
    const bool repeated =
        !far_seen_rows_.emplace(stream, metric.interval_start_s.value_or(0.0), metric.interval_end_s.value_or(0.0))
             .second;
    metric.use = interval && !repeated ? RowUse::far_sample : RowUse::ignored;
    return;
  }
  if (metric.summary_role == "sender") {
    metric.use = RowUse::total;
    sender_bytes_[stream] = metric.transfer_bytes.value_or(0.0);
    return;
  }
  if (metric.summary_role == "receiver") {
    // A client that stopped before the server's results arrived prints an empty receiver total.
    const auto sender = sender_bytes_.find(stream);
    const bool unreported =
        metric.transfer_bytes.value_or(0.0) == 0.0 && sender != sender_bytes_.end() && sender->second > 0.0;
    metric.use = unreported ? RowUse::ignored : RowUse::total;
    return;
  }
  // Warm-up rows come before the test's own first interval, which starts at 0 again.
  const bool warm_up = contains(metric.raw_line, "(omitted)");
  const bool zero_length = metric.interval_duration_s.value_or(0.0) <= 0.0;
  if (warm_up || zero_length) {
    metric.use = RowUse::ignored;
    return;
  }
  const double start = metric.interval_start_s.value_or(0.0);
  const double end = metric.interval_end_s.value_or(0.0);
  const bool repeated = !seen_rows_.emplace(stream, start, end).second;
  metric.use = repeated ? RowUse::ignored : RowUse::sample;
}

void OutputSequence::_judge_iperf2(Metric& metric) {
  read_bounceback(metric);
  const std::string stream = upper_ascii(metric.stream);
  const double duration = metric.interval_duration_s.value_or(0.0);
  if (metric.interval_start_s.value_or(-1.0) == 0.0) {
    // Only a total spans more than one and a half report intervals from the start; a shorter test
    // prints its first interval and then its totals, both from the start.
    const bool longer_than_intervals = duration > std::max(report_interval_ * 1.5, 1.5);
    if (!started_streams_.insert(stream).second || longer_than_intervals) {
      metric.use = RowUse::total;
      return;
    }
  }
  metric.use = duration > 0.0 ? RowUse::sample : RowUse::ignored;
}

}  // namespace skymeter::metrics
