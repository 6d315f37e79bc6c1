#pragma once
// An exclusive advisory lock (flock) on a file: held by one open file at a time across processes,
// and given up by the kernel when the holder dies, so a crashed copy never leaves it taken.

#include <filesystem>
#include <functional>
#include <optional>

namespace skymeter::platform {

class FileLock {
 public:
  // Opens the file (created with mode 0600 when missing, never followed through a link) and locks it
  // without waiting. nullopt while another open file holds the lock, in this process or another;
  // any other failure throws skymeter::Error with the kind of its errno.
  static std::optional<FileLock> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Unlocks and closes; the file itself stays, so that every copy keeps locking the same inode.
  void release() noexcept;
  bool held() const noexcept { return descriptor_ >= 0; }

 private:
  explicit FileLock(int descriptor) : descriptor_(descriptor) {}
  int descriptor_ = -1;
};

// The seam through which the lock can be replaced in tests.
using LockAttempt = std::function<std::optional<FileLock>(const std::filesystem::path& path)>;

}  // namespace skymeter::platform
