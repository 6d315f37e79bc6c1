#pragma once
// What the fuzz targets share: a scratch folder for the whole fuzzing process, file helpers for
// their fixtures, and the one way a target reports a broken promise (a message, then abort, which
// libFuzzer records as a crash with the input that caused it).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace skymeter::fuzzing {

[[noreturn]] inline void fail(std::string_view target, std::string_view what, std::string_view detail = {}) {
  std::string text = std::string(target) + ": " + std::string(what) + "\n";
  if (!detail.empty()) text += std::string(detail) + "\n";
  std::fputs(text.c_str(), stderr);
  std::abort();
}

// A fresh folder below the system's temporary folder, removed with everything in it at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "skymeter-fuzz-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(made);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// URL-safe Base64 without padding, the form of `update_public_key` and of a manifest's signature.
inline std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (const char c : bytes) {
    value = (value << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(value >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(value << (6 - bits)) & 63]);
  return out;
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The fuzz input as text.
inline std::string_view input_text(const unsigned char* data, std::size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

}  // namespace skymeter::fuzzing
