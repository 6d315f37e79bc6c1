#include "engines/install_plan.hpp"

#include "common/errors.hpp"
#include "common/text_form.hpp"
#include "config/config_store.hpp"
#include "engines/capabilities.hpp"
#include "engines/payload.hpp"

namespace skymeter::engines {

namespace {

// Read as the dispatcher reads it, so that an engine that can run is never reported missing.
bool is_available(const Json& capabilities, const char* engine) {
  const Json* engines = payload_member(capabilities, "engines");
  const Json* record = engines != nullptr ? payload_member(*engines, engine) : nullptr;
  return record != nullptr && flag(*record, "available");
}

Json plan_for(const Json& capabilities) {
  Json missing = Json::array();
  for (const char* engine : {"iperf2", "iperf3"}) {
    if (!is_available(capabilities, engine)) missing.push_back(engine);
  }
  Json plan = Json::object();
  plan["supported"] = missing.empty();
  plan["platform"] = ENGINE_INSTALL_PLATFORM;
  plan["manager"] = nullptr;
  plan["missing"] = missing;
  plan["packages"] = Json::array();
  plan["command_preview"] = "";
  plan["note"] = missing.empty() ? ENGINES_PRESENT_NOTE : NO_PACKAGE_INSTALL_NOTE;
  return plan;
}

}  // namespace

Json probe_installed_engines() { return detect_capabilities(config::load_config()); }

Json engine_install_plan(const Json& capabilities) {
  return engine_install_plan(capabilities, probe_installed_engines);
}

Json engine_install_plan(const Json& capabilities, const std::function<Json()>& probe) {
  if (counts_as_empty(capabilities)) return plan_for(probe());
  return plan_for(capabilities);
}

Json install_missing_engines(bool confirmed, const RunManagerView& manager) {
  if (!confirmed) throw_invalid_value("Installation requires explicit confirmation");
  if (manager.run_active()) throw_state_conflict("Stop the active iPerf process before installing engines");
  const Json capabilities = manager.capabilities();
  // The run manager's record is taken as it is, even an empty one: this request probes nothing.
  Json plan = plan_for(capabilities);
  plan.erase("_command");
  if (!plan["missing"].empty()) throw_state_conflict(plan["note"].get<std::string>());
  Json result = Json::object();
  result["ok"] = true;
  result["message"] = "Both iPerf engines are already available";
  result["plan"] = std::move(plan);
  result["capabilities"] = capabilities;
  return result;
}

}  // namespace skymeter::engines
