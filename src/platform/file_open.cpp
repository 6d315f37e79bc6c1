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

}  // namespace

UniqueDescriptor open_for_writing(const std::filesystem::path& path, int flags, mode_t permissions) {
  int error_number = 0;
  for (int attempt = 0; attempt < open_attempts; ++attempt) {
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, permissions);
    if (descriptor >= 0) {
      UniqueDescriptor created(descriptor);
      // The umask may have taken bits away; the mode is set exactly once the file is ours.
      if (::fchmod(created.get(), permissions) != 0) throw_system_error(errno, path.string());
      return created;
    }
    error_number = errno;
    if (error_number == EINTR) continue;
    if (error_number != EEXIST) break;
    descriptor = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | flags);
    if (descriptor >= 0) return UniqueDescriptor(descriptor);
    error_number = errno;
    if (error_number == EINTR || error_number == ENOENT) continue;
    if (error_number != ELOOP || !is_symbolic_link(path)) break;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      error_number = errno;
      break;
    }
  }
  throw_system_error(error_number, path.string());
}

}  // namespace skymeter::platform
