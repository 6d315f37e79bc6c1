#pragma once
// File-system calls. Failures are thrown as skymeter::Error with the kind of their errno.
// Everything these calls create belongs to the user alone, whatever the umask: new files are 0600 and
// new folders 0700 unless a caller names other permissions. Writes never go through a symbolic link:
// a link in the place of a file to be written is replaced by the file.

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
// Writes the bytes, replacing the file (an existing file keeps its mode).
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Renames in one step, replacing an existing target.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes `bytes` to `temporary` (mode 0600), flushes them to the disk, then renames it over `target`;
// the temporary file is removed when the rename fails.
void write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                           std::string_view bytes);
// Copies the bytes, then the access and modification times (to the nanosecond); a new copy is 0600.
// Copying a file onto itself is an other failure, not a truncation.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates the folder with every missing parent, each made with exactly `permissions`; an existing
// folder is no error (and keeps its mode), a file in the way is.
void create_directories(const std::filesystem::path& path, std::uint32_t permissions = 0700);
void remove_file(const std::filesystem::path& path);

// A file's modification time in seconds since 1970 (whole seconds), and setting both of its times.
std::int64_t modification_seconds(const std::filesystem::path& path);
void set_file_times(const std::filesystem::path& path, std::int64_t seconds);
// Removes a folder and everything below it. A missing folder is not found, a file is ENOTDIR, and a
// symbolic link is refused rather than followed.
void remove_tree(const std::filesystem::path& path);

}  // namespace skymeter::platform
