/*
 * Drives the run manager through starts that succeed, are refused or fail, with small shell
 * scripts in place of the engine, and compares the reply, the run folder, the status record and
 * the queued events with exact expectations. Each test gets a fresh harness from the fixture,
 * whose `hold` script keeps a run active while the test looks at it. A test that needs a finished
 * run waits for its end before it reads the final record or the files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/errors.hpp"
#include "platform/files.hpp"
#include "runs/run_manager.hpp"
#include "runs/runs_fixtures.hpp"

namespace skymeter::runs {
namespace {

using ::testing::ElementsAre;
using testing::keys_of;
using testing::ManagerHarness;

// The whole text of "metrics.csv" right after a start, so a renamed or moved column or a line end
// other than CRLF fails the comparison.
const char* const header_row =
    "timestamp_utc,engine,direction_label,stream,interval_start_s,interval_end_s,interval_duration_s,"
    "transfer_bytes,bandwidth_bps,bandwidth_mbps,jitter_ms,lost_packets,total_packets,loss_percent,pps,rtt_ms,"
    "latency_mean_ms,latency_min_ms,latency_max_ms,latency_stdev_ms,rps,retransmits,cwnd_bytes,clock_sync_errors,"
    "is_summary,transfer_value_text,transfer_unit_text,summary_role,raw_line\r\n";

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.timings.stop_wait = std::chrono::milliseconds(500);
    harness.create();
    // With exec, sleep takes over the shell's own process, so a signal sent to the child's pid
    // reaches the sleep and no second process stays behind.
    hold = harness.script("hold", "exec sleep 30\n");
  }

  ManagerHarness harness;
  std::string hold;
};

TEST_F(LaunchTest, AStartWritesTheFirstFourFilesAndTheRunningStatus) {
  Json request = testing::client_request();
  request["source_node"] = "Zürich";
  const Json reply = harness.start({hold, "-c", "127.0.0.1"}, request);
  const std::string run_id = reply["run_id"];
  const std::string command = hold + " -c 127.0.0.1";
  // Compared as text, so the order of the keys and the lack of spaces count as well as the values.
  EXPECT_EQ(to_wire_json(reply), R"({"ok":true,"run_id":")" + run_id + R"(","run_name":")" + run_id +
                                     R"(","command":")" + command + R"("})");

  const auto folder = harness.run_folder(run_id);
  EXPECT_EQ(testing::read_text(folder / "request.json"), to_file_json(request));
  EXPECT_NE(testing::read_text(folder / "request.json").find("\"source_node\": \"Z\\u00fcrich\""), std::string::npos);
  EXPECT_EQ(testing::read_text(folder / "command.txt"), command + "\n");
  EXPECT_EQ(testing::read_text(folder / "raw.txt"), "");
  EXPECT_EQ(testing::read_text(folder / "metrics.csv"), header_row);

  const Json status = harness.manager->get_status();
  // ElementsAre also checks the order, so a new key in the running record has to be added here at
  // its exact place.
  EXPECT_THAT(keys_of(status),
              ElementsAre("state", "role", "pid", "run_id", "run_name", "started_at_utc", "command", "updated_at_utc",
                          "active", "request", "elapsed_s", "phase", "duration", "progress_pct"));
  EXPECT_EQ(status["state"], "running");
  EXPECT_EQ(status["role"], "client");
  EXPECT_EQ(status["command"], command);
  EXPECT_EQ(status["started_at_utc"], testing::FIXED_UTC);
  EXPECT_EQ(status["phase"], "starting");
  // The wire text tells 0.0 from 0, a difference that comparing the two as numbers could hide.
  EXPECT_EQ(to_wire_json(status["progress_pct"]), "0.0");

  auto events = harness.all_events();
  // The reset with the new run's id and request must come before the first status, which already
  // says that the run is active.
  ASSERT_EQ(testing::event_types(events), (std::vector<std::string>{"reset", "status"}));
  EXPECT_EQ(*events[0].data, to_wire_json(Json::object({{"run_id", run_id}, {"request", request}})));
  EXPECT_EQ(events[1].data_json()["active"], true);
  EXPECT_EQ(events[1].data_json()["request"], request);
}

TEST_F(LaunchTest, ASecondStartIsRefusedAndTouchesNothing) {
  const Json first = harness.start({hold}, testing::client_request());
  const Json status_before = harness.manager->get_status();
  const auto events_before = harness.all_events().size();
  // The active run is a client, yet a server start is refused too: one running process blocks both
  // entry points.
  for (const char* entry : {"client", "server"}) {
    try {
      if (std::string(entry) == "client") {
        harness.manager->start_client(Json::object());
      } else {
        harness.manager->start_server(Json::object());
      }
      ADD_FAILURE() << entry << " start was accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::state_conflict) << entry;
      EXPECT_EQ(error.message(), "An iPerf process is already running on this node") << entry;
    }
  }
  EXPECT_EQ(harness.all_events().size(), events_before);
  Json status_after = harness.manager->get_status();
  EXPECT_EQ(status_after["run_id"], first["run_id"]);
  EXPECT_EQ(status_after["updated_at_utc"], status_before["updated_at_utc"]);
  // Still the one name taken by the first start: a refused start uses up none.
  EXPECT_EQ(harness.names, 1);
}

TEST_F(LaunchTest, ARejectedPayloadCreatesNothing) {
  try {
    // The text under "reject" must come back unchanged as the message of an invalid_value error.
    harness.manager->start_client(Json::object({{"reject", "Engine must be iPerf 2 or iPerf 3"}}));
    ADD_FAILURE() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
    EXPECT_EQ(error.message(), "Engine must be iPerf 2 or iPerf 3");
  }
  EXPECT_TRUE(std::filesystem::is_empty(harness.paths.REPORTS_ROOT));
  EXPECT_TRUE(harness.all_events().empty());
}

TEST_F(LaunchTest, AChildThatCannotStartLeavesNoRunFolderAndNoChangedStatus) {
  const Json status_before = harness.manager->get_status();
  harness.set_command({(harness.folder / "bin" / "missing-iperf3").string(), "-c", "127.0.0.1"},
                      testing::client_request());
  try {
    harness.manager->start_client(Json::object());
    ADD_FAILURE() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::not_found);
    EXPECT_THAT(error.message(), ::testing::HasSubstr("No such file or directory"));
  }
  // The id that the first start of a fresh harness takes, written out because a failed start
  // returns no reply to read it from. Its folder must be gone while the parent folder stays.
  const auto folder = harness.run_folder("20260101_000000_test_1_a0000001");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder.parent_path()));
  EXPECT_EQ(harness.manager->get_status(), status_before);
  EXPECT_TRUE(harness.all_events().empty());

  // The next start is accepted.
  const Json reply = harness.start({hold}, testing::client_request());
  // The failed start used up name 1, so this run is number 2.
  EXPECT_EQ(reply["run_id"], "20260101_000000_test_2_a0000002");
}

TEST_F(LaunchTest, AnExistingRunFolderIsAnOtherFailure) {
  // Made beforehand under the id that the coming start will take, so that the launch runs into it.
  const auto folder = harness.run_folder("20260101_000000_test_1_a0000001");
  std::filesystem::create_directories(folder);
  harness.set_command({hold}, testing::client_request());
  try {
    harness.manager->start_client(Json::object());
    ADD_FAILURE() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_THAT(error.message(), ::testing::HasSubstr("File exists"));
  }
  // The folder is still there and empty: a failed launch neither writes into nor removes a folder
  // that it did not create.
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  EXPECT_EQ(harness.manager->get_status()["state"], "idle");
}

TEST_F(LaunchTest, TheRunningRecordReplacesTheLastFinalRecordWhole) {
  const std::string quick = harness.script("quick", "echo 'connection refused'\nexit 3\n");
  const Json first = harness.start({quick}, testing::client_request());
  harness.wait_for_end(first["run_id"]);
  // Both keys must be present first, or their absence from the running record below would prove
  // nothing.
  ASSERT_TRUE(harness.manager->get_status().contains("exit_code"));
  ASSERT_TRUE(harness.manager->get_status().contains("failure_reason"));
  harness.start({hold}, testing::client_request());
  EXPECT_THAT(keys_of(harness.manager->get_status()),
              ElementsAre("state", "role", "pid", "run_id", "run_name", "started_at_utc", "command", "updated_at_utc",
                          "active", "request", "elapsed_s", "phase", "duration", "progress_pct"));
}

TEST_F(LaunchTest, ALocalServerRunShowsNeitherDurationNorProgress) {
  harness.start({hold}, testing::server_request());
  const Json status = harness.manager->get_status();
  // The running record of a client without its last two keys, "duration" and "progress_pct"; the
  // other twelve keep their order.
  EXPECT_THAT(keys_of(status), ElementsAre("state", "role", "pid", "run_id", "run_name", "started_at_utc", "command",
                                           "updated_at_utc", "active", "request", "elapsed_s", "phase"));
  EXPECT_EQ(status["role"], "server");
}

TEST_F(LaunchTest, TheEngineStartsInTheProgramFolderWithNoInput) {
  // At end of input `read` fails at once and the echo runs; an input left open without data would
  // keep the script waiting instead.
  const std::string probe = harness.script("where", "pwd\nread line || echo 'no input'\n");
  const Json reply = harness.start({probe}, testing::server_request());
  auto events = harness.wait_for_end(reply["run_id"]);
  std::vector<std::string> lines;
  for (const auto& event : events) {
    if (event.event == "raw") lines.push_back(event.data_json()["line"]);
  }
  EXPECT_THAT(lines, ElementsAre(harness.paths.APP_ROOT.string(), "no input"));
}

// The child may be gone before the start returns. The reply is still ok, and the failure shows
// only in the data of the complete event.
TEST_F(LaunchTest, AnEngineThatExitsAtOnceStillLaunches) {
  const std::string quick = harness.script("reject", "echo 'iperf3: parameter error - bad option' >&2\nexit 1\n");
  const Json reply = harness.start({quick}, testing::client_request());
  EXPECT_EQ(reply["ok"], true);
  auto events = harness.wait_for_end(reply["run_id"]);
  EXPECT_EQ(testing::ManagerHarness::complete_data(events)["state"], "failed");
}

TEST_F(LaunchTest, RunFoldersAndFilesAreOwnerOnlyWhateverTheUmask) {
  // The umask belongs to the whole process and 0 masks nothing, so the modes seen are those the
  // code asked for. It is put back only after the run has ended, because files are written until
  // then.
  const mode_t previous = ::umask(0);
  const Json reply = harness.start({harness.script("short", testing::iperf3_udp_lines(1))}, testing::client_request());
  harness.wait_for_end(reply["run_id"]);
  ::umask(previous);
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(harness.paths.STATE_ROOT)) {
    const auto mode = static_cast<unsigned>(entry.symlink_status().permissions());
    if (entry.is_directory()) {
      EXPECT_EQ(mode, 0700u) << entry.path();
    } else {
      ++files;
      EXPECT_EQ(mode, 0600u) << entry.path();
    }
  }
  // The seven files that go into the bundle and the bundle itself. The count also keeps the loop
  // from passing on an empty tree.
  EXPECT_EQ(files, 8u);
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(harness.paths.REPORTS_ROOT).permissions()), 0700u);
}

TEST_F(LaunchTest, AReportsFolderLeftOpenToOthersIsNarrowedAtTheNextStart) {
  std::filesystem::permissions(harness.paths.REPORTS_ROOT, std::filesystem::perms(0755));
  // SetUp has already created the folder once; this second create() meets it with mode 0755 and
  // must bring it back to 0700.
  harness.create();
  EXPECT_EQ(static_cast<unsigned>(std::filesystem::status(harness.paths.REPORTS_ROOT).permissions()), 0700u);
}

}  // namespace
}  // namespace skymeter::runs
