#pragma once
// The engine output line parser: one line of iPerf 2 or iPerf 3 output as a metric record, or
// nothing. It keeps no state, so it may run on any number of threads at once.

#include <optional>
#include <string_view>

#include "metrics/metric.hpp"
#include "platform/clock.hpp"

namespace skymeter::metrics {

// An interval line (one stream or the sum of streams over a span of time) gives an interval
// record; any other line reporting a clock sync error count gives a clock-sync record; every other
// line gives null. `line` may carry its line end. `report_interval` is the run's report interval in
// seconds, which tells the end-of-test summary rows from interval samples. `engine` stays null.
// An iPerf 2 stream labelled with a permit key ("[abcd1234(1)]", or the mask in its place) is read
// as the stream's own number; `raw_line` keeps the label as the line gave it.
std::optional<Metric> parse_iperf_line(std::string_view line, double report_interval = 1.0);

// The same with the parsing time given, so the record's time stamp is known in advance.
std::optional<Metric> parse_iperf_line(std::string_view line, double report_interval,
                                       const platform::WallTime& parsed_at);

}  // namespace skymeter::metrics
