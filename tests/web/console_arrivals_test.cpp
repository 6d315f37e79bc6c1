// Real engines driven through the built console, whose summaries must tell what arrived: a UDP
// client's own rows count what it sent, so its figures come from the receiving side; an outage
// that only the far end saw counts; the directions of a test that sends both ways add up interval
// by interval; a direction the test asked for and did not measure keeps it from passing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_process.hpp"
#include "engine_fixtures.hpp"
#include "support/drop_namespace.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using skymeter::testing::DropNamespace;
using testing::Console;
using testing::ConsoleOptions;
using testing::EngineLog;
using testing::EventStream;
using testing::LISTENER_START_LIMIT;

// A finished run as the console tells it: its summary and the engine's output.
struct FinishedRun {
  std::string run_id;
  Json summary;
  std::string raw;
  std::vector<testing::WireEvent> events;
};

// The console, with the engines given as its configured executables.
ConsoleOptions console_with(const std::map<std::string, std::string>& binaries) {
  ConsoleOptions options;
  for (const auto& [key, path] : binaries) options.config[key] = path;
  return options;
}

// Starts the test and waits for its end; `during` runs once the run has started.
FinishedRun run_test(Console& console, const Json& payload, const std::function<void(EventStream&)>& during = {}) {
  EventStream stream(console.port());
  HttpResult started = console.request("POST", "/api/run", to_wire_json(payload));
  EXPECT_EQ(started.response.status, 202) << started.response.body;
  const std::string run_id = parse_json(started.response.body).value("run_id", "");
  if (during) during(stream);
  stream.read_until_finished(90s);
  FinishedRun run;
  run.run_id = run_id;
  run.events = stream.events();
  run.summary = console.json("GET", "/api/reports/" + run_id + "/summary");
  run.raw = console.request("GET", "/api/reports/" + run_id + "/file/raw.txt").response.body;
  return run;
}

Json adhoc_payload(const std::string& engine, unsigned short port, const Json& keys) {
  Json payload{{"engine", engine}, {"test_mode", "adhoc"}, {"destination", "127.0.0.1"}, {"port", port},
               {"interval", 1}};
  for (const auto& [key, value] : keys.items()) payload[key] = value;
  return payload;
}

const Json* check_of(const Json& summary, const std::string& label) {
  for (const Json& check : summary["assessment"]["checks"]) {
    if (check["label"] == label) return &check;
  }
  return nullptr;
}

// The rate in bit/s of a row the engine printed.
double row_bits(const std::smatch& match, std::size_t number, std::size_t unit) {
  const std::string prefix = match[unit];
  const double scale = prefix == "K" ? 1e3 : prefix == "M" ? 1e6 : prefix == "G" ? 1e9 : 1.0;
  return std::stod(match[number]) * scale;
}

std::string lines_of_kind(const std::string& raw, const std::regex& pattern) {
  std::string found;
  std::smatch match;
  std::istringstream in(raw);
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, match, pattern)) found += line + "\n";
  }
  return found;
}

// ---- UDP: what arrived, not what was sent ----

TEST(ConsoleArrivals, ParallelIperf2UdpFlowsWithLossAreScoredByTheirServerReports) {
  DropNamespace lossy;
  if (!lossy.ready()) GTEST_SKIP() << lossy.problem();
  const unsigned short port = skymeter::testing::unused_local_port();
  ASSERT_TRUE(lossy.drop_udp(port, 20)) << lossy.problem();
  EngineLog server(lossy.inside({"iperf", "-s", "-u", "-B", "127.0.0.1", "-p", std::to_string(port), "-e"}));
  ASSERT_TRUE(server.wait_for("Server listening on UDP port", LISTENER_START_LIMIT)) << server.text();
  skymeter::testing::TempFolder folder;
  const auto wrapper = lossy.write_engine_wrapper(folder.path() / "iperf", "iperf");
  Console console(console_with({{"iperf2_binary", wrapper.string()}}));
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  // Three flows at 2 Mbit/s each, of which a fifth of the datagrams never arrive.
  const FinishedRun run = run_test(
      console, adhoc_payload("iperf2", port,
                             {{"protocol", "udp"}, {"bitrate", "2M"}, {"parallel", 3}, {"duration", 3},
                              {"thresholds", {{"min_rate_attainment_pct", 90}}}}));
  const Json& overall = run.summary["overall"];

  // Each flow's server report says what arrived of it: "[  1] 0.0000-3.0036 sec 624 KBytes 1.70 Mbits/sec 0.001 ms 120/622".
  static const std::regex report(R"(^\[\s*\d+\] 0\.0+-[0-9.]+ sec\s+[0-9.]+ [KMG]?Bytes\s+([0-9.]+) ([KMG]?)bits/sec\s+[0-9.]+ ms\s+\d+/\s*\d+ \()");
  double arrived = 0.0;
  int flows = 0;
  std::istringstream in(run.raw);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, report)) continue;
    arrived += row_bits(match, 1, 2);
    ++flows;
  }
  ASSERT_EQ(flows, 3) << run.raw;
  ASSERT_TRUE(overall["average_throughput_mbps"].is_number()) << to_wire_json(overall);
  EXPECT_NEAR(overall["average_throughput_mbps"].get<double>(), arrived / 1e6, arrived / 1e6 * 0.02)
      << lines_of_kind(run.raw, report);
  // About four fifths of what was offered: a flow whose last datagram was lost reports over a longer span.
  EXPECT_GT(overall["rate_attainment_percent"].get<double>(), 60.0);
  EXPECT_LT(overall["rate_attainment_percent"].get<double>(), 90.0);
  EXPECT_EQ(overall["transfer_totals"]["received"]["iperf_role"], "transferred");
  const Json* attainment = check_of(run.summary, "Rate attainment");
  ASSERT_NE(attainment, nullptr);
  EXPECT_EQ((*attainment)["passed"], false);
  EXPECT_NE(run.summary["assessment"]["result"], "pass");
}

TEST(ConsoleArrivals, UdpToAClosedPortHasNoThroughputAndNoPassingCheck) {
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const unsigned short port = skymeter::testing::unused_local_port();
  const FinishedRun run =
      run_test(console, adhoc_payload("iperf2", port, {{"protocol", "udp"}, {"bitrate", "1M"}, {"duration", 1}}));
  ASSERT_THAT(run.raw, HasSubstr("read failed: Connection refused"));
  ASSERT_THAT(run.raw, ::testing::Not(HasSubstr("Server Report:")));
  const Json& overall = run.summary["overall"];
  EXPECT_TRUE(overall["average_throughput_mbps"].is_null()) << to_wire_json(overall);
  EXPECT_TRUE(overall["rate_attainment_percent"].is_null());
  EXPECT_TRUE(overall["availability_percent"].is_null());
  ASSERT_FALSE(run.summary["assessment"]["checks"].empty());
  for (const Json& check : run.summary["assessment"]["checks"]) {
    EXPECT_NE(check["passed"], true) << to_wire_json(check);
    EXPECT_THAT(check.value("reason", ""), HasSubstr("Only the sender's rows were seen")) << to_wire_json(check);
  }
  EXPECT_NE(run.summary["assessment"]["result"], "pass");
}

// ---- Outages that only the far end saw ----

TEST(ConsoleArrivals, ABlackoutOfAForwardIperf3UdpTestIsAnOutage) {
  DropNamespace link;
  if (!link.ready()) GTEST_SKIP() << link.problem();
  const unsigned short port = skymeter::testing::unused_local_port();
  EngineLog server(link.inside({"iperf3", "-s", "-1", "-B", "127.0.0.1", "-p", std::to_string(port), "--forceflush"}));
  ASSERT_TRUE(server.wait_for("Server listening", LISTENER_START_LIMIT)) << server.text();
  skymeter::testing::TempFolder folder;
  const auto wrapper = link.write_engine_wrapper(folder.path() / "iperf3", "iperf3");
  Console console(console_with({{"iperf3_binary", wrapper.string()}}));
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  const Json payload = adhoc_payload(
      "iperf3", port,
      {{"protocol", "udp"}, {"profile_id", "voice"}, {"bitrate", "64K"}, {"udp_payload", 160}, {"duration", 10}});
  const FinishedRun run = run_test(console, payload, [&](EventStream& stream) {
    // About 3 s into the test nothing gets through for 3 s.
    stream.read_until([](const std::string& bytes) { return bytes.find("event: metric") != std::string::npos; }, 20s);
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(link.black_out_udp(port)) << link.problem();
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(link.end_blackout()) << link.problem();
  });
  // The client's own rows went out as events as they came, before the server's report at the end.
  std::size_t own_rows = 0;
  for (const auto& event : run.events) {
    if (event.event == "raw" && event.data["line"] == "Server output:") break;
    if (event.event == "metric") ++own_rows;
  }
  EXPECT_GE(own_rows, 10u);
  EXPECT_THAT(run.raw, HasSubstr("Server output:"));
  EXPECT_THAT(run.raw, HasSubstr("0/0 (0%)"));

  const Json& overall = run.summary["overall"];
  EXPECT_GE(overall["longest_outage_s"].get<double>(), 2.0) << to_wire_json(overall);
  ASSERT_TRUE(overall["availability_percent"].is_number()) << to_wire_json(overall);
  EXPECT_LT(overall["availability_percent"].get<double>(), 100.0);
  EXPECT_GE(overall["outage_count"].get<int>(), 1);
  EXPECT_NE(run.summary["assessment"]["result"], "pass");
}

// ---- Both directions at once ----

TEST(ConsoleArrivals, BidirectionalIperf3TcpVariationIsThatOfTheDirectionsAddedUp) {
  testing::Iperf3Listener listener;
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const FinishedRun run = run_test(console, adhoc_payload("iperf3", listener.port(),
                                                          {{"protocol", "tcp"}, {"profile_id", "bulk"},
                                                           {"direction", "full_duplex"}, {"duration", 5},
                                                           {"source_bind", "127.0.0.1"}}));
  // The engine's intervals of each direction: "[  5][TX-C]   1.00-2.00   sec  1.08 GBytes  9.30 Gbits/sec ...".
  static const std::regex interval(
      R"(^\[\s*\d+\]\[(TX|RX)-C\]\s+([0-9.]+)-([0-9.]+)\s+sec\s+[0-9.]+ [KMG]?Bytes\s+([0-9.]+) ([KMG]?)bits/sec\s*(\d+\s+[0-9.]+ [KMG]?Bytes)?\s*$)");
  std::map<std::string, double> added;
  std::map<std::string, std::vector<double>> directions;
  std::istringstream in(run.raw);
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, interval) || std::stod(match[3]) <= std::stod(match[2])) continue;
    added[match[2]] += row_bits(match, 4, 5);
    directions[match[1]].push_back(row_bits(match, 4, 5));
  }
  ASSERT_EQ(directions.size(), 2u) << run.raw;
  const auto cv = [](const std::vector<double>& values) {
    double mean = 0.0;
    for (double value : values) mean += value / static_cast<double>(values.size());
    double squares = 0.0;
    for (double value : values) squares += (value - mean) * (value - mean) / static_cast<double>(values.size());
    return std::sqrt(squares) / mean * 100.0;
  };
  std::vector<double> sums;
  for (const auto& [start, bits] : added) sums.push_back(bits);

  const Json& overall = run.summary["overall"];
  ASSERT_TRUE(overall["throughput_cv_percent"].is_number()) << to_wire_json(overall);
  EXPECT_NEAR(overall["throughput_cv_percent"].get<double>(), cv(sums), 0.01);
  // On a steady link the two directions added up vary as little as each does.
  if (cv(directions["TX"]) < 5.0 && cv(directions["RX"]) < 5.0) {
    EXPECT_LT(overall["throughput_cv_percent"].get<double>(), 10.0);
  }
  const double average = overall["average_throughput_mbps"].get<double>();
  EXPECT_LE(overall["p05_throughput_mbps"].get<double>(), average) << to_wire_json(overall);
  EXPECT_GE(overall["p95_throughput_mbps"].get<double>(), average) << to_wire_json(overall);
}

// ---- A direction that did not run ----

TEST(ConsoleArrivals, ADualTestWhoseReturnLegNeverConnectedDoesNotPass) {
  DropNamespace link;
  if (!link.ready()) GTEST_SKIP() << link.problem();
  const unsigned short port = skymeter::testing::unused_local_port();
  // The server's connection back to the client is refused; the forward leg runs.
  ASSERT_TRUE(link.refuse_tcp_except(port)) << link.problem();
  EngineLog server(link.inside({"iperf", "-s", "-B", "127.0.0.1", "-p", std::to_string(port)}));
  ASSERT_TRUE(server.wait_for("Server listening on TCP port", LISTENER_START_LIMIT)) << server.text();
  skymeter::testing::TempFolder folder;
  const auto wrapper = link.write_engine_wrapper(folder.path() / "iperf", "iperf");
  Console console(console_with({{"iperf2_binary", wrapper.string()}}));
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const FinishedRun run =
      run_test(console, adhoc_payload("iperf2", port, {{"protocol", "tcp"}, {"direction", "dual"}, {"duration", 2}}));

  ASSERT_THAT(run.raw, HasSubstr("Write/Err"));
  ASSERT_THAT(run.raw, ::testing::Not(HasSubstr("Reads=Dist")));
  const Json* reverse = check_of(run.summary, "Reverse direction");
  ASSERT_NE(reverse, nullptr) << to_wire_json(run.summary["assessment"]);
  EXPECT_EQ((*reverse)["measurement_status"], "not-measured");
  EXPECT_NE(run.summary["assessment"]["result"], "pass");
}

// An iPerf 2 whose return leg listens on the port the client connects to, as it does on one host
// without a port of its own ("-L"): it cannot open that listener.
std::filesystem::path write_iperf2_without_return_port(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n"
                         "for argument do\n"
                         "  shift\n"
                         "  if [ \"$skip\" = 1 ]; then skip=0; continue; fi\n"
                         "  if [ \"$argument\" = -L ]; then skip=1; continue; fi\n"
                         "  set -- \"$@\" \"$argument\"\n"
                         "done\n"
                         "exec iperf \"$@\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
  return path;
}

TEST(ConsoleArrivals, ADualTestWhoseReturnListenerCouldNotBindDoesNotPass) {
  const unsigned short port = skymeter::testing::unused_local_port();
  EngineLog server({"iperf", "-s", "-B", "127.0.0.1", "-p", std::to_string(port)});
  ASSERT_TRUE(server.wait_for("Server listening on TCP port", LISTENER_START_LIMIT)) << server.text();
  skymeter::testing::TempFolder folder;
  const auto engine = write_iperf2_without_return_port(folder.path() / "iperf");
  Console console(console_with({{"iperf2_binary", engine.string()}}));
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const FinishedRun run =
      run_test(console, adhoc_payload("iperf2", port, {{"protocol", "tcp"}, {"direction", "dual"}, {"duration", 2}}));

  ASSERT_THAT(run.raw, HasSubstr("listener bind failed"));
  const Json* reverse = check_of(run.summary, "Reverse direction");
  ASSERT_NE(reverse, nullptr) << to_wire_json(run.summary["assessment"]);
  EXPECT_THAT((*reverse)["reason"].get<std::string>(), HasSubstr("listener bind failed"));
  EXPECT_NE(run.summary["assessment"]["result"], "pass");
  // The engine's own line stands under the engine errors of the report.
  const std::string page = console.request("GET", "/api/reports/" + run.run_id + "/file/report.html").response.body;
  EXPECT_THAT(page, HasSubstr("<dt>Engine errors</dt><dd>listener bind failed: Address already in use</dd>"));
}

}  // namespace
}  // namespace skymeter::web
