// The built console stopped in every way it can be stopped while a real iPerf 3 test runs: the run
// folder is complete afterwards, a console started again on the same state lists the run, and the
// run says after how long of its planned time it stopped, held against the engine's own closing
// lines in its "raw.txt"; a newer copy that takes over says so in its start-up lines. The browser
// opener outlives the console.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/regex.hpp"
#include "console_process.hpp"
#include "engine_fixtures.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Console;
using testing::ConsoleOptions;
using testing::find_run_folder;
using testing::on_state;
using testing::RUN_FILES;
using testing::SingleInstance;

constexpr int PLANNED_SECONDS = 30;

enum class StopKind { stop_route, interrupt, terminate, quit, hand_over };

struct StopCase {
  const char* name;
  StopKind kind;
};

std::vector<std::string> file_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Waits until the running test has its first measurement; false when it never comes.
bool wait_for_measurement(const Console& console) {
  for (int attempt = 0; attempt < 400; ++attempt) {
    const Json status = console.json("GET", "/api/status");
    if (status.value("phase", "") == "active") return true;
    if (status["active"] != true) return false;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// A number as the console writes it in its texts: printf's "%g".
std::string g_form(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// The end of the span of the engine's closing totals ("[  5]   0.00-3.01   sec ... sender"), the last
// such line of its output.
std::optional<double> engine_total_span(const std::string& raw) {
  static const Regex total(R"(\[\s*(?:\d+|SUM)\]\s+0\.0+-(\d+\.\d+)\s+sec.*)");
  std::optional<double> span;
  for (const std::string& line : testing::text_lines(raw)) {
    if (line.find("sender") == std::string::npos && line.find("receiver") == std::string::npos) continue;
    if (auto match = total.full_match(line)) span = std::stod(std::string(*match->group(1)));
  }
  return span;
}

class ConsoleStopDuringARun : public ::testing::TestWithParam<StopCase> {};

TEST_P(ConsoleStopDuringARun, LeavesAllEightRunFilesAndAListedRunThatSaysHowFarItGot) {
  const StopKind kind = GetParam().kind;
  testing::Iperf3Listener listener;
  skymeter::testing::TempFolder instance_home;
  Console console(testing::with_instance_record(
      instance_home.path(), kind == StopKind::hand_over ? SingleInstance::on : SingleInstance::off));
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  const HttpResult launched =
      console.request("POST", "/api/run", to_wire_json(testing::udp_test_payload(listener.port(), PLANNED_SECONDS)));
  ASSERT_EQ(launched.response.status, 202) << launched.response.body;
  const std::string run_id = parse_json(launched.response.body)["run_id"];
  ASSERT_TRUE(wait_for_measurement(console)) << console.json("GET", "/api/status");
  // A few intervals in, far from the planned end.
  std::this_thread::sleep_for(1500ms);

  // A newer copy on the same port and the same state takes over from the running one; a console that
  // ended is started again on its state.
  ConsoleOptions again = on_state(console.state_dir());
  again.environment["XDG_DATA_HOME"] = instance_home.path().string();
  std::unique_ptr<Console> newer;
  switch (kind) {
    case StopKind::stop_route:
      EXPECT_EQ(console.json("POST", "/api/stop", "{}")["message"], "Stop requested");
      ASSERT_TRUE(testing::wait_until([&] { return console.json("GET", "/api/status")["active"] == false; }, 30s));
      break;
    case StopKind::interrupt:
      console.send_signal(SIGINT);
      break;
    case StopKind::terminate:
      console.send_signal(SIGTERM);
      break;
    case StopKind::quit:
      EXPECT_EQ(console.request("POST", "/api/system/shutdown", "{}").response.status, 200);
      break;
    case StopKind::hand_over:
      newer = std::make_unique<Console>(testing::on_port(again, console.port()));
      break;
  }
  if (kind != StopKind::stop_route) {
    ASSERT_EQ(console.wait_for_exit(40s), 0) << console.standard_error();
    if (!newer) newer = std::make_unique<Console>(again);
    ASSERT_TRUE(newer->wait_until_serving()) << newer->standard_error();
  }

  const std::filesystem::path folder = find_run_folder(console.state_dir(), run_id);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(file_names(folder), RUN_FILES);
  EXPECT_EQ(parse_json(testing::read_text(folder / "summary.json"))["status"], "stopped");
  const std::string raw = testing::read_text(folder / "raw.txt");
  const std::optional<double> span = engine_total_span(raw);
  ASSERT_TRUE(span) << raw;
  const std::string stopped = "Test stopped after " + g_form(*span) + " s of " + std::to_string(PLANNED_SECONDS) + " s";
  const std::string narrative = testing::narrative_of(testing::read_text(folder / "report.html"));
  EXPECT_THAT(narrative, HasSubstr(" using iPerf 3. " + stopped + "."));
  EXPECT_THAT(narrative, Not(HasSubstr("for 30 seconds")));

  // The newer copy of a hand-over listens on the earlier copy's port, which the first console's
  // address names.
  const Console& serving = kind == StopKind::stop_route || kind == StopKind::hand_over ? console : *newer;
  const Json reports = serving.json("GET", "/api/reports")["reports"];
  ASSERT_EQ(reports.size(), 1u) << reports;
  EXPECT_EQ(reports[0]["run_id"], run_id);
  EXPECT_EQ(reports[0]["status"], "stopped");
  EXPECT_EQ(reports[0]["files"], Json(RUN_FILES));
  EXPECT_EQ(reports[0]["assessment_reason"], stopped);

  if (kind == StopKind::hand_over) {
    const std::string on_port = std::to_string(console.port());
    const std::string pid = std::to_string(console.pid());
    EXPECT_THAT(newer->standard_output(),
                HasSubstr("Existing Orbitline iPerf instance detected on port " + on_port + " (PID " + pid +
                          ").\nStopped the running test " + run_id +
                          " of the previous Orbitline iPerf instance (PID " + pid + ").\nPort " + on_port +
                          " released.\n"));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryWayToStop, ConsoleStopDuringARun,
                         ::testing::Values(StopCase{"stop_route", StopKind::stop_route},
                                           StopCase{"interrupt", StopKind::interrupt},
                                           StopCase{"terminate", StopKind::terminate},
                                           StopCase{"quit", StopKind::quit},
                                           StopCase{"hand_over", StopKind::hand_over}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleBrowser, TheOpenerOutlivesTheConsoleInASessionOfItsOwn) {
  skymeter::testing::TempFolder bin;
  const auto marks = bin.path();
  // An opener that, like one running the browser in the foreground, stays until it is told to go.
  std::ofstream(bin.path() / "xdg-open") << "#!/bin/sh\n"
                                         << "echo $$ > '" << (marks / "pid").string() << "'\n"
                                         << "i=0; while [ ! -e '" << (marks / "go").string()
                                         << "' ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i+1)); done\n"
                                         << "echo \"$1\" > '" << (marks / "done").string() << "'\n";
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  ConsoleOptions options;
  options.open_browser = true;
  options.environment = {{"PATH", bin.path().string() + ":" + std::string(std::getenv("PATH"))}};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  for (int attempt = 0; attempt < 500 && !std::filesystem::exists(marks / "pid"); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  const std::string pid_text = testing::read_text(marks / "pid");
  ASSERT_FALSE(pid_text.empty());
  const int opener = std::stoi(pid_text);

  console.send_signal(SIGTERM);
  EXPECT_EQ(console.wait_for_exit(20s), 0) << console.standard_error();
  // Still there once the console has gone, and in a session of its own, beyond its Ctrl+C.
  EXPECT_EQ(::kill(opener, 0), 0);
  EXPECT_EQ(::getsid(opener), opener);
  std::ofstream(marks / "go").put('\n');
  for (int attempt = 0; attempt < 500 && !std::filesystem::exists(marks / "done"); ++attempt) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(testing::read_text(marks / "done"), console.url("") + "\n") << "the opener did its work to the end";
}

}  // namespace
}  // namespace skymeter::web
