/*
 * Exercises the lock that FileLock::try_acquire takes on a file in a temporary folder. A busy lock
 * comes back as an empty optional, while other failures are thrown as Error. The tests follow a
 * lock through its life: taken, refused to a second attempt, released or moved, and free again
 * once its holder is gone.
 */
#include "platform/file_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "common/errors.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::platform {
namespace {

using TemporaryFolder = skymeter::testing::TempFolder;

TEST(FileLock, FirstAttemptHoldsTheLockAndCreatesAnOwnerOnlyFile) {
  TemporaryFolder folder;
  const auto path = folder / "instance.lock";
  std::optional<FileLock> lock = FileLock::try_acquire(path);
  ASSERT_TRUE(lock.has_value());
  EXPECT_TRUE(lock->held());
  EXPECT_TRUE(platform::is_regular_file(path));
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST(FileLock, AnotherOpenFileIsRefusedWhileTheLockIsHeld) {
  TemporaryFolder folder;
  const auto path = folder / "instance.lock";
  std::optional<FileLock> first = FileLock::try_acquire(path);
  ASSERT_TRUE(first.has_value());
  // These attempts come from the same process, so the lock has to tell two open files apart, not
  // two processes. The second try shows that a refused attempt does not loosen the first lock.
  EXPECT_FALSE(FileLock::try_acquire(path).has_value());
  EXPECT_FALSE(FileLock::try_acquire(path).has_value());
}

TEST(FileLock, ReleaseLetsTheNextAttemptInAndKeepsTheFile) {
  TemporaryFolder folder;
  const auto path = folder / "instance.lock";
  std::optional<FileLock> first = FileLock::try_acquire(path);
  ASSERT_TRUE(first.has_value());
  first->release();
  EXPECT_FALSE(first->held());
  first->release();  // a second release does nothing
  EXPECT_TRUE(platform::is_regular_file(path));
  EXPECT_TRUE(FileLock::try_acquire(path).has_value());
}

TEST(FileLock, TheLockGoesWithTheObjectWhenMovedAndIsGivenUpWhenDestroyed) {
  TemporaryFolder folder;
  const auto path = folder / "instance.lock";
  {
    std::optional<FileLock> first = FileLock::try_acquire(path);
    ASSERT_TRUE(first.has_value());
    // Moving out of *first leaves the optional engaged with an emptied FileLock, so the reset
    // below does run a destructor.
    FileLock moved = std::move(*first);
    first.reset();  // the emptied object must not unlock what the moved one holds
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(FileLock::try_acquire(path).has_value());
  }
  EXPECT_TRUE(FileLock::try_acquire(path).has_value());
}

TEST(FileLock, FailuresOtherThanABusyLockAreThrown) {
  TemporaryFolder folder;
  try {
    FileLock::try_acquire(folder / "missing" / "instance.lock");
    FAIL() << "a missing folder must fail";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::not_found);
  }

  // A link in place of the lock file is not followed.
  std::filesystem::create_symlink(folder / "elsewhere", folder / "instance.lock");
  EXPECT_THROW(FileLock::try_acquire(folder / "instance.lock"), Error);
  // Had the link been followed to create the lock file, elsewhere would exist now.
  EXPECT_FALSE(platform::path_exists(folder / "elsewhere"));
}

}  // namespace
}  // namespace skymeter::platform
