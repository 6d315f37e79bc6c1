/*
 * Checks how a run's rows are split into a sent and a received series for the report's charts.
 * Single output lines are first told apart by direction for the end that printed them. Whole
 * captures are then read, summarised and rendered to a page, and the series are taken back out of
 * the constants in its script. The later tests feed hand-made rows through a scan, which learns
 * the directions, and then through the charts, which add parallel streams interval by interval.
 * That order matters because the charts are built from the finished scan.
 */
#include "report/direction_series.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture_runs.hpp"
#include "metrics/line_parser.hpp"
#include "metrics/metric.hpp"
#include "report/report_page.hpp"

namespace skymeter::report {
namespace {

using testing::capture_run;
using testing::CaptureRun;

// A line the parser refuses is reported as a failure here, and the empty object returned lets the
// calling test run on instead of reading an empty optional.
Json record(const std::string& line) {
  auto metric = metrics::parse_iperf_line(line);
  EXPECT_TRUE(metric) << line;
  return metric ? metrics::metric_to_json(*metric) : Json::object();
}

// The end is part of the case because iPerf 2's mark means opposite things on the two sides: "[
// *1]" is received on the client and sent on the server. In the iPerf 3 cases TX or RX settles the
// direction, and a row that adds both directions, or has no label at all, expects none.
struct DirectionCase {
  const char* name;
  const char* line;
  TestEnd end;
  RowDirection direction;
};

// Empty on purpose: the fixture just gives the parameterised test its case type.
class RowDirectionTest : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(RowDirectionTest, TellsTheDirectionForThisEnd) {
  EXPECT_EQ(row_direction(record(GetParam().line), GetParam().end), GetParam().direction);
}

// Lines of real captures: iPerf 3 labels both directions, iPerf 2 marks the stream that flows
// against its connection with "*" and adds both directions in its "FD" and "SUM" rows.
INSTANTIATE_TEST_SUITE_P(
    Captures, RowDirectionTest,
    ::testing::Values(
        DirectionCase{"iperf3_client_sends", "[  5][TX-C]   0.00-1.00   sec   834 MBytes  6.99 Gbits/sec    0   1023 KBytes",
                      TestEnd::client, RowDirection::sent},
        DirectionCase{"iperf3_client_receives", "[  7][RX-C]   0.00-1.00   sec   953 MBytes  7.99 Gbits/sec",
                      TestEnd::client, RowDirection::received},
        DirectionCase{"iperf3_client_sum_sent", "[SUM][TX-C]   0.00-1.00   sec   578 MBytes  4.83 Gbits/sec    2",
                      TestEnd::client, RowDirection::sent},
        DirectionCase{"iperf3_client_sum_received", "[SUM][RX-C]   0.00-1.00   sec  1.57 GBytes  13.5 Gbits/sec",
                      TestEnd::client, RowDirection::received},
        DirectionCase{"iperf3_server_sends", "[  8][TX-S]   0.00-1.00   sec   955 MBytes  8.00 Gbits/sec    2   1023 KBytes",
                      TestEnd::server, RowDirection::sent},
        DirectionCase{"iperf3_server_receives", "[  5][RX-S]   0.00-1.00   sec   829 MBytes  6.95 Gbits/sec",
                      TestEnd::server, RowDirection::received},
        DirectionCase{"iperf3_one_way_sum", "[SUM]   0.00-1.00   sec  2.25 GBytes  19.3 Gbits/sec    0",
                      TestEnd::client, RowDirection::none},
        DirectionCase{"iperf2_client_sends",
                      "[  1] 0.0000-1.0000 sec   593 MBytes  4.97 Gbits/sec  4744/0          4      895K/186(59) us  3343041",
                      TestEnd::client, RowDirection::sent},
        DirectionCase{"iperf2_client_receives",
                      "[ *1] 0.0000-1.0000 sec   532 MBytes  4.46 Gbits/sec  4300=21:0:0:26:17:1:1:4234", TestEnd::client,
                      RowDirection::received},
        DirectionCase{"iperf2_server_receives",
                      "[  1] 0.0000-1.0000 sec   580 MBytes  4.86 Gbits/sec  4677=17:1:0:24:14:3:1:4617", TestEnd::server,
                      RowDirection::received},
        DirectionCase{"iperf2_server_sends",
                      "[ *1] 0.0000-1.0000 sec   533 MBytes  4.47 Gbits/sec  4262/0          4      895K/106(30) us  5270084",
                      TestEnd::server, RowDirection::sent},
        DirectionCase{"iperf2_flow_of_both_directions", "[FD1] 0.0000-1.0000 sec  1.10 GBytes  9.44 Gbits/sec",
                      TestEnd::client, RowDirection::none},
        DirectionCase{"iperf2_sum_of_both_directions", "[SUM] 0.0000-1.0000 sec  2.77 GBytes  23.8 Gbits/sec",
                      TestEnd::client, RowDirection::none}),
    [](const auto& info) { return std::string(info.param.name); });

// Gives the text between the two marks. When the first mark is absent the result is the word null,
// which is valid JSON, so callers can parse it and find no array instead of failing. When the
// second mark is absent the count runs past the end and substr cuts it to the rest of the page.
std::string between(const std::string& page, const std::string& before, const std::string& after) {
  const auto start = page.find(before);
  if (start == std::string::npos) return "null";
  return page.substr(start + before.size(), page.find(after, start + before.size()) - start - before.size());
}

// The charted throughput of each direction of a rendered page, by its label.
std::vector<std::pair<std::string, std::vector<double>>> direction_series(const std::string& page) {
  // The marks are the literal script text around the two constants, so a change to their names or
  // order in the page's script must be followed here.
  const Json rows = parse_json(between(page, "const rawRows=", ",specs="));
  const Json directions = parse_json(between(page, ",directions=", ";"));
  std::vector<std::pair<std::string, std::vector<double>>> series;
  // A page without a directions constant parses to null and gives an empty series list, which the
  // caller's size check then reports.
  if (!directions.is_array()) return series;
  // The rows of the directions stand one after another in a single list, and the third member of
  // each direction is its row count. With [["Sent",1.0,3],["Received",1.0,3]] rows 0 to 2 are sent
  // and rows 3 to 5 are received, so first moves from 0 to 3 and ends at 6.
  std::size_t first = 0;
  for (const Json& direction : directions) {
    std::vector<double> values;
    for (std::size_t index = 0; index < direction[2].get<std::size_t>(); ++index) {
      values.push_back(rows.at(first + index)["bandwidth_mbps"].get<double>());
    }
    first += direction[2].get<std::size_t>();
    series.emplace_back(direction[0].get<std::string>(), values);
  }
  // The counts must use up the list exactly: a row left over would belong to no direction, and a
  // count too large would already have thrown in at().
  EXPECT_EQ(first, rows.size());
  return series;
}

// A server's request says "receive" even for the two-way captures, so the server cases show that
// both series come from the rows and not from the requested direction.
Json request_of(const char* engine, const char* run_type, const char* protocol) {
  Json request = {{"engine", engine}, {"run_type", run_type}, {"protocol", protocol}, {"interval", 1}};
  request["direction"] = std::string(run_type) == "server" ? "receive" : "full_duplex";
  return request;
}

// The expected values are in Mbps, one for each interval of the capture in time order. A line that
// prints 6.99 Gbits/sec is expected as 6990.
struct CaptureCase {
  const char* name;
  const char* capture;
  const char* engine;
  const char* run_type;
  const char* protocol;
  std::vector<double> sent_mbps;
  std::vector<double> received_mbps;
};

// Has no state of its own; each case renders a fresh page from its capture.
class BidirectionalCaptureTest : public ::testing::TestWithParam<CaptureCase> {};

// Each direction's series, read off the capture's own lines: the direction's sum rows where the
// engine printed them, else its one stream's rows, else its streams' rows added per interval.
TEST_P(BidirectionalCaptureTest, ChartsEachDirectionOnItsOwn) {
  const CaptureCase& test = GetParam();
  const CaptureRun run = capture_run(test.capture, request_of(test.engine, test.run_type, test.protocol));
  const std::string page = render_report_html(test.name, run.summary, run.metrics, "iperf");
  const auto series = direction_series(page);
  // The sizes are asserted, not merely expected, because the loops below index the series by the
  // length of the expected lists and would read past the end of a shorter one.
  ASSERT_EQ(series.size(), 2u);
  EXPECT_EQ(series[0].first, "Sent");
  EXPECT_EQ(series[1].first, "Received");
  ASSERT_EQ(series[0].second.size(), test.sent_mbps.size());
  ASSERT_EQ(series[1].second.size(), test.received_mbps.size());
  for (std::size_t index = 0; index < test.sent_mbps.size(); ++index) {
    // The tolerance absorbs the rounding of the unit conversion and of adding streams; it is far
    // below the 0.01 Mbps steps that the UDP captures differ by.
    EXPECT_NEAR(series[0].second[index], test.sent_mbps[index], 1e-6) << "sent " << index;
  }
  for (std::size_t index = 0; index < test.received_mbps.size(); ++index) {
    EXPECT_NEAR(series[1].second[index], test.received_mbps[index], 1e-6) << "received " << index;
  }
}

// The sums written out, such as 8940 + 8170 = 17110, are the two streams of one interval, for
// captures charted without a sum row per direction. In the TCP cases sent and received differ, so
// swapped series would fail. The iPerf 3 UDP cases have equal values on both sides and prove the
// row choice and the count, not the order.
INSTANTIATE_TEST_SUITE_P(
    Captures, BidirectionalCaptureTest,
    ::testing::Values(
        CaptureCase{"iperf3_tcp_one_stream", "engine-output/iperf3-tcp-bidir-t3-client", "iperf3", "client", "tcp",
                    {6990, 9980, 9850}, {7990, 12000, 5690}},
        CaptureCase{"iperf3_tcp_one_stream_server", "engine-output/iperf3-tcp-bidir-t3-server", "iperf3", "server", "tcp",
                    {8000, 12100, 5640}, {6950, 10000, 9810}},
        CaptureCase{"iperf3_udp_one_stream", "engine-output/iperf3-udp-bidir-b1M-t3-client", "iperf3", "client", "udp",
                    {1.05, 1.05, 1.05}, {1.05, 1.05, 1.05}},
        CaptureCase{"iperf3_tcp_sum_rows", "report/captures/iperf3-tcp-bidir-P2-t2-client", "iperf3", "client", "tcp",
                    {4830, 2070}, {13500, 12700}},
        CaptureCase{"iperf3_tcp_sum_rows_server", "report/captures/iperf3-tcp-bidir-P2-t2-server", "iperf3", "server",
                    "tcp", {13500, 12700}, {4730, 2060}},
        CaptureCase{"iperf3_udp_sum_rows", "report/captures/iperf3-udp-bidir-P2-b1M-l1272-t2-client", "iperf3", "client",
                    "udp", {2.01, 1.99}, {2.01, 1.99}},
        CaptureCase{"iperf2_tcp_one_flow", "engine-output/iperf2-tcp-full-duplex-e-t3-client", "iperf2", "client", "tcp",
                    {4970, 4730, 6970}, {4460, 4910, 3410}},
        CaptureCase{"iperf2_tcp_one_flow_server", "engine-output/iperf2-tcp-full-duplex-e-t3-server", "iperf2", "server",
                    "tcp", {4470, 5010, 3310}, {4860, 4830, 6800}},
        CaptureCase{"iperf2_tcp_streams_added", "report/captures/iperf2-tcp-full-duplex-P2-e-t2-client", "iperf2",
                    "client", "tcp", {8940 + 8170, 9800 + 9220}, {9400 + 8670, 9920 + 9410}},
        CaptureCase{"iperf2_tcp_streams_added_server", "report/captures/iperf2-tcp-full-duplex-P2-e-t2-server", "iperf2",
                    "server", "tcp", {8730 + 9410, 9360 + 9990}, {8130 + 8910, 9180 + 9630}},
        CaptureCase{"iperf2_udp_one_flow", "report/captures/iperf2-udp-full-duplex-e-b1M-t2-client", "iperf2", "client",
                    "udp", {1.07, 1.05}, {1.06, 1.05}},
        CaptureCase{"iperf2_udp_one_flow_server", "report/captures/iperf2-udp-full-duplex-e-b1M-t2-server", "iperf2",
                    "server", "udp", {1.06, 1.05}, {1.07, 1.05}}),
    [](const auto& info) { return std::string(info.param.name); });

// A run whose rows show one direction keeps its chart rows and has no directions constant.
TEST(DirectionSeries, OneWayCapturesHaveNoDirections) {
  // Reverse captures belong here too: traffic that flows against the connection is still a single
  // direction. The parallel ones show that several streams alone do not make a run bidirectional.
  for (const char* capture : {"engine-output/iperf3-tcp-P2-t3-client", "engine-output/iperf3-tcp-reverse-t3-client",
                              "engine-output/iperf2-tcp-reverse-e-t3-client", "engine-output/iperf2-tcp-P2-e-t3-server",
                              "engine-output/iperf2-udp-P2-e-b1M-l1272-t3-server"}) {
    // Role and engine are read off the capture's name, so a capture added to the list must follow
    // the same naming.
    const bool server = std::string(capture).find("-server") != std::string::npos;
    const char* engine = std::string(capture).find("iperf3") != std::string::npos ? "iperf3" : "iperf2";
    Json request = request_of(engine, server ? "server" : "client", "tcp");
    request["direction"] = server ? "receive" : "one_way";
    const CaptureRun run = capture_run(capture, request);
    const std::string page = render_report_html("one-way", run.summary, run.metrics, "iperf");
    EXPECT_EQ(page.find(",directions="), std::string::npos) << capture;
    // The absent constant would also be met by a page with no chart rows, so this makes sure that
    // the rows are still there.
    EXPECT_GT(parse_json(between(page, "const rawRows=", ",specs=")).size(), 0u) << capture;
  }
}

// The offered rate of a test that sends both ways is counted once per direction by its summary;
// each direction's series is compared with its own share.
TEST(DirectionSeries, EachDirectionOffersItsShareOfTheRate) {
  Json request = request_of("iperf3", "client", "udp");
  request["bitrate"] = "1M";
  const CaptureRun run = capture_run("engine-output/iperf3-udp-bidir-b1M-t3-client", request);
  // The requested 1M is counted for both directions, giving 2.0 Mbps. Asserted first because the
  // shares below, 2.0 / 2 = 1.0, mean nothing if the total is different.
  ASSERT_EQ(run.summary["overall"]["offered_rate_mbps"], 2.0);
  const std::string page = render_report_html("udp", run.summary, run.metrics, "iperf");
  // Each entry holds the label, the offered share in Mbps and the number of rows, here one per
  // second of a three-second test.
  EXPECT_EQ(between(page, ",directions=", ";"), R"([["Sent",1.0,3],["Received",1.0,3]])");

  request["direction"] = "one_way";  // the rows, not the request, make the run bidirectional
  // With a one-way request the summary's rate stands for one direction and must be used whole.
  // Halving it because the rows show two directions would give 0.5 instead of 1.0.
  Json summary = run.summary;
  summary["request"] = request;
  summary["overall"]["offered_rate_mbps"] = 1.0;
  const std::string listed = render_report_html("udp", summary, run.metrics, "iperf");
  EXPECT_EQ(between(listed, ",directions=", ";"), R"([["Sent",1.0,3],["Received",1.0,3]])");
}

// Builds a record with an empty direction label and a raw line without engine columns, so that by
// default only the stream's name can tell its direction. Members of extra replace the defaults of
// the same name, which is how a test supplies a real raw line.
Json row(const char* stream, double start, double end, double mbps, Json extra = Json::object()) {
  Json metric = {{"timestamp_utc", "t"}, {"direction_label", ""}, {"stream", stream}, {"interval_start_s", start},
                 {"interval_end_s", end}, {"bandwidth_mbps", mbps}, {"is_summary", false},
                 {"raw_line", std::string(stream) + " line"}};
  for (auto& [key, value] : extra.items()) metric[key] = value;
  return metric;
}

// Runs the two passes of a page over hand-made rows and gives each direction's (stream, Mbps).
std::vector<std::vector<std::pair<std::string, double>>> charted(const std::vector<Json>& rows, TestEnd end) {
  static const std::vector<std::string> keys = {"bandwidth_mbps", "loss_percent"};
  // The scan has to see the whole run before the charts are made from it, and the charts then take
  // the same rows in the same order. finish() comes before the rows are read, so that intervals
  // still waiting for a stream are written as well.
  DirectionScan scan(end);
  for (const Json& metric : rows) scan.add(metric);
  // Callers must pass rows of both directions; a one-way list fails here.
  EXPECT_TRUE(scan.bidirectional());
  DirectionCharts charts(scan, keys, nullptr);
  for (const Json& metric : rows) charts.add(metric);
  charts.finish();
  const Json all = parse_json(charts.rows_json());
  std::vector<std::vector<std::pair<std::string, double>>> series;
  // Same layout as in a page: one list for both directions, cut apart by the row counts.
  std::size_t first = 0;
  for (const Json& direction : charts.directions()) {
    series.emplace_back();
    for (std::size_t index = 0; index < direction[2].get<std::size_t>(); ++index) {
      const Json& charted_row = all.at(first + index);
      series.back().emplace_back(charted_row["stream"].get<std::string>(), charted_row["bandwidth_mbps"].get<double>());
    }
    first += direction[2].get<std::size_t>();
  }
  return series;
}

using Series = std::vector<std::vector<std::pair<std::string, double>>>;

// The added row names its streams in the order they came. Interval 0-1 gets stream 1 with 10 and
// stream 2 with 20, so "1+2" is 30. In interval 1-2 stream 2 comes first, so "2+1" is 21 + 11 =
// 32. The FD1 and SUM rows mix both directions and must not appear in either series.
TEST(DirectionSeries, StreamsAreAddedIntervalByIntervalWhateverTheirOrder) {
  // iPerf 2 prints the streams of one interval in any order, and may print one stream's next
  // interval before another stream's current one.
  const std::vector<Json> rows = {row("1", 0, 1, 10), row("*1", 0, 1, 1), row("2", 1, 2, 21), row("2", 0, 1, 20),
                                  row("*1", 1, 2, 2),  row("FD1", 0, 1, 11), row("1", 1, 2, 11), row("SUM", 0, 1, 31)};
  EXPECT_EQ(charted(rows, TestEnd::client), (Series{{{"1+2", 30}, {"2+1", 32}}, {{"*1", 1}, {"*1", 2}}}));
}

// Stream 2 has no row for 1-2, so that interval holds stream 1 alone with 11, under its plain
// name. Waiting for stream 2 forever would lose the interval, and carrying over its 20 would
// invent traffic.
TEST(DirectionSeries, AnIntervalAStreamMissedIsWrittenWithTheStreamsThatReportedIt) {
  const std::vector<Json> rows = {row("1", 0, 1, 10), row("2", 0, 1, 20), row("*1", 0, 1, 1),
                                  row("1", 1, 2, 11), row("*1", 1, 2, 2)};
  EXPECT_EQ(charted(rows, TestEnd::client), (Series{{{"1+2", 30}, {"1", 11}}, {{"*1", 1}, {"*1", 2}}}));
}

// Stream 2 reporting 0-1 a second time shows that a new test began. The open interval 1-2 is
// written with stream 1's 11, and the new 0-1 becomes 30 + 40 = 70. Without that break the 30
// would meet the 10 and 20 of the first test.
TEST(DirectionSeries, ANewTestOfTheRunClosesTheIntervalsOfTheOneBefore) {
  // A listener serves one test after another: a stream of the next test never fills a gap of the last.
  const std::vector<Json> rows = {row("1", 0, 1, 10), row("2", 0, 1, 20), row("1", 1, 2, 11), row("*1", 0, 1, 1),
                                  row("2", 0, 1, 30), row("1", 0, 1, 40)};
  EXPECT_EQ(charted(rows, TestEnd::client), (Series{{{"1+2", 30}, {"1", 11}, {"2+1", 70}}, {{"*1", 1}}}));
}

// Neither stream carries a "*", so the name cannot separate them. The sender's line has a
// writes/errors pair such as 13403/0, and the receiver's has a read count with its distribution,
// such as 13342=141:1:1 and so on.
TEST(DirectionSeries, TheColumnsOfADualTestTellItsPlainStreamsApart) {
  // iPerf 2's -d prints both connections as plain streams: the one that writes sends, the one that
  // reads receives.
  const Json writes = {{"raw_line", "[  1] 0.0000-1.0000 sec  1.64 GBytes  14.1 Gbits/sec  13403/0          5      895K/141(14) us"}};
  const Json reads = {{"raw_line", "[  2] 0.0000-1.0000 sec  1.59 GBytes  13.7 Gbits/sec  13342=141:1:1:174:135:8:1:12881"}};
  const std::vector<Json> rows = {row("1", 0, 1, 14100, writes), row("2", 0, 1, 13700, reads),
                                  row("2", 1, 2, 10100, reads), row("1", 1, 2, 10200, writes)};
  EXPECT_EQ(charted(rows, TestEnd::client), (Series{{{"1", 14100}, {"1", 10200}}, {{"2", 13700}, {"2", 10100}}}));
  // On the listener the same columns speak for its own side, whatever "*" says.
  const std::vector<Json> server_rows = {row("*2", 0, 1, 13700, writes), row("1", 0, 1, 14000, reads)};
  EXPECT_EQ(charted(server_rows, TestEnd::server), (Series{{{"*2", 13700}}, {{"1", 14000}}}));
}

// Two received streams of the same interval are added with values chosen so that a sum, a mean and
// a recomputed ratio give different results.
TEST(DirectionSeries, AddedRowSumsRatesAndCountsAndAveragesDelays) {
  const Json added = added_stream_row(
      {row("*1", 0, 1, 1.06, {{"bandwidth_bps", 1060000.0}, {"transfer_bytes", 132096.0}, {"jitter_ms", 0.008},
                              {"lost_packets", 1}, {"total_packets", 90}, {"loss_percent", 1.1}, {"pps", 90.0},
                              {"rtt_ms", nullptr}, {"latency_mean_ms", 0.027}, {"latency_min_ms", 0.006}}),
       row("*2", 0, 1, 1.05, {{"bandwidth_bps", 1050000.0}, {"transfer_bytes", 131072.0}, {"jitter_ms", 0.004},
                              {"lost_packets", 2}, {"total_packets", 110}, {"loss_percent", 1.8}, {"pps", 89.0},
                              {"rtt_ms", nullptr}, {"latency_mean_ms", 0.015}, {"latency_min_ms", 0.004}})});
  EXPECT_EQ(added["stream"], "*1+*2");
  EXPECT_EQ(added["timestamp_utc"], "t");
  EXPECT_EQ(added["interval_start_s"], 0);
  EXPECT_EQ(added["interval_end_s"], 1);
  EXPECT_DOUBLE_EQ(added["bandwidth_mbps"].get<double>(), 2.11);
  EXPECT_DOUBLE_EQ(added["bandwidth_bps"].get<double>(), 2110000.0);
  EXPECT_DOUBLE_EQ(added["transfer_bytes"].get<double>(), 263168.0);
  EXPECT_EQ(added["lost_packets"], 3);
  EXPECT_EQ(added["total_packets"], 200);
  // The loss is worked out again from the added counts: 3 lost of 200 is 1.5 percent. The mean of
  // the two percentages would be 1.45, which is wrong when the streams differ in packet count.
  EXPECT_DOUBLE_EQ(added["loss_percent"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(added["pps"].get<double>(), 179.0);
  // Jitter and mean latency are plain means over the streams: (0.008 + 0.004) / 2 = 0.006 and
  // (0.027 + 0.015) / 2 = 0.021. Weighting by packets would give 0.0058 for the jitter.
  EXPECT_DOUBLE_EQ(added["jitter_ms"].get<double>(), 0.006);
  EXPECT_DOUBLE_EQ(added["latency_mean_ms"].get<double>(), 0.021);
  // A member that is null in both rows stays null and does not turn into 0, which a chart would
  // draw as a measurement.
  EXPECT_TRUE(added["rtt_ms"].is_null());
  // Both rows have a minimum, yet the added row gives none: it is neither summed nor averaged.
  EXPECT_TRUE(added["latency_min_ms"].is_null());
  EXPECT_EQ(added["is_summary"], false);
  // The source lines are kept, one per line, so the added row can still be traced to what the
  // engine printed.
  EXPECT_EQ(added["raw_line"], "*1 line\n*2 line");
  EXPECT_FALSE(added.contains("rps"));  // a member the rows do not have is not added
}

}  // namespace
}  // namespace skymeter::report
