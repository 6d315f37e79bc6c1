#pragma once
// The machine's network interfaces and its own addresses: the IPv4 addresses of its interfaces
// (getifaddrs), and whether an address is one of this machine's, as its network stack sees it.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace skymeter::platform {

struct InterfaceAddress {
  std::string name;     // the interface name ("eth0")
  std::string address;  // dotted IPv4
  std::string netmask;  // dotted IPv4; empty when the interface reports none
  bool up = false;
  bool running = false;
  bool loopback = false;
};

// Every IPv4 address of every interface, in the system's order; an empty list when the call fails.
std::vector<InterfaceAddress> ipv4_interface_addresses();

enum class AddressPlace {
  this_machine,  // a program of this machine may send from it
  elsewhere,     // neither an interface nor a local route has it
  unknown,       // the kernel could not be asked
};

// Where an IPv4 address (dotted, also in its mapped IPv6 form) lives, as this network namespace sees
// it. An address is this machine's when the kernel routes it to itself (an address of an
// interface, up or down, and every address of a local route, such as all of 127.0.0.0/8 or a range
// routed to the loopback device) or when an interface has it. Other text is unknown.
AddressPlace address_place(std::string_view address);

// The seam through which the look-up can be replaced in tests.
using AddressPlaceQuery = std::function<AddressPlace(std::string_view address)>;

}  // namespace skymeter::platform
