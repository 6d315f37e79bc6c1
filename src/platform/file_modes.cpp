#include "platform/file_modes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"
#include "platform/files.hpp"

namespace skymeter::platform {

void create_private_folder(const std::filesystem::path& path) {
  platform::create_directories(path);
  if (::chmod(path.c_str(), 0700) != 0) throw_system_error(errno, path.string());
}

void create_private_file(const std::filesystem::path& path) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw_system_error(errno, path.string());
  // An existing file keeps its mode through open, so it is set here.
  const int result = ::fchmod(descriptor, 0600);
  const int error_number = errno;
  ::close(descriptor);
  if (result != 0) throw_system_error(error_number, path.string());
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw_system_error(errno, path.string());
  return static_cast<unsigned>(status.st_mode & 07777);
}

}  // namespace skymeter::platform
