#pragma once
// An exclusive advisory lock (flock) on a folder, held through the open folder itself, so that no
// file has to be added to it. The kernel gives it up when the holder dies, so a folder locked by a
// copy of the console that was killed is free again at once.

#include <filesystem>
#include <optional>

#include "platform/advisory_lock.hpp"

namespace skymeter::platform {

class FolderLock : public AdvisoryLock {
 public:
  // Opens the folder, never through a symbolic link in its place, and waits for the lock. Failures
  // throw skymeter::Error with the kind of their errno.
  static FolderLock acquire(const std::filesystem::path& path);
  // The same without waiting: nullopt while another open folder holds the lock, in this process or
  // another.
  static std::optional<FolderLock> try_acquire(const std::filesystem::path& path);

 private:
  using AdvisoryLock::AdvisoryLock;
};

}  // namespace skymeter::platform
