/*
 * Wraps raw descriptors in objects that read and write in pieces, retry interrupted reads and
 * writes and throw on other errors. A descriptor_ of -1 means closed or moved from, and the
 * destructors rely on it to close a descriptor only once. BufferedOutputFile collects small pieces
 * and passes them to its OutputFile in order, so its close must run for the last bytes to arrive.
 * The digests read through InputFile.
 */
#include "platform/file_streams.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/digest.hpp"
#include "common/errors.hpp"
#include "platform/file_open.hpp"

namespace skymeter::platform {

namespace {

struct stat status_of(int descriptor, const std::filesystem::path& path) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) throw_system_error(errno, path.string());
  return status;
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  do {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor_ < 0 && errno == EINTR);
  if (descriptor_ < 0) throw_system_error(errno, path.string());
}

InputFile::~InputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

InputFile::InputFile(InputFile&& other) noexcept
    : path_(std::move(other.path_)), descriptor_(std::exchange(other.descriptor_, -1)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::close(descriptor_);
    path_ = std::move(other.path_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
  if (descriptor_ < 0) throw_system_error(EBADF, path_.string());
  for (;;) {
    const ssize_t count = ::read(descriptor_, buffer, size);
    // For a size above zero only 0 marks the end of the file; a smaller count than asked for does
    // not.
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw_system_error(errno, path_.string());
  }
}

std::uint64_t InputFile::size() const { return static_cast<std::uint64_t>(status_of(descriptor_, path_).st_size); }

std::int64_t InputFile::modification_seconds() const {
  return static_cast<std::int64_t>(status_of(descriptor_, path_).st_mtim.tv_sec);
}

std::FILE* InputFile::release_to_stream() {
  std::FILE* stream = ::fdopen(descriptor_, "rb");
  if (stream == nullptr) throw_system_error(errno, path_.string());
  // Cleared only after fdopen succeeded: on failure this object still owns the descriptor, on
  // success the stream does and the destructor must not close it.
  descriptor_ = -1;
  return stream;
}

OutputFile::OutputFile(const std::filesystem::path& path, std::uint32_t permissions) : path_(path) {
  descriptor_ = create_fresh_file(path, static_cast<mode_t>(permissions)).release();
}

OutputFile::~OutputFile() {
  // A failing close goes unreported here; call close() to learn of it.
  if (descriptor_ >= 0) ::close(descriptor_);
}

void OutputFile::write(std::string_view bytes) {
  if (descriptor_ < 0) throw_system_error(EBADF, path_.string());
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_system_error(errno, path_.string());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void OutputFile::close() {
  if (descriptor_ < 0) return;
  const int descriptor = descriptor_;
  // Cleared before the close, so that neither the destructor nor a second call closes the number
  // again when this throws.
  descriptor_ = -1;
  if (::close(descriptor) != 0) throw_system_error(errno, path_.string());
}

BufferedOutputFile::BufferedOutputFile(const std::filesystem::path& path, std::uint32_t permissions,
                                       std::size_t buffer_size)
    : file_(path, permissions), capacity_(buffer_size) {
  buffer_.reserve(capacity_);
}

void BufferedOutputFile::write(std::string_view text) {
  // With a capacity of 10 and 7 bytes held, 3 more fit exactly; 5 more send the 7 out first and
  // are then held; 12 more send the 7 out and follow directly.
  if (buffer_.size() + text.size() <= capacity_) {
    buffer_.append(text);
    return;
  }
  file_.write(buffer_);
  buffer_.clear();
  // A piece as large as the buffer gains nothing from a copy.
  if (text.size() >= capacity_) {
    file_.write(text);
  } else {
    buffer_.append(text);
  }
}

void BufferedOutputFile::close() {
  file_.write(buffer_);
  buffer_.clear();
  file_.close();
}

// Reads from the file's current position, so bytes read earlier are not in the digest.
std::string file_sha256(InputFile& file) {
  Sha256 digest;
  std::string buffer(1 << 20, '\0');
  while (std::size_t count = file.read(buffer.data(), buffer.size()))
    digest.update(std::string_view(buffer.data(), count));
  return digest.hex_digest();
}

std::string file_sha256(const std::filesystem::path& path) {
  InputFile input(path);
  return file_sha256(input);
}

}  // namespace skymeter::platform
