#include "platform/interfaces.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/descriptor.hpp"

namespace skymeter::platform {

namespace {

std::string dotted(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
  if (inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) == nullptr) return {};
  return text;
}

using Ipv4Bytes = std::array<unsigned char, 4>;

// A dotted IPv4 address, also in its mapped IPv6 form ("::ffff:10.0.0.5").
std::optional<Ipv4Bytes> ipv4_bytes(std::string_view text) {
  const std::string terminated(text);
  Ipv4Bytes bytes{};
  if (::inet_pton(AF_INET, terminated.c_str(), bytes.data()) == 1) return bytes;
  in6_addr ipv6{};
  if (::inet_pton(AF_INET6, terminated.c_str(), &ipv6) != 1 || !IN6_IS_ADDR_V4MAPPED(&ipv6)) return std::nullopt;
  std::memcpy(bytes.data(), ipv6.s6_addr + 12, bytes.size());
  return bytes;
}

enum class Answer { yes, no, unanswered };

// The kernel answers a route question within the send; waiting longer only means that it will not.
constexpr std::chrono::milliseconds ROUTE_WAIT{20};

// Whether the kernel's route to the address is a local one: the route a program's packet to it
// takes, which is also the test the kernel makes of a source address a program binds to.
Answer routed_to_this_machine(const Ipv4Bytes& address) {
  const UniqueDescriptor socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (socket.get() < 0) return Answer::unanswered;
  struct {
    nlmsghdr header;
    rtmsg route;
    std::array<char, RTA_SPACE(sizeof(Ipv4Bytes))> attributes;
  } message = {};
  message.header.nlmsg_type = RTM_GETROUTE;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.header.nlmsg_seq = 1;
  message.route.rtm_family = AF_INET;
  message.route.rtm_dst_len = 32;
  auto* destination = reinterpret_cast<rtattr*>(message.attributes.data());
  destination->rta_type = RTA_DST;
  destination->rta_len = static_cast<unsigned short>(RTA_LENGTH(address.size()));
  std::memcpy(RTA_DATA(destination), address.data(), address.size());
  message.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg)) + RTA_SPACE(address.size());

  sockaddr_nl kernel = {};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.get(), &message, message.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(message.header.nlmsg_len)) {
    return Answer::unanswered;
  }
  const auto deadline = std::chrono::steady_clock::now() + ROUTE_WAIT;
  alignas(nlmsghdr) std::array<char, 8192> buffer;
  while (true) {
    const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return Answer::unanswered;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Answer::unanswered;
      pollfd entry{socket.get(), POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return Answer::unanswered;
      continue;
    }
    auto left = static_cast<unsigned int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, left);
         header = NLMSG_NEXT(header, left)) {
      if (header->nlmsg_type == NLMSG_ERROR) {
        if (header->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return Answer::unanswered;
        switch (static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error) {
          // No route, or an unreachable, prohibited or blackhole one: nothing here takes it.
          case -ENETUNREACH:
          case -EHOSTUNREACH:
          case -EACCES:
          case -EINVAL:
            return Answer::no;
          default:
            return Answer::unanswered;
        }
      }
      if (header->nlmsg_type != RTM_NEWROUTE) continue;
      if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return Answer::unanswered;
      return static_cast<const rtmsg*>(NLMSG_DATA(header))->rtm_type == RTN_LOCAL ? Answer::yes : Answer::no;
    }
  }
}

// Whether an interface has the address; interfaces that are down count, since a program may
// still send from their addresses.
Answer held_by_an_interface(const Ipv4Bytes& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return Answer::unanswered;
  Answer found = Answer::no;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (std::memcmp(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, address.data(), address.size()) == 0) {
      found = Answer::yes;
      break;
    }
  }
  freeifaddrs(list);
  return found;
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

AddressPlace address_place(std::string_view address) {
  const std::optional<Ipv4Bytes> binary = ipv4_bytes(address);
  if (!binary) return AddressPlace::unknown;
  const Answer routed = routed_to_this_machine(*binary);
  if (routed == Answer::yes) return AddressPlace::this_machine;
  // A route can be taken away while an interface keeps the address, and the kernel then still
  // lets a program send from it.
  const Answer held = held_by_an_interface(*binary);
  if (held == Answer::yes) return AddressPlace::this_machine;
  if (routed == Answer::no && held == Answer::no) return AddressPlace::elsewhere;
  return AddressPlace::unknown;
}

}  // namespace skymeter::platform
