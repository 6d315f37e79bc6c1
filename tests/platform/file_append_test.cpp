/*
 * Checks append_file on real files in a temporary folder: bytes land after what is already there,
 * a missing file is made, and failures arrive as Error with a kind or a system message.
 */
#include "platform/file_append.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::platform {
namespace {

TEST(FileAppendTest, BytesGoToTheEndAndAMissingFileIsCreated) {
  skymeter::testing::TempFolder folder;
  const auto path = folder.path() / "raw.txt";
  append_file(path, "first\n");
  append_file(path, "second\n");
  EXPECT_EQ(read_file(path), "first\nsecond\n");
}

TEST(FileAppendTest, AMissingFolderIsNotFound) {
  skymeter::testing::TempFolder folder;
  try {
    append_file(folder.path() / "gone" / "raw.txt", "x");
    // ADD_FAILURE records the failure without throwing, so the catch below is reached only by an
    // Error that was really thrown.
    ADD_FAILURE() << "appended";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::not_found);
  }
}

// Appending goes into the file itself, so a file with a second name elsewhere is never appended to.
TEST(FileAppendTest, AFileWithAnotherNameIsRefusedAndKeptAsItWas) {
  skymeter::testing::TempFolder folder;
  const auto outside = folder.path() / "outside.txt";
  write_file(outside, "outside\n");
  // Gives the file a second name, so its link count is 2 when raw.txt is to be appended to.
  std::filesystem::create_hard_link(outside, folder.path() / "raw.txt");
  try {
    append_file(folder.path() / "raw.txt", "appended\n");
    ADD_FAILURE() << "appended";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "[Errno 31] Too many links: '" + (folder.path() / "raw.txt").string() + "'");
  }
  EXPECT_EQ(read_file(outside), "outside\n");
}

}  // namespace
}  // namespace skymeter::platform
