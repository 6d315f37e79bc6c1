/*
 * Runs the whole update path, from a request body to the replaced program folder, against a real
 * folder tree and a local server. The fixture lays out an old program with its settings; publish()
 * builds and serves a package, and body_for() signs its manifest and wraps it as a request. The
 * tests then call update_install_reply or update_check_reply and look at the reply and at the
 * files left on disk. Refusals are checked for their exact error and for leaving the installed
 * program and the state folder untouched.
 */
#include "updater/installation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "support/temp_folder.hpp"
#include "updater/package_server.hpp"
#include "updater/staging.hpp"
#include "updater/update_fixtures.hpp"

namespace skymeter::updater {
namespace {

namespace fs = std::filesystem;
using skymeter::testing::TempFolder;
using testing::caught_error;
using testing::PackageServer;
using testing::read_bytes;
using testing::test_key;
using testing::tree_listing;
using testing::write_bytes;

// An installed program folder with its distribution settings, a state folder, and a server that
// hands out both the manifest and the package.
class InstallationTest : public ::testing::Test {
 protected:
  // The settings file is written last because it needs the server's address and the public key
  // that matches the signatures of body_for().
  InstallationTest() {
    fs::create_directories(root_ / "console");
    fs::create_directories(root_ / "state");
    write_bytes(app() / "skymeter", "old program");
    write_bytes(app() / "config.json", "{}");
    settings_["service_url"] = server_.url("/");
    settings_["update_public_key"] = test_key().public_key_text();
    write_settings();
  }

  fs::path app() const { return root_ / "console"; }
  fs::path state() const { return root_ / "state"; }
  // The version given here is the one the check request sends as "current".
  UpdateSite site() const { return UpdateSite{app(), state(), "3.5.40"}; }

  // The code under test gets just the folders and reads the settings from disk, so a test that
  // changes settings_ must call this before it has any effect.
  void write_settings() { write_bytes(app() / "distribution.json", to_file_json(settings_)); }

  // Serves a package and returns the canonical bytes and the received text of its manifest.
  std::pair<std::string, std::string> publish(const std::string& version, const std::string& extra_canonical = "",
                                              const std::string& extra_received = "") {
    // The package brings its own config.json with different content, so a test can tell whether
    // the installed one was kept. Mode 0100755 marks a regular file with rwxr-xr-x permissions.
    const std::string package = testing::zip_bytes({{"app/", "", std::nullopt},
                                                    {"app/skymeter", "new program " + version, 0100755},
                                                    {"app/config.json", "{\"from\": \"update\"}", std::nullopt}},
                                                   scratch_ / "build.zip");
    server_.serve("/packages/" + version + ".zip", package);
    write_bytes(scratch_ / "package.bin", package);
    // The digest is taken from the same bytes the server hands out, so the download matches its
    // manifest.
    const std::string digest = file_sha256(scratch_ / "package.bin");
    const std::string url = server_.url("/packages/" + version + ".zip");
    // Canonical keys must be in sorted order, here sha256, url, version. An extra member goes in
    // front, so its key must sort before "sha256" and its text must end with a comma, as "build"
    // does. In the received text the extra comes last and starts with a comma. Both must describe
    // the same value, or the signature does not verify.
    const std::string canonical_bytes = "{" + extra_canonical + "\"sha256\":\"" + digest + "\",\"url\":\"" + url +
                                        "\",\"version\":\"" + version + "\"}";
    const std::string received = "{\n  \"version\": \"" + version + "\",\n  \"url\": \"" + url +
                                 "\",\n  \"sha256\": \"" + digest + "\"" + extra_received + "\n}";
    return {canonical_bytes, received};
  }

  std::string body_for(const std::pair<std::string, std::string>& manifest) const {
    // The received text is sent as the payload, while the signature is made over the canonical
    // bytes.
    return "{\"manifest\": " + test_key().envelope_text(manifest.second, manifest.first) + "}";
  }

  TempFolder root_;
  // Kept apart from root_, so that build files do not show up in listings of the installation.
  TempFolder scratch_;
  PackageServer server_;
  Json settings_ = Json::object();
};

TEST_F(InstallationTest, InstallsAVerifiedUpdate) {
  const Json reply = update_install_reply(body_for(publish("3.6.0")), site());
  // The reply gives the path with symbolic links resolved, so the expected path is resolved the
  // same way before comparing.
  const std::string rollback = (fs::canonical(root_.path()) / "console.rollback").string();
  EXPECT_EQ(to_wire_json(reply), "{\"ok\":true,\"restart_required\":true,\"rollback_path\":\"" + rollback + "\"}");
  EXPECT_EQ(read_bytes(app() / "skymeter"), "new program 3.6.0");
  EXPECT_EQ(fs::status(app() / "skymeter").permissions(), fs::perms(0755));
  // The local configuration survives although the package holds another one. It was not replaced,
  // so the rollback folder below lists the old program alone.
  EXPECT_EQ(read_bytes(app() / "config.json"), "{}");
  EXPECT_EQ(tree_listing(rollback), std::vector<std::string>{"skymeter"});
  EXPECT_EQ(read_bytes(fs::path(rollback) / "skymeter"), "old program");
  // The download and the unpacked tree remain in the state folder after the installation.
  EXPECT_TRUE(fs::exists(state() / "updates" / "3.6.0" / "update.zip"));
  EXPECT_EQ(read_bytes(state() / "updates" / "3.6.0" / "staged" / "app" / "skymeter"), "new program 3.6.0");
}

TEST_F(InstallationTest, AnOlderSignedVersionIsInstalledToo) {
  // 3.5.1 is below the 3.5.40 of site(): a valid signature decides, not the order of versions.
  update_install_reply(body_for(publish("3.5.1")), site());
  EXPECT_EQ(read_bytes(app() / "skymeter"), "new program 3.5.1");
}

TEST_F(InstallationTest, BigIntegersOfThePayloadVerifyFromTheRequestBody) {
  // The 29-digit number does not fit 64 bits. Were it read as a double, its digits would change,
  // and with them the canonical bytes the signature is checked against.
  const auto manifest =
      publish("3.6.0", "\"build\":98765432109876543210987654321,", ",\n  \"build\": 98765432109876543210987654321");
  EXPECT_EQ(update_install_reply(body_for(manifest), site())["ok"], true);
}

TEST_F(InstallationTest, RefusedRequests) {
  struct Row {
    const char* name;
    // A function, because some rows sign or publish through the fixture and should do so when
    // their turn comes.
    std::function<std::string()> body;
    ErrorKind kind;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"no_manifest_member", [] { return std::string("{\"envelope\": {}}"); }, ErrorKind::other_failure, "'manifest'"},
      {"manifest_not_an_object", [] { return std::string("{\"manifest\": \"x\"}"); }, ErrorKind::other_failure,
       "Update envelope must be a JSON object"},
      {"signature_not_base64", [] { return std::string("{\"manifest\": {\"payload\": {}, \"signature\": \"A\"}}"); },
       ErrorKind::invalid_value,
       "Invalid base64-encoded string: number of data characters (1) cannot be 1 more than a multiple of 4"},
      {"tampered",
       [this] {
         // Searching for the name with ".zip" hits the address and not the version member. The
         // replacement has the same nine characters, so the JSON stays valid and just the
         // signature can object.
         std::string body = body_for(publish("3.6.0"));
         body.replace(body.find("3.6.0.zip"), 9, "3.6.1.zip");
         return body;
       },
       ErrorKind::other_failure, "Update signature is not valid"},
      {"no_version",
       [] { return "{\"manifest\": " + test_key().envelope_text("{\"url\": \"u\"}", "{\"url\":\"u\"}") + "}"; },
       ErrorKind::other_failure, "'version'"},
  };
  for (const Row& row : rows) {
    Error error = caught_error([&] { update_install_reply(row.body(), site()); });
    EXPECT_EQ(error.kind(), row.kind) << row.name;
    EXPECT_EQ(error.message(), row.message) << row.name;
  }
  // Checked once after the loop, which covers all rows: they share one fixture, so a trace left by
  // any of them would still be there.
  EXPECT_EQ(read_bytes(app() / "skymeter"), "old program");
  EXPECT_FALSE(fs::exists(state() / "updates"));
}

TEST_F(InstallationTest, VersionsThatAreNoFolderNameAreRefused) {
  // Covers climbing out of the folder, a separator, a space, a leading dot and a name of 65
  // characters.
  const std::vector<std::string> versions = {"../escape",         "..", "", "a/b", "3.6.0 beta", ".hidden",
                                             std::string(65, '1')};
  for (const std::string& version : versions) {
    // The text is already canonical, so it serves as payload and as signed bytes. The signature
    // therefore verifies, and the refusal comes from the version itself.
    const std::string canonical_bytes = "{\"url\":\"u\",\"version\":\"" + version + "\"}";
    const std::string body = "{\"manifest\": " + test_key().envelope_text(canonical_bytes, canonical_bytes) + "}";
    Error error = caught_error([&] { update_install_reply(body, site()); });
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value) << version;
    EXPECT_EQ(error.message(), "Update version is not a valid folder name") << version;
  }
  // A number is refused as well, with the same message, rather than turned into the text "3".
  const std::string canonical_bytes = "{\"url\":\"u\",\"version\":3}";
  Error number = caught_error([&] {
    update_install_reply("{\"manifest\": " + test_key().envelope_text(canonical_bytes, canonical_bytes) + "}", site());
  });
  EXPECT_EQ(number.message(), "Update version is not a valid folder name");
  // The listing starts at the root above both folders, so a folder made by "../escape" would
  // appear in it too.
  EXPECT_TRUE(tree_listing(root_.path()) ==
              (std::vector<std::string>{"console/", "console/config.json", "console/distribution.json",
                                        "console/skymeter", "state/"}));
}

TEST_F(InstallationTest, NeedsThePublicKeyOfTheSettings) {
  // A missing setting is reported by its quoted name as the whole message.
  settings_.erase("update_public_key");
  write_settings();
  Error error = caught_error([&] { update_install_reply(body_for(publish("3.6.0")), site()); });
  EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  EXPECT_EQ(error.message(), "'update_public_key'");
}

TEST_F(InstallationTest, AKeyOfAnotherLengthIsAnInvalidValue) {
  // 33 bytes decode without trouble, so the length check is what refuses the key.
  settings_["update_public_key"] = testing::base64url(std::string(33, 'k'));
  write_settings();
  Error error = caught_error([&] { update_install_reply(body_for(publish("3.6.0")), site()); });
  EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(error.message(), "Update public key must be 32 bytes, not 33");
}

TEST_F(InstallationTest, CheckReplyUsesTheProgramFoldersSettings) {
  const auto manifest = publish("3.6.0");
  // The channel is the default, since settings_ names none, and the current version comes from
  // site().
  server_.serve("/api/v1/update/manifest?platform=linux&channel=pilot&current=3.5.40",
                "{\"update\": " + test_key().envelope_text(manifest.second, manifest.first) + "}");
  const Json reply = update_check_reply(site());
  EXPECT_EQ(reply["available"], true);
  EXPECT_EQ(reply["manifest"]["version"], "3.6.0");

  // The settings are read anew on each check: with the file gone, the same call reports an
  // unconfigured service instead of failing.
  fs::remove(app() / "distribution.json");
  EXPECT_EQ(to_wire_json(update_check_reply(site())),
            "{\"available\":false,\"configured\":false,\"message\":\"Update service is not configured for this "
            "package.\"}");
}

TEST(StagingFolder, BelowTheUpdatesFolderOfTheState) {
  EXPECT_EQ(staging_folder("/state", Json("3.6.0")), fs::path("/state/updates/3.6.0"));
  // A hyphen and an underscore inside the version are accepted.
  EXPECT_EQ(staging_folder("/state", Json("3.6.0-rc_1")), fs::path("/state/updates/3.6.0-rc_1"));
}

}  // namespace
}  // namespace skymeter::updater
