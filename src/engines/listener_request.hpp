#pragma once
// The listener run request: the 18-key record of a local iPerf server, shared by both engines.

#include <cstdint>
#include <functional>
#include <string>

#include "common/json.hpp"
#include "platform/clock.hpp"

namespace skymeter::engines {

// What differs between the engines or comes from the builder's checks.
struct ListenerValues {
  std::string engine;        // "iperf2" or "iperf3"
  std::string engine_label;  // "iPerf 2" or "iPerf 3"
  std::string protocol;      // "udp", "tcp" or "tcp/udp"
  std::int64_t port = 0;
  double interval = 1.0;
  std::string bind_address;  // the text after "-B", or empty
  bool multicast = false;
  std::string profile_name;  // "iPerf server listener" or "iPerf 3 server listener"
};

// run_type "server" to started_at_utc; `domain` is the listener's domain record. It never holds
// the permit key. The clock is read last.
Json listener_request(const Json& payload, const Json& config, const Json& domain, const ListenerValues& values,
                      const platform::WallClock& clock);

// The listener's domain record: the saved domain named by the payload's trimmed domain_id, or
// a fresh ad-hoc record (`adhoc`) when that is empty.
Json listener_domain(const Json& payload, const Json& config, const Json& adhoc);

// The payload's bind_address when it is set, else the interface address, else empty; trimmed.
std::string listener_bind_address(const Json& payload, const Json& config,
                                  const std::function<std::string(const Json&)>& interface_address);

}  // namespace skymeter::engines
