/*
 * Sends requests for report files through the frame harness and compares the parsed replies with
 * what lies on disk. The fixture builds one run folder per test and installs a prefix route; the
 * route hands the path to `serve_report`, which asks the fixture's locator for the folder of a run
 * id. Tests then add, remove or replace files in that folder before asking. The last test checks
 * the list of served names directly.
 */
#include "web/report_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/errors.hpp"
#include "frame_harness.hpp"
#include "named_rows.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::web {
namespace {

using testing::PrintTo;

using ::testing::HasSubstr;
using testing::Exchange;
using testing::FrameHarness;
using testing::request_text;

constexpr const char* RUN_ID = "20251221_183005_iPerf-3_adhoc_r1_abcdef12";

// The temporary stream closes at the end of the statement, so the bytes are on disk before the
// next request. An existing file is replaced, which the broken summary test relies on.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A reports folder with one finished run; the locator answers as the run manager does.
class ReportFilesTest : public ::testing::Test {
 protected:
  // Requests carry only the run id, while the folder lies three date levels down, so the locator
  // has to supply the mapping. raw.txt is not written here: a refusal case needs a served name
  // without its file.
  ReportFilesTest() {
    run_folder = folder.path() / "reports" / "2025" / "12" / "21" / RUN_ID;
    std::filesystem::create_directories(run_folder);
    // Indentation and the escaped é make this text differ from the compact reply, so sending the
    // file unchanged would not pass the summary test.
    write_bytes(run_folder / "summary.json", "{\n  \"status\": \"completed\",\n  \"note\": \"caf\\u00e9\"\n}");
    write_bytes(run_folder / "report.html", "<html>report</html>");
    write_bytes(run_folder / "report_bundle.zip", "PK\x03\x04zip");
    write_bytes(run_folder / "metrics.csv", "timestamp_utc\r\n");
    write_bytes(run_folder / "manifest.sha256", "0  raw.txt\n");
    harness.frame.routes.get = {
        Route{"/api/reports/", PathMatch::prefix, [this](Handler& handler, const RouteRequest& request) {
                handler.serve_report(request.path, [this](const std::string& run_id) {
                  // Recorded before the checks, so refused ids show up in `located` too.
                  located.push_back(run_id);
                  if (run_id == "..") throw_not_found("Invalid report id");
                  if (run_id != RUN_ID) throw_not_found("Report not found");
                  return platform::OpenFolder(run_folder);
                });
              }}};
  }

  Exchange get(const std::string& path) { return harness.exchange(request_text("GET", path)); }

  // Members are destroyed in reverse order: the harness, whose route captures `this`, goes first,
  // while the folder, the path and the list it uses still exist.
  skymeter::testing::TempFolder folder;
  std::filesystem::path run_folder;
  std::vector<std::string> located;
  FrameHarness harness;
};

TEST_F(ReportFilesTest, SummaryIsSentAnewInTheCompactForm) {
  const std::string base = std::string("/api/reports/") + RUN_ID;
  for (const std::string& path : {base + "/summary", base + "/summary/", base + "/summary/extra/parts"}) {
    Exchange exchange = get(path);
    EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(exchange.reply.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(exchange.reply.body, "{\"status\":\"completed\",\"note\":\"caf\xc3\xa9\"}") << path;
  }
}

struct FileCase {
  const char* name;
  std::string path;
  std::string content_type;
  std::string disposition;  // empty: none
};

// The fixture already derives from `::testing::Test`, so only the parameter interface is added;
// `TestWithParam` would bring in a second `Test` base.
class RunFileDownload : public ReportFilesTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(RunFileDownload, CarriesTheTypeAndName) {
  Exchange exchange = get(std::string("/api/reports/") + RUN_ID + GetParam().path);
  EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(exchange.reply.header("Content-Type"), GetParam().content_type);
  EXPECT_EQ(exchange.reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(exchange.reply.header("Content-Disposition"), GetParam().disposition);
  // `header` returns an empty string both for an absent header and for an empty one, so presence
  // is checked separately.
  EXPECT_EQ(exchange.reply.has_header("Content-Disposition"), !GetParam().disposition.empty());
}

// Downloads are named after the run: metrics.csv arrives as the run id plus "-metrics.csv", but
// the bundle is just the id plus ".zip". The HTML report has no disposition, so a browser can show
// it. A suffix without a known type, as in manifest.sha256, falls back to
// application/octet-stream.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunFileDownload,
    ::testing::Values(FileCase{"report_is_shown", "/file/report.html", "text/html", ""},
                      FileCase{"bundle", "/file/report_bundle.zip", "application/zip",
                               std::string("attachment; filename=\"") + RUN_ID + ".zip\""},
                      FileCase{"metrics", "/file/metrics.csv", "text/csv",
                               std::string("attachment; filename=\"") + RUN_ID + "-metrics.csv\""},
                      FileCase{"summary_as_a_file", "/file/summary.json", "application/json",
                               std::string("attachment; filename=\"") + RUN_ID + "-summary.json\""},
                      FileCase{"manifest", "/file/manifest.sha256", "application/octet-stream",
                               std::string("attachment; filename=\"") + RUN_ID + "-manifest.sha256\""},
                      FileCase{"trailing_slashes", "/file/metrics.csv//", "text/csv",
                               std::string("attachment; filename=\"") + RUN_ID + "-metrics.csv\""}),
    [](const auto& info) { return std::string(info.param.name); });

// `error` is pasted into the expected JSON as it stands, so it must hold no character that JSON
// would escape.
struct RefusalCase {
  const char* name;
  std::string path;
  int status;
  std::string error;
};

class RunFileRefusal : public ReportFilesTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RunFileRefusal, AnswersWithTheMessage) {
  Exchange exchange = get(GetParam().path);
  // "HTTP/1.0 " takes nine characters, so the three digits of the status start at index 9.
  EXPECT_EQ(exchange.reply.status_line.substr(9, 3), std::to_string(GetParam().status));
  EXPECT_EQ(exchange.reply.body, "{\"error\":\"" + GetParam().error + "\"}");
}

// Has no trailing slash, so that used alone it asks for a run without any action.
const std::string RUN = std::string("/api/reports/") + RUN_ID;

// The rows also fix the order of the checks: an unknown run is reported before an unknown action,
// and a name outside the served list before the file is looked for. Names match by exact case. A
// served name whose file is missing answers with that bare name as its message.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunFileRefusal,
    ::testing::Values(RefusalCase{"prefix_alone", "/api/reports/", 404, "Invalid report path"},
                      RefusalCase{"run_id_alone", RUN, 404, "Invalid report path"},
                      RefusalCase{"unknown_run", "/api/reports/nothing/summary", 404, "Report not found"},
                      RefusalCase{"unknown_run_before_the_action", "/api/reports/nothing/whatever", 404,
                                  "Report not found"},
                      RefusalCase{"dots_as_run_id", "/api/reports/../file/raw.txt", 404, "Invalid report id"},
                      RefusalCase{"unknown_action", RUN + "/whatever", 404, "Unknown report action"},
                      RefusalCase{"file_without_name", RUN + "/file", 404, "Unknown report action"},
                      RefusalCase{"file_with_two_names", RUN + "/file/raw.txt/more", 404, "Unknown report action"},
                      RefusalCase{"name_not_served", RUN + "/file/config.json", 404, "File not available"},
                      RefusalCase{"dots_as_file_name", RUN + "/file/..", 404, "File not available"},
                      RefusalCase{"served_name_in_other_case", RUN + "/file/Report.html", 404, "File not available"},
                      RefusalCase{"served_name_not_yet_written", RUN + "/file/raw.txt", 404, "raw.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// The escape is decoded before the path is split, giving the segments a, b, the run id and
// summary. The locator is therefore asked once, for "a", and the real id further on is never
// tried.
TEST_F(ReportFilesTest, EscapedSlashInTheRunIdAddsASegment) {
  Exchange exchange = get(std::string("/api/reports/a%2Fb/") + RUN_ID + "/summary");
  EXPECT_EQ(exchange.reply.body, "{\"error\":\"Report not found\"}");
  ASSERT_EQ(located.size(), 1u);
  EXPECT_EQ(located.front(), "a");
}

// The message also contains the temporary folder's path, so only the file name is looked for here.
TEST_F(ReportFilesTest, SummaryOfARunInProgressIsNotFound) {
  std::filesystem::remove(run_folder / "summary.json");
  Exchange exchange = get(RUN + "/summary");
  EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_THAT(exchange.reply.body, HasSubstr("summary.json"));
}

// The text {"a": fills positions 0 to 4, which puts the bad byte at 5. The message is about
// decoding, not JSON syntax. A file that exists but can't be read as JSON gives 500, where a
// missing one gives 404.
TEST_F(ReportFilesTest, SummaryThatIsNoJsonIsAServerError) {
  write_bytes(run_folder / "summary.json", "{\"a\":\xff}");
  Exchange exchange = get(RUN + "/summary");
  EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 500 Internal Server Error");
  EXPECT_EQ(exchange.reply.body,
            "{\"error\":\"'utf-8' codec can't decode byte 0xff in position 5: invalid start byte\"}");
}

// Links planted in the run folder, under served names: none is followed, each answers as a file
// that is not there, and the outside file stays unread.
TEST_F(ReportFilesTest, PlantedLinksAreNotServed) {
  // A separate temporary folder, so its files lie outside the whole reports tree. Its summary is
  // valid JSON and would be answered with 200 if the link were followed.
  skymeter::testing::TempFolder outside;
  write_bytes(outside / "secret.txt", "outside secret");
  write_bytes(outside / "summary.json", "{\"status\":\"outside\"}");
  std::filesystem::create_directories(outside / "folder");
  struct Planted {
    const char* name;
    std::string file;
    std::function<void(const std::filesystem::path& at)> plant;
  };
  // The link to report.html shows that a target inside the same run makes no difference. Opening a
  // pipe for reading normally waits for a writer, so the last row also needs the server to answer
  // without such a wait.
  const std::vector<Planted> planted = {
      {"file_link_to_outside", "raw.txt",
       [&](const auto& at) { std::filesystem::create_symlink(outside / "secret.txt", at); }},
      {"folder_link_to_outside", "command.txt",
       [&](const auto& at) { std::filesystem::create_directory_symlink(outside / "folder", at); }},
      {"link_to_a_file_of_the_same_run", "request.json",
       [&](const auto& at) { std::filesystem::create_symlink(run_folder / "report.html", at); }},
      {"dangling_link", "metrics.csv",
       [&](const auto& at) { std::filesystem::create_symlink(outside / "not-there", at); }},
      {"summary_linked_to_outside", "summary.json",
       [&](const auto& at) { std::filesystem::create_symlink(outside / "summary.json", at); }},
      {"pipe", "report_bundle.zip", [](const auto& at) { ::mkfifo(at.c_str(), 0600); }},
  };
  for (const Planted& row : planted) {
    // Links and pipes can't be created over an existing name, so the fixture's file has to go
    // first. For names never written, such as raw.txt, `remove` does nothing and reports no error.
    std::filesystem::remove(run_folder / row.file);
    row.plant(run_folder / row.file);
  }
  for (const Planted& row : planted) {
    Exchange exchange = get(RUN + "/file/" + row.file);
    EXPECT_EQ(exchange.reply.status_line, "HTTP/1.0 404 Not Found") << row.name;
    EXPECT_EQ(exchange.reply.body, "{\"error\":\"" + row.file + "\"}") << row.name;
  }
  // The summary route words a missing file differently from the file route: the system error text
  // with the full path instead of the bare name.
  Exchange summary = get(RUN + "/summary");
  EXPECT_EQ(summary.reply.status_line, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(summary.reply.body,
            "{\"error\":\"[Errno 2] No such file or directory: '" + (run_folder / "summary.json").string() + "'\"}");
  // An ordinary file beside the planted ones is still served, so the 404 replies come from the
  // entries themselves and not from the folder.
  EXPECT_EQ(get(RUN + "/file/report.html").reply.body, "<html>report</html>");
}

// Only the name is judged, with no run folder involved, and the match is exact: other case, a
// trailing space or an empty name is refused.
TEST(RunFileNames, TheEightServedNames) {
  for (const char* name : {"command.txt", "manifest.sha256", "summary.json", "metrics.csv", "raw.txt", "report.html",
                           "request.json", "report_bundle.zip"}) {
    EXPECT_TRUE(is_served_run_file(name)) << name;
  }
  for (const char* name : {"", ".", "..", "config.json", "RAW.TXT", "raw.txt ", "reports"}) {
    EXPECT_FALSE(is_served_run_file(name)) << name;
  }
}

}  // namespace
}  // namespace skymeter::web
