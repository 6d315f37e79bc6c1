#pragma once
// What copying and merging folder trees needs beyond files.hpp: entry status with modes and times,
// folder listings in the file system's own order, single folders, hard links and real paths.
// Failures are thrown as skymeter::Error with the kind of their errno.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skymeter::platform {

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// `symbolic_link` only comes from the calls that do not follow links.
enum class EntryType { missing, regular_file, directory, symbolic_link, other };

struct EntryStatus {
  EntryType type = EntryType::missing;
  std::uint32_t permissions = 0;  // the 07777 bits of the mode
  FileTime access_time;
  FileTime modification_time;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// Follows symbolic links. A path that names nothing, or a link whose target is gone, reads as
// missing; any other failure throws.
EntryStatus entry_status(const std::filesystem::path& path);

// The entry itself, a symbolic link not followed (its type is then `symbolic_link`).
EntryStatus link_status(const std::filesystem::path& path);

// True when the path itself is a symbolic link (the link is not followed).
bool is_symbolic_link(const std::filesystem::path& path);

// The text a symbolic link holds, and a new link holding `target`.
std::string read_link(const std::filesystem::path& path);
void make_symbolic_link(const std::string& target, const std::filesystem::path& link);

void set_permissions(const std::filesystem::path& path, std::uint32_t permissions);
void set_file_times(const std::filesystem::path& path, FileTime access, FileTime modification);

// The entry names of a folder in the order the file system lists them, without "." and "..".
std::vector<std::string> list_folder(const std::filesystem::path& path);

// Creates one folder whose parent exists, with exactly `permissions`; an entry already there is an error.
void make_folder(const std::filesystem::path& path, std::uint32_t permissions);
void remove_empty_folder(const std::filesystem::path& path);

// A second name for an existing entry (a symbolic link is linked itself, not its target).
void make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link);

// The absolute path with every symbolic link, "." and ".." resolved; fails when it names nothing.
std::filesystem::path real_path(const std::filesystem::path& path);

// What make_folders_below does with the last folder when it exists already.
enum class ExistingFolder { mode_kept, narrowed };

// Makes every missing folder of `relative` (entry names, no "." or "..") below the folder `base`,
// each new one with exactly `permissions`; with `narrowed` the last one gets those permissions also
// when it was there already. Nothing below `base` is ever reached through a symbolic link: the first
// level that is one is returned, and nothing is made or changed at it or below it; nullopt once every
// level stands as a real folder. Anything else than a folder in the way is ENOTDIR. `base` itself is
// reached as given, links included, and made with its missing parents (`permissions`) when absent.
[[nodiscard]] std::optional<std::filesystem::path> make_folders_below(const std::filesystem::path& base,
                                                                      const std::filesystem::path& relative,
                                                                      std::uint32_t permissions,
                                                                      ExistingFolder last);

// make_folders_below for `folder` and the folders `below` it, starting at `folder`'s parent (the
// state folder, "." when it has none), which is reached as given.
[[nodiscard]] std::optional<std::filesystem::path> make_folders_from_parent(const std::filesystem::path& folder,
                                                                           const std::filesystem::path& below,
                                                                           std::uint32_t permissions,
                                                                           ExistingFolder last);

// The refusal of a folder of the state folder that is a symbolic link, naming it: `what` is its kind
// ("reports", "support"), `path` the link.
std::string linked_folder_message(std::string_view what, const std::filesystem::path& path);

}  // namespace skymeter::platform
