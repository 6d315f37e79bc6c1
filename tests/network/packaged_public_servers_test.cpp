/*
 * Ties the packaged server directory to the test export. The first test rebuilds the file text
 * from the export and compares it with the packaged file, and the second loads that same file the
 * way an install with an empty state folder would. A change to the normaliser or to the file
 * layout therefore fails here until the packaged copy is written again.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/json.hpp"
#include "network/public_servers.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::network {
namespace {

const std::filesystem::path kExport =
    std::filesystem::path(SKYMETER_TEST_DATA_DIR) / "network" / "listed_iperf3_servers.json";
const std::filesystem::path kPackaged =
    std::filesystem::path(SKYMETER_TEST_DATA_DIR) / ".." / ".." / "packaging" / "public_servers.json";

// The day the list service's export was taken.
constexpr const char* kExportDate = "2026-02-11T00:00:00Z";

// The packaged directory is the export passed through the normaliser. After a new export, run this
// test once with SKYMETER_WRITE_PACKAGED_PUBLIC_SERVERS=1 to write the file again.
TEST(PackagedPublicServers, IsTheNormalisedExport) {
  Json export_list = parse_json(platform::read_file(kExport));
  std::string expected = public_servers_file_text(
      public_servers_record(config::PUBLIC_SERVERS_URL, kExportDate, public_server_entries(export_list)));
  const char* rewrite = std::getenv("SKYMETER_WRITE_PACKAGED_PUBLIC_SERVERS");
  // The write comes before the read below, so a rewriting run compares the file it has just
  // written. Values other than exactly "1" leave the file alone.
  if (rewrite != nullptr && std::string(rewrite) == "1") platform::write_file(kPackaged, expected);

  EXPECT_EQ(platform::read_file(kPackaged), expected);
}

TEST(PackagedPublicServers, ServesANewInstallWithoutNetworkAccess) {
  testing::TempFolder state;
  config::FolderPaths paths;
  paths.STATE_ROOT = state.path();
  // Nothing is ever written to this path, so the load has to fall through to the packaged copy.
  paths.PUBLIC_SERVERS_PATH = state / "public_servers.json";
  paths.PACKAGED_PUBLIC_SERVERS_PATH = kPackaged;

  Json directory = load_public_servers(paths);

  EXPECT_EQ(directory["source"], "https://export.iperf3serverlist.net/listed_iperf3_servers.json");
  EXPECT_EQ(directory["source_home"], "https://export.iperf3serverlist.net/");
  EXPECT_EQ(directory["retrieved_at"], kExportDate);
  ASSERT_EQ(directory["servers"].size(), 193u);
  EXPECT_EQ(directory["servers"][1]["id"], "41.110.39.130:5201");
  EXPECT_EQ(directory["servers"][1]["protocols"], Json::array({"tcp", "udp"}));
  EXPECT_TRUE(public_server_by_host("41.110.39.130", paths));
}

}  // namespace
}  // namespace skymeter::network
