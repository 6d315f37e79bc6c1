#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>
#include <utility>

#include "common/errors.hpp"
#include "platform/descriptor.hpp"
#include "platform/file_open.hpp"

namespace skymeter::platform {

namespace {

// Closes the descriptor on every path out; a failing close is reported where data was written.
class FileDescriptor : public UniqueDescriptor {
 public:
  using UniqueDescriptor::UniqueDescriptor;

  explicit FileDescriptor(UniqueDescriptor&& descriptor) : UniqueDescriptor(std::move(descriptor)) {}

  void close_checked(const std::filesystem::path& path) {
    if (int error = close(); error != 0) throw_system_error(error, path.string());
  }
};

constexpr mode_t private_file_mode = 0600;

FileDescriptor open_or_throw(const std::filesystem::path& path, int flags, mode_t mode = 0) {
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor < 0) throw_system_error(errno, path.string());
  return FileDescriptor(descriptor);
}

void write_all(const FileDescriptor& file, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file.get(), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_system_error(errno, path.string());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Appends what is left of the file to `out`.
void read_all(const FileDescriptor& file, std::string& out, const std::filesystem::path& path) {
  char buffer[65536];
  for (;;) {
    const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw_system_error(errno, path.string());
    }
    if (count == 0) return;
    out.append(buffer, static_cast<std::size_t>(count));
  }
}

bool stat_path(const std::filesystem::path& path, struct stat& status) { return ::stat(path.c_str(), &status) == 0; }

}  // namespace

bool path_exists(const std::filesystem::path& path) {
  struct stat status {};
  return stat_path(path, status);
}

bool is_directory(const std::filesystem::path& path) {
  struct stat status {};
  return stat_path(path, status) && S_ISDIR(status.st_mode);
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat status {};
  return stat_path(path, status) && S_ISREG(status.st_mode);
}

std::string read_file(const std::filesystem::path& path) {
  FileDescriptor file = open_or_throw(path, O_RDONLY);
  std::string bytes;
  struct stat status {};
  if (::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(status.st_size));
  }
  read_all(file, bytes, path);
  return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor file(create_fresh_file(path, private_file_mode));
  try {
    write_all(file, bytes, path);
    file.close_checked(path);
  } catch (...) {
    // A file cut short (a full disk) is no file of that name: nothing of it stays to be taken for one.
    ::unlink(path.c_str());
    throw;
  }
}

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // The message names both paths: 'from' -> 'to'.
    throw_system_error(errno, from.string() + "' -> '" + to.string());
  }
}

void write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temporary,
                           std::string_view bytes) {
  FileDescriptor file(create_fresh_file(temporary, private_file_mode));
  try {
    write_all(file, bytes, temporary);
    // The bytes reach the disk before the rename, so a crash leaves the old or the new file, never an empty one.
    if (::fsync(file.get()) != 0) throw_system_error(errno, temporary.string());
    file.close_checked(temporary);
    replace_file(temporary, target);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
}

void copy_file_with_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  FileDescriptor source = open_or_throw(from, O_RDONLY);
  struct stat source_status {};
  if (::fstat(source.get(), &source_status) != 0) throw_system_error(errno, from.string());
  // A folder opens for reading too; it is refused before a target exists that would look like a copy.
  if (S_ISDIR(source_status.st_mode)) throw_system_error(EISDIR, from.string());
  // Copying a file onto its own name is a mistake of the caller, not a copy.
  struct stat target_status {};
  if (stat_path(to, target_status) && target_status.st_dev == source_status.st_dev &&
      target_status.st_ino == source_status.st_ino) {
    throw_other_failure("'" + from.string() + "' and '" + to.string() + "' are the same file");
  }

  FileDescriptor target(create_fresh_file(to, private_file_mode));
  try {
    char buffer[65536];
    for (;;) {
      const ssize_t count = ::read(source.get(), buffer, sizeof buffer);
      if (count < 0) {
        if (errno == EINTR) continue;
        throw_system_error(errno, from.string());
      }
      if (count == 0) break;
      write_all(target, std::string_view(buffer, static_cast<std::size_t>(count)), to);
    }
    const struct timespec times[2] = {source_status.st_atim, source_status.st_mtim};
    if (::futimens(target.get(), times) != 0) throw_system_error(errno, to.string());
    target.close_checked(to);
  } catch (...) {
    // A copy cut short is no copy: nothing of it stays to be taken for one.
    ::unlink(to.c_str());
    throw;
  }
}

void create_directories(const std::filesystem::path& path, std::uint32_t permissions) {
  if (path.empty()) throw_system_error(ENOENT, path.string());
  std::filesystem::path prefix;
  for (auto part = path.begin(); part != path.end(); ++part) {
    prefix /= *part;
    if (::mkdir(prefix.c_str(), static_cast<mode_t>(permissions)) == 0) {
      // The umask may have taken bits away; the new folder gets its mode exactly.
      if (::chmod(prefix.c_str(), static_cast<mode_t>(permissions)) != 0) throw_system_error(errno, prefix.string());
      continue;
    }
    const int error_number = errno;
    // An existing folder, or a link to one, is fine whatever mkdir said about it.
    if (platform::is_directory(prefix)) continue;
    // A file in the middle of the path is reported by the next step, as "Not a directory".
    if (error_number == EEXIST && std::next(part) != path.end()) continue;
    throw_system_error(error_number, prefix.string());
  }
}

void remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) throw_system_error(errno, path.string());
}

void discard_file(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

std::int64_t modification_seconds(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw_system_error(errno, path.string());
  return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

void set_file_times(const std::filesystem::path& path, std::int64_t seconds) {
  struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw_system_error(errno, path.string());
}

void remove_tree(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throw_system_error(errno, path.string());
  // Following a link would empty a folder that lies outside the tree.
  if (S_ISLNK(status.st_mode)) {
    throw_other_failure("Cannot remove a folder tree through a symbolic link: '" + path.string() + "'");
  }
  if (!S_ISDIR(status.st_mode)) throw_system_error(ENOTDIR, path.string());
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) throw_system_error(error.value(), path.string());
}

}  // namespace skymeter::platform
