// libFuzzer target for the update envelope and its proof of origin. The input is a JSON text: an
// envelope ({payload, signature}), an installation body ({manifest: envelope}) or anything else. It
// is read exactly as received, its canonical bytes are made and read back, and the envelope is
// verified with this target's fixed test key. Then its payload (or the whole value) is signed here
// with that key and verified again, so the path behind a good signature is searched as well: it
// must give back the payload itself, and the staging folder the installation would use must stay a
// single folder below "updates". Nothing is downloaded, staged or applied.

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "fuzz_support.hpp"
#include "updater/exact_json.hpp"
#include "updater/installation.hpp"
#include "updater/manifest.hpp"

namespace {

using skymeter::Json;
using skymeter::fuzzing::base64url;
using skymeter::fuzzing::fail;
namespace updater = skymeter::updater;

constexpr const char* TARGET = "update_manifest_fuzz";
// The private half of the test key (an Ed25519 seed made for this target only); the seeds in
// fuzz/seeds/update_manifest_fuzz are signed with it.
constexpr unsigned char TEST_KEY_SEED[32] = {0x84, 0xe3, 0xad, 0x37, 0xcb, 0x67, 0x07, 0xa6, 0xf2, 0xba, 0x11,
                                             0xc5, 0x91, 0x5c, 0x08, 0xfe, 0x69, 0x9f, 0x70, 0x71, 0x81, 0x54,
                                             0xe8, 0x40, 0x06, 0xbb, 0xb5, 0x05, 0x23, 0xf7, 0xf5, 0x6b};

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct TestKey {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key;
  std::string public_text;

  TestKey() : key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, TEST_KEY_SEED, sizeof TEST_KEY_SEED)) {
    if (!key) fail(TARGET, "the test key could not be loaded");
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1) {
      fail(TARGET, "the test key has no public half");
    }
    public_text = base64url(raw.substr(0, length));
  }

  std::string signature_text(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      fail(TARGET, "signing failed");
    }
    return base64url(signature.substr(0, length));
  }
};

const TestKey& test_key() {
  static const TestKey key;
  return key;
}

// A refusal must be an invalid value or an other failure, as the installation route maps them.
void check_refusal(const skymeter::Error& error) {
  if (error.kind() != skymeter::ErrorKind::invalid_value && error.kind() != skymeter::ErrorKind::other_failure) {
    fail(TARGET, "a refusal of the wrong kind", error.message());
  }
}

void check_canonical(const updater::ExactJson& value) {
  const std::string bytes = updater::canonical(value);
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) {
      fail(TARGET, "canonical bytes outside printable ASCII", bytes);
    }
  }
  updater::ExactJson again;
  try {
    again = updater::parse_exact_json(bytes);
  } catch (const skymeter::Error& error) {
    fail(TARGET, "canonical bytes do not read back", bytes + "\n" + error.message());
  }
  if (updater::canonical(again) != bytes) fail(TARGET, "canonical bytes are not stable", bytes);
  (void)updater::canonical(updater::to_json(value));
}

// What the installation does with a verified manifest before anything is fetched.
void check_manifest(const Json& manifest, const updater::ExactJson& payload) {
  if (!manifest.is_object()) fail(TARGET, "a verified manifest is no object", skymeter::to_wire_json(manifest));
  // Compared as text, where NaN equals itself.
  if (skymeter::to_wire_json(manifest) != skymeter::to_wire_json(updater::to_json(payload))) {
    fail(TARGET, "a verified manifest is not its payload", skymeter::to_wire_json(manifest));
  }
  if (!manifest.contains("version")) return;
  try {
    const std::filesystem::path folder = updater::staging_folder("/state", manifest["version"]);
    if (folder.parent_path() != "/state/updates" || folder.filename().empty() || folder.filename() == "." ||
        folder.filename() == "..") {
      fail(TARGET, "a staging folder outside updates", folder.string());
    }
  } catch (const skymeter::Error& error) {
    if (error.kind() != skymeter::ErrorKind::invalid_value) fail(TARGET, "a version refused wrongly", error.message());
  }
}

void verify_as_received(const updater::ExactJson& envelope) {
  Json manifest;
  try {
    manifest = updater::verify_manifest(envelope, test_key().public_text);
  } catch (const skymeter::Error& error) {
    check_refusal(error);
    return;
  }
  check_manifest(manifest, *envelope.member("payload"));
}

void verify_signed_here(const updater::ExactJson& payload) {
  updater::ExactJson envelope;
  envelope.kind = updater::ExactJson::Kind::object;
  updater::ExactJson signature;
  signature.kind = updater::ExactJson::Kind::text;
  for (const char c : test_key().signature_text(updater::canonical(payload))) signature.text.push_back(static_cast<char32_t>(c));
  envelope.members.push_back({U"payload", payload});
  envelope.members.push_back({U"signature", signature});

  const bool object = payload.kind == updater::ExactJson::Kind::object;
  try {
    check_manifest(updater::verify_manifest(envelope, test_key().public_text), payload);
    if (!object) fail(TARGET, "a payload that is no object passed");
  } catch (const skymeter::Error& error) {
    if (object || error.message() != "Update manifest must be a JSON object") {
      fail(TARGET, "a payload signed with the key was refused", error.message());
    }
  }

  // The same envelope in the system's Json type passes whenever its payload keeps its canonical bytes.
  const Json as_json = updater::to_json(envelope);
  const bool same_bytes = updater::canonical(as_json["payload"]) == updater::canonical(payload);
  try {
    (void)updater::verify_manifest(as_json, test_key().public_text);
    if (!same_bytes || !object) fail(TARGET, "an envelope passed with other canonical bytes");
  } catch (const skymeter::Error& error) {
    check_refusal(error);
    if (same_bytes && object) fail(TARGET, "an envelope in the Json type was refused", error.message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = skymeter::fuzzing::input_text(data, size);
  updater::ExactJson value;
  try {
    value = updater::parse_exact_json(input);
  } catch (const skymeter::Error& error) {
    if (error.kind() != skymeter::ErrorKind::invalid_value) fail(TARGET, "a text refused wrongly", error.message());
    return 0;
  }
  check_canonical(value);

  // An installation body carries the envelope as its `manifest`.
  const updater::ExactJson* envelope = value.member("manifest");
  if (envelope == nullptr) envelope = &value;
  verify_as_received(*envelope);
  const updater::ExactJson* payload = envelope->member("payload");
  verify_signed_here(payload != nullptr ? *payload : *envelope);
  return 0;
}
