#pragma once
// The local iPerf 3 listener: a listener start payload turned into the engine's server argument
// list and the listener run request. iPerf 3 serves TCP and UDP alike, so no protocol is read.

#include "common/json.hpp"
#include "engines/command_context.hpp"

namespace skymeter::engines {

// `capabilities` is the iPerf 3 EngineCapabilities record; no probed option is consulted. Fails
// with the first invalid field, the failure of the domain look-up or of the executable search, or
// when an iPerf 2-only listener option is on.
BuiltCommand build_iperf3_server_command(const Json& payload, const Json& config, const Json& capabilities);
BuiltCommand build_iperf3_server_command(const Json& payload, const Json& config, const Json& capabilities,
                                         const CommandContext& context);

}  // namespace skymeter::engines
