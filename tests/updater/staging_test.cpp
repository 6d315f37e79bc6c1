/*
 * Exercises the staging of an update end to end: a zip is built in memory, served over loopback
 * HTTP, then downloaded, checked against its manifest digest and unpacked below a temporary
 * folder. The fixture's publish helpers put a package on the server and return a manifest that
 * fits it; a test passes that manifest on as it is or first spoils one member. Results are read
 * from disk, as file listings, contents and modes, and from the kind and message of the error
 * caught. Two table-driven suites check the member name rules on their own, without server or
 * archive. Several failure tests also pin the order of the steps by looking at what is left on
 * disk.
 */
#include "updater/staging.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "support/temp_folder.hpp"
#include "updater/package_server.hpp"
#include "updater/update_fixtures.hpp"

namespace skymeter::updater {
namespace {

namespace fs = std::filesystem;
using skymeter::testing::TempFolder;
using testing::caught_error;
using testing::PackageServer;
using testing::read_bytes;
using testing::tree_listing;
using testing::ZipMember;

// Goes through file_sha256, the function the staging code is tested with, so the digests in the
// fixture's manifests are as good as that function. FileDigest.KnownValue ties it to fixed
// digests. Each call overwrites the same scratch file.
std::string sha256_of(const std::string& bytes, const TempFolder& scratch) {
  testing::write_bytes(scratch / "digest.bin", bytes);
  return file_sha256(scratch / "digest.bin");
}

// A served package and the manifest that names it.
class StagingTest : public ::testing::Test {
 protected:
  // The archive is built in scratch_, away from root_, so the helper's own files can't show up in
  // a listing of the staging folder.
  Json publish(const std::vector<ZipMember>& members, const std::string& path = "/p.zip") {
    return publish_bytes(testing::zip_bytes(members, scratch_ / "build.zip"), path);
  }

  // Takes raw bytes so that a test can serve something that is no zip at all. The digest is
  // computed from the same bytes that are served, so the manifest passes the checksum unless a
  // test changes it. Publishing to a path again replaces what it served before.
  Json publish_bytes(const std::string& bytes, const std::string& path = "/p.zip") {
    server_.serve(path, bytes);
    Json manifest = Json::object();
    manifest["version"] = "3.6.0";
    manifest["url"] = server_.url(path);
    manifest["sha256"] = sha256_of(bytes, scratch_);
    return manifest;
  }

  // Two levels below root_, neither of which exists at the start of a test, which leaves room to
  // see a member that climbs out of staged.
  fs::path destination() const { return root_ / "updates" / "3.6.0"; }
  fs::path staged() const { return destination() / "staged"; }

  PackageServer server_;
  TempFolder scratch_;
  TempFolder root_;
};

// The expected digests are in lowercase hex, the spelling the manifest comparison depends on; see
// UppercaseDigestIsAMismatch.
TEST(FileDigest, KnownValue) {
  TempFolder scratch;
  EXPECT_EQ(sha256_of("abc", scratch), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_of("", scratch), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// The name becomes the suffix of the generated test, so it must be unique within the table and
// made of letters, digits and underscores.
struct NameCase {
  const char* name;
  std::string member;
  bool unsafe;
};

class MemberNameSafety : public ::testing::TestWithParam<NameCase> {};

TEST_P(MemberNameSafety, ByTheWindowsRules) { EXPECT_EQ(is_unsafe_member_name(GetParam().member), GetParam().unsafe); }

// A name is unsafe when a whole part is "..", with either slash as separator, or when it starts
// with a drive plus separator or with a share. Near misses are listed as safe: "a..b" merely
// contains dots, "C:x" has no separator after the drive, and "///x" has one slash too many for a
// share. Being safe here doesn't mean the name is kept as it is; member_path still rewrites it.
INSTANTIATE_TEST_SUITE_P(
    Names, MemberNameSafety,
    ::testing::Values(NameCase{"parent_first", "../x", true}, NameCase{"parent_inside", "a/../b", true},
                      NameCase{"parent_with_backslashes", "a\\..\\b", true}, NameCase{"parent_last", "a/..", true},
                      NameCase{"drive_and_slash", "C:/x", true}, NameCase{"drive_and_backslash", "c:\\x", true},
                      NameCase{"share", "//server/share/x", true},
                      NameCase{"share_with_backslashes", "\\\\server\\share\\x", true},
                      NameCase{"share_root", "//server/share", true}, NameCase{"one_leading_slash", "/x", false},
                      NameCase{"drive_without_separator", "C:x", false}, NameCase{"plain", "bin/skymeter", false},
                      NameCase{"three_dots", ".../x", false}, NameCase{"dots_inside_a_name", "a..b/c", false},
                      NameCase{"current_folder", "./x", false}, NameCase{"three_leading_slashes", "///x", false},
                      NameCase{"folder", "static/", false}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

struct PathCase {
  const char* name;
  std::string member;
  std::string path;
};

class MemberPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(MemberPaths, BelowStaged) { EXPECT_EQ(member_path(GetParam().member), GetParam().path); }

// The drive prefix is one character, not one byte: the two-byte "\xC3\xA9" before a colon is
// dropped like "C". In "ab:c<d>" the colon comes third, so it is no drive mark and turns into an
// underscore like the other reserved characters. Trailing spaces and dots are cut from each part,
// so "dir. /name . ." gives "dir/name", and a part such as "..." that is cut to nothing
// disappears.
INSTANTIATE_TEST_SUITE_P(Names, MemberPaths,
                         ::testing::Values(PathCase{"leading_slash_dropped", "/x", "x"},
                                           PathCase{"drive_dropped", "C:x", "x"},
                                           PathCase{"any_character_as_drive", "\xC3\xA9:x", "x"},
                                           PathCase{"share_dropped", "//server/share/x/y", "x/y"},
                                           PathCase{"backslash_separates", "a\\b", "a/b"},
                                           PathCase{"empty_and_dot_parts_dropped", "a//./b/", "a/b"},
                                           PathCase{"reserved_characters", "ab:c<d>e|f\"g?h*i", "ab_c_d_e_f_g_h_i"},
                                           PathCase{"trailing_spaces_and_dots", "dir. /name . .", "dir/name"},
                                           PathCase{"dots_only_part_dropped", "a/.../b", "a/b"},
                                           PathCase{"nothing_left", "./", ""},
                                           PathCase{"plain", "static/app.js", "static/app.js"}),
                         [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// No member is given for static/, so its folder has to come from the path of app.js, while bin/
// has a member of its own. "/top.txt" must land inside staged, not at the root of the file system.
TEST_F(StagingTest, DownloadsChecksAndUnpacks) {
  const Json manifest = publish({{"bin/", "", std::nullopt},
                                 {"bin/skymeter", "program", 0100755},
                                 {"static/app.js", "js", std::nullopt},
                                 {"/top.txt", "top", std::nullopt}});
  const std::string result = stage_update(manifest, destination());
  EXPECT_EQ(result, staged().string());
  EXPECT_EQ(tree_listing(staged()),
            (std::vector<std::string>{"bin/", "bin/skymeter", "static/", "static/app.js", "top.txt"}));
  EXPECT_EQ(read_bytes(staged() / "bin" / "skymeter"), "program");
  EXPECT_EQ(read_bytes(staged() / "top.txt"), "top");
  // The checked archive stays beside the unpacked tree, and the temporary download name is gone
  // once the download has succeeded.
  EXPECT_EQ(file_sha256(destination() / "update.zip"), manifest["sha256"].get<std::string>());
  EXPECT_FALSE(fs::exists(destination() / "update.zip.download"));
}

TEST_F(StagingTest, StagingFoldersAndTheDownloadAreOwnerOnlyTheProgramFilesKeepTheirModes) {
  const Json manifest = publish({{"bin/skymeter", "program", 0100755}, {"static/app.js", "js", std::nullopt}});
  // A staging folder left open to others by an earlier version is narrowed.
  fs::create_directories(destination());
  // Set explicitly because the mode given by create_directories depends on the umask of the
  // process running the tests.
  fs::permissions(destination(), fs::perms(0755));
  // With a umask of 0 nothing is masked out by the environment, so the modes seen below are those
  // the staging code asks for. Under a usual 022, a file created as 0666 would pass for 0644.
  const mode_t previous = ::umask(0);
  stage_update(manifest, destination());
  ::umask(previous);
  EXPECT_EQ(fs::status(destination()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(destination() / "update.zip").permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(staged()).permissions(), fs::perms(0700));
  // What waits to become part of the program folder has the modes it will have there.
  EXPECT_EQ(fs::status(staged() / "bin").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(staged() / "bin" / "skymeter").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(staged() / "static" / "app.js").permissions(), fs::perms(0644));
}

TEST_F(StagingTest, CodePage437NamesWithoutTheUtf8Flag) {
  // Byte 0x82 is é in code page 437, and the file name on disk must be its UTF-8 form, C3 A9.
  ZipMember member{"caf\x82.txt", "x", std::nullopt, true};
  stage_update(publish({member}), destination());
  EXPECT_EQ(tree_listing(staged()), std::vector<std::string>{"caf\xC3\xA9.txt"});
}

// Each expected mode is 0644 plus the execute bits of the archived mode. For 0100700 that is 0644
// | 0100 = 0744: the owner's execute bit survives, and read access for group and others is added.
// A member without a mode gets plain 0644.
TEST_F(StagingTest, ExecuteBitsKeptNothingElse) {
  struct Row {
    const char* name;
    std::optional<std::uint32_t> mode;
    fs::perms expected;
  };
  const std::vector<Row> rows = {
      {"executable", 0100755, fs::perms(0755)},         {"setuid_setgid_sticky_dropped", 0107755, fs::perms(0755)},
      {"owner_execute_only", 0100700, fs::perms(0744)}, {"read_only_still_readable", 0100400, fs::perms(0644)},
      {"no_unix_mode", std::nullopt, fs::perms(0644)},
  };
  std::vector<ZipMember> members;
  for (const Row& row : rows) members.push_back({row.name, "x", row.mode});
  stage_update(publish(members), destination());
  for (const Row& row : rows) {
    EXPECT_EQ(fs::status(staged() / row.name).permissions(), row.expected) << row.name;
  }
}

// The digest is compared as text, so the same value in capitals is refused. The archive is already
// under its final name by then, but unpacking has not begun.
TEST_F(StagingTest, UppercaseDigestIsAMismatch) {
  Json manifest = publish({{"a.txt", "a", std::nullopt}});
  std::string digest = manifest["sha256"].get<std::string>();
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  manifest["sha256"] = digest;
  Error error = caught_error([&] { stage_update(manifest, destination()); });
  EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(error.message(), "Update checksum mismatch");
  EXPECT_TRUE(fs::exists(destination() / "update.zip"));
  EXPECT_FALSE(fs::exists(staged()));
}

// A number in place of the string must give the ordinary mismatch error, not a type error from the
// JSON library.
TEST_F(StagingTest, ChecksumOfAnotherTypeIsAMismatch) {
  Json manifest = publish({{"a.txt", "a", std::nullopt}});
  manifest["sha256"] = 5;
  Error error = caught_error([&] { stage_update(manifest, destination()); });
  EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(error.message(), "Update checksum mismatch");
}

// The parameter is the member name itself, so the fixture's server and folders are combined with
// one bad name per run.
class UnsafeArchive : public StagingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnsafeArchive, RefusedWithNothingUnpacked) {
  // A staging of an earlier package stands, so "nothing unpacked" is seen as nothing new in it.
  stage_update(publish({{"old.txt", "old", std::nullopt}}, "/old.zip"), destination());
  // The bad name sits between two good ones. If names were checked while unpacking, first.txt
  // would be written before the refusal; instead the names must be checked before the earlier
  // staged folder is touched.
  const Json manifest = publish(
      {{"first.txt", "first", std::nullopt}, {GetParam(), "evil", std::nullopt}, {"last.txt", "last", std::nullopt}});
  Error error = caught_error([&] { stage_update(manifest, destination()); });
  EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(error.message(), "Unsafe update archive");
  EXPECT_EQ(tree_listing(staged()), std::vector<std::string>{"old.txt"});
  // Where "../../../x" would end up: three levels above root_/updates/3.6.0/staged is root_.
  EXPECT_FALSE(fs::exists(root_ / "x"));
  EXPECT_FALSE(fs::exists(root_ / "updates" / "x"));
}

// "a/../b" would stay inside staged and is still refused, since the rule looks at the parts of the
// name and not at where the path ends.
INSTANTIATE_TEST_SUITE_P(Names, UnsafeArchive,
                         ::testing::Values("../x", "a/../b", "C:/x", "//server/share/x", "..\\x", "../../../x"));

// Calls unpack_update directly, with no manifest or digest involved, to show that the name check
// belongs to unpacking and does not depend on stage_update.
TEST_F(StagingTest, UnpacksAPackageAlreadyOnDisk) {
  const fs::path package = destination() / "update.zip";
  testing::write_bytes(package, testing::zip_bytes({{"static/", "", std::nullopt}, {"static/app.js", "js", std::nullopt}},
                                                   scratch_ / "build.zip"));
  EXPECT_EQ(unpack_update(package, destination()), staged().string());
  EXPECT_EQ(tree_listing(staged()), (std::vector<std::string>{"static/", "static/app.js"}));

  testing::write_bytes(package, testing::zip_bytes({{"a/../../x", "evil", std::nullopt}}, scratch_ / "build.zip"));
  Error error = caught_error([&] { unpack_update(package, destination()); });
  EXPECT_EQ(error.message(), "Unsafe update archive");
  EXPECT_EQ(tree_listing(staged()), (std::vector<std::string>{"static/", "static/app.js"}));
  EXPECT_FALSE(fs::exists(root_ / "updates" / "x"));
}

// The second package lacks stale/b.txt. Unpacking over the first tree would leave that file
// behind, so staged has to be replaced as a whole.
TEST_F(StagingTest, ASecondStagingLeavesNoStaleFiles) {
  stage_update(publish({{"a.txt", "first a", std::nullopt}, {"stale/b.txt", "first b", std::nullopt}}, "/1.zip"),
               destination());
  stage_update(publish({{"a.txt", "second a", std::nullopt}}, "/2.zip"), destination());
  EXPECT_EQ(tree_listing(staged()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_bytes(staged() / "a.txt"), "second a");
}

// Following the link could go wrong in two ways: clearing staged would delete keep.txt, and
// unpacking would write a.txt into the outside folder. Both are checked, and staged must end up as
// a real folder.
TEST_F(StagingTest, ALinkInPlaceOfStagedIsRemovedNotFollowed) {
  TempFolder outside;
  testing::write_bytes(outside / "keep.txt", "keep");
  fs::create_directories(destination());
  fs::create_directory_symlink(outside.path(), staged());
  stage_update(publish({{"a.txt", "a", std::nullopt}}), destination());
  EXPECT_EQ(read_bytes(outside / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / "a.txt"));
  EXPECT_FALSE(fs::is_symlink(staged()));
  EXPECT_EQ(tree_listing(staged()), std::vector<std::string>{"a.txt"});
}

TEST_F(StagingTest, ArchiveWithoutMembersStagesAnEmptyFolder) {
  stage_update(publish({}), destination());
  EXPECT_TRUE(fs::is_directory(staged()));
  EXPECT_TRUE(tree_listing(staged()).empty());
}

// "./" and ". ." both come down to an empty path. For the folder member that is harmless, but a
// file needs a name and fails. This shows up during unpacking, in archive order, so before.txt is
// already written and after.txt is not, unlike an unsafe name, which is refused up front.
TEST_F(StagingTest, FileMemberWithEmptyPathFails) {
  const Json manifest = publish({{"before.txt", "b", std::nullopt},
                                 {"./", "", std::nullopt},
                                 {". .", "x", std::nullopt},
                                 {"after.txt", "a", std::nullopt}});
  Error error = caught_error([&] { stage_update(manifest, destination()); });
  EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
  EXPECT_EQ(error.message(), "Empty filename.");
  EXPECT_EQ(tree_listing(staged()), std::vector<std::string>{"before.txt"});
}

// The digest matches the served text, so the checksum passes and the error comes from reading the
// archive.
TEST_F(StagingTest, NotAZipArchive) {
  Error error = caught_error([&] { stage_update(publish_bytes("plain text, no archive"), destination()); });
  EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  EXPECT_EQ(error.message(), "Update archive could not be read: Not a zip archive");
}

// A missing member is reported as its key in single quotes. What is left on disk shows when each
// is read: without "url" the destination folder exists but is empty, and without "sha256" the
// download is already complete but nothing is unpacked.
TEST_F(StagingTest, MissingMembersOfTheManifest) {
  Json without_url = publish({{"a.txt", "a", std::nullopt}});
  without_url.erase("url");
  Error no_url = caught_error([&] { stage_update(without_url, destination()); });
  EXPECT_EQ(no_url.kind(), ErrorKind::other_failure);
  EXPECT_EQ(no_url.message(), "'url'");
  EXPECT_TRUE(fs::is_directory(destination()));
  EXPECT_TRUE(tree_listing(destination()).empty());

  Json without_digest = publish({{"a.txt", "a", std::nullopt}});
  without_digest.erase("sha256");
  Error no_digest = caught_error([&] { stage_update(without_digest, destination()); });
  EXPECT_EQ(no_digest.kind(), ErrorKind::other_failure);
  EXPECT_EQ(no_digest.message(), "'sha256'");
  EXPECT_TRUE(fs::exists(destination() / "update.zip"));
  EXPECT_FALSE(fs::exists(staged()));
}

TEST_F(StagingTest, FailedDownloadsLeaveTheEarlierPackageWhole) {
  const Json first = publish({{"a.txt", "a", std::nullopt}}, "/first.zip");
  stage_update(first, destination());
  const std::string earlier = read_bytes(destination() / "update.zip");

  // An empty message means that just the error kind is checked, for failures whose wording comes
  // from the connection and not from a reply status.
  struct Row {
    const char* name;
    std::string url;
    std::string message;
  };
  // The body has 10 bytes and the server announces 110, so the connection closes 100 bytes short
  // of the promised length.
  server_.serve_broken("/broken.zip", "PK partial");
  server_.serve("/gone.zip", "gone", 410);
  const std::vector<Row> rows = {
      {"error_status", server_.url("/missing.zip"), "HTTP Error 404: Not Found"},
      {"other_error_status", server_.url("/gone.zip"), "HTTP Error 410: Error"},
      {"reply_broken_off", server_.url("/broken.zip"), ""},
      {"no_server", "http://127.0.0.1:" + std::to_string(skymeter::testing::unused_local_port()) + "/p.zip", ""},
  };
  for (const Row& row : rows) {
    // Keeps the digest of the first package and changes the address alone. The failure must
    // surface as other_failure from the download, not as the invalid_value of a checksum mismatch.
    Json manifest = first;
    manifest["url"] = row.url;
    Error error = caught_error([&] { stage_update(manifest, destination()); });
    EXPECT_EQ(error.kind(), ErrorKind::other_failure) << row.name;
    if (!row.message.empty()) {
      EXPECT_EQ(error.message(), row.message) << row.name;
    }
    // Holds because a download gathers under a separate name and replaces update.zip after it is
    // complete; writing straight to update.zip would destroy the earlier package.
    EXPECT_EQ(read_bytes(destination() / "update.zip"), earlier) << row.name;
    EXPECT_FALSE(fs::exists(destination() / "update.zip.download")) << row.name;
  }
}

}  // namespace
}  // namespace skymeter::updater
