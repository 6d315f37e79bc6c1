#pragma once
// The iPerf 3 client: one client test payload checked in a fixed order and turned into the
// engine's argument list and the run request. What only iPerf 2 can do is refused; packet rates
// and frame patterns are run as their closest iPerf 3 form and the request says so.

#include <cstdint>
#include <string>

#include "common/json.hpp"
#include "config/paths.hpp"
#include "engines/command_context.hpp"

namespace skymeter::engines {

// `capabilities` is the iPerf 3 EngineCapabilities record; it is accepted and never read. A
// public-server test reads the public server directory below `directory_paths`. Fails with the
// first invalid field, or with the failure of the domain look-up or the executable search.
BuiltCommand build_iperf3_client_command(const Json& payload, const Json& config, const Json& capabilities);
BuiltCommand build_iperf3_client_command(const Json& payload, const Json& config, const Json& capabilities,
                                         const CommandContext& context, const config::FolderPaths& directory_paths);

// A packet rate as iPerf 3's "-b" takes it: the bits per second taken to the nearest integer (a
// tie going to the even one), in decimal digits however large. Fails (invalid value) with
// "Unable to convert packet rate for iPerf 3" when the rate has no finite value.
std::string _packet_rate_bits(const std::string& rate, std::int64_t udp_payload);

}  // namespace skymeter::engines
