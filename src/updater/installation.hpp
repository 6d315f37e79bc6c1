#pragma once
// The two update routes as plain functions: each returns the JSON reply of status 200 or throws
// skymeter::Error, whose kind the web service maps to the status of its method.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace skymeter::updater {

// Where the routes work: the program folder, the state folder and the running version.
struct UpdateSite {
  std::filesystem::path app_root;
  std::filesystem::path state_root;
  std::string current_version;
};

// APP_ROOT, STATE_ROOT and "3.5.40" of this process.
UpdateSite installed_site();

// GET "/api/update/check": the UpdateCheckReply for the distribution settings of the program folder.
Json update_check_reply(const UpdateSite& site = installed_site());

// The staging folder of a version: `state_root`/updates/version. A version that is not text, or
// that safe_slug would change, fails as an invalid value.
std::filesystem::path staging_folder(const std::filesystem::path& state_root, const Json& version);

// POST "/api/update/install", given the request body exactly as received (already accepted as a
// JSON object), so that the signed payload keeps every digit of its numbers. Verifies the envelope in
// `manifest`, stages it below `state_root`/updates and applies it over the program folder; returns
// {ok, restart_required, rollback_path}. Installations run one at a time.
Json update_install_reply(std::string_view request_body, const UpdateSite& site = installed_site());

}  // namespace skymeter::updater
