#pragma once
// One run's engine output, read in order. A row alone cannot tell an interval of the test from the
// engine's closing totals (the totals of a one-second test span one second too), nor from a row the
// engine prints a second time; what came before it can, so the run's reader judges every row here.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "metrics/metric.hpp"
#include "platform/clock.hpp"

namespace skymeter::metrics {

class OutputSequence {
 public:
  // `engine` is the run's engine identifier ("iperf3"; anything else reads as iPerf 2), whose
  // output rules differ; `report_interval` is the run's report interval in seconds.
  OutputSequence(std::string_view engine, double report_interval);

  // The record of the next line as parse_iperf_line gives it, with `use` and `is_summary` judged,
  // an iPerf 2 bounce-back row carrying its bounce-back times as round-trip times and its
  // bounce-backs per second as its response rate, and a row in which no datagram arrived ("0/0")
  // carrying neither loss nor jitter; null for a line that gives no record.
  std::optional<Metric> read(std::string_view line, const platform::WallTime& parsed_at);

 private:
  void _note_context(std::string_view line);
  void _judge_iperf3(Metric& metric);
  void _judge_iperf2(Metric& metric);
  // A new test begins: the rows seen so far belong to the one before.
  void _begin_test();

  bool iperf3_;
  double report_interval_;
  std::uint32_t test_ = 0;
  bool rows_in_test_ = false;
  // iPerf 3: the rows seen since the test began, by stream, direction and span, so a row printed
  // again is known (the far end's apart: its stream numbers are its own); the bytes of each
  // stream's sender total; whether the lines are the far end's own report, which the client
  // prints after its own on request.
  std::set<std::tuple<std::string, double, double>> seen_rows_;
  std::set<std::tuple<std::string, double, double>> far_seen_rows_;
  std::unordered_map<std::string, double> sender_bytes_;
  bool far_end_ = false;
  // iPerf 2: the streams that printed a row from the start of the test since they connected; the
  // next such row of a stream is one of its totals.
  std::unordered_set<std::string> started_streams_;
};

}  // namespace skymeter::metrics
