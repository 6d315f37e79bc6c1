#pragma once
// The local iPerf 2 listener: a listener start payload checked in a fixed order and turned into
// the engine's server argument list and the listener run request.

#include "common/json.hpp"
#include "engines/command_context.hpp"

namespace skymeter::engines {

// `capabilities` is the iPerf 2 EngineCapabilities record. Fails with the first invalid field,
// with the failure of the domain look-up, or (not found) with that of the executable search. No
// failure message and no part of the run request holds the permit key.
BuiltCommand build_iperf2_server_command(const Json& payload, const Json& config, const Json& capabilities);
BuiltCommand build_iperf2_server_command(const Json& payload, const Json& config, const Json& capabilities,
                                         const CommandContext& context);

}  // namespace skymeter::engines
