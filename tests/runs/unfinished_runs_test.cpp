// Run folders that a console left without their summary, finished at the next start: from the
// engine output they hold, exactly as the reader would have read it, and never a folder that a
// running console still writes or one reached through a link.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/validators.hpp"
#include "platform/files.hpp"
#include "platform/folder_lock.hpp"
#include "runs/run_manager.hpp"
#include "runs/runs_fixtures.hpp"

namespace skymeter::runs {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ManagerHarness;
using testing::read_text;
using testing::write_text;

// Sorted by name, because the tests compare it as a whole with the sorted result of file_names and
// with the files of a listing entry.
const std::vector<std::string> RUN_FILES = {"command.txt", "manifest.sha256",   "metrics.csv",  "raw.txt",
                                            "report.html", "report_bundle.zip", "request.json", "summary.json"};
// What the launch writes before the engine runs, and the reader while it runs.
const std::vector<std::string> LAUNCH_FILES = {"command.txt", "metrics.csv", "raw.txt", "request.json"};

// Sorts because the order of a directory_iterator is unspecified. Links and subfolders are
// included, so a leftover of any kind makes a comparison with RUN_FILES fail.
std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// "metrics.csv" split into its rows, each without its CR LF.
std::vector<std::string> csv_rows(const std::string& text) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  // Each pass takes the text up to the next CR LF and moves past both characters: "a\r\nb\r\nc"
  // gives "a" and "b" here and leaves "c" for the check below.
  for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    rows.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  // Keeps a last row that has no line end, as a write cut short leaves it. Text ending in CR LF
  // adds no empty row, and empty text gives no rows.
  if (start < text.size()) rows.push_back(text.substr(start));
  return rows;
}

// Drops the time stamp but keeps the comma: "t,1,2" becomes ",1,2". The row must contain a comma,
// otherwise substr throws out_of_range.
std::string without_first_field(const std::string& row) { return row.substr(row.find(',')); }

// Leaves the folder as a console killed after the engine's last line leaves it.
void remove_report_files(const fs::path& folder) {
  // What remains of a finished run is LAUNCH_FILES, with the output and the measured rows intact.
  // fs::remove does not fail on a name that is already gone.
  for (const char* name : {"summary.json", "report.html", "manifest.sha256", "report_bundle.zip"}) fs::remove(folder / name);
}

class UnfinishedRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.timings.stop_wait = std::chrono::milliseconds(500);
    harness.create();
  }

  // A finished run of a fake engine that prints the captured output; its folder.
  fs::path finished_run(const std::string& capture, const Json& request) {
    // The script prints a stored capture instead of measuring, so the figures are the same on
    // every run. The single quotes let the path contain spaces.
    const std::string engine =
        harness.script("engine", "cat '" + std::string(SKYMETER_TEST_DATA_DIR) + "/engine-output/" + capture + "'\n");
    const std::string run_id = harness.start({engine}, request)["run_id"];
    harness.wait_for_end(run_id);
    const fs::path folder = harness.run_folder(run_id);
    // The reader and the watcher let the run's record, and its folder's lock, go a moment after the end.
    platform::FolderLock::acquire(folder);
    // The lock acquired above is a temporary that ends with its statement, so this helper no
    // longer holds the folder when the test goes on to finish it.
    return folder;
  }

  // A folder as a launch makes it, with the given engine output, and no summary.
  fs::path unfinished_folder(const std::string& date, const std::string& run_id, const std::string& raw) {
    // Writes no metrics.csv, so the rows have to come from the given output. The run id must have
    // the form of a real one, since a folder with another kind of name is left alone.
    const fs::path folder = harness.paths.REPORTS_ROOT / date / run_id;
    write_text(folder / "request.json", to_file_json(testing::client_request()));
    write_text(folder / "command.txt", "iperf3 -c 127.0.0.1\n");
    write_text(folder / "raw.txt", raw);
    return folder;
  }

  Json summary_of(const fs::path& folder) { return parse_json(read_text(folder / "summary.json")); }

  ManagerHarness harness;
};

// The name becomes the last part of the test's name, so it has to be unique and made of letters,
// digits and underscores.
struct CaptureCase {
  const char* name;
  const char* capture;
  const char* engine;
  const char* protocol;
  int duration;
};

class FinishedFromTheOutput : public UnfinishedRunsTest, public ::testing::WithParamInterface<CaptureCase> {};

TEST_P(FinishedFromTheOutput, GivesTheFiguresTheReaderGaveAndKeepsTheStoredRows) {
  const CaptureCase& row = GetParam();
  // The run is first read live, which gives the reference. Its summary and rows are kept in memory
  // before the report files are removed, and what recovery writes is then compared with them.
  const fs::path folder = finished_run(row.capture, testing::client_request(row.engine, row.protocol, row.duration));
  const Json read_live = summary_of(folder);
  const std::string stored_rows = read_text(folder / "metrics.csv");
  remove_report_files(folder);

  // The return value names the runs that were finished, by their folder names.
  EXPECT_THAT(harness.manager->finish_unfinished_runs(), ElementsAre(folder.filename().string()));

  EXPECT_EQ(file_names(folder), RUN_FILES);
  const Json recovered = summary_of(folder);
  // The output is complete here, yet the run still counts as failed with no exit code, because the
  // folder no longer tells how the engine ended.
  EXPECT_EQ(recovered["status"], "failed");
  EXPECT_EQ(recovered["exit_code"], nullptr);
  EXPECT_EQ(recovered["failure_reason"], "console_stopped");
  EXPECT_EQ(recovered["request"], read_live["request"]);
  // The central check: reading the stored output again gives the same overall figures as reading
  // it live.
  EXPECT_EQ(recovered["overall"], read_live["overall"]);
  // Compares the whole text, so rows that are already complete keep their original time stamps
  // too.
  EXPECT_EQ(read_text(folder / "metrics.csv"), stored_rows);
  EXPECT_NE(read_text(folder / "report.html").find("the console stopped unexpectedly"), std::string::npos);

  const Json listed = harness.manager->list_reports();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["status"], "failed");
  EXPECT_EQ(listed[0]["assessment_reason"], "Test failed: the console stopped unexpectedly while the test ran");
  EXPECT_EQ(listed[0]["files"], Json(RUN_FILES));
  EXPECT_THAT(harness.manager->finish_unfinished_runs(), IsEmpty()) << "a finished run is finished once";
}

// The function at the end names the cases after their name field; without it googletest would
// number them.
INSTANTIATE_TEST_SUITE_P(
    CapturedEngines, FinishedFromTheOutput,
    ::testing::Values(CaptureCase{"iperf3_udp", "iperf3-udp-b1M-l1272-t3-client.txt", "iperf3", "udp", 3},
                      CaptureCase{"iperf3_tcp_two_streams", "iperf3-tcp-P2-t3-client.txt", "iperf3", "tcp", 3},
                      CaptureCase{"iperf2_tcp_enhanced", "iperf2-tcp-e-i1-t3-client.txt", "iperf2", "tcp", 3},
                      CaptureCase{"iperf2_udp", "iperf2-udp-e-b1M-l1272-t3-client.txt", "iperf2", "udp", 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The states of metrics.csv that recovery may meet. In the last two the header is gone as well and
// has to be written again.
enum class StoredCsv { rows_missing, last_row_cut_short, absent, empty };

// kept_rows counts data rows without the header. For a row cut short it counts the whole rows
// before the fragment.
struct CsvCase {
  const char* name;
  StoredCsv stored;
  // Rows (after the header) that kept their stored time stamp.
  std::size_t kept_rows;
};

class StoredRowsShortOfTheOutput : public UnfinishedRunsTest, public ::testing::WithParamInterface<CsvCase> {};

TEST_P(StoredRowsShortOfTheOutput, AreCompletedWithTheTimeOfTheLastOutput) {
  const CsvCase& row = GetParam();
  const fs::path folder = finished_run("iperf3-udp-b1M-l1272-t3-client.txt", testing::client_request("iperf3", "udp", 3));
  const std::vector<std::string> complete = csv_rows(read_text(folder / "metrics.csv"));
  // The header and at least three rows are needed: the cut-short case keeps two rows and takes its
  // fragment from complete[3].
  ASSERT_GE(complete.size(), 4u);
  remove_report_files(folder);
  // The header and the rows kept.
  std::string kept;
  // The bound is inclusive because index 0 is the header: kept_rows 1 copies the header and one
  // row, and 0 the header alone.
  for (std::size_t index = 0; index <= row.kept_rows; ++index) kept += complete[index] + "\r\n";
  switch (row.stored) {
    case StoredCsv::rows_missing:
      write_text(folder / "metrics.csv", kept);
      break;
    case StoredCsv::last_row_cut_short:
      // Adds the first 20 characters of the next row without a line end. The fragment must not
      // survive: that row is expected anew, with the time of the last output.
      write_text(folder / "metrics.csv", kept + complete[row.kept_rows + 1].substr(0, 20));
      break;
    case StoredCsv::absent:
      fs::remove(folder / "metrics.csv");
      break;
    case StoredCsv::empty:
      write_text(folder / "metrics.csv", "");
      break;
  }
  // The time of the last output is the modification time of raw.txt in whole seconds. It is read
  // before recovery runs, so nothing recovery does can shift the expected value.
  const std::string last_output =
      config::utc_iso(platform::WallTime{platform::modification_seconds(folder / "raw.txt"), 0});

  harness.manager->finish_unfinished_runs();

  const std::vector<std::string> rebuilt = csv_rows(read_text(folder / "metrics.csv"));
  // Has to stop the test on a mismatch, because the loop below uses the same index for both lists.
  ASSERT_EQ(rebuilt.size(), complete.size());
  EXPECT_EQ(rebuilt[0], complete[0]) << "header";
  for (std::size_t index = 1; index < complete.size(); ++index) {
    SCOPED_TRACE(index);
    // With kept_rows 1, row 1 must match completely, time stamp included. From row 2 on the
    // measured fields must match, while the time is the one of the last output, as the original
    // stamps are lost.
    if (index <= row.kept_rows) {
      EXPECT_EQ(rebuilt[index], complete[index]);
    } else {
      EXPECT_EQ(without_first_field(rebuilt[index]), without_first_field(complete[index]));
      EXPECT_EQ(rebuilt[index].substr(0, rebuilt[index].find(',')), last_output);
    }
  }
  EXPECT_EQ(file_names(folder), RUN_FILES);
}

INSTANTIATE_TEST_SUITE_P(Stored, StoredRowsShortOfTheOutput,
                         ::testing::Values(CsvCase{"rows_missing", StoredCsv::rows_missing, 1},
                                           CsvCase{"last_row_cut_short", StoredCsv::last_row_cut_short, 2},
                                           CsvCase{"absent", StoredCsv::absent, 0},
                                           CsvCase{"empty", StoredCsv::empty, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnfinishedRunsTest, RowsBeyondWhatTheOutputGivesAreNeverCut) {
  const fs::path folder = finished_run("iperf3-udp-b1M-l1272-t3-client.txt", testing::client_request("iperf3", "udp", 3));
  remove_report_files(folder);
  // The output lost its last lines (a full disk, say): the rows written for them stay.
  const std::string raw = read_text(folder / "raw.txt");
  // Cuts the output just before its second interval line, so it now gives fewer rows than
  // metrics.csv holds.
  write_text(folder / "raw.txt", raw.substr(0, raw.find("[  5]   1.00-2.00")));
  const std::string stored_rows = read_text(folder / "metrics.csv");

  harness.manager->finish_unfinished_runs();

  // Rebuilding the file from the shortened output would lose rows, so the stored text has to stay
  // exactly as it was.
  EXPECT_EQ(read_text(folder / "metrics.csv"), stored_rows);
  EXPECT_EQ(summary_of(folder)["status"], "failed");
}

TEST_F(UnfinishedRunsTest, AFolderLeftBeforeTheEngineRanIsFinishedWithoutMeasurements) {
  // Built by hand because unfinished_folder would also write a raw.txt, and this folder stands for
  // a launch that ended before there was any output.
  const fs::path folder = harness.paths.REPORTS_ROOT / "2026/01/01/20260101_000000_early_00000001";
  write_text(folder / "request.json", to_file_json(testing::client_request()));
  write_text(folder / "command.txt", "iperf3 -c 127.0.0.1\n");

  harness.manager->finish_unfinished_runs();

  EXPECT_EQ(file_names(folder), RUN_FILES);
  // The missing output is created as an empty file, so that a finished run has its full set of
  // files.
  EXPECT_EQ(read_text(folder / "raw.txt"), "");
  EXPECT_EQ(csv_rows(read_text(folder / "metrics.csv")).size(), 1u) << "the header alone";
  const Json summary = summary_of(folder);
  EXPECT_EQ(summary["status"], "failed");
  EXPECT_EQ(summary["failure_reason"], "console_stopped");
  EXPECT_EQ(summary["overall"]["sample_count"], 0);
}

TEST_F(UnfinishedRunsTest, TheReadersOwnNoteIsNoEngineOutput) {
  const std::string interval = "[  5]   0.00-1.00   sec   122 KBytes  1.00 Mbits/sec  0.02 ms  0/98 (0%)  \n";
  // The valid interval line after the note is there to show that reading ends at the note. Without
  // that stop it would count as a second sample.
  const fs::path folder = unfinished_folder("2026/01/01", "20260101_000000_noted_00000002",
                                            interval + "\n[web-console error]\nRun x: the output reader failed\n" +
                                                "[  5]   1.00-2.00   sec   122 KBytes  1.00 Mbits/sec  0.02 ms  0/98 (0%)  \n");

  harness.manager->finish_unfinished_runs();

  EXPECT_EQ(summary_of(folder)["overall"]["sample_count"], 1);
  // One row for the header and one for the interval before the note, in line with the sample count
  // of 1.
  EXPECT_EQ(csv_rows(read_text(folder / "metrics.csv")).size(), 2u);
}

// --- what is left alone -----------------------------------------------------------------------------

TEST_F(UnfinishedRunsTest, TheRunningTestOfThisConsoleIsLeftAlone) {
  // Prints a line first, so the run has output, and then stays alive well beyond the test unless
  // it is stopped.
  const std::string engine = harness.script("engine", "echo started; exec sleep 30\n");
  const std::string run_id = harness.start({engine}, testing::client_request())["run_id"];
  const fs::path folder = harness.run_folder(run_id);

  EXPECT_THAT(harness.manager->finish_unfinished_runs(), IsEmpty());
  // No report files were added, so the run still has just what the launch and the reader wrote.
  EXPECT_EQ(file_names(folder), LAUNCH_FILES);

  harness.manager->stop();
  harness.wait_for_end(run_id);
  // The run reaches its own end and is recorded as "stopped". Had recovery taken it over, it would
  // read "failed".
  EXPECT_EQ(summary_of(folder)["status"], "stopped");
}

// The reasons to leave a folder alone. Each case sets up one of them in a folder that could
// otherwise be finished, so a skipped folder points to that reason.
enum class Left { summary_there, held_by_a_running_console, no_request, not_a_run_name, linked_date_folder, linked_run_folder };

struct LeftCase {
  const char* name;
  Left left;
};

class LeftAlone : public UnfinishedRunsTest, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftAlone, NothingIsWrittenAnywhere) {
  const std::string interval = "[  5]   0.00-1.00   sec   122 KBytes  1.00 Mbits/sec  0.02 ms  0/98 (0%)  \n";
  const fs::path outside = harness.folder.path() / "outside";
  fs::path folder;
  // Declared outside the switch so that the lock lasts until the test ends. Inside a case block it
  // could be gone before recovery runs.
  std::optional<platform::FolderLock> holder;
  switch (GetParam().left) {
    case Left::summary_there:
      folder = unfinished_folder("2026/01/01", "20260101_000000_done_00000003", interval);
      // The short summary lacks almost all fields, yet its presence is enough for the run to count
      // as finished.
      write_text(folder / "summary.json", "{\"status\": \"completed\"}");
      break;
    case Left::held_by_a_running_console:
      folder = unfinished_folder("2026/01/01", "20260101_000000_held_00000004", interval);
      holder = platform::FolderLock::acquire(folder);
      break;
    case Left::no_request:
      folder = unfinished_folder("2026/01/01", "20260101_000000_bare_00000005", interval);
      fs::remove(folder / "request.json");
      break;
    case Left::not_a_run_name:
      folder = unfinished_folder("2026/01/01", "notes by hand", interval);
      break;
    // Here the day folder is the link and the run folder behind it is real. The next case is the
    // reverse: a real day folder with a linked run folder in it.
    case Left::linked_date_folder:
      folder = outside / "20260101_000000_date_00000006";
      // The folder outside gets a request and output like a real unfinished run, so the link is
      // what keeps it from being finished.
      write_text(folder / "request.json", to_file_json(testing::client_request()));
      write_text(folder / "raw.txt", interval);
      fs::create_directories(harness.paths.REPORTS_ROOT / "2026/01");
      fs::create_directory_symlink(outside, harness.paths.REPORTS_ROOT / "2026/01/01");
      break;
    case Left::linked_run_folder:
      folder = outside / "20260101_000000_link_00000007";
      write_text(folder / "request.json", to_file_json(testing::client_request()));
      write_text(folder / "raw.txt", interval);
      fs::create_directories(harness.paths.REPORTS_ROOT / "2026/01/01");
      fs::create_directory_symlink(folder, harness.paths.REPORTS_ROOT / "2026/01/01" / folder.filename());
      break;
  }
  // Taken after the set-up is complete. For the linked cases the path is the real folder outside,
  // so a file written through the link would show up here.
  const std::vector<std::string> before = file_names(folder);

  EXPECT_THAT(harness.manager->finish_unfinished_runs(), IsEmpty());

  EXPECT_EQ(file_names(folder), before);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, LeftAlone,
    ::testing::Values(LeftCase{"summary_there", Left::summary_there},
                      LeftCase{"held_by_a_running_console", Left::held_by_a_running_console},
                      LeftCase{"no_request", Left::no_request}, LeftCase{"not_a_run_name", Left::not_a_run_name},
                      LeftCase{"linked_date_folder", Left::linked_date_folder},
                      LeftCase{"linked_run_folder", Left::linked_run_folder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnfinishedRunsTest, LinksInsideTheRunFolderAreNeitherReadNorWrittenThrough) {
  const fs::path outside = harness.folder.path() / "outside";
  // A valid interval line: if the link were followed, the summary would count one sample instead
  // of none.
  write_text(outside / "output.txt", "[  5]   0.00-1.00   sec   122 KBytes  1.00 Mbits/sec  0.02 ms  0/98 (0%)  \n");
  write_text(outside / "page.html", "kept");
  const fs::path folder = unfinished_folder("2026/01/01", "20260101_000000_links_00000008", "");
  // Frees the name, which unfinished_folder has just used for an empty file, so that the link can
  // take its place.
  fs::remove(folder / "raw.txt");
  fs::create_symlink(outside / "output.txt", folder / "raw.txt");
  fs::create_symlink(outside / "page.html", folder / "report.html");

  harness.manager->finish_unfinished_runs();

  EXPECT_EQ(read_text(outside / "page.html"), "kept");
  // symlink_status looks at the entry itself: the link was replaced by a real file, and the page
  // it pointed to kept its text.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "report.html")));
  EXPECT_EQ(summary_of(folder)["overall"]["sample_count"], 0) << "the linked output is not the run's";
  // The output link, in contrast, stays in place. It is neither read nor replaced by an empty
  // file.
  EXPECT_TRUE(fs::is_symlink(folder / "raw.txt"));
}

}  // namespace
}  // namespace skymeter::runs
