#pragma once
// The client run request: the 48-key record that names, stores and scores one client test.

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.hpp"
#include "engines/command_context.hpp"

namespace skymeter::engines {

// The values a client builder has validated, stored unchanged under the keys of the same name.
struct RequestValues {
  std::string protocol;
  std::string mode;
  std::string direction;
  std::string pattern;
  std::int64_t port = 0;
  double interval = 1.0;
  std::optional<std::int64_t> duration;      // null when the test is not timed
  std::optional<std::string> transfer_size;  // null when the test is timed
  std::string bitrate;
  std::optional<std::int64_t> udp_payload;  // null for TCP
  std::int64_t parallel = 1;
};

// The 48 keys from run_type to started_at_utc. `domain` is the test domain context. The source
// address falls back to context.interface_address, the time stamp comes from context.clock. Fails
// (invalid value) only when working_load_streams, request_size, reply_size or bounceback_period
// holds something that is not empty and does not read as a finite number of its kind.
Json normalize_request(const Json& payload, const Json& config, const Json& domain, const RequestValues& values,
                       const CommandContext& context);

}  // namespace skymeter::engines
