/*
 * Computes SHA-256 through OpenSSL's EVP interface: construction starts the digest, updates feed
 * it piece by piece and the final call returns the hexadecimal text. An OpenSSL failure in one of
 * these steps is thrown as an other failure.
 */
#include "common/digest.hpp"

#include <openssl/evp.h>

#include "common/errors.hpp"

namespace skymeter {

std::string lowercase_hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (std::size_t index = 0; index < count; ++index) {
    // The high four bits come first: 0xa7 gives 10 and then 7, written "a7".
    text.push_back(digits[bytes[index] >> 4]);
    text.push_back(digits[bytes[index] & 0x0f]);
  }
  return text;
}

struct Sha256::Context {
  EVP_MD_CTX* digest = nullptr;
  ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->digest = EVP_MD_CTX_new();
  if (context_->digest == nullptr || EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) {
    throw_other_failure("The SHA-256 digest could not be started");
  }
}

// Defined here because the unique_ptr needs the complete Context to delete it, and the header only
// declares that type.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size()) != 1) {
    throw_other_failure("The SHA-256 digest failed");
  }
}

std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->digest, digest, &length) != 1) throw_other_failure("The SHA-256 digest failed");
  return lowercase_hex(digest, length);
}

}  // namespace skymeter
