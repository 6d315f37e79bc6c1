#pragma once
// File-system calls. Failures are thrown as skymeter::Error with the kind of their errno.
// Everything these calls create belongs to the user alone, whatever the umask: new files are 0600 and
// new folders 0700 unless a caller names other permissions. Every file written is made afresh: whatever
// stood under its name (a file, a hard link to a file elsewhere, a symbolic link) is removed first and
// never written into, so a write can never reach a file outside through a name planted beforehand.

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
// Writes the bytes as a new file of that name (mode 0600), replacing what stood there; a write that
// fails removes the file again, so no file cut short is left under the name.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Renames in one step, replacing an existing target.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Writes `bytes` to `temporary`, made afresh (mode 0600), flushes them to the disk, then renames it
// over `target`; whatever fails, the temporary file is removed and `target` keeps its old content.
void write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                           std::string_view bytes);
// Copies the bytes into a new file at `to` (0600), then the access and modification times (to the
// nanosecond). Copying a file onto a name of its own is an other failure; a copy cut short is removed.
void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to);
// Creates the folder with every missing parent, each made with exactly `permissions`; an existing
// folder is no error (and keeps its mode), a file in the way is.
void create_directories(const std::filesystem::path& path, std::uint32_t permissions = 0700);
void remove_file(const std::filesystem::path& path);
// Removes the file (the name itself, never what a link names) when it is there; failures are ignored,
// for clearing away what a failed write left.
void discard_file(const std::filesystem::path& path) noexcept;

// A file's modification time in seconds since 1970 (whole seconds), and setting both of its times.
std::int64_t modification_seconds(const std::filesystem::path& path);
void set_file_times(const std::filesystem::path& path, std::int64_t seconds);
// Removes a folder and everything below it. A missing folder is not found, a file is ENOTDIR, and a
// symbolic link is refused rather than followed.
void remove_tree(const std::filesystem::path& path);

}  // namespace skymeter::platform
