#pragma once
// An exclusive advisory lock (flock) held through one open descriptor: held by one open file or
// folder at a time across processes, and given up by the kernel when the holder dies, so a copy of
// the console that crashed or was killed never leaves it taken. The file and folder locks are made
// of it.

#include <filesystem>

namespace skymeter::platform {

class AdvisoryLock {
 public:
  AdvisoryLock(AdvisoryLock&& other) noexcept;
  AdvisoryLock& operator=(AdvisoryLock&& other) noexcept;
  AdvisoryLock(const AdvisoryLock&) = delete;
  AdvisoryLock& operator=(const AdvisoryLock&) = delete;
  ~AdvisoryLock();

  // Unlocks and closes.
  void release() noexcept;
  bool held() const noexcept { return descriptor_ >= 0; }

 protected:
  enum class Target { file, folder };
  enum class Waiting { wait, no_wait };

  // Opens `path`, never through a symbolic link in its place (a missing file is created with mode
  // 0600), and locks it: the open descriptor, or -1 while another holds the lock when `waiting` is
  // no_wait. Any other failure throws skymeter::Error with the kind of its errno.
  static int lock(const std::filesystem::path& path, Target target, Waiting waiting);

  explicit AdvisoryLock(int descriptor) : descriptor_(descriptor) {}

 private:
  int descriptor_ = -1;
};

}  // namespace skymeter::platform
