/*
 * Checks how the configuration is loaded, cleaned up, reset and saved, using real files in
 * temporary folders. A load takes one of three paths: a missing file is created from the defaults
 * and any packaged settings, an existing object is cleaned up in memory only, and an unparsable
 * file is copied aside and replaced by the defaults. Tests therefore compare both the returned
 * value and the bytes left on disk. The clock is passed in and fixed, which makes the name of the
 * copy predictable.
 */
#include "config/config_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "config/tables.hpp"
#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::config {
namespace {

// GoogleTest builds a new fixture for each test, so no test sees files left by another.
class ConfigStore : public ::testing::Test {
 protected:
  ConfigStore() {
    paths.APP_ROOT = program.path();
    paths.PACKAGED_CONFIG_PATH = program / "config.json";
    // Two levels that do not exist yet: a first start has to create the folders itself, and tests
    // that place files there beforehand must create them too.
    paths.STATE_ROOT = state.path() / "nested" / "Skymeter";
    paths.CONFIG_PATH = paths.STATE_ROOT / "config.json";
  }

  // The clock reads the member at the time of the call, so a test may change it before loading.
  Json load() { return load_config(paths, [this] { return now; }); }
  // Replaces any earlier file, which lets the table tests load one case after another in the same
  // folder.
  void write_config(const std::string& text) {
    platform::create_directories(paths.STATE_ROOT);
    platform::write_file(paths.CONFIG_PATH, text);
  }
  std::string stored() { return platform::read_file(paths.CONFIG_PATH); }

  testing::TempFolder program;
  testing::TempFolder state;
  FolderPaths paths;
  // The first number is the seconds part, which appears in the name of a broken copy; the second
  // does not appear there.
  platform::WallTime now{1766341805, 250000};
};

TEST_F(ConfigStore, FirstStartWritesTheDefaults) {
  Json config = load();
  EXPECT_EQ(config, DEFAULT_CONFIG());
  // The exact text fixes the layout as well as the values: key order, two-space indents, empty
  // lists as [] and no newline at the end.
  EXPECT_EQ(stored(),
            "{\n"
            "  \"node_name\": \"\",\n"
            "  \"iperf2_binary\": \"iperf\",\n"
            "  \"iperf3_binary\": \"iperf3\",\n"
            "  \"default_engine\": \"iperf2\",\n"
            "  \"transports\": [],\n"
            "  \"single_instance_enabled\": true,\n"
            "  \"network_interface\": \"\",\n"
            "  \"web_host\": \"127.0.0.1\",\n"
            "  \"web_port\": 8080,\n"
            "  \"domains\": [],\n"
            "  \"preferred_country\": \"\",\n"
            "  \"approved_countries\": [],\n"
            "  \"allow_other_countries\": true,\n"
            "  \"prefer_home_country\": true\n"
            "}");
  // The temporary file used while saving must be gone once the load returns.
  EXPECT_FALSE(platform::path_exists(paths.STATE_ROOT / "config.tmp"));
}

// Packaged settings are laid over the defaults and unknown keys dropped, but the transports
// clean-up is not applied: "mpower" survives here, whereas its upper-case form is removed when an
// existing file is loaded.
TEST_F(ConfigStore, FirstStartTakesPackagedSettingsWithoutCleanUp) {
  platform::write_file(paths.PACKAGED_CONFIG_PATH,
                       R"({"node_name": "Läb", "transports": ["mpower"], "extra": 1})");
  Json config = load();
  EXPECT_EQ(config["node_name"], "Läb");
  EXPECT_EQ(to_wire_json(config["transports"]), R"(["mpower"])");
  EXPECT_FALSE(config.contains("extra"));
  EXPECT_NE(stored().find("\"node_name\": \"L\\u00e4b\""), std::string::npos) << stored();
  EXPECT_EQ(parse_json(stored()), config);
}

TEST_F(ConfigStore, FirstStartIgnoresAPackagedFileThatIsNoObject) {
  platform::write_file(paths.PACKAGED_CONFIG_PATH, "[1, 2]");
  EXPECT_EQ(load(), DEFAULT_CONFIG());
  platform::write_file(paths.PACKAGED_CONFIG_PATH, "not json");
  // The load above has already written a configuration. Unless it is removed, the next load would
  // read that file and never look at the packaged one.
  platform::remove_file(paths.CONFIG_PATH);
  EXPECT_EQ(load(), DEFAULT_CONFIG());
}

// Missing keys are filled in only in the returned value; the file is not rewritten to match.
TEST_F(ConfigStore, EmptyObjectGivesDefaultsAndStaysUntouched) {
  write_config("{}");
  EXPECT_EQ(load(), DEFAULT_CONFIG());
  EXPECT_EQ(stored(), "{}");
}

// Valid JSON of the wrong kind is an error for the caller, unlike text that cannot be parsed,
// which is reset to the defaults.
TEST_F(ConfigStore, JsonOtherThanAnObjectStopsLoadingAndWritesNothing) {
  write_config("[1]");
  try {
    load();
    FAIL() << "a list must not load";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  }
  EXPECT_EQ(stored(), "[1]");
  EXPECT_FALSE(platform::path_exists(paths.STATE_ROOT / "config.tmp"));
}

TEST_F(ConfigStore, UnreadableFilesAreKeptAsABrokenCopyAndReset) {
  // Three ways to be unreadable: bad syntax, a byte order mark before otherwise valid JSON, and a
  // byte that is not valid UTF-8 inside a text.
  const std::string contents[] = {"{not json", "\xef\xbb\xbf{}", "{\"node_name\": \"\xff\"}"};
  for (const auto& content : contents) {
    write_config(content);
    // An old time is set so that a copy stamped with the present time would be noticed.
    platform::set_file_times(paths.CONFIG_PATH, 1000000000);
    EXPECT_EQ(load(), DEFAULT_CONFIG());
    // The clock stands still, so every pass gives the same name and the new copy must replace the
    // one from the pass before.
    auto broken = paths.STATE_ROOT / "config.broken-1766341805.json";
    EXPECT_EQ(platform::read_file(broken), content);
    EXPECT_EQ(platform::modification_seconds(broken), 1000000000) << "the copy keeps the file's times";
    EXPECT_EQ(parse_json(stored()), DEFAULT_CONFIG());
  }
}

// The former key is only a fallback: it counts when it is not blank and the current key is missing
// or blank. Three spaces are as good as nothing for either key, so a blank former key leaves the
// default, iperf.
TEST_F(ConfigStore, FormerExecutableKey) {
  struct Case {
    const char* behaviour;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"former key fills a missing one", R"({"iperf_binary": "old-iperf.exe"})", "old-iperf.exe"},
      {"current key wins", R"({"iperf_binary": "old-iperf.exe", "iperf2_binary": "iperf2.exe"})", "iperf2.exe"},
      {"blank current key is replaced", R"({"iperf_binary": "old-iperf.exe", "iperf2_binary": "   "})",
       "old-iperf.exe"},
      {"blank former key changes nothing", R"({"iperf_binary": "   "})", "iperf"},
  };
  for (const auto& row : cases) {
    write_config(row.file);
    EXPECT_EQ(load()["iperf2_binary"], row.expected) << row.behaviour;
  }
}

// A domain is dropped only if all it holds matches a factory entry. Fields may be absent, and port
// 1582.0 equals 1582, but any node, another payload or group, a different letter case or a port
// given as text marks it as the user's own.
TEST_F(ConfigStore, FactoryDomainsAreRemovedAndLookalikesKept) {
  write_config(R"({"domains": [
    {"id": "domain-1", "name": "Domain 1", "port": 1581, "udp_payload": 1272, "multicast_group": "", "nodes": []},
    {"id": "domain-2", "name": "Domain 2", "port": 1582.0},
    {"id": "domain-1", "name": "Domain 1", "port": 1581, "nodes": [{"name": "a", "address": "10.0.0.1"}]},
    {"id": "domain-1", "name": "domain 1", "port": 1581},
    {"id": "domain-1", "name": "Domain 1", "port": "1581"},
    {"id": "domain-1", "name": "Domain 1", "port": 1581, "udp_payload": 1400},
    {"id": "domain-1", "name": "Domain 1", "port": 1581, "multicast_group": "239.1.1.1"},
    {"id": ["domain-1"], "name": "Domain 1", "port": 1581},
    {"id": "domain-1", "name": "Domain 1", "port": 1581, "udp_payload": "lots"},
    "not a record"
  ]})");
  Json domains = load()["domains"];
  // The first two of the ten entries go, so every index below is two less than the position in the
  // file.
  ASSERT_EQ(domains.size(), 8u);
  EXPECT_EQ(domains[0]["nodes"].size(), 1u);
  EXPECT_EQ(domains[1]["name"], "domain 1");
  EXPECT_EQ(domains[2]["port"], "1581");
  EXPECT_EQ(domains[3]["udp_payload"], 1400);
  EXPECT_EQ(domains[4]["multicast_group"], "239.1.1.1");
  EXPECT_TRUE(domains[5]["id"].is_array()) << "values that cannot be compared are the user's own";
  EXPECT_EQ(domains[6]["udp_payload"], "lots");
  EXPECT_EQ(domains[7], "not a record");
}

// The list is cleaned first and the former default added afterwards, if it is neither blank, a
// factory name nor already present. In the first row "  Fiber " is trimmed, the blank and the two
// factory names are dropped and the number 5 becomes a text. Presence is judged on folded case, so
// "fiber" does not add a second entry. A text in place of the list counts as no list at all.
TEST_F(ConfigStore, TransportsAreCleanedAndTheFormerDefaultCarriedOver) {
  struct Case {
    const char* behaviour;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"trimmed, blanks and factory names dropped",
       R"({"transports": ["  Fiber ", "   ", "MPOWER", "Viasat-2", 5]})", R"(["Fiber","5"])"},
      {"known former default adds nothing", R"({"transports": ["Fiber"], "default_transport": "fiber"})",
       R"(["Fiber"])"},
      {"factory former default adds nothing", R"({"transports": ["Fiber"], "default_transport": "Starshield"})",
       R"(["Fiber"])"},
      {"new former default is appended", R"({"transports": ["Fiber", 5], "default_transport": " LTE "})",
       R"(["Fiber","5","LTE"])"},
      {"a text instead of a list", R"({"transports": "Fiber", "default_transport": "LTE"})", R"(["LTE"])"},
      {"folding compares sharp s", R"({"transports": ["STRASSE"], "default_transport": "straße"})", R"(["STRASSE"])"},
  };
  for (const auto& row : cases) {
    write_config(row.file);
    EXPECT_EQ(to_wire_json(load()["transports"]), row.expected) << row.behaviour;
  }
}

TEST_F(ConfigStore, LoadingKeepsKnownKeysInDefaultOrderAndWritesNothing) {
  const std::string file = R"({"web_port": "8081", "node_name": 7, "unknown": true, "iperf_binary": "x"})";
  write_config(file);
  Json config = load();
  EXPECT_EQ(config["web_port"], "8081") << "loading does not validate";
  EXPECT_EQ(config["node_name"], 7);
  EXPECT_FALSE(config.contains("unknown"));
  // The file starts with web_port, yet node_name comes first, so the order is that of the
  // defaults.
  EXPECT_EQ(config.begin().key(), "node_name");
  EXPECT_EQ(stored(), file);
}

TEST_F(ConfigStore, SaveCreatesTheFolderAndOverwritesALeftoverTemporaryFile) {
  Json config = DEFAULT_CONFIG();
  config["node_name"] = "Nœud 😀";
  platform::create_directories(paths.STATE_ROOT);
  platform::write_file(paths.STATE_ROOT / "config.tmp", "left over");
  save_config(config, paths);
  EXPECT_FALSE(platform::path_exists(paths.STATE_ROOT / "config.tmp"));
  EXPECT_NE(stored().find("\"N\\u0153ud \\ud83d\\ude00\""), std::string::npos) << stored();
  EXPECT_EQ(stored().back(), '}');
}

// A folder can be neither read as a configuration nor copied as a file, so the reset itself fails
// and the error has to reach the caller.
TEST_F(ConfigStore, ResetFailsWhenTheCopyCannotBeMadeAndLeavesNothingBehind) {
  platform::create_directories(paths.CONFIG_PATH);  // a folder where the file should be
  try {
    load();
    FAIL() << "a folder must not load";
  } catch (const Error& error) {
    // The message follows Python's form for a system error; 21 is the Linux number for "Is a
    // directory".
    EXPECT_EQ(error.message(), "[Errno 21] Is a directory: '" + paths.CONFIG_PATH.string() + "'");
  }
  // No empty "config.broken-(seconds).json" that would pass for a backup, and no defaults written.
  EXPECT_THAT(platform::list_folder(paths.STATE_ROOT), ::testing::ElementsAre("config.json"));
}

}  // namespace
}  // namespace skymeter::config
