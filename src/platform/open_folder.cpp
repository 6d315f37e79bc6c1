#include "platform/open_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "common/errors.hpp"
#include "platform/descriptor.hpp"

namespace skymeter::platform {

namespace {

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

int open_relative(int folder, const std::string& name, int flags) {
  int descriptor = -1;
  do {
    descriptor = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor;
}

EntryType type_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::regular_file;
  if (S_ISDIR(mode)) return EntryType::directory;
  if (S_ISLNK(mode)) return EntryType::symbolic_link;
  return EntryType::other;
}

}  // namespace

OpenFolder::OpenFolder(const std::filesystem::path& path) : path_(path) {
  do {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (descriptor_ < 0 && errno == EINTR);
  if (descriptor_ < 0) throw_system_error(errno, path.string());
}

OpenFolder::~OpenFolder() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    path_ = std::move(other.path_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

namespace {

// An entry name reaches only the folder's own entry, never a path through or above it.
void require_entry_name(const std::string& name, const std::filesystem::path& folder) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    throw_system_error(EINVAL, (folder / name).string());
  }
}

}  // namespace

OpenFolder OpenFolder::folder(const std::string& name) const {
  require_entry_name(name, path_);
  const int descriptor = open_relative(descriptor_, name, O_RDONLY | O_DIRECTORY);
  if (descriptor < 0) throw_system_error(errno, (path_ / name).string());
  return OpenFolder(path_ / name, descriptor);
}

std::optional<InputFile> OpenFolder::regular_file(const std::string& name) const {
  require_entry_name(name, path_);
  // Without blocking, so that a pipe planted under the name cannot hold the reader up.
  UniqueDescriptor file(open_relative(descriptor_, name, O_RDONLY | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == ENOENT || errno == ELOOP) return std::nullopt;
    throw_system_error(errno, (path_ / name).string());
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) throw_system_error(errno, (path_ / name).string());
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw_system_error(errno, (path_ / name).string());
  }
  return InputFile(path_ / name, file.release());
}

std::string OpenFolder::read_regular_file(const std::string& name) const {
  std::optional<InputFile> file = regular_file(name);
  if (!file) throw_system_error(ENOENT, (path_ / name).string());
  std::string bytes;
  char buffer[65536];
  while (const std::size_t count = file->read(buffer, sizeof buffer)) bytes.append(buffer, count);
  return bytes;
}

EntryType OpenFolder::entry_type(const std::string& name) const {
  require_entry_name(name, path_);
  struct stat status {};
  if (::fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return EntryType::missing;
    throw_system_error(errno, (path_ / name).string());
  }
  return type_of(status.st_mode);
}

std::vector<FolderEntry> OpenFolder::entries() const {
  // The listing gets a descriptor of its own, so this folder's stays open and unmoved.
  const int listing = ::openat(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) throw_system_error(errno, path_.string());
  std::unique_ptr<DIR, FolderCloser> folder(::fdopendir(listing));
  if (!folder) {
    const int error_number = errno;
    ::close(listing);
    throw_system_error(error_number, path_.string());
  }
  std::vector<FolderEntry> out;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) throw_system_error(errno, path_.string());
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat status {};
    if (::fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry removed since the listing is no longer there.
      if (errno == ENOENT) continue;
      throw_system_error(errno, (path_ / name).string());
    }
    out.push_back(FolderEntry{name, type_of(status.st_mode)});
  }
  return out;
}

}  // namespace skymeter::platform
