#include "common/errors.hpp"
#include "config/config_validation.hpp"
#include "config/tables.hpp"
#include "runs/run_manager.hpp"

namespace skymeter::runs {

namespace {

constexpr const char* SETTINGS_REFUSED = "Stop the active iPerf process before changing settings";

}  // namespace

Json RunManager::get_config_payload() const {
  // Only the two snapshots are taken under the lock; the copies and the public server list, read
  // from disk, come after it.
  auto [config, capabilities] = _records();
  Json payload = Json::object();
  payload["config"] = *config;
  payload["profiles"] = config::MEDIA_PROFILES();
  payload["capabilities"] = *capabilities;
  payload["public_servers"] = services_.load_public_servers();
  return payload;
}

Json RunManager::update_config(const Json& payload) {
  const auto updated = std::make_shared<const Json>(config::validate_config(payload));
  {
    std::lock_guard changing(settings_mutex_);
    {
      std::lock_guard hold(lock_);
      // The check shares this hold with the replacement, so no test starts between them.
      if (active_) throw_state_conflict(SETTINGS_REFUSED);
      // Saved first, so a failed save leaves the configuration in memory as it was.
      services_.save_config(*updated);
      config_ = updated;
      // Launches wait from here until the capabilities of the new executables are in place.
      probing_ = true;
    }
    Json probed;
    try {
      // Each engine runs up to twice with a time-out of its own: nobody waits for that on the lock.
      probed = services_.detect_capabilities(*updated);
    } catch (...) {
      _end_probing(nullptr);
      throw;
    }
    _end_probing(&probed);
  }
  emit("config", get_config_payload());
  return get_config_payload();
}

void RunManager::_end_probing(Json* probed) {
  std::shared_ptr<const Json> replacement;
  if (probed != nullptr) replacement = std::make_shared<const Json>(std::move(*probed));
  std::lock_guard hold(lock_);
  if (replacement) capabilities_ = std::move(replacement);
  probing_ = false;
  condition_.notify_all();
}

Json RunManager::update_transports(const Json& payload) {
  {
    std::lock_guard changing(settings_mutex_);
    Json candidate = config();
    candidate["transports"] =
        payload.is_object() && payload.contains("transports") ? payload["transports"] : Json::array();
    Json updated = config::validate_config(candidate);
    // Every change of the settings holds settings_mutex_, so none is lost between copy and replacement.
    services_.save_config(updated);
    auto replacement = std::make_shared<const Json>(std::move(updated));
    std::lock_guard hold(lock_);
    config_ = std::move(replacement);
  }
  Json announced = get_config_payload();
  emit("config", announced);
  return announced;
}

}  // namespace skymeter::runs
