#pragma once
// Appending bytes to the end of an existing file. Failures are thrown as skymeter::Error with the
// kind of their errno.

#include <filesystem>
#include <string_view>

namespace skymeter::platform {

// Creates the file (mode 0600) when it is missing; a symbolic link in its place is replaced, not
// followed, and a file that has other names too (a hard link) is refused (EMLINK), never appended to.
void append_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace skymeter::platform
