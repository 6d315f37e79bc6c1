/*
 * Answers an update check and carries out an installation for a given site. An installation runs
 * in a fixed order: read the body exactly, verify the signed envelope, derive the staging folder
 * from the verified version, then stage and apply under a lock. Each step uses the result of the
 * one before, and a failure is thrown and ends the sequence.
 */
#include "updater/installation.hpp"

#include <mutex>

#include "common/errors.hpp"
#include "config/paths.hpp"
#include "config/validators.hpp"
#include "updater/applying.hpp"
#include "updater/exact_json.hpp"
#include "updater/manifest.hpp"
#include "updater/staging.hpp"

namespace skymeter::updater {

namespace {

// Two installations at once would unpack into the same folders and copy over each other.
std::mutex installation_lock;

}  // namespace

UpdateSite installed_site() {
  const config::FolderPaths& paths = config::folder_paths();
  return UpdateSite{paths.APP_ROOT, paths.STATE_ROOT, config::APP_VERSION};
}

Json update_check_reply(const UpdateSite& site) {
  return check_update(load_distribution_settings(site.app_root), site.current_version);
}

std::filesystem::path staging_folder(const std::filesystem::path& state_root, const Json& version) {
  // The version names a folder, so one that would not survive as a folder name could leave `updates`.
  if (!version.is_string() || config::safe_slug(version) != version.get<std::string>()) {
    throw_invalid_value("Update version is not a valid folder name");
  }
  return state_root / "updates" / version.get<std::string>();
}

Json update_install_reply(std::string_view request_body, const UpdateSite& site) {
  const ExactJson body = parse_exact_json(request_body);
  if (body.kind != ExactJson::Kind::object) throw_invalid_value("JSON body must be an object");
  const ExactJson* envelope = body.member("manifest");
  if (envelope == nullptr) throw_other_failure("'manifest'");

  const Json settings = load_distribution_settings(site.app_root);
  // Tested separately because distribution_setting would answer a missing or null key with its
  // fallback.
  if (!settings.contains("update_public_key") || settings["update_public_key"].is_null()) {
    throw_other_failure("'update_public_key'");
  }
  // Has to precede staging_folder, so that only a version covered by the signature ever names a
  // folder.
  const Json manifest = verify_manifest(*envelope, distribution_setting(settings, "update_public_key"));
  if (!manifest.contains("version")) throw_other_failure("'version'");
  const std::filesystem::path destination = staging_folder(site.state_root, manifest["version"]);

  // Taken after the checks, so a refused request never waits for a running installation, and held
  // until return so that staging and applying count as one step.
  std::lock_guard lock(installation_lock);
  const std::string staged = stage_update(manifest, destination);
  const std::string rollback = apply_staged(staged, site.app_root);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["restart_required"] = true;
  reply["rollback_path"] = rollback;
  return reply;
}

}  // namespace skymeter::updater
