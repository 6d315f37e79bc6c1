#include "platform/interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace skymeter::platform {

namespace {

std::string dotted(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
  if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace

std::vector<InterfaceAddress> ipv4_interface_addresses() {
  std::vector<InterfaceAddress> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return found;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    InterfaceAddress item;
    item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    item.address = dotted(entry->ifa_addr);
    item.netmask = dotted(entry->ifa_netmask);
    item.up = (entry->ifa_flags & IFF_UP) != 0;
    item.running = (entry->ifa_flags & IFF_RUNNING) != 0;
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    if (!item.address.empty()) found.push_back(std::move(item));
  }
  freeifaddrs(list);
  return found;
}

}  // namespace skymeter::platform
