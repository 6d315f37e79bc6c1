#pragma once
// An exclusive advisory lock (flock) on a file: held by one open file at a time across processes,
// and given up by the kernel when the holder dies, so a crashed copy never leaves it taken. Its
// release leaves the file itself in place, so that every copy keeps locking the same inode.

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/advisory_lock.hpp"

namespace skymeter::platform {

class FileLock : public AdvisoryLock {
 public:
  // Opens the file (created with mode 0600 when missing, never followed through a link) and locks it
  // without waiting. nullopt while another open file holds the lock, in this process or another;
  // any other failure throws skymeter::Error with the kind of its errno.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path);

 private:
  using AdvisoryLock::AdvisoryLock;
};

// The seam through which the lock can be replaced in tests.
using LockAttempt = std::function<std::optional<FileLock>(const std::filesystem::path& path)>;

}  // namespace skymeter::platform
