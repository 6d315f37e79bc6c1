#pragma once
// The support bundle: a ZIP archive with a diagnostics record of this installation and a short
// notice, written anew into the support folder for every request and then sent as a download. It
// never holds stored runs, nor any secret of the configuration.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "platform/clock.hpp"
#include "runs/run_manager.hpp"

namespace skymeter::web {

inline constexpr const char* SUPPORT_BUNDLE_NAME = "skymeter-support-bundle.zip";
inline constexpr const char* DIAGNOSTICS_MEMBER = "diagnostics.json";
inline constexpr const char* README_MEMBER = "README.txt";
inline constexpr const char* SUPPORT_EMAIL = "support@skymeter.example";

// The member names that never reach the bundle: permit_key, token, password, update_public_key.
bool is_secret_member(std::string_view name);

// A copy of the value without any member of a secret name, at every depth (in arrays too).
Json without_secrets(const Json& value);

// The one line of "README.txt", with its line end.
std::string support_readme_text();

// The diagnostics record: version, generated_at, platform, run_status, config, capabilities. The
// configuration and capabilities come from the configuration payload (an empty object when it has
// none); no member of a secret name is kept anywhere in it.
Json diagnostics_record(const Json& config_payload, const Json& run_status, const platform::WallTime& now,
                        std::string_view platform_text);

// Writes the archive at `file` as a new file (0600) put in place by a rename, so that whatever stood
// under the name (a hard link to a file elsewhere, too) is replaced, never written into:
// "diagnostics.json" (the record in the file form of JSON), then "README.txt", both Deflate, stamped
// with `stamp` in local time. A write that fails leaves no file. Fails as an other failure with the
// file system's or the archive library's message.
void write_support_bundle(const std::filesystem::path& file, const Json& diagnostics, const platform::WallTime& stamp);

// Where the bundle's contents come from.
struct SupportBundleSources {
  std::function<Json()> config_payload;  // the run manager's configuration payload
  std::function<Json()> run_status;      // the run manager's status
  std::function<std::string()> platform_text;
  platform::WallClock clock = platform::wall_now;
};

// The run manager's payload and status, the operating system's description and the wall clock.
SupportBundleSources support_bundle_sources(const runs::RunManager& manager);

// Creates `support_root` with its parents, writes the bundle there and hands its path to `send`,
// all under one lock of this route alone, so that two requests never write or send the file at
// once. A support folder that is a symbolic link is refused with a message naming it. A failure
// before `send` is an other failure; what `send` throws passes unchanged.
void serve_support_bundle(const std::filesystem::path& support_root, const SupportBundleSources& sources,
                          const std::function<void(const std::filesystem::path& bundle)>& send);

}  // namespace skymeter::web
