#pragma once
// The public server health check: which directory entries accept a TCP connection right now. A
// pool of workers within the request opens and closes one connection per entry; nothing of an
// iPerf test is sent.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/clock.hpp"

namespace skymeter::web {

inline constexpr std::size_t SERVER_CHECK_MAX_ENTRIES = 60;
inline constexpr std::size_t SERVER_CHECK_MAX_WORKERS = 20;
inline constexpr std::size_t SERVER_CHECK_HOST_LENGTH = 255;
inline constexpr int SERVER_CHECK_DEFAULT_PORT = 5201;
inline constexpr const char* SERVER_CHECK_THREAD_NAME = "server-check";

// What a probe asks of the system; tests shorten the time-out or pin the clocks.
struct ServerCheckFacilities {
  // The numeric addresses of a name in the resolver's order; nullopt when it does not resolve.
  std::function<std::optional<std::vector<std::string>>(const std::string& name)> resolve;
  // Whether a connection to the numeric address and port is accepted within the time-out.
  std::function<bool(const std::string& address, int port, std::chrono::milliseconds timeout)> connect;
  platform::WallClock wall_clock;
  std::function<double()> monotonic_clock;
  std::chrono::milliseconds connection_timeout{1000};
};

// The real resolver, TCP connections, clocks and the time-out of 1.0 s for each attempt.
ServerCheckFacilities system_server_check();

// The ASCII form of a host name that the resolver is given. Fails (invalid value) when the text
// is no domain name: an empty label, a label of 64 or more characters, or a label outside ASCII
// that the international domain name encoding refuses.
std::string encode_domain_name(std::string_view host);

// The port of an entry: its `port` when that is not empty, else 5201. A fraction is cut off; a text
// must hold a whole decimal number. Fails (invalid value) for anything else or outside 0 to 65535.
int entry_port(const Json& entry);

// The number of workers for a `servers` array: min(20, max(1, its size)), counting every entry.
std::size_t server_check_workers(const Json& servers);

// "2026-12-21T18:30:05.123456+00:00"; without the fraction when the microseconds are zero.
std::string utc_offset_iso(const platform::WallTime& time);

struct ProbeResult {
  std::string host;  // the host text, cut to its first 255 characters
  Json health;       // ServerHealth: available, checked_at, latency_ms
};

// Checks one entry (a JSON object with a non-empty `host`). A host that does not resolve, refuses
// or does not answer is reported unavailable; a bad port or host name fails as an invalid value.
ProbeResult probe(const Json& entry, const ServerCheckFacilities& facilities);

// The reply {health: {host: ServerHealth}} to POST "/api/public-servers/validate" for the request
// body, hosts in the order their probes finished. Fails as the first failed probe did, or (other
// failure) when `servers` is no array or an entry no object; every probe handed out has ended by then.
Json validate_public_servers(const Json& body, const ServerCheckFacilities& facilities = system_server_check());

}  // namespace skymeter::web
