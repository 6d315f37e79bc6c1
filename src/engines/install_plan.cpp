#include "engines/install_plan.hpp"

#include <string>
#include <string_view>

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

std::string missing_engines_note(const Json& missing, const std::string& command) {
  std::string provides;
  for (const Json& engine : missing) {
    const std::string& id = engine.get_ref<const std::string&>();
    if (!provides.empty()) provides += " and ";
    provides += std::string("package ") + engine_package(id) + " provides " +
                (id == "iperf2" ? "iPerf 2 (iperf)" : "iPerf 3 (iperf3)");
  }
  return std::string("Skymeter installs no engines itself. On Debian or Ubuntu install ") +
         (missing.size() == 1 ? "it" : "them") + " as root with \"" + command + "\": " + provides + ".";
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
  Json packages = Json::array();
  std::string command;
  for (const Json& engine : missing) {
    const char* package = engine_package(engine.get_ref<const std::string&>());
    packages.push_back(package);
    command += command.empty() ? std::string(INSTALL_COMMAND) + " " + package : std::string(" ") + package;
  }
  plan["packages"] = packages;
  plan["command_preview"] = command;
  plan["note"] = missing.empty() ? std::string(ENGINES_PRESENT_NOTE) : missing_engines_note(missing, command);
  return plan;
}

}  // namespace

const char* engine_package(std::string_view engine) { return engine == "iperf2" ? "iperf" : "iperf3"; }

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
