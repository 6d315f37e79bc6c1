/*
 * Checks, on real files in temporary folders, how a staged update is laid over an installed
 * program folder. A test fills the two folders, applies the update, and compares the program
 * folder, the rollback copy beside it and sometimes a folder outside with what they should hold.
 * The cases cover which names are left alone, how links, modes and times are carried over, and how
 * an earlier rollback copy is replaced. The failure cases make the copy stop partway and expect
 * the program folder back as it was.
 */
#include "updater/applying.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "support/temp_folder.hpp"
#include "updater/update_fixtures.hpp"

namespace skymeter::updater {
namespace {

namespace fs = std::filesystem;
using skymeter::testing::TempFolder;
using testing::caught_error;
using testing::read_bytes;
using testing::tree_listing;
using testing::write_bytes;

// A program folder "console" and a staged update beside it, in a folder of their own.
class ApplyingTest : public ::testing::Test {
 protected:
  // Both folders exist but are empty when a test begins. The rollback folder is not made here, so
  // a test that needs an earlier one creates it first.
  ApplyingTest() {
    fs::create_directories(program());
    fs::create_directories(staged());
  }

  fs::path program() const { return root_ / "console"; }
  fs::path rollback() const { return root_ / "console.rollback"; }
  fs::path staged() const { return root_ / "updates" / "staged"; }

  // Gives back what apply_staged returns, which the tests expect to be the path of the rollback
  // copy.
  std::string apply() { return apply_staged(staged(), program()); }

  // googletest builds a new fixture for each test, so each one starts with a fresh folder. The
  // paths below it are not canonical, which is why expected results go through fs::canonical where
  // the program folder's real path is reported.
  TempFolder root_;
};

// The two rules differ only in case: "Config.json" is protected by the second and not by the
// first. The near misses "config.json.bak" and "report" show that the whole name has to match, not
// a part of it.
TEST(ProtectedNames, ExactAndIgnoringCase) {
  struct Row {
    const char* name;
    bool exact;
    bool ignoring_case;
  };
  const std::vector<Row> rows = {
      {"distribution.json", true, true}, {"config.json", true, true}, {"reports", true, true},
      {"Config.json", false, true},      {"REPORTS", false, true},    {"Distribution.JSON", false, true},
      {"config.json.bak", false, false}, {"report", false, false},    {"static", false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_protected_name(row.name), row.exact) << row.name;
    EXPECT_EQ(is_protected_name_ignoring_case(row.name), row.ignoring_case) << row.name;
  }
}

// However the folder is spelled, the rollback path has to come out the same. Simply appending
// ".rollback" to "console/" would give "console/.rollback", a place inside the program folder
// itself.
TEST_F(ApplyingTest, RollbackPathIsBesideTheRealProgramFolder) {
  const std::string expected = (fs::canonical(root_.path()) / "console.rollback").string();
  EXPECT_EQ(rollback_path(program()).string(), expected);
  EXPECT_EQ(rollback_path(program().string() + "/").string(), expected);
  EXPECT_EQ(rollback_path(program() / ".").string(), expected);
  // The folder has to exist, since ".." can only be resolved on disk by passing through it.
  fs::create_directories(root_ / "other");
  EXPECT_EQ(rollback_path(root_ / "other" / ".." / "console").string(), expected);
}

// An update is merged into the program folder, not swapped for it: files that the update lacks
// stay.
TEST_F(ApplyingTest, CopiesTheUpdateOverTheProgramFolder) {
  write_bytes(program() / "skymeter", "old program");
  write_bytes(program() / "static" / "index.html", "old page");
  write_bytes(program() / "static" / "kept.css", "kept");
  write_bytes(program() / "notes.txt", "not in the update");
  write_bytes(staged() / "skymeter", "new program");
  write_bytes(staged() / "static" / "index.html", "new page");
  write_bytes(staged() / "static" / "new.js", "new");
  write_bytes(staged() / "README", "readme");

  const std::string result = apply();

  EXPECT_EQ(result, (fs::canonical(root_.path()) / "console.rollback").string());
  // The union of both trees: notes.txt and static/kept.css come from the installation, README and
  // static/new.js from the update. Listings are sorted by bytes, so capitals come first, and
  // folders end in a slash.
  EXPECT_EQ(tree_listing(program()),
            (std::vector<std::string>{"README", "notes.txt", "skymeter", "static/", "static/index.html",
                                      "static/kept.css", "static/new.js"}));
  EXPECT_EQ(read_bytes(program() / "skymeter"), "new program");
  EXPECT_EQ(read_bytes(program() / "static" / "index.html"), "new page");
  EXPECT_EQ(read_bytes(program() / "static" / "kept.css"), "kept");
  EXPECT_EQ(read_bytes(program() / "notes.txt"), "not in the update");
  // README and static/new.js are absent here because the copy shows the folder as it was before
  // the update.
  EXPECT_EQ(tree_listing(rollback()),
            (std::vector<std::string>{"notes.txt", "skymeter", "static/", "static/index.html", "static/kept.css"}));
  EXPECT_EQ(read_bytes(rollback() / "skymeter"), "old program");
  EXPECT_EQ(read_bytes(rollback() / "static" / "index.html"), "old page");
}

TEST_F(ApplyingTest, ReplacedFilesAreRenamedOverNotRewritten) {
  write_bytes(program() / "skymeter", "old program");
  // A second name for the old file stands for a process that still runs it.
  fs::create_hard_link(program() / "skymeter", root_ / "running");
  write_bytes(staged() / "skymeter", "new program");
  apply();
  EXPECT_EQ(read_bytes(program() / "skymeter"), "new program");
  // Both names shared one inode. Writing into the old file would have changed this content as
  // well, while a rename over "skymeter" moves only that name to a new inode.
  EXPECT_EQ(read_bytes(root_ / "running"), "old program");
  // No temporary file may stay behind after the rename.
  EXPECT_EQ(tree_listing(program()), std::vector<std::string>{"skymeter"});
}

// When the update's top level holds one folder and nothing else, its contents are applied:
// app/skymeter becomes skymeter, and no "app" folder appears.
TEST_F(ApplyingTest, ASingleTopLevelFolderIsLookedThrough) {
  write_bytes(staged() / "app" / "skymeter", "new");
  write_bytes(staged() / "app" / "static" / "a.js", "a");
  apply();
  EXPECT_EQ(tree_listing(program()), (std::vector<std::string>{"skymeter", "static/", "static/a.js"}));
}

// The counterpart of the test above: two folders, or a lone file, leave nothing to look through,
// so the top level is taken literally.
TEST_F(ApplyingTest, OneTopLevelFileOrTwoFoldersAreAppliedAsTheyAre) {
  write_bytes(staged() / "one" / "a.txt", "a");
  write_bytes(staged() / "two" / "b.txt", "b");
  apply();
  EXPECT_EQ(tree_listing(program()), (std::vector<std::string>{"one/", "one/a.txt", "two/", "two/b.txt"}));

  // The second case needs a tree of its own, as the fixture's staged folder already holds two
  // folders.
  TempFolder other;
  fs::create_directories(other / "program");
  write_bytes(other / "staged" / "only.txt", "only");
  apply_staged(other / "staged", other / "program");
  EXPECT_EQ(tree_listing(other / "program"), std::vector<std::string>{"only.txt"});
}

// For the update's entries the exact rule applies, and only at the top level. The installation's
// own configuration and reports must survive an update that brings files of the same names.
TEST_F(ApplyingTest, ProtectedNamesSkippedAtTheTopOnly) {
  write_bytes(program() / "config.json", "installed config");
  write_bytes(program() / "distribution.json", "installed distribution");
  write_bytes(program() / "reports" / "run.txt", "installed report");
  write_bytes(staged() / "config.json", "update config");
  write_bytes(staged() / "distribution.json", "update distribution");
  write_bytes(staged() / "reports" / "run.txt", "update report");
  write_bytes(staged() / "reports" / "extra.txt", "update extra");
  // This counts as another file than config.json and is copied, so the test relies on a file
  // system that tells case apart.
  write_bytes(staged() / "Config.json", "differs by case");
  write_bytes(staged() / "static" / "reports" / "r.txt", "one level lower");
  write_bytes(staged() / "static" / "config.json", "one level lower");

  apply();

  EXPECT_EQ(read_bytes(program() / "config.json"), "installed config");
  EXPECT_EQ(read_bytes(program() / "distribution.json"), "installed distribution");
  // extra.txt did not arrive: a protected folder is skipped whole and not merged.
  EXPECT_EQ(tree_listing(program() / "reports"), std::vector<std::string>{"run.txt"});
  EXPECT_EQ(read_bytes(program() / "reports" / "run.txt"), "installed report");
  EXPECT_EQ(read_bytes(program() / "Config.json"), "differs by case");
  EXPECT_EQ(read_bytes(program() / "static" / "reports" / "r.txt"), "one level lower");
  EXPECT_EQ(read_bytes(program() / "static" / "config.json"), "one level lower");
}

// The rollback copy uses the wider rule: protected names are left out in any case and at any
// depth, together with what they contain. It therefore holds less than the program folder did.
TEST_F(ApplyingTest, RollbackCopyLeavesProtectedNamesOutAtAnyDepthAndCase) {
  write_bytes(program() / "skymeter", "program");
  write_bytes(program() / "config.json", "c");
  write_bytes(program() / "Distribution.json", "d");
  write_bytes(program() / "reports" / "a.txt", "r");
  write_bytes(program() / "static" / "Reports" / "b.txt", "r");
  write_bytes(program() / "static" / "CONFIG.JSON", "c");
  write_bytes(program() / "static" / "app.js", "js");
  // "reports.txt" only begins like a protected name, so it has to be in the copy.
  write_bytes(program() / "static" / "reports.txt", "kept");

  apply();

  EXPECT_EQ(tree_listing(rollback()),
            (std::vector<std::string>{"skymeter", "static/", "static/app.js", "static/reports.txt"}));
}

TEST_F(ApplyingTest, ModesAndTimesKept) {
  // Two times far from each other and from now, so that a copy stamped with the current time, or
  // with the other file's time, is noticed.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  const auto update_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  write_bytes(program() / "bin" / "tool", "old tool");
  fs::permissions(program() / "bin" / "tool", fs::perms(0750));
  fs::last_write_time(program() / "bin" / "tool", old_time);
  fs::permissions(program() / "bin", fs::perms(0751));
  // Set after the file inside was written, because creating an entry changes the folder's own
  // modification time.
  fs::last_write_time(program() / "bin", old_time);
  write_bytes(staged() / "bin" / "tool", "new tool");
  write_bytes(staged() / "bin" / "helper", "new helper");
  write_bytes(staged() / "lib" / "x.so", "new lib");
  fs::permissions(staged() / "bin" / "tool", fs::perms(0755));
  fs::last_write_time(staged() / "bin" / "tool", update_time);
  // 04755 is 0755 with the set-user-ID bit added. The installed helper is expected with 0755
  // further down, so that bit must not be carried over.
  fs::permissions(staged() / "bin" / "helper", fs::perms(04755));
  fs::last_write_time(staged() / "lib", update_time);

  apply();

  EXPECT_EQ(fs::status(rollback() / "bin" / "tool").permissions(), fs::perms(0750));
  EXPECT_EQ(fs::last_write_time(rollback() / "bin" / "tool"), old_time);
  EXPECT_EQ(fs::status(rollback() / "bin").permissions(), fs::perms(0751));
  // The folder's time can only match if it is set after the folder's contents were copied in.
  EXPECT_EQ(fs::last_write_time(rollback() / "bin"), old_time);
  // The replaced file takes the mode of the update, 0755, and not the 0750 of the file it
  // replaces.
  EXPECT_EQ(fs::status(program() / "bin" / "tool").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::last_write_time(program() / "bin" / "tool"), update_time);
  EXPECT_EQ(fs::status(program() / "bin" / "helper").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::last_write_time(program() / "lib"), update_time);
}

TEST_F(ApplyingTest, AnEarlierRollbackCopyIsReplaced) {
  write_bytes(rollback() / "stale.txt", "from an earlier application");
  // Without write permission on the folder, an ordinary user cannot delete what is in it, so
  // replacing the old copy has to cope with that. Root is not held back by it.
  fs::permissions(rollback(), fs::perms(0500));
  write_bytes(program() / "skymeter", "current");
  apply();
  // stale.txt is gone: the earlier copy is removed first and not merged with the new one.
  EXPECT_EQ(tree_listing(rollback()), std::vector<std::string>{"skymeter"});
}

// Clearing the old copy through the link would delete keep.txt in a folder that has nothing to do
// with the program. Only the link itself may go, and a real folder takes its place.
TEST_F(ApplyingTest, ALinkInPlaceOfTheRollbackCopyIsRemovedNotFollowed) {
  TempFolder outside;
  write_bytes(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside.path(), rollback());
  write_bytes(program() / "skymeter", "current");
  apply();
  EXPECT_EQ(read_bytes(outside / "keep.txt"), "keep");
  EXPECT_FALSE(fs::is_symlink(rollback()));
  EXPECT_EQ(tree_listing(rollback()), std::vector<std::string>{"skymeter"});
}

// With nothing staged there is nothing to copy, yet the call succeeds and returns the rollback
// path as usual.
TEST_F(ApplyingTest, EmptyUpdateStillMakesTheRollbackCopy) {
  write_bytes(program() / "skymeter", "current");
  EXPECT_EQ(apply(), (fs::canonical(root_.path()) / "console.rollback").string());
  EXPECT_EQ(tree_listing(rollback()), std::vector<std::string>{"skymeter"});
  EXPECT_EQ(tree_listing(program()), std::vector<std::string>{"skymeter"});
}

// Links are copied as links holding the same text: the copy is the program folder as it was, nothing
// from outside it is copied in, and a link back into the folder is no loop.
TEST_F(ApplyingTest, RollbackCopyKeepsLinksAsLinks) {
  TempFolder outside;
  write_bytes(outside / "shared.txt", "shared");
  write_bytes(outside / "dir" / "inner.txt", "inner");
  write_bytes(program() / "skymeter", "current");
  struct Link {
    const char* name;
    fs::path target;
  };
  // The targets are a file and a folder outside, a relative name, a path that does not exist, and
  // the program folder itself, which would never end if it were followed.
  const std::vector<Link> links = {
      {"shared.txt", outside / "shared.txt"}, {"dir", outside / "dir"}, {"alias", "skymeter"},
      {"dangling", outside / "not-there"},    {"loop", program()},
  };
  for (const Link& link : links) fs::create_symlink(link.target, program() / link.name);
  write_bytes(staged() / "skymeter", "new");

  apply();

  for (const Link& link : links) {
    EXPECT_TRUE(fs::is_symlink(rollback() / link.name)) << link.name;
    // The stored text is compared, not the file it leads to. "alias" has to stay the relative
    // "skymeter", so that inside the rollback copy it means the old program there.
    EXPECT_EQ(fs::read_symlink(rollback() / link.name), link.target) << link.name;
  }
  EXPECT_EQ(read_bytes(rollback() / "skymeter"), "current");
  EXPECT_EQ(read_bytes(program() / "skymeter"), "new");
  EXPECT_EQ(tree_listing(outside.path()), (std::vector<std::string>{"dir/", "dir/inner.txt", "shared.txt"}));
}

// A link in the program folder is replaced by the update's entry, never followed: what it points to is
// left exactly as it was.
TEST_F(ApplyingTest, LinksInTheProgramFolderAreReplacedByTheUpdatesEntries) {
  TempFolder outside;
  write_bytes(outside / "static" / "index.html", "outside page");
  write_bytes(outside / "static" / "outside-only.css", "outside");
  write_bytes(outside / "images" / "logo.png", "outside logo");
  write_bytes(outside / "skymeter", "outside program");
  write_bytes(program() / "real-lib" / "x.so", "inside lib");
  // Besides being a file to keep, this makes the "assets" folder, which must exist before the link
  // assets/images can be created in it.
  write_bytes(program() / "assets" / "kept.txt", "kept");
  struct Link {
    const char* name;  // below the program folder
    fs::path target;
  };
  const std::vector<Link> links = {
      {"static", outside / "static"},         // a folder outside
      {"lib", program() / "real-lib"},        // a folder inside the program folder
      {"skymeter", outside / "skymeter"},     // a file outside
      {"docs", outside / "not-there"},        // dangling
      {"assets/images", outside / "images"},  // a folder outside, one level down
  };
  for (const Link& link : links) fs::create_symlink(link.target, program() / link.name);
  write_bytes(staged() / "static" / "index.html", "new page");
  write_bytes(staged() / "static" / "app.js", "new script");
  write_bytes(staged() / "lib" / "x.so", "new lib");
  write_bytes(staged() / "skymeter", "new program");
  write_bytes(staged() / "docs" / "README", "new docs");
  write_bytes(staged() / "assets" / "images" / "logo.png", "new logo");

  apply();

  // Each linked name is now a real file or folder, including the one that was dangling and the one
  // below the top level.
  for (const Link& link : links) EXPECT_FALSE(fs::is_symlink(program() / link.name)) << link.name;
  // static/ holds just the update's two files. outside-only.css does not show up, since the link
  // was replaced by a new folder and the contents behind it were not taken over.
  EXPECT_EQ(tree_listing(program()),
            (std::vector<std::string>{"assets/", "assets/images/", "assets/images/logo.png", "assets/kept.txt", "docs/",
                                      "docs/README", "lib/", "lib/x.so", "real-lib/", "real-lib/x.so", "skymeter",
                                      "static/", "static/app.js", "static/index.html"}));
  EXPECT_EQ(read_bytes(program() / "static" / "index.html"), "new page");
  EXPECT_EQ(read_bytes(program() / "assets" / "images" / "logo.png"), "new logo");
  EXPECT_EQ(read_bytes(program() / "skymeter"), "new program");
  EXPECT_EQ(tree_listing(outside.path()), (std::vector<std::string>{"images/", "images/logo.png", "skymeter", "static/",
                                                                    "static/index.html", "static/outside-only.css"}));
  EXPECT_EQ(read_bytes(outside / "static" / "index.html"), "outside page");
  EXPECT_EQ(read_bytes(outside / "images" / "logo.png"), "outside logo");
  EXPECT_EQ(read_bytes(outside / "skymeter"), "outside program");
  // A link to a place inside the program folder is treated the same way: the new x.so went into a
  // new lib/, and real-lib/ kept its own.
  EXPECT_EQ(read_bytes(program() / "real-lib" / "x.so"), "inside lib");
}

TEST_F(ApplyingTest, AFailingApplicationPutsAReplacedLinkBack) {
  TempFolder outside;
  write_bytes(outside / "index.html", "outside page");
  fs::create_directory_symlink(outside.path(), program() / "static");
  write_bytes(program() / "skymeter", "old program");
  write_bytes(staged() / "skymeter", "new program");
  write_bytes(staged() / "static" / "index.html", "new page");
  // Neither file nor folder, so the folder's copy fails after the link was moved aside.
  ASSERT_EQ(::mkfifo((staged() / "static" / "pipe").c_str(), 0600), 0);
  // Taken before applying, to be compared afterwards: an entry lost or left over by the undo would
  // make the two listings differ.
  const std::vector<std::string> before = tree_listing(program());

  Error error = caught_error([&] { apply(); });

  // The staged path is reported as the caller gave it, while the failure tests further down expect
  // the canonical path for entries of the program folder.
  EXPECT_EQ(error.message(), "Some files could not be copied: Not a regular file or folder: '" +
                                 (staged() / "static" / "pipe").string() +
                                 "'; the program folder was put back as it was");
  EXPECT_TRUE(fs::is_symlink(program() / "static"));
  // The undo has to bring back the link itself with its old target, not a folder holding a copy of
  // what it pointed to.
  EXPECT_EQ(fs::read_symlink(program() / "static"), outside.path());
  EXPECT_EQ(tree_listing(program()), before);
  EXPECT_EQ(read_bytes(program() / "skymeter"), "old program");
  EXPECT_EQ(tree_listing(outside.path()), std::vector<std::string>{"index.html"});
  EXPECT_EQ(read_bytes(outside / "index.html"), "outside page");
}

// Either folder missing is reported with the path that was passed in. Both rows use the same
// missing path, so one expected message serves for both.
TEST_F(ApplyingTest, MissingFoldersAreNotFound) {
  struct Row {
    const char* name;
    fs::path staged;
    fs::path program;
  };
  const std::vector<Row> rows = {
      {"staged_missing", root_ / "nothing", program()},
      {"program_missing", staged(), root_ / "nothing"},
  };
  for (const Row& row : rows) {
    Error error = caught_error([&] { apply_staged(row.staged, row.program); });
    EXPECT_EQ(error.kind(), ErrorKind::not_found) << row.name;
    EXPECT_EQ(error.message(), "[Errno 2] No such file or directory: '" + (root_ / "nothing").string() + "'")
        << row.name;
  }
  // Both folders are checked before anything is written, so a refused call leaves no rollback copy
  // behind.
  EXPECT_FALSE(fs::exists(rollback()));
}

// The file "blocker" cannot be renamed over a folder of that name, which fails with error 21
// (EISDIR) while "lib" is being copied. Whatever was already replaced or added has to be undone.
TEST_F(ApplyingTest, AFailingFolderCopyRestoresTheProgramFolder) {
  write_bytes(program() / "skymeter", "old program");
  write_bytes(program() / "lib" / "a.txt", "old a");
  // The rollback copy leaves out "reports" at any depth, so it does not hold this file. Its old
  // content, checked below, has to be restored from somewhere else.
  write_bytes(program() / "lib" / "reports" / "r.txt", "old report below the top");
  write_bytes(program() / "lib" / "blocker" / "inside.txt", "a folder where the update has a file");
  write_bytes(staged() / "skymeter", "new program");
  write_bytes(staged() / "top.txt", "new top file");
  write_bytes(staged() / "lib" / "a.txt", "new a");
  write_bytes(staged() / "lib" / "new.txt", "new file");
  write_bytes(staged() / "lib" / "sub" / "deep.txt", "new folder");
  write_bytes(staged() / "lib" / "reports" / "r.txt", "new report below the top");
  write_bytes(staged() / "lib" / "blocker", "a file");
  const std::vector<std::string> before = tree_listing(program());

  Error error = caught_error([&] { apply(); });

  EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  // A failure inside a folder carries the prefix "Some files could not be copied"; the next test
  // expects a top-level file's error without it.
  EXPECT_EQ(error.message(), "Some files could not be copied: [Errno 21] Is a directory: '" +
                                 (fs::canonical(program()) / "lib" / "blocker").string() +
                                 "'; the program folder was put back as it was");
  // An equal listing also proves that top.txt, lib/new.txt and lib/sub/ were taken away again if
  // they had been added.
  EXPECT_EQ(tree_listing(program()), before);
  EXPECT_EQ(read_bytes(program() / "skymeter"), "old program");
  EXPECT_EQ(read_bytes(program() / "lib" / "a.txt"), "old a");
  EXPECT_EQ(read_bytes(program() / "lib" / "reports" / "r.txt"), "old report below the top");
  EXPECT_EQ(read_bytes(program() / "lib" / "blocker" / "inside.txt"), "a folder where the update has a file");
  // The rollback copy is kept even though the update failed and was undone.
  EXPECT_EQ(read_bytes(rollback() / "skymeter"), "old program");
}

// The same clash one level higher, where single files are replaced and no folder copy is involved.
TEST_F(ApplyingTest, AFailingTopLevelFileRestoresTheProgramFolder) {
  write_bytes(program() / "a.txt", "old a");
  // In name order a.txt comes before "blocker" and z.txt after it, so going through the names
  // forwards or backwards, at least one file is replaced before the failure and has to be put
  // back.
  write_bytes(program() / "z.txt", "old z");
  write_bytes(program() / "blocker" / "inside.txt", "a folder where the update has a file");
  write_bytes(staged() / "a.txt", "new a");
  write_bytes(staged() / "z.txt", "new z");
  write_bytes(staged() / "added.txt", "new");
  write_bytes(staged() / "blocker", "a file");
  const std::vector<std::string> before = tree_listing(program());

  Error error = caught_error([&] { apply(); });

  EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  EXPECT_EQ(error.message(), "[Errno 21] Is a directory: '" + (fs::canonical(program()) / "blocker").string() +
                                 "'; the program folder was put back as it was");
  EXPECT_EQ(tree_listing(program()), before);
  EXPECT_EQ(read_bytes(program() / "a.txt"), "old a");
  EXPECT_EQ(read_bytes(program() / "z.txt"), "old z");
}

}  // namespace
}  // namespace skymeter::updater
