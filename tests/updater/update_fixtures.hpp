#pragma once
// What the update tests share: the failure an action ends in, a throw-away Ed25519 key made with
// the openssl command, signed envelopes, ZIP packages built member by member, and small file helpers.

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::updater::testing {

// The failure that `action` ends in; a test failure when it ends without one.
inline Error caught_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error;
  }
  ADD_FAILURE() << "no failure";
  return Error(ErrorKind::other_failure, "");
}

inline std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// URL-safe Base64 without "=" padding, as a publisher hands keys and signatures out.
inline std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t index = 0;
  while (index + 3 <= bytes.size()) {
    const unsigned value = (static_cast<unsigned char>(bytes[index]) << 16) |
                           (static_cast<unsigned char>(bytes[index + 1]) << 8) |
                           static_cast<unsigned char>(bytes[index + 2]);
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    out.push_back(alphabet[(value >> 6) & 63]);
    out.push_back(alphabet[value & 63]);
    index += 3;
  }
  const std::size_t rest = bytes.size() - index;
  if (rest > 0) {
    unsigned value = static_cast<unsigned char>(bytes[index]) << 16;
    if (rest == 2) value |= static_cast<unsigned char>(bytes[index + 1]) << 8;
    out.push_back(alphabet[(value >> 18) & 63]);
    out.push_back(alphabet[(value >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(value >> 6) & 63]);
  }
  return out;
}

// An Ed25519 key pair of its own, made and used through the openssl command.
class SigningKey {
 public:
  SigningKey() {
    run("openssl genpkey -algorithm ed25519 -out '" + (folder_ / "key.pem").string() + "'");
    run("openssl pkey -in '" + (folder_ / "key.pem").string() + "' -pubout -outform DER -out '" +
        (folder_ / "public.der").string() + "'");
    const std::string der = read_bytes(folder_ / "public.der");
    if (der.size() < 32) throw std::runtime_error("openssl gave no public key");
    raw_public_key_ = der.substr(der.size() - 32);
  }

  const std::string& raw_public_key() const { return raw_public_key_; }
  std::string public_key_text() const { return base64url(raw_public_key_); }

  // The 64-byte signature of `message`.
  std::string sign(std::string_view message) const {
    const std::filesystem::path input = folder_ / "message.bin";
    const std::filesystem::path output = folder_ / "signature.bin";
    write_bytes(input, message);
    run("openssl pkeyutl -sign -rawin -inkey '" + (folder_ / "key.pem").string() + "' -in '" + input.string() +
        "' -out '" + output.string() + "'");
    return read_bytes(output);
  }

  std::string signature_text(std::string_view message) const { return base64url(sign(message)); }

  // An envelope whose `payload` member holds `payload_text` exactly as written.
  std::string envelope_text(std::string_view payload_text, std::string_view canonical_bytes) const {
    return "{\"payload\": " + std::string(payload_text) + ", \"signature\": \"" + signature_text(canonical_bytes) +
           "\"}";
  }

 private:
  static void run(const std::string& command) {
    if (std::system((command + " 2>/dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
  }

  skymeter::testing::TempFolder folder_;
  std::string raw_public_key_;
};

// One key for the whole test program: making it costs a few child processes.
inline const SigningKey& test_key() {
  static const SigningKey key;
  return key;
}

struct ZipMember {
  std::string name;
  std::string content;
  // The Unix mode stored in the member's external attributes; none leaves the DOS default.
  std::optional<std::uint32_t> unix_mode;
  // Names given in code page 437 are stored without the UTF-8 flag.
  bool code_page_437 = false;
};

// Writes a ZIP archive with the members in the order given, names stored exactly as given.
inline std::string zip_bytes(const std::vector<ZipMember>& members, const std::filesystem::path& scratch) {
  // libzip writes no file for an archive without members: the end record alone is such an archive.
  if (members.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  int error = 0;
  zip_t* archive = zip_open(scratch.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipMember& member : members) {
    zip_int64_t index = -1;
    const zip_flags_t encoding = member.code_page_437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;
    const bool folder = !member.name.empty() && member.name.back() == '/';
    if (folder) {
      index = zip_dir_add(archive, member.name.c_str(), encoding);
    } else {
      zip_source_t* source = zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
      index = zip_file_add(archive, member.name.c_str(), source, encoding);
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) throw std::runtime_error("zip member refused: " + member.name);
    if (member.unix_mode) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       *member.unix_mode << 16);
    }
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  std::string bytes = read_bytes(scratch);
  std::filesystem::remove(scratch);
  return bytes;
}

// The names of everything below a folder, relative, sorted, folders with a trailing "/".
inline std::vector<std::string> tree_listing(const std::filesystem::path& root) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(root)) return names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = std::filesystem::relative(entry.path(), root).generic_string();
    if (entry.is_directory() && !entry.is_symlink()) name += "/";
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace skymeter::updater::testing
