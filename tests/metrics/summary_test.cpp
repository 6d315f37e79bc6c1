/*
 * Checks how the records of a run become its summary: the figures, the pass or fail checks and the
 * overall result. Captured engine outputs go through summarize_metrics and are compared with whole
 * expected documents, while small hand-made rows go through summary_figures to pin one rule at a
 * time. The rules concern which rows count, how parallel streams and both directions combine, and
 * where loss, jitter and throughput are taken from. The row helpers build consistent records, and
 * a test then overrides the fields it is about.
 */
#include "metrics/summary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "corpus.hpp"

namespace skymeter::metrics {
namespace {

using testing::capture_metrics;

// The time is handed in rather than read from a clock, so generated_at_utc can be compared
// exactly. It has no microseconds, so its text has no fraction.
constexpr platform::WallTime summarised_at{1797874800, 0};  // 2026-12-21T17:40:00Z

// A captured run with the request it was started by, and the exact figures, checks and result of
// its summary.
struct WholeRun {
  // Becomes the suffix of the test's name, so it must be unique within the suite and hold just
  // letters, digits or underscores.
  const char* name;
  // Names the recorded output that capture_metrics turns into records.
  const char* capture;
  const char* status;
  // Copied into the summary as given. A stopped server with exit code 1 still passes, so the code
  // does not decide the result.
  int exit_code;
  // JSON text. It is the request handed to the summary and also tells the test how to read the
  // capture, so it must hold both an interval and an engine.
  const char* request;
  // The expected verdict: pass when the required checks pass, insufficient-data when one of them
  // could not be measured.
  const char* result;
  // The complete figures, nulls included. A figure that is added, dropped or moved changes the
  // compared text.
  const char* overall;
  // The checks in the order in which the summary lists them, with limits from the request or, for
  // the server runs without thresholds, the defaults.
  const char* checks;
};

// A suite of its own, so that each captured run is reported as a separate test under its name.
class SummariseCapturedRun : public ::testing::TestWithParam<WholeRun> {};

// Runs a capture the whole way from recorded lines to finished summary, so a change in reading
// rows shows up here as well as a change in the figures.
TEST_P(SummariseCapturedRun, GivesTheExactFiguresChecksAndResult) {
  const WholeRun& run = GetParam();
  const Json request = parse_json(run.request);
  // Interval and engine come from the request, so the rows are judged under the same settings the
  // summary is told about. A different interval could turn samples into totals.
  const std::vector<Metric> metrics =
      capture_metrics(run.capture, request["interval"].get<double>(), request["engine"].get<std::string>());
  const Json summary = summarize_metrics(metrics, request, run.status, run.exit_code, summarised_at);
  EXPECT_EQ(summary["status"], run.status);
  EXPECT_EQ(summary["exit_code"], run.exit_code);
  EXPECT_EQ(summary["generated_at_utc"], "2026-12-21T17:40:00Z");
  // The request is carried along unchanged, without defaults filled in.
  EXPECT_EQ(summary["request"], request);
  // Comparing serialised text is stricter than comparing values: the order of members counts, and
  // so does the form of a number, such as the 0 of an empty run's duration against 0.0.
  EXPECT_EQ(to_wire_json(summary["overall"]), to_wire_json(parse_json(run.overall)));
  EXPECT_EQ(to_wire_json(summary["assessment"]["checks"]), to_wire_json(parse_json(run.checks)));
  EXPECT_EQ(summary["assessment"]["result"], run.result);
}

// The UDP clients show null samples beside measured loss: the client's own rows tell what it sent,
// so the final report supplies the averages and the outage checks remain unmeasured. The
// one-second TCP run passes four checks but has a single sample, so its variation is null and the
// result is insufficient-data. The bounce-back run expects one exchange each 0.1 s, 10 a second;
// 9.9469 measured gives 99.469 percent. Checks show three decimals where the figures keep four: a
// jitter of 0.0236 appears as 0.024.
INSTANTIATE_TEST_SUITE_P(
    Captures, SummariseCapturedRun,
    ::testing::Values(
    WholeRun{"Iperf3UdpClient", "iperf3-udp-b1M-l1272-t3-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf3","protocol":"udp","interval":1.0,)"
             R"("duration":3,"bitrate":"1M","udp_payload":1272,"pattern":"constant",)"
             R"("thresholds":{"min_rate_attainment_pct":90,"max_loss_pct":1,"max_jitter_ms":30,"max_outage_s":1,)"
             R"("min_availability_pct":99,"max_outage_count":1}})",
             "insufficient-data",
             R"({"sample_count":0,"measured_duration_s":3.0,"average_throughput_mbps":1.0,)"
             R"("median_throughput_mbps":null,"p05_throughput_mbps":null,"p95_throughput_mbps":null,)"
             R"("throughput_cv_percent":null,"offered_rate_mbps":1.0,"rate_attainment_percent":100.0,)"
             R"("average_loss_percent":0.0,"p95_loss_percent":null,"average_jitter_ms":null,"p95_jitter_ms":null,)"
             R"("final_server_report_jitter_ms":0.006,"loss_measurement_source":"final-server-report-cumulative",)"
             R"("jitter_measurement_source":"final-server-report","average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":null,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"udp",)"
             R"("metric_status":{"rate_attainment":"measured","packet_loss":"measured","jitter":"measured",)"
             R"("availability":"not-measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{"sent":{"value":"366","unit":"KBytes","display":"366 KBytes sent",)"
             R"("iperf_role":"sender"},"received":{"value":"366","unit":"KBytes","display":"366 KBytes received",)"
             R"("iperf_role":"receiver"}}})",
             R"([{"label":"Rate attainment","actual":100.0,"limit":90.0,"operator":"≥","unit":"%","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Cumulative packet loss","actual":0.0,)"
             R"("limit":1.0,"operator":"≤","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Final server-report jitter","actual":0.006,"limit":30.0,)"
             R"("operator":"≤","unit":"ms","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Longest outage","actual":null,"limit":1.0,"operator":"≤","unit":"s","passed":null,)"
             R"("required":true,"measurement_status":"not-measured",)"
             R"("reason":"Only the sender's rows were seen: the receiver reported no intervals"},)"
             R"({"label":"Availability","actual":null,"limit":99.0,"operator":"≥","unit":"%","passed":null,)"
             R"("required":true,"measurement_status":"not-measured",)"
             R"("reason":"Only the sender's rows were seen: the receiver reported no intervals"},)"
             R"({"label":"Outage count","actual":null,"limit":1.0,"operator":"≤","unit":"","passed":null,)"
             R"("required":true,"measurement_status":"not-measured",)"
             R"("reason":"Only the sender's rows were seen: the receiver reported no intervals"}])"},
    WholeRun{"Iperf3UdpServer", "iperf3-udp-b1M-l1272-t3-server", "completed", 0,
             R"({"run_type":"server","engine":"iperf3","protocol":"udp","interval":1.0})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.0,"average_throughput_mbps":1.0,)"
             R"("median_throughput_mbps":0.997,"p05_throughput_mbps":0.997,"p95_throughput_mbps":1.0087,)"
             R"("throughput_cv_percent":0.612,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":0.0,"p95_loss_percent":0.0,"average_jitter_ms":0.0067,)"
             R"("p95_jitter_ms":0.007,"final_server_report_jitter_ms":0.006,)"
             R"("loss_measurement_source":"final-server-report-cumulative",)"
             R"("jitter_measurement_source":"interval-p95","average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"server","assessment_protocol":"udp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"measured",)"
             R"("jitter":"measured","availability":"measured"},)"
             R"("availability_label":"Observed traffic continuity","transfer_totals":{"received":{"value":"366",)"
             R"("unit":"KBytes","display":"366 KBytes received","iperf_role":"receiver"}}})",
             R"([{"label":"Cumulative packet loss","actual":0.0,"limit":2.0,"operator":"≤","unit":"%",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"P95 jitter",)"
             R"("actual":0.007,"limit":50.0,"operator":"≤","unit":"ms","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Longest outage","actual":0.0,"limit":2.0,)"
             R"("operator":"≤","unit":"s","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Observed traffic continuity","actual":100.0,"limit":95.0,"operator":"≥","unit":"%",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"Outage count",)"
             R"("actual":0.0,"limit":2.0,"operator":"≤","unit":"","passed":true,"required":true,)"
             R"("measurement_status":"measured"}])"},
    WholeRun{"Iperf3UdpServerOfReverseClient", "iperf3-udp-reverse-b1M-l1272-t3-server", "completed", 0,
             R"({"run_type":"server","engine":"iperf3","protocol":"udp","interval":1.0})",
             "insufficient-data",
             R"({"sample_count":3,"measured_duration_s":3.0,"average_throughput_mbps":1.0,)"
             R"("median_throughput_mbps":0.997,"p05_throughput_mbps":0.997,"p95_throughput_mbps":1.0087,)"
             R"("throughput_cv_percent":0.612,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,)"
             R"("p95_jitter_ms":null,"final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"server","assessment_protocol":"udp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"not-measured",)"
             R"("jitter":"not-measured","availability":"measured"},)"
             R"("availability_label":"Observed traffic continuity","transfer_totals":{"sent":{"value":"366",)"
             R"("unit":"KBytes","display":"366 KBytes sent","iperf_role":"sender"}}})",
             R"([{"label":"Average packet loss","actual":null,"limit":2.0,"operator":"≤","unit":"%",)"
             R"("passed":null,"required":true,"measurement_status":"not-measured",)"
             R"("reason":"Applicable measurement was not emitted by this run"},)"
             R"({"label":"Final server-report jitter","actual":null,"limit":50.0,"operator":"≤","unit":"ms",)"
             R"("passed":null,"required":true,"measurement_status":"not-measured",)"
             R"("reason":"Applicable measurement was not emitted by this run"},{"label":"Longest outage",)"
             R"("actual":0.0,"limit":2.0,"operator":"≤","unit":"s","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Observed traffic continuity","actual":100.0,)"
             R"("limit":95.0,"operator":"≥","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Outage count","actual":0.0,"limit":2.0,"operator":"≤",)"
             R"("unit":"","passed":true,"required":true,"measurement_status":"measured"}])"},
    WholeRun{"Iperf3UdpReverseClient", "iperf3-udp-reverse-b1M-l1272-t3-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf3","protocol":"udp","interval":1.0,)"
             R"("duration":3,"bitrate":"1M","udp_payload":1272,"pattern":"constant",)"
             R"("thresholds":{"min_rate_attainment_pct":90,"max_loss_pct":1,"max_jitter_ms":30,"max_outage_s":1,)"
             R"("min_availability_pct":99,"max_outage_count":1}})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.0,"average_throughput_mbps":1.0,)"
             R"("median_throughput_mbps":0.997,"p05_throughput_mbps":0.997,"p95_throughput_mbps":1.0087,)"
             R"("throughput_cv_percent":0.612,"offered_rate_mbps":1.0,"rate_attainment_percent":100.0,)"
             R"("average_loss_percent":0.0,"p95_loss_percent":0.0,"average_jitter_ms":0.02,)"
             R"("p95_jitter_ms":0.0236,"final_server_report_jitter_ms":0.02,)"
             R"("loss_measurement_source":"final-server-report-cumulative",)"
             R"("jitter_measurement_source":"interval-p95","average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"udp",)"
             R"("metric_status":{"rate_attainment":"measured","packet_loss":"measured","jitter":"measured",)"
             R"("availability":"measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{"sent":{"value":"366","unit":"KBytes","display":"366 KBytes sent",)"
             R"("iperf_role":"sender"},"received":{"value":"366","unit":"KBytes",)"
             R"("display":"366 KBytes received","iperf_role":"receiver"}}})",
             R"([{"label":"Rate attainment","actual":100.0,"limit":90.0,"operator":"≥","unit":"%","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Cumulative packet loss","actual":0.0,)"
             R"("limit":1.0,"operator":"≤","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"P95 jitter","actual":0.024,"limit":30.0,)"
             R"("operator":"≤","unit":"ms","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Longest outage","actual":0.0,"limit":1.0,"operator":"≤","unit":"s","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Availability","actual":100.0,)"
             R"("limit":99.0,"operator":"≥","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Outage count","actual":0.0,"limit":1.0,)"
             R"("operator":"≤","unit":"","passed":true,"required":true,"measurement_status":"measured"}])"},
    WholeRun{"Iperf3TcpParallelClient", "iperf3-tcp-P2-t3-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf3","protocol":"tcp","interval":1.0,)"
             R"("duration":3,"bitrate":"","pattern":"constant","thresholds":{"min_rate_attainment_pct":80,)"
             R"("max_outage_s":3,"min_availability_pct":95,"max_outage_count":2,)"
             R"("min_average_throughput_mbps":1000,"max_throughput_cv_pct":50}})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.0,"average_throughput_mbps":19100.0,)"
             R"("median_throughput_mbps":16300.0,"p05_throughput_mbps":14410.0,"p95_throughput_mbps":25840.0,)"
             R"("throughput_cv_percent":29.051,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,)"
             R"("p95_jitter_ms":null,"final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"tcp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"not-applicable",)"
             R"("jitter":"not-applicable","availability":"measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{"sent":{"value":"6.69","unit":"GBytes","display":"6.69 GBytes sent",)"
             R"("iperf_role":"sender"},"received":{"value":"6.69","unit":"GBytes",)"
             R"("display":"6.69 GBytes received","iperf_role":"receiver"}}})",
             R"([{"label":"Longest outage","actual":0.0,"limit":3.0,"operator":"≤","unit":"s","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Availability","actual":100.0,)"
             R"("limit":95.0,"operator":"≥","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Outage count","actual":0.0,"limit":2.0,)"
             R"("operator":"≤","unit":"","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Average throughput","actual":19100.0,"limit":1000.0,"operator":"≥","unit":"Mbps",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"Throughput variation",)"
             R"("actual":29.051,"limit":50.0,"operator":"≤","unit":"% CV","passed":true,"required":true,)"
             R"("measurement_status":"measured"}])"},
    WholeRun{"Iperf3TcpBidirClient", "iperf3-tcp-bidir-t3-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf3","protocol":"tcp","interval":1.0,)"
             R"("duration":3,"pattern":"constant","thresholds":{"min_rate_attainment_pct":80,"max_outage_s":3,)"
             R"("min_availability_pct":95,"max_outage_count":2,"min_average_throughput_mbps":1000,)"
             R"("max_throughput_cv_pct":50}})",
             "pass",
             R"({"sample_count":6,"measured_duration_s":3.0,"average_throughput_mbps":17500.0,)"
             R"("median_throughput_mbps":15540.0,"p05_throughput_mbps":15036.0,"p95_throughput_mbps":21336.0,)"
             R"("throughput_cv_percent":18.149,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,"p95_jitter_ms":null,)"
             R"("final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"tcp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"not-applicable",)"
             R"("jitter":"not-applicable","availability":"measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{"sent":{"value":"3.12","unit":"GBytes","display":"3.12 GBytes sent",)"
             R"("iperf_role":"sender"},"received":{"value":"2.99","unit":"GBytes","display":"2.99 GBytes received",)"
             R"("iperf_role":"receiver"}}})",
             R"([{"label":"Longest outage","actual":0.0,"limit":3.0,"operator":"≤","unit":"s","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Availability","actual":100.0,)"
             R"("limit":95.0,"operator":"≥","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Outage count","actual":0.0,"limit":2.0,"operator":"≤",)"
             R"("unit":"","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Average throughput","actual":17500.0,"limit":1000.0,"operator":"≥","unit":"Mbps",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"Throughput variation",)"
             R"("actual":18.149,"limit":50.0,"operator":"≤","unit":"% CV","passed":true,"required":true,)"
             R"("measurement_status":"measured"}])"},
    WholeRun{"Iperf3TcpServerStopped", "iperf3-busy-server", "stopped", 1,
             R"({"run_type":"server","engine":"iperf3","protocol":"tcp","interval":1.0})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.0,"average_throughput_mbps":16800.0,)"
             R"("median_throughput_mbps":17400.0,"p05_throughput_mbps":15330.0,"p95_throughput_mbps":17850.0,)"
             R"("throughput_cv_percent":7.258,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,)"
             R"("p95_jitter_ms":null,"final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"server","assessment_protocol":"tcp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"not-applicable",)"
             R"("jitter":"not-applicable","availability":"measured"},)"
             R"("availability_label":"Observed traffic continuity",)"
             R"("transfer_totals":{"received":{"value":"5.86","unit":"GBytes","display":"5.86 GBytes received",)"
             R"("iperf_role":"receiver"}}})",
             R"([{"label":"Longest outage","actual":0.0,"limit":2.0,"operator":"≤","unit":"s","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Observed traffic continuity",)"
             R"("actual":100.0,"limit":95.0,"operator":"≥","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Outage count","actual":0.0,"limit":2.0,"operator":"≤",)"
             R"("unit":"","passed":true,"required":true,"measurement_status":"measured"}])"},
    WholeRun{"Iperf3OneSecondClient", "iperf3-tcp-t1-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf3","protocol":"tcp","interval":1.0,)"
             R"("duration":1,"pattern":"constant","thresholds":{"min_rate_attainment_pct":80,"max_outage_s":3,)"
             R"("min_availability_pct":95,"max_outage_count":2,"min_average_throughput_mbps":1000,)"
             R"("max_throughput_cv_pct":50}})",
             "insufficient-data",
             R"({"sample_count":1,"measured_duration_s":1.0,"average_throughput_mbps":22300.0,)"
             R"("median_throughput_mbps":22300.0,"p05_throughput_mbps":22300.0,"p95_throughput_mbps":22300.0,)"
             R"("throughput_cv_percent":null,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,)"
             R"("p95_jitter_ms":null,"final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"tcp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"not-applicable",)"
             R"("jitter":"not-applicable","availability":"measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{"sent":{"value":"2.60","unit":"GBytes","display":"2.60 GBytes sent",)"
             R"("iperf_role":"sender"},"received":{"value":"2.60","unit":"GBytes",)"
             R"("display":"2.60 GBytes received","iperf_role":"receiver"}}})",
             R"([{"label":"Longest outage","actual":0.0,"limit":3.0,"operator":"≤","unit":"s","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Availability","actual":100.0,)"
             R"("limit":95.0,"operator":"≥","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Outage count","actual":0.0,"limit":2.0,)"
             R"("operator":"≤","unit":"","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Average throughput","actual":22300.0,"limit":1000.0,"operator":"≥","unit":"Mbps",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"Throughput variation",)"
             R"("actual":null,"limit":50.0,"operator":"≤","unit":"% CV","passed":null,"required":true,)"
             R"("measurement_status":"not-measured",)"
             R"("reason":"Applicable measurement was not emitted by this run"}])"},
    WholeRun{"Iperf2TcpClient", "iperf2-tcp-e-i1-t3-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf2","protocol":"tcp","interval":1.0,)"
             R"("duration":3,"bitrate":"10G","pattern":"constant","thresholds":{"min_rate_attainment_pct":80,)"
             R"("max_outage_s":3,"min_availability_pct":95,"max_outage_count":2,)"
             R"("min_average_throughput_mbps":1000,"max_throughput_cv_pct":50}})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.013,"average_throughput_mbps":13500.0,)"
             R"("median_throughput_mbps":13500.0,"p05_throughput_mbps":13410.0,"p95_throughput_mbps":13770.0,)"
             R"("throughput_cv_percent":1.253,"offered_rate_mbps":10000.0,"rate_attainment_percent":135.0,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,)"
             R"("p95_jitter_ms":null,"final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":0.0513,"p95_rtt_ms":0.0598,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"tcp",)"
             R"("metric_status":{"rate_attainment":"measured","packet_loss":"not-applicable",)"
             R"("jitter":"not-applicable","availability":"measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{"transferred":{"value":"4.73","unit":"GBytes",)"
             R"("display":"4.73 GBytes transferred","iperf_role":"transferred"}}})",
             R"([{"label":"Rate attainment","actual":135.0,"limit":80.0,"operator":"≥","unit":"%","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Longest outage","actual":0.0,)"
             R"("limit":3.0,"operator":"≤","unit":"s","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Availability","actual":100.0,"limit":95.0,)"
             R"("operator":"≥","unit":"%","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Outage count","actual":0.0,"limit":2.0,"operator":"≤","unit":"","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Average throughput","actual":13500.0,)"
             R"("limit":1000.0,"operator":"≥","unit":"Mbps","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Throughput variation","actual":1.253,"limit":50.0,)"
             R"("operator":"≤","unit":"% CV","passed":true,"required":true,"measurement_status":"measured"}])"},
    WholeRun{"Iperf2UdpClient", "iperf2-udp-e-b1M-l1272-t3-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf2","protocol":"udp","interval":1.0,)"
             R"("duration":3,"bitrate":"1M","udp_payload":1272,"pattern":"constant",)"
             R"("thresholds":{"min_rate_attainment_pct":90,"max_loss_pct":1,"max_jitter_ms":30,"max_outage_s":1,)"
             R"("min_availability_pct":99,"max_outage_count":1}})",
             "insufficient-data",
             R"({"sample_count":0,"measured_duration_s":3.018,"average_throughput_mbps":1.06,)"
             R"("median_throughput_mbps":null,"p05_throughput_mbps":null,"p95_throughput_mbps":null,)"
             R"("throughput_cv_percent":null,"offered_rate_mbps":1.0,"rate_attainment_percent":106.0,)"
             R"("average_loss_percent":0.0,"p95_loss_percent":null,"average_jitter_ms":null,"p95_jitter_ms":null,)"
             R"("final_server_report_jitter_ms":0.004,"loss_measurement_source":"final-server-report-cumulative",)"
             R"("jitter_measurement_source":"final-server-report","average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":0.028,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":null,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"udp",)"
             R"("metric_status":{"rate_attainment":"measured","packet_loss":"measured","jitter":"measured",)"
             R"("availability":"not-measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{"sent":{"value":"389","unit":"KBytes","display":"389 KBytes sent",)"
             R"("iperf_role":"transferred"},"received":{"value":"389","unit":"KBytes",)"
             R"("display":"389 KBytes received","iperf_role":"transferred"}}})",
             R"([{"label":"Rate attainment","actual":106.0,"limit":90.0,"operator":"≥","unit":"%","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Cumulative packet loss","actual":0.0,)"
             R"("limit":1.0,"operator":"≤","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Final server-report jitter","actual":0.004,"limit":30.0,)"
             R"("operator":"≤","unit":"ms","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Longest outage","actual":null,"limit":1.0,"operator":"≤","unit":"s","passed":null,)"
             R"("required":true,"measurement_status":"not-measured",)"
             R"("reason":"Only the sender's rows were seen: the receiver reported no intervals"},)"
             R"({"label":"Availability","actual":null,"limit":99.0,"operator":"≥","unit":"%","passed":null,)"
             R"("required":true,"measurement_status":"not-measured",)"
             R"("reason":"Only the sender's rows were seen: the receiver reported no intervals"},)"
             R"({"label":"Outage count","actual":null,"limit":1.0,"operator":"≤","unit":"","passed":null,)"
             R"("required":true,"measurement_status":"not-measured",)"
             R"("reason":"Only the sender's rows were seen: the receiver reported no intervals"}])"},
    WholeRun{"Iperf2UdpServerStopped", "iperf2-udp-e-b1M-l1272-t3-server", "stopped", 0,
             R"({"run_type":"server","engine":"iperf2","protocol":"udp","interval":1.0})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.018,"average_throughput_mbps":1.06,)"
             R"("median_throughput_mbps":1.05,"p05_throughput_mbps":1.05,"p95_throughput_mbps":1.068,)"
             R"("throughput_cv_percent":0.892,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":0.0,"p95_loss_percent":0.0,"average_jitter_ms":0.0067,)"
             R"("p95_jitter_ms":0.0079,"final_server_report_jitter_ms":0.005,)"
             R"("loss_measurement_source":"final-server-report-cumulative",)"
             R"("jitter_measurement_source":"interval-p95","average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":0.028,"p95_one_way_latency_ms":0.0289,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"server","assessment_protocol":"udp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"measured",)"
             R"("jitter":"measured","availability":"measured"},)"
             R"("availability_label":"Observed traffic continuity",)"
             R"("transfer_totals":{"transferred":{"value":"389","unit":"KBytes",)"
             R"("display":"389 KBytes transferred","iperf_role":"transferred"}}})",
             R"([{"label":"Cumulative packet loss","actual":0.0,"limit":2.0,"operator":"≤","unit":"%",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"P95 jitter",)"
             R"("actual":0.008,"limit":50.0,"operator":"≤","unit":"ms","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Longest outage","actual":0.0,"limit":2.0,)"
             R"("operator":"≤","unit":"s","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Observed traffic continuity","actual":100.0,"limit":95.0,"operator":"≥","unit":"%",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"Outage count",)"
             R"("actual":0.0,"limit":2.0,"operator":"≤","unit":"","passed":true,"required":true,)"
             R"("measurement_status":"measured"}])"},
    WholeRun{"Iperf2UdpParallelServerStopped", "iperf2-udp-P2-plain-b1M-l1272-t3-server", "stopped", 0,
             R"({"run_type":"server","engine":"iperf2","protocol":"udp","interval":1.0})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.018,"average_throughput_mbps":2.11,)"
             R"("median_throughput_mbps":2.1,"p05_throughput_mbps":2.1,"p95_throughput_mbps":2.145,)"
             R"("throughput_cv_percent":1.114,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":0.0,"p95_loss_percent":0.0,"average_jitter_ms":0.0065,"p95_jitter_ms":0.0123,)"
             R"("final_server_report_jitter_ms":0.003,"loss_measurement_source":"final-server-report-cumulative",)"
             R"("jitter_measurement_source":"interval-p95","average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"server","assessment_protocol":"udp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"measured","jitter":"measured",)"
             R"("availability":"measured"},"availability_label":"Observed traffic continuity",)"
             R"("transfer_totals":{"transferred":{"value":"778","unit":"KBytes","display":"778 KBytes transferred",)"
             R"("iperf_role":"transferred"}}})",
             R"([{"label":"Cumulative packet loss","actual":0.0,"limit":2.0,"operator":"≤","unit":"%",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"P95 jitter",)"
             R"("actual":0.012,"limit":50.0,"operator":"≤","unit":"ms","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Longest outage","actual":0.0,"limit":2.0,)"
             R"("operator":"≤","unit":"s","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Observed traffic continuity","actual":100.0,"limit":95.0,"operator":"≥","unit":"%",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"Outage count",)"
             R"("actual":0.0,"limit":2.0,"operator":"≤","unit":"","passed":true,"required":true,)"
             R"("measurement_status":"measured"}])"},
    WholeRun{"Iperf2TcpReverseClient", "iperf2-tcp-reverse-e-t3-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf2","protocol":"tcp","interval":1.0,)"
             R"("duration":3,"direction":"reverse","pattern":"constant",)"
             R"("thresholds":{"min_rate_attainment_pct":80,"max_outage_s":3,"min_availability_pct":95,)"
             R"("max_outage_count":2,"min_average_throughput_mbps":1000,"max_throughput_cv_pct":50}})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.005,"average_throughput_mbps":12800.0,)"
             R"("median_throughput_mbps":12700.0,"p05_throughput_mbps":12340.0,"p95_throughput_mbps":13330.0,)"
             R"("throughput_cv_percent":3.552,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,)"
             R"("p95_jitter_ms":null,"final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"tcp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"not-applicable",)"
             R"("jitter":"not-applicable","availability":"measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{"transferred":{"value":"4.48","unit":"GBytes",)"
             R"("display":"4.48 GBytes transferred","iperf_role":"transferred"}}})",
             R"([{"label":"Longest outage","actual":0.0,"limit":3.0,"operator":"≤","unit":"s","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Availability","actual":100.0,)"
             R"("limit":95.0,"operator":"≥","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Outage count","actual":0.0,"limit":2.0,"operator":"≤",)"
             R"("unit":"","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Average throughput","actual":12800.0,"limit":1000.0,"operator":"≥","unit":"Mbps",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"Throughput variation",)"
             R"("actual":3.552,"limit":50.0,"operator":"≤","unit":"% CV","passed":true,"required":true,)"
             R"("measurement_status":"measured"}])"},
    WholeRun{"Iperf2TcpFullDuplexClient", "iperf2-tcp-full-duplex-e-t3-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf2","protocol":"tcp","interval":1.0,)"
             R"("duration":3,"direction":"full_duplex","pattern":"constant",)"
             R"("thresholds":{"min_rate_attainment_pct":80,"max_outage_s":3,"min_availability_pct":95,)"
             R"("max_outage_count":2,"min_average_throughput_mbps":1000,"max_throughput_cv_pct":50}})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.001,"average_throughput_mbps":9820.0,)"
             R"("median_throughput_mbps":9640.0,"p05_throughput_mbps":9460.0,"p95_throughput_mbps":10324.0,)"
             R"("throughput_cv_percent":4.208,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,)"
             R"("p95_jitter_ms":null,"final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":0.2103,"p95_rtt_ms":0.2616,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":100.0,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"tcp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"not-applicable",)"
             R"("jitter":"not-applicable","availability":"measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{"sent":{"value":"1.94","unit":"GBytes","display":"1.94 GBytes sent",)"
             R"("iperf_role":"transferred"},"received":{"value":"1.49","unit":"GBytes",)"
             R"("display":"1.49 GBytes received","iperf_role":"transferred"},"transferred":{"value":"3.43",)"
             R"("unit":"GBytes","display":"3.43 GBytes transferred","iperf_role":"transferred"}}})",
             R"([{"label":"Longest outage","actual":0.0,"limit":3.0,"operator":"≤","unit":"s","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Availability","actual":100.0,)"
             R"("limit":95.0,"operator":"≥","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Outage count","actual":0.0,"limit":2.0,)"
             R"("operator":"≤","unit":"","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Average throughput","actual":9820.0,"limit":1000.0,"operator":"≥","unit":"Mbps",)"
             R"("passed":true,"required":true,"measurement_status":"measured"},{"label":"Throughput variation",)"
             R"("actual":4.208,"limit":50.0,"operator":"≤","unit":"% CV","passed":true,"required":true,)"
             R"("measurement_status":"measured"}])"},
    WholeRun{"Iperf2BouncebackClient", "iperf2-tcp-bounceback-t3-client", "completed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf2","protocol":"tcp","interval":1.0,)"
             R"("duration":3,"pattern":"bounceback","mode":"bounceback","bounceback_period":0.1,)"
             R"("thresholds":{"max_outage_s":2,"max_rtt_ms":1200,"min_availability_pct":98,"max_outage_count":2,)"
             R"("min_rps_attainment_pct":90}})",
             "pass",
             R"({"sample_count":3,"measured_duration_s":3.016,"average_throughput_mbps":0.0159,)"
             R"("median_throughput_mbps":0.016,"p05_throughput_mbps":0.016,"p95_throughput_mbps":0.016,)"
             R"("throughput_cv_percent":0.0,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,)"
             R"("p95_jitter_ms":null,"final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":0.196,"p95_rtt_ms":0.2787,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":9.9469,)"
             R"("rps_attainment_percent":99.469,"availability_percent":100.0,"outage_count":0,)"
             R"("outage_time_s":0.0,"longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client",)"
             R"("assessment_protocol":"tcp","metric_status":{"rate_attainment":"not-applicable",)"
             R"("packet_loss":"not-applicable","jitter":"not-applicable","availability":"measured"},)"
             R"("availability_label":"Availability","transfer_totals":{"transferred":{"value":"5.86",)"
             R"("unit":"KBytes","display":"5.86 KBytes transferred","iperf_role":"transferred"}}})",
             R"([{"label":"Longest outage","actual":0.0,"limit":2.0,"operator":"≤","unit":"s","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"P95 RTT","actual":0.279,)"
             R"("limit":1200.0,"operator":"≤","unit":"ms","passed":true,"required":true,)"
             R"("measurement_status":"measured"},{"label":"Availability","actual":100.0,"limit":98.0,)"
             R"("operator":"≥","unit":"%","passed":true,"required":true,"measurement_status":"measured"},)"
             R"({"label":"Outage count","actual":0.0,"limit":2.0,"operator":"≤","unit":"","passed":true,)"
             R"("required":true,"measurement_status":"measured"},{"label":"Response-rate attainment",)"
             R"("actual":99.469,"limit":90.0,"operator":"≥","unit":"%","passed":true,"required":true,)"
             R"("measurement_status":"measured"}])"},
    WholeRun{"Iperf2TcpRefusedClient", "iperf2-tcp-refused-client", "failed", 0,
             R"({"run_type":"client","test_mode":"adhoc","engine":"iperf2","protocol":"tcp","interval":1.0,)"
             R"("duration":1,"pattern":"constant","thresholds":{"min_rate_attainment_pct":80,"max_outage_s":3,)"
             R"("min_availability_pct":95,"max_outage_count":2,"min_average_throughput_mbps":1000,)"
             R"("max_throughput_cv_pct":50}})",
             "insufficient-data",
             R"({"sample_count":0,"measured_duration_s":0,"average_throughput_mbps":null,)"
             R"("median_throughput_mbps":null,"p05_throughput_mbps":null,"p95_throughput_mbps":null,)"
             R"("throughput_cv_percent":null,"offered_rate_mbps":null,"rate_attainment_percent":null,)"
             R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,)"
             R"("p95_jitter_ms":null,"final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
             R"("jitter_measurement_source":null,"average_rtt_ms":null,"p95_rtt_ms":null,)"
             R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
             R"("rps_attainment_percent":null,"availability_percent":null,"outage_count":0,"outage_time_s":0.0,)"
             R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"tcp",)"
             R"("metric_status":{"rate_attainment":"not-applicable","packet_loss":"not-applicable",)"
             R"("jitter":"not-applicable","availability":"not-measured"},"availability_label":"Availability",)"
             R"("transfer_totals":{}})",
             R"([{"label":"Longest outage","actual":null,"limit":3.0,"operator":"≤","unit":"s","passed":null,)"
             R"("required":true,"measurement_status":"not-measured",)"
             R"("reason":"Applicable measurement was not emitted by this run"},{"label":"Availability",)"
             R"("actual":null,"limit":95.0,"operator":"≥","unit":"%","passed":null,"required":true,)"
             R"("measurement_status":"not-measured",)"
             R"("reason":"Applicable measurement was not emitted by this run"},{"label":"Outage count",)"
             R"("actual":null,"limit":2.0,"operator":"≤","unit":"","passed":null,"required":true,)"
             R"("measurement_status":"not-measured",)"
             R"("reason":"Applicable measurement was not emitted by this run"},{"label":"Average throughput",)"
             R"("actual":null,"limit":1000.0,"operator":"≥","unit":"Mbps","passed":null,"required":true,)"
             R"("measurement_status":"not-measured",)"
             R"("reason":"Applicable measurement was not emitted by this run"},{"label":"Throughput variation",)"
             R"("actual":null,"limit":50.0,"operator":"≤","unit":"% CV","passed":null,"required":true,)"
             R"("measurement_status":"not-measured",)"
             R"("reason":"Applicable measurement was not emitted by this run"}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// One interval row of `mbps` over `duration` seconds.
Metric row(double mbps, double duration, const std::string& stream = "5") {
  // Fields that are not set here stay null, so a plain row carries no loss, jitter, round trip or
  // packet counts until a test adds them.
  Metric metric;
  metric.stream = stream;
  // The start is fixed, so rows built here for one stream overlap in time. They still count as
  // intervals that follow one another, because their durations are added; a test in which the
  // position matters must set the start itself.
  metric.interval_start_s = 1.0;
  metric.interval_end_s = 1.0 + duration;
  metric.interval_duration_s = duration;
  // The rate is held twice and both fields must agree here. A test that changes one of them
  // afterwards reveals which of the two a figure is taken from.
  metric.bandwidth_bps = mbps * 1000000.0;
  metric.bandwidth_mbps = mbps;
  // The transfer is kept as printed text, since the totals repeat it unchanged instead of
  // formatting a number.
  metric.transfer_value_text = "1.00";
  metric.transfer_unit_text = "MBytes";
  return metric;
}

// The end-of-test row of a stream, with packet counts when `total` is given.
Metric final_row(const std::string& role, std::optional<std::int64_t> total = std::nullopt, std::int64_t lost = 0,
                 const std::string& stream = "5") {
  // Starts from an ordinary row of 5 Mbit/s over 10 seconds and turns it into a total, so that a
  // total mistaken for an interval would visibly shift the sample count and the average.
  Metric metric = row(5.0, 10.0, stream);
  metric.interval_start_s = 0.0;
  // The flag takes the row out of the samples. The role then says whose count it is; an empty role
  // stands for a row that names neither sender nor receiver.
  metric.is_summary = true;
  metric.summary_role = role;
  metric.transfer_value_text = "11.2";
  // Tests whether a count was given, not whether it is above zero. A total of 0 therefore enters
  // the branch and builds a report that has counts but no packets.
  if (total) {
    metric.total_packets = *total;
    metric.lost_packets = lost;
    // The percentage is a constant that does not match the counts. With 5 lost of 1000 the right
    // answer is 0.5, so a result of 0.22 would show that the printed percentage was used in place
    // of the counts.
    metric.loss_percent = 0.22;
    // Likewise fixed, so that tests can recognise the final report's jitter by its value.
    metric.jitter_ms = 0.031;
  }
  return metric;
}

// Shortens the tests that need just the published figures. With the default empty request the run
// counts as a TCP client without an offered rate.
Json figures(const std::vector<Metric>& metrics, const Json& request = Json::object()) {
  // The other members of the result, such as weighted_bps or cumulative_loss, are dropped here;
  // tests that look at them call summary_figures themselves.
  return summary_figures(metrics, request).overall;
}

TEST(RunFigures, EmptyRunHasNoFigures) {
  EXPECT_EQ(to_wire_json(figures({}, {{"bitrate", "2M"}})),
            R"({"sample_count":0,"measured_duration_s":0,"average_throughput_mbps":null,)"
            R"("median_throughput_mbps":null,"p05_throughput_mbps":null,"p95_throughput_mbps":null,)"
            R"("throughput_cv_percent":null,"offered_rate_mbps":2.0,"rate_attainment_percent":null,)"
            R"("average_loss_percent":null,"p95_loss_percent":null,"average_jitter_ms":null,"p95_jitter_ms":null,)"
            R"("final_server_report_jitter_ms":null,"loss_measurement_source":null,)"
            R"("jitter_measurement_source":null,"average_rtt_ms":null,"p95_rtt_ms":null,)"
            R"("average_one_way_latency_ms":null,"p95_one_way_latency_ms":null,"average_rps":null,)"
            R"("rps_attainment_percent":null,"availability_percent":null,"outage_count":0,"outage_time_s":0.0,)"
            R"("longest_outage_s":0.0,"clock_sync_error_count":0,"role":"client","assessment_protocol":"tcp",)"
            R"("metric_status":{"rate_attainment":"not-measured","packet_loss":"not-applicable",)"
            R"("jitter":"not-applicable","availability":"not-measured"},"availability_label":"Availability",)"
            R"("transfer_totals":{}})");
}

// Each second has two stream rows, 4 and 5, and their sum, 9. Once sum rows exist the stream rows
// are left out, giving 2 samples with a median of 9; counting the lot would give 6 samples and
// halve the median towards single streams.
TEST(RunFigures, OnlySumRowsCountWhenStreamsRunInParallel) {
  const Json overall = figures({row(4, 1, "5"), row(5, 1, "7"), row(9, 1, "SUM"), row(4, 1, "5"), row(5, 1, "7"),
                                row(9, 1, "SUM")});
  EXPECT_EQ(overall["sample_count"], 2);
  EXPECT_EQ(overall["median_throughput_mbps"], 9.0);
}

// The lower-case label still takes precedence over the stream row, so one sample remains of the
// two rows.
TEST(RunFigures, SumRowsInAnyLetterCaseCount) { EXPECT_EQ(figures({row(4, 1), row(9, 1, "sum")})["sample_count"], 1); }

// iPerf 2's full-duplex totals "[FD1]" sum both directions as "[SUM]" sums parallel streams.
TEST(RunFigures, FullDuplexTotalsCountLikeSumRows) {
  // The two FD rows carry 9 and 10, so the average is 9.5 over 2 samples. The rows of the single
  // directions are already contained in them and must not be added again.
  const Json overall = figures({row(4, 1, "*1"), row(5, 1, "1"), row(9, 1, "FD1"), row(4, 1, "*1"), row(5, 1, "1"),
                                row(10, 1, "FD1")});
  EXPECT_EQ(overall["sample_count"], 2);
  EXPECT_EQ(overall["average_throughput_mbps"], 9.5);
}

// A star in the label marks a direction, not a sum. Both rows therefore count as samples, and the
// mean of 4 and 6 is 5.
TEST(RunFigures, ReversedStreamRowsAreOrdinaryIntervals) {
  EXPECT_EQ(figures({row(4, 1, "*1"), row(6, 1, "*1")})["average_throughput_mbps"], 5.0);
}

// The rows are 10 Mbit/s for 1 s and 2 Mbit/s for 3 s. The average weighs them by time, (10 + 6) /
// 4 = 4, while the median takes each row once, (10 + 2) / 2 = 6.
TEST(RunFigures, ThroughputIsWeightedByDurationWhileTheMedianIsNot) {
  const Json overall = figures({row(10, 1), row(2, 3)});
  EXPECT_EQ(overall["average_throughput_mbps"], 4.0);
  EXPECT_EQ(overall["median_throughput_mbps"], 6.0);
  // Percentiles interpolate between the sorted values: 5 percent of the way from 2 to 10 is 2 +
  // 0.05 × 8 = 2.4, and 95 percent of the way is 9.6.
  EXPECT_EQ(overall["p05_throughput_mbps"], 2.4);
  EXPECT_EQ(overall["p95_throughput_mbps"], 9.6);
  // The durations add up to 4 s even though both rows start at second 1: within one direction the
  // span is a sum, not the distance from the first start to the last end.
  EXPECT_EQ(overall["measured_duration_s"], 4.0);
  // The variation is unweighted too: the mean is 6 and the standard deviation over both values is
  // 4 (dividing by the count, not by one less), so 4 / 6 gives 66.667 percent.
  EXPECT_EQ(overall["throughput_cv_percent"], 66.667);
}

// Adding the double 0.1 ten times one after another yields 0.9999999999999999. The summary must
// not let that error through.
TEST(RunFigures, TenTenthsOfASecondAddUpToOneSecond) {
  std::vector<Metric> metrics;
  for (int index = 0; index < 10; ++index) metrics.push_back(row(8, 0.1));
  const RunFigures run = summary_figures(metrics, Json::object());
  EXPECT_EQ(run.overall["measured_duration_s"], 1.0);
  // These two are read from the result itself, not from the rounded figures, so an availability a
  // hair away from 100 or a rate slightly off 8000000 would fail.
  EXPECT_EQ(run.availability, 100.0);
  EXPECT_EQ(run.weighted_bps, 8000000.0);
}

// The total describes the same traffic as the interval before it, so counting it as a second
// sample would also produce a variation where there is none.
TEST(RunFigures, SummaryRowsAreNoIntervals) {
  const Json overall = figures({row(4, 1), final_row("sender")});
  EXPECT_EQ(overall["sample_count"], 1);
  // More than one interval is needed for a variation.
  EXPECT_TRUE(overall["throughput_cv_percent"].is_null());
}

// A set of rows with the loss expected from them and the name of the source it was taken from.
struct LossCase {
  const char* name;
  std::vector<Metric> metrics;
  // Json rather than a number, because a run without any loss measurement is expected to give
  // null, not zero.
  Json average_loss;
  Json source;
};

// Groups the cases that decide which rows supply the loss of a run.
class RunLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(RunLoss, ComesFromTheFinalReportElseTheIntervals) {
  const Json overall = figures(GetParam().metrics);
  EXPECT_EQ(overall["average_loss_percent"], GetParam().average_loss);
  EXPECT_EQ(overall["loss_measurement_source"], GetParam().source);
}

// An interval that carries a percentage but no packet counts, so its loss can be averaged but not
// summed from datagrams.
Metric lossy_row(double loss) {
  Metric metric = row(1, 1);
  metric.loss_percent = loss;
  return metric;
}

// Builds the report whose counts cannot give a ratio: packets were lost, but the total is zero.
// The printed percentage is then the one value left to use.
Metric final_row_without_total_count(std::int64_t lost) {
  Metric metric = final_row("receiver", 0, lost);
  // Replaces the helper's 0.22, so the expected 1.5 can have come from this field alone.
  metric.loss_percent = 1.5;
  return metric;
}

// A final report outranks the intervals: 5 lost of 1000 gives 0.5, although an interval says 3.0.
// With two reports of one stream the last one counts; adding them would give 55 of 1100, or 5
// percent. A later sender row does not replace the receiver's report, and on its own it leaves the
// loss null or lets the interval average stand. A row without a role counts as a report: 1 of 200
// is 0.5.
INSTANTIATE_TEST_SUITE_P(
    Figures, RunLoss,
    ::testing::Values(
        LossCase{"CumulativeFromTheCounts", {lossy_row(3.0), final_row("receiver", 1000, 5)}, 0.5,
                 "final-server-report-cumulative"},
        LossCase{"RowPercentWithoutPackets", {lossy_row(3.0), final_row_without_total_count(7)}, 1.5,
                 "final-server-report-cumulative"},
        LossCase{"IntervalAverageWithoutFinalReport", {lossy_row(1.0), lossy_row(2.0)}, 1.5, "interval-average"},
        LossCase{"NothingMeasured", {row(1, 1)}, nullptr, nullptr},
        LossCase{"LastOfSeveralFinalReports", {final_row("receiver", 100, 50), final_row("receiver", 1000, 5)}, 0.5,
                 "final-server-report-cumulative"},
        // A sender's own row (an iPerf 3 listener serving a reverse client prints only
        // "0.000 ms 0/295 (0%) sender") reports no loss it saw: the receiving side's row counts.
        LossCase{"SenderRowAfterTheReceiverRow", {final_row("receiver", 1000, 5), final_row("sender", 1000, 0)}, 0.5,
                 "final-server-report-cumulative"},
        LossCase{"OnlyASenderRowIsNotMeasured", {row(1, 1), final_row("sender", 295, 0)}, nullptr, nullptr},
        LossCase{"OnlyASenderRowLeavesIntervalLoss", {lossy_row(2.0), final_row("sender", 295, 0)}, 2.0,
                 "interval-average"},
        LossCase{"RowWithoutRoleIsTheServerReport", {final_row("", 200, 1)}, 0.5, "final-server-report-cumulative"}),
    [](const auto& info) { return std::string(info.param.name); });

// The sender's total does carry a jitter of 0.031, set by the helper, and it must still be passed
// over: a sender does not observe how its datagrams arrive.
TEST(RunFigures, JitterOfASenderRowIsNotMeasured) {
  const RunFigures run = summary_figures(std::vector<Metric>{row(1, 1), final_row("sender", 295, 0)}, {{"protocol", "udp"}});
  EXPECT_FALSE(run.assessed_jitter.has_value());
  EXPECT_TRUE(run.overall["final_server_report_jitter_ms"].is_null());
  EXPECT_TRUE(run.overall["jitter_measurement_source"].is_null());
  // The request says UDP, so loss and jitter apply to this run and are reported as missing. For
  // TCP without loss the same gap would read "not-applicable".
  EXPECT_EQ(run.overall["metric_status"]["packet_loss"], "not-measured");
  EXPECT_EQ(run.overall["metric_status"]["jitter"], "not-measured");
}

// The interval says 0.5 and the final report 0.031. The check uses the intervals' 95th percentile,
// which for a single value is the value itself, and its label changes along with the source.
TEST(RunFigures, IntervalJitterWinsOverTheFinalReport) {
  Metric jittery = row(1, 1);
  jittery.jitter_ms = 0.5;
  const RunFigures run = summary_figures(std::vector<Metric>{jittery, final_row("receiver", 100, 0)}, Json::object());
  EXPECT_EQ(run.assessed_jitter, 0.5);
  EXPECT_EQ(run.jitter_check_label, "P95 jitter");
  EXPECT_EQ(run.overall["jitter_measurement_source"], "interval-p95");
  // The final report's jitter stays visible as a figure of its own although the check does not use
  // it.
  EXPECT_EQ(run.overall["final_server_report_jitter_ms"], 0.031);
}

// Rows and a request with the outages expected from them. The request matters because its offered
// rate sets the limit below which an interval counts as an outage.
struct OutageCase {
  const char* name;
  std::vector<Metric> metrics;
  Json request;
  // Counts unbroken runs of low intervals, not the low intervals themselves.
  std::int64_t outage_count;
  // Seconds of the low intervals added up, while the next field holds the longest single run.
  double outage_time;
  double longest;
  // Null when there are no intervals at all, which is not the same as an availability of zero.
  Json availability;
};

class RunOutages : public ::testing::TestWithParam<OutageCase> {};

// The four figures are checked together because they come from the same walk over the intervals: a
// wrong limit or a badly split run shows in more than one of them.
TEST_P(RunOutages, CountRunsOfLowIntervals) {
  const Json overall = figures(GetParam().metrics, GetParam().request);
  EXPECT_EQ(overall["outage_count"], GetParam().outage_count);
  EXPECT_EQ(overall["outage_time_s"], GetParam().outage_time);
  EXPECT_EQ(overall["longest_outage_s"], GetParam().longest);
  EXPECT_EQ(overall["availability_percent"], GetParam().availability);
}

// With 10 Mbit/s offered the limit is 1.0: 0.9 lies below it, while exactly 1.0 does not. In the
// case with runs, two low rows of 1 s and a later one of 2 s make 2 outages and 4 s of 10, so 60
// percent remains available. Without an offered rate the limit is a tenth of the peak, so 0.5 is
// low beside 10. When the peak is zero, zero rows are outages as well. A low row without duration
// followed by another low row counts as two outages.
INSTANTIATE_TEST_SUITE_P(
    Figures, RunOutages,
    ::testing::Values(
        OutageCase{"BelowATenthOfTheOfferedRate", {row(0.9, 1), row(1.0, 1)}, {{"bitrate", "10M"}}, 1, 1.0, 1.0, 50.0},
        OutageCase{"RunsOfOutageRows",
                   {row(0.1, 1), row(0.1, 1), row(5, 6), row(0.1, 2)},
                   {{"bitrate", "10M"}},
                   2,
                   4.0,
                   2.0,
                   60.0},
        OutageCase{"FirstOfTwoHasNoDuration", {row(0.1, 0), row(0.1, 1)}, {{"bitrate", "10M"}}, 2, 1.0, 1.0, 0.0},
        OutageCase{"TenthOfThePeakWithoutOfferedRate", {row(10, 1), row(0.5, 1)}, Json::object(), 1, 1.0, 1.0, 50.0},
        OutageCase{"ZeroPeakMakesEveryZeroRowAnOutage", {row(0, 1), row(0, 2)}, Json::object(), 1, 3.0, 3.0, 0.0},
        OutageCase{"NoIntervals", {}, {{"bitrate", "10M"}}, 0, 0.0, 0.0, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A request and the rate it offers in Mbit/s, summed over the streams and directions that send at
// once.
struct OfferedCase {
  const char* name;
  Json request;
  // Null stands for a request from which no usable rate follows: one that is absent, zero or
  // unreadable.
  Json offered_rate_mbps;
};

// Groups the ways in which a request can state its rate: bits a second, packets a second or
// bursts.
class OfferedRate : public ::testing::TestWithParam<OfferedCase> {};

// The measured row is the same 2 Mbit/s in each case, so a difference in the result comes from the
// request.
TEST_P(OfferedRate, ComesFromTheRequest) {
  EXPECT_EQ(figures({row(2, 1)}, GetParam().request)["offered_rate_mbps"], GetParam().offered_rate_mbps);
}

// 50 packets of 1272 bytes are 50 × 1272 × 8 = 508800 bits a second, or 0.5088; without a payload
// size the packet rate gives nothing. A burst of 1M is 1048576 bytes, which over 2 s makes 4194304
// bits a second, and burst settings apply just when the pattern is burst. Streams and simultaneous
// directions multiply: a dual test with 2 streams at 1M offers 4. Directions run one after the
// other do not, and a bounce-back test ignores its parallel setting.
INSTANTIATE_TEST_SUITE_P(
    Figures, OfferedRate,
    ::testing::Values(
        OfferedCase{"BitRate", {{"bitrate", "2M"}}, 2.0},
        OfferedCase{"PacketRate", {{"bitrate", "50pps"}, {"udp_payload", 1272}}, 0.5088},
        OfferedCase{"PacketRateWithoutPayload", {{"bitrate", "50pps"}}, nullptr},
        OfferedCase{"PayloadAsText", {{"bitrate", "50pps"}, {"udp_payload", "1000"}}, 0.4},
        OfferedCase{"BurstSettings",
                    {{"bitrate", ""}, {"pattern", "burst"}, {"burst_size", "1M"}, {"burst_period", 2}},
                    4.194304},
        OfferedCase{"BurstWithZeroPeriod", {{"pattern", "burst"}, {"burst_size", "1M"}, {"burst_period", 0}}, nullptr},
        OfferedCase{"BurstSettingsOfOtherPatterns", {{"burst_size", "1M"}, {"burst_period", 2}}, nullptr},
        OfferedCase{"ZeroRateIsNoRate", {{"bitrate", "0"}}, nullptr},
        OfferedCase{"UnreadableRate", {{"bitrate", "fast"}}, nullptr},
        // Every stream and every direction of a test is offered the rate.
        OfferedCase{"ThreeStreams", {{"bitrate", "1M"}, {"parallel", 3}}, 3.0},
        OfferedCase{"BothWays", {{"bitrate", "1M"}, {"direction", "full_duplex"}}, 2.0},
        OfferedCase{"DualTest", {{"bitrate", "1M"}, {"direction", "dual"}, {"parallel", 2}}, 4.0},
        OfferedCase{"OneWayAfterTheOther", {{"bitrate", "1M"}, {"direction", "tradeoff"}}, 1.0},
        OfferedCase{"BouncebackSendsNoParallelStreams", {{"bitrate", "1M"}, {"parallel", 4}, {"pattern", "bounceback"}},
                    1.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Both rows last 1 s, so the average is 8.5, and 8.5 of the offered 10 is 85 percent.
TEST(RunFigures, RateAttainmentIsTheWeightedShareOfTheOfferedRate) {
  const RunFigures run = summary_figures(std::vector<Metric>{row(9, 1), row(8, 1)}, {{"bitrate", "10M"}});
  EXPECT_EQ(run.overall["rate_attainment_percent"], 85.0);
  EXPECT_EQ(run.overall["metric_status"]["rate_attainment"], "measured");
}

// A period of 0.1 s asks for 10 exchanges a second. The rows reached 8 and 9, on average 8.5,
// which is 85 percent of that.
TEST(RunFigures, ResponseRateAttainment) {
  Metric first = row(1, 1);
  first.rps = 8.0;
  Metric second = row(1, 1);
  second.rps = 9.0;
  EXPECT_EQ(figures({first, second}, {{"bounceback_period", 0.1}})["rps_attainment_percent"], 85.0);
  EXPECT_EQ(figures({first, second}, {{"bounceback_period", 0.1}})["average_rps"], 8.5);
  // A period of zero gives no rate to compare with, so the attainment is null instead of the
  // result of a division by zero.
  EXPECT_TRUE(figures({first, second}, {{"bounceback_period", 0}})["rps_attainment_percent"].is_null());
}

// The two measures stay apart although one row can carry both. For the round trips the mean is
// 0.096 and the 95th percentile is 0.085 + 0.95 × 0.022 = 0.1059.
TEST(RunFigures, RoundTripAndLatencyFigures) {
  Metric first = row(1, 1);
  first.rtt_ms = 0.085;
  first.latency_mean_ms = 0.249;
  Metric second = row(1, 1);
  second.rtt_ms = 0.107;
  second.latency_mean_ms = 0.282;
  const Json overall = figures({first, second});
  EXPECT_EQ(overall["average_rtt_ms"], 0.096);
  EXPECT_EQ(overall["p95_rtt_ms"], 0.1059);
  // The mean of 0.249 and 0.282 keeps its four decimals. With two or three, as some other figures
  // have, sub-millisecond latencies would lose their meaning.
  EXPECT_EQ(overall["average_one_way_latency_ms"], 0.2655);
  // 0.28035 lies just below the half as a double, so it rounds down.
  EXPECT_EQ(overall["p95_one_way_latency_ms"], 0.2803);
}

// The two error records have neither a rate nor an interval, so they are no samples, but their
// counts of 3 and 12 must not be lost when the samples are picked out.
TEST(RunFigures, ClockSyncErrorsAddUpOverEveryRecord) {
  Metric clock = Metric();
  clock.clock_sync_errors = 3;
  Metric more = Metric();
  more.clock_sync_errors = 12;
  EXPECT_EQ(figures({clock, row(1, 1), more})["clock_sync_error_count"], 15);
}

TEST(RunFigures, TransferTotalsPerDirection) {
  Metric unnamed = final_row("");
  unnamed.transfer_value_text = "3.43";
  unnamed.transfer_unit_text = "GBytes";
  EXPECT_EQ(to_wire_json(figures({final_row("sender"), final_row("receiver")})["transfer_totals"]),
            R"({"sent":{"value":"11.2","unit":"MBytes","display":"11.2 MBytes sent","iperf_role":"sender"},)"
            R"("received":{"value":"11.2","unit":"MBytes","display":"11.2 MBytes received",)"
            R"("iperf_role":"receiver"}})");
  // An unnamed row also gets "transferred" as its iperf_role, so readers of the summary find the
  // member filled even when the engine named no side.
  EXPECT_EQ(to_wire_json(figures({unnamed})["transfer_totals"]),
            R"({"transferred":{"value":"3.43","unit":"GBytes","display":"3.43 GBytes transferred",)"
            R"("iperf_role":"transferred"}})");
}

// The later sender row wins with its 12.0, as the last report of a stream does for loss.
TEST(RunFigures, LaterTransferRowReplacesTheEntryInItsPlace) {
  Metric later_sender = final_row("sender");
  later_sender.transfer_value_text = "12.0";
  const Json totals = figures({final_row("sender"), final_row("receiver"), later_sender})["transfer_totals"];
  // The order is checked as well: replacing the value must not move "sent" behind "received",
  // since the totals are written in the order they are held.
  EXPECT_EQ(totals.begin().key(), "sent");
  EXPECT_EQ(totals["sent"]["display"], "12.0 MBytes sent");
}

// The single stream's total says 11.2 and the sum row 6.69. The sum row must win, because one
// stream's transfer is just a part of what the test moved.
TEST(RunFigures, TransferTotalsOfParallelStreamsComeFromTheSumRows) {
  Metric sum = final_row("sender", std::nullopt, 0, "SUM");
  sum.transfer_value_text = "6.69";
  EXPECT_EQ(figures({final_row("sender"), sum})["transfer_totals"]["sent"]["value"], "6.69");
}

// Rows and a request with the protocol whose checks the run is judged by, which need not be the
// one the request names.
struct ProtocolCase {
  const char* name;
  std::vector<Metric> metrics;
  Json request;
  const char* protocol;
  // The status of packet loss shows the effect of that choice: not applicable, applicable but
  // missing, or measured.
  const char* packet_loss;
};

// Groups the cases in which the request and the measured rows may disagree about the protocol.
class AssessmentProtocol : public ::testing::TestWithParam<ProtocolCase> {};

// Both figures are checked because they must move together: a run judged as UDP cannot call its
// packet loss inapplicable.
TEST_P(AssessmentProtocol, FollowsTheRequestOrTheFigures) {
  const Json overall = figures(GetParam().metrics, GetParam().request);
  EXPECT_EQ(overall["assessment_protocol"], GetParam().protocol);
  EXPECT_EQ(overall["metric_status"]["packet_loss"], GetParam().packet_loss);
}

// Letter case does not matter, so "UDP" counts as udp. A request for TCP whose rows carry loss is
// judged as UDP, because loss percentages were in fact measured. Without a protocol in the request
// and without loss the run counts as TCP.
INSTANTIATE_TEST_SUITE_P(
    Figures, AssessmentProtocol,
    ::testing::Values(ProtocolCase{"TcpWithoutLoss", {row(1, 1)}, {{"protocol", "tcp"}}, "tcp", "not-applicable"},
                      ProtocolCase{"UdpInUpperCase", {row(1, 1)}, {{"protocol", "UDP"}}, "udp", "not-measured"},
                      ProtocolCase{"TcpCarryingLoss", {lossy_row(1.0)}, {{"protocol", "tcp"}}, "udp", "measured"},
                      ProtocolCase{"AbsentProtocol", {row(1, 1)}, Json::object(), "tcp", "not-applicable"}),
    [](const auto& info) { return std::string(info.param.name); });

// A server does not choose the rate at which clients send, so attainment stays inapplicable
// although this request names a bitrate. Availability gets another label, as a server sees when
// traffic arrived but not when it was meant to.
TEST(RunFigures, LocalServerRunIsReceiverSide) {
  const Json overall = figures({row(1, 1)}, {{"run_type", "server"}, {"bitrate", "1M"}});
  EXPECT_EQ(overall["role"], "server");
  EXPECT_EQ(overall["availability_label"], "Observed traffic continuity");
  EXPECT_EQ(overall["metric_status"]["rate_attainment"], "not-applicable");
}

// The rate is plain bits a second and does not need the payload, yet the unreadable size still
// stops the summary. Digits given as text are fine, as the packet-rate case with "1000" shows.
TEST(RunFigures, MalformedPacketSizeFailsTheSummary) {
  try {
    (void)figures({row(1, 1)}, {{"bitrate", "1M"}, {"udp_payload", "large"}});
    // Reached when nothing was thrown; without it, a summary that accepted the bad size would let
    // the test pass.
    FAIL() << "expected a failure";
  } catch (const Error& error) {
    // The kind is checked and not the message, so the wording may change without breaking the
    // test. An exception of another type is not caught here and fails the test by itself.
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  }
}

// A row of one direction of a test that sends both ways, as iPerf 3 labels it.
Metric direction_row(double mbps, double start, const std::string& label, RowUse use = RowUse::sample) {
  // Both directions get the same stream number, so the label alone tells them apart.
  Metric metric = row(mbps, 1.0, "5");
  // Unlike a plain row, this one has a real position in time. Rows of different directions that
  // share a start belong to the same moment of the test and are added together.
  metric.interval_start_s = start;
  metric.interval_end_s = start + 1.0;
  metric.direction_label = label;
  // Lets a test mark a row as something other than a sample; by default it counts.
  metric.use = use;
  return metric;
}

// Each direction has two rows of 1 s, so four samples cover 2 s of test, not 4. The rates of the
// same second add up, 8 + 2 = 10, where a time-weighted mean over the four rows would give 5.
TEST(RunFigures, BothDirectionsSpanTheTestNotTheirSum) {
  const Json overall = figures({direction_row(8, 0, "TX-C"), direction_row(2, 0, "RX-C"), direction_row(8, 1, "TX-C"),
                                direction_row(2, 1, "RX-C")},
                               {{"direction", "full_duplex"}});
  EXPECT_EQ(overall["sample_count"], 4);
  EXPECT_EQ(overall["measured_duration_s"], 2.0);
  // What the link carried: both directions added.
  EXPECT_EQ(overall["average_throughput_mbps"], 10.0);
}

// The intervals average 10.5, but the receiver's total says 9.4 over 10.04 s. The totals take
// precedence for throughput and span, and the receiver's goes before the sender's 9.43, since it
// counts what arrived.
TEST(RunFigures, TheEnginesTotalsGiveThroughputAndSpan) {
  Metric sent = final_row("sender");
  // Just the field in bits a second is changed; the helper's 5.0 Mbit/s stays in the other one.
  // The expected 9.4 thus shows that the average is derived from bits a second.
  sent.bandwidth_bps = 9.43e6;
  Metric received = final_row("receiver");
  received.bandwidth_bps = 9.40e6;
  received.interval_duration_s = 10.04;
  const Json overall = figures({row(20, 1), row(1, 1), sent, received});
  EXPECT_EQ(overall["sample_count"], 2);
  EXPECT_EQ(overall["average_throughput_mbps"], 9.4);
  EXPECT_EQ(overall["measured_duration_s"], 10.04);
  // The median still comes from the two intervals, (20 + 1) / 2 = 10.5, because a total has no
  // distribution to take it from.
  EXPECT_EQ(overall["median_throughput_mbps"], 10.5);
}

// Streams are joined by adding their counts, not by averaging their percentages, so a flow with
// fewer packets weighs less.
TEST(RunFigures, ParallelFlowsLoseTogether) {
  // Each flow's last report counts, the three added: 3 lost of 2,685.
  Metric first = final_row("", 1000, 1, "1");
  Metric second = final_row("", 1000, 1, "2");
  Metric third = final_row("", 685, 1, "3");
  // An earlier report of stream 3 with 900 lost. The later report of the same stream replaces it;
  // added in, it would push the loss far above the expected 0.11 percent.
  Metric earlier = final_row("", 1000, 900, "3");
  const RunFigures run = summary_figures(std::vector<Metric>{earlier, first, second, third}, {{"protocol", "udp"}});
  // This member is not rounded, so it is compared with a tiny tolerance instead of exactly.
  EXPECT_NEAR(*run.cumulative_loss, 3.0 / 2685.0 * 100.0, 1e-12);
  // Once the engine prints a sum row, its counts replace the streams': 30 of 2685 is 1.1173
  // percent, whereas the streams alone would give 0.1117.
  Metric sum = final_row("", 2685, 30, "SUM");
  EXPECT_EQ(figures({first, second, third, sum})["average_loss_percent"], 1.1173);
}

// Throughput uses the sum row, hence one sample, but that row has no jitter. The stream row, set
// aside for throughput, then supplies the 0.2, so the figure is not lost in parallel tests.
TEST(RunFigures, JitterComesFromTheStreamsWhereTheSumsCarryNone) {
  Metric stream = row(1, 1, "1");
  stream.jitter_ms = 0.2;
  Metric sum = row(2, 1, "SUM");
  const RunFigures run = summary_figures(std::vector<Metric>{stream, sum}, {{"protocol", "udp"}});
  EXPECT_EQ(run.overall["sample_count"], 1);
  EXPECT_EQ(run.overall["p95_jitter_ms"], 0.2);
}

// Each direction is walked on its own, with a limit of 0.1 Mbit/s. The return rows at 0.05 form
// one outage of 2 s. In a single walk the good rows between them would split it into two outages
// of 1 s. Availability is taken over both directions: 2 of 4 direction-seconds were good, so 50
// percent.
TEST(RunFigures, OutagesAreCountedAlongEachDirection) {
  // 1 Mbit/s offered each way: the return direction falls below a tenth of its own rate.
  const Json overall = figures({direction_row(1, 0, "TX-C"), direction_row(0.05, 0, "RX-C"), direction_row(1, 1, "TX-C"),
                                direction_row(0.05, 1, "RX-C")},
                               {{"bitrate", "1M"}, {"direction", "full_duplex"}});
  EXPECT_EQ(overall["outage_count"], 1);
  EXPECT_EQ(overall["longest_outage_s"], 2.0);
  EXPECT_EQ(overall["availability_percent"], 50.0);
}

// The tests of a server run one after another, so their spans add up to 2 + 3 = 5 s, and the
// average is weighted by them: (10 × 2 + 40 × 3) / 5 = 28.
TEST(RunFigures, AListenersTestsFollowOneAnother) {
  Metric first = final_row("receiver");
  first.bandwidth_bps = 10e6;
  first.interval_duration_s = 2.0;
  Metric second = final_row("receiver");
  second.bandwidth_bps = 40e6;
  second.interval_duration_s = 3.0;
  // The test number keeps the two totals apart. With equal numbers they would be two reports of
  // the same stream in one test, where the later one replaces the earlier.
  second.test = 1;
  const Json overall = figures({first, second}, {{"run_type", "server"}});
  EXPECT_EQ(overall["measured_duration_s"], 5.0);
  EXPECT_EQ(overall["average_throughput_mbps"], 28.0);
}

// The ignored row says 100 Mbit/s, so letting it in by mistake would move the average far from
// 1.0. It carries no summary flag, so its use alone has to keep it out.
TEST(RunFigures, SetAsideRowsCountNowhere) {
  Metric repeated = row(100, 1);
  repeated.use = RowUse::ignored;
  const Json overall = figures({row(1, 1), repeated});
  EXPECT_EQ(overall["sample_count"], 1);
  EXPECT_EQ(overall["average_throughput_mbps"], 1.0);
}

// The records of a capture of tests/data/engine-runs, read as the run manager reads them.
std::vector<Metric> engine_run_metrics(const std::string& capture, const std::string& engine) {
  // The interval is fixed at one second, so captures used through this helper must have been taken
  // with that reporting interval.
  return testing::capture_metrics(capture, 1.0, engine, "engine-runs");
}

// A UDP client's rows count what it sent; its figures are what the receiving side reported.
struct ArrivalCase {
  // Names the test, as in the other suites, and must be unique within this one.
  const char* name;
  const char* capture;
  // Needed twice: to read the capture by the right format and to complete the request.
  const char* engine;
  // Holds what differs between the cases; the members they share are added by the test.
  Json request;
  // A partial list, so a case names the figures it is about and later additions to the summary do
  // not disturb it.
  Json figures;  // the `overall` members that must hold these values
};

// Groups captured UDP clients, for which what was sent and what arrived can differ.
class ArrivalFigures : public ::testing::TestWithParam<ArrivalCase> {};

// Completes the request, summarises the capture and looks up the listed figures one by one.
TEST_P(ArrivalFigures, ComeFromWhatTheReceivingSideReported) {
  const ArrivalCase& test = GetParam();
  // A copy, because the parameter is constant and the shared members still have to be added.
  Json request = test.request;
  request["run_type"] = "client";
  request["engine"] = test.engine;
  request["protocol"] = "udp";
  const Json overall = summary_figures(engine_run_metrics(test.capture, test.engine), request).overall;
  // A null in the case demands a null figure. The key is added to the message, since a failing
  // line in a loop does not say which figure was wrong.
  for (const auto& [key, value] : test.figures.items()) EXPECT_EQ(overall[key], value) << key;
}

// In the first case three flows at 2 Mbit/s offer 6, and the 5.0 that arrived is 83.333 percent.
// In the blackout cases 3 of 10 seconds without arrivals leave 70 percent availability and one
// outage of 3 s. In the bidirectional iPerf 3 case both directions are seen, so 2.0 of 2.0 is 100
// percent. In the iPerf 2 case one direction is seen, so the offered rate is taken for one
// direction as well: 1.05 of 1.0 is 105 percent rather than about half.
INSTANTIATE_TEST_SUITE_P(
    Captures, ArrivalFigures,
    ::testing::Values(
        // The flows' server reports (1.70, 1.61 and 1.69 Mbit/s) add up; the sum row is what was sent.
        ArrivalCase{"Iperf2FlowsLosingAFifth", "iperf2-udp-P3-e-b2M-l1272-t3-drop20-client", "iperf2",
                    {{"bitrate", "2M"}, {"udp_payload", 1272}, {"parallel", 3}},
                    {{"sample_count", 0}, {"measured_duration_s", 3.009}, {"average_throughput_mbps", 5.0},
                     {"rate_attainment_percent", 83.333}, {"median_throughput_mbps", nullptr},
                     {"availability_percent", nullptr},
                     {"transfer_totals",
                      {{"sent", {{"value", "2.26"}, {"unit", "MBytes"}, {"display", "2.26 MBytes sent"},
                                 {"iperf_role", "transferred"}}},
                       {"received", {{"value", "1.79"}, {"unit", "MBytes"}, {"display", "1.79 MBytes received"},
                                     {"iperf_role", "transferred"}}}}}}},
        // Nothing listened: no report of what arrived came, whatever was sent.
        ArrivalCase{"Iperf2ToAClosedPort", "iperf2-udp-refused-e-b1M-l1272-t2-client", "iperf2",
                    {{"bitrate", "1M"}, {"udp_payload", 1272}},
                    {{"sample_count", 0}, {"measured_duration_s", 0}, {"average_throughput_mbps", nullptr},
                     {"rate_attainment_percent", nullptr}, {"average_loss_percent", nullptr},
                     {"throughput_cv_percent", nullptr}}},
        // The server's own intervals show the 3 s blackout that the client's rows of what it sent do not;
        // an interval in which nothing arrived has no loss and no jitter.
        ArrivalCase{"Iperf3ServerOutputThroughABlackout", "iperf3-udp-b64K-l160-t10-server-output-blackout3-client",
                    "iperf3", {{"bitrate", "64K"}, {"udp_payload", 160}},
                    {{"sample_count", 10}, {"average_throughput_mbps", 0.0447}, {"median_throughput_mbps", 0.064},
                     {"average_loss_percent", 30.2}, {"p95_loss_percent", 49.4}, {"average_jitter_ms", 0.006},
                     {"availability_percent", 70.0}, {"outage_count", 1}, {"longest_outage_s", 3.0}}},
        ArrivalCase{"Iperf3ReverseThroughABlackout", "iperf3-udp-reverse-b64K-l160-t10-blackout3-client", "iperf3",
                    {{"bitrate", "64K"}, {"udp_payload", 160}, {"direction", "reverse"}},
                    {{"sample_count", 10}, {"availability_percent", 70.0}, {"longest_outage_s", 3.0}}},
        // What arrived each way: the client's receiving rows and the server's, added up interval by interval.
        ArrivalCase{"Iperf3BidirectionalWithServerOutput", "iperf3-udp-bidir-b1M-l1272-t2-server-output-client",
                    "iperf3", {{"bitrate", "1M"}, {"udp_payload", 1272}, {"direction", "full_duplex"}},
                    {{"sample_count", 4}, {"average_throughput_mbps", 2.0}, {"median_throughput_mbps", 2.007},
                     {"p05_throughput_mbps", 1.9953}, {"p95_throughput_mbps", 2.0187}, {"rate_attainment_percent", 100.0}}},
        // iPerf 2's full-duplex client never learns what arrived of what it sent: one direction counts.
        ArrivalCase{"Iperf2FullDuplex", "iperf2-udp-full-duplex-e-b1M-l1272-t2-client", "iperf2",
                    {{"bitrate", "1M"}, {"udp_payload", 1272}, {"direction", "full_duplex"}},
                    {{"sample_count", 2}, {"average_throughput_mbps", 1.05}, {"rate_attainment_percent", 105.0},
                     {"average_loss_percent", 0.0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The kernel dropped datagrams both ways, but the client saw only the loss of what it received.
TEST(RunFigures, FullDuplexChecksSayTheyCountOnlyTheDirectionReceived) {
  // Three thresholds are set, on rate, loss and round trip, so exactly three checks are expected.
  // The direction makes the run two-way, which is what calls for the note on them.
  const Json request = {{"run_type", "client"}, {"engine", "iperf2"}, {"protocol", "udp"}, {"bitrate", "1M"},
                        {"udp_payload", 1272}, {"direction", "full_duplex"},
                        {"thresholds", {{"min_rate_attainment_pct", 80}, {"max_loss_pct", 1}, {"max_rtt_ms", 100}}}};
  // The complete summary is needed here, since the checks and their reasons are not part of the
  // figures that the shorter helper returns.
  const Json summary = summarize_metrics(engine_run_metrics("iperf2-udp-full-duplex-e-b1M-l1272-t2-client", "iperf2"),
                                         request, "completed", 0, summarised_at);
  const std::string note =
      "Counts only the direction this end received: the engine reports no arrivals of the direction it sent";
  // Stops the test when the number is wrong. With an empty list the loop below would run zero
  // times and pass without having checked a single note.
  ASSERT_EQ(summary["assessment"]["checks"].size(), 3u);
  for (const Json& check : summary["assessment"]["checks"]) {
    EXPECT_EQ(check["measurement_status"], "measured") << check["label"];
    // In the captured runs above a reason explains why a check was not measured. Here measured
    // checks carry one too, so a reason must not be read as a sign of a missing value.
    EXPECT_EQ(check["reason"], note) << check["label"];
  }
}

TEST(RunFigures, DirectionsOfABidirectionalTestAddUpIntervalByInterval) {
  const Json overall = figures({direction_row(8, 0, "TX-C"), direction_row(2, 0, "RX-C"), direction_row(9, 1, "TX-C"),
                                direction_row(2, 1, "RX-C"), direction_row(8, 2, "TX-C"), direction_row(1, 2, "RX-C")},
                               {{"direction", "full_duplex"}});
  EXPECT_EQ(overall["median_throughput_mbps"], 10.0);
  EXPECT_EQ(overall["p05_throughput_mbps"], 9.1);
  EXPECT_EQ(overall["p95_throughput_mbps"], 10.9);
  EXPECT_EQ(overall["throughput_cv_percent"], 8.165);
}

// Callers may keep using the records and the request after a summary, for instance to export them,
// so both must come out as they went in.
TEST(RunFigures, DoesNotChangeItsInputs) {
  const std::vector<Metric> metrics = {row(1, 1), final_row("receiver", 10, 1)};
  // Includes thresholds, so that the part of the summary which builds the checks reads from this
  // request too.
  const Json request = {{"bitrate", "1M"}, {"thresholds", {{"max_loss_pct", 1}}}};
  const Json request_before = request;
  (void)summarize_metrics(metrics, request, "completed", 0, summarised_at);
  EXPECT_EQ(request, request_before);
  // The record is compared in its serialised form with a freshly built twin, which covers the
  // exported columns without naming them. The total is chosen because it has the most fields
  // filled in.
  EXPECT_EQ(to_wire_json(metric_to_json(metrics[1])), to_wire_json(metric_to_json(final_row("receiver", 10, 1))));
}

// A stopped client's summary says how long the test went on by the engine's own lines, also where
// nothing of what arrived was reported (the far end's report never came).
TEST(StoppedSummary, KeepsTheEnginesSpanOfTheTest) {
  // A local row type, so the three captures share one loop. Inside this test the name stands for
  // the type, while the helper that builds intervals is spelled in lower case.
  struct Row {
    const char* capture;
    const char* engine;
    const char* protocol;
    // The expected length in seconds, as the engine's last lines give it. It can exceed the time
    // in the capture's name: 1.37 for a stop after 1.3.
    double span;
  };
  // Covers UDP with both engines, where the far end's report may be absent, and TCP, where the
  // client's own rows are enough.
  const Row rows[] = {{"iperf3-udp-stop-1.3-client", "iperf3", "udp", 1.37},
                      {"iperf2-udp-stop-0.6-client", "iperf2", "udp", 0.689},
                      {"iperf3-tcp-stop-2.4-client", "iperf3", "tcp", 2.48}};
  for (const Row& row : rows) {
    // Adds the capture's name to failures in this pass of the loop; otherwise they would all point
    // at the same lines.
    SCOPED_TRACE(row.capture);
    // The requested 30 seconds are far from the expected spans, so a summary that fell back on the
    // request instead of the engine's lines would fail.
    const Json request{{"run_type", "client"}, {"engine", row.engine}, {"protocol", row.protocol}, {"duration", 30}};
    const std::vector<Metric> metrics = engine_run_metrics(row.capture, row.engine);
    const Json stopped = summarize_metrics(metrics, request, "stopped", 0, testing::parsed_at);
    // Checked first because the next line reads the member as a number; without it there is
    // nothing to compare.
    ASSERT_TRUE(stopped.contains("stopped_after_s")) << stopped;
    // The tolerance of half a millisecond fits expected values that are written with at most three
    // decimals.
    EXPECT_NEAR(stopped["stopped_after_s"].get<double>(), row.span, 0.0005);
    // The same records under the status "completed" must not carry the member: it depends on how
    // the run ended, not on what the rows contain.
    EXPECT_FALSE(summarize_metrics(metrics, request, "completed", 0, testing::parsed_at).contains("stopped_after_s"));
  }
}

}  // namespace
}  // namespace skymeter::metrics
