#pragma once
// The update check and the proof of origin: the distribution settings, the question put to the
// update server, and the Ed25519 signature over the canonical bytes of a manifest.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "updater/exact_json.hpp"

namespace skymeter::updater {

inline constexpr const char* DISTRIBUTION_SETTINGS_NAME = "distribution.json";
inline constexpr const char* DEFAULT_CHANNEL = "pilot";
// The update server is asked as this platform.
inline constexpr const char* UPDATE_PLATFORM = "linux";
inline constexpr double UPDATE_CHECK_TIMEOUT_S = 15.0;
// The reply is read with the same cap as the public server list.
inline constexpr std::size_t UPDATE_REPLY_MAX_BYTES = 2000000;

// "distribution.json" in the program folder as a JSON object; a missing file gives the empty object
// (updates not configured). A file that is no JSON fails with the reader's message (invalid value),
// one that holds no object fails as an other failure.
Json load_distribution_settings(const std::filesystem::path& app_root);

// A text member of the settings: absent or null gives `fallback`; another type fails (invalid value).
std::string distribution_setting(const Json& settings, std::string_view key, std::string_view fallback = {});

// URL-safe Base64 ("+" and "/" accepted too) whose trailing "=" may be missing; other characters are
// skipped. Text that does not decode fails (invalid value).
std::string unb64(std::string_view value);

// Checks the envelope's signature over the canonical bytes of its payload with the raw Ed25519 key
// in `public_key` (as unb64 reads it) and returns the payload, which must be a JSON object. The key
// is checked before the envelope is looked at.
Json verify_manifest(const ExactJson& envelope, std::string_view public_key);
Json verify_manifest(const Json& envelope, std::string_view public_key);

// The form query of the check: letters, digits, "_", ".", "-" and "~" kept, a space as "+", every
// other byte as "%" and two uppercase hexadecimal digits.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& pairs);

// Asks the update server for the manifest of the settings' channel and returns the UpdateCheckReply:
// {available, configured, message} when not configured or nothing is offered, else {available,
// manifest} with the verified manifest.
Json check_update(const Json& settings, std::string_view current_version);

}  // namespace skymeter::updater
