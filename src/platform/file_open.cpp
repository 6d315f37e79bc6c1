#include "platform/file_open.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"
#include "platform/file_tree.hpp"

namespace skymeter::platform {

namespace {

// A name that keeps changing under us (made, removed, linked) is given up on after this many tries.
constexpr int open_attempts = 16;

int open_retrying(const std::filesystem::path& path, int flags, mode_t permissions) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC, permissions);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

}  // namespace

UniqueDescriptor create_fresh_file(const std::filesystem::path& path, mode_t permissions) {
  int error_number = 0;
  for (int attempt = 0; attempt < open_attempts; ++attempt) {
    const int descriptor = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, permissions);
    if (descriptor >= 0) {
      UniqueDescriptor created(descriptor);
      // The umask may have taken bits away; the mode is set exactly once the file is ours.
      if (::fchmod(created.get(), permissions) != 0) throw_system_error(errno, path.string());
      return created;
    }
    error_number = errno;
    if (error_number != EEXIST) break;
    // Only the name goes: a file it shares with another name elsewhere stays whole there.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      error_number = errno;
      break;
    }
  }
  throw_system_error(error_number, path.string());
}

UniqueDescriptor open_for_appending(const std::filesystem::path& path, mode_t permissions) {
  const int descriptor = open_retrying(path, O_WRONLY | O_APPEND | O_NOFOLLOW, 0);
  if (descriptor < 0) {
    const int error_number = errno;
    if (error_number == ENOENT || (error_number == ELOOP && is_symbolic_link(path))) {
      return create_fresh_file(path, permissions);
    }
    throw_system_error(error_number, path.string());
  }
  UniqueDescriptor opened(descriptor);
  struct stat status {};
  if (::fstat(opened.get(), &status) != 0) throw_system_error(errno, path.string());
  if (!S_ISREG(status.st_mode)) throw_system_error(EINVAL, path.string());
  if (status.st_nlink > 1) throw_system_error(EMLINK, path.string());
  return opened;
}

}  // namespace skymeter::platform
