#include "network/discovery.hpp"

#include "common/completion_pool.hpp"

#include "common/digest.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <limits>
#include <set>
#include <thread>
#include <utility>

#include "common/errors.hpp"
#include "common/text_form.hpp"
#include "config/validators.hpp"
#include "engines/binaries.hpp"

namespace skymeter::network {

DiscoveryTable DISCOVERY_JOBS;
std::mutex DISCOVERY_LOCK;

namespace {

constexpr std::string_view job_not_found = "Discovery job not found";
constexpr std::string_view network_too_large =
    "Discovery network must be an IPv4 subnet containing no more than 256 addresses";
constexpr int default_iperf2_port = 5001;
constexpr int default_iperf3_port = 5201;

bool ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A run of ASCII digits as a number, or nullopt when it exceeds `limit`.
std::optional<std::uint32_t> bounded_number(std::string_view digits, std::uint32_t limit) {
  std::uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > limit) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Four decimal octets of at most three digits, without leading zeros.
std::optional<std::uint32_t> ipv4_value(std::string_view text) {
  std::uint32_t value = 0;
  int octets = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view octet = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!ascii_digits(octet) || octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) return std::nullopt;
    const std::optional<std::uint32_t> number = bounded_number(octet, 255);
    if (!number || ++octets > 4) return std::nullopt;
    value = (value << 8) | *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (octets != 4) return std::nullopt;
  return value;
}

std::string ipv4_text(std::uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xff) + "." +
         std::to_string((value >> 8) & 0xff) + "." + std::to_string(value & 0xff);
}

std::uint32_t mask_of(int prefix_length) {
  return prefix_length == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix_length);
}

// The prefix length of a mask whose one bits all lead; nullopt for any other mask.
std::optional<int> leading_ones(std::uint32_t mask) {
  int length = 0;
  while (length < 32 && (mask & (std::uint32_t{1} << (31 - length))) != 0) ++length;
  if (mask_of(length) != mask) return std::nullopt;
  return length;
}

// An IPv4 prefix: a length of 0 to 32 in digits, else a net mask, else a host mask.
std::optional<int> ipv4_prefix(std::string_view text) {
  if (ascii_digits(text)) {
    std::size_t first = text.find_first_not_of('0');
    std::string_view significant = first == std::string_view::npos ? std::string_view("0") : text.substr(first);
    if (std::optional<std::uint32_t> length = bounded_number(significant, 32)) return static_cast<int>(*length);
  }
  const std::optional<std::uint32_t> mask = ipv4_value(text);
  if (!mask) return std::nullopt;
  if (std::optional<int> length = leading_ones(*mask)) return length;
  return leading_ones(~*mask);
}

// An IPv6 address (a "%" zone allowed) with an optional prefix length of 0 to 128 in digits.
bool is_ipv6_network(std::string_view address, std::optional<std::string_view> prefix) {
  const std::size_t percent = address.find('%');
  if (percent != std::string_view::npos) {
    const std::string_view zone = address.substr(percent + 1);
    if (zone.empty() || zone.find('%') != std::string_view::npos) return false;
    address = address.substr(0, percent);
  }
  if (address.find(':') == std::string_view::npos || !config::is_ip_address(address)) return false;
  if (!prefix) return true;
  return ascii_digits(*prefix) && bounded_number(prefix->substr(std::min(prefix->find_first_not_of('0'), prefix->size())), 128);
}

std::optional<std::uint32_t> result_address(const DiscoveryResult& result) { return ipv4_value(result.address); }

// Hosts with services first, then each group by address as a number.
void sort_results(std::vector<DiscoveryResult>& results) {
  std::stable_sort(results.begin(), results.end(), [](const DiscoveryResult& left, const DiscoveryResult& right) {
    const bool left_found = !left.iperf.empty();
    const bool right_found = !right.iperf.empty();
    if (left_found != right_found) return left_found;
    const std::uint64_t unknown = std::numeric_limits<std::uint64_t>::max();
    const std::optional<std::uint32_t> left_value = result_address(left);
    const std::optional<std::uint32_t> right_value = result_address(right);
    return (left_value ? *left_value : unknown) < (right_value ? *right_value : unknown);
  });
}

const Json* member(const Json& payload, std::string_view name) {
  if (!payload.is_object()) return nullptr;
  auto found = payload.find(name);
  return found == payload.end() ? nullptr : &*found;
}

std::vector<std::string> iperf2_command_of(const Json& config, const DiscoverySystem& system) {
  const Json* configured = member(config, "iperf2_binary");
  try {
    return system.resolve_iperf2(configured != nullptr ? text_form(*configured) : std::string("iperf"));
  } catch (const std::exception&) {
    // Without an iPerf 2 program the job still finds TCP services and hosts that answer the ping.
    return {};
  }
}

void report_worker_failure(const std::string& job_id, std::string_view what) {
  std::cerr << ("Discovery job " + job_id + " ended: " + std::string(what) + "\n");
}

// Sorts the results and settles the final state from the cancel flag.
void finish_job(DiscoveryJob& job) {
  std::lock_guard lock(DISCOVERY_LOCK);
  sort_results(job.results);
  job.state = job.cancel->is_set() ? "cancelled" : "complete";
}

using ProbePool = CompletionPool<std::string, std::optional<DiscoveryResult>>;

void probe_network(DiscoveryJob& job, const std::string& network_text, const std::vector<int>& ports,
                   const std::vector<std::string>& iperf2_command, const HostProbe& probe) {
  const std::vector<std::string> hosts = network_hosts(discovery_network(Json(network_text)));
  {
    std::lock_guard lock(DISCOVERY_LOCK);
    job.state = "running";
    job.total = static_cast<std::int64_t>(hosts.size());
    job.completed = 0;
  }
  const std::shared_ptr<CancelFlag> cancel = job.cancel;
  {
    ProbePool pool(hosts, DISCOVERY_WORKERS,
                   [&](const std::string& host) { return probe(host, ports, *cancel, iperf2_command); });
    try {
      for (std::size_t taken = 0; taken < hosts.size(); ++taken) {
        ProbePool::Outcome finished = pool.next_finished();
        if (finished.failure) std::rethrow_exception(finished.failure);
        {
          std::lock_guard lock(DISCOVERY_LOCK);
          ++job.completed;
          if (finished.value) job.results.push_back(std::move(*finished.value));
        }
        if (cancel->is_set()) break;
      }
    } catch (...) {
      // The probes under way stop at their next look at the flag, so the pool is not waited for long.
      cancel->set();
      throw;
    }
  }
  finish_job(job);
}

}  // namespace

std::string Ipv4Network::text() const { return ipv4_text(address) + "/" + std::to_string(prefix_length); }

Ipv4Network discovery_network(const Json& value) {
  const std::string text = value.is_string() ? value.get<std::string>() : text_form(value);
  const auto refuse = [&text]() -> Ipv4Network {
    throw_invalid_value("'" + text + "' does not appear to be an IPv4 or IPv6 network");
  };
  if (!value.is_string()) return refuse();
  const std::size_t slash = text.find('/');
  if (slash != std::string::npos && text.find('/', slash + 1) != std::string::npos) return refuse();
  const std::string_view address = std::string_view(text).substr(0, slash);
  std::optional<std::string_view> prefix;
  if (slash != std::string::npos) prefix = std::string_view(text).substr(slash + 1);

  if (const std::optional<std::uint32_t> ipv4 = ipv4_value(address)) {
    const std::optional<int> length = prefix ? ipv4_prefix(*prefix) : std::optional<int>(32);
    if (length) {
      if (*length < DISCOVERY_SHORTEST_PREFIX) throw_invalid_value(std::string(network_too_large));
      return Ipv4Network{*ipv4 & mask_of(*length), *length};
    }
  }
  if (is_ipv6_network(address, prefix)) throw_invalid_value(std::string(network_too_large));
  return refuse();
}

std::vector<std::string> network_hosts(const Ipv4Network& network) {
  const std::uint64_t first = network.address;
  const std::uint64_t size = std::uint64_t{1} << (32 - network.prefix_length);
  std::vector<std::string> hosts;
  if (network.prefix_length >= 31) {
    for (std::uint64_t value = first; value < first + size; ++value) hosts.push_back(ipv4_text(static_cast<std::uint32_t>(value)));
  } else {
    for (std::uint64_t value = first + 1; value + 1 < first + size && hosts.size() < DISCOVERY_MAX_HOSTS; ++value) {
      hosts.push_back(ipv4_text(static_cast<std::uint32_t>(value)));
    }
  }
  if (hosts.size() > DISCOVERY_MAX_HOSTS) hosts.resize(DISCOVERY_MAX_HOSTS);
  return hosts;
}

std::vector<int> discovery_ports(const Json& ports) {
  std::set<int> chosen = {default_iperf2_port, default_iperf3_port};
  if (ports.is_array()) {
    for (const Json& entry : ports) {
      const std::string text = text_form(entry);
      if (!ascii_digits(text)) continue;
      const std::size_t first = text.find_first_not_of('0');
      if (first == std::string::npos) continue;  // zero is no port
      if (std::optional<std::uint32_t> port = bounded_number(std::string_view(text).substr(first), 65535)) {
        chosen.insert(static_cast<int>(*port));
      }
    }
  }
  std::vector<int> sorted(chosen.begin(), chosen.end());
  if (sorted.size() > DISCOVERY_MAX_PORTS) sorted.resize(DISCOVERY_MAX_PORTS);
  return sorted;
}

std::string new_discovery_job_id() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw_other_failure("The secure random source is not available");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  return lowercase_hex(bytes, sizeof bytes);
}

Json job_reply(const DiscoveryJob& job) {
  Json results = Json::array();
  for (const DiscoveryResult& result : job.results) results.push_back(to_json(result));
  Json reply = Json::object();
  reply["id"] = job.id;
  reply["state"] = job.state;
  reply["network"] = job.network;
  reply["ports"] = job.ports;
  reply["total"] = job.total;
  reply["completed"] = job.completed;
  reply["results"] = std::move(results);
  return reply;
}

const DiscoverySystem& system_discovery() {
  static const DiscoverySystem system{
      [](std::string_view configured) { return engines::resolve_binary(configured, 2); },
      [](const std::string& address, const std::vector<int>& ports, const CancelFlag& cancel,
         const std::vector<std::string>& iperf2_command) { return probe_host(address, ports, cancel, iperf2_command); },
      [](std::function<void()> body) { std::thread(std::move(body)).detach(); },
  };
  return system;
}

Json start_discovery(const Json& payload, const Json& config, const DiscoverySystem& system) {
  const Json* network_value = member(payload, "network");
  const Ipv4Network network = discovery_network(network_value != nullptr ? *network_value : Json(""));
  const Json* ports_value = member(payload, "ports");
  std::vector<int> ports = discovery_ports(ports_value != nullptr ? *ports_value : Json::array());

  auto job = std::make_shared<DiscoveryJob>();
  job->id = new_discovery_job_id();
  job->network = network.text();
  job->ports = ports;
  {
    std::lock_guard lock(DISCOVERY_LOCK);
    // The replaced job is cancelled, so that two starts never leave two scans running.
    for (const auto& [id, earlier] : DISCOVERY_JOBS) earlier->cancel->set();
    DISCOVERY_JOBS.clear();
    DISCOVERY_JOBS.emplace(job->id, job);
  }

  std::vector<std::string> iperf2_command = iperf2_command_of(config, system);
  try {
    system.start_worker([job_id = job->id, network_text = job->network, ports = std::move(ports),
                         iperf2_command = std::move(iperf2_command), probe = system.probe] {
      run_discovery(job_id, network_text, ports, iperf2_command, probe);
    });
  } catch (...) {
    // A job whose worker never started must not stay "queued" for ever.
    job->cancel->set();
    std::lock_guard lock(DISCOVERY_LOCK);
    job->state = "cancelled";
    throw;
  }
  std::lock_guard lock(DISCOVERY_LOCK);
  return job_reply(*job);
}

void run_discovery(const std::string& job_id, const std::string& network_text, const std::vector<int>& ports,
                   const std::vector<std::string>& iperf2_command, const HostProbe& probe) {
  std::shared_ptr<DiscoveryJob> job;
  {
    std::lock_guard lock(DISCOVERY_LOCK);
    auto found = DISCOVERY_JOBS.find(job_id);
    if (found != DISCOVERY_JOBS.end()) job = found->second;
  }
  if (!job) {
    report_worker_failure(job_id, "a newer job replaced it before it began");
    return;
  }
  try {
    probe_network(*job, network_text, ports, iperf2_command, probe);
  } catch (const std::exception& error) {
    // A failed job ends "cancelled" with what it found, so that nobody waits for it for ever.
    job->cancel->set();
    finish_job(*job);
    report_worker_failure(job_id, error.what());
  } catch (...) {
    job->cancel->set();
    finish_job(*job);
    report_worker_failure(job_id, "unknown failure");
  }
}

Json discovery_status(std::string_view job_id) {
  std::lock_guard lock(DISCOVERY_LOCK);
  auto found = DISCOVERY_JOBS.find(std::string(job_id));
  if (found == DISCOVERY_JOBS.end()) throw_not_found(std::string(job_not_found));
  return job_reply(*found->second);
}

Json cancel_discovery(const Json& payload) {
  const Json* id = member(payload, "id");
  const std::string job_id = id != nullptr ? text_form(*id) : std::string();
  {
    std::lock_guard lock(DISCOVERY_LOCK);
    auto found = DISCOVERY_JOBS.find(job_id);
    if (found == DISCOVERY_JOBS.end()) throw_not_found(std::string(job_not_found));
    found->second->cancel->set();
  }
  Json reply = Json::object();
  reply["ok"] = true;
  return reply;
}

}  // namespace skymeter::network
