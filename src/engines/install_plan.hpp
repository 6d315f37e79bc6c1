#pragma once
// What the console tells the user about missing engines. It never installs anything: the plan says
// what is missing and which Debian packages and command supply it.

#include <functional>
#include <string_view>

#include "common/json.hpp"

namespace skymeter::engines {

inline constexpr const char* ENGINE_INSTALL_PLATFORM = "linux";
inline constexpr const char* ENGINES_PRESENT_NOTE = "Both iPerf engines are already available.";
inline constexpr const char* INSTALL_COMMAND = "apt-get install";

// The Debian package that provides an engine: "iperf" for "iperf2", "iperf3" for "iperf3".
const char* engine_package(std::string_view engine);

// Loads the configuration and probes both engines.
Json probe_installed_engines();

// supported, platform, manager, missing, packages, command_preview, note. While an engine is
// missing, `packages` names the packages of the missing engines, `command_preview` the command that
// installs them and `note` both, for the user to run. A capabilities record
// that is absent or empty is replaced by `probe`'s record; its failures pass through.
Json engine_install_plan(const Json& capabilities = Json());
Json engine_install_plan(const Json& capabilities, const std::function<Json()>& probe);

// What the installation request reads of the run manager, through its lock.
struct RunManagerView {
  std::function<bool()> run_active;    // the `active` of its status
  std::function<Json()> capabilities;  // a snapshot of its capabilities record
};

// ok, message, plan, capabilities when both engines are there. Fails (invalid value) with
// "Installation requires explicit confirmation" unless confirmed, then (state conflict) while a run
// is active, then (state conflict, the plan's note) while an engine is missing. Probes nothing.
Json install_missing_engines(bool confirmed, const RunManagerView& manager);

}  // namespace skymeter::engines
