#include "platform/file_streams.hpp"

#include "common/digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/errors.hpp"

namespace skymeter::platform {

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  do {
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor_ < 0 && errno == EINTR);
  if (descriptor_ < 0) throw_system_error(errno, path.string());
}

InputFile::~InputFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

std::size_t InputFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t count = ::read(descriptor_, buffer, size);
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) throw_system_error(errno, path_.string());
  }
}

OutputFile::OutputFile(const std::filesystem::path& path, std::uint32_t permissions) : path_(path) {
  do {
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(permissions));
  } while (descriptor_ < 0 && errno == EINTR);
  if (descriptor_ < 0) throw_system_error(errno, path.string());
}

OutputFile::~OutputFile() {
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
  descriptor_ = -1;
  if (::close(descriptor) != 0) throw_system_error(errno, path_.string());
}

std::string file_sha256(const std::filesystem::path& path) {
  InputFile input(path);
  Sha256 digest;
  std::string buffer(1 << 20, '\0');
  while (std::size_t count = input.read(buffer.data(), buffer.size())) digest.update(std::string_view(buffer.data(), count));
  return digest.hex_digest();
}

}  // namespace skymeter::platform
