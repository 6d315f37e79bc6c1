#include "network/host_probes.hpp"

#include <exception>
#include <set>

#include "common/numbers.hpp"
#include "engines/binaries.hpp"
#include "platform/tcp_connect.hpp"

namespace skymeter::network {

namespace {

// The probes' output is thrown away or searched for one phrase, so little of it is kept.
constexpr std::size_t probe_capture_limit = 64 * 1024;

platform::SpawnOptions probe_spawn_options() {
  platform::SpawnOptions options = engines::spawn_options(engines::_windows_hidden_subprocess_kwargs());
  options.output = platform::OutputMode::separate;
  options.capture_limit = probe_capture_limit;
  return options;
}

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

Json to_json(const DiscoveredService& service) {
  Json record = Json::object();
  record["engine"] = service.engine;
  record["port"] = service.port;
  record["protocol"] = service.protocol;
  record["verified"] = service.verified;
  return record;
}

Json to_json(const DiscoveryResult& result) {
  Json services = Json::array();
  for (const DiscoveredService& service : result.iperf) services.push_back(to_json(service));
  Json record = Json::object();
  record["address"] = result.address;
  record["reachable"] = result.reachable;
  record["iperf"] = std::move(services);
  return record;
}

std::string service_engine(int port, std::string_view protocol) {
  if (port == 5201 && protocol == "tcp") return "iperf3";
  if (port == 5001) return "iperf2";
  return "iperf";
}

std::vector<std::string> ping_arguments(std::string_view address) {
  const double wait_seconds = std::chrono::duration<double>(PING_REPLY_WAIT).count();
  return {"ping", "-c", "1", "-W", float_repr(wait_seconds), "-n", "-q", std::string(address)};
}

std::vector<std::string> iperf2_probe_arguments(const std::vector<std::string>& iperf2_command,
                                                std::string_view address, int port) {
  std::vector<std::string> arguments = iperf2_command;
  for (std::string argument : {std::string("-c"), std::string(address), std::string("-p"), std::to_string(port),
                               std::string("-u"), std::string("-n"), std::string("1K"), std::string("-b"),
                               std::string("64K"), std::string("-l"), std::string("128"), std::string("-e")}) {
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

bool ping_host(std::string_view address, const platform::ProcessRunner& runner) {
  try {
    platform::CompletedProcess done = runner(ping_arguments(address), probe_spawn_options(), PING_TIME_LIMIT);
    return !done.timed_out && done.exit_status == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool probe_iperf2_udp(std::string_view address, int port, const std::vector<std::string>& iperf2_command,
                      const platform::ProcessRunner& runner) {
  if (iperf2_command.empty()) return false;
  try {
    platform::CompletedProcess done =
        runner(iperf2_probe_arguments(iperf2_command, address, port), probe_spawn_options(), IPERF2_PROBE_TIME_LIMIT);
    if (done.timed_out) return false;
    const std::string text = ascii_lower(done.standard_output + "\n" + done.standard_error);
    return text.find("server report") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

const HostProbeSystem& system_host_probes() {
  static const HostProbeSystem system{
      [](std::string_view address, int port) {
        return platform::tcp_connection_accepted(address, port, TCP_PROBE_TIMEOUT);
      },
      [](std::string_view address) { return ping_host(address); },
      [](std::string_view address, int port, const std::vector<std::string>& iperf2_command) {
        return probe_iperf2_udp(address, port, iperf2_command);
      },
  };
  return system;
}

std::optional<DiscoveryResult> probe_host(std::string_view address, const std::vector<int>& ports,
                                          const CancelFlag& cancel, const std::vector<std::string>& iperf2_command,
                                          const HostProbeSystem& system) {
  if (cancel.is_set()) return std::nullopt;
  DiscoveryResult result{std::string(address), true, {}};
  std::set<int> tcp_ports;
  for (int port : ports) {
    if (cancel.is_set()) return std::nullopt;
    if (system.tcp_accepts(address, port)) {
      result.iperf.push_back({service_engine(port, "tcp"), port, "tcp", true});
      tcp_ports.insert(port);
    }
  }
  const bool reachable = !result.iperf.empty() || system.ping(address);
  if (!reachable) return std::nullopt;
  for (int port : ports) {
    if (cancel.is_set()) return std::nullopt;
    if (port == 5201 || tcp_ports.count(port) != 0) continue;
    if (system.iperf2_udp(address, port, iperf2_command)) {
      result.iperf.push_back({service_engine(port, "udp"), port, "udp", true});
    }
  }
  return result;
}

}  // namespace skymeter::network
