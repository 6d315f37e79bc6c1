/*
 * Drives a real RunManager with small shell scripts in place of an engine and checks what the run
 * leaves behind: the queue of events, the final status, and the files in the run folder. A test
 * starts a script through the harness, waits for the end of that run and then compares events,
 * status and files with each other. Where timing matters, the script blocks on a release file, so
 * that a test can look at the status or move the harness clock at a known point of the output. The
 * cases cover ordinary ends, failure reasons, stops, progress figures, errors inside the console
 * itself, masking of a key, and links planted in the run folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "runs/run_manager.hpp"
#include "runs/runs_fixtures.hpp"

namespace skymeter::runs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::keys_of;
using testing::ManagerHarness;
using ::testing::Not;

// Keys of a final status in the order in which they must appear. The tests compare them as a
// sequence, so a key that moves fails them as surely as one that is missing.
const std::vector<std::string> final_keys = {
    "state",        "run_id",    "run_name",         "role",          "duration", "elapsed_s", "measurement_elapsed_s",
    "progress_pct", "exit_code", "completed_at_utc", "updated_at_utc"};

// Takes the list by value, so final_keys itself stays unchanged. The reason comes after the fixed
// keys, and callers append "active" after it.
std::vector<std::string> with_reason(std::vector<std::string> keys) {
  keys.push_back("failure_reason");
  return keys;
}

// Builds an iperf3 style interval line one second long: metric_line(1) covers 1.00-2.00 sec. The
// two trailing spaces matter, because raw.txt must keep them while the raw_line of a metric event
// must not have them.
std::string metric_line(int second) {
  return "[  5]   " + std::to_string(second) + ".00-" + std::to_string(second + 1) +
         ".00   sec   122 KBytes  1.00 Mbits/sec  98  ";
}

// Gives each test its own manager, and gives scripts a way to pause until the test has seen what
// it needs.
class OutputReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The short wait is set before create() builds the manager. It keeps the tests that stop a run
    // quick.
    harness.timings.stop_wait = std::chrono::milliseconds(500);
    harness.create();
  }

  // Runs a script to its end and returns the events of the run.
  std::vector<EventRecord> run_script(const std::string& body, Json request, std::string* run_id = nullptr) {
    // The counter gives each script a file name of its own, such as engine1 and then engine2,
    // since the table tests start several runs with one harness.
    const std::string path = harness.script("engine" + std::to_string(++scripts), body);
    const Json reply = harness.start({path}, std::move(request));
    if (run_id != nullptr) *run_id = reply["run_id"];
    return harness.wait_for_end(reply["run_id"]);
  }

  // A file whose appearance lets a waiting script go on.
  std::string release_file() const { return (harness.folder / "release").string(); }
  // Shell text that polls for the file every 0.02 s. The short sleep also matters for a script
  // with a trap: a shell runs its trap between commands, so one long sleep could delay the answer
  // to a signal.
  std::string wait_for_release() const { return "while [ ! -e '" + release_file() + "' ]; do sleep 0.02; done\n"; }
  void release() const { testing::write_text(release_file(), ""); }

  // Polls the queue without blocking, every 10 ms for up to 20 s, and looks at the events after
  // harness.mark. Seeing an event proves that the reader has got that far in the output, which a
  // fixed sleep could not prove.
  void wait_for_event(const std::string& type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& event : harness.manager->get_events_since(harness.mark, 0.0)) {
        if (event.event == type) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // FAIL() leaves this function but not the calling test, and it compiles here because the
    // function returns void.
    FAIL() << "no " << type << " event";
  }

  ManagerHarness harness;
  int scripts = 0;
};

TEST_F(OutputReaderTest, ACompletedRunQueuesItsEventsInOrderAndWritesEveryFile) {
  std::string run_id;
  // Adds two awkward lines after the measurements: an empty one, and one that ends in a carriage
  // return and a line feed.
  auto events = run_script(testing::iperf3_udp_lines(2) + "echo\nprintf 'iperf Done.\\r\\n'\n",
                           testing::client_request("iperf3", "udp", 2), &run_id);
  // A metric event directly follows the raw event of the line it was read from. The complete event
  // comes before the last status, so a reader that sees the final status has already had the
  // summary.
  EXPECT_EQ(testing::event_types(events),
            (std::vector<std::string>{"reset", "status", "raw", "raw", "raw", "raw", "metric", "raw", "metric", "raw",
                                      "raw", "complete", "status"}));
  // Compares the wire text itself, which also pins the order of the members. Index 3 is the second
  // raw event, after reset, status and the first raw line.
  EXPECT_EQ(*events[3].data, R"({"run_id":")" + run_id +
                                 R"(","line":"[  5] local 127.0.0.1 port 41627 connected to 127.0.0.1 port 5201"})");
  EXPECT_EQ(events[9].data_json()["line"], "");
  EXPECT_EQ(events[10].data_json()["line"], "iperf Done.");
  const Json metric = events[6].data_json();
  EXPECT_THAT(keys_of(metric), ElementsAre("run_id", "metric"));
  EXPECT_EQ(metric["metric"]["engine"], "iperf3");
  EXPECT_EQ(metric["metric"]["raw_line"], "[  5]   0.00-1.00   sec   122 KBytes  1.00 Mbits/sec  98");

  const Json complete = ManagerHarness::complete_data(events);
  EXPECT_THAT(keys_of(complete), ElementsAre("run_id", "state", "exit_code", "summary"));
  EXPECT_EQ(complete["state"], "completed");
  EXPECT_EQ(complete["exit_code"], 0);
  EXPECT_THAT(keys_of(complete["summary"]),
              ElementsAre("status", "exit_code", "generated_at_utc", "request", "overall", "assessment"));

  const Json last_status = events.back().data_json();
  // "active" comes last because it follows the stored keys in the status record.
  std::vector<std::string> expected_keys = final_keys;
  expected_keys.push_back("active");
  EXPECT_EQ(keys_of(last_status), expected_keys);
  EXPECT_EQ(last_status["state"], "completed");
  EXPECT_EQ(last_status["active"], false);
  // The wire text tells 100.0 from 100, so the figure must stay a floating-point number.
  EXPECT_EQ(to_wire_json(last_status["progress_pct"]), "100.0");
  EXPECT_EQ(last_status["completed_at_utc"], testing::FIXED_UTC);

  const auto folder = harness.run_folder(run_id);
  const std::string raw = testing::read_text(folder / "raw.txt");
  // The lines before and after the empty one show that it was kept, and that the carriage return
  // of the last line was dropped.
  EXPECT_THAT(raw, HasSubstr("\n" + metric_line(1) + "\n\niperf Done.\n"));
  EXPECT_THAT(raw, Not(HasSubstr("\r")));
  const std::string csv = testing::read_text(folder / "metrics.csv");
  // Three line ends are the header and one row for each of the two measured seconds. The equal
  // count of carriage returns shows that the CSV uses two-character line ends, unlike raw.txt.
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\r'), 3);
  EXPECT_THAT(csv, HasSubstr("\r\n2026-01-01T00:00:00.500000Z,iperf3,"));
  const Json summary = parse_json(testing::read_text(folder / "summary.json"));
  // The file and the complete event must carry the same summary, so a reader of either gets the
  // same result.
  EXPECT_EQ(summary, complete["summary"]);
}

// One engine run and the end it must lead to. The lines are echoed inside single quotes, so they
// must not contain a single quote themselves.
struct EndCase {
  const char* name;
  std::vector<std::string> lines;
  int exit_code;
  // An empty string leaves the test mode of the request as the fixture made it.
  const char* test_mode;
  const char* run_type;
  // Appends one measurement after the lines, which separates runs that yielded figures from runs
  // that did not.
  bool with_metric;
  const char* state;
  const char* reason;  // empty: none
};

TEST_F(OutputReaderTest, FailureHintsAndEndRulesSettleStateAndReason) {
  // Neighbouring rows often differ in one point. The two "nothing to see" rows have the same
  // output and exit code 0, and the test mode alone turns no_measurement_data into
  // server_unavailable. Other rows show that a hint in the output fails a run even with exit code
  // 0 and a measurement, and that a server, unlike a client, may end without one.
  const EndCase cases[] = {
      {"capital refusal, then busy replaces it, then time-out changes nothing",
       {"CONNECTION REFUSED", "iperf3: error - the server is busy running a test. try again later", "timeout"},
       1,
       "saved",
       "client",
       false,
       "failed",
       "server_busy"},
      {"refusal and time-out on one line",
       {"tcp connect failed: Connection refused; timed out"},
       1,
       "saved",
       "client",
       false,
       "failed",
       "server_unavailable"},
      {"time-out alone fails a run with measurements and exit 0",
       {"control socket timeout"},
       0,
       "saved",
       "client",
       true,
       "failed",
       "startup_timeout"},
      {"no measurement on a saved domain",
       {"nothing to see"},
       0,
       "saved",
       "client",
       false,
       "failed",
       "no_measurement_data"},
      {"no measurement against a public server",
       {"nothing to see"},
       0,
       "public",
       "client",
       false,
       "failed",
       "server_unavailable"},
      {"an engine that rejects its command, whose usage text names time-outs",
       {"iperf3: parameter error - invalid report interval (min = 0.1, max = 60 seconds)", "",
        "Usage: iperf3 [-s|-c host] [options]", "  --rcv-timeout #           idle timeout for receiving data",
        "  --connect-timeout #       timeout for control connection setup (ms)"},
       1,
       "saved",
       "client",
       false,
       "failed",
       "command_rejected"},
      {"iPerf 2 warns of an unknown option, then runs a test that yields figures",
       {"iperf: unrecognized option `--bounceback-request"},
       0,
       "saved",
       "client",
       true,
       "failed",
       "command_rejected"},
      {"exit 1 without hint or measurement is an engine error",
       {"iperf3: error - something new"},
       1,
       "saved",
       "client",
       false,
       "failed",
       "engine_error"},
      {"a local server without measurement completes",
       {"Server listening on 5201"},
       0,
       "",
       "server",
       false,
       "completed",
       ""},
      {"a clean client run completes", {}, 0, "adhoc", "client", true, "completed", ""},
  };
  for (const auto& c : cases) {
    std::string body;
    // The time-out row, for example, becomes an echo of "control socket timeout", an echo of the
    // line for 0.00-1.00 sec, and "exit 0".
    for (const auto& line : c.lines) body += "echo '" + line + "'\n";
    if (c.with_metric) body += "echo '" + metric_line(0) + "'\n";
    body += "exit " + std::to_string(c.exit_code) + "\n";
    Json request = std::string(c.run_type) == "server" ? testing::server_request() : testing::client_request();
    if (*c.test_mode != '\0') request["test_mode"] = c.test_mode;
    auto events = run_script(body, request);
    const Json complete = ManagerHarness::complete_data(events);
    const Json status = harness.manager->get_status();
    EXPECT_EQ(complete["state"], c.state) << c.name;
    EXPECT_EQ(status["state"], c.state) << c.name;
    EXPECT_EQ(complete["exit_code"], c.exit_code) << c.name;
    if (*c.reason == '\0') {
      // Without a reason the key must be absent, not present with an empty value.
      EXPECT_FALSE(status.contains("failure_reason")) << c.name;
      EXPECT_FALSE(complete["summary"].contains("failure_reason")) << c.name;
    } else {
      EXPECT_EQ(status["failure_reason"], c.reason) << c.name;
      // The reason must be the last key of the summary, which is why back() is enough to find it.
      EXPECT_EQ(keys_of(complete["summary"]).back(), "failure_reason") << c.name;
      EXPECT_EQ(complete["summary"]["failure_reason"], c.reason) << c.name;
      std::vector<std::string> expected = with_reason(final_keys);
      expected.push_back("active");
      EXPECT_EQ(keys_of(status), expected) << c.name;
    }
  }
}

TEST_F(OutputReaderTest, AStoppedRunKeepsAReasonSeenBeforeTheStop) {
  // The trap turns the interrupt into an ordinary exit with code 1. The release file is not
  // created in this test, so the script runs until it is stopped.
  const std::string path = harness.script("busy", "trap 'exit 1' INT\necho 'server busy'\n" + wait_for_release());
  const Json reply = harness.start({path}, testing::client_request());
  // The stop must come after the busy line has been read. Otherwise the run could end with no
  // reason to keep.
  wait_for_event("raw");
  EXPECT_EQ(harness.manager->stop()["message"], "Stop requested");
  auto events = harness.wait_for_end(reply["run_id"]);
  const Json complete = ManagerHarness::complete_data(events);
  EXPECT_EQ(complete["state"], "stopped");
  // The code is the one chosen by the trap. The state is still "stopped" and not "failed", because
  // the stop was asked for.
  EXPECT_EQ(complete["exit_code"], 1);
  EXPECT_EQ(complete["summary"]["failure_reason"], "server_busy");
  EXPECT_EQ(harness.manager->get_status()["failure_reason"], "server_busy");
}

TEST_F(OutputReaderTest, AClientStoppedBeforeAnyMeasurementHasNoReason) {
  // With exec, sleep takes the place of the shell, so the signal reaches the process directly and
  // no shell stands between to report another code.
  const Json reply = harness.start({harness.script("hold", "exec sleep 30\n")}, testing::client_request());
  harness.manager->stop();
  auto events = harness.wait_for_end(reply["run_id"]);
  const Json status = events.back().data_json();
  // The expected keys leave out failure_reason. A client that ends by itself without a measurement
  // gets one, but a stop explains the lack of figures.
  std::vector<std::string> expected_keys = final_keys;
  expected_keys.push_back("active");
  EXPECT_EQ(keys_of(status), expected_keys);
  EXPECT_EQ(status["state"], "stopped");
  // A process ended by a signal is reported as the negative signal number, here SIGINT, which is
  // 2.
  EXPECT_EQ(status["exit_code"], -2);
}

// The duration is Json so that a row can pass null for a run without a planned end. The two
// expected figures are wire text, which fixes their decimals too.
struct ProgressCase {
  const char* name;
  Json duration;
  int exit_code;
  // Seconds by which the harness clock is moved between the first measurement and the end of the
  // run.
  double measured;
  const char* progress;
  const char* measurement_elapsed;
};

TEST_F(OutputReaderTest, FinalProgressFollowsStateAndPlannedDuration) {
  // A clock that stands still makes the figures exact. Real time spent on starting the script does
  // not count.
  harness.clocks.monotonic_fixed = true;
  const ProgressCase cases[] = {
      {"completed with 9.2 of 10 s measured", 10, 0, 9.2, "100.0", "9.2"},
      {"failed after 5 of 10 s", 10, 1, 5.0, "50.0", "5.0"},
      {"failed after 12 of 10 s", 10, 1, 12.0, "100.0", "12.0"},
      {"completed without a planned duration", nullptr, 0, 3.0, "0.0", "3.0"},
  };
  for (const auto& c : cases) {
    // The file left by the row before would let the next script run straight through, and it could
    // end before the clock is moved.
    std::remove(release_file().c_str());
    harness.clocks.monotonic = 100.0;
    const std::string path =
        harness.script("progress" + std::to_string(++scripts), "echo '" + metric_line(0) + "'\n" + wait_for_release() +
                                                                   "exit " + std::to_string(c.exit_code) + "\n");
    Json request = testing::client_request();
    request["duration"] = c.duration;
    const Json reply = harness.start({path}, request);
    // The measurement has to begin while the clock shows 100.0. Moving the clock earlier would
    // shorten the measured time.
    wait_for_event("metric");
    // With 5.0 the clock ends at 105.0, and 5 of 10 s gives 50.0 percent for a failed run. With
    // 12.0 the share would be 120, so it is capped at 100.0. A completed run shows 100.0 even
    // after 9.2 s, and without a duration there is nothing to divide by, so the figure stays 0.0.
    harness.clocks.monotonic = 100.0 + c.measured;
    release();
    auto events = harness.wait_for_end(reply["run_id"]);
    const Json status = events.back().data_json();
    EXPECT_EQ(to_wire_json(status["progress_pct"]), c.progress) << c.name;
    EXPECT_EQ(to_wire_json(status["measurement_elapsed_s"]), c.measurement_elapsed) << c.name;
    // Both times are equal here because the clock shows 100.0 at the start of the run as well as
    // at the first measurement.
    EXPECT_EQ(status["elapsed_s"], status["measurement_elapsed_s"]) << c.name;
    EXPECT_EQ(status["duration"], c.duration) << c.name;
  }
}

TEST_F(OutputReaderTest, ARunWithoutMeasurementShowsZeroFigures) {
  // A server may complete without a measurement, so the run is no failure and yet has no start of
  // measurement to count from. The figures must then be zeros, not absent or null.
  auto events = run_script("echo hello\n", testing::server_request());
  const Json status = events.back().data_json();
  EXPECT_EQ(status["state"], "completed");
  EXPECT_EQ(status["duration"], nullptr);
  EXPECT_EQ(to_wire_json(status["measurement_elapsed_s"]), "0.0");
  EXPECT_EQ(to_wire_json(status["progress_pct"]), "0.0");
}

TEST_F(OutputReaderTest, TheLiveViewShowsPhaseAndCappedProgress) {
  harness.clocks.monotonic_fixed = true;
  harness.clocks.monotonic = 100.0;
  // The first line is plain text, so the run has output but no measurement yet. After the release
  // one measurement arrives, and the sleep keeps the run alive while the status is read.
  const std::string path = harness.script(
      "live", "echo warming up\n" + wait_for_release() + "echo '" + metric_line(0) + "'\nexec sleep 30\n");
  Json request = testing::client_request("iperf3", "udp", 10);
  harness.start({path}, request);
  wait_for_event("raw");
  Json status = harness.manager->get_status();
  EXPECT_EQ(status["phase"], "starting");
  // Until a measurement is seen, the key for its elapsed time is left out and not shown as zero.
  EXPECT_FALSE(status.contains("measurement_elapsed_s"));
  release();
  wait_for_event("metric");
  struct Case {
    double measured;
    const char* progress;
    const char* elapsed;
  };
  // 9.95 of 10 s would be 99.5 percent, but a live run stops at 99.0, so that 100.0 is left for
  // the end. 4.999 s is rounded to 5.0 while the progress keeps 49.99. The difference for 2.675
  // lies just below that value in binary, hence 2.67. A clock that runs backwards gives zeros, not
  // negative figures.
  for (const Case& c : {Case{9.95, "99.0", "9.95"}, Case{4.999, "49.99", "5.0"}, Case{2.675, "26.75", "2.67"},
                        Case{-1.0, "0.0", "0.0"}}) {
    harness.clocks.monotonic = 100.0 + c.measured;
    status = harness.manager->get_status();
    EXPECT_THAT(keys_of(status), ElementsAre("state", "role", "pid", "run_id", "run_name", "started_at_utc", "command",
                                             "updated_at_utc", "active", "request", "elapsed_s", "phase", "duration",
                                             "measurement_elapsed_s", "progress_pct"));
    EXPECT_EQ(status["phase"], "active");
    EXPECT_EQ(to_wire_json(status["progress_pct"]), c.progress) << c.measured;
    EXPECT_EQ(to_wire_json(status["measurement_elapsed_s"]), c.elapsed) << c.measured;
  }
  // The script would otherwise sleep on for 30 s after the checks.
  harness.manager->stop();
}

TEST_F(OutputReaderTest, ASummaryFailureLeavesTheFallbackSummaryAndTheRunStillEnds) {
  Json request = testing::client_request();
  // A word where a number is needed lets the run itself succeed and makes the work on its summary
  // fail afterwards.
  request["udp_payload"] = "many";
  std::string run_id;
  auto events = run_script("echo '" + metric_line(0) + "'\n", request, &run_id);
  const Json complete = ManagerHarness::complete_data(events);
  EXPECT_EQ(complete["state"], "completed");
  // The fallback keeps the state and exit code of the run, and holds the request as it was sent
  // together with the error text. Comparing wire text also checks the order of these members.
  EXPECT_EQ(to_wire_json(complete["summary"]),
            to_wire_json(Json::object({{"status", "completed"},
                                       {"exit_code", 0},
                                       {"request", request},
                                       {"error", "udp_payload must be a whole number"}})));
  std::vector<EventRecord> errors;
  for (const auto& event : events) {
    if (event.event == "error") errors.push_back(event);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(*errors[0].data, R"({"run_id":")" + run_id +
                                 R"(","message":"Report finalization failed: udp_payload must be a whole number"})");
  const auto folder = harness.run_folder(run_id);
  // The fallback is written to disk too, so the folder has a summary that agrees with the event.
  // The page, manifest and bundle, which come from a finished report, are absent.
  EXPECT_EQ(testing::read_text(folder / "summary.json"), to_file_json(complete["summary"]));
  EXPECT_FALSE(std::filesystem::exists(folder / "report.html"));
  EXPECT_FALSE(std::filesystem::exists(folder / "manifest.sha256"));
  EXPECT_FALSE(std::filesystem::exists(folder / "report_bundle.zip"));
  // The error is also written to raw.txt under a heading of its own, which sets it apart from the
  // lines of the engine.
  EXPECT_THAT(testing::read_text(folder / "raw.txt"), HasSubstr("\n[web-console error]\n"));
  EXPECT_THAT(testing::read_text(folder / "raw.txt"), HasSubstr("invalid value: udp_payload must be a whole number\n"));
  EXPECT_EQ(harness.manager->get_status()["active"], false);
  // A later start is never refused because this run could not be finalised.
  harness.start({harness.script("next", "exit 0\n")}, testing::server_request());
}

TEST_F(OutputReaderTest, AReaderFailureStopsAndReapsTheEngine) {
  Json request = testing::client_request();
  // This value breaks the reader while the engine is still running, unlike a summary error, which
  // comes after the engine has ended.
  request["interval"] = "fast";
  const std::string path = harness.script("stuck", "echo started\nexec sleep 30\n");
  const Json reply = harness.start({path}, request);
  // The process id has to be read now, while the run is active, because the final status no longer
  // has it.
  const int pid = harness.manager->get_status()["pid"];
  const auto started = std::chrono::steady_clock::now();
  auto events = harness.wait_for_end(reply["run_id"], 20);
  // The engine would sleep for 30 s, so an end within 10 s shows that it was stopped and not
  // waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(platform::process_alive(pid));
  const Json complete = ManagerHarness::complete_data(events);
  EXPECT_EQ(complete["state"], "failed");
  // The reader failed before it could settle an exit code, so the code is null, not the number of
  // a signal.
  EXPECT_EQ(complete["exit_code"], nullptr);
  EXPECT_EQ(complete["summary"]["status"], "failed");
  EXPECT_EQ(complete["summary"]["failure_reason"], "console_error");
  const Json status = harness.manager->get_status();
  EXPECT_EQ(status["failure_reason"], "console_error");
  EXPECT_EQ(status["message"], "The console could not follow the test: could not convert string to float: 'fast'");
  bool error_seen = false;
  for (const auto& event : events) {
    if (event.event == "error") {
      EXPECT_EQ(event.data_json()["message"], "could not convert string to float: 'fast'");
      error_seen = true;
    }
  }
  EXPECT_TRUE(error_seen);
  const std::string raw = testing::read_text(harness.run_folder(reply["run_id"]) / "raw.txt");
  // The heading is 21 characters long with its two line ends. Finding it at position 0 shows that
  // no engine output was written before the failure.
  EXPECT_EQ(raw.substr(0, 21), "\n[web-console error]\n");
  EXPECT_THAT(raw, ::testing::EndsWith("\ninvalid value: could not convert string to float: 'fast'\n"));
}

TEST_F(OutputReaderTest, RawTxtKeepsEveryLineWithOneLineEndAndTheLastAsWritten) {
  std::string run_id;
  // Mixes the line ends an engine may print: a carriage return with line feed, an empty line, a
  // carriage return alone, a line feed alone, and no end at all after "last".
  auto events = run_script("printf 'first\\r\\n\\r\\nthird\\rfourth\\nlast'\n", testing::server_request(), &run_id);
  std::vector<std::string> lines;
  for (const auto& event : events) {
    if (event.event == "raw") lines.push_back(event.data_json()["line"]);
  }
  EXPECT_THAT(lines, ElementsAre("first", "", "third", "fourth", "last"));
  // Each kind of end becomes one line feed, and the last line gets none because the engine printed
  // none.
  EXPECT_EQ(testing::read_text(harness.run_folder(run_id) / "raw.txt"), "first\n\nthird\nfourth\nlast");
}

TEST_F(OutputReaderTest, APermitKeyPrintedByTheEngineIsMaskedEverywhere) {
  const std::string secret = "secretKEY123";
  // Prints the key in two places, once quoted in a sentence and once as the label of a measurement
  // line, so masking has to work inside parsed output as well.
  const std::string path = harness.script(
      "listener", "echo \"Permit key is '" + secret + "' (timeout in 20.0 seconds)\"\necho \"[" + secret +
                      "(1)] 0.0000-1.0000 sec  1.57 GBytes  13.5 Gbits/sec\"\necho \"$1\" >/dev/null\n");
  const Json reply = harness.start({path, "-s", "--permit-key=" + secret}, testing::server_request("iperf2", "tcp"));
  auto events = harness.wait_for_end(reply["run_id"]);
  for (const auto& event : events) EXPECT_THAT(*event.data, Not(HasSubstr(secret))) << event.event;
  const auto folder = harness.run_folder(reply["run_id"]);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // The archive holds compressed bytes, in which a text search could miss the key. The loose
    // files in the folder are searched instead.
    if (entry.path().filename() == "report_bundle.zip") continue;
    EXPECT_THAT(testing::read_text(entry.path()), Not(HasSubstr(secret))) << entry.path();
  }
  EXPECT_THAT(testing::read_text(folder / "raw.txt"), HasSubstr("Permit key is '********'"));
  EXPECT_THAT(to_wire_json(harness.manager->get_status()), Not(HasSubstr(secret)));
}

TEST_F(OutputReaderTest, LinksPlantedDuringARunAreReplacedOrLeftOutNeverWrittenThrough) {
  const auto outside = harness.folder / "outside";
  testing::write_text(outside / "victim.html", "outside page");
  testing::write_text(outside / "secret.txt", "outside secret");
  // The harness names the first run of a manager so; the engine plants its links before any output.
  const auto run = harness.run_folder("20260101_000000_test_1_a0000001");
  // Plants three links: one at the name of a file the run will write, one to a file under an
  // unused name, and one to a folder.
  const std::string plant = "ln -s '" + (outside / "victim.html").string() + "' '" + (run / "report.html").string() +
                            "'\nln -s '" + (outside / "secret.txt").string() + "' '" + (run / "extra.txt").string() +
                            "'\nln -s '" + outside.string() + "' '" + (run / "tree").string() + "'\n";
  std::string run_id;
  run_script(plant + testing::iperf3_udp_lines(1), testing::client_request("iperf3", "udp", 1), &run_id);
  // If the run had another folder, the links would lie elsewhere and the checks below would prove
  // nothing, so the test ends here.
  ASSERT_EQ(harness.run_folder(run_id), run);

  EXPECT_EQ(testing::read_text(outside / "victim.html"), "outside page");
  EXPECT_EQ(testing::read_text(outside / "secret.txt"), "outside secret");
  // The link must have given way to a real file. Writing through it would have changed the page
  // outside.
  EXPECT_FALSE(std::filesystem::is_symlink(run / "report.html"));
  EXPECT_THAT(testing::read_text(run / "report.html"), HasSubstr("<html"));
  std::vector<std::string> hashed;
  std::istringstream manifest(testing::read_text(run / "manifest.sha256"));
  // A manifest line is 64 hex digits, two spaces and the name, so the name starts at position 66.
  for (std::string line; std::getline(manifest, line);) hashed.push_back(line.substr(66));
  EXPECT_THAT(hashed,
              ElementsAre("command.txt", "metrics.csv", "raw.txt", "report.html", "request.json", "summary.json"));
  // The listing has the manifest and the bundle in addition to the hashed files, but neither the
  // planted file link nor the folder link.
  EXPECT_EQ(harness.manager->list_reports()[0]["files"],
            Json::array({"command.txt", "manifest.sha256", "metrics.csv", "raw.txt", "report.html", "report_bundle.zip",
                         "request.json", "summary.json"}));
}

}  // namespace
}  // namespace skymeter::runs
