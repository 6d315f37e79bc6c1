/*
 * Wraps the system calls for links, modes, times and folders. The two status look-ups share
 * status_record and differ only in following links. make_folders_below builds a path one name at a
 * time, each step relative to the open descriptor of the folder before it, so a link in the way
 * below the base is reported instead of followed. make_folders_from_parent uses the same walk with
 * the folder itself as the first name.
 */
#include "platform/file_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/errors.hpp"
#include "platform/descriptor.hpp"
#include "platform/files.hpp"

namespace skymeter::platform {

namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

FileTime file_time(const struct timespec& time) { return FileTime{time.tv_sec, time.tv_nsec}; }

struct timespec timespec_of(FileTime time) {
  struct timespec out {};
  out.tv_sec = static_cast<time_t>(time.seconds);
  out.tv_nsec = static_cast<long>(time.nanoseconds);
  return out;
}

EntryStatus status_record(const struct stat& status) {
  EntryStatus out;
  if (S_ISREG(status.st_mode)) {
    out.type = EntryType::regular_file;
  } else if (S_ISDIR(status.st_mode)) {
    out.type = EntryType::directory;
  } else if (S_ISLNK(status.st_mode)) {
    out.type = EntryType::symbolic_link;
  } else {
    out.type = EntryType::other;
  }
  out.permissions = static_cast<std::uint32_t>(status.st_mode & 07777);
  out.access_time = file_time(status.st_atim);
  out.modification_time = file_time(status.st_mtim);
  out.device = static_cast<std::uint64_t>(status.st_dev);
  out.inode = static_cast<std::uint64_t>(status.st_ino);
  return out;
}

}  // namespace

EntryStatus entry_status(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // A missing name, or a file where a folder was expected on the way, is an answer and not a
    // failure. A dangling link ends here too, while link_status reports the link itself.
    if (errno == ENOENT || errno == ENOTDIR) return EntryStatus{};
    throw_system_error(errno, path.string());
  }
  return status_record(status);
}

EntryStatus link_status(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return EntryStatus{};
    throw_system_error(errno, path.string());
  }
  return status_record(status);
}

bool is_symbolic_link(const std::filesystem::path& path) {
  struct stat status {};
  // Every failure of lstat, a missing name included, reads as false.
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::string read_link(const std::filesystem::path& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
    if (length < 0) throw_system_error(errno, path.string());
    // A full buffer cannot be told from a cut-off text, so only a shorter length is accepted: a
    // target of 300 bytes fills the first 256, then fits in 512. readlink adds no null byte, hence
    // the resize.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    // The text may have been cut off: try again with more room.
    target.resize(target.size() * 2);
  }
}

void make_symbolic_link(const std::string& target, const std::filesystem::path& link) {
  if (::symlink(target.c_str(), link.c_str()) != 0) throw_system_error(errno, link.string());
}

void set_permissions(const std::filesystem::path& path, std::uint32_t permissions) {
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions)) != 0) throw_system_error(errno, path.string());
}

void set_file_times(const std::filesystem::path& path, FileTime access, FileTime modification) {
  // utimensat takes the access time first and the modification time second; the flag 0 makes it
  // follow links.
  const struct timespec times[2] = {timespec_of(access), timespec_of(modification)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw_system_error(errno, path.string());
}

std::vector<std::string> list_folder(const std::filesystem::path& path) {
  std::unique_ptr<DIR, FolderCloser> folder(::opendir(path.c_str()));
  if (!folder) throw_system_error(errno, path.string());
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, and the
    // end leaves errno as it was.
    errno = 0;
    const struct dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) throw_system_error(errno, path.string());
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

void make_folder(const std::filesystem::path& path, std::uint32_t permissions) {
  // mkdir fails on a name that exists, so an existing folder keeps its mode.
  if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) != 0) throw_system_error(errno, path.string());
  // The umask may have taken bits away; the new folder gets its mode exactly.
  if (::chmod(path.c_str(), static_cast<mode_t>(permissions)) != 0) throw_system_error(errno, path.string());
}

void remove_empty_folder(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) != 0) throw_system_error(errno, path.string());
}

void make_hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) {
  if (::link(existing.c_str(), link.c_str()) != 0) {
    throw_system_error(errno, existing.string() + "' -> '" + link.string());
  }
}

std::filesystem::path real_path(const std::filesystem::path& path) {
  // realpath allocates the result itself when given null, and free must give it back.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) throw_system_error(errno, path.string());
  return std::filesystem::path(resolved.get());
}

std::optional<std::filesystem::path> make_folders_below(const std::filesystem::path& base,
                                                       const std::filesystem::path& relative, std::uint32_t permissions,
                                                       ExistingFolder last) {
  std::vector<std::string> names;
  for (const auto& part : relative) {
    const std::string name = part.string();
    if (name.empty()) continue;
    // Checked for the whole path before anything is made: "a/../b" fails with no folder a left
    // behind, and an absolute path fails on its "/".
    if (name == "." || name == ".." || name == "/") throw_system_error(EINVAL, (base / relative).string());
    names.push_back(name);
  }
  // The base (the state folder) is the user's own choice and may be reached through links.
  if (!path_exists(base)) create_directories(base, permissions);
  UniqueDescriptor current(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) throw_system_error(errno, base.string());
  std::filesystem::path reached = base;
  for (std::size_t index = 0; index < names.size(); ++index) {
    const std::string& name = names[index];
    reached /= name;
    bool made = ::mkdirat(current.get(), name.c_str(), static_cast<mode_t>(permissions)) == 0;
    // An existing name passes here whatever it is; the open below tells a folder from a file or a
    // link.
    if (!made && errno != EEXIST) throw_system_error(errno, reached.string());
    UniqueDescriptor next(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int error_number = errno;
      struct stat status {};
      // The errno of the open does not say whether a link or a plain file stood there. With base
      // /s and a/b where b is a link, /s/a/b is returned and a stays made; a plain file throws.
      if (::fstatat(current.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        return reached;
      }
      throw_system_error(error_number, reached.string());
    }
    // Set through the folder's own descriptor, so the mode never reaches anything a link points to;
    // the umask may have taken bits from a new one.
    if (made || (last == ExistingFolder::narrowed && index + 1 == names.size())) {
      // For a/b/c with all three there already, narrowed sets the mode of c alone; a and b keep
      // theirs.
      if (::fchmod(next.get(), static_cast<mode_t>(permissions)) != 0) throw_system_error(errno, reached.string());
    }
    // Closes the folder just left, so a deeper path does not hold more descriptors open.
    current = std::move(next);
  }
  // No link was met; an empty relative path ends here with just the base in place.
  return std::nullopt;
}

std::optional<std::filesystem::path> make_folders_from_parent(const std::filesystem::path& folder,
                                                             const std::filesystem::path& below,
                                                             std::uint32_t permissions, ExistingFolder last) {
  std::filesystem::path parent = folder.parent_path();
  if (parent.empty()) parent = ".";
  // The folder becomes the first name below its parent: /s/state with x/y walks state, x and y
  // from /s, so a link in place of state is reported too.
  return make_folders_below(parent, folder.filename() / below, permissions, last);
}

std::string linked_folder_message(std::string_view what, const std::filesystem::path& path) {
  return "The " + std::string(what) + " folder '" + path.string() +
         "' is a symbolic link, and links inside the state folder are never followed: replace it with a real folder";
}

}  // namespace skymeter::platform
