/*
 * Checks how summarize_metrics turns measured rows, a request and the final state of a run into a
 * list of checks and one result. Small builders make the rows and requests, and assess() passes
 * them on with a fixed time and hands back the assessment part. The tests then compare labels,
 * figures, limits and reasons, mostly as whole lists, so a missing, extra or reordered check fails
 * too. The results form a ladder: nothing to check is not-scored, a required figure without a
 * measurement is insufficient-data, a missed limit is review, and otherwise the run passes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "metrics/summary.hpp"

namespace skymeter::metrics {
namespace {

// The second number counts microseconds: 123 shows up as .000123 in generated_at_utc. A fixed time
// keeps that text the same on each run.
constexpr platform::WallTime summarised_at{1797874800, 123};

// Each row starts at 1.0 s whatever its place in a list, so a list of them is no timeline; tests
// that need outages or shares of time work through the order and the durations. Round trip, loss,
// jitter and response rate stay unset, so a test that needs one sets it.
Metric row(double mbps, double duration = 1.0) {
  Metric metric;
  metric.stream = "5";
  metric.interval_start_s = 1.0;
  metric.interval_end_s = 1.0 + duration;
  metric.interval_duration_s = duration;
  metric.bandwidth_bps = mbps * 1000000.0;
  metric.bandwidth_mbps = mbps;
  metric.transfer_value_text = "1.00";
  metric.transfer_unit_text = "MBytes";
  return metric;
}

// The percentage is set apart from the packet counts: lost_packets stays 0 whatever loss is
// passed.
Metric udp_row(double mbps, double loss, double jitter) {
  Metric metric = row(mbps);
  metric.loss_percent = loss;
  metric.jitter_ms = jitter;
  metric.lost_packets = 0;
  metric.total_packets = 100;
  return metric;
}

// is_summary marks the row as a report on the whole run, not an interval. The percentage is fixed
// at 0.5, which fits 5 lost of 1000; a test with other counts has to set it itself.
Metric server_report(std::int64_t total, std::int64_t lost, double jitter) {
  Metric metric = row(1.0, 10.0);
  metric.interval_start_s = 0.0;
  metric.is_summary = true;
  metric.total_packets = total;
  metric.lost_packets = lost;
  metric.loss_percent = 0.5;
  metric.jitter_ms = jitter;
  return metric;
}

const std::string not_measured = "Applicable measurement was not emitted by this run";

// Members of extra replace those of the same name, so {"protocol", "udp"} turns the TCP default
// into UDP. The default bitrate of 10M gives every such request an offered rate unless extra
// clears it.
Json client_request(Json thresholds, Json extra = Json::object()) {
  Json request = {{"run_type", "client"}, {"protocol", "tcp"}, {"bitrate", "10M"}, {"thresholds", thresholds}};
  for (const auto& item : extra.items()) request[item.key()] = item.value();
  return request;
}

// Holds no thresholds, so the limits seen in the server tests are those the assessment brings
// along itself.
const Json server_request = {{"run_type", "server"}, {"protocol", "udp"}};

// Returns a value, not a reference into the summary. Callers that index straight into the result
// must copy the element, as "const Json check" does, because a reference would point into a
// temporary that is gone after the statement.
Json assess(const std::vector<Metric>& metrics, const Json& request, const std::string& status = "completed",
            std::optional<std::int64_t> exit_code = 0) {
  return summarize_metrics(metrics, request, status, exit_code, summarised_at)["assessment"];
}

std::vector<std::string> labels(const Json& assessment) {
  std::vector<std::string> found;
  for (const Json& check : assessment["checks"]) found.push_back(check["label"].get<std::string>());
  return found;
}

TEST(SummaryRecord, KeysInOrder) {
  const Json summary = summarize_metrics(std::vector<Metric>{row(10)}, client_request(Json::object()), "completed", 0,
                                         summarised_at);
  std::vector<std::string> keys;
  for (const auto& item : summary.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "exit_code", "generated_at_utc", "request", "overall",
                                            "assessment"}));
  EXPECT_EQ(summary["generated_at_utc"], "2026-12-21T17:40:00.000123Z");
  std::vector<std::string> assessment_keys;
  for (const auto& item : summary["assessment"].items()) assessment_keys.push_back(item.key());
  EXPECT_EQ(assessment_keys, (std::vector<std::string>{"result", "kind", "checks", "note"}));
  // Counts the members of overall, so adding or removing one there means changing this number.
  EXPECT_EQ(summary["overall"].size(), 32u);
}

TEST(SummaryRecord, UnknownExitCodeIsNull) {
  const Json summary = summarize_metrics(std::vector<Metric>{}, client_request(Json::object()), "failed",
                                         std::nullopt, summarised_at);
  // The key stays in the record with a null value when no exit code is known.
  EXPECT_TRUE(summary["exit_code"].is_null());
  EXPECT_EQ(summary["assessment"]["result"], "insufficient-data");
}

TEST(SummaryRecord, NotesOfBothRoles) {
  EXPECT_EQ(assess({row(10)}, client_request(Json::object()))["note"],
            "Workload assessment uses only criteria applicable to the selected protocol and configured test "
            "behavior. PASS means every applicable enabled criterion was measured and met. REVIEW means at least one "
            "applicable criterion missed its pass criterion. INSUFFICIENT DATA means an applicable required "
            "measurement was expected but unavailable.");
  const Json server = assess({row(10)}, server_request);
  EXPECT_EQ(server["kind"], "receiver-side");
  EXPECT_EQ(server["note"],
            "Receiver-side assessment uses only independently observed, protocol-applicable measurements. Rate "
            "attainment is not applicable because a standalone server does not know the client's offered workload. "
            "PASS means every applicable enabled criterion was measured and met. REVIEW means at least one "
            "applicable criterion missed its pass criterion. INSUFFICIENT DATA means an applicable required "
            "measurement was expected but unavailable.");
}

TEST(Checks, MeasuredAndNotMeasuredChecksInTheirExactForm) {
  const Json assessment = assess({row(9.5)}, client_request({{"min_rate_attainment_pct", 90}, {"max_rtt_ms", 100}}));
  // Compares the wire text, which fixes member order and number form: 9.5 of the offered 10 Mbit/s
  // is 95.0, and the whole limit 90 is written as 90.0. The signs are expected as characters and
  // not as escapes. A minimum gets the "at least" sign, a maximum the "at most" sign, and reason
  // appears on the unmeasured check alone.
  EXPECT_EQ(to_wire_json(assessment["checks"]),
            "[{\"label\":\"Rate attainment\",\"actual\":95.0,\"limit\":90.0,\"operator\":\"\u2265\",\"unit\":\"%\","
            "\"passed\":true,\"required\":true,\"measurement_status\":\"measured\"},"
            "{\"label\":\"P95 RTT\",\"actual\":null,\"limit\":100.0,\"operator\":\"\u2264\",\"unit\":\"ms\","
            "\"passed\":null,\"required\":true,\"measurement_status\":\"not-measured\","
            "\"reason\":\"Applicable measurement was not emitted by this run\"}]");
  // A required figure that was not measured makes the data insufficient.
  EXPECT_EQ(assessment["result"], "insufficient-data");
}

struct ResultCase {
  const char* name;
  const char* status;
  std::optional<std::int64_t> exit_code;
  const char* result;
};

class ClientRunResult : public ::testing::TestWithParam<ResultCase> {};

// Both rows carry traffic, so availability is 100 % against a limit of 95 in each case and the
// run's state alone decides the result.
TEST_P(ClientRunResult, DependsOnTheFinalState) {
  const Json assessment =
      assess({row(10), row(10)}, client_request({{"min_availability_pct", 95}}), GetParam().status, GetParam().exit_code);
  EXPECT_EQ(assessment["result"], GetParam().result);
  // The checks are listed whatever the result.
  EXPECT_EQ(labels(assessment), std::vector<std::string>{"Availability"});
}

// An unknown exit code does not spoil a completed run, whereas a code of 1 does. A failed or
// stopped client is not scored even with code 0.
INSTANTIATE_TEST_SUITE_P(
    Assessment, ClientRunResult,
    ::testing::Values(ResultCase{"Completed", "completed", 0, "pass"},
                      ResultCase{"CompletedWithoutExitCode", "completed", std::nullopt, "pass"},
                      ResultCase{"Failed", "failed", 0, "insufficient-data"},
                      ResultCase{"Stopped", "stopped", 0, "insufficient-data"},
                      ResultCase{"CompletedWithExitCode1", "completed", 1, "insufficient-data"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ServerCase {
  const char* name;
  std::vector<Metric> metrics;
  const char* status;
  std::optional<std::int64_t> exit_code;
  const char* result;
};

class ServerRunResult : public ::testing::TestWithParam<ServerCase> {};

// A listener usually ends by being stopped, so for a server "stopped" with data counts as a
// finished run, unlike for a client.
TEST_P(ServerRunResult, StoppedReceiverWithDataIsScored) {
  EXPECT_EQ(assess(GetParam().metrics, {{"run_type", "server"}, {"protocol", "tcp"}}, GetParam().status,
                   GetParam().exit_code)["result"],
            GetParam().result);
}

// For a stopped server the exit code does not matter, as the rows with code 1 show, but a
// completed one with code 2 is still insufficient. In the outage row 1 s of 2 s carries nothing, a
// continuity of 50 %, which gives review.
INSTANTIATE_TEST_SUITE_P(
    Assessment, ServerRunResult,
    ::testing::Values(ServerCase{"StoppedAfterData", {row(10), row(10)}, "stopped", 0, "pass"},
                      ServerCase{"StoppedAfterDataWithExitCode", {row(10), row(10)}, "stopped", 1, "pass"},
                      ServerCase{"StoppedAfterDataWithAnOutage", {row(10), row(0)}, "stopped", 1, "review"},
                      ServerCase{"StoppedBeforeData", {}, "stopped", 0, "insufficient-data"},
                      ServerCase{"FailedAfterData", {row(10)}, "failed", 0, "insufficient-data"},
                      ServerCase{"CompletedWithExitCode", {row(10)}, "completed", 2, "insufficient-data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Checks, UdpServerRunGetsFiveChecksWithTheServerLimits) {
  const Json assessment = assess({udp_row(1, 0.0, 0.01), udp_row(1, 0.0, 0.02)}, server_request, "stopped", 0);
  EXPECT_EQ(labels(assessment), (std::vector<std::string>{"Average packet loss", "P95 jitter", "Longest outage",
                                                          "Observed traffic continuity", "Outage count"}));
  std::vector<double> limits;
  for (const Json& check : assessment["checks"]) limits.push_back(check["limit"].get<double>());
  EXPECT_EQ(limits, (std::vector<double>{2.0, 50.0, 2.0, 95.0, 2.0}));
  // Needed besides the list above, since get<double>() would also accept a whole number; the limit
  // has to be stored as 2.0, not 2.
  EXPECT_TRUE(assessment["checks"][0]["limit"].is_number_float());
  EXPECT_EQ(assessment["result"], "pass");
}

TEST(Checks, TcpServerRunGetsTheLastThree) {
  EXPECT_EQ(labels(assess({row(1)}, {{"run_type", "server"}, {"protocol", "tcp"}})),
            (std::vector<std::string>{"Longest outage", "Observed traffic continuity", "Outage count"}));
}

// The request names a bitrate, yet the first check is the outage one: a server's own bitrate says
// nothing about what a client offers.
TEST(Checks, ServerRunHasNoRateAttainmentEvenWithARate) {
  const Json request = {{"run_type", "server"}, {"protocol", "tcp"}, {"bitrate", "10M"}};
  EXPECT_EQ(labels(assess({row(1)}, request)).front(), "Longest outage");
}

TEST(Checks, CumulativeLossFromTheFinalReport) {
  const Json request = client_request({{"max_loss_pct", 1}}, {{"protocol", "udp"}});
  // The interval row alone would fail with 3.0 % against a limit of 1. The final report, 5 lost of
  // 1000 or 0.5 %, takes its place, and the label changes from average to cumulative.
  const Json check = assess({udp_row(10, 3.0, 0.1), server_report(1000, 5, 0.2)}, request)["checks"][0];
  EXPECT_EQ(check["label"], "Cumulative packet loss");
  EXPECT_EQ(check["actual"], 0.5);
  EXPECT_EQ(check["limit"], 1.0);
  EXPECT_EQ(check["operator"], "\u2264");
  EXPECT_EQ(check["passed"], true);
}

TEST(Checks, AverageLossAndFinalReportJitterLabels) {
  const Json request = client_request({{"max_loss_pct", 1}, {"max_jitter_ms", 1}}, {{"protocol", "udp"}});
  Metric lossy = row(10);
  lossy.loss_percent = 2.0;
  Metric report = server_report(0, 0, 0.25);
  // With no packets counted and no percentage the report says nothing about loss, so the check
  // falls back to the interval row's 2.0 %, above the limit of 1. Its jitter of 0.25 is still
  // used, as the interval row has none.
  report.loss_percent = std::nullopt;
  const Json assessment = assess({lossy, report}, request);
  EXPECT_EQ(labels(assessment), (std::vector<std::string>{"Average packet loss", "Final server-report jitter"}));
  EXPECT_EQ(assessment["checks"][0]["passed"], false);
  EXPECT_EQ(assessment["checks"][1]["actual"], 0.25);
  EXPECT_EQ(assessment["result"], "review");
}

struct RateCheckCase {
  const char* name;
  Json extra;
  bool offered;
};

class RateAttainmentCheck : public ::testing::TestWithParam<RateCheckCase> {};

TEST_P(RateAttainmentCheck, NeedsAnOfferedRate) {
  const Json request = client_request({{"min_rate_attainment_pct", 80}}, GetParam().extra);
  // Without an offered rate the check is left out altogether; it is not listed as unmeasured,
  // which would make the result insufficient.
  EXPECT_EQ(labels(assess({row(10)}, request)).size(), GetParam().offered ? 1u : 0u);
}

// The offered rate comes from a readable bitrate or, for the burst pattern, from size and period
// together. The rows with an empty bitrate need it to override the 10M that client_request() sets.
INSTANTIATE_TEST_SUITE_P(
    Assessment, RateAttainmentCheck,
    ::testing::Values(RateCheckCase{"BitRate", {{"bitrate", "10M"}}, true},
                      RateCheckCase{"EmptyRate", {{"bitrate", ""}}, false},
                      RateCheckCase{"UnreadableRate", {{"bitrate", "fast"}}, false},
                      RateCheckCase{"BurstWithoutSettings", {{"bitrate", ""}, {"pattern", "burst"}}, false},
                      RateCheckCase{"BurstSettings",
                                    {{"bitrate", ""}, {"pattern", "burst"}, {"burst_size", "1M"}, {"burst_period", 1}},
                                    true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Checks, MissingRoundTripMakesDataInsufficientEvenWhenAnotherCheckFailed) {
  // The row at 0 is one outage, above the limit of 0.5, which alone would give review. The missing
  // round trip outranks it, because a verdict needs every required figure.
  const Json assessment = assess({row(10), row(0)}, client_request({{"max_rtt_ms", 100}, {"max_outage_count", 0.5}}));
  EXPECT_EQ(assessment["checks"][0]["label"], "P95 RTT");
  EXPECT_EQ(assessment["checks"][0]["measurement_status"], "not-measured");
  EXPECT_EQ(assessment["checks"][0]["reason"], "Applicable measurement was not emitted by this run");
  EXPECT_EQ(assessment["checks"][1]["passed"], false);
  EXPECT_EQ(assessment["result"], "insufficient-data");
}

TEST(Checks, RoundTripCheckFallsBackToOneWayLatency) {
  Metric first = row(10);
  first.latency_mean_ms = 10.0;
  Metric second = row(10);
  second.latency_mean_ms = 20.0;
  const Json summary =
      summarize_metrics(std::vector<Metric>{first, second}, client_request({{"max_rtt_ms", 15}}), "completed", 0,
                        summarised_at);
  const Json& check = summary["assessment"]["checks"][0];
  // The percentile is interpolated between the two values: 10 + 0.95 * (20 - 10) = 19.5, above the
  // limit of 15. The fallback lives in the check alone, so p95_rtt_ms in overall stays null and
  // does not pass latency off as round trip.
  EXPECT_EQ(check["actual"], 19.5);
  EXPECT_EQ(check["passed"], false);
  EXPECT_TRUE(summary["overall"]["p95_rtt_ms"].is_null());
  EXPECT_EQ(summary["assessment"]["result"], "review");
}

// The comparison uses the unrounded figure and rounding is for display, so a check may show the
// same number as actual and as limit and still fail.
TEST(Checks, FigureJustBelowALowerLimitFailsThoughItShowsTheLimit) {
  // 625.05 s of 12,500 s at no throughput leave 94.9996 %, which shows as 95.0.
  const std::vector<Metric> metrics = {row(10, 11874.95), row(0, 625.05)};
  const Json check = assess(metrics, client_request({{"min_availability_pct", 95}}))["checks"][0];
  EXPECT_EQ(check["label"], "Availability");
  EXPECT_EQ(check["actual"], 95.0);
  EXPECT_EQ(check["passed"], false);
}

// Limits are inclusive: an average of exactly 8 meets a minimum of 8.
TEST(Checks, FigureEqualToTheLimitPasses) {
  EXPECT_EQ(assess({row(8), row(8)}, client_request({{"min_average_throughput_mbps", 8}}))["result"], "pass");
}

// The zeros at both ends and in the middle are three separate outages, as a row with traffic lies
// between them; 3 exceeds 2. All rows have the same start time, so it is their place in the list
// that separates them. The count is stored as 3.0 with an empty unit, in the same number form as
// other figures.
TEST(Checks, OutageCountAboveTheLimit) {
  const Json check =
      assess({row(0), row(10), row(0), row(10), row(0)}, client_request({{"max_outage_count", 2}}))["checks"][0];
  EXPECT_EQ(check["label"], "Outage count");
  EXPECT_EQ(check["actual"], 3.0);
  EXPECT_TRUE(check["actual"].is_number_float());
  EXPECT_EQ(check["unit"], "");
  EXPECT_EQ(check["passed"], false);
}

// A refused connection yields no interval: no outage was seen because nothing was watched.
TEST(Checks, RunWithoutIntervalsMeasuresNoOutages) {
  const Json assessment =
      assess({}, client_request({{"max_outage_s", 2}, {"max_outage_count", 2}, {"min_availability_pct", 95}}));
  EXPECT_EQ(labels(assessment), (std::vector<std::string>{"Longest outage", "Availability", "Outage count"}));
  // A figure of 0 would meet both outage limits and make a run that saw nothing look good, so
  // actual and passed must both be null.
  for (const Json& check : assessment["checks"]) {
    EXPECT_TRUE(check["actual"].is_null()) << check["label"];
    EXPECT_TRUE(check["passed"].is_null()) << check["label"];
    EXPECT_EQ(check["measurement_status"], "not-measured") << check["label"];
  }
  EXPECT_EQ(assessment["result"], "insufficient-data");
}

struct ThresholdCase {
  const char* name;
  Json thresholds;
};

class ClientWithoutLimits : public ::testing::TestWithParam<ThresholdCase> {};

// A client without one usable limit gets an empty check list and "not-scored", which must stay
// distinct from "pass": nothing was judged.
TEST_P(ClientWithoutLimits, IsNotScored) {
  Json request = client_request(GetParam().thresholds);
  const Json assessment = assess({row(10)}, request);
  EXPECT_TRUE(assessment["checks"].empty());
  EXPECT_EQ(assessment["result"], "not-scored");
}

// Zero, negative, infinite and unreadable limits each switch their check off, as does a thresholds
// value that is no object. A limit of 0 therefore does not mean "none allowed".
INSTANTIATE_TEST_SUITE_P(
    Assessment, ClientWithoutLimits,
    ::testing::Values(ThresholdCase{"NoThresholds", nullptr}, ThresholdCase{"EmptyObject", Json::object()},
                      ThresholdCase{"ZeroLimits", {{"max_loss_pct", 0}, {"min_availability_pct", 0}}},
                      ThresholdCase{"NegativeLimit", {{"max_outage_s", -1}}},
                      ThresholdCase{"UnreadableLimits", {{"max_outage_s", "soon"}, {"max_rtt_ms", Json::array()}}},
                      ThresholdCase{"InfiniteLimit", {{"max_outage_s", "inf"}}},
                      ThresholdCase{"ThresholdsAsText", "max_loss_pct=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Checks, LimitsGivenAsTextAreRead) {
  // Blanks around the number are ignored, so " 2.5 " is the limit 2.5.
  const Json check = assess({row(10)}, client_request({{"max_outage_s", " 2.5 "}}))["checks"][0];
  EXPECT_EQ(check["limit"], 2.5);
}

TEST(Checks, AllClientChecksInOrder) {
  Metric first = row(9);
  first.rtt_ms = 1.0;
  first.rps = 9.0;
  Metric second = row(10);
  second.rtt_ms = 2.0;
  second.rps = 10.0;
  // The limits are given out of order on purpose of the comparison below: the checks come in the
  // assessment's own order, not the request's. Loss and jitter have limits too but yield no check,
  // since the protocol is TCP.
  const Json thresholds = {{"max_throughput_cv_pct", 10},     {"min_rps_attainment_pct", 90},
                           {"min_average_throughput_mbps", 5}, {"max_outage_count", 1},
                           {"min_availability_pct", 99},       {"max_rtt_ms", 5},
                           {"max_outage_s", 1},                {"max_jitter_ms", 1},
                           {"max_loss_pct", 1},                {"min_rate_attainment_pct", 80}};
  const Json request = client_request(thresholds, {{"pattern", "bounceback"}, {"bounceback_period", 0.1}});
  const Json assessment = assess({first, second}, request);
  EXPECT_EQ(labels(assessment), (std::vector<std::string>{"Rate attainment", "Longest outage", "P95 RTT", "Availability",
                                                          "Outage count", "Average throughput", "Throughput variation",
                                                          "Response-rate attainment"}));
  std::vector<Json> actuals;
  for (const Json& check : assessment["checks"]) actuals.push_back(check["actual"]);
  // Traced from the two rows: average 9.5 of 10 offered is 95.0; P95 round trip is 1 + 0.95 * 1 =
  // 1.95; variation is the population deviation 0.5 over the mean 9.5, or 5.263 %; one response
  // per 0.1 s asks for 10 per second, and 9.5 of them is 95.0.
  EXPECT_EQ(actuals, (std::vector<Json>{95.0, 0.0, 1.95, 100.0, 0.0, 9.5, 5.263, 95.0}));
  EXPECT_EQ(assessment["checks"][6]["unit"], "% CV");
  EXPECT_EQ(assessment["checks"][5]["unit"], "Mbps");
  EXPECT_EQ(assessment["result"], "pass");
}

// The limit, the period and a measured rate are all there; the pattern is missing, and without it
// the check does not apply.
TEST(Checks, ResponseRateCheckOnlyForBounceback) {
  Metric metric = row(1);
  metric.rps = 10.0;
  const Json request = client_request({{"min_rps_attainment_pct", 90}}, {{"bounceback_period", 0.1}});
  EXPECT_TRUE(assess({metric}, request)["checks"].empty());
}

// An iPerf 2 row as the engine printed it, of a stream that sends ("Write/Err") or receives.
Metric iperf2_row(const std::string& stream, double mbps, const std::string& columns, bool total = false) {
  Metric metric = row(mbps);
  metric.stream = stream;
  // The columns go into the raw line alone, and no other field set here says whether the stream
  // sends or receives.
  metric.raw_line = "[  " + stream + "] 0.0000-1.0000 sec  1.00 MBytes  " + std::to_string(mbps) + " Mbits/sec  " + columns;
  if (total) {
    metric.interval_start_s = 0.0;
    metric.interval_duration_s = 10.0;
    metric.is_summary = true;
  }
  return metric;
}

// The sender's columns begin with a pair split by a slash. The reader's hold a total and its eight
// parts: 141 + 1 + 1 + 174 + 135 + 8 + 1 + 12881 = 13342.
const std::string sending = "104/0      105 pps";
const std::string reading = "13342=141:1:1:174:135:8:1:12881";

// The reason of every check of the assessment, "measured" for a measured check without one.
std::vector<std::string> reasons(const Json& assessment) {
  std::vector<std::string> found;
  for (const Json& check : assessment["checks"]) {
    // An unmeasured check without a reason yields an empty text, and a measured one that carries a
    // reason yields that reason, so neither can pass for a plain "measured".
    found.push_back(check["measurement_status"] == "measured" && !check.contains("reason") ? "measured"
                                                                                              : check.value("reason", ""));
  }
  return found;
}

struct ReasonCase {
  const char* name;
  std::vector<Metric> metrics;
  std::vector<std::string> reasons;
};

class UnmeasuredReason : public ::testing::TestWithParam<ReasonCase> {};

// A UDP client's own rows count what it sent: what they cannot tell is said to be so.
TEST_P(UnmeasuredReason, SaysWhatWasSeen) {
  // These limits give four checks in this order: rate, loss, outage, availability. The expected
  // reasons follow it: the first two can be answered by a receiver's final report, the last two
  // need its intervals.
  const Json thresholds = {{"min_rate_attainment_pct", 80}, {"max_loss_pct", 1}, {"max_outage_s", 1},
                           {"min_availability_pct", 99}};
  const Json assessment = assess(GetParam().metrics, client_request(thresholds, {{"protocol", "udp"}}));
  EXPECT_EQ(reasons(assessment), GetParam().reasons);
  EXPECT_EQ(assessment["result"], "insufficient-data");
}

const std::string intervals_unseen = "Only the sender's rows were seen: the receiver reported no intervals";
const std::string report_unseen = "Only the sender's rows were seen: no receiver report arrived";

// A final report measures rate and loss for the whole run but cannot show when traffic paused, so
// outage and availability stay open and the result stays insufficient. With no rows at all the
// general reason is used, as not even a sender was seen.
INSTANTIATE_TEST_SUITE_P(
    Checks, UnmeasuredReason,
    ::testing::Values(
        ReasonCase{"NothingArrivedReported",
                   {iperf2_row("1", 10, sending), iperf2_row("1", 10, sending, true)},
                   {report_unseen, report_unseen, intervals_unseen, intervals_unseen}},
        ReasonCase{"OnlyTheEndOfTestReport",
                   {iperf2_row("1", 10, sending), iperf2_row("1", 10, sending, true),
                    [] {
                      // The lambda is called on the spot, which lets the report be adjusted inside
                      // the initialiser. It takes the sender's stream "1" in place of the "5" that
                      // row() sets.
                      Metric report = server_report(1000, 5, 0.01);
                      report.stream = "1";
                      report.bandwidth_bps = 9.5e6;
                      return report;
                    }()},
                   {"measured", "measured", intervals_unseen, intervals_unseen}},
        ReasonCase{"NoRowsAtAll", {}, {not_measured, not_measured, not_measured, not_measured}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DirectionCase {
  const char* name;
  std::vector<Metric> metrics;
  Json request;
  std::vector<std::string> engine_errors;
  Json direction_check;  // null: none
};

class MissingDirection : public ::testing::TestWithParam<DirectionCase> {};

TEST_P(MissingDirection, IsACheckThatWasNotMeasured) {
  const DirectionCase& test = GetParam();
  const Json request = client_request({{"max_outage_s", 1}}, test.request);
  const Json assessment =
      summarize_metrics(test.metrics, request, "completed", 0, summarised_at, test.engine_errors)["assessment"];
  // The direction check is appended after the ordinary ones, so it is the last element. When none
  // is expected, the outage check must be last and the run passes.
  const Json& last = assessment["checks"].back();
  if (test.direction_check.is_null()) {
    EXPECT_EQ(last["label"], "Longest outage");
    EXPECT_EQ(assessment["result"], "pass");
    return;
  }
  EXPECT_EQ(to_wire_json(last), to_wire_json(test.direction_check));
  EXPECT_EQ(assessment["result"], "insufficient-data");
}

// There is no figure to compare, so actual, limit and passed are null and operator and unit are
// empty. Being required and unmeasured is what makes the whole result insufficient.
Json direction_check(const char* label, const std::string& reason) {
  return {{"label", label},   {"actual", nullptr}, {"limit", nullptr},    {"operator", ""},
          {"unit", ""},       {"passed", nullptr}, {"required", true},    {"measurement_status", "not-measured"},
          {"reason", reason}};
}

const std::string bind_failure = "listener bind failed: Address already in use";

// Missing directions are told from the rows: one that sends proves the forward leg, one that reads
// the reverse leg. A failed bind counts even when rows of both legs are there, and its message is
// quoted in the reason, while the unrelated warning is passed over. A one-way test ignores the
// same message.
INSTANTIATE_TEST_SUITE_P(
    Checks, MissingDirection,
    ::testing::Values(
        DirectionCase{"DualWithOnlyItsForwardLeg", {iperf2_row("1", 10, sending)}, {{"direction", "dual"}}, {},
                      direction_check("Reverse direction", "The test asked for both directions, but the engine "
                                                           "reported only the forward direction")},
        DirectionCase{"TradeoffWithOnlyItsReturnLeg", {iperf2_row("2", 10, reading)}, {{"direction", "tradeoff"}}, {},
                      direction_check("Forward direction", "The test asked for both directions, but the engine "
                                                           "reported only the reverse direction")},
        DirectionCase{"DualWithBothLegs", {iperf2_row("1", 10, sending), iperf2_row("2", 10, reading)},
                      {{"direction", "dual"}}, {}, nullptr},
        DirectionCase{"ReturnListenerThatCouldNotBind", {iperf2_row("1", 10, sending), iperf2_row("2", 10, reading)},
                      {{"direction", "dual"}}, {"WARNING: something else", bind_failure},
                      direction_check("Reverse direction",
                                      "The engine could not open the listener of the reverse direction: " + bind_failure)},
        DirectionCase{"OneWayTestAsksForOneDirection", {iperf2_row("1", 10, sending)}, {{"direction", "one_way"}},
                      {bind_failure}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// The request says dual, no sending row exists and the bind failed, which for a client would add a
// direction check. A server run must not get the reverse one.
TEST(Checks, AListenerAsksForNoDirection) {
  const Json assessment =
      summarize_metrics(std::vector<Metric>{iperf2_row("1", 10, reading)}, {{"run_type", "server"}, {"direction", "dual"}},
                        "completed", 0, summarised_at, std::vector<std::string>{bind_failure})["assessment"];
  for (const Json& check : assessment["checks"]) EXPECT_NE(check["label"], "Reverse direction");
}

}  // namespace
}  // namespace skymeter::metrics
