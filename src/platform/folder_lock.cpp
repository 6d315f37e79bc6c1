/*
 * Locks a folder through one shared call, waiting or not, and wraps the descriptor it returns.
 */
#include "platform/folder_lock.hpp"

namespace skymeter::platform {

FolderLock FolderLock::acquire(const std::filesystem::path& path) {
  return FolderLock(lock(path, Target::folder, Waiting::wait));
}

std::optional<FolderLock> FolderLock::try_acquire(const std::filesystem::path& path) {
  const int descriptor = lock(path, Target::folder, Waiting::no_wait);
  // A negative descriptor means the lock is held elsewhere; failures throw.
  if (descriptor < 0) return std::nullopt;
  return FolderLock(descriptor);
}

}  // namespace skymeter::platform
