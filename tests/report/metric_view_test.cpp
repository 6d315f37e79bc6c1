/*
 * Holds the view of a kept metric to the JSON record made from the same metric: same script text,
 * same present members, same classification and same directions. Two sources supply the metrics,
 * the records of the capture folders and a set of hand-made ones with extreme content. Each metric
 * is wrapped once directly and once through its JSON record, and both views are compared with the
 * plain JSON functions. If a member is added to the record but not to the view, the text
 * comparison fails.
 */
#include "report/metric_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "config/tables.hpp"
#include "metrics/metric.hpp"
#include "report/capture_runs.hpp"
#include "report/chart_rows.hpp"
#include "report/direction_series.hpp"

namespace skymeter::report {
namespace {

using metrics::Metric;

// Every record of every capture, as runs keep them.
std::vector<Metric> captured_metrics() {
  std::vector<Metric> all;
  for (const char* folder : {"engine-output", "report/captures"}) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(SKYMETER_TEST_DATA_DIR) + "/" + folder)) {
      if (entry.path().extension() != ".txt") continue;
      const std::string name = entry.path().stem().string();
      // The engine is taken from the start of the file name because the reader needs it to
      // understand the lines; whatever does not start with iperf3 is read as iPerf 2.
      const Json request = {{"engine", name.rfind("iperf3", 0) == 0 ? "iperf3" : "iperf2"}, {"interval", 1.0}};
      auto run = testing::capture_run(std::string(folder) + "/" + name, request);
      // Takes the kept records and not the report's, so that far-end and ignored rows are compared
      // too. The folder's listing order is unspecified, which does no harm as records are compared
      // one by one.
      for (auto& metric : run.kept) all.push_back(std::move(metric));
    }
  }
  return all;
}

// Records no engine prints but a record may hold: every escape, text outside ASCII and bytes that
// are not UTF-8, infinite and extreme numbers, absent texts.
std::vector<Metric> unusual_metrics() {
  std::vector<Metric> all;
  Metric base;
  base.timestamp_utc = testing::captured_at;
  base.engine = "iperf3";
  base.stream = "5";
  base.bandwidth_mbps = 1.0;
  base.raw_line = "[  5] line";

  Metric texts = base;
  // The zero byte is added as a character because a string literal converted to std::string would
  // end at it.
  texts.raw_line = std::string("quote \" backslash \\ tab \t cr \r lf \n bs \b ff \f nul ") + '\0' +
                   " esc \x1b del \x7f </script> & > '";
  texts.direction_label = "<TX-C>";
  texts.transfer_value_text = "1&2";
  texts.summary_role = "sender";
  all.push_back(texts);

  Metric wide = base;
  // Covers UTF-8 sequences of two, three and four bytes; the emoji lies beyond the 16-bit range.
  wide.raw_line = "café 😀 ≥ 0";
  wide.stream = "Σ";
  wide.engine = "ïperf";
  all.push_back(wide);

  Metric broken = base;
  // The bytes ff and fe cannot occur in UTF-8, while c3 and e2 82 begin sequences that are not
  // finished, one in the middle and one at the end of the text.
  broken.raw_line = "bad \xff\xfe bytes \xc3 and \xe2\x82";
  // An overlong two-byte form, which a strict decoder must refuse although its bit pattern looks
  // regular.
  broken.transfer_unit_text = "\xc0\xaf";
  all.push_back(broken);

  // Aims at number formatting: the sign of zero, exponents, 0.1 + 0.2, which needs 17 digits, and
  // the smallest and largest positive doubles. JSON has no notation for the infinities, so both
  // paths must treat them alike.
  Metric numbers = base;
  numbers.interval_start_s = -0.0;
  numbers.interval_end_s = 1e-05;
  numbers.interval_duration_s = 1e16;
  numbers.transfer_bytes = std::numeric_limits<double>::infinity();
  numbers.bandwidth_bps = -std::numeric_limits<double>::infinity();
  numbers.jitter_ms = 0.1 + 0.2;
  numbers.lost_packets = std::numeric_limits<std::int64_t>::max();
  numbers.total_packets = 0;
  numbers.retransmits = -1;
  numbers.clock_sync_errors = 7;
  numbers.cwnd_bytes = 123456789012345678.0;
  numbers.rtt_ms = 5e-324;
  numbers.rps = 1.7976931348623157e308;
  numbers.is_summary = true;
  all.push_back(numbers);

  // A default-made record, for the case that its optional members are absent.
  Metric empty;
  all.push_back(empty);

  Metric sum = base;
  sum.stream = "sum";
  all.push_back(sum);
  return all;
}

TEST(MetricView, AKeptRecordReadsAsItsJsonRecord) {
  std::vector<Metric> all = captured_metrics();
  // Guards against a wrong or nearly empty data folder, where the loop would pass having compared
  // little.
  ASSERT_GT(all.size(), 500u);
  for (auto& metric : unusual_metrics()) all.push_back(std::move(metric));
  for (const Metric& metric : all) {
    const Json record = metrics::metric_to_json(metric);
    const MetricView kept(metric);
    const MetricView viewed(record);
    std::string written;
    kept.append_script_json(written);
    ASSERT_EQ(written, script_json(record)) << metric.raw_line;
    std::string viewed_text;
    viewed.append_script_json(viewed_text);
    EXPECT_EQ(viewed_text, written);
    for (const auto& key : config::CSV_FIELDS()) {
      // A member that exists with a null value counts as not there, in both kinds of view.
      EXPECT_EQ(kept.has(key), !record[key].is_null()) << key << " of " << metric.raw_line;
      EXPECT_EQ(viewed.has(key), !record[key].is_null()) << key << " of " << metric.raw_line;
    }
    EXPECT_FALSE(kept.has("no_such_member"));
    EXPECT_EQ(kept.is_chart_row(), is_chart_row(record)) << metric.raw_line;
    EXPECT_EQ(kept.is_sum_stream(), is_sum_stream(record["stream"])) << metric.raw_line;
    EXPECT_EQ(viewed.is_sum_stream(), is_sum_stream(record["stream"])) << metric.raw_line;
    EXPECT_EQ(kept.json(), record);
    EXPECT_TRUE(kept.is_record());
  }
}

// The first pass of a page sees kept records; what it learns of the directions must be what the
// JSON records tell.
TEST(MetricView, DirectionsOfKeptRecordsAreThoseOfTheirJsonRecords) {
  // The set mixes two-way runs, with "*" marks, with plain dual streams and with TX/RX labels, and
  // one-way runs, so both answers of bidirectional() are exercised.
  for (const char* capture :
       {"report/captures/iperf2-tcp-full-duplex-P2-e-t2-client", "report/captures/iperf2-tcp-dual-e-t2-server",
        "report/captures/iperf3-tcp-bidir-P2-t2-client", "engine-output/iperf2-udp-P2-e-b1M-l1272-t3-server",
        "engine-output/iperf3-udp-b1M-l1272-t3-client"}) {
    const std::string name(capture);
    const Json request = {{"engine", name.find("/iperf3") != std::string::npos ? "iperf3" : "iperf2"}};
    const auto run = testing::capture_run(name, request);
    ASSERT_FALSE(run.kept.empty()) << capture;
    // Both ends are tried on each capture, whichever side recorded it, since the two scans must
    // agree even for an end that does not fit.
    for (const TestEnd end : {TestEnd::client, TestEnd::server}) {
      DirectionScan from_kept(end);
      DirectionScan from_records(end);
      for (const Metric& metric : run.kept) {
        from_kept.add(MetricView(metric));
        from_records.add(metrics::metric_to_json(metric));
      }
      EXPECT_EQ(from_kept.bidirectional(), from_records.bidirectional()) << capture;
      // Asked after the scans have seen the whole run, as a page's second pass does. Both get the
      // same JSON record, so a difference can come only from what the scans learned.
      for (const Metric& metric : run.kept) {
        const Json record = metrics::metric_to_json(metric);
        EXPECT_EQ(from_kept.direction_of(record), from_records.direction_of(record))
            << capture << ": " << metric.raw_line;
      }
    }
  }
}

// The JSON type decides, not the content: an empty object is still a record.
TEST(MetricView, AJsonValueThatIsNoRecordSaysSo) {
  const Json list = Json::array();
  EXPECT_FALSE(MetricView(list).is_record());
  const Json record = Json::object();
  EXPECT_TRUE(MetricView(record).is_record());
}

}  // namespace
}  // namespace skymeter::report
