#pragma once
// Files read and written in chunks, for contents too large to hold in memory at once.
// Failures are thrown as skymeter::Error with the kind of their errno.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/text_sink.hpp"

namespace skymeter::platform {

class OpenFolder;

class InputFile {
 public:
  // Opens the file at `path`, links followed.
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Up to `size` bytes into `buffer`; 0 at the end of the file.
  std::size_t read(char* buffer, std::size_t size);
  // The size in bytes and the modification time in whole seconds since 1970 of what was opened.
  std::uint64_t size() const;
  std::int64_t modification_seconds() const;
  // Hands the open file over as a C stream, which the caller then closes; this object is left closed.
  std::FILE* release_to_stream();

 private:
  friend class OpenFolder;
  InputFile(const std::filesystem::path& path, int descriptor) : path_(path), descriptor_(descriptor) {}

  std::filesystem::path path_;
  int descriptor_ = -1;
};

class OutputFile {
 public:
  // Creates the file afresh with exactly `permissions`: whatever stood under the name (a file, a hard
  // link to a file elsewhere, a symbolic link) is removed first, never emptied or written through.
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

// An OutputFile written through a buffer, for a long text made of many small pieces: the bytes
// reach the file a buffer at a time, never the whole text at once.
class BufferedOutputFile final : public TextSink {
 public:
  BufferedOutputFile(const std::filesystem::path& path, std::uint32_t permissions,
                     std::size_t buffer_size = std::size_t{1} << 20);

  void write(std::string_view text) override;
  // Writes out what the buffer holds and closes the file; what is still buffered when the object
  // is destroyed without a close is dropped.
  void close();

 private:
  OutputFile file_;
  std::string buffer_;
  std::size_t capacity_;
};

// The SHA-256 digest of a file's bytes as 64 lowercase hexadecimal digits, read in pieces.
std::string file_sha256(const std::filesystem::path& path);
std::string file_sha256(InputFile& file);

}  // namespace skymeter::platform
