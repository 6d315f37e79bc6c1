#pragma once
// The two entry points of command building: choose the engine, check that it can run, and hand
// the request to the matching builder.

#include "common/json.hpp"
#include "config/paths.hpp"
#include "engines/command_context.hpp"

namespace skymeter::engines {

// A client test. `capabilities` is the whole capabilities record; the builder gets the chosen
// engine's record. Fails (invalid value) for a bad engine or test mode and for a public test
// without iPerf 3, (not found) for an unavailable engine, or with the builder's failure.
BuiltCommand build_client_command(const Json& payload, const Json& config, const Json& capabilities);
BuiltCommand build_client_command(const Json& payload, const Json& config, const Json& capabilities,
                                  const CommandContext& context, const config::FolderPaths& directory_paths);

// A local listener. Fails (invalid value) for a bad engine, (not found) for an unavailable one,
// or with the builder's failure.
BuiltCommand build_server_command(const Json& payload, const Json& config, const Json& capabilities);
BuiltCommand build_server_command(const Json& payload, const Json& config, const Json& capabilities,
                                  const CommandContext& context);

}  // namespace skymeter::engines
