/*
 * Opens the file for appending, writes until no bytes are left and closes it, checking the close
 * as well since a write error may only show there.
 */
#include "platform/file_append.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"
#include "platform/file_open.hpp"

namespace skymeter::platform {

void append_file(const std::filesystem::path& path, std::string_view bytes) {
  UniqueDescriptor file = open_for_appending(path, 0600);
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_system_error(errno, path.string());
    }
    // A write may take only part: 4 of 10 bytes leaves 6 for the next turn.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (const int error = file.close(); error != 0) throw_system_error(error, path.string());
}

}  // namespace skymeter::platform
