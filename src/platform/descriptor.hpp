#pragma once
// An owned file descriptor, closed on every path out. Included only by the platform sources.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace skymeter::platform {

class UniqueDescriptor {
 public:
  explicit UniqueDescriptor(int descriptor = -1) : descriptor_(descriptor) {}
  ~UniqueDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  UniqueDescriptor(UniqueDescriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  UniqueDescriptor& operator=(UniqueDescriptor&& other) noexcept {
    if (this != &other) {
      if (descriptor_ >= 0) ::close(descriptor_);
      descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
  }
  UniqueDescriptor(const UniqueDescriptor&) = delete;
  UniqueDescriptor& operator=(const UniqueDescriptor&) = delete;

  int get() const { return descriptor_; }
  // Gives the descriptor up to the caller, who closes it.
  int release() { return std::exchange(descriptor_, -1); }

  // Closes now and returns 0, or the errno of a failing close (which matters where data was written).
  int close() {
    const int descriptor = std::exchange(descriptor_, -1);
    if (descriptor >= 0 && ::close(descriptor) != 0) return errno;
    return 0;
  }

 private:
  int descriptor_;
};

}  // namespace skymeter::platform
