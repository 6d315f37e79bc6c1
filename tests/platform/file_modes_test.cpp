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

TEST(CreatePrivateFile, EmptiesAnExistingFileAndNarrowsItsMode) {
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

TEST(CreatePrivateFile, ALinkInItsPlaceIsNotFollowed) {
  TemporaryFolder folder;
  write_file(folder / "target", "kept");
  fs::create_symlink(folder / "target", folder / "instance.tmp");
  EXPECT_THROW(create_private_file(folder / "instance.tmp"), Error);
  EXPECT_EQ(read_file(folder / "target"), "kept");
}

}  // namespace
}  // namespace skymeter::platform
