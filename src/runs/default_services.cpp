/*
 * Fills a ManagerServices with the functions of the config, engines and network modules, wrapped
 * in lambdas. The folder paths are resolved once per call, so that loading and saving the
 * configuration and loading the public servers work on the same folders.
 */
#include "config/config_store.hpp"
#include "engines/capabilities.hpp"
#include "engines/dispatch.hpp"
#include "engines/run_naming.hpp"
#include "network/public_servers.hpp"
#include "runs/run_manager.hpp"

namespace skymeter::runs {

ManagerServices default_manager_services() {
  ManagerServices services;
  services.paths = config::folder_paths();
  // A copy of its own for the lambdas to capture by value: they outlive this call, and a reference
  // to a local would dangle.
  const config::FolderPaths paths = services.paths;
  services.load_config = [paths] { return config::load_config(paths, platform::wall_now); };
  services.save_config = [paths](const Json& config) { config::save_config(config, paths); };
  services.detect_capabilities = [](const Json& config) { return engines::detect_capabilities(config); };
  services.load_public_servers = [paths] { return network::load_public_servers(paths); };
  services.build_client_command = [](const Json& payload, const Json& config, const Json& capabilities) {
    return engines::build_client_command(payload, config, capabilities);
  };
  services.build_server_command = [](const Json& payload, const Json& config, const Json& capabilities) {
    return engines::build_server_command(payload, config, capabilities);
  };
  services.make_run_name = [](const Json& request) { return engines::make_run_name(request); };
  services.command_display = [](const std::vector<std::string>& arguments) {
    return engines::command_display(arguments);
  };
  return services;
}

}  // namespace skymeter::runs
