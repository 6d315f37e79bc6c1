/*
 * Checks that a FolderLock gives one holder at a time exclusive use of a folder, both within a
 * process and between processes. try_acquire answers at once, with an empty optional while the
 * folder is held, whereas acquire blocks until the holder lets go; both throw Error when the path
 * is not a real folder. The lock ends by release, by destruction or with the process that holds
 * it. Each test makes a temporary folder of its own, so no lock carries over between them.
 */
#include "platform/folder_lock.hpp"

// The other holder is a process of the test's own, killed without warning.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "common/errors.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::platform {
namespace {

using TemporaryFolder = skymeter::testing::TempFolder;
using namespace std::chrono_literals;

TEST(FolderLock, OneHolderAtATimeUntilReleasedMovedOrDestroyed) {
  TemporaryFolder folder;
  const auto path = folder / "run";
  std::filesystem::create_directory(path);
  {
    std::optional<FolderLock> first = FolderLock::try_acquire(path);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(FolderLock::try_acquire(path).has_value()) << "another open folder of this process";
    // The optional still contains a FolderLock after the move, so the reset below does run a
    // destructor on the emptied object.
    FolderLock moved = std::move(*first);
    first.reset();  // the emptied object must not unlock what the moved one holds
    EXPECT_FALSE(FolderLock::try_acquire(path).has_value());
    moved.release();
    moved.release();  // a second release does nothing
    std::optional<FolderLock> again = FolderLock::try_acquire(path);
    EXPECT_TRUE(again.has_value());
  }
  EXPECT_TRUE(FolderLock::try_acquire(path).has_value()) << "given up when destroyed";
  EXPECT_TRUE(std::filesystem::is_empty(path)) << "no file is added to the folder";
}

TEST(FolderLock, AcquireWaitsForTheHolder) {
  TemporaryFolder folder;
  std::optional<FolderLock> held = FolderLock::try_acquire(folder.path());
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> released{false};
  std::thread holder([&] {
    std::this_thread::sleep_for(100ms);
    // Set before the release, so an acquire that returns only after the release must find it true.
    // Setting it afterwards would let the waiting thread read false.
    released = true;
    held->release();
  });
  FolderLock waited = FolderLock::acquire(folder.path());
  EXPECT_TRUE(released.load());
  holder.join();
}

TEST(FolderLock, AKilledHolderInAnotherProcessGivesItUp) {
  TemporaryFolder folder;
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(channel[0]);
    try {
      FolderLock lock = FolderLock::acquire(folder.path());
      if (::write(channel[1], "L", 1) == 1) {
        while (true) ::pause();
      }
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(channel[1]);
  char mark = 0;
  // Blocks until the child has the lock. If the child fails instead, its exit closes the last
  // write end, read returns 0 and the test fails rather than hangs.
  ASSERT_EQ(::read(channel[0], &mark, 1), 1);
  ::close(channel[0]);
  EXPECT_FALSE(FolderLock::try_acquire(folder.path()).has_value()) << "held by the other process";
  ::kill(holder, SIGKILL);
  // kill only sends the signal. Waiting for the child to end makes sure its descriptors are closed
  // before the lock is tried again.
  int status = 0;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(FolderLock::try_acquire(folder.path()).has_value());
}

TEST(FolderLock, ALinkAFileOrNothingInThePlaceOfTheFolderIsRefused) {
  TemporaryFolder folder;
  std::filesystem::create_directory(folder / "real");
  std::filesystem::create_directory_symlink(folder / "real", folder / "link");
  std::ofstream(folder / "file") << "x";
  for (const char* entry : {"link", "file", "missing"}) {
    SCOPED_TRACE(entry);
    EXPECT_THROW(FolderLock::try_acquire(folder / entry), Error);
    EXPECT_THROW(FolderLock::acquire(folder / entry), Error);
  }
  EXPECT_TRUE(FolderLock::try_acquire(folder / "real").has_value()) << "the link locked nothing";
}

}  // namespace
}  // namespace skymeter::platform
