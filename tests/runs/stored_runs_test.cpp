/*
 * Checks how the run manager lists, locates, opens and deletes stored run folders on disk. A test
 * writes folders under the reports root as year/month/day/run id, calls harness.manager, and
 * compares the returned JSON, the error, or what is left on disk. Refusals go through one helper
 * that runs either the look-up or the deletion and checks the error's kind and text. SetUp has to
 * create the harness before a manager call is possible, and a second fixture adds files outside
 * the reports root for the tests that plant links.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "runs/run_manager.hpp"
#include "runs/runs_fixtures.hpp"

namespace skymeter::runs {
namespace {

using ::testing::ElementsAre;
using testing::keys_of;
using testing::ManagerHarness;

// Builds a summary with the fields a listing entry draws on. The given time goes to
// request.started_at_utc while generated_at_utc stays fixed at 2026-02-02, so a listed date of
// 2026-01-01T10:00:00Z shows that the start time was used.
Json full_summary(const std::string& started) {
  Json request = testing::client_request();
  request["domain_name"] = "Lab";
  request["started_at_utc"] = started;
  Json summary = Json::object();
  summary["status"] = "completed";
  summary["exit_code"] = 0;
  summary["generated_at_utc"] = "2026-02-02T00:00:00Z";
  summary["request"] = request;
  // The listing lifts these figures, transfer_totals included, to the top level of its entry. The
  // null jitter has to arrive there as null rather than as 0 or a dropped key.
  summary["overall"] = Json::object({{"average_throughput_mbps", 1.0},
                                     {"average_loss_percent", 0.0},
                                     {"p95_jitter_ms", 0.25},
                                     {"final_server_report_jitter_ms", nullptr},
                                     {"transfer_totals", Json::object({{"sender", Json::object({{"value", 1}})}})}});
  summary["assessment"] =
      Json::object({{"result", "pass"}, {"kind", "scored"}, {"checks", Json::array()}, {"note", ""}});
  return summary;
}

class StoredRunsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness.timings.stop_wait = std::chrono::milliseconds(500);
    harness.create();
  }

  // Stores the text as it is, so a test can plant broken JSON or invalid UTF-8. An empty text
  // means no summary.json at all, which is how a run still in progress looks.
  std::filesystem::path add_run(const std::string& date_path, const std::string& id, const std::string& summary_text) {
    const auto folder = harness.paths.REPORTS_ROOT / date_path / id;
    std::filesystem::create_directories(folder);
    if (!summary_text.empty()) testing::write_text(folder / "summary.json", summary_text);
    return folder;
  }

  std::filesystem::path add_summary(const std::string& date_path, const std::string& id, const Json& summary) {
    return add_run(date_path, id, to_file_json(summary));
  }

  // Keeps the order the manager returned, so comparing with ElementsAre checks the sorting as well
  // as which runs are listed.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& entry : harness.manager->list_reports()) ids.push_back(entry["run_id"]);
    return ids;
  }

  // Takes the id as Json so that numbers, lists and null can be passed like text. An exception
  // other than Error is not caught here and fails the test by itself.
  void expect_failure(const Json& id, ErrorKind kind, const std::string& message, bool delete_it = false) {
    try {
      // Both calls are cast to void because the two branches of a conditional expression need a
      // common type.
      delete_it ? (void)harness.manager->delete_report(id) : (void)harness.manager->report_dir(id);
      ADD_FAILURE() << to_wire_json(id) << " accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), kind) << to_wire_json(id);
      EXPECT_EQ(error.message(), message) << to_wire_json(id);
    }
  }

  ManagerHarness harness;
};

TEST_F(StoredRunsTest, NoReportsFolderListsNothing) {
  // The harness has been created by now, so the folder vanishes under a live manager. The listing
  // has to answer with an empty array, not throw.
  std::filesystem::remove_all(harness.paths.REPORTS_ROOT);
  EXPECT_EQ(harness.manager->list_reports(), Json::array());
}

TEST_F(StoredRunsTest, AnEntryHoldsTwentyKeysInOrder) {
  const auto folder = add_summary("2026/01/01", "run-a", full_summary("2026-01-01T10:00:00Z"));
  testing::write_text(folder / "raw.txt", "");
  // "Zz.txt" is expected ahead of "raw.txt": names sort by byte value, where "Z" (0x5A) comes
  // before "r" (0x72). The folder "sub" made next must not appear among the files.
  testing::write_text(folder / "Zz.txt", "");
  std::filesystem::create_directories(folder / "sub");
  const Json reports = harness.manager->list_reports();
  ASSERT_EQ(reports.size(), 1u);
  // Comparing the serialized text pins the key order and the number format (1.0, not 1), which a
  // comparison of Json values could let through.
  EXPECT_EQ(to_wire_json(reports[0]),
            R"({"run_id":"run-a","date":"2026-01-01T10:00:00Z","status":"completed","domain":"Lab",)"
            R"("transport":"Loopback","transfer_totals":{"sender":{"value":1}},"profile":"Custom","engine":"iPerf 3",)"
            R"("profile_fidelity":"full","protocol":"udp","mode":"time","source":"Node-A","destination":"Node-B",)"
            R"("average_throughput_mbps":1.0,"average_loss_percent":0.0,"p95_jitter_ms":0.25,)"
            R"("final_server_report_jitter_ms":null,"assessment":"pass","assessment_reason":"",)"
            R"("files":["Zz.txt","raw.txt","summary.json"]})");
}

TEST_F(StoredRunsTest, FallbackAndBareSummariesAreListedWithNullFigures) {
  // Has no start time, no generated_at_utc, no overall figures and no assessment. The listing
  // fills these with null or an empty object, and words the reason from the failed status.
  add_run("2026/01/01", "fallback",
          R"({"status":"failed","exit_code":null,)"
          R"("request":{"run_type":"server","node_name":"Me","engine":"iperf2"},"error":"boom"})");
  add_run("2026/01/01", "bare", R"({"generated_at_utc":"2025-12-31T00:00:00Z"})");
  const Json reports = harness.manager->list_reports();
  ASSERT_EQ(reports.size(), 2u);
  // Picks the entries by id, so the field checks hold whatever the order is, and the order gets a
  // check of its own at the end.
  const Json& fallback = reports[0]["run_id"] == "fallback" ? reports[0] : reports[1];
  const Json& bare = reports[0]["run_id"] == "bare" ? reports[0] : reports[1];
  EXPECT_EQ(fallback["date"], nullptr);
  EXPECT_EQ(fallback["transfer_totals"], Json::object());
  EXPECT_EQ(fallback["assessment"], nullptr);
  EXPECT_EQ(fallback["assessment_reason"], "Test failed: the run ended with an error");
  EXPECT_EQ(fallback["engine"], "iperf2");
  EXPECT_EQ(fallback["source"], "Me");
  EXPECT_EQ(fallback["domain"], "");
  // Without a request there is no start time, so the date falls back to generated_at_utc.
  EXPECT_EQ(bare["date"], "2025-12-31T00:00:00Z");
  EXPECT_EQ(bare["domain"], "");
  EXPECT_EQ(bare["profile"], nullptr);
  // A run with a date sorts above one without.
  EXPECT_EQ(reports[0]["run_id"], "bare");
}

TEST_F(StoredRunsTest, TheDomainFollowsTheTestModeWhenNoNameIsGiven) {
  struct Case {
    const char* name;
    Json domain_name;
    Json test_mode;
    Json expected;
  };
  // A given name wins over the mode: "Lab" with "public" stays "Lab". Without a name, "public" and
  // "adhoc" have a label of their own, while "saved", a null mode and a mode that is no text give
  // an empty domain.
  const Case cases[] = {
      {"named domain", "Lab", "public", "Lab"}, {"public server", "", "public", "Public Server"},
      {"ad hoc", "", "adhoc", "Ad Hoc"},        {"saved without a name", "", "saved", ""},
      {"no test mode", nullptr, nullptr, ""},   {"numeric test mode", nullptr, 3, ""},
  };
  int index = 0;
  for (const auto& c : cases) {
    Json summary = full_summary("2026-01-01T00:00:00Z");
    summary["request"]["domain_name"] = c.domain_name;
    summary["request"]["test_mode"] = c.test_mode;
    const std::string id = "domain-" + std::to_string(++index);
    const auto folder = add_summary("2026/01/01", id, summary);
    const Json reports = harness.manager->list_reports();
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0]["domain"], c.expected) << c.name;
    // Removing the folder keeps the listing at one entry per pass, which the size check and
    // reports[0] rely on.
    std::filesystem::remove_all(folder);
  }
}

TEST_F(StoredRunsTest, NewestFirstAndBrokenOrMisplacedSummariesLeftOut) {
  add_summary("2026/01/01", "older", full_summary("2026-01-01T10:00:00Z"));
  add_summary("2026/01/02", "newer", full_summary("2026-01-02T10:00:00Z"));
  // Half a second later than "newer", yet expected below it. That is the order of the texts
  // compared from high to low: after "10:00:00" the "Z" (0x5A) ranks above the "." (0x2E).
  add_summary("2026/01/02", "same-second-fraction", full_summary("2026-01-02T10:00:00.5Z"));
  add_run("2026/01/03", "not-json", std::string("{\"status\": "));
  // The byte 0xFF cannot occur in valid UTF-8, so this file fails on its encoding although its
  // JSON structure is complete.
  add_run("2026/01/03", "not-utf8", std::string("{\"status\": \"\xff\"}"));
  // From here to "checks-text" the JSON parses but a part has the wrong type, such as a list where
  // a record belongs. Such a summary drops out alone and must not spoil the listing of the others.
  add_run("2026/01/03", "array", std::string("[1, 2]"));
  add_run("2026/01/03", "request-text", std::string(R"({"request": "x"})"));
  add_run("2026/01/03", "overall-list", std::string(R"({"overall": []})"));
  add_run("2026/01/03", "mode-list", std::string(R"({"request": {"test_mode": ["public"]}})"));
  add_run("2026/01/03", "checks-text", std::string(R"({"assessment": {"result": "review", "checks": "x"}})"));
  add_run("2026/01/03", "in-progress", std::string());
  // A run folder sits exactly four levels down: year, month, day, run. This one is a level too
  // high and the next one, under "a", a level too deep, so neither is listed although their
  // summaries are well formed.
  testing::write_text(harness.paths.REPORTS_ROOT / "2026/01/three-levels/summary.json",
                      to_file_json(full_summary("x")));
  testing::write_text(harness.paths.REPORTS_ROOT / "2026/01/03/a/five/summary.json", to_file_json(full_summary("x")));
  EXPECT_THAT(listed_ids(), ElementsAre("newer", "same-second-fraction", "older"));
  // A run still in progress is not listed, yet it can be located.
  EXPECT_EQ(harness.manager->report_dir("in-progress"),
            std::filesystem::canonical(harness.paths.REPORTS_ROOT / "2026/01/03/in-progress"));
}

TEST_F(StoredRunsTest, InvalidRunIdsAreRefused) {
  // The texts break the id rule by a separator, a space, a non-ASCII letter, or punctuation at
  // either end. 221 characters is one over the limit, as 220 pass the rule in
  // MissingAndOutsideRunsAreRefused. Values that are no text get the same answer.
  const Json ids[] = {"",
                      "...",
                      "-run",
                      "run-",
                      ".run",
                      "run.",
                      "_run",
                      "run_",
                      "a/b",
                      "a\\b",
                      "a b",
                      " run",
                      "run ",
                      std::string(221, 'a'),
                      12,
                      true,
                      Json::array({"run"}),
                      nullptr,
                      "r\u00fcn"};
  for (const auto& id : ids) {
    expect_failure(id, ErrorKind::not_found, "Invalid report id");
    expect_failure(id, ErrorKind::not_found, "Invalid report id", true);
  }
}

TEST_F(StoredRunsTest, AFolderNamedByHandIsListedButCannotBeLocated) {
  // The listing goes by what is on disk, while the look-up checks the id first. The space in the
  // name therefore stops the look-up but not the listing.
  add_summary("2026/01/01", "by hand", full_summary("2026-01-01T10:00:00Z"));
  EXPECT_THAT(listed_ids(), ElementsAre("by hand"));
  expect_failure("by hand", ErrorKind::not_found, "Invalid report id");
}

TEST_F(StoredRunsTest, MissingAndOutsideRunsAreRefused) {
  // 220 characters is the longest id accepted, so the search goes ahead and the message is "Report
  // not found" instead of "Invalid report id".
  expect_failure(std::string(220, 'a'), ErrorKind::not_found, "Report not found");
  testing::write_text(harness.folder / "outside" / "run-x" / "summary.json", "{}");
  std::filesystem::create_directories(harness.paths.REPORTS_ROOT / "2026/01/01");
  // The link has a valid run name and its target holds a summary, so the refusal can only come
  // from where the path leads.
  std::filesystem::create_directory_symlink(harness.folder / "outside" / "run-x",
                                            harness.paths.REPORTS_ROOT / "2026/01/01/run-x");
  expect_failure("run-x", ErrorKind::not_found, "Invalid report path");
  expect_failure("run-x", ErrorKind::not_found, "Invalid report path", true);
  EXPECT_TRUE(std::filesystem::exists(harness.folder / "outside" / "run-x" / "summary.json"));
}

TEST_F(StoredRunsTest, DeletingPrunesTheDateFoldersItEmpties) {
  add_summary("2026/01/01", "only-run", full_summary("2026-01-01T10:00:00Z"));
  add_summary("2026/02/01", "first", full_summary("2026-02-01T10:00:00Z"));
  add_summary("2026/02/01", "second", full_summary("2026-02-01T11:00:00Z"));
  EXPECT_EQ(to_wire_json(harness.manager->delete_report("first")), R"({"ok":true,"run_id":"first"})");
  // The day folder still holds "second", so the first deletion must stop at the run folder.
  EXPECT_TRUE(std::filesystem::exists(harness.paths.REPORTS_ROOT / "2026/02/01/second"));
  harness.manager->delete_report("second");
  // With "second" gone, day 01 and month 02 are both empty and go with it. Year 2026 stays because
  // January still holds a run.
  EXPECT_FALSE(std::filesystem::exists(harness.paths.REPORTS_ROOT / "2026/02"));
  EXPECT_TRUE(std::filesystem::exists(harness.paths.REPORTS_ROOT / "2026/01/01/only-run"));
  harness.manager->delete_report("only-run");
  // Pruning climbs through day, month and year but ends below the reports root, which stays even
  // when empty.
  EXPECT_TRUE(std::filesystem::is_directory(harness.paths.REPORTS_ROOT));
  EXPECT_TRUE(std::filesystem::is_empty(harness.paths.REPORTS_ROOT));
  expect_failure("only-run", ErrorKind::not_found, "Report not found", true);
}

TEST_F(StoredRunsTest, TheActiveRunCannotBeDeletedUntilItEnds) {
  // exec replaces the shell with sleep, so the started process is the sleep itself. Its 30 seconds
  // keep the run active until the test stops it.
  const std::string path = harness.script("hold", "exec sleep 30\n");
  const Json reply = harness.start({path}, testing::client_request());
  const std::string run_id = reply["run_id"];
  expect_failure(run_id, ErrorKind::state_conflict, "This report belongs to a test that is still running", true);
  // The refusal has to come before any file is removed, so the live run still has its output.
  EXPECT_TRUE(std::filesystem::exists(harness.run_folder(run_id) / "raw.txt"));
  harness.manager->stop();
  // The summary is written when the run ends, and without it the run would not be listed below.
  harness.wait_for_end(run_id);
  EXPECT_THAT(listed_ids(), ElementsAre(run_id));
  EXPECT_EQ(harness.manager->list_reports()[0]["files"],
            Json::array({"command.txt", "manifest.sha256", "metrics.csv", "raw.txt", "report.html", "report_bundle.zip",
                         "request.json", "summary.json"}));
  harness.manager->delete_report(run_id);
  EXPECT_TRUE(listed_ids().empty());
}

TEST_F(StoredRunsTest, ABatchCollectsEveryFailure) {
  add_summary("2026/01/01", "one", full_summary("2026-01-01T10:00:00Z"));
  add_summary("2026/01/01", "two", full_summary("2026-01-01T11:00:00Z"));
  // The empty values "", null, false and 0 are skipped without a failure, and the repeated "one"
  // is handled once instead of failing as missing the second time. That leaves two deletions and
  // two failures, and a single failure is enough to turn ok false.
  const Json reply =
      harness.manager->delete_reports(Json::array({"one", "", nullptr, false, "one", "missing", "two", "bad id", 0}));
  EXPECT_EQ(to_wire_json(reply), R"({"ok":false,"deleted":2,"failed":[{"run_id":"missing","error":"Report not found"},)"
                                 R"({"run_id":"bad id","error":"Invalid report id"}]})");
  EXPECT_EQ(to_wire_json(harness.manager->delete_reports(Json::array())), R"({"ok":true,"deleted":0,"failed":[]})");
  // Only the first 500 entries count; a list or record never names a run.
  Json many = Json::array();
  // This list takes the first place and 499 times "missing" fill the rest of the 500, so
  // "beyond-the-cut" is entry 501 and must not show up as a failure. The repeats of "missing" are
  // reported once.
  many.push_back(Json::array({"x"}));
  for (int i = 0; i < 499; ++i) many.push_back("missing");
  many.push_back("beyond-the-cut");
  const Json cut = harness.manager->delete_reports(many);
  EXPECT_EQ(to_wire_json(cut["failed"]),
            R"([{"run_id":"['x']","error":"Invalid report id"},{"run_id":"missing","error":"Report not found"}])");
}

// Links planted in and around run folders: none is followed out of the run folder by the listing,
// the look-up, the opened folder or the deletion, and what they point to survives.
class PlantedLinksTest : public StoredRunsTest {
 protected:
  // The base SetUp creates the harness. The files added here are the targets of the links, and
  // stand outside the reports root.
  void SetUp() override {
    StoredRunsTest::SetUp();
    testing::write_text(outside / "secret.txt", "outside secret");
    testing::write_text(outside / "folder" / "inner.txt", "outside inner");
    testing::write_text(outside / "run-out" / "summary.json", to_file_json(full_summary("2026-03-01T00:00:00Z")));
  }

  // Compares the contents of the two text files, so a write through a link would show as well as a
  // deletion. For the run folder it checks that the summary still exists.
  bool outside_intact() const {
    return testing::read_text(outside / "secret.txt") == "outside secret" &&
           testing::read_text(outside / "folder" / "inner.txt") == "outside inner" &&
           std::filesystem::exists(outside / "run-out" / "summary.json");
  }

  // Can use harness in its initializer because base class members are constructed before those of
  // the derived class.
  std::filesystem::path outside = harness.folder / "outside";
};

TEST_F(PlantedLinksTest, LinksInARunFolderAreNoRunFilesAndGoWithTheRunItself) {
  const auto folder = add_summary("2026/01/01", "run-a", full_summary("2026-01-01T10:00:00Z"));
  testing::write_text(folder / "raw.txt", "raw");
  struct Link {
    const char* name;
    std::filesystem::path target;
  };
  const std::vector<Link> links = {
      {"report.html", outside / "secret.txt"},  // a file outside, under a run file's name
      {"metrics.csv", outside / "folder"},      // a folder outside
      {"request.json", folder / "raw.txt"},     // a file inside the same run folder
      {"command.txt", outside / "not-there"},   // dangling
      {"outside-tree", outside},                // a folder outside, under a name of its own
  };
  for (const Link& link : links) std::filesystem::create_symlink(link.target, folder / link.name);

  const Json reports = harness.manager->list_reports();
  ASSERT_EQ(reports.size(), 1u);
  // Links are left out whatever they point to, even "request.json", whose target is a regular file
  // in the same run folder.
  EXPECT_EQ(reports[0]["files"], Json::array({"raw.txt", "summary.json"}));

  const platform::OpenFolder opened = harness.manager->open_report_folder("run-a");
  EXPECT_EQ(opened.read_regular_file("raw.txt"), "raw");
  for (const Link& link : links) EXPECT_FALSE(opened.regular_file(link.name).has_value()) << link.name;

  harness.manager->delete_report("run-a");
  // symlink_status does not follow links, so this asks about the entry itself. The links must go
  // with the run while their targets stay.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder)));
  EXPECT_TRUE(outside_intact());
}

TEST_F(PlantedLinksTest, ASummaryThatIsALinkIsNeverRead) {
  for (const auto& [id, target] : std::vector<std::pair<std::string, std::filesystem::path>>{
           {"to-outside", outside / "run-out" / "summary.json"},
           {"dangling", outside / "not-there"},
       }) {
    // The empty text keeps add_run from writing a summary.json, which leaves that name free for
    // the link.
    const auto folder = add_run("2026/01/01", id, "");
    std::filesystem::create_symlink(target, folder / "summary.json");
  }
  add_summary("2026/01/01", "real", full_summary("2026-01-01T10:00:00Z"));
  EXPECT_THAT(listed_ids(), ElementsAre("real"));
  try {
    harness.manager->open_report_folder("to-outside").read_regular_file("summary.json");
    ADD_FAILURE() << "read through a link";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::not_found);
  }
  EXPECT_TRUE(outside_intact());
}

TEST_F(PlantedLinksTest, LinkedRunAndDateFoldersAreNotFollowed) {
  add_summary("2026/01/01", "real", full_summary("2026-01-01T10:00:00Z"));
  // The targets are laid out so that following a link would find a run. With "outside" linked as
  // day 02, "day-run" stands at the run level, and with "years" linked as 2027, "01/01/deep-run"
  // does.
  testing::write_text(outside / "day-run" / "summary.json", "{}");
  testing::write_text(outside / "years" / "01" / "01" / "deep-run" / "summary.json", "{}");
  struct Row {
    const char* name;
    std::string link;  // below the reports folder
    std::filesystem::path target;
    std::string id;
    std::string message;  // of the look-up, the opened folder and the deletion
  };
  const auto& reports = harness.paths.REPORTS_ROOT;
  // A link in the place of a run folder is found by its name and then refused as an invalid path,
  // even when it leads to another run inside the reports folder. A linked date folder is not
  // entered at all, so its runs simply count as not found.
  const std::vector<Row> rows = {
      {"run folder to outside", "2026/01/01/run-out", outside / "run-out", "run-out", "Invalid report path"},
      {"run folder to another run", "2026/01/01/alias", reports / "2026/01/01/real", "alias", "Invalid report path"},
      {"dangling run folder", "2026/01/01/gone", outside / "not-there", "gone", "Invalid report path"},
      {"day folder to outside", "2026/01/02", outside, "day-run", "Report not found"},
      {"year folder to outside", "2027", outside / "years", "deep-run", "Report not found"},
  };
  for (const Row& row : rows) {
    // All links are planted before the first check, so the listing and every look-up face the
    // whole set at once.
    std::filesystem::create_directories((reports / row.link).parent_path());
    std::filesystem::create_directory_symlink(row.target, reports / row.link);
  }
  EXPECT_THAT(listed_ids(), ElementsAre("real"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    expect_failure(row.id, ErrorKind::not_found, row.message);
    expect_failure(row.id, ErrorKind::not_found, row.message, true);
    try {
      harness.manager->open_report_folder(row.id);
      ADD_FAILURE() << "opened";
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), row.message);
    }
  }
  EXPECT_TRUE(outside_intact());
  EXPECT_TRUE(std::filesystem::exists(outside / "day-run" / "summary.json"));
  // "alias" points at this run, so deleting through that link would have removed it.
  EXPECT_TRUE(std::filesystem::exists(reports / "2026/01/01/real/summary.json"));
}

}  // namespace
}  // namespace skymeter::runs
