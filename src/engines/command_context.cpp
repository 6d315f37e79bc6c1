#include "engines/command_context.hpp"

#include "network/local_network.hpp"

namespace skymeter::engines {

CommandContext default_command_context() {
  return CommandContext{default_engine_search(),
                        [](const Json& config) { return network::selected_interface_address(config); },
                        platform::wall_now};
}

std::string default_source_address(const CommandContext& context, const Json& config, std::string_view destination) {
  if (!context.interface_address || network::is_loopback_destination(destination)) return {};
  return context.interface_address(config);
}

}  // namespace skymeter::engines
