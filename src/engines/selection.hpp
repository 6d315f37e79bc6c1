#pragma once
// Which engine runs a test request, and against which test domain.

#include <string>
#include <string_view>

#include "common/json.hpp"

namespace skymeter::engines {

// The payload's engine, else the configuration's default_engine, else "iperf2", lower-cased
// without trimming. Fails (invalid value) with "Engine must be iPerf 2 or iPerf 3".
std::string selected_engine(const Json& payload, const Json& config);

// The EngineCapabilities record of the engine, or an empty record when there is none.
Json engine_capabilities(const Json& capabilities, std::string_view engine);

// The first saved domain whose id equals `domain_id` exactly. Fails (invalid value) with
// "Selected domain no longer exists".
Json domain_by_id(const Json& config, std::string_view domain_id);

// The test domain context of a client test: the saved domain, or the ad-hoc or public record
// (id and name empty, port, udp_payload 1272, and the flag adhoc or public). Fails (invalid value)
// with "Unsupported client test mode", or with the failure of the engine or domain look-up.
Json client_domain_context(const Json& config, const Json& payload);

}  // namespace skymeter::engines
