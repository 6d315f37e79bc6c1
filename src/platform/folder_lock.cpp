#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/errors.hpp"

namespace skymeter::platform {

namespace {

enum class Waiting { wait, no_wait };

// The open folder holding the lock; -1 when another holds it and `waiting` is no_wait.
int lock_folder(const std::filesystem::path& path, Waiting waiting) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw_system_error(errno, path.string());
  const int operation = waiting == Waiting::wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  int result = -1;
  do {
    result = ::flock(descriptor, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error_number = errno;
    ::close(descriptor);
    if (error_number == EWOULDBLOCK && waiting == Waiting::no_wait) return -1;
    throw_system_error(error_number, path.string());
  }
  return descriptor;
}

}  // namespace

FolderLock FolderLock::acquire(const std::filesystem::path& path) { return FolderLock(lock_folder(path, Waiting::wait)); }

std::optional<FolderLock> FolderLock::try_acquire(const std::filesystem::path& path) {
  const int descriptor = lock_folder(path, Waiting::no_wait);
  if (descriptor < 0) return std::nullopt;
  return FolderLock(descriptor);
}

FolderLock::FolderLock(FolderLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() noexcept {
  if (descriptor_ < 0) return;
  ::flock(descriptor_, LOCK_UN);
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace skymeter::platform
