#pragma once
// Discovery jobs: one IPv4 network of at most 256 addresses searched for iPerf servers by a
// background worker with a pool of probe threads. The job table holds the newest job only; the
// browser polls a job by its id and may cancel it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "network/host_probes.hpp"

namespace skymeter::network {

inline constexpr int DISCOVERY_SHORTEST_PREFIX = 24;  // 256 addresses
inline constexpr std::size_t DISCOVERY_MAX_HOSTS = 254;
inline constexpr std::size_t DISCOVERY_MAX_PORTS = 12;
inline constexpr std::size_t DISCOVERY_WORKERS = 32;

// One discovery job. Every field is read and written holding DISCOVERY_LOCK, except the cancel
// flag, which is shared with the job's probes and tested without the lock.
struct DiscoveryJob {
  std::string id;
  std::string state = "queued";  // "queued", "running", "complete" or "cancelled"
  std::string network;           // "192.168.1.0/24"
  std::vector<int> ports;
  std::int64_t total = 0;
  std::int64_t completed = 0;
  std::vector<DiscoveryResult> results;
  std::shared_ptr<CancelFlag> cancel = std::make_shared<CancelFlag>();
};

// The job table from job id to job; it holds the newest job only.
using DiscoveryTable = std::map<std::string, std::shared_ptr<DiscoveryJob>>;
extern DiscoveryTable DISCOVERY_JOBS;
// Guards DISCOVERY_JOBS and every job record; held only for short copies and updates.
extern std::mutex DISCOVERY_LOCK;

// An IPv4 network: its first address and its prefix length.
struct Ipv4Network {
  std::uint32_t address = 0;
  int prefix_length = 32;

  // "192.168.1.0/24"
  std::string text() const;
  bool operator==(const Ipv4Network&) const = default;
};

// The network of a request: an IPv4 or IPv6 address, optionally with "/" and a prefix length (or,
// for IPv4, a net or host mask); bits below the prefix are cleared. Fails (invalid value) with
// "'TEXT' does not appear to be an IPv4 or IPv6 network" for anything else (a value that is no
// text included), and with "Discovery network must be an IPv4 subnet containing no more than 256
// addresses" for an IPv6 network or an IPv4 network with a prefix shorter than 24 bits.
Ipv4Network discovery_network(const Json& value);

// The host addresses in ascending order: all but the first and the last; both addresses of a /31
// and the one of a /32. At most DISCOVERY_MAX_HOSTS.
std::vector<std::string> network_hosts(const Ipv4Network& network);

// The ports of a request: every entry whose text form is only ASCII digits, with 5001 and 5201
// added, kept within 1 to 65535, without repeats, ascending, the first DISCOVERY_MAX_PORTS. A
// value that is no list adds no port.
std::vector<int> discovery_ports(const Json& ports);

// 32 lowercase hexadecimal digits of a new version-4 UUID from the secure random source.
std::string new_discovery_job_id();

// The reply of a job: id, state, network, ports, total, completed, results (no cancel flag).
// The caller holds DISCOVERY_LOCK.
Json job_reply(const DiscoveryJob& job);

// One host's probe as the worker pool runs it.
using HostProbe = std::function<std::optional<DiscoveryResult>(
    const std::string& address, const std::vector<int>& ports, const CancelFlag& cancel,
    const std::vector<std::string>& iperf2_command)>;

// What a job asks of the system; tests hand in their own.
struct DiscoverySystem {
  // The iPerf 2 command prefix of the configured executable; may fail.
  std::function<std::vector<std::string>(std::string_view configured)> resolve_iperf2;
  HostProbe probe;
  // Runs the body on a background thread that nobody waits for.
  std::function<void(std::function<void()> body)> start_worker;
};

// resolve_binary for generation 2, probe_host on the real system, detached threads.
const DiscoverySystem& system_discovery();

// Starts a job for the request body (members `network` and `ports`) and returns its reply, made
// after the worker started. `config` is a snapshot of the configuration; its `iperf2_binary`
// ("iperf" when missing) names the iPerf 2 program, and when none is found the job runs without
// UDP tests. The earlier job is cancelled and leaves the table. A refused network fails before
// anything changes.
Json start_discovery(const Json& payload, const Json& config, const DiscoverySystem& system = system_discovery());

// The body of a job's worker thread: probes every host of the network, DISCOVERY_WORKERS at a
// time, and ends the job "complete", or "cancelled" when its cancel flag is set or the work failed.
// A job no longer in the table is left alone. Never fails; failures go to the standard error stream.
void run_discovery(const std::string& job_id, const std::string& network_text, const std::vector<int>& ports,
                   const std::vector<std::string>& iperf2_command, const HostProbe& probe);

// The reply of the job with that id. Fails (not found) with "Discovery job not found".
Json discovery_status(std::string_view job_id);

// Sets the cancel flag of the job whose id is the text form of the body's `id` (the empty text
// when absent) and returns {"ok": true}; the worker ends the job when it sees the flag. Fails
// (not found) with "Discovery job not found".
Json cancel_discovery(const Json& payload);

}  // namespace skymeter::network
