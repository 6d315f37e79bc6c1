#pragma once
// Files read and written in chunks, for contents too large to hold in memory at once.
// Failures are thrown as skymeter::Error with the kind of their errno.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace skymeter::platform {

class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `size` bytes into `buffer`; 0 at the end of the file.
  std::size_t read(char* buffer, std::size_t size);

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
};

class OutputFile {
 public:
  // Creates the file, or empties an existing one; new files get `permissions` less the umask.
  OutputFile(const std::filesystem::path& path, std::uint32_t permissions);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(std::string_view bytes);
  // Reports a failing close, which is where a full disk may show itself.
  void close();

 private:
  std::filesystem::path path_;
  int descriptor_ = -1;
};

// The SHA-256 digest of a file's bytes as 64 lowercase hexadecimal digits, read in pieces.
std::string file_sha256(const std::filesystem::path& path);

}  // namespace skymeter::platform
