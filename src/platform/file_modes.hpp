#pragma once
// Owner-only folders and files, for what holds a secret such as the instance token.
// Failures are thrown as skymeter::Error with the kind of their errno.

#include <filesystem>

namespace skymeter::platform {

// Creates the folder with every missing parent, then gives the folder itself mode 0700 (also when it
// existed already, since a wider mode would let other users read what it holds).
void create_private_folder(const std::filesystem::path& path);

// Creates the file empty with mode 0600, made afresh: whatever stood under the name (a file, a hard
// link to a file elsewhere, a symbolic link) is removed first, never emptied or followed.
void create_private_file(const std::filesystem::path& path);

// The permission bits of the path (links followed).
unsigned file_mode(const std::filesystem::path& path);

}  // namespace skymeter::platform
