#pragma once
// File-system calls. Failures are thrown as skymeter::Error with the kind of their errno.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace skymeter::platform {

// Links are followed; a path that cannot be examined counts as absent.
bool path_exists(const std::filesystem::path& path);
bool is_directory(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);

std::string read_file(const std::filesystem::path& path);
// Writes the bytes, replacing the file.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Renames in one step, replacing an existing target.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes `bytes` to `temporary`, flushes them to the disk, then renames it over `target`; the temporary
// file is removed when the rename fails.
void write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                           std::string_view bytes);
// Copies the bytes, then the access and modification times (to the nanosecond). Copying a file onto
// itself is an other failure, not a truncation.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates the folder with every missing parent; an existing folder is no error, a file in the way is.
void create_directories(const std::filesystem::path& path);
void remove_file(const std::filesystem::path& path);

// A file's modification time in seconds since 1970 (whole seconds), and setting both of its times.
std::int64_t modification_seconds(const std::filesystem::path& path);
void set_file_times(const std::filesystem::path& path, std::int64_t seconds);
// Removes a folder and everything below it. A missing folder is not found, a file is ENOTDIR, and a
// symbolic link is refused rather than followed.
void remove_tree(const std::filesystem::path& path);

}  // namespace skymeter::platform
