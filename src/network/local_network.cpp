/*
 * Builds the node's picture of its own network by asking the functions of a NetworkSystem, so no
 * code here calls the platform except through that struct. Detection fills one table keyed by
 * address in a fixed order: the system's interfaces, then the ipconfig report, whose entries
 * replace equal addresses, then the addresses of the host name, which fill gaps without replacing
 * anything. The sorted result decides the default source address, so a change to the kinds or to
 * their ranking also changes which address is picked. Routing questions go to udp_source_address,
 * and failed look-ups yield empty results rather than errors.
 */
#include "network/local_network.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>

#include "common/regex.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/validators.hpp"
#include "platform/sockets.hpp"

namespace skymeter::network {

namespace {

// The terms must be lower case, because interface_type searches for them as substrings of the
// lower-cased name.
constexpr std::array<std::string_view, 8> virtual_terms = {"virtualbox", "vmware", "hyper-v",  "vethernet",
                                                           "wsl",        "docker", "loopback", "host-only"};
constexpr std::array<std::string_view, 8> vpn_terms = {"nordlynx", "wireguard", "openvpn", "tailscale",
                                                       "zerotier", "tap",       "tun",     "vpn"};

// The address that local_server_info connects to: a public DNS resolver, reached by no datagram.
constexpr std::string_view route_probe_address = "1.1.1.1";
constexpr int route_probe_port = 53;
// route_local_ip connects to the discard port of the destination.
constexpr int route_port = 9;
constexpr double route_timeout_seconds = 1.0;
// Stands in where no usable mask is known: an empty or zero netmask, an ipconfig address whose
// mask line has not been read, and an address found through the host name.
constexpr int default_prefix_length = 24;

// Link types (the kernel's ARPHRD numbers) of devices that carry IP inside IP or without any link
// header: the IP-in-IP, IPv6, SIT and GRE tunnels, and the "none" of WireGuard, tun and IPsec devices.
constexpr std::array<int, 6> tunnel_link_types = {768, 769, 776, 778, 823, 65534};
constexpr int ppp_link_type = 512;
// Kernel-made devices that stand for a link beneath them (a VLAN of an adapter, a bond of adapters,
// a PPP session over a modem or a line), so their kind is that of a link the facts do not show.
constexpr std::array<std::string_view, 3> stacked_device_types = {"vlan", "bond", "ppp"};

template <typename Items, typename Item>
bool holds(const Items& items, const Item& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}

// The rank used by sorted_interfaces; a type other than the first two, "Virtual" included, sorts
// last.
int priority(std::string_view type) {
  if (type == "Physical") return 0;
  if (type == "VPN") return 1;
  return 2;
}

// A dotted IPv4 text as a number; nullopt for anything that is no valid IPv4 address.
std::optional<std::uint32_t> ipv4_value(std::string_view text) {
  // The check has to come before the loop, which subtracts '0' from each character that is not a
  // dot and so relies on seeing digits and dots alone.
  if (text.find(':') != std::string_view::npos || !config::is_ip_address(text)) return std::nullopt;
  std::uint32_t value = 0;
  std::uint32_t octet = 0;
  for (char c : text) {
    if (c == '.') {
      value = (value << 8) | octet;
      octet = 0;
    } else {
      octet = octet * 10 + static_cast<std::uint32_t>(c - '0');
    }
  }
  return (value << 8) | octet;
}

std::string ipv4_text(std::uint32_t value) {
  return std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xff) + "." +
         std::to_string((value >> 8) & 0xff) + "." + std::to_string(value & 0xff);
}

// Expects 0 to 32. Zero is a case of its own because shifting a 32-bit value by 32 is undefined;
// 24 gives 0xffffff00.
std::uint32_t mask_of(int prefix_length) { return prefix_length == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix_length); }

// The prefix length of a mask whose one bits lead (255.255.255.0 gives 24).
std::optional<int> netmask_prefix(std::uint32_t mask) {
  for (int length = 0; length <= 32; ++length) {
    if (mask_of(length) == mask) return length;
  }
  return std::nullopt;
}

// "a.b.c.d/p" with the host bits cleared; nullopt when the address is no IPv4 address.
std::optional<std::string> network_text(std::string_view address, int prefix_length) {
  auto value = ipv4_value(address);
  if (!value || prefix_length < 0 || prefix_length > 32) return std::nullopt;
  return ipv4_text(*value & mask_of(prefix_length)) + "/" + std::to_string(prefix_length);
}

// A mask as ipconfig prints it: a prefix length, a netmask, or a host mask whose one bits trail.
std::optional<int> ipconfig_mask_prefix(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int length = 0;
    for (char c : text) {
      length = length * 10 + (c - '0');
      // Leaving as soon as the number passes 32 also keeps a long run of digits from overflowing
      // the int.
      if (length > 32) return std::nullopt;
    }
    return length;
  }
  auto mask = ipv4_value(text);
  if (!mask) return std::nullopt;
  if (auto length = netmask_prefix(*mask)) return length;
  return netmask_prefix(~*mask);
}

bool is_loopback_ipv4(std::string_view address) {
  auto value = ipv4_value(address);
  return value && (*value >> 24) == 127;
}

bool is_link_local_ipv4(std::string_view address) {
  auto value = ipv4_value(address);
  // Compares the upper 16 bits, the first two octets, with 169.254.
  return value && (*value >> 16) == ((169u << 8) | 254u);
}

bool is_loopback_address(std::string_view address) { return address == "::1" || is_loopback_ipv4(address); }

// Changes the letters A to Z alone, so the bytes of multi-byte UTF-8 characters stay as they are
// and no locale plays a part.
std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// "fe80::1%eth0" becomes "fe80::1". Without a '%' find gives npos, and substr then keeps the whole
// text.
std::string before_zone(std::string_view address) { return std::string(address.substr(0, address.find('%'))); }

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (text[index] != '\n' && text[index] != '\r') continue;
    lines.emplace_back(text.substr(start, index - start));
    // A "\r\n" pair is one line end; without this step it would add an empty line after each line
    // of a Windows report.
    if (text[index] == '\r' && index + 1 < text.size() && text[index + 1] == '\n') ++index;
    start = index + 1;
  }
  // Keeps a last line that has no line end; a text that ends with one gets no extra empty line.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string trim_end(std::string_view text) {
  // Works on code points because a Unicode space can take several bytes in UTF-8, and removing
  // single bytes could leave a broken character.
  std::u32string code_points = to_code_points(text);
  while (!code_points.empty() && is_unicode_space(code_points.back())) code_points.pop_back();
  return from_code_points(code_points);
}

LocalInterface make_interface(std::string name, std::string address, std::string network) {
  // The type has to be read from the name before the name is moved into the record.
  std::string type = interface_type(name);
  return {std::move(name), std::move(address), std::move(network), std::move(type)};
}

LocalInterface make_interface(std::string name, std::string address, std::string network, std::string type) {
  return {std::move(name), std::move(address), std::move(network), std::move(type)};
}

}  // namespace

Json to_json(const LocalInterface& interface) {
  Json record = Json::object();
  record["name"] = interface.name;
  record["address"] = interface.address;
  record["network"] = interface.network;
  record["type"] = interface.type;
  return record;
}

const NetworkSystem& system_network() {
  // Built once on the first call and kept until the program ends, so the reference can serve as
  // the default argument of the detection functions. Its ipconfig_report gives nullopt, so
  // local_interfaces passes over that step with this system.
  static const NetworkSystem system{
      [] { return platform::ipv4_interface_addresses(); },
      []() -> std::optional<std::string> { return std::nullopt; },
      [] { return platform::host_name(); },
      [](std::string_view name, platform::AddressFamily family) {
        return platform::resolve_stream_addresses(name, family);
      },
      [](std::string_view host, int port, platform::AddressFamily family, double timeout_seconds) {
        return platform::udp_source_address(host, port, family, timeout_seconds);
      },
      [] { return platform::system_identity(); },
      [](std::string_view name) { return platform::network_device_facts(name); },
  };
  return system;
}

std::string interface_type(std::string_view name) {
  std::string lowered = to_lower_full(name);
  auto holds_any = [&lowered](const auto& terms) {
    return std::any_of(terms.begin(), terms.end(),
                       [&lowered](std::string_view term) { return lowered.find(term) != std::string::npos; });
  };
  // Virtual terms win over VPN terms: a name holding both "vmware" and "vpn" is "Virtual". A name
  // with none of the terms, such as "eth0", counts as "Physical".
  if (holds_any(virtual_terms)) return "Virtual";
  if (holds_any(vpn_terms)) return "VPN";
  return "Physical";
}

std::string device_interface_type(const std::optional<platform::NetworkDeviceFacts>& facts, std::string_view name) {
  if (!facts) return interface_type(name);
  // The order of the tests matters: hardware settles the kind before the link type or the name is
  // looked at.
  if (facts->hardware) return "Physical";
  if (facts->tun || facts->device_type == "wireguard" || holds(tunnel_link_types, facts->link_type)) return "VPN";
  // A VLAN called "eth0.5" holds no term and becomes "Physical", while a bond called "vpn0"
  // becomes "VPN".
  if (holds(stacked_device_types, std::string_view(facts->device_type)) || facts->link_type == ppp_link_type) return interface_type(name);
  // Here the facts overrule the name: a bridge called "br0" would be "Physical" by its name alone.
  return "Virtual";
}

void add_system_interfaces(const std::vector<platform::InterfaceAddress>& addresses, InterfaceTable& found,
                           const DeviceFactsQuery& device_facts) {
  for (const platform::InterfaceAddress& item : addresses) {
    if (!item.up || !item.running || item.loopback) continue;
    if (is_loopback_ipv4(item.address) || is_link_local_ipv4(item.address)) continue;
    int prefix_length = default_prefix_length;
    if (!item.netmask.empty()) {
      auto mask = ipv4_value(item.netmask);
      std::optional<int> length = mask ? netmask_prefix(*mask) : std::nullopt;
      // A mask with its one bits apart describes no network, so the address is left out.
      if (!length) continue;
      if (*length != 0) prefix_length = *length;
    }
    auto network = network_text(item.address, prefix_length);
    if (!network) continue;
    std::string name = item.name.empty() ? "Network adapter" : item.name;
    std::optional<platform::NetworkDeviceFacts> facts;
    if (device_facts && !item.name.empty()) facts = device_facts(item.name);
    // Worked out ahead of the call below, which moves the name away; the order in which arguments
    // are evaluated is not fixed.
    std::string type = device_interface_type(facts, name);
    found[item.address] = make_interface(std::move(name), item.address, *network, std::move(type));
  }
}

// Walks the report with two pieces of state: the adapter whose section is being read and the last
// address seen in it. An address line adds an entry with the default network, and a following mask
// line corrects that entry.
void add_ipconfig_interfaces(std::string_view report, InterfaceTable& found) {
  static const Regex address_line(R"(IPv4 Address[^:]*:\s*([0-9.]+))");
  static const Regex mask_line(R"(Subnet Mask[^:]*:\s*([0-9.]+))");
  std::string adapter = "Network adapter";
  std::string pending_address;
  for (const std::string& line : split_lines(report)) {
    std::string without_end = trim_end(line);
    // A section heading starts in the first column and ends with a colon, unlike the indented
    // detail lines: "Ethernet adapter Office:" sets the adapter to "Ethernet adapter Office".
    if (!line.empty() && line.front() != ' ' && !without_end.empty() && without_end.back() == ':') {
      adapter = trim_unicode(line);
      while (!adapter.empty() && adapter.back() == ':') adapter.pop_back();
      // Without this, a mask line in the new section could change the network of the previous
      // adapter's address.
      pending_address.clear();
    }
    if (auto match = address_line.search(line)) {
      pending_address = std::string(*match->group(1));
      auto network = network_text(pending_address, default_prefix_length);
      // An address that is no valid IPv4 address ends the step, as the tool's report is not understood.
      if (!network) return;
      // Replaces an entry the system step made for the same address, so the kind then comes from
      // the adapter's name and not from device facts.
      found[pending_address] = make_interface(adapter, pending_address, *network);
      continue;
    }
    if (auto match = mask_line.search(line)) {
      auto entry = found.find(pending_address);
      if (entry == found.end()) continue;
      auto prefix_length = ipconfig_mask_prefix(*match->group(1));
      // An unreadable mask leaves the entry with its default network.
      if (!prefix_length) continue;
      if (auto network = network_text(pending_address, *prefix_length)) entry->second.network = *network;
    }
  }
}

std::vector<LocalInterface> sorted_interfaces(const InterfaceTable& found) {
  struct Keyed {
    int priority;
    std::string lowered_name;
    LocalInterface interface;
  };
  // The lower-cased names are computed once per entry, not again in each comparison.
  std::vector<Keyed> keyed;
  for (const auto& [address, interface] : found) {
    keyed.push_back({priority(interface.type), to_lower_full(interface.name), interface});
  }
  // UTF-8 bytes compare in code-point order, so plain text comparison is the code-point order.
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& left, const Keyed& right) {
    return std::tie(left.priority, left.lowered_name, left.interface.address) <
           std::tie(right.priority, right.lowered_name, right.interface.address);
  });
  std::vector<LocalInterface> sorted;
  for (Keyed& item : keyed) sorted.push_back(std::move(item.interface));
  return sorted;
}

std::vector<LocalInterface> local_interfaces(const NetworkSystem& system) {
  InterfaceTable found;
  add_system_interfaces(system.interface_addresses(), found, system.device_facts);
  if (auto report = system.ipconfig_report()) add_ipconfig_interfaces(*report, found);
  for (const std::string& address : local_server_info_addresses_only(system)) {
    // An address found by the earlier steps keeps its real name and network. The name "Detected
    // network" holds none of the terms, so these entries count as "Physical".
    if (found.contains(address)) continue;
    if (auto network = network_text(address, default_prefix_length)) {
      found[address] = make_interface("Detected network", address, *network);
    }
  }
  return sorted_interfaces(found);
}

std::vector<std::string> local_server_info_addresses_only(const NetworkSystem& system) {
  std::vector<std::string> addresses;
  auto name = system.host_name();
  if (!name) return addresses;
  auto resolved = system.resolve(*name, platform::AddressFamily::ipv4);
  if (!resolved) return addresses;
  for (const std::string& address : *resolved) {
    if (is_loopback_ipv4(address)) continue;
    // A resolver may report the same address more than once.
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

Json local_server_info(const NetworkSystem& system) {
  std::vector<std::string> addresses;
  auto add = [&addresses](std::string address) {
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
      addresses.push_back(std::move(address));
    }
  };
  if (auto name = system.host_name()) {
    if (auto resolved = system.resolve(*name, platform::AddressFamily::any)) {
      for (const std::string& address : *resolved) {
        std::string plain = before_zone(address);
        if (!is_loopback_address(plain)) add(plain);
      }
    }
  }
  // Asking for the route adds the outgoing address even when the host name does not resolve or
  // leads to loopback addresses alone.
  if (auto routed = system.udp_source_address(route_probe_address, route_probe_port, platform::AddressFamily::ipv4,
                                              route_timeout_seconds)) {
    add(before_zone(*routed));
  }
  std::sort(addresses.begin(), addresses.end(), [](const std::string& left, const std::string& right) {
    bool left_ipv6 = left.find(':') != std::string::npos;
    bool right_ipv6 = right.find(':') != std::string::npos;
    return std::tie(left_ipv6, left) < std::tie(right_ipv6, right);
  });

  Json record = Json::object();
  record["addresses"] = Json::array();
  for (const std::string& address : addresses) record["addresses"].push_back(address);
  record["primary_address"] = addresses.empty() ? std::string() : addresses.front();
  record["interfaces"] = Json::array();
  // Detected by separate queries, so this list need not match "addresses": it holds IPv4 entries
  // alone, while "addresses" may hold IPv6 too.
  for (const LocalInterface& interface : local_interfaces(system)) record["interfaces"].push_back(to_json(interface));
  record["platform"] = platform_text(system.system_identity());
  return record;
}

std::string platform_text(const platform::SystemIdentity& identity) {
  std::string text;
  for (const std::string* part : {&identity.system, &identity.release, &identity.machine}) {
    // Empty parts add no separator: "Linux", "" and "x86_64" give "Linux-x86_64".
    if (part->empty()) continue;
    if (!text.empty()) text += "-";
    text += *part;
  }
  return text;
}

std::string selected_interface_address(const Json& config, const NetworkSystem& system) {
  std::vector<LocalInterface> interfaces = local_interfaces(system);
  std::string wanted;
  if (config.is_object() && config.contains("network_interface")) {
    wanted = trim_unicode(text_or_empty(config["network_interface"]));
  }
  for (const LocalInterface& interface : interfaces) {
    // When several addresses share the name, the first in sorted order is taken.
    if (interface.name == wanted) return interface.address;
  }
  // Reached without a setting and also when the named interface is absent at the moment; Physical
  // entries come first in the list.
  return interfaces.empty() ? std::string() : interfaces.front().address;
}

bool is_loopback_destination(std::string_view host) {
  const std::string address = before_zone(host);
  if (is_loopback_ipv4(address)) return true;
  boost::system::error_code error;
  // The overload with an error code reports a host that is no IPv6 address without throwing, so
  // names can go on to the test below.
  const boost::asio::ip::address_v6 ipv6 = boost::asio::ip::make_address_v6(address, error);
  // The mapped test must stand before make_address_v4, which throws for an IPv6 address that is
  // not mapped.
  if (!error) {
    // The kernel takes a mapped 127 address to its loopback as it does the IPv4 address itself.
    return ipv6.is_loopback() ||
           (ipv6.is_v4_mapped() && boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ipv6).to_bytes()[0] == 127);
  }
  std::string name = ascii_lower(host);
  // Takes off one final dot, and leaves the text "." as it is.
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  // The leading dot in the suffix keeps a name like "mylocalhost" from matching.
  return name == "localhost" || name.ends_with(".localhost");
}

std::string route_local_ip(const Json& destination, const NetworkSystem& system) {
  std::string host = config::validate_host(destination, "destination");
  // The scope is cut off first so that a colon inside it cannot turn the family to IPv6.
  platform::AddressFamily family =
      before_zone(host).find(':') != std::string::npos ? platform::AddressFamily::ipv6 : platform::AddressFamily::ipv4;
  // The host keeps its scope here, since a link-local IPv6 destination needs it to name the link;
  // the reply loses its own below.
  auto local = system.udp_source_address(host, route_port, family, route_timeout_seconds);
  return local ? before_zone(*local) : std::string();
}

}  // namespace skymeter::network
