#include "config/paths.hpp"

#include <gtest/gtest.h>

#include <map>

#include "common/errors.hpp"

namespace skymeter::config {
namespace {

platform::EnvironmentReader environment_of(std::map<std::string, std::string> variables) {
  return [variables](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

const std::filesystem::path executable = "/opt/skymeter/skymeter";

TEST(FolderPaths, ProgramFolderIsTheExecutablesFolder) {
  auto paths = compute_folder_paths(environment_of({{"HOME", "/home/operator"}}), executable);
  EXPECT_EQ(paths.APP_ROOT, "/opt/skymeter");
  EXPECT_EQ(paths.STATIC_ROOT, "/opt/skymeter/static");
  EXPECT_EQ(paths.BIN_ROOT, "/opt/skymeter/bin");
  EXPECT_EQ(paths.PACKAGED_CONFIG_PATH, "/opt/skymeter/config.json");
  EXPECT_EQ(paths.PACKAGED_PUBLIC_SERVERS_PATH, "/opt/skymeter/public_servers.json");
}

struct StateCase {
  const char* behaviour;
  std::map<std::string, std::string> variables;
  std::filesystem::path state_root;
};

TEST(FolderPaths, StateFolderChoice) {
  const StateCase cases[] = {
      {"home fallback", {{"HOME", "/home/operator"}}, "/home/operator/.local/share/Skymeter"},
      {"data home wins over home", {{"HOME", "/home/operator"}, {"XDG_DATA_HOME", "/data"}}, "/data/Skymeter"},
      {"empty data home is ignored", {{"HOME", "/home/operator"}, {"XDG_DATA_HOME", ""}},
       "/home/operator/.local/share/Skymeter"},
      {"first variable wins", {{"SKYMETER_STATE_DIR", "/a"}, {"ORBITLINE_IPERF_STATE_DIR", "/b"}}, "/a"},
      {"empty first variable passes to the second", {{"SKYMETER_STATE_DIR", ""}, {"ORBITLINE_IPERF_STATE_DIR", "/b"}},
       "/b"},
      {"relative text stays relative", {{"SKYMETER_STATE_DIR", "state"}}, "state"},
      {"text taken verbatim", {{"SKYMETER_STATE_DIR", " ~/x "}}, " ~/x "},
  };
  for (const auto& row : cases) {
    auto paths = compute_folder_paths(environment_of(row.variables), executable);
    EXPECT_EQ(paths.STATE_ROOT, row.state_root) << row.behaviour;
    EXPECT_EQ(paths.CONFIG_PATH, row.state_root / "config.json") << row.behaviour;
    EXPECT_EQ(paths.REPORTS_ROOT, row.state_root / "reports") << row.behaviour;
    EXPECT_EQ(paths.PUBLIC_SERVERS_PATH, row.state_root / "public_servers.json") << row.behaviour;
    EXPECT_EQ(paths.SUPPORT_ROOT, row.state_root / "support") << row.behaviour;
  }
}

TEST(FolderPaths, PublicListAddressIsTheHomeWithTheDocumentName) {
  EXPECT_EQ(std::string(PUBLIC_SERVERS_URL), std::string(PUBLIC_SERVERS_HOME) + "listed_iperf3_servers.json");
  EXPECT_EQ(std::string(PUBLIC_SERVERS_HOME).rfind("https://", 0), 0u);
  EXPECT_EQ(std::string(PUBLIC_SERVERS_HOME).back(), '/');
  EXPECT_EQ(PUBLIC_SERVERS_MAX_BYTES, 2000000u);
}

TEST(FolderPaths, RunningProgramUsesItsOwnFolder) {
  auto paths = compute_folder_paths(environment_of({{"HOME", "/root"}}), platform::executable_path());
  EXPECT_TRUE(std::filesystem::exists(paths.APP_ROOT / "config_tests"));
}

}  // namespace
}  // namespace skymeter::config
