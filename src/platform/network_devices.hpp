#pragma once
// What the kernel tells of a network device in /sys/class/net/<name>: the facts that set an adapter
// backed by hardware apart from the devices the kernel makes itself (bridges, veth pairs, tunnels).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace skymeter::platform {

struct NetworkDeviceFacts {
  int index = 0;             // "ifindex"
  bool hardware = false;     // a "device" link: a bus device (PCI, USB, virtio, ...) is behind it
  bool tun = false;          // "tun_flags": a tun or tap device, held by a program in user space
  std::string device_type;   // DEVTYPE of "uevent" ("bridge", "wireguard", "vlan", ...); empty when none
  int link_type = -1;        // "type", the ARPHRD number (1 Ethernet, 512 PPP, 65534 none); -1 when unread
};

// The facts of the device folder `folder` (a /sys/class/net entry, or a tree of a test's own);
// nullopt when the folder or its "ifindex" cannot be read.
std::optional<NetworkDeviceFacts> read_network_device_facts(const std::filesystem::path& folder);

// The facts of the device this process sees under `name`; nullopt when sysfs has no such device, or
// when its entry is another device's, as where sysfs was mounted in another network namespace.
std::optional<NetworkDeviceFacts> network_device_facts(std::string_view name);

}  // namespace skymeter::platform
