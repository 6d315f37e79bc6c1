/*
 * Covers the ways a run is brought to an end from outside: a requested stop, a stop at shutdown
 * that waits for the files, and the watcher that ends client runs which stay silent or overrun.
 * Small shell scripts play the engine and differ in how they react to the break event, when they
 * exit and who keeps their output open. Each test creates its manager after SetUp has shortened
 * the timings, starts a script, and judges the outcome by the events and by the real time taken.
 * Scripts that must be ready before the stop print a line, and the test waits for it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/processes.hpp"
#include "runs/run_manager.hpp"
#include "runs/runs_fixtures.hpp"

namespace skymeter::runs {
namespace {

using ::testing::ElementsAre;
using testing::keys_of;
using testing::ManagerHarness;

using Seconds = std::chrono::duration<double>;

class StoppingTest : public ::testing::Test {
 protected:
  // These values explain the bounds in the tests: 0.6 s from the break event to the kill, a look
  // by the watcher each 0.1 s, 1 s for a first measurement and 0.5 s beyond the planned duration.
  // No manager is made here, so a test could still change them.
  void SetUp() override {
    harness.timings.stop_wait = std::chrono::milliseconds(600);
    harness.timings.watch_period = std::chrono::milliseconds(100);
    harness.timings.startup_limit_s = 1.0;
    harness.timings.duration_grace_s = 0.5;
  }

  ManagerHarness harness;
};

TEST_F(StoppingTest, StopWithoutARunChangesNothing) {
  RunManager& manager = harness.create();
  const Json before = manager.get_status();
  EXPECT_EQ(to_wire_json(manager.stop()), R"({"ok":true,"message":"No managed iPerf process is running"})");
  // The whole status is compared, so even its update time must stay the same.
  EXPECT_EQ(manager.get_status(), before);
  EXPECT_TRUE(harness.all_events().empty());
}

TEST_F(StoppingTest, StopMovesToStoppingAndTheRunEndsStopped) {
  harness.create();
  const Json reply = harness.start({harness.script("hold", "exec sleep 30\n")}, testing::client_request());
  // Kept from before the stop, to compare the fields that must carry over.
  const Json running = harness.manager->get_status();
  // Moves the fake wall clock by one second, so the "stopping" status must show 00:00:01.5 while
  // the start time stays at 00:00:00.5.
  harness.clocks.wall_seconds = testing::FIXED_SECONDS + 1;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(to_wire_json(harness.manager->stop()),
            R"({"ok":true,"message":"Stop requested","run_id":")" + reply["run_id"].get<std::string>() + R"("})");
  auto events = harness.wait_for_end(reply["run_id"]);
  // Far below the 30 s sleep, so the engine was ended and did not run out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  // Guards the index below: the third event of the run is the change to "stopping".
  ASSERT_GE(events.size(), 3u);
  const Json stopping = events[2].data_json();
  EXPECT_EQ(events[2].event, "status");
  EXPECT_THAT(keys_of(stopping),
              ElementsAre("state", "role", "pid", "run_id", "run_name", "started_at_utc", "command", "updated_at_utc"));
  EXPECT_EQ(stopping["state"], "stopping");
  for (const char* key : {"role", "pid", "started_at_utc", "command", "run_name"}) {
    EXPECT_EQ(stopping[key], running[key]) << key;
  }
  EXPECT_EQ(stopping["updated_at_utc"], "2026-01-01T00:00:01.500000Z");
  EXPECT_EQ(events.back().data_json()["state"], "stopped");
}

TEST_F(StoppingTest, AChildThatIgnoresTheBreakEventIsKilledAfterTheWait) {
  harness.create();
  // An ignored signal stays ignored across exec, so the sleep that replaces the shell does not
  // react to INT either. The "ready" line is printed after the trap is set and serves as the third
  // event awaited below.
  const Json reply = harness.start({harness.script("stubborn", "trap '' INT\necho ready\nexec sleep 30\n")},
                                   testing::client_request());
  // The stop comes once the engine ignores the break event.
  while (harness.manager->get_events_since(harness.mark, 5.0).size() < 3) {
  }
  const auto started = std::chrono::steady_clock::now();
  harness.manager->stop();
  const auto waited = std::chrono::steady_clock::now() - started;
  // Slightly under the 600 ms wait to allow for timer tolerance; a much shorter time would mean
  // that the kill did not wait.
  EXPECT_GE(waited, std::chrono::milliseconds(550));
  EXPECT_LT(waited, std::chrono::seconds(3));
  auto events = harness.wait_for_end(reply["run_id"]);
  const Json complete = ManagerHarness::complete_data(events);
  EXPECT_EQ(complete["state"], "stopped");
  // The negative code shows that the process was ended by signal 9 and did not leave by itself.
  EXPECT_EQ(complete["exit_code"], -9);
}

TEST_F(StoppingTest, StopAfterTheChildExitedSendsNoSignal) {
  harness.create();
  // The engine itself ends at once; its output stays open while a helper it left behind sleeps.
  const std::string marker = (harness.folder / "helper-done").string();
  const Json reply = harness.start({harness.script("leaves-helper", "(sleep 1; touch '" + marker + "') &\nexit 0\n")},
                                   testing::client_request());
  // The wait below ends once this process is gone, although the run is still open because the
  // helper holds its output.
  const int pid = harness.manager->get_status()["pid"];
  while (platform::process_alive(pid)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The run is not finalised yet, so the stop is accepted and recorded even though the engine has
  // already exited.
  EXPECT_EQ(harness.manager->stop()["message"], "Stop requested");
  EXPECT_EQ(harness.manager->get_status()["state"], "stopping");
  auto events = harness.wait_for_end(reply["run_id"]);
  // The file is made by the helper's last step, so its presence shows that nothing cut the helper
  // short.
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(ManagerHarness::complete_data(events)["state"], "stopped");
  // The engine's own exit code is kept; the requested stop alone makes the state "stopped".
  EXPECT_EQ(ManagerHarness::complete_data(events)["exit_code"], 0);
}

TEST_F(StoppingTest, AStopAtShutDownReturnsOnlyOnceTheRunFolderIsComplete) {
  harness.create();
  EXPECT_TRUE(harness.manager->stop_and_wait_until_finalised(std::chrono::seconds(5))) << "no run: nothing to wait for";
  // The engine takes a moment to leave after the break event, as iPerf does when it reports.
  const Json reply = harness.start(
      {harness.script("lingers", "trap 'sleep 0.3; exit 1' INT\necho ready\nwhile :; do sleep 0.05; done\n")},
      testing::client_request());
  // Stopping before "ready" could reach the shell before its trap is set, and the slow exit would
  // not be exercised.
  while (harness.manager->get_events_since(harness.mark, 5.0).size() < 3) {
  }
  // The engine needs about 0.3 s to leave, which is within the 600 ms wait, so it exits through
  // its trap and is not killed.
  EXPECT_TRUE(harness.manager->stop_and_wait_until_finalised(std::chrono::seconds(10)));
  // Nothing is awaited here: the files are all there when the stop returns.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(harness.run_folder(reply["run_id"]))) {
    files.push_back(entry.path().filename().string());
  }
  // A directory is listed in no particular order, so the names are sorted before the comparison.
  std::sort(files.begin(), files.end());
  EXPECT_THAT(files, ElementsAre("command.txt", "manifest.sha256", "metrics.csv", "raw.txt", "report.html",
                                 "report_bundle.zip", "request.json", "summary.json"));
  // The status is final as well: its exit code of 1 does not turn a requested stop into a failure.
  const Json status = harness.manager->get_status();
  EXPECT_EQ(status["state"], "stopped");
  EXPECT_EQ(status["active"], false);
}

TEST_F(StoppingTest, AStopAtShutDownWaitsNoLongerThanItsBound) {
  harness.create();
  // A helper in a session of its own keeps the output open, so the reader cannot finish for a while;
  // it says "ready" only once it is out of the group that the stop signals.
  const Json reply = harness.start(
      {harness.script("holds-output", "setsid sh -c 'echo ready; exec sleep 2' &\nexec sleep 30\n")},
      testing::client_request());
  // Once "ready" has arrived the helper has its own session and holds the output for about 2 s.
  while (harness.manager->get_events_since(harness.mark, 5.0).size() < 3) {
  }
  const auto started = std::chrono::steady_clock::now();
  // False says that the bound ran out before the run was finalised.
  EXPECT_FALSE(harness.manager->stop_and_wait_until_finalised(std::chrono::milliseconds(300)));
  const auto waited = Seconds(std::chrono::steady_clock::now() - started).count();
  EXPECT_GE(waited, 0.3);
  // Below the helper's 2 s, so a stop that waited for the output to close would fail here.
  EXPECT_LT(waited, 1.8) << "waited for the helper";
  // The run still ends by itself once the helper lets the output go.
  auto events = harness.wait_for_end(reply["run_id"]);
  EXPECT_EQ(ManagerHarness::complete_data(events)["state"], "stopped");
}

// Every kind of client test is watched, not only those against a public server.
const char* const CLIENT_TEST_MODES[] = {"public", "adhoc", "saved"};

// The runs share one manager, so each must end fully before the next mode starts; start() moves
// the mark past the events of the run before.
TEST_F(StoppingTest, TheWatcherEndsAClientRunWithoutMeasurement) {
  harness.create();
  for (const char* mode : CLIENT_TEST_MODES) {
    SCOPED_TRACE(mode);
    Json request = testing::client_request();
    request["test_mode"] = mode;
    const auto started = std::chrono::steady_clock::now();
    const Json reply = harness.start({harness.script("silent", "exec sleep 30\n")}, request);
    auto events = harness.wait_for_end(reply["run_id"]);
    const auto took = Seconds(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(took, 1.0);
    // Even the limit plus the 1 s report interval plus one watch period, about 2.1 s, stays below
    // this.
    EXPECT_LT(took, 2.5);
    const Json status = events.back().data_json();
    EXPECT_EQ(status["state"], "failed");
    EXPECT_EQ(status["failure_reason"], "startup_timeout");
    // The reason must reach the stored summary as well as the last status.
    EXPECT_EQ(ManagerHarness::complete_data(events)["summary"]["failure_reason"], "startup_timeout");
  }
}

TEST_F(StoppingTest, TheStartupLimitWaitsForTheFirstReportInterval) {
  harness.create();
  Json request = testing::client_request();
  // An engine that reports each 2.5 s cannot show a measurement within 1 s, so the interval
  // extends the limit, here to 3.5 s.
  request["interval"] = 2.5;
  // Silent for 2 s, longer than the 1 s limit, then a first report within limit plus interval.
  const std::string body = "sleep 2\necho '[  5]   0.00-2.50   sec   305 KBytes  1.00 Mbits/sec  245  '\nexit 0\n";
  const Json reply = harness.start({harness.script("slow", body)}, request);
  auto events = harness.wait_for_end(reply["run_id"]);
  const Json status = events.back().data_json();
  EXPECT_EQ(status["state"], "completed") << to_wire_json(status);
  EXPECT_FALSE(status.contains("failure_reason"));
}

// The script loops without end and prints measurements from the start, so the start-up limit is
// met and the overrun is what ends the run. A duration of 1 plus the grace of 0.5 puts the limit
// at 1.5 s.
TEST_F(StoppingTest, TheWatcherEndsAClientRunThatOverrunsItsDuration) {
  harness.create();
  for (const char* mode : CLIENT_TEST_MODES) {
    SCOPED_TRACE(mode);
    Json request = testing::client_request("iperf3", "udp", 1);
    request["test_mode"] = mode;
    std::string body = "i=0\nwhile true; do\n";
    body += "  echo \"[  5]   $i.00-$((i+1)).00   sec   122 KBytes  1.00 Mbits/sec  98\"\n";
    body += "  i=$((i+1)); sleep 0.1\ndone\n";
    const Json reply = harness.start({harness.script("endless", body)}, request);
    auto events = harness.wait_for_end(reply["run_id"]);
    const Json status = events.back().data_json();
    EXPECT_EQ(status["state"], "failed");
    EXPECT_EQ(status["failure_reason"], "run_timeout");
    // Past the duration plus the grace when the watcher looked; rounding to 2 decimals may give 1.5 itself.
    EXPECT_GE(status["measurement_elapsed_s"].get<double>(), 1.5);
  }
}

TEST_F(StoppingTest, AReasonFromTheOutputOutlivesTheWatcher) {
  harness.create();
  Json request = testing::client_request();
  request["test_mode"] = "public";
  // After its one line the script is silent for longer than the start-up limit, which by itself
  // would give startup_timeout; the reason read from the output has to stay.
  const Json reply = harness.start({harness.script("busy", "echo 'server busy'\nexec sleep 30\n")}, request);
  auto events = harness.wait_for_end(reply["run_id"]);
  EXPECT_EQ(events.back().data_json()["failure_reason"], "server_busy");
}

TEST_F(StoppingTest, ListenerRunsAreNotWatched) {
  harness.create();
  // Longer than the start-up limit without a measurement, yet no watcher ends it: a listener waits
  // for clients by design.
  const Json reply = harness.start({harness.script("slow", "sleep 1.6\n")}, testing::server_request());
  auto events = harness.wait_for_end(reply["run_id"]);
  const Json status = events.back().data_json();
  // A listener that ends with code 0 and no measurement counts as completed, where a client would
  // have failed.
  EXPECT_EQ(status["state"], "completed");
  EXPECT_FALSE(status.contains("failure_reason"));
  EXPECT_EQ(ManagerHarness::complete_data(events)["exit_code"], 0);
}

TEST_F(StoppingTest, AClientRunWithoutPlannedDurationHasNoRunTimeout) {
  harness.create();
  // The null duration leaves the watcher nothing to compare the measured time with.
  Json request = testing::client_request("iperf3", "udp", nullptr);
  std::string body = "for i in 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19; do\n";
  // Twenty rows at 0.1 s each take about 2 s, after which the script ends by itself with code 0.
  body += "  echo \"[  5]   $i.00-$((i+1)).00   sec   122 KBytes  1.00 Mbits/sec  98\"\n  sleep 0.1\ndone\n";
  const Json reply = harness.start({harness.script("unbounded", body)}, request);
  auto events = harness.wait_for_end(reply["run_id"]);
  const Json status = events.back().data_json();
  EXPECT_EQ(status["state"], "completed");
  EXPECT_FALSE(status.contains("failure_reason"));
}

}  // namespace
}  // namespace skymeter::runs
