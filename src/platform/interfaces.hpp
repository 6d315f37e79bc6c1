#pragma once
// The IPv4 addresses of the machine's network interfaces (getifaddrs).

#include <string>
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

}  // namespace skymeter::platform
