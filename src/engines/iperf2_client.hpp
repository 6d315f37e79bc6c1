#pragma once
// The iPerf 2 client: one client test payload checked field by field, in a fixed order, and turned
// into the engine's argument list and the run request.

#include "common/json.hpp"
#include "engines/command_context.hpp"

namespace skymeter::engines {

// `capabilities` is the iPerf 2 EngineCapabilities record. Fails with the first invalid field, or
// with the failure of the domain look-up or the executable search.
BuiltCommand build_iperf2_client_command(const Json& payload, const Json& config, const Json& capabilities);
BuiltCommand build_iperf2_client_command(const Json& payload, const Json& config, const Json& capabilities,
                                         const CommandContext& context);

}  // namespace skymeter::engines
