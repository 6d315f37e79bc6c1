/*
 * Checks which errors count as a full disk and how a system error is worded with its path.
 */
#include "common/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace skymeter {
namespace {

TEST(DiskFull, OnlyTheSystemsFullDiskAndQuotaErrorsCount) {
  struct Case {
    const char* name;
    Error error;
    bool disk_full;
  };
  // The last row carries the words of a real ENOSPC message but no system error code, so a check
  // that searched the text would wrongly accept it.
  const Case cases[] = {
      {"no space left", system_error(ENOSPC, "/state/raw.txt"), true},
      {"quota exhausted", system_error(EDQUOT, "/state/raw.txt"), true},
      {"file too large", system_error(EFBIG, "/state/raw.txt"), false},
      {"missing folder", system_error(ENOENT, "/state/raw.txt"), false},
      {"same words without a system error", Error(ErrorKind::other_failure, "[Errno 28] No space left on device"),
       false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_disk_full(row.error), row.disk_full);
  }
  // The path is part of the message, in single quotes after the system's text.
  EXPECT_EQ(system_error(ENOSPC, "/state/raw.txt").message(), "[Errno 28] No space left on device: '/state/raw.txt'");
}

}  // namespace
}  // namespace skymeter
