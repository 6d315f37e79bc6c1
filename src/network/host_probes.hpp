#pragma once
// Probing one IPv4 address for iPerf services: a TCP connection attempt on every port, one ping
// when no port answered, and a tiny iPerf 2 UDP test on the other ports of a host that answered.
// The probes keep no state and report no error: every failure ends in false or no result.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/process.hpp"

namespace skymeter::network {

// The cancel flag of a discovery job: set at most once, never cleared, tested without a lock.
class CancelFlag {
 public:
  void set() noexcept { set_.store(true); }
  bool is_set() const noexcept { return set_.load(); }

 private:
  std::atomic<bool> set_{false};
};

// One service found on a host.
struct DiscoveredService {
  std::string engine;    // "iperf3", "iperf2" or "iperf"
  int port = 0;
  std::string protocol;  // "tcp" or "udp"
  bool verified = true;  // something answered on that port

  bool operator==(const DiscoveredService&) const = default;
};

// One host that answered, with the services found in the order found.
struct DiscoveryResult {
  std::string address;
  bool reachable = true;
  std::vector<DiscoveredService> iperf;

  bool operator==(const DiscoveryResult&) const = default;
};

// The records of the API: engine, port, protocol, verified; and address, reachable, iperf.
Json to_json(const DiscoveredService& service);
Json to_json(const DiscoveryResult& result);

// The label a service gets from its port alone: 5201 over TCP is "iperf3", 5001 is "iperf2",
// every other port "iperf".
std::string service_engine(int port, std::string_view protocol);

inline constexpr std::chrono::milliseconds TCP_PROBE_TIMEOUT{120};
inline constexpr std::chrono::milliseconds PING_REPLY_WAIT{250};
inline constexpr std::chrono::milliseconds PING_TIME_LIMIT{1500};
inline constexpr std::chrono::milliseconds IPERF2_PROBE_TIME_LIMIT{3000};

// "ping -c 1 -W 0.25 -n -q ADDRESS": one echo request, waiting the reply wait for its answer.
std::vector<std::string> ping_arguments(std::string_view address);

// The command prefix, then "-c ADDRESS -p PORT -u -n 1K -b 64K -l 128 -e".
std::vector<std::string> iperf2_probe_arguments(const std::vector<std::string>& iperf2_command,
                                                std::string_view address, int port);

// True exactly when "ping" ended with exit status 0 within PING_TIME_LIMIT.
bool ping_host(std::string_view address, const platform::ProcessRunner& runner = platform::run_process);

// True when the output of the iPerf 2 test, both streams, holds "server report" in any letter
// case, whatever the exit status; an empty command starts nothing and gives false.
bool probe_iperf2_udp(std::string_view address, int port, const std::vector<std::string>& iperf2_command,
                      const platform::ProcessRunner& runner = platform::run_process);

// What probe_host asks of the system; tests hand in their own.
struct HostProbeSystem {
  std::function<bool(std::string_view address, int port)> tcp_accepts;
  std::function<bool(std::string_view address)> ping;
  std::function<bool(std::string_view address, int port, const std::vector<std::string>& iperf2_command)>
      iperf2_udp;
};

// TCP connections with TCP_PROBE_TIMEOUT, ping_host and probe_iperf2_udp on the real system.
const HostProbeSystem& system_host_probes();

// The services of one host on the ports (ascending): the TCP ones in port order, then the UDP ones
// in port order; nothing when the host answered neither a TCP connection nor the ping, or when the
// cancel flag was found set (before the call, before each TCP attempt or before each UDP test).
std::optional<DiscoveryResult> probe_host(std::string_view address, const std::vector<int>& ports,
                                          const CancelFlag& cancel, const std::vector<std::string>& iperf2_command,
                                          const HostProbeSystem& system = system_host_probes());

}  // namespace skymeter::network
