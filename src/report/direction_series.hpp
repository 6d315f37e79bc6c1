#pragma once
// A test that sends and receives at once (iPerf 3 --bidir, iPerf 2 --full-duplex) prints interval
// rows for both directions; drawn as one series they make a saw-tooth, so each direction of such a
// run is charted on its own: its sum rows where the engine printed them, else its one stream's
// rows, else its streams' rows added interval by interval.

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "metrics/stream_columns.hpp"
#include "report/chart_rows.hpp"
#include "report/metric_view.hpp"

namespace skymeter::report {

// Which end of the test the run is: iPerf 2 marks with "*" the stream that flows against its
// connection, which a client receives and a server sends.
enum class TestEnd { client, server };

// The direction of one interval row as this end of the test sees it; `none` for a row that adds
// both directions (iPerf 2's "[FDn]" and "[SUM]") or names no direction at all.
enum class RowDirection { none, sent, received };

RowDirection row_direction(const Json& metric, TestEnd end);

// Whether a metric record is a chart row: it has a throughput and is no end-of-test total.
bool is_chart_row(const Json& metric);

// The first look at a run's chart rows: which directions they hold and how each is reported.
class DirectionScan {
 public:
  explicit DirectionScan(TestEnd end) : end_(end) {}

  void add(const Json& metric);
  void add(const MetricView& metric);
  // True when the chart rows hold rows of both directions.
  bool bidirectional() const { return seen(RowDirection::sent).rows && seen(RowDirection::received).rows; }
  // True when the chart rows hold rows of the direction.
  bool shows(RowDirection direction) const { return seen(direction).rows; }
  // The direction of a chart row once every row was added: its label where it has one, else what
  // its stream's columns show (iPerf 2 lists writes where it sends and reads or received datagrams
  // where it receives; both ends of a dual test show plain stream numbers), else the "*" rule of
  // `row_direction`.
  RowDirection direction_of(const Json& metric) const;

 private:
  friend class DirectionCharts;
  struct Seen {
    bool rows = false;
    bool sums = false;
    std::set<std::string> streams;
  };
  struct Stream {
    RowDirection marked = RowDirection::none;  // as `row_direction` gives it
    metrics::StreamColumns columns;
    bool sums = false;
  };
  Seen seen(RowDirection direction) const;
  void _add(RowDirection marked, const std::string& key, bool sums, std::string_view raw_line, bool packet_counts);
  RowDirection _direction_of_stream(const Stream& stream) const;

  TestEnd end_;
  std::map<std::string, Stream> streams_;  // by stream and direction label
};

// The chart rows of a bidirectional run, gathered on a second pass over its records: the rows of
// the sent direction, then those of the received one.
class DirectionCharts {
 public:
  // `offered_mbps` is the rate offered in each direction, or null. Both directions keep their rows.
  DirectionCharts(const DirectionScan& scan, const std::vector<std::string>& tracked_keys, Json offered_mbps);
  // Each direction's rows go where its own text sends them (kept, counted or written on).
  DirectionCharts(const DirectionScan& scan, Json offered_mbps, ChartRowText sent, ChartRowText received);

  void add(const Json& metric);
  // Writes out the intervals still waiting for a stream's row; call once, after the last add.
  void finish();

  // The kept rows of both directions as one JSON list.
  std::string rows_json() const;
  // The number of rows of one direction.
  std::size_t count(RowDirection which) const {
    return which == RowDirection::sent ? sent_.text.count() : received_.text.count();
  }
  // [[label, offered rate or null, number of rows], ...] for the sent and the received direction,
  // whose rows follow one another in rows_json.
  Json directions() const;
  bool available(const std::string& key_expression) const;

 private:
  // The rows of several streams for one interval, waiting until every stream has reported it.
  struct Interval {
    double start = 0.0;
    double end = 0.0;
    std::vector<Json> rows;
    std::set<std::string> streams;
  };
  struct Direction {
    const char* label;
    DirectionScan::Seen seen;
    ChartRowText text;
    std::deque<Interval> waiting;
  };

  void _add_streams_row(Direction& direction, const Json& metric);
  void _write_interval(Direction& direction, const Interval& interval);
  Direction& _direction(RowDirection which) { return which == RowDirection::sent ? sent_ : received_; }

  const DirectionScan& scan_;
  Json offered_mbps_;
  Direction sent_;
  Direction received_;
};

// One row that adds up the rows of several streams over the same interval: rates, amounts and
// packet counts are summed, delays and jitter averaged, the loss worked out from the counts.
Json added_stream_row(const std::vector<Json>& rows);

}  // namespace skymeter::report
