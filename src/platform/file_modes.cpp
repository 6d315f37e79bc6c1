/*
 * Makes owner-only folders and files and reads permission bits back, with the file itself made by
 * create_fresh_file.
 */
#include "platform/file_modes.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/errors.hpp"
#include "platform/file_open.hpp"
#include "platform/files.hpp"

namespace skymeter::platform {

void create_private_folder(const std::filesystem::path& path) {
  platform::create_directories(path);
  // chmod is not subject to the umask, so the mode is exactly 0700.
  if (::chmod(path.c_str(), 0700) != 0) throw_system_error(errno, path.string());
}

void create_private_file(const std::filesystem::path& path) {
  UniqueDescriptor file = create_fresh_file(path, 0600);
  if (const int error = file.close(); error != 0) throw_system_error(error, path.string());
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw_system_error(errno, path.string());
  // The mask drops the file type bits: 0100600 becomes 0600.
  return static_cast<unsigned>(status.st_mode & 07777);
}

}  // namespace skymeter::platform
