// The built console and the files it keeps: links planted in and around run folders are never
// followed out of them, and everything it writes below its state folder is the user's alone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console_process.hpp"
#include "engine_fixtures.hpp"
#include "updater/package_server.hpp"
#include "updater/staging.hpp"
#include "updater/update_fixtures.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using testing::Console;
using testing::ConsoleOptions;
using testing::EventStream;
using testing::Iperf3Listener;
namespace fs = std::filesystem;

// The dates in these ids match the folders the tests put them in: reports/2026/01/01 for the first
// two, 02 for the third. REAL_RUN is a real folder, LINKED_RUN is itself a link, and
// RUN_IN_LINKED_DAY is a real folder reached through a linked day, so the link sits one level
// higher.
constexpr const char* REAL_RUN = "20260101_100000_iPerf-3_adhoc_r1_aaaaaaaa";
constexpr const char* LINKED_RUN = "20260101_110000_iPerf-3_adhoc_r1_bbbbbbbb";
constexpr const char* RUN_IN_LINKED_DAY = "20260102_100000_iPerf-3_adhoc_r1_cccccccc";

// Missing parent folders are made first, so a test can name a deep path in one call. An existing
// file is replaced, and binary mode keeps the bytes exactly as given.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// With just a status and a start time in its summary, a planted folder is enough of a run for the
// console to list it.
std::string summary_text(const std::string& started) {
  return to_file_json(Json{{"status", "completed"}, {"request", Json{{"started_at_utc", started}}}});
}

// The message is put in without escaping, so it must hold no quotes or backslashes. Tests compare
// the whole body with this, which also rules out further fields in the reply.
std::string error_body(const std::string& message) { return "{\"error\":\"" + message + "\"}"; }

TEST(ConsoleFiles, PlantedLinksAreNeverFollowedOutOfARunFolder) {
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  skymeter::testing::TempFolder outside;
  write_file(outside / "secret.txt", "outside secret");
  write_file(outside / "folder" / "inner.txt", "outside inner");
  // The folders behind the links hold believable runs with summaries of their own. A listing that
  // followed a link would therefore show more than the one run expected below.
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
  // These names must not clash with the real summary.json and report.html. The third link shows
  // that a target inside the run folder does not help: what counts is that the name is a link.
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
  // The four planted names are missing here although they stand in the same folder, so the listing
  // has to leave links out and not merely fail when one is fetched.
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
  // The two messages tell the levels apart. A run folder that is itself a link is found and
  // rejected, while a run below a linked day is reported as not there at all.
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

  // Deleting through the linked run folder must fail before anything is removed. The real run is
  // deleted next, links included, and the checks at the end show that removing those links left
  // their targets in place.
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
  // umask() sets the new mask and returns the old one, which the destructor puts back. The mask
  // belongs to the whole process, so an object of this class should live just long enough to start
  // the console.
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
  // Held by pointer so that the console can be started inside the block that sets the umask and
  // still outlive it. After the block the test's own process has its former umask again.
  std::unique_ptr<Console> started;
  {
    const UmaskAtStart mask(GetParam());
    started = std::make_unique<Console>(testing::on_state(state));
  }
  Console& console = *started;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  // From here to the support bundle the requests make the console write different kinds of files:
  // settings, a run's results and the bundle. The stream is opened before the run starts, so that
  // the test can wait on it for the run's end.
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
  // The recursive walk below visits what is inside the state folder but not the folder itself, so
  // that one is checked here.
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
  // An exact count, so a file the console newly keeps or no longer writes shows up here. The
  // failure prints the names found; adjust the number only once the new file's mode is known to be
  // checked too.
  EXPECT_EQ(files.size(), 10u) << ::testing::PrintToString(files);
}

// A file created with mode 0666 would end as 0644 under the first mask and as 0666 under the
// second. Neither is the expected 0600, so the console has to set its modes itself.
INSTANTIATE_TEST_SUITE_P(Umasks, StateModes, ::testing::Values(mode_t{0022}, mode_t{0000}),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                           // Any mask other than 0 is named umask_022. A third value needs its own
                           // name here, since GoogleTest does not accept two cases with the same
                           // one.
                           return info.param == 0 ? std::string("umask_000") : std::string("umask_022");
                         });

// A file outside the state folder that a name planted inside it leads to; it must keep its bytes,
// its mode and its single name whatever the console writes under the planted name.
class OutsideFile {
 public:
  // folder_ is declared before path_ and so exists when path_ is built from it. Mode 0644 is set
  // explicitly because it differs from the console's 0600: a mode change made through the planted
  // name becomes visible.
  explicit OutsideFile(const std::string& name) : path_(folder_ / name) {
    write_file(path_, "outside bytes");
    fs::permissions(path_, fs::perms(0644));
  }
  const fs::path& path() const { return path_; }
  void expect_unchanged() const {
    EXPECT_EQ(testing::read_text(path_), "outside bytes");
    EXPECT_EQ(fs::status(path_).permissions(), fs::perms(0644));
    // The planted hard link raises the count to 2. It is back at 1 only if the console removed or
    // replaced the planted name instead of writing into the file behind it.
    EXPECT_EQ(fs::hard_link_count(path_), 1u);
  }

 private:
  skymeter::testing::TempFolder folder_;
  fs::path path_;
};

// Signed updates of a publisher the console trusts, served from 127.0.0.1.
class UpdatePublisher {
 public:
  // The distribution settings that send the console here and make it trust this publisher's key.
  std::string distribution_settings() const {
    return to_file_json(Json{{"service_url", server_.url("/")},
                             {"update_public_key", updater::testing::test_key().public_key_text()}});
  }

  // Serves a package of `version` and gives the body of POST "/api/update/install" for it.
  std::string install_body(const std::string& version) {
    // The digest is taken from a file holding the very bytes that are served, so the download
    // matches its manifest. The package is served before the body is returned, and the caller can
    // post it right away.
    const std::string package =
        updater::testing::zip_bytes({{"notes.txt", "update " + version, std::nullopt}}, scratch_ / "build.zip");
    server_.serve("/packages/" + version + ".zip", package);
    write_file(scratch_ / "package.bin", package);
    const std::string digest = updater::file_sha256(scratch_ / "package.bin");
    const std::string url = server_.url("/packages/" + version + ".zip");
    // The manifest text is built by hand with sorted keys and no spaces, and the same string is
    // passed for both arguments of the envelope. Digest, address and version go in unescaped, so
    // they must need no escaping.
    const std::string canonical =
        "{\"sha256\":\"" + digest + "\",\"url\":\"" + url + "\",\"version\":\"" + version + "\"}";
    return "{\"manifest\": " + updater::testing::test_key().envelope_text(canonical, canonical) + "}";
  }

 private:
  updater::testing::PackageServer server_;
  skymeter::testing::TempFolder scratch_;
};

// The settings contain the address of the publisher's running server. Build the publisher before
// the console and keep it alive until the last install request, as the tests do by declaring it
// first.
ConsoleOptions console_with_updates(const UpdatePublisher& publisher) {
  ConsoleOptions options;
  options.own_program_folder = true;
  options.program_files["distribution.json"] = publisher.distribution_settings();
  return options;
}

// A body that cannot be read as JSON comes back whole, so a failed comparison shows what the
// console really sent. JSON without an "error" field gives an empty string.
std::string error_of(const HttpResult& result) {
  try {
    return parse_json(result.response.body).value("error", std::string());
  } catch (const std::exception&) {
    return result.response.body;
  }
}

std::string linked_folder_refusal(const std::string& what, const fs::path& path) {
  return "The " + what + " folder '" + path.string() +
         "' is a symbolic link, and links inside the state folder are never followed: replace it with a real folder";
}

constexpr const char* UPDATE_VERSION = "3.6.0";

// The requests that have the console write below its state folder.
using StateWrite = HttpResult (*)(Console&, UpdatePublisher&);

// Sends back the settings just read, so the request is valid and changes nothing, yet still makes
// the console write its configuration.
HttpResult save_settings(Console& console, UpdatePublisher&) {
  return console.request("PUT", "/api/config", to_wire_json(console.json("GET", "/api/config")["config"]));
}

HttpResult make_support_bundle(Console& console, UpdatePublisher&) {
  return console.request("GET", "/api/support-bundle");
}

HttpResult install_update(Console& console, UpdatePublisher& publisher) {
  return console.request("POST", "/api/update/install", publisher.install_body(UPDATE_VERSION));
}

struct PlantedName {
  const char* name;
  std::string relative;  // below the state folder
  StateWrite write;
};

// A path here must be the one its request really writes. If it were not, the planted hard link
// would stay, its link count would remain 2 and the test would fail, so a stale entry cannot pass
// unnoticed.
std::vector<PlantedName> names_the_console_writes() {
  return {
      {"configuration_temporary", "config.tmp", save_settings},
      {"support_bundle", "support/skymeter-support-bundle.zip", make_support_bundle},
      {"update_download", std::string("updates/") + UPDATE_VERSION + "/update.zip.download", install_update},
  };
}

TEST(ConsoleFiles, AHardLinkPlantedAtANameTheConsoleWritesLeavesItsOutsideFileAsItWas) {
  for (const PlantedName& planted : names_the_console_writes()) {
    SCOPED_TRACE(planted.name);
    UpdatePublisher publisher;
    Console console(console_with_updates(publisher));
    ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
    const OutsideFile outside("outside.bin");
    const fs::path link = console.state_dir() / planted.relative;
    fs::create_directories(link.parent_path());
    fs::permissions(link.parent_path(), fs::perms(0700));
    // A hard link cannot cross file systems, so the outside file and the state folder must lie on
    // the same one. It is planted after the console is serving, so the request has to deal with it
    // and not the start.
    fs::create_hard_link(outside.path(), link);

    const HttpResult result = planted.write(console, publisher);
    EXPECT_EQ(result.response.status, 200) << result.response.body;
    outside.expect_unchanged();
    EXPECT_FALSE(fs::exists(fs::symlink_status(console.state_dir() / "config.tmp")));
  }
}

// A folder outside the state folder that a link planted in its place leads to: nothing in it may be
// narrowed, written, or deleted.
class OutsideFolder {
 public:
  OutsideFolder() {
    // Mode 0755 is wider than the 0700 the console gives its own folders, so narrowing through a
    // link would show.
    fs::permissions(folder_.path(), fs::perms(0755));
    write_file(folder_ / "keep.txt", "outside bytes");
  }
  const fs::path& path() const { return folder_.path(); }
  std::vector<std::string> listing() const { return updater::testing::tree_listing(folder_.path()); }

 private:
  skymeter::testing::TempFolder folder_;
};

TEST(ConsoleFiles, ALinkedSupportOrUpdateFolderIsRefusedWithAMessageAndNothingOutsideChanges) {
  struct Case {
    const char* name;
    std::string relative;
    std::string what;
    StateWrite write;
  };
  // The last two rows plant the link at different depths for the same request. The refusal must
  // name the folder that is the link, which in the last row is the parent of the version folder.
  const std::vector<Case> cases = {
      {"support", "support", "support", make_support_bundle},
      {"update_version", std::string("updates/") + UPDATE_VERSION, "update", install_update},
      {"updates", "updates", "update", install_update},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    UpdatePublisher publisher;
    Console console(console_with_updates(publisher));
    ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
    const OutsideFolder outside;
    const std::vector<std::string> before = outside.listing();
    const fs::path link = console.state_dir() / row.relative;
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside.path(), link);

    const HttpResult result = row.write(console, publisher);
    EXPECT_EQ(result.response.status, 500) << result.response.body;
    EXPECT_EQ(error_of(result), linked_folder_refusal(row.what, link));
    EXPECT_EQ(outside.listing(), before);
    EXPECT_EQ(fs::status(outside.path()).permissions(), fs::perms(0755));
    EXPECT_EQ(testing::read_text(outside.path() / "keep.txt"), "outside bytes");
    // The refusal leaves the link for the user to replace; the console must not remove it or put a
    // folder in its place.
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

TEST(ConsoleFiles, ALinkedReportsFolderStopsTheStartWithAMessageNamingIt) {
  const OutsideFolder outside;
  skymeter::testing::TempFolder place;
  const fs::path state = place / "state";
  fs::create_directories(state);
  write_file(state / "config.json", to_file_json(Json{{"single_instance_enabled", false}}));
  fs::create_directory_symlink(outside.path(), state / "reports");
  // The link is in place before the process starts, and the test waits for an exit instead of for
  // serving: the console must give up by itself with code 1.
  Console console(testing::on_state(state));
  EXPECT_EQ(console.wait_for_exit(), 1) << console.standard_output();
  EXPECT_THAT(console.standard_error(), ::testing::HasSubstr(linked_folder_refusal("reports", state / "reports")));
  EXPECT_EQ(outside.listing(), std::vector<std::string>{"keep.txt"});
  EXPECT_EQ(fs::status(outside.path()).permissions(), fs::perms(0755));
}

// A reports folder turned into a link while the console runs: the runs it leads to are neither
// listed nor deleted, and no run is written there.
TEST(ConsoleFiles, AReportsFolderLinkedWhileServingIsNeverFollowed) {
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const OutsideFolder outside;
  write_file(outside.path() / "2026" / "01" / "01" / REAL_RUN / "summary.json", summary_text("2026-01-01T10:00:00Z"));
  const std::vector<std::string> before = outside.listing();
  const fs::path reports = console.state_dir() / "reports";
  // The real folder has to go first, because a link cannot be created over an existing name. The
  // console has already started by now, so its requests must check the folder anew.
  fs::remove_all(reports);
  fs::create_directory_symlink(outside.path(), reports);

  EXPECT_EQ(console.json("GET", "/api/reports")["reports"], Json::array());
  const HttpResult deleted =
      console.request("POST", "/api/reports/delete", std::string("{\"run_id\":\"") + REAL_RUN + "\"}");
  EXPECT_EQ(deleted.response.status, 400);
  EXPECT_EQ(error_of(deleted), "Invalid report path");
  EXPECT_EQ(console.request("GET", std::string("/api/reports/") + REAL_RUN + "/summary").response.status, 404);
  // No listener is started for this run, since the start must be refused before any measurement
  // begins.
  const HttpResult started = console.request("POST", "/api/run", to_wire_json(testing::udp_test_payload(9, 1)));
  EXPECT_EQ(started.response.status, 500) << started.response.body;
  EXPECT_EQ(error_of(started), linked_folder_refusal("reports", reports));

  EXPECT_EQ(outside.listing(), before);
  EXPECT_EQ(fs::status(outside.path()).permissions(), fs::perms(0755));
}

// A tmpfs of 2 MiB mounted at a folder of the test's own and taken away again when it ends.
class SmallDisk {
 public:
  // An empty problem_ means the disk is mounted and usable. Otherwise it holds the reason, and the
  // test skips itself with that text instead of failing on machines where mounting is not
  // possible.
  SmallDisk() : path_(folder_ / "state") {
    fs::create_directory(path_);
    if (::geteuid() != 0) {
      problem_ = "mounting a tmpfs needs root";
    } else if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0700") != 0) {
      problem_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~SmallDisk() {
    // MNT_DETACH takes the mount away even while files on it are still open. This body runs before
    // folder_ is destroyed, so the folder is no longer a mount point when it is cleaned up.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  const std::string& problem() const { return problem_; }
  const fs::path& path() const { return path_; }
  std::uint64_t free_bytes() const {
    struct statvfs status {};
    ::statvfs(path_.c_str(), &status);
    return static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
  }
  // Takes `bytes` of the free room with a file of the test's own beside the console's files.
  void take(const std::string& name, std::uint64_t bytes) const {
    std::ofstream filler(path_ / name, std::ios::binary);
    const std::string block(4096, 'f');
    // Writes whole blocks and rounds down: for 10000 bytes it writes two blocks, 8192 bytes, and
    // leaves the rest free. It also stops at the first failed write.
    for (std::uint64_t written = 0; written + block.size() <= bytes && filler; written += block.size()) {
      filler.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  // Takes all the room that is left.
  void take_the_rest(const std::string& name) const {
    std::ofstream filler(path_ / name, std::ios::binary);
    const std::string block(4096, 'f');
    // Flushing after each block brings a full disk to light at once; otherwise the data could sit
    // in the stream's buffer and the loop would run on.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

 private:
  skymeter::testing::TempFolder folder_;
  fs::path path_;
  bool mounted_ = false;
  std::string problem_;
};

// Every run folder of the reports tree (four levels down) with its files and their bytes.
std::map<std::string, std::map<std::string, std::string>> stored_run_files(const fs::path& reports) {
  std::map<std::string, std::map<std::string, std::string>> runs;
  if (!fs::exists(reports)) return runs;
  for (auto entry = fs::recursive_directory_iterator(reports); entry != fs::recursive_directory_iterator(); ++entry) {
    // Depth counts from 0 at the year, then 1 for the month and 2 for the day, so run folders are
    // at depth 3.
    if (entry.depth() != 3 || !entry->is_directory()) continue;
    auto& files = runs[entry->path().filename().string()];
    for (const auto& file : fs::directory_iterator(entry->path())) {
      files[file.path().filename().string()] = testing::read_text(file.path());
    }
  }
  return runs;
}

// Where the disk ends for the run that meets it: in the report files after a whole run's output, or
// at the first output line, with room left for no more than the three small files of the start.
struct DiskEnd {
  const char* name;
  std::function<std::uint64_t(std::uint64_t room_of_one_run)> room_left;
};

class FullDisk : public ::testing::TestWithParam<DiskEnd> {};

TEST_P(FullDisk, RefusesStartsWithoutDebrisAndTellsTheRunItCutShort) {
  SmallDisk disk;
  if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
  Iperf3Listener listener;
  write_file(disk.path() / "config.json", to_file_json(Json{{"single_instance_enabled", false}}));
  const std::string config_before = testing::read_text(disk.path() / "config.json");
  Console console(testing::on_state(disk.path()));
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const std::string payload = to_wire_json(testing::udp_test_payload(listener.port(), 1));
  auto start = [&] { return console.request("POST", "/api/run", payload); };

  // Two runs before the disk is nearly full; the room one run takes decides how much is left for the rest.
  std::uint64_t room_of_one_run = 0;
  for (int earlier = 0; earlier < 2; ++earlier) {
    const std::uint64_t free_before = disk.free_bytes();
    const HttpResult launched = start();
    ASSERT_EQ(launched.response.status, 202) << launched.response.body;
    const Json status = testing::status_once_ended(console, parse_json(launched.response.body)["run_id"]);
    ASSERT_EQ(status["state"], "completed") << status;
    // The second pass overwrites the first, so anything the console writes just once, along with
    // its first run, does not count towards the room of a run.
    room_of_one_run = free_before - disk.free_bytes();
  }
  const auto earlier_runs = stored_run_files(disk.path() / "reports");
  ASSERT_EQ(earlier_runs.size(), 2u);
  const std::uint64_t room_left = GetParam().room_left(room_of_one_run);
  // The subtraction below is unsigned and would wrap to a huge number if less room were free than
  // should be left.
  ASSERT_GT(disk.free_bytes(), room_left);
  disk.take("filler.bin", disk.free_bytes() - room_left);

  // Runs until one fails or a start is refused; the last run accepted is the one that met the end of the disk.
  std::size_t accepted = 0;
  std::size_t refused = 0;
  // Starts as an empty object so that the loop can ask for a state before any run was accepted. If
  // the very first start is refused it stays empty, and the checks for "failed" and "disk_full"
  // then fail.
  Json cut_short = Json::object();
  for (int attempt = 0; attempt < 6 && cut_short.value("state", std::string()) != "failed" && refused == 0; ++attempt) {
    const HttpResult launched = start();
    if (launched.response.status != 202) {
      EXPECT_EQ(launched.response.status, 500) << launched.response.body;
      ++refused;
      continue;
    }
    ++accepted;
    cut_short = testing::status_once_ended(console, parse_json(launched.response.body)["run_id"]);
  }
  // The run that failed may have left some room. Filling it makes the three starts and the
  // settings save below certain to meet a full disk.
  disk.take_the_rest("filler-rest.bin");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const HttpResult launched = start();
    EXPECT_EQ(launched.response.status, 500) << launched.response.body;
    EXPECT_THAT(error_of(launched), ::testing::HasSubstr("No space left on device"));
    ++refused;
  }
  const HttpResult saved =
      console.request("PUT", "/api/config", to_wire_json(console.json("GET", "/api/config")["config"]));
  EXPECT_EQ(saved.response.status, 500) << saved.response.body;

  // The run the disk cut short failed, and says why.
  EXPECT_EQ(cut_short["state"], "failed") << cut_short;
  EXPECT_EQ(cut_short["failure_reason"], "disk_full") << cut_short;
  EXPECT_THAT(cut_short.value("message", std::string()),
              ::testing::StartsWith("The disk that holds the state folder is full: [Errno 28] No space left on device"));
  // Refused starts left nothing, no file stands empty, and the earlier runs are as they were.
  const auto runs = stored_run_files(disk.path() / "reports");
  // Accepted runs keep their folder even when cut short, refused ones leave none. If one run
  // completed and the next failed, that is 2 + 2 = 4 folders.
  EXPECT_EQ(runs.size(), earlier_runs.size() + accepted);
  for (const auto& [run, files] : runs) {
    EXPECT_FALSE(files.empty()) << run;
    for (const auto& [name, bytes] : files) EXPECT_FALSE(bytes.empty()) << run << "/" << name;
  }
  for (const auto& [run, files] : earlier_runs) EXPECT_EQ(runs.at(run), files) << run;
  EXPECT_EQ(testing::read_text(disk.path() / "config.json"), config_before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(disk.path() / "config.tmp")));
  const Json listed = console.json("GET", "/api/reports")["reports"];
  // A lower bound, because it is left open whether the run that was cut short appears in the list.
  EXPECT_GE(listed.size(), earlier_runs.size());

  // These values go into GoogleTest's report file, where they show how the disk ended without
  // deciding the result.
  RecordProperty("refused_starts", static_cast<int>(refused));
  RecordProperty("cut_short_status", to_wire_json(cut_short));
  RecordProperty("runs_listed", static_cast<int>(listed.size()));
  RecordProperty("run_folders", static_cast<int>(runs.size()));
}

// If a run takes 100 KiB, the first case leaves 150 KiB: one more run fits whole and the next runs
// out about halfway. The second ignores the measured size and leaves 12288 bytes, three blocks of
// 4096.
INSTANTIATE_TEST_SUITE_P(
    Ends, FullDisk,
    ::testing::Values(DiskEnd{"while_reporting", [](std::uint64_t room) { return room + room / 2; }},
                      DiskEnd{"while_reading", [](std::uint64_t) { return std::uint64_t{3 * 4096}; }}),
    [](const ::testing::TestParamInfo<DiskEnd>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter::web
