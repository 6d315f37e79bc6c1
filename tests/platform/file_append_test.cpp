#include "platform/file_append.hpp"

#include <gtest/gtest.h>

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
    ADD_FAILURE() << "appended";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::not_found);
  }
}

}  // namespace
}  // namespace skymeter::platform
