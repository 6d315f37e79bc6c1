// The built console killed without warning (SIGKILL) while a real engine test runs against a real
// listener on 127.0.0.1: the engine goes with it, the listener is free for the next test, and the
// next start finishes the killed run from the output it left. A second console beside a running one
// leaves the running test's folder alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console_process.hpp"
#include "engine_fixtures.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using testing::Console;
using testing::LoopbackListener;
using testing::on_state;
using testing::RUN_FILES;
using testing::status_once_ended;

Json tcp_test(const std::string& engine, unsigned short port, int duration_s) {
  return Json{{"engine", engine},        {"test_mode", "adhoc"}, {"destination", "127.0.0.1"},
              {"port", port},            {"protocol", "tcp"},    {"duration", duration_s},
              {"interval", 1},           {"source_bind", "127.0.0.1"}};
}

// Waits until the running test has measured for `seconds`; its status then, or null when it ended.
Json status_after_measuring(const Console& console, double seconds) {
  for (int attempt = 0; attempt < 600; ++attempt) {
    const Json status = console.json("GET", "/api/status");
    if (status["active"] != true) return nullptr;
    if (status.value("measurement_elapsed_s", 0.0) >= seconds) return status;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// True once the process is gone, or has ended and only waits to be reaped by whoever adopted it.
bool ended_within(int pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// The engine's own interval rows of its output ("[  5]   1.00-2.00   sec  2.95 GBytes  25.3 Gbits/sec"),
// read by a rule of this test's own: their rates in Mbit/s.
std::vector<double> interval_rates_mbps(const std::string& raw) {
  static const std::regex row(R"(^\[\s*\d+\]\s+(\d+\.\d+)-\s*(\d+\.\d+)\s+sec\s+\S+\s+\S*Bytes\s+(\S+)\s+([KMG]?)bits/sec)");
  std::vector<double> rates;
  for (const std::string& line : testing::text_lines(raw)) {
    std::smatch match;
    if (!std::regex_search(line, match, row)) continue;
    if (line.find("sender") != std::string::npos || line.find("receiver") != std::string::npos) continue;
    const double scale = match[4] == "G" ? 1000.0 : match[4] == "M" ? 1.0 : match[4] == "K" ? 0.001 : 0.000001;
    rates.push_back(std::stod(match[3]) * scale);
  }
  return rates;
}

struct EngineCase {
  const char* name;
  const char* engine;
};

class ConsoleKilledDuringARun : public ::testing::TestWithParam<EngineCase> {};

TEST_P(ConsoleKilledDuringARun, TheEngineGoesWithItAndTheNextStartFinishesTheRun) {
  const std::string engine = GetParam().engine;
  LoopbackListener listener(engine);
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const HttpResult launched = console.request("POST", "/api/run", to_wire_json(tcp_test(engine, listener.port(), 10)));
  ASSERT_EQ(launched.response.status, 202) << launched.response.body;
  const std::string run_id = parse_json(launched.response.body)["run_id"];
  // The connection thread that launched the test ended long ago: the engine outlives it.
  const Json running = status_after_measuring(console, 2.0);
  ASSERT_FALSE(running.is_null()) << console.json("GET", "/api/status");
  const int engine_pid = running["pid"];

  console.send_signal(SIGKILL);
  EXPECT_EQ(console.wait_for_exit(10s), -SIGKILL);
  EXPECT_TRUE(ended_within(engine_pid, 1s)) << "the engine outlived the killed console";

  Console restarted(on_state(console.state_dir()));
  ASSERT_TRUE(restarted.wait_until_serving()) << restarted.standard_error();
  const HttpResult next = restarted.request("POST", "/api/run", to_wire_json(tcp_test(engine, listener.port(), 1)));
  ASSERT_EQ(next.response.status, 202) << next.response.body;
  const Json next_end = status_once_ended(restarted, parse_json(next.response.body)["run_id"]);
  EXPECT_EQ(next_end["state"], "completed") << next_end;
  EXPECT_NE(next_end.value("failure_reason", ""), "server_busy");

  const Json reports = restarted.json("GET", "/api/reports")["reports"];
  const auto killed = std::find_if(reports.begin(), reports.end(), [&](const Json& entry) { return entry["run_id"] == run_id; });
  ASSERT_NE(killed, reports.end()) << reports;
  EXPECT_EQ((*killed)["status"], "failed");
  EXPECT_EQ((*killed)["files"], Json(RUN_FILES));
  EXPECT_EQ((*killed)["assessment_reason"], "Test failed: the console stopped unexpectedly while the test ran");

  const HttpResult summary_reply = restarted.request("GET", "/api/reports/" + run_id + "/summary");
  ASSERT_EQ(summary_reply.response.status, 200) << summary_reply.response.body;
  const Json summary = parse_json(summary_reply.response.body);
  EXPECT_EQ(summary["status"], "failed");
  EXPECT_EQ(summary["failure_reason"], "console_stopped");
  EXPECT_EQ(summary["exit_code"], nullptr);

  const HttpResult raw = restarted.request("GET", "/api/reports/" + run_id + "/file/raw.txt");
  ASSERT_EQ(raw.response.status, 200);
  const std::vector<double> rates = interval_rates_mbps(raw.response.body);
  ASSERT_GE(rates.size(), 2u) << raw.response.body;
  double total = 0.0;
  for (double rate : rates) total += rate;
  EXPECT_EQ(summary["overall"]["sample_count"], rates.size());
  EXPECT_NEAR(summary["overall"]["average_throughput_mbps"].get<double>(), total / rates.size(), 1e-3 * total / rates.size())
      << raw.response.body;
}

INSTANTIATE_TEST_SUITE_P(BothEngines, ConsoleKilledDuringARun,
                         ::testing::Values(EngineCase{"iperf3", "iperf3"}, EngineCase{"iperf2", "iperf2"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleStartedBesideARunningOne, LeavesTheRunningTestsFolderAlone) {
  LoopbackListener listener("iperf3");
  Console running;
  ASSERT_TRUE(running.wait_until_serving()) << running.standard_error();
  const HttpResult launched = running.request("POST", "/api/run", to_wire_json(tcp_test("iperf3", listener.port(), 5)));
  ASSERT_EQ(launched.response.status, 202) << launched.response.body;
  const std::string run_id = parse_json(launched.response.body)["run_id"];
  ASSERT_FALSE(status_after_measuring(running, 1.0).is_null());

  // Another port, the same state folder, no single-instance guard: nothing tells it the run goes on
  // but the run folder itself.
  Console beside(on_state(running.state_dir()));
  ASSERT_TRUE(beside.wait_until_serving()) << beside.standard_error();
  EXPECT_EQ(beside.json("GET", "/api/reports")["reports"], Json::array());
  EXPECT_EQ(running.json("GET", "/api/status")["active"], true);

  const Json end = status_once_ended(running, run_id);
  EXPECT_EQ(end["state"], "completed") << end;
  const Json summary = running.json("GET", "/api/reports/" + run_id + "/summary");
  EXPECT_EQ(summary["status"], "completed");
  EXPECT_FALSE(summary.contains("failure_reason")) << summary;
}

}  // namespace
}  // namespace skymeter::web
