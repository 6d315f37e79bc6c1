// The built console and the files it keeps: links planted in and around run folders are never
// followed out of them, and everything it writes below its state folder is the user's alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console_process.hpp"
#include "engine_fixtures.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using testing::Console;
using testing::ConsoleOptions;
using testing::EventStream;
using testing::Iperf3Listener;
namespace fs = std::filesystem;

constexpr const char* REAL_RUN = "20260101_100000_iPerf-3_adhoc_r1_aaaaaaaa";
constexpr const char* LINKED_RUN = "20260101_110000_iPerf-3_adhoc_r1_bbbbbbbb";
constexpr const char* RUN_IN_LINKED_DAY = "20260102_100000_iPerf-3_adhoc_r1_cccccccc";

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string summary_text(const std::string& started) {
  return to_file_json(Json{{"status", "completed"}, {"request", Json{{"started_at_utc", started}}}});
}

std::string error_body(const std::string& message) { return "{\"error\":\"" + message + "\"}"; }

TEST(ConsoleFiles, PlantedLinksAreNeverFollowedOutOfARunFolder) {
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  skymeter::testing::TempFolder outside;
  write_file(outside / "secret.txt", "outside secret");
  write_file(outside / "folder" / "inner.txt", "outside inner");
  write_file(outside / "run" / "summary.json", summary_text("2026-01-01T11:00:00Z"));
  write_file(outside / "run" / "report.html", "<html>outside report</html>");
  write_file(outside / "day" / RUN_IN_LINKED_DAY / "summary.json", summary_text("2026-01-02T10:00:00Z"));

  const fs::path day = console.state_dir() / "reports" / "2026" / "01" / "01";
  const fs::path run = day / REAL_RUN;
  write_file(run / "summary.json", summary_text("2026-01-01T10:00:00Z"));
  write_file(run / "report.html", "<html>run report</html>");
  struct Link {
    const char* file;
    fs::path target;
  };
  const std::vector<Link> links = {
      {"raw.txt", outside / "secret.txt"},      // a file outside the state folder
      {"metrics.csv", outside / "folder"},      // a folder outside
      {"command.txt", run / "report.html"},     // a file of the same run folder
      {"request.json", outside / "not-there"},  // dangling
  };
  for (const Link& link : links) fs::create_symlink(link.target, run / link.file);
  fs::create_directory_symlink(outside / "run", day / LINKED_RUN);
  fs::create_directory_symlink(outside / "day", day.parent_path() / "02");

  const Json reports = console.json("GET", "/api/reports")["reports"];
  ASSERT_EQ(reports.size(), 1u) << reports;
  EXPECT_EQ(reports[0]["run_id"], REAL_RUN);
  EXPECT_EQ(reports[0]["files"], Json::array({"report.html", "summary.json"}));

  const std::string base = std::string("/api/reports/") + REAL_RUN;
  for (const Link& link : links) {
    HttpResult result = console.request("GET", base + "/file/" + link.file);
    EXPECT_EQ(result.response.status, 404) << link.file;
    EXPECT_EQ(result.response.body, error_body(link.file)) << link.file;
  }
  EXPECT_EQ(console.request("GET", base + "/file/report.html").response.body, "<html>run report</html>");

  struct Refusal {
    std::string path;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {std::string("/api/reports/") + LINKED_RUN + "/file/report.html", "Invalid report path"},
      {std::string("/api/reports/") + LINKED_RUN + "/summary", "Invalid report path"},
      {std::string("/api/reports/") + RUN_IN_LINKED_DAY + "/summary", "Report not found"},
  };
  for (const Refusal& refusal : refusals) {
    HttpResult result = console.request("GET", refusal.path);
    EXPECT_EQ(result.response.status, 404) << refusal.path;
    EXPECT_EQ(result.response.body, error_body(refusal.message)) << refusal.path;
  }

  HttpResult linked =
      console.request("POST", "/api/reports/delete", std::string("{\"run_id\":\"") + LINKED_RUN + "\"}");
  EXPECT_EQ(linked.response.status, 400);
  EXPECT_EQ(linked.response.body, error_body("Invalid report path"));
  EXPECT_EQ(console.json("POST", "/api/reports/delete", std::string("{\"run_id\":\"") + REAL_RUN + "\"}"),
            Json({{"ok", true}, {"run_id", REAL_RUN}}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));

  EXPECT_EQ(testing::read_text(outside / "secret.txt"), "outside secret");
  EXPECT_EQ(testing::read_text(outside / "folder" / "inner.txt"), "outside inner");
  EXPECT_EQ(testing::read_text(outside / "run" / "report.html"), "<html>outside report</html>");
  EXPECT_TRUE(fs::exists(outside / "run" / "summary.json"));
  EXPECT_TRUE(fs::exists(outside / "day" / RUN_IN_LINKED_DAY / "summary.json"));
}

// Sets the umask the console inherits while it is started.
class UmaskAtStart {
 public:
  explicit UmaskAtStart(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskAtStart() { ::umask(previous_); }
  UmaskAtStart(const UmaskAtStart&) = delete;
  UmaskAtStart& operator=(const UmaskAtStart&) = delete;

 private:
  mode_t previous_;
};

class StateModes : public ::testing::TestWithParam<mode_t> {};

TEST_P(StateModes, EveryFolderIsOwnerOnlyAndEveryFileTooWhateverTheUmask) {
  Iperf3Listener listener;
  skymeter::testing::TempFolder place;
  // A state folder the console makes itself, first start included.
  const fs::path state = place / "state";
  ConsoleOptions options;
  options.config = nullptr;
  options.environment["SKYMETER_STATE_DIR"] = state.string();
  std::unique_ptr<Console> started;
  {
    const UmaskAtStart mask(GetParam());
    started = std::make_unique<Console>(std::move(options));
  }
  Console& console = *started;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  const Json current = console.json("GET", "/api/config")["config"];
  EXPECT_EQ(console.request("PUT", "/api/config", to_wire_json(current)).response.status, 200);
  EventStream stream(console.port());
  HttpResult launched =
      console.request("POST", "/api/run", to_wire_json(testing::udp_test_payload(listener.port(), 1)));
  ASSERT_EQ(launched.response.status, 202) << launched.response.body;
  stream.read_until_finished(60s);
  ASSERT_EQ(console.json("GET", "/api/reports")["reports"].size(), 1u);
  EXPECT_EQ(console.request("GET", "/api/support-bundle").response.status, 200);

  std::vector<std::string> files;
  EXPECT_EQ(fs::status(state).permissions(), fs::perms(0700));
  for (const auto& entry : fs::recursive_directory_iterator(state)) {
    const fs::perms mode = entry.symlink_status().permissions();
    const std::string name = fs::relative(entry.path(), state).string();
    if (entry.is_directory()) {
      EXPECT_EQ(mode, fs::perms(0700)) << name;
    } else {
      EXPECT_EQ(mode, fs::perms(0600)) << name;
      files.push_back(name);
    }
  }
  EXPECT_THAT(files, ::testing::IsSupersetOf({"config.json", "support/skymeter-support-bundle.zip"}));
  EXPECT_EQ(files.size(), 10u) << ::testing::PrintToString(files);
}

INSTANTIATE_TEST_SUITE_P(Umasks, StateModes, ::testing::Values(mode_t{0022}, mode_t{0000}),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           return info.param == 0 ? std::string("umask_000") : std::string("umask_022");
                         });

}  // namespace
}  // namespace skymeter::web
