/*
 * Opens a file or folder, takes an exclusive flock on the descriptor and keeps both together until
 * release. lock returns the raw descriptor, which a derived class wraps in an object; from then on
 * descriptor_ is the whole state, with -1 meaning nothing held.
 */
#include "platform/advisory_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/errors.hpp"

namespace skymeter::platform {

int AdvisoryLock::lock(const std::filesystem::path& path, Target target, Waiting waiting) {
  int descriptor = -1;
  do {
    descriptor = target == Target::folder ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                                          : ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw_system_error(errno, path.string());
  const int operation = waiting == Waiting::wait ? LOCK_EX : LOCK_EX | LOCK_NB;
  int result = -1;
  do {
    result = ::flock(descriptor, operation);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Kept before close, which may overwrite errno.
    const int error_number = errno;
    ::close(descriptor);
    if (error_number == EWOULDBLOCK && waiting == Waiting::no_wait) return -1;
    throw_system_error(error_number, path.string());
  }
  return descriptor;
}

AdvisoryLock::AdvisoryLock(AdvisoryLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

AdvisoryLock& AdvisoryLock::operator=(AdvisoryLock&& other) noexcept {
  if (this != &other) {
    release();
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

AdvisoryLock::~AdvisoryLock() { release(); }

void AdvisoryLock::release() noexcept {
  // A second call does nothing. LOCK_UN comes before the close because a forked child may share
  // this open file, and closing one copy alone would keep the lock.
  if (descriptor_ < 0) return;
  ::flock(descriptor_, LOCK_UN);
  ::close(descriptor_);
  descriptor_ = -1;
}

}  // namespace skymeter::platform
