/*
 * Checks that create_private_folder and create_private_file leave owner-only modes, 0700 and 0600,
 * whether the path is new or was there before with wider access. Modes are read back through
 * file_mode. Whatever stood at a file's path, be it old bytes, a symbolic link or a hard link,
 * must give way to a new empty file. One test takes such a file through write_file_atomically and
 * expects the same mode on the target.
 */
#include "platform/file_modes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::platform {
namespace {

using TemporaryFolder = skymeter::testing::TempFolder;
namespace fs = std::filesystem;

TEST(CreatePrivateFolder, MakesMissingParentsAndGivesTheFolderOwnerOnlyAccess) {
  TemporaryFolder folder;
  const auto path = folder / "data" / "Skymeter";
  create_private_folder(path);
  EXPECT_TRUE(platform::is_directory(path));
  EXPECT_EQ(file_mode(path), 0700u);
}

TEST(CreatePrivateFolder, NarrowsAFolderThatExistedWithWiderAccess) {
  TemporaryFolder folder;
  const auto path = folder / "Skymeter";
  fs::create_directory(path);
  // Sets 0755 explicitly, since the mode that create_directory gives depends on the umask.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  create_private_folder(path);
  EXPECT_EQ(file_mode(path), 0700u);
}

TEST(CreatePrivateFolder, AFileInTheWayIsAFailure) {
  TemporaryFolder folder;
  write_file(folder / "Skymeter", "x");
  EXPECT_THROW(create_private_folder(folder / "Skymeter"), Error);
}

TEST(CreatePrivateFile, MakesAnEmptyOwnerOnlyFile) {
  TemporaryFolder folder;
  const auto path = folder / "instance.tmp";
  create_private_file(path);
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST(CreatePrivateFile, ReplacesAnExistingFileByAnEmptyOwnerOnlyOne) {
  TemporaryFolder folder;
  const auto path = folder / "instance.tmp";
  write_file(path, "left over");
  fs::permissions(path,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  create_private_file(path);
  EXPECT_EQ(read_file(path), "");
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST(CreatePrivateFile, TheModeSurvivesAnAtomicWriteThroughIt) {
  TemporaryFolder folder;
  const auto temporary = folder / "instance.tmp";
  const auto target = folder / "instance.json";
  create_private_file(temporary);
  write_file_atomically(target, temporary, "{\"token\": \"secret\"}");
  EXPECT_EQ(read_file(target), "{\"token\": \"secret\"}");
  EXPECT_EQ(file_mode(target), 0600u);
  EXPECT_FALSE(platform::path_exists(temporary));
}

// A name planted beforehand never lets the new file reach the file it names.
TEST(CreatePrivateFile, ALinkInItsPlaceIsReplacedNotFollowed) {
  struct Planted {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*plant)(const fs::path& target, const fs::path& link);
  };
  const Planted planted[] = {
      {"symbolic link", [](const fs::path& target, const fs::path& link) { fs::create_symlink(target, link); }},
      {"hard link", [](const fs::path& target, const fs::path& link) { fs::create_hard_link(target, link); }},
  };
  for (const Planted& row : planted) {
    SCOPED_TRACE(row.name);
    TemporaryFolder folder;
    write_file(folder / "target", "kept");
    // 0644 differs from the 0600 of the new file, so a mode change that reached the target would
    // show.
    fs::permissions(folder / "target", fs::perms(0644));
    row.plant(folder / "target", folder / "instance.tmp");
    create_private_file(folder / "instance.tmp");
    EXPECT_EQ(read_file(folder / "target"), "kept");
    EXPECT_EQ(file_mode(folder / "target"), 0644u);
    EXPECT_FALSE(fs::is_symlink(folder / "instance.tmp"));
    // A count of 1 shows that the name no longer shares the target's inode. Emptying the
    // hard-linked file in place would have emptied the target too.
    EXPECT_EQ(fs::hard_link_count(folder / "instance.tmp"), 1u);
    EXPECT_EQ(read_file(folder / "instance.tmp"), "");
    EXPECT_EQ(file_mode(folder / "instance.tmp"), 0600u);
  }
}

}  // namespace
}  // namespace skymeter::platform
