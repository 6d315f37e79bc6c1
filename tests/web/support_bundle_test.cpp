/*
 * Checks the support bundle from the JSON record to the downloaded file. The record is built from
 * the configuration payload, the run status, a platform text and a time, with secret members taken
 * out, and is then written to a zip archive beside a short readme. Serving a bundle makes the
 * folder, writes the archive and hands its path to a send callback, one request at a time. The
 * tests take these stages in turn with fixed sources, reading archives back with libzip, and the
 * last fixture runs the real route with the process-wide folder paths redirected to a temporary
 * folder.
 */
#include "web/support_bundle.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "config/paths.hpp"
#include "frame_harness.hpp"
#include "runs/run_manager.hpp"
#include "support/temp_folder.hpp"
#include "web/routes.hpp"

namespace skymeter::web {
namespace {

// Monday 21 December 2026, 18:30:06 UTC: an even second, which the archive's time stamps can hold.
constexpr std::int64_t STAMP_SECONDS = 1797877806;

struct ArchiveMember {
  std::string name;
  std::string text;
  // Stays at -1 until the archive has been read; the tests compare it with libzip's ZIP_CM
  // constants.
  std::int32_t method = -1;
  std::int64_t modified = 0;
};

// Reads each member completely, in archive order. Anything unreadable throws, so a damaged archive
// fails the calling test instead of giving an empty list.
std::vector<ArchiveMember> read_archive(const std::filesystem::path& file) {
  int error_code = 0;
  // Opened read-only with libzip's extra consistency checks. The handle is released by discarding,
  // which writes nothing back and also happens when a throw below leaves the function.
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
      zip_open(file.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error_code), &zip_discard);
  if (!archive) throw std::runtime_error("not a readable archive: " + file.string());
  std::vector<ArchiveMember> members;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
      throw std::runtime_error("no member information");
    }
    ArchiveMember member;
    member.name = stat.name;
    member.method = stat.comp_method;
    member.modified = stat.mtime;
    // The size is the uncompressed one, so the text has its full room before the read fills it in
    // place.
    member.text.resize(stat.size);
    zip_file_t* opened = zip_fopen_index(archive.get(), static_cast<zip_uint64_t>(index), 0);
    if (opened == nullptr) throw std::runtime_error("member cannot be opened");
    const zip_int64_t read = zip_fread(opened, member.text.data(), stat.size);
    // Closed before the result is judged, so the throw on the next step does not leave the member
    // open.
    zip_fclose(opened);
    // A failed read returns -1, which differs from the size as well, so this one comparison covers
    // both errors and short data.
    if (read != static_cast<zip_int64_t>(stat.size)) throw std::runtime_error("member cut short");
    members.push_back(std::move(member));
  }
  return members;
}

// Carries the four secret names next to harmless members, plus profiles and public_servers, which
// do not belong in the record and must not show up there.
Json sample_payload() {
  Json config = Json::object();
  // The literal is split because b and e are hexadecimal digits: written in one piece, the escape
  // would run on into the following letters.
  config["node_name"] = "K\xc3\xb8" "benhavn";
  config["permit_key"] = "hunter22";
  config["token"] = "t0ken";
  config["password"] = "pa55";
  config["update_public_key"] = "cHVibGlj";
  config["transports"] = Json::array({"tcp", "udp"});
  Json payload = Json::object();
  payload["config"] = config;
  payload["profiles"] = Json::object({{"custom", Json::object()}});
  payload["capabilities"] = Json{{"engines", Json{{"iperf3", Json{{"available", true}}}}}};
  payload["public_servers"] = Json{{"servers", Json::array()}};
  return payload;
}

Json idle_status() { return Json{{"state", "idle"}, {"active", false}}; }

// The record and its file form.

TEST(DiagnosticsRecord, HoldsItsMembersInOrderWithoutSecrets) {
  const Json record =
      diagnostics_record(sample_payload(), idle_status(), platform::WallTime{STAMP_SECONDS, 1}, "Linux-6.1.0-x86_64");
  EXPECT_EQ(to_file_json(record),
            "{\n"
            "  \"version\": \"3.5.40\",\n"
            "  \"generated_at\": \"2026-12-21T18:30:06.000001+00:00\",\n"
            "  \"platform\": \"Linux-6.1.0-x86_64\",\n"
            "  \"run_status\": {\n"
            "    \"state\": \"idle\",\n"
            "    \"active\": false\n"
            "  },\n"
            "  \"config\": {\n"
            "    \"node_name\": \"K\\u00f8benhavn\",\n"
            "    \"transports\": [\n"
            "      \"tcp\",\n"
            "      \"udp\"\n"
            "    ]\n"
            "  },\n"
            "  \"capabilities\": {\n"
            "    \"engines\": {\n"
            "      \"iperf3\": {\n"
            "        \"available\": true\n"
            "      }\n"
            "    }\n"
            "  }\n"
            "}");
}

// With 0 microseconds the fraction is left out altogether, not written as .000000.
TEST(DiagnosticsRecord, AWholeSecondHasNoFraction) {
  const Json record = diagnostics_record(sample_payload(), idle_status(), platform::WallTime{STAMP_SECONDS, 0}, "L");
  EXPECT_EQ(record.at("generated_at"), "2026-12-21T18:30:06+00:00");
}

// A null configuration and absent capabilities both come out as an empty object, so a reader of
// the record finds the members in any case.
TEST(DiagnosticsRecord, APayloadWithoutConfigOrCapabilitiesGivesEmptyObjects) {
  const Json record = diagnostics_record(Json{{"config", nullptr}}, Json::object(), platform::WallTime{0, 0}, "L");
  EXPECT_EQ(to_wire_json(record.at("config")), "{}");
  EXPECT_EQ(to_wire_json(record.at("capabilities")), "{}");
  EXPECT_EQ(to_wire_json(record.at("run_status")), "{}");
}

struct SecretCase {
  const char* name;
  Json value;
  // The expected result in wire form, which also shows that the remaining members keep their
  // order.
  std::string kept;
};

class SecretsRemoved : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretsRemoved, AtEveryDepth) { EXPECT_EQ(to_wire_json(without_secrets(GetParam().value)), GetParam().kept); }

// Only member names count, compared exactly and with letter case: "tokens" and "Token" stay, and
// so does the text "token" as an array element. A matching member goes with everything in it, and
// the search descends through objects and arrays.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecretsRemoved,
    ::testing::Values(
        SecretCase{"top_level", Json{{"a", 1}, {"permit_key", "k"}, {"token", "t"}, {"password", "p"},
                                     {"update_public_key", "u"}},
                   R"({"a":1})"},
        SecretCase{"nested_object", Json{{"domains", Json{{"lab", Json{{"password", "p"}, {"host", "h"}}}}}},
                   R"({"domains":{"lab":{"host":"h"}}})"},
        SecretCase{"inside_arrays", Json{{"peers", Json::array({Json{{"token", "t"}, {"name", "n"}}, 5})}},
                   R"({"peers":[{"name":"n"},5]})"},
        SecretCase{"secret_holding_an_object", Json{{"token", Json{{"value", "t"}}}, {"b", true}}, R"({"b":true})"},
        SecretCase{"similar_names_kept", Json{{"tokens", 1}, {"Token", 2}, {"key", 3}, {"permit", 4}},
                   R"({"tokens":1,"Token":2,"key":3,"permit":4})"},
        SecretCase{"secret_names_as_values_kept", Json::array({"token", "password"}), R"(["token","password"])"},
        SecretCase{"scalar_unchanged", Json(7), "7"}),
    [](const auto& info) { return std::string(info.param.name); });

// Plants secrets in the configuration, the capabilities and the run status, because cleaning the
// configuration alone would let the other two through.
TEST(DiagnosticsRecord, NoSecretReachesTheRecordFromAnySource) {
  Json payload = sample_payload();
  payload["config"]["domains"] = Json::array({Json{{"id", "lab"}, {"permit_key", "deep-secret"}}});
  payload["capabilities"]["token"] = "capability-secret";
  const Json status = Json{{"state", "running"}, {"request", Json{{"password", "status-secret"}}}};
  const std::string text = to_file_json(diagnostics_record(payload, status, platform::WallTime{0, 0}, "L"));
  // The member names are searched with their quotes, so a longer name that merely contains one of
  // them would not match.
  for (const char* secret : {"hunter22", "t0ken", "pa55", "cHVibGlj", "deep-secret", "capability-secret",
                             "status-secret", "\"permit_key\"", "\"token\"", "\"password\"", "\"update_public_key\""}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST(SupportReadme, IsOneLine) {
  EXPECT_EQ(support_readme_text(),
            "Review diagnostics.json before sending this bundle to support@skymeter.example. Reports and admin tokens "
            "are excluded from this bundle.\n");
}

// The archive.

TEST(SupportBundleArchive, HoldsExactlyTheTwoMembersInOrder) {
  skymeter::testing::TempFolder folder;
  const Json record = diagnostics_record(sample_payload(), idle_status(), platform::WallTime{STAMP_SECONDS, 0}, "L");
  write_support_bundle(folder / SUPPORT_BUNDLE_NAME, record, platform::WallTime{STAMP_SECONDS, 0});

  const std::vector<ArchiveMember> members = read_archive(folder / SUPPORT_BUNDLE_NAME);
  // Stops the test here if the count is wrong, since the lines below index both members.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "diagnostics.json");
  EXPECT_EQ(members[0].text, to_file_json(record));
  EXPECT_EQ(members[1].name, "README.txt");
  EXPECT_EQ(members[1].text, support_readme_text());
  for (const ArchiveMember& member : members) {
    SCOPED_TRACE(member.name);
    EXPECT_EQ(member.method, ZIP_CM_DEFLATE);
    EXPECT_EQ(member.modified, STAMP_SECONDS);
  }
  for (char c : members[0].text) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
}

TEST(SupportBundleArchive, ReplacesAnEarlierFileWhole) {
  skymeter::testing::TempFolder folder;
  {
    // The inner block closes the stream, so all 100000 bytes are on disk before the bundle is
    // written over them.
    std::ofstream earlier(folder / SUPPORT_BUNDLE_NAME, std::ios::binary);
    earlier << std::string(100000, 'x');
  }
  write_support_bundle(folder / SUPPORT_BUNDLE_NAME, Json{{"version", "3.5.40"}}, platform::WallTime{STAMP_SECONDS, 0});
  const std::vector<ArchiveMember> members = read_archive(folder / SUPPORT_BUNDLE_NAME);
  ASSERT_EQ(members.size(), 2u);
  // The small record also shows that the writer stores whatever JSON it is given; choosing and
  // cleaning the members happens earlier.
  EXPECT_EQ(members[0].text, "{\n  \"version\": \"3.5.40\"\n}");
}

// The route's steps.

SupportBundleSources fixed_sources() {
  SupportBundleSources sources;
  sources.config_payload = [] { return sample_payload(); };
  sources.run_status = [] { return idle_status(); };
  sources.platform_text = [] { return std::string("Linux-test"); };
  sources.clock = [] { return platform::WallTime{STAMP_SECONDS, 0}; };
  return sources;
}

TEST(ServeSupportBundle, CreatesTheMissingSupportFolderAndSendsTheBundle) {
  skymeter::testing::TempFolder folder;
  // Neither state nor support exists yet, so both levels have to be created.
  const std::filesystem::path support_root = folder.path() / "state" / "support";
  std::vector<std::filesystem::path> sent;
  std::vector<ArchiveMember> members;
  serve_support_bundle(support_root, fixed_sources(), [&](const std::filesystem::path& bundle) {
    sent.push_back(bundle);
    // Read inside the callback, because the bundle must already be complete at the moment it is
    // handed over for sending.
    members = read_archive(bundle);
  });
  EXPECT_EQ(sent, std::vector<std::filesystem::path>{support_root / "skymeter-support-bundle.zip"});
  ASSERT_EQ(members.size(), 2u);
  const Json diagnostics = parse_json(members[0].text);
  EXPECT_EQ(diagnostics.at("platform"), "Linux-test");
  EXPECT_EQ(diagnostics.at("generated_at"), "2026-12-21T18:30:06+00:00");
  EXPECT_FALSE(diagnostics.at("config").contains("token"));
}

TEST(ServeSupportBundle, TwoRequestsInARowLeaveTheSecondFile) {
  skymeter::testing::TempFolder folder;
  SupportBundleSources sources = fixed_sources();
  int request = 0;
  // Counts up on each call, so the platform text tells which request wrote the file that is left
  // at the end.
  sources.platform_text = [&] { return "request-" + std::to_string(++request); };
  const auto send = [](const std::filesystem::path& bundle) { read_archive(bundle); };
  serve_support_bundle(folder.path(), sources, send);
  serve_support_bundle(folder.path(), sources, send);
  const std::vector<ArchiveMember> members = read_archive(folder / SUPPORT_BUNDLE_NAME);
  EXPECT_EQ(parse_json(members.at(0).text).at("platform"), "request-2");
}

// Requests share one file name, so a second one writing while the first is still sending would
// change the file under it. The lock therefore has to cover the sending too.
TEST(ServeSupportBundle, RequestsAtTheSameTimeAreServedOneAfterTheOther) {
  skymeter::testing::TempFolder folder;
  std::atomic<int> sending{0};
  std::atomic<int> overlaps{0};
  const auto send = [&](const std::filesystem::path& bundle) {
    // The count goes above 1 only if another request is inside the callback at the same moment.
    if (++sending > 1) ++overlaps;
    read_archive(bundle);
    // Widens the time in which an overlap could happen; without it, four quick requests might miss
    // each other by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --sending;
  };
  std::vector<std::thread> requests;
  for (int index = 0; index < 4; ++index) {
    requests.emplace_back([&] { serve_support_bundle(folder.path(), fixed_sources(), send); });
  }
  // The threads use the folder, the counters and the callback by reference, so all are joined
  // before these go out of scope.
  for (std::thread& request : requests) request.join();
  EXPECT_EQ(overlaps.load(), 0);
}

// A plain file takes the place of the state folder, so support cannot be made beneath it. The
// system's reason must appear in the message, and the send callback must not be reached.
TEST(ServeSupportBundle, AFolderThatCannotBeMadeIsAnOtherFailure) {
  skymeter::testing::TempFolder folder;
  { std::ofstream in_the_way(folder / "state"); }
  bool sent = false;
  try {
    serve_support_bundle(folder.path() / "state" / "support", fixed_sources(),
                         [&](const std::filesystem::path&) { sent = true; });
    FAIL() << "a file in the way was accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_NE(error.message().find("Not a directory"), std::string::npos) << error.message();
  }
  EXPECT_FALSE(sent);
}

// The callback removes the file and reports it as missing. That error must come out with its kind
// unchanged, not turned into other_failure, and its message holds the file name without the
// folder.
TEST(ServeSupportBundle, ABundleMissingWhenSentStaysNotFound) {
  skymeter::testing::TempFolder folder;
  try {
    serve_support_bundle(folder.path(), fixed_sources(), [](const std::filesystem::path& bundle) {
      std::filesystem::remove(bundle);
      throw_not_found(bundle.filename().string());
    });
    FAIL() << "no failure";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::not_found);
    EXPECT_EQ(error.message(), "skymeter-support-bundle.zip");
  }
}

// The first call fails while the callback runs, inside the locked part. If the lock stayed held,
// the second call would not get as far as sending.
TEST(ServeSupportBundle, TheLockIsReleasedAfterAFailure) {
  skymeter::testing::TempFolder folder;
  EXPECT_THROW(serve_support_bundle(folder.path(), fixed_sources(),
                                    [](const std::filesystem::path&) { throw_other_failure("gone"); }),
               Error);
  bool sent = false;
  serve_support_bundle(folder.path(), fixed_sources(), [&](const std::filesystem::path&) { sent = true; });
  EXPECT_TRUE(sent);
}

// The route, through the request handler and the console's route table.

class SupportBundleRoute : public ::testing::Test {
 protected:
  // The folder paths are process-wide, so the earlier ones are saved before the change.
  // SUPPORT_ROOT is derived from the new STATE_ROOT, so both lie in the temporary folder, and the
  // remaining paths keep their values.
  SupportBundleRoute() : earlier_paths_(config::folder_paths()), manager_(services()) {
    config::FolderPaths paths = earlier_paths_;
    paths.STATE_ROOT = folder_ / "state";
    paths.SUPPORT_ROOT = paths.STATE_ROOT / "support";
    config::install_folder_paths(paths);
    harness_.frame.routes = api_routes(manager_);
  }
  // Puts the saved paths back, or later tests in this process would point into a deleted folder.
  ~SupportBundleRoute() override { config::install_folder_paths(earlier_paths_); }

  runs::ManagerServices services() {
    runs::ManagerServices services;
    services.paths.REPORTS_ROOT = folder_ / "reports";
    // Both secret values contain the word "secret", so the route test can look for that one word.
    // One of them sits inside an array, which makes the cleaning go deeper than the top level.
    services.load_config = [] {
      return Json{{"node_name", "Z\xc3\xbcrich"}, {"token", "config-secret"},
                  {"domains", Json::array({Json{{"id", "lab"}, {"password", "domain-secret"}}})}};
    };
    services.detect_capabilities = [](const Json&) { return Json{{"engines", Json::object()}}; };
    services.load_public_servers = [] { return Json{{"servers", Json::array()}}; };
    return services;
  }

  // Construction follows this order: services() reads folder_ while manager_ is being built, and
  // harness_, whose routes are made from manager_, is destroyed first.
  skymeter::testing::TempFolder folder_;
  const config::FolderPaths earlier_paths_;
  runs::RunManager manager_;
  testing::FrameHarness harness_;
};

TEST_F(SupportBundleRoute, SendsTheArchiveAsADownload) {
  const testing::ParsedReply reply = harness_.exchange(testing::request_text("GET", "/api/support-bundle")).reply;
  // On a different status the reply body is printed, since it carries the error text.
  ASSERT_EQ(reply.status_line, "HTTP/1.0 200 OK") << reply.body;
  EXPECT_EQ(reply.header("Content-Type"), "application/zip");
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_EQ(reply.header("Content-Disposition"), "attachment; filename=\"skymeter-support-bundle.zip\"");

  const std::filesystem::path kept = folder_ / "state" / "support" / "skymeter-support-bundle.zip";
  const std::filesystem::path received = folder_ / "received.zip";
  {
    // The block closes the file before read_archive opens it, so the received bytes are complete
    // on disk.
    std::ofstream out(received, std::ios::binary);
    out << reply.body;
  }
  const std::vector<ArchiveMember> members = read_archive(received);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].name, "diagnostics.json");
  EXPECT_EQ(members[1].name, "README.txt");
  // The bundle stays in the support folder after sending, with the same record as the download.
  EXPECT_EQ(read_archive(kept)[0].text, members[0].text);

  const Json diagnostics = parse_json(members[0].text);
  std::vector<std::string> names;
  // Collects the names in the order they are stored, which shows that the order survives the trip
  // through the archive and the parser.
  for (const auto& [name, value] : diagnostics.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"version", "generated_at", "platform", "run_status", "config",
                                             "capabilities"}));
  EXPECT_EQ(diagnostics.at("version"), "3.5.40");
  // Compared with the manager's own answer, which ties the record to the live run state rather
  // than to a fixed text.
  EXPECT_EQ(diagnostics.at("run_status"), manager_.get_status());
  EXPECT_NE(members[0].text.find("\"Z\\u00fcrich\""), std::string::npos);
  EXPECT_EQ(members[0].text.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace skymeter::web
