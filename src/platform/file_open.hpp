#pragma once
// How the platform opens files for writing. Included only by the platform sources.

#include <sys/types.h>

#include <filesystem>

#include "platform/descriptor.hpp"

namespace skymeter::platform {

// Makes a new file at `path` for writing, with exactly `permissions` whatever the umask. Whatever
// stood under the name before (a file, a second name of a file kept elsewhere, a symbolic link) is
// removed first and never written into, so the file is always made afresh (O_EXCL). A folder in its
// place is EISDIR.
UniqueDescriptor create_fresh_file(const std::filesystem::path& path, mode_t permissions);

// Opens `path` for appending. A missing name, or a symbolic link in its place, gets a new file as
// create_fresh_file makes one; a file that has other names too is refused (EMLINK), since the bytes
// would reach it under those names as well.
UniqueDescriptor open_for_appending(const std::filesystem::path& path, mode_t permissions);

}  // namespace skymeter::platform
