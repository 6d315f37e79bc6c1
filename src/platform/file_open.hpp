#pragma once
// How the platform opens files for writing. Included only by the platform sources.

#include <sys/types.h>

#include <filesystem>

#include "platform/descriptor.hpp"

namespace skymeter::platform {

// Opens `path` for writing with `flags` (O_TRUNC or O_APPEND). A new file gets exactly `permissions`,
// whatever the umask; an existing one keeps its mode. A symbolic link in its place is removed and a
// new file made there, so nothing is ever written through a link.
UniqueDescriptor open_for_writing(const std::filesystem::path& path, int flags, mode_t permissions);

}  // namespace skymeter::platform
