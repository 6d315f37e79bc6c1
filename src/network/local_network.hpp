#pragma once
// The node's own network: its IPv4 interfaces with their networks and kinds, its addresses, the
// default source address of tests and the source address the system picks towards a destination.
// Nothing is cached: every call asks the system anew.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/interfaces.hpp"
#include "platform/network_devices.hpp"
#include "platform/resolver.hpp"
#include "platform/system_info.hpp"

namespace skymeter::network {

struct LocalInterface {
  std::string name;
  std::string address;
  std::string network;  // "192.168.1.0/24"
  std::string type;     // "Physical", "VPN" or "Virtual"

  bool operator==(const LocalInterface&) const = default;
};

// The record of the API: name, address, network, type.
Json to_json(const LocalInterface& interface);

// The kernel's facts of the device under a name; nullopt when it has none for this process.
using DeviceFactsQuery = std::function<std::optional<platform::NetworkDeviceFacts>(std::string_view name)>;

// What this side asks of the operating system; tests hand in their own.
struct NetworkSystem {
  std::function<std::vector<platform::InterfaceAddress>()> interface_addresses;
  // The report of "ipconfig"; nullopt when the tool cannot be started, which is always so on Linux.
  std::function<std::optional<std::string>()> ipconfig_report;
  std::function<std::optional<std::string>()> host_name;
  std::function<std::optional<std::vector<std::string>>(std::string_view name, platform::AddressFamily family)> resolve;
  std::function<std::optional<std::string>(std::string_view host, int port, platform::AddressFamily family,
                                           double timeout_seconds)>
      udp_source_address;
  std::function<platform::SystemIdentity()> system_identity;
  // Empty where the system keeps no such facts: the names alone then tell the kinds.
  DeviceFactsQuery device_facts;
};

// The real operating system.
const NetworkSystem& system_network();

// "Virtual", "VPN" or "Physical" from the terms found in the lower-cased name.
std::string interface_type(std::string_view name);

// The kind of a device of this machine from the kernel's facts: "Physical" with hardware behind it;
// "VPN" for tun and tap devices, WireGuard and IP tunnels; the name's words for VLANs, bonds and PPP
// links, which carry the traffic of a link the facts do not show; "Virtual" for every other device
// the kernel made itself (bridges, veth pairs, macvlan, vxlan, dummy). Without facts, the name's words.
std::string device_interface_type(const std::optional<platform::NetworkDeviceFacts>& facts, std::string_view name);

// One detection's entries keyed by address; a later step that reports an address replaces it.
using InterfaceTable = std::map<std::string, LocalInterface>;

// The interface step of detection: every IPv4 address of an interface that is up and running,
// not loopback and not link-local (169.254/16), under the interface's name, of the kind that
// device_interface_type gives for the kernel's facts of it (none when `device_facts` is empty).
void add_system_interfaces(const std::vector<platform::InterfaceAddress>& addresses, InterfaceTable& found,
                           const DeviceFactsQuery& device_facts = {});

// The "ipconfig" step of detection on the tool's report text.
void add_ipconfig_interfaces(std::string_view report, InterfaceTable& found);

// The entries of one detection in their order: Physical, VPN, Virtual; then the lower-cased name
// by code point; then the address text.
std::vector<LocalInterface> sorted_interfaces(const InterfaceTable& found);

std::vector<LocalInterface> local_interfaces(const NetworkSystem& system = system_network());

// The non-loopback IPv4 addresses of the host's own name, sorted as text; empty when the look-up fails.
std::vector<std::string> local_server_info_addresses_only(const NetworkSystem& system = system_network());

// The reply of GET "/api/server/info": addresses, primary_address, interfaces, platform.
Json local_server_info(const NetworkSystem& system = system_network());

// The system name, release and machine joined by "-" ("Linux-6.1.0-18-amd64-x86_64").
std::string platform_text(const platform::SystemIdentity& identity);

// The address of the interface named by the configuration's network_interface (trimmed, compared
// exactly), else of the first interface, else the empty text.
std::string selected_interface_address(const Json& config, const NetworkSystem& system = system_network());

// True for a destination on this machine's loopback: an address of 127.0.0.0/8, ::1 in any of its
// spellings, the IPv4-mapped form of a 127 address, each also with a "%" scope; or the name
// "localhost" or a name ending in ".localhost", in any letter case, with or without a final dot.
// Nothing is resolved, so other names that lead to a loopback address are not recognised.
bool is_loopback_destination(std::string_view host);

// The local address the system would send from towards the destination, without a "%" scope; the
// empty text when the system refuses. An invalid destination fails as validate_host does.
std::string route_local_ip(const Json& destination, const NetworkSystem& system = system_network());

}  // namespace skymeter::network
