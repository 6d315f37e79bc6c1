// Whole runs replayed through the run manager, whose finished files must hold exactly the bytes kept
// in tests/data/runs/finalised: "report.html", "metrics.csv", "summary.json", "manifest.sha256" and
// every member of "report_bundle.zip". The kept bytes were written when every file was still built
// in memory, so a file now written piece by piece must not differ from them by one byte.
//
// The page's fixed style and scripts stand in the kept page as markers, so that a change of those
// texts alone does not touch these files. With SKYMETER_WRITE_FINALISED_FIXTURES=1 the test writes
// the kept files anew from this build instead of comparing (only for a page that is meant to change).

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/digest.hpp"
#include "common/json.hpp"
#include "platform/files.hpp"
#include "report/report_assets.hpp"
#include "runs/report_files.hpp"
#include "runs/runs_fixtures.hpp"

namespace skymeter::runs {
namespace {

namespace fs = std::filesystem;
using testing::ManagerHarness;

const fs::path fixture_root = fs::path(SKYMETER_TEST_DATA_DIR) / "runs" / "finalised";

struct Marker {
  const char* name;
  std::string_view text;
};

const std::vector<Marker>& page_markers() {
  static const std::vector<Marker> markers = {
      {"@@THEME_SCRIPT@@", report::THEME_SCRIPT},
      {"@@STYLE_SHEET@@", report::STYLE_SHEET},
      {"@@CHART_SCRIPT@@", report::CHART_SCRIPT},
  };
  return markers;
}

constexpr const char* page_digest_marker = "@@REPORT_HTML_SHA256@@";

std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << std::string(from.substr(0, 40)) << "... in the text";
    return text;
  }
  text.replace(at, from.size(), to);
  return text;
}

std::string sha256_of(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex_digest();
}

// The run's page with its fixed texts as markers, and back.
std::string page_with_markers(std::string page) {
  for (const auto& marker : page_markers()) page = replace_once(std::move(page), marker.text, marker.name);
  return page;
}
std::string page_without_markers(std::string page) {
  for (const auto& marker : page_markers()) page = replace_once(std::move(page), marker.name, marker.text);
  return page;
}

// Where two texts part, for a failure message that shows the place rather than both whole files.
std::string first_difference(const std::string& expected, const std::string& actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  if (at == expected.size() && at == actual.size()) return "";
  const std::size_t from = at < 60 ? 0 : at - 60;
  return "first difference at byte " + std::to_string(at) + " of " + std::to_string(expected.size()) + " expected / " +
         std::to_string(actual.size()) + " written\n  expected: ..." + expected.substr(from, 120) +
         "\n  written:  ..." + actual.substr(from, 120);
}

struct Member {
  std::string name;
  std::string bytes;
  std::uint16_t method = 0;
  std::time_t mtime = 0;
};

std::vector<Member> read_members(const fs::path& archive_path) {
  int error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << "zip error " << error;
  std::vector<Member> members;
  if (archive == nullptr) return members;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    Member member{stat.name, std::string(stat.size, '\0'), stat.comp_method, stat.mtime};
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(file, nullptr) << member.name;
    if (file != nullptr) {
      EXPECT_EQ(zip_fread(file, member.bytes.data(), stat.size), static_cast<zip_int64_t>(stat.size)) << member.name;
      zip_fclose(file);
    }
    members.push_back(std::move(member));
  }
  zip_discard(archive);
  return members;
}

Json udp_request() {
  Json request = testing::client_request("iperf3", "udp", 3);
  // Names outside ASCII reach the summary, the page and its embedded JSON as escapes.
  request["source_node"] = "Nœud-Café";
  request["destination_node"] = "Ziel 😀 <b>&</b>";
  request["profile_id"] = "voice";
  request["profile_name"] = "Voice";
  return request;
}

Json parallel_request() {
  Json request = testing::client_request("iperf2", "tcp", 3);
  request["parallel"] = 2;
  request["bitrate"] = nullptr;
  request["udp_payload"] = nullptr;
  request["profile_id"] = "bulk";
  request["profile_name"] = "Bulk transfer";
  return request;
}

Json bidirectional_request() {
  Json request = testing::client_request("iperf3", "udp", 2);
  request["direction"] = "bidir";
  request["parallel"] = 2;
  request["profile_id"] = "video_conference";
  request["profile_name"] = "Video conference";
  return request;
}

Json full_duplex_request() {
  Json request = testing::client_request("iperf2", "tcp", 2);
  request["direction"] = "full_duplex";
  request["parallel"] = 2;
  request["bitrate"] = nullptr;
  request["udp_payload"] = nullptr;
  return request;
}

Json refused_request() { return testing::client_request("iperf3", "tcp", 1); }

Json fine_interval_request() {
  Json request = testing::client_request("iperf3", "udp", 2);
  request["interval"] = 0.5;
  return request;
}

// iPerf 3 UDP lines at half-second intervals; one line's trailing text holds markup, an apostrophe
// and a character outside ASCII, which the embedded chart rows must keep from ending the script.
const char* fine_interval_output =
    "Connecting to host 127.0.0.1, port 5201\n"
    "[  5] local 127.0.0.1 port 41627 connected to 127.0.0.1 port 5201\n"
    "[ ID] Interval           Transfer     Bitrate         Total Datagrams\n"
    "[  5]   0.00-0.50   sec  61.0 KBytes  1.00 Mbits/sec  49  \n"
    "[  5]   0.50-1.00   sec  61.0 KBytes  1.00 Mbits/sec  49  </script><b>'é'</b>\n"
    "[  5]   1.00-1.50   sec  62.1 KBytes  1.02 Mbits/sec  50  \n"
    "[  5]   1.50-2.00   sec  61.0 KBytes  1.00 Mbits/sec  49  \n"
    "- - - - - - - - - - - - - - - - - - - - - - - - -\n"
    "[ ID] Interval           Transfer     Bitrate         Jitter    Lost/Total Datagrams\n"
    "[  5]   0.00-2.00   sec   245 KBytes  1.00 Mbits/sec  0.000 ms  0/197 (0%)  sender\n"
    "[  5]   0.00-2.00   sec   245 KBytes  1.00 Mbits/sec  0.021 ms  3/197 (1.5%)  receiver\n"
    "\n"
    "iperf Done.\n";

struct FinalisedCase {
  const char* name;     // the folder of its kept files
  const char* capture;  // below tests/data without ".txt"; null for `fine_interval_output`
  Json (*request)();
  int exit_code;
};

void PrintTo(const FinalisedCase& row, std::ostream* out) { *out << row.name; }

class FinalisedFilesTest : public ::testing::TestWithParam<FinalisedCase> {};

TEST_P(FinalisedFilesTest, EveryFinishedFileHoldsTheKeptBytes) {
  const FinalisedCase& row = GetParam();
  ManagerHarness harness;
  // The command line names the fake engine's temporary path; the kept files name a fixed one.
  harness.customise = [](ManagerServices& services) {
    services.command_display = [](const std::vector<std::string>&) { return std::string("iperf -c 127.0.0.1"); };
  };
  harness.create();
  fs::path output = row.capture ? fs::path(SKYMETER_TEST_DATA_DIR) / (std::string(row.capture) + ".txt")
                                : harness.folder / "engine-output.txt";
  if (!row.capture) testing::write_text(output, fine_interval_output);
  const std::string engine =
      harness.script("engine", "cat '" + output.string() + "'\nexit " + std::to_string(row.exit_code) + "\n");
  const Json reply = harness.start({engine}, row.request());
  const std::string run_id = reply["run_id"].get<std::string>();
  harness.wait_for_end(run_id);
  const fs::path folder = harness.run_folder(run_id);
  const fs::path kept = fixture_root / row.name;

  const std::string page = testing::read_text(folder / "report.html");
  std::string manifest = testing::read_text(folder / "manifest.sha256");
  const std::string page_digest = sha256_of(page);
  ASSERT_NE(manifest.find(page_digest + "  report.html\n"), std::string::npos) << manifest;

  if (const char* write = std::getenv("SKYMETER_WRITE_FINALISED_FIXTURES"); write && std::string(write) == "1") {
    platform::create_directories(kept, 0755);
    testing::write_text(kept / "report.html", page_with_markers(page));
    testing::write_text(kept / "manifest.sha256", replace_once(manifest, page_digest, page_digest_marker));
    for (const char* name : {"metrics.csv", "summary.json"}) {
      testing::write_text(kept / name, testing::read_text(folder / name));
    }
    GTEST_SKIP() << "kept files written to " << kept;
  }

  std::map<std::string, std::string> expected;
  expected["report.html"] = page_without_markers(testing::read_text(kept / "report.html"));
  expected["manifest.sha256"] =
      replace_once(testing::read_text(kept / "manifest.sha256"), page_digest_marker, sha256_of(expected["report.html"]));
  expected["metrics.csv"] = testing::read_text(kept / "metrics.csv");
  expected["summary.json"] = testing::read_text(kept / "summary.json");
  for (const auto& [name, bytes] : expected) {
    ASSERT_FALSE(bytes.empty()) << "no kept " << name << " in " << kept;
    const std::string written = testing::read_text(folder / name);
    EXPECT_EQ(written.size(), bytes.size()) << name;
    EXPECT_TRUE(written == bytes) << name << ": " << first_difference(bytes, written);
  }

  // The bundle holds every other file of the folder, byte for byte, in name order.
  std::vector<std::string> files = sorted_run_files(folder);
  files.erase(std::remove(files.begin(), files.end(), "report_bundle.zip"), files.end());
  const std::vector<Member> members = read_members(folder / "report_bundle.zip");
  std::vector<std::string> member_names;
  for (const auto& member : members) member_names.push_back(member.name);
  EXPECT_EQ(member_names, files);
  EXPECT_EQ(member_names, (std::vector<std::string>{"command.txt", "manifest.sha256", "metrics.csv", "raw.txt",
                                                    "report.html", "request.json", "summary.json"}));
  for (const auto& member : members) {
    EXPECT_EQ(member.method, ZIP_CM_DEFLATE) << member.name;
    const std::string on_disk = testing::read_text(folder / member.name);
    EXPECT_TRUE(member.bytes == on_disk) << member.name << ": " << first_difference(on_disk, member.bytes);
    if (expected.count(member.name)) {
      EXPECT_TRUE(member.bytes == expected[member.name])
          << member.name << ": " << first_difference(expected[member.name], member.bytes);
    }
    // The archive keeps local time to two seconds.
    EXPECT_LE(std::llabs(static_cast<long long>(member.mtime) - platform::modification_seconds(folder / member.name)),
              2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FinalisedFilesTest,
    ::testing::Values(
        FinalisedCase{"udp", "engine-output/iperf3-udp-b1M-l1272-t3-client", udp_request, 0},
        FinalisedCase{"parallel", "engine-output/iperf2-tcp-P2-e-t3-client", parallel_request, 0},
        FinalisedCase{"bidirectional", "report/captures/iperf3-udp-bidir-P2-b1M-l1272-t2-client",
                      bidirectional_request, 0},
        FinalisedCase{"full_duplex", "report/captures/iperf2-tcp-full-duplex-P2-e-t2-client", full_duplex_request, 0},
        FinalisedCase{"refused", "engine-output/iperf3-tcp-refused-client", refused_request, 1},
        FinalisedCase{"fine_interval", nullptr, fine_interval_request, 0}),
    [](const ::testing::TestParamInfo<FinalisedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter::runs
