/*
 * Turns lock's -1 for a taken lock into nullopt and gives any other descriptor to a FileLock,
 * which owns it.
 */
#include "platform/file_lock.hpp"

namespace skymeter::platform {

std::optional<FileLock> FileLock::try_acquire(const std::filesystem::path& path) {
  const int descriptor = lock(path, Target::file, Waiting::no_wait);
  if (descriptor < 0) return std::nullopt;
  return FileLock(descriptor);
}

}  // namespace skymeter::platform
