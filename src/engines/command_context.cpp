#include "engines/command_context.hpp"

#include "network/local_network.hpp"

namespace skymeter::engines {

CommandContext default_command_context() {
  return CommandContext{default_engine_search(),
                        [](const Json& config) { return network::selected_interface_address(config); },
                        platform::wall_now};
}

}  // namespace skymeter::engines
