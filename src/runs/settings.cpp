#include "common/errors.hpp"
#include "config/config_validation.hpp"
#include "config/tables.hpp"
#include "runs/run_manager.hpp"

namespace skymeter::runs {

Json RunManager::get_config_payload() const {
  std::lock_guard hold(lock_);
  Json payload = Json::object();
  payload["config"] = config_;
  payload["profiles"] = config::MEDIA_PROFILES();
  payload["capabilities"] = capabilities_;
  payload["public_servers"] = services_.load_public_servers();
  return payload;
}

Json RunManager::update_config(const Json& payload) {
  Json updated = config::validate_config(payload);
  {
    std::lock_guard hold(lock_);
    if (active_) throw_state_conflict("Stop the active iPerf process before changing settings");
    // Saved first, so a failed save leaves the configuration in memory as it was.
    services_.save_config(updated);
    config_ = updated;
    capabilities_ = services_.detect_capabilities(config_);
  }
  emit("config", get_config_payload());
  return get_config_payload();
}

Json RunManager::update_transports(const Json& payload) {
  {
    std::lock_guard hold(lock_);
    Json candidate = config_;
    candidate["transports"] =
        payload.is_object() && payload.contains("transports") ? payload["transports"] : Json::array();
    Json updated = config::validate_config(candidate);
    services_.save_config(updated);
    config_ = std::move(updated);
  }
  Json announced = get_config_payload();
  emit("config", announced);
  return announced;
}

}  // namespace skymeter::runs
