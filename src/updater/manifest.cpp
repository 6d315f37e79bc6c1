/*
 * Asks the update service for an offer and checks that what comes back was signed with the
 * configured Ed25519 key. check_update takes the address and channel from the distribution
 * settings, sends the request, parses the reply exactly and passes its envelope to
 * verify_manifest. That decodes key and signature with unb64 and checks the signature over the
 * payload's canonical text. The payload becomes a Json manifest only once the signature holds, so
 * callers never receive unverified content.
 */
#include "updater/manifest.hpp"

#include <openssl/evp.h>

#include <memory>

#include "common/errors.hpp"
#include "common/http_client.hpp"
#include "platform/files.hpp"

namespace skymeter::updater {

namespace {

constexpr std::size_t public_key_bytes = 32;

// Lets unique_ptr release the OpenSSL object on every way out, including a throw.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Accepts the standard and the URL-friendly alphabet side by side. Everything else, "=" included,
// gives -1.
int base64_digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return -1;
}

// Characters, not bytes, decide the padding.
std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are passed over, so a two-byte character
    // counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The value must be of kind text; verify_with_key checks that before calling.
std::string utf8_text(const ExactJson& value) { return to_json(value).get<std::string>(); }

Json not_configured_reply() {
  Json reply = Json::object();
  reply["available"] = false;
  reply["configured"] = false;
  reply["message"] = "Update service is not configured for this package.";
  return reply;
}

Json nothing_offered_reply(std::string_view current_version) {
  Json reply = Json::object();
  reply["available"] = false;
  reply["configured"] = true;
  reply["message"] = "No update is currently available; version " + std::string(current_version) + " is current.";
  return reply;
}

using PublicKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;

PublicKey load_public_key(std::string_view public_key) {
  const std::string key_bytes = unb64(public_key);
  if (key_bytes.size() != public_key_bytes) {
    throw_invalid_value("Update public key must be 32 bytes, not " + std::to_string(key_bytes.size()));
  }
  PublicKey key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key_bytes.data()), key_bytes.size()));
  if (!key) throw_invalid_value("Update public key is not a valid Ed25519 key");
  return key;
}

void check_signature(EVP_PKEY* key, const std::string& signature, const std::string& message) {
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) != 1) {
    throw_other_failure("The signature check could not be started");
  }
  // Pure Ed25519: the one-shot call over the whole message, no digest and no context string.
  const int verified =
      EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // OpenSSL returns 1 for a match, 0 for a mismatch and possibly a negative number for other
  // errors, so a plain truth test would accept an error as a match.
  if (verified != 1) throw_other_failure("Update signature is not valid");
}

Json verify_with_key(const ExactJson& envelope, EVP_PKEY* key) {
  if (envelope.kind != ExactJson::Kind::object) throw_other_failure("Update envelope must be a JSON object");
  const ExactJson* signature = envelope.member("signature");
  if (signature == nullptr) throw_other_failure("'signature'");
  if (signature->kind != ExactJson::Kind::text) throw_invalid_value("Update signature must be text");
  const std::string signature_bytes = unb64(utf8_text(*signature));
  const ExactJson* payload = envelope.member("payload");
  if (payload == nullptr) throw_other_failure("'payload'");
  // The signature covers the canonical text, so member order and white space in the reply do not
  // matter: {"b": 1, "a": 2} is checked as {"a":2,"b":1}. Signed bytes and returned manifest come
  // from the same payload; envelope members outside it are not passed on.
  check_signature(key, signature_bytes, canonical(*payload));
  Json manifest = to_json(*payload);
  if (!manifest.is_object()) throw_other_failure("Update manifest must be a JSON object");
  return manifest;
}

}  // namespace

Json load_distribution_settings(const std::filesystem::path& app_root) {
  const std::filesystem::path path = app_root / DISTRIBUTION_SETTINGS_NAME;
  // A missing file is not an error and gives empty settings, whereas a file that is there must
  // hold a JSON object.
  if (!platform::path_exists(path)) return Json::object();
  const std::string text = platform::read_file(path);
  Json settings;
  try {
    settings = parse_json(text);
  } catch (const Error& error) {
    // Keeps the original kind, so callers that go by the kind see no difference, and adds which
    // file was at fault.
    throw Error(error.kind(), "Distribution settings are not valid JSON: " + error.message());
  }
  if (!settings.is_object()) throw_other_failure("Distribution settings must be a JSON object");
  return settings;
}

// Null is treated like a missing key and gives the fallback. An empty text is returned as it is,
// and any other type is refused rather than converted.
std::string distribution_setting(const Json& settings, std::string_view key, std::string_view fallback) {
  const std::string name(key);
  if (!settings.is_object() || !settings.contains(name) || settings[name].is_null()) return std::string(fallback);
  const Json& value = settings[name];
  if (!value.is_string()) throw_invalid_value("Distribution setting '" + name + "' must be text");
  return value.get<std::string>();
}

// Decodes leniently: missing padding is added and characters outside the alphabet are skipped.
// "TWE" gets one "="; its digits 19, 22 and 4 give (19 << 2) | (22 >> 4) = 77 and (6 << 4) | (4 >>
// 2) = 97, so the result is "Ma".
std::string unb64(std::string_view value) {
  std::string text(value);
  const std::size_t remainder = code_point_count(value) % 4;
  if (remainder != 0) text.append(4 - remainder, '=');

  std::string out;
  int quad_position = 0;
  // The low bits of the last digit that have not been written yet: six, four or two of them at
  // quad positions 1, 2 and 3.
  unsigned left_bits = 0;
  // Counts "=" only once a quad holds two digits; two digits need two of them, three need one.
  int pads = 0;
  std::size_t data_characters = 0;
  for (char c : text) {
    if (c == '=') {
      // Enough "=" to close a quad ends the input; a stray one is skipped.
      if (quad_position >= 2 && quad_position + ++pads >= 4) return out;
      continue;
    }
    const int digit = base64_digit(static_cast<unsigned char>(c));
    if (digit < 0) continue;
    ++data_characters;
    const auto bits = static_cast<unsigned>(digit);
    switch (quad_position) {
      case 0:
        left_bits = bits;
        quad_position = 1;
        break;
      case 1:
        out.push_back(static_cast<char>(((left_bits << 2) | (bits >> 4)) & 0xFF));
        left_bits = bits & 0x0F;
        quad_position = 2;
        break;
      case 2:
        out.push_back(static_cast<char>(((left_bits << 4) | (bits >> 2)) & 0xFF));
        left_bits = bits & 0x03;
        quad_position = 3;
        break;
      default:
        out.push_back(static_cast<char>(((left_bits << 6) | bits) & 0xFF));
        left_bits = 0;
        quad_position = 0;
        break;
    }
  }
  // A single leftover digit carries six bits, too few for a byte. Padding cannot rescue it,
  // because "=" is skipped at this position.
  if (quad_position == 1) {
    throw_invalid_value("Invalid base64-encoded string: number of data characters (" + std::to_string(data_characters) +
                        ") cannot be 1 more than a multiple of 4");
  }
  // Two or three digits are left without enough "=", as happens when skipped characters made up
  // the multiple of four.
  if (quad_position != 0) throw_invalid_value("Incorrect padding");
  return out;
}

Json verify_manifest(const ExactJson& envelope, std::string_view public_key) {
  // The key is loaded before the envelope is looked at, so a bad key is reported first.
  const PublicKey key = load_public_key(public_key);
  return verify_with_key(envelope, key.get());
}

Json verify_manifest(const Json& envelope, std::string_view public_key) {
  const PublicKey key = load_public_key(public_key);
  return verify_with_key(from_json(envelope), key.get());
}

// Encodes byte by byte for a query string: "a b&c" becomes "a+b%26c", and a two-byte UTF-8
// character becomes two % groups. Pairs keep their given order.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char hex[] = "0123456789ABCDEF";
  auto encode = [](std::string_view text) {
    std::string out;
    for (char c : text) {
      // Plain char may be signed; without the cast, a byte above 0x7F could index the hex table
      // with a negative number.
      const auto byte = static_cast<unsigned char>(c);
      if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_' ||
          byte == '.' || byte == '-' || byte == '~') {
        out.push_back(c);
      } else if (byte == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 0x0F]);
      }
    }
    return out;
  };
  std::string query;
  for (const auto& [key, value] : pairs) {
    if (!query.empty()) query.push_back('&');
    query += encode(key) + "=" + encode(value);
  }
  return query;
}

Json check_update(const Json& settings, std::string_view current_version) {
  std::string base = distribution_setting(settings, "service_url");
  while (!base.empty() && base.back() == '/') base.pop_back();
  // The slashes are stripped first so that the joined address has just one there; a setting made
  // only of slashes ends up empty and counts as not configured.
  if (base.empty()) return not_configured_reply();

  const std::string channel = distribution_setting(settings, "channel", DEFAULT_CHANNEL);
  HttpRequest request;
  request.method = "GET";
  request.url =
      base + "/api/v1/update/manifest?" +
      form_query({{"platform", UPDATE_PLATFORM}, {"channel", channel}, {"current", std::string(current_version)}});
  request.timeout_seconds = UPDATE_CHECK_TIMEOUT_S;
  request.max_response_bytes = UPDATE_REPLY_MAX_BYTES;
  const HttpResult result = http_request(request);
  if (result.failure == HttpFailure::too_large) throw_invalid_value("Update service response is too large");
  if (result.failure != HttpFailure::none) throw_other_failure(result.error);
  const long status = result.response.status;
  if (status < 200 || status > 299) {
    std::string message = "HTTP Error " + std::to_string(status);
    if (!result.response.reason.empty()) message += ": " + result.response.reason;
    throw_other_failure(message);
  }

  const ExactJson reply = parse_exact_json(result.response.body);
  if (reply.kind != ExactJson::Kind::object) throw_other_failure("Update service reply must be a JSON object");
  const ExactJson* envelope = reply.member("update");
  // Decided before the key is looked up, so a package without a public key still gets a proper
  // answer when nothing is offered.
  if (envelope == nullptr || counts_as_empty(*envelope)) return nothing_offered_reply(current_version);

  if (!settings.contains("update_public_key") || settings["update_public_key"].is_null()) {
    throw_other_failure("'update_public_key'");
  }
  Json manifest = verify_manifest(*envelope, distribution_setting(settings, "update_public_key"));
  // Versions are compared as text, for equality only: "1.0" and "1.0.0" differ, and a manifest
  // without a text version counts as available. This has to be worked out before the manifest is
  // moved into the reply.
  const bool current = manifest.contains("version") && manifest["version"].is_string() &&
                       manifest["version"].get<std::string>() == current_version;
  Json offered = Json::object();
  offered["available"] = !current;
  offered["manifest"] = std::move(manifest);
  return offered;
}

}  // namespace skymeter::updater
