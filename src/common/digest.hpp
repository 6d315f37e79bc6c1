#pragma once
// SHA-256 digests (OpenSSL) with lowercase hexadecimal output.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace skymeter {

// Lowercase hexadecimal digits of the bytes, two per byte.
std::string lowercase_hex(const unsigned char* bytes, std::size_t count);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far, as 64 lowercase hexadecimal digits; ends the digest.
  std::string hex_digest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace skymeter
