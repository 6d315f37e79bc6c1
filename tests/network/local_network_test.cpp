/*
 * Checks how the node lists its IPv4 interfaces, sorts them into Physical, VPN and Virtual, and
 * finds the local address for a test or a route. A fake machine supplies the answers that would
 * come from the operating system, so a test sets its fields, takes a system from it and compares
 * the outcome as text. The interface list is built in steps: system interfaces, then an ipconfig
 * report, then the addresses of the host name, with one entry for each address and a sort at the
 * end. Smaller tests run single steps on an empty table. Only the last route test asks the real
 * system.
 */
#include "network/local_network.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "platform/files.hpp"
#include "support/fake_sysfs.hpp"

namespace skymeter::network {
namespace {

using platform::AddressFamily;
using platform::InterfaceAddress;
using ::testing::ElementsAre;

std::string wire(const Json& value) { return to_wire_json(value); }

// A machine described by the test: every answer comes from these fields.
struct FakeMachine {
  std::vector<InterfaceAddress> interfaces;
  // Absent means that there is no ipconfig report to read, which is the normal case in these
  // tests.
  std::optional<std::string> ipconfig;
  std::optional<std::string> name = "node-7";
  // An empty list is a lookup that found nothing, while an absent value is a lookup that failed.
  // The fake ignores the name it is asked for, so only these fields decide the answer.
  std::optional<std::vector<std::string>> ipv4_addresses = std::vector<std::string>{};
  std::optional<std::vector<std::string>> any_addresses = std::vector<std::string>{};
  // The local address that a connection would start from; absent stands for a destination without
  // a route.
  std::optional<std::string> routed;
  platform::SystemIdentity identity{"Linux", "6.1.0-18-amd64", "#1 SMP", "x86_64"};
  // The kernel's facts by device name; a name without an entry has none.
  std::map<std::string, platform::NetworkDeviceFacts, std::less<>> devices;

  struct Connect {
    std::string host;
    int port;
    AddressFamily family;
    double timeout_seconds;
  };
  // Mutable because system() is const, so its lambdas see a const machine but still have to log
  // the connections.
  mutable std::vector<Connect> connects;

  // The lambdas hold a pointer to the machine and read its fields when they are called. A test may
  // therefore change a field after taking a system, but the machine has to outlive it.
  NetworkSystem system() const {
    return NetworkSystem{
        [this] { return interfaces; },
        [this] { return ipconfig; },
        [this] { return name; },
        [this](std::string_view, AddressFamily family) {
          return family == AddressFamily::ipv4 ? ipv4_addresses : any_addresses;
        },
        [this](std::string_view host, int port, AddressFamily family, double timeout_seconds) {
          // The host is copied into a string because the view may point to text that is gone when
          // the test looks at the log.
          connects.push_back({std::string(host), port, family, timeout_seconds});
          return routed;
        },
        [this] { return identity; },
        [this](std::string_view name) -> std::optional<platform::NetworkDeviceFacts> {
          // The map uses std::less<>, so it can be searched with a string_view without building a
          // string first.
          auto found = devices.find(name);
          // Without facts the kind of the interface has to come from its name, so tests that leave
          // devices empty use the name rules.
          if (found == devices.end()) return std::nullopt;
          return found->second;
        },
    };
  }
};

// The three flags are up, running and loopback, in that order, so this is an address in normal
// use. Rows that need another state write the braces themselves.
InterfaceAddress up(std::string name, std::string address, std::string netmask = "255.255.255.0") {
  return {std::move(name), std::move(address), std::move(netmask), true, true, false};
}

// Puts one interface on one line as name|address|network|type, so that a failed comparison shows
// the whole list in readable form.
std::vector<std::string> texts(const std::vector<LocalInterface>& interfaces) {
  std::vector<std::string> out;
  for (const LocalInterface& interface : interfaces) {
    out.push_back(interface.name + "|" + interface.address + "|" + interface.network + "|" + interface.type);
  }
  return out;
}

struct TypeCase {
  const char* name;
  const char* expected;
};

// Letter case does not matter, and a term may stand anywhere in the name: "Stapler" is a VPN
// because it contains "tap". "vEthernet (WireGuard)" matches terms of both kinds and comes out as
// Virtual. A name without a known term is Physical, which also covers "lo" and "wg0"; the name
// alone cannot tell that wg0 is a tunnel.
TEST(InterfaceType, TermsAreSubstringsAndVirtualWins) {
  const TypeCase cases[] = {
      {"Ethernet", "Physical"},
      {"eth0", "Physical"},
      {"Wi-Fi", "Physical"},
      {"Detected network", "Physical"},
      {"Network adapter", "Physical"},
      {"lo", "Physical"},
      {"vEthernet (Default Switch)", "Virtual"},
      {"VETHERNET", "Virtual"},
      {"Hyper-V Virtual Ethernet Adapter", "Virtual"},
      {"hyper-v", "Virtual"},
      {"VirtualBox Host-Only Network", "Virtual"},
      {"VMware Network Adapter VMnet8", "Virtual"},
      {"docker0", "Virtual"},
      {"Loopback Pseudo-Interface 1", "Virtual"},
      {"vEthernet (WireGuard)", "Virtual"},
      {"vEthernet (WSL)", "Virtual"},
      {"WireGuard Tunnel", "VPN"},
      {"Local Area Connection* 12 Tunneling", "VPN"},
      {"tun0", "VPN"},
      {"tap0", "VPN"},
      {"Stapler", "VPN"},
      {"NordLynx", "VPN"},
      {"OpenVPN Data Channel Offload", "VPN"},
      {"Tailscale", "VPN"},
      {"ZeroTier One", "VPN"},
      {"wg0", "Physical"},
  };
  for (const TypeCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(interface_type(row.name), row.expected);
  }
}

// Called with false alone it describes a device without hardware, tun mark or device type, which
// the rows below expect to be Virtual. The other arguments each add one fact that can change this.
platform::NetworkDeviceFacts facts(bool hardware, bool tun = false, std::string device_type = "", int link_type = 1) {
  return {3, hardware, tun, std::move(device_type), link_type};
}

struct DeviceTypeCase {
  const char* label;
  std::optional<platform::NetworkDeviceFacts> facts;
  const char* name;
  const char* expected;
};

// Hardware settles the matter first, so "docker-uplink" on a bus is Physical. Next, a tun mark,
// the wireguard type or one of the tunnel link types gives VPN. VLAN, bond and PPP devices are
// judged by name, so "eth0.100" is Physical but "vpn-vlan" is VPN. Other devices made by the
// kernel are Virtual, even one called "vpn-overlay". The name "br-5f2a3c" shows the difference the
// facts make: Virtual with them, Physical without.
TEST(DeviceInterfaceType, TheKernelsFactsDecideAndTheNameOnlyWhereTheyCannot) {
  const DeviceTypeCase cases[] = {
      {"adapter on a bus", facts(true), "enp3s0", "Physical"},
      {"adapter on a bus whatever its name", facts(true), "docker-uplink", "Physical"},
      {"wireless adapter", facts(true, false, "wlan"), "wlp2s0", "Physical"},
      {"bridge of a container network", facts(false, false, "bridge"), "br-5f2a3c", "Virtual"},
      {"libvirt bridge", facts(false, false, "bridge"), "virbr0", "Virtual"},
      {"LXC bridge", facts(false, false, "bridge"), "lxcbr0", "Virtual"},
      {"CNI bridge", facts(false, false, "bridge"), "cni0", "Virtual"},
      {"veth end", facts(false), "veth12ab", "Virtual"},
      {"macvlan", facts(false), "macvlan0", "Virtual"},
      {"vxlan", facts(false, false, "vxlan"), "flannel.1", "Virtual"},
      {"kernel-made device named like a VPN", facts(false), "vpn-overlay", "Virtual"},
      {"tun device", facts(false, true, "", 65534), "tun0", "VPN"},
      {"tun device of any name", facts(false, true, "", 65534), "tailscale0", "VPN"},
      {"tap device", facts(false, true), "zt3jnwghuq", "VPN"},
      {"WireGuard", facts(false, false, "wireguard", 65534), "wg0", "VPN"},
      {"IPsec interface", facts(false, false, "", 65534), "ipsec0", "VPN"},
      {"GRE tunnel", facts(false, false, "", 778), "gre1", "VPN"},
      {"IP-in-IP tunnel", facts(false, false, "", 768), "ipip0", "VPN"},
      {"SIT tunnel", facts(false, false, "", 776), "sit1", "VPN"},
      {"VLAN of an adapter", facts(false, false, "vlan"), "eth0.100", "Physical"},
      {"VLAN named for a VPN", facts(false, false, "vlan"), "vpn-vlan", "VPN"},
      {"bond of adapters", facts(false, false, "bond"), "bond0", "Physical"},
      {"PPP link", facts(false, false, "ppp", 512), "ppp0", "Physical"},
      {"PPP link without a device type", facts(false, false, "", 512), "ppp1", "Physical"},
      {"no facts: the name's words", std::nullopt, "docker0", "Virtual"},
      {"no facts for a plain name", std::nullopt, "br-5f2a3c", "Physical"},
      {"no facts for a tunnel name", std::nullopt, "tun0", "VPN"},
  };
  for (const DeviceTypeCase& row : cases) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(device_interface_type(row.facts, row.name), row.expected);
  }
}

// An absent expected value means that the address must not enter the table at all.
struct SystemInterfaceCase {
  const char* name;
  InterfaceAddress address;
  std::optional<std::string> expected;  // name|address|network|type
};

TEST(SystemInterfaces, KeepsUsableIpv4AddressesWithTheirNetworks) {
  const SystemInterfaceCase cases[] = {
      {"plain adapter", up("eth0", "192.168.1.20"), "eth0|192.168.1.20|192.168.1.0/24|Physical"},
      {"prefix from the netmask", up("eth0", "172.28.150.7", "255.255.240.0"),
       "eth0|172.28.150.7|172.28.144.0/20|Physical"},
      {"single address network", up("wg0", "10.9.0.2", "255.255.255.255"), "wg0|10.9.0.2|10.9.0.2/32|Physical"},
      {"no netmask gives 24", up("tun0", "10.8.0.6", ""), "tun0|10.8.0.6|10.8.0.0/24|VPN"},
      {"netmask of zero gives 24", up("eth1", "10.1.2.3", "0.0.0.0"), "eth1|10.1.2.3|10.1.2.0/24|Physical"},
      {"no name", up("", "10.1.2.3"), "Network adapter|10.1.2.3|10.1.2.0/24|Physical"},
      {"mask with gaps", up("eth0", "10.1.2.3", "255.0.255.0"), std::nullopt},
      {"down", {"eth0", "10.1.2.3", "255.255.255.0", false, true, false}, std::nullopt},
      {"not running", {"eth0", "10.1.2.3", "255.255.255.0", true, false, false}, std::nullopt},
      {"loopback flag", {"lo", "10.1.2.3", "255.0.0.0", true, true, true}, std::nullopt},
      {"loopback address", up("dummy0", "127.0.1.1", "255.0.0.0"), std::nullopt},
      {"link-local address", up("eth0", "169.254.10.20", "255.255.0.0"), std::nullopt},
      {"not an IPv4 text", up("eth0", "10.1.2", "255.255.255.0"), std::nullopt},
  };
  for (const SystemInterfaceCase& row : cases) {
    SCOPED_TRACE(row.name);
    // A fresh table for each row keeps an address of an earlier row from appearing in the next.
    InterfaceTable found;
    add_system_interfaces({row.address}, found);
    std::vector<std::string> expected;
    if (row.expected) expected.push_back(*row.expected);
    EXPECT_EQ(texts(sorted_interfaces(found)), expected);
  }
}

TEST(IpconfigReport, ReadsAWindowsReport) {
  std::string report = platform::read_file(std::string(SKYMETER_TEST_DATA_DIR) + "/network/ipconfig_windows.txt");
  InterfaceTable found;

  add_ipconfig_interfaces(report, found);

  EXPECT_THAT(texts(sorted_interfaces(found)),
              ElementsAre("Ethernet adapter Ethernet|192.168.1.20|192.168.1.0/24|Physical",
                          "Ethernet adapter Ethernet 2|169.254.83.107|169.254.0.0/16|Physical",
                          "Unknown adapter OpenVPN Connect DCO Adapter|10.8.0.6|10.8.0.4/30|VPN",
                          "Ethernet adapter vEthernet (WSL)|172.28.144.1|172.28.144.0/20|Virtual"));
}

// The reports are short texts written in the row, and expected lists the interfaces in sorted
// order, not in the order of the report.
struct IpconfigCase {
  const char* name;
  const char* report;
  std::vector<std::string> expected;
};

// A heading is a line that does not start with a space and ends with a colon once trailing spaces
// are gone. A leading tab does not stop it from being one, but a leading space does. Addresses
// take the name of the latest heading, or "Network adapter" before the first one.
TEST(IpconfigReport, HeadingsAddressesAndMasks) {
  const IpconfigCase cases[] = {
      {"address before any heading",
       "   IPv4 Address. . . : 10.0.0.5\n",
       {"Network adapter|10.0.0.5|10.0.0.0/24|Physical"}},
      {"heading colons and spaces removed",
       "Ethernet adapter LAN:: \n   IPv4 Address. . : 10.0.0.5\n",
       {"Ethernet adapter LAN|10.0.0.5|10.0.0.0/24|Physical"}},
      {"indented line ending in a colon is no heading",
       "Ethernet adapter LAN:\n   Tunnel adapter X:\n   IPv4 Address. . : 10.0.0.5\n",
       {"Ethernet adapter LAN|10.0.0.5|10.0.0.0/24|Physical"}},
      {"line not ending in a colon is no heading",
       "Ethernet adapter LAN:\nTunnel adapter X: up\n   IPv4 Address. . : 10.0.0.5\n",
       {"Ethernet adapter LAN|10.0.0.5|10.0.0.0/24|Physical"}},
      {"tab-indented line ending in a colon is a heading",
       "\tTunnel adapter X:\n   IPv4 Address. . : 10.0.0.5\n",
       {"Tunnel adapter X|10.0.0.5|10.0.0.0/24|VPN"}},
      {"netmask", "A:\n IPv4 Address: 10.1.2.3\n Subnet Mask: 255.255.0.0\n", {"A|10.1.2.3|10.1.0.0/16|Physical"}},
      {"prefix length as mask", "A:\n IPv4 Address: 10.1.2.3\n Subnet Mask: 8\n", {"A|10.1.2.3|10.0.0.0/8|Physical"}},
      {"prefix length 32", "A:\n IPv4 Address: 10.1.2.3\n Subnet Mask: 32\n", {"A|10.1.2.3|10.1.2.3/32|Physical"}},
      {"host mask", "A:\n IPv4 Address: 10.1.2.3\n Subnet Mask: 0.0.0.255\n", {"A|10.1.2.3|10.1.2.0/24|Physical"}},
      {"invalid mask keeps 24",
       "A:\n IPv4 Address: 10.1.2.3\n Subnet Mask: 255.0.255.0\n",
       {"A|10.1.2.3|10.1.2.0/24|Physical"}},
      {"prefix length over 32 keeps 24",
       "A:\n IPv4 Address: 10.1.2.3\n Subnet Mask: 33\n",
       {"A|10.1.2.3|10.1.2.0/24|Physical"}},
      {"mask after a new heading applies to nothing",
       "A:\n IPv4 Address: 10.1.2.3\nB:\n Subnet Mask: 255.255.0.0\n",
       {"A|10.1.2.3|10.1.2.0/24|Physical"}},
      {"mask applies to the latest address",
       "A:\n IPv4 Address: 10.1.2.3\n IPv4 Address: 10.9.9.9\n Subnet Mask: 255.0.0.0\n",
       {"A|10.1.2.3|10.1.2.0/24|Physical", "A|10.9.9.9|10.0.0.0/8|Physical"}},
      {"loopback and link-local stay",
       "A:\n IPv4 Address: 127.0.0.1\n Autoconfiguration IPv4 Address: 169.254.1.1\n",
       {"A|127.0.0.1|127.0.0.0/24|Physical", "A|169.254.1.1|169.254.1.0/24|Physical"}},
      {"an invalid address ends the step",
       "A:\n IPv4 Address: 10.1.2.3\nB:\n IPv4 Address: 10.1.2.999\nC:\n IPv4 Address: 10.7.7.7\n",
       {"A|10.1.2.3|10.1.2.0/24|Physical"}},
      {"carriage returns alone end lines",
       "A:\r IPv4 Address: 10.1.2.3\r Subnet Mask: 255.255.0.0\r",
       {"A|10.1.2.3|10.1.0.0/16|Physical"}},
      {"empty report", "", {}},
  };
  for (const IpconfigCase& row : cases) {
    SCOPED_TRACE(row.name);
    InterfaceTable found;
    add_ipconfig_interfaces(row.report, found);
    EXPECT_EQ(texts(sorted_interfaces(found)), row.expected);
  }
}

TEST(LocalInterfaces, LaterStepsReplaceEarlierEntriesAndHostAddressesFillIn) {
  FakeMachine machine;
  machine.interfaces = {up("Ethernet", "192.168.1.20", "255.255.0.0"), up("eth9", "10.5.5.5")};
  machine.ipconfig = "Ethernet adapter LAN:\n   IPv4 Address. . : 192.168.1.20\n";
  machine.ipv4_addresses = std::vector<std::string>{"10.5.5.5", "127.0.1.1", "172.16.0.9", "169.254.7.7"};

  std::vector<LocalInterface> interfaces = local_interfaces(machine.system());

  EXPECT_THAT(texts(interfaces),
              ElementsAre("Detected network|169.254.7.7|169.254.7.0/24|Physical",
                          "Detected network|172.16.0.9|172.16.0.0/24|Physical", "eth9|10.5.5.5|10.5.5.0/24|Physical",
                          "Ethernet adapter LAN|192.168.1.20|192.168.1.0/24|Physical"));
}

TEST(LocalInterfaces, OrderIsTypeThenCaselessNameThenAddressText) {
  FakeMachine machine;
  machine.interfaces = {up("vEthernet (WSL)", "172.20.0.1"),
                        up("tun0", "10.8.0.2"),
                        up("Wi-Fi", "10.0.0.9"),
                        up("wi-fi", "10.0.0.10"),
                        up("Ethernet", "192.168.1.5"),
                        up("Zeta", "10.0.1.1"),
                        up("docker0", "172.17.0.1"),
                        up("WireGuard Tunnel", "10.6.0.1")};

  EXPECT_THAT(
      texts(local_interfaces(machine.system())),
      ElementsAre("Ethernet|192.168.1.5|192.168.1.0/24|Physical", "wi-fi|10.0.0.10|10.0.0.0/24|Physical",
                  "Wi-Fi|10.0.0.9|10.0.0.0/24|Physical", "Zeta|10.0.1.1|10.0.1.0/24|Physical",
                  "tun0|10.8.0.2|10.8.0.0/24|VPN", "WireGuard Tunnel|10.6.0.1|10.6.0.0/24|VPN",
                  "docker0|172.17.0.1|172.17.0.0/24|Virtual", "vEthernet (WSL)|172.20.0.1|172.20.0.0/24|Virtual"));
}

TEST(LocalInterfaces, KindsComeFromTheKernelsDeviceFolders) {
  using skymeter::testing::FakeDevice;
  skymeter::testing::FakeSysfs sysfs;
  // There is deliberately no folder for docker0, which has an address below, so this one interface
  // has to be judged by its name.
  for (const FakeDevice& device : std::vector<FakeDevice>{
           {.name = "br-5f2a3c", .index = 4, .device_type = "bridge", .bridge = true},
           {.name = "enp3s0", .index = 2, .hardware = true},
           {.name = "veth12ab", .index = 5, .link_index = 6},
           {.name = "virbr0", .index = 6, .device_type = "bridge", .bridge = true},
           {.name = "tun0", .index = 7, .link_type = 65534, .tun_flags = "0x1001"},
           {.name = "wg0", .index = 8, .link_type = 65534, .device_type = "wireguard"},
           {.name = "eth0.100", .index = 9, .device_type = "vlan", .link_index = 2},
       }) {
    sysfs.add(device);
  }
  FakeMachine machine;
  machine.interfaces = {up("br-5f2a3c", "172.18.0.1"), up("enp3s0", "192.168.1.20"), up("veth12ab", "10.200.0.1"),
                        up("virbr0", "192.168.122.1"), up("tun0", "10.8.0.6"),    up("wg0", "10.6.0.2"),
                        up("eth0.100", "10.100.0.5"),   up("docker0", "172.17.0.1")};
  // This is a copy of the functions, so replacing one of them leaves the machine itself as it was.
  // The new one reads the folders through the real reader and captures sysfs by reference, so
  // sysfs has to stay alive.
  NetworkSystem system = machine.system();
  system.device_facts = [&sysfs](std::string_view name) {
    return platform::read_network_device_facts(sysfs.root() / std::string(name));
  };

  EXPECT_THAT(texts(local_interfaces(system)),
              ElementsAre("enp3s0|192.168.1.20|192.168.1.0/24|Physical", "eth0.100|10.100.0.5|10.100.0.0/24|Physical",
                          "tun0|10.8.0.6|10.8.0.0/24|VPN", "wg0|10.6.0.2|10.6.0.0/24|VPN",
                          "br-5f2a3c|172.18.0.1|172.18.0.0/24|Virtual",
                          // Without a device folder the name's words tell the kind.
                          "docker0|172.17.0.1|172.17.0.0/24|Virtual", "veth12ab|10.200.0.1|10.200.0.0/24|Virtual",
                          "virbr0|192.168.122.1|192.168.122.0/24|Virtual"));
  // The bridge sorts before the adapter by name, but a test's default source is the adapter's.
  EXPECT_EQ(selected_interface_address(parse_json("{}"), system), "192.168.1.20");
  // A configured name is followed whatever the type of the interface, so a bridge can still be
  // chosen on request.
  EXPECT_EQ(selected_interface_address(parse_json(R"({"network_interface": "br-5f2a3c"})"), system), "172.18.0.1");
}

TEST(LocalInterfaces, WithoutInterfacesOnlyTheHostNameAddressesRemain) {
  FakeMachine machine;
  machine.ipv4_addresses = std::vector<std::string>{"10.1.1.1"};
  EXPECT_THAT(texts(local_interfaces(machine.system())), ElementsAre("Detected network|10.1.1.1|10.1.1.0/24|Physical"));

  // A failed lookup has to give an empty list and not an error.
  machine.ipv4_addresses = std::nullopt;
  EXPECT_TRUE(local_interfaces(machine.system()).empty());

  // The addresses are put back first, so that only the missing host name can explain the empty
  // list.
  machine.ipv4_addresses = std::vector<std::string>{"10.1.1.1"};
  machine.name = std::nullopt;
  EXPECT_TRUE(local_interfaces(machine.system()).empty());
}

TEST(HostNameAddresses, AreSortedWithoutLoopbackOrRepeats) {
  FakeMachine machine;
  machine.ipv4_addresses = std::vector<std::string>{"192.168.1.9", "127.0.0.1",   "10.0.0.10", "169.254.1.1",
                                                    "10.0.0.9",    "192.168.1.9", "127.0.1.1"};

  EXPECT_THAT(local_server_info_addresses_only(machine.system()),
              ElementsAre("10.0.0.10", "10.0.0.9", "169.254.1.1", "192.168.1.9"));
}

TEST(LocalServerInfo, GathersAddressesInterfacesAndPlatform) {
  FakeMachine machine;
  machine.interfaces = {up("eth0", "192.168.1.20")};
  machine.any_addresses = std::vector<std::string>{"fe80::1%eth0", "192.168.1.20", "::1",     "127.0.1.1",
                                                   "2001:db8::5",  "10.0.0.3",     "fe80::1", "169.254.3.3"};
  machine.routed = "192.168.1.20";

  Json info = local_server_info(machine.system());

  EXPECT_EQ(wire(info),
            R"({"addresses":["10.0.0.3","169.254.3.3","192.168.1.20","2001:db8::5","fe80::1"],)"
            R"("primary_address":"10.0.0.3",)"
            R"("interfaces":[{"name":"eth0","address":"192.168.1.20","network":"192.168.1.0/24","type":"Physical"}],)"
            R"("platform":"Linux-6.1.0-18-amd64-x86_64"})");
  // Guards the index below. The first connection asks for the route over IPv4, and the address it
  // reports is the one added to the list.
  ASSERT_FALSE(machine.connects.empty());
  EXPECT_EQ(machine.connects[0].host, "1.1.1.1");
  EXPECT_EQ(machine.connects[0].port, 53);
  EXPECT_EQ(machine.connects[0].family, AddressFamily::ipv4);
}

// The interface list does not feed the address list: eth0 is reported with its address, yet
// addresses stays empty. The primary address is then an empty string and not a missing key.
TEST(LocalServerInfo, OnlyLoopbackAndNoRouteGiveNoAddresses) {
  FakeMachine machine;
  machine.interfaces = {up("eth0", "192.168.1.20")};
  machine.any_addresses = std::vector<std::string>{"127.0.0.1", "::1"};

  Json info = local_server_info(machine.system());

  EXPECT_EQ(wire(info["addresses"]), "[]");
  EXPECT_EQ(info["primary_address"], "");
  EXPECT_EQ(info["interfaces"].size(), 1u);
  EXPECT_EQ(info["platform"], "Linux-6.1.0-18-amd64-x86_64");
}

// The loopback filter applies to the addresses of the host name, not to the routed one. With no
// host name set, the routed address is the only source left.
TEST(LocalServerInfo, TheRoutedAddressIsAddedEvenWhenLoopback) {
  FakeMachine machine;
  machine.name = std::nullopt;
  machine.routed = "127.0.0.1";

  EXPECT_EQ(wire(local_server_info(machine.system())["addresses"]), R"(["127.0.0.1"])");
}

// The version text is never used. An empty part is left out together with its hyphen, so there is
// no double hyphen when the release is missing.
TEST(PlatformText, JoinsSystemReleaseAndMachine) {
  EXPECT_EQ(platform_text({"Linux", "6.1.0-18-amd64", "#1 SMP PREEMPT_DYNAMIC", "x86_64"}),
            "Linux-6.1.0-18-amd64-x86_64");
  EXPECT_EQ(platform_text({"Linux", "", "", "aarch64"}), "Linux-aarch64");
  EXPECT_EQ(platform_text({}), "");
}

struct SelectionCase {
  const char* name;
  const char* config;
  const char* expected;
};

// Spaces around the configured name are removed, but after that it has to match exactly, in case
// and inner spaces. When nothing matches, the first interface in sorted order is used: that is
// "Ethernet", though tun0 comes first in the machine's own list.
TEST(SelectedInterfaceAddress, ChoosesTheConfiguredAdapterElseTheFirst) {
  FakeMachine machine;
  machine.interfaces = {up("tun0", "10.8.0.2"), up("Ethernet 2", "192.168.5.5"), up("Ethernet", "192.168.1.5")};
  const SelectionCase cases[] = {
      {"configured name", R"({"network_interface": "tun0"})", "10.8.0.2"},
      {"configured name with spaces around", R"({"network_interface": "  Ethernet 2 "})", "192.168.5.5"},
      {"other letter case matches nothing", R"({"network_interface": "TUN0"})", "192.168.1.5"},
      {"inner spaces count", R"({"network_interface": "Ethernet  2"})", "192.168.1.5"},
      {"empty setting", R"({"network_interface": ""})", "192.168.1.5"},
      {"null setting", R"({"network_interface": null})", "192.168.1.5"},
      {"no setting", R"({})", "192.168.1.5"},
      {"configuration not an object", R"([])", "192.168.1.5"},
  };
  for (const SelectionCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(selected_interface_address(parse_json(row.config), machine.system()), row.expected);
  }
  // With no interface to fall back on, even a configured name gives an empty string.
  machine.interfaces.clear();
  EXPECT_EQ(selected_interface_address(parse_json(R"({"network_interface": "tun0"})"), machine.system()), "");
}

TEST(IsLoopbackDestination, LoopbackAddressesAndLocalhostNamesWithoutResolving) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.8.9.10", true},
      {"127.255.255.255", true},
      {"::1", true},
      {"0:0:0:0:0:0:0:1", true},
      {"0::0:1", true},
      {"::0001", true},
      {"::1%lo", true},
      {"::ffff:127.0.0.1", true},
      {"::FFFF:127.1.2.3", true},
      {"0:0:0:0:0:ffff:7f00:1", true},
      {"localhost", true},
      {"LocalHost", true},
      {"localhost.", true},
      {"printer.localhost", true},
      {"a.b.LOCALHOST.", true},
      {"128.0.0.1", false},
      {"10.127.0.1", false},
      {"126.255.255.255", false},
      {"192.0.2.10", false},
      {"::", false},
      {"::2", false},
      {"1::1", false},
      {"::127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"fe80::1%lo", false},
      {"mylocalhost", false},
      {"localhost.example", false},
      {"localhost-1", false},
      {"127.1", false},
      {"vm.example.com", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.host);
    EXPECT_EQ(is_loopback_destination(row.host), row.loopback);
  }
}

// The field routed is what the machine reports and expected is what the caller gets; they differ
// when a zone is cut or there is no route.
struct RouteCase {
  const char* name;
  Json destination;
  std::optional<std::string> routed;
  std::string connected_host;
  AddressFamily family;
  std::string expected;
};

// Only an IPv6 address is connected to over IPv6; host names go over IPv4. The zone stays in the
// host that is connected to, because a link-local address needs it to name the interface, but it
// is cut from the result. A missing route and an unknown name both give an empty string and not an
// error.
TEST(RouteLocalIp, ConnectsTowardsTheDestinationOfItsFamily) {
  const RouteCase cases[] = {
      {"IPv4 address", "192.0.2.10", "192.168.1.20", "192.0.2.10", AddressFamily::ipv4, "192.168.1.20"},
      {"trimmed host name", "  iperf.example.net ", "192.168.1.20", "iperf.example.net", AddressFamily::ipv4,
       "192.168.1.20"},
      {"IPv6 address", "2001:db8::7", "2001:db8::1", "2001:db8::7", AddressFamily::ipv6, "2001:db8::1"},
      {"IPv6 with a zone", "fe80::7%eth0", "fe80::1%eth0", "fe80::7%eth0", AddressFamily::ipv6, "fe80::1"},
      {"no route", "192.0.2.10", std::nullopt, "192.0.2.10", AddressFamily::ipv4, ""},
      {"name that does not resolve", "no-such-host.invalid", std::nullopt, "no-such-host.invalid", AddressFamily::ipv4,
       ""},
  };
  for (const RouteCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakeMachine machine;
    machine.routed = row.routed;

    EXPECT_EQ(route_local_ip(row.destination, machine.system()), row.expected);

    // One attempt only: a failed connection is not repeated with the other family.
    ASSERT_EQ(machine.connects.size(), 1u);
    EXPECT_EQ(machine.connects[0].host, row.connected_host);
    EXPECT_EQ(machine.connects[0].port, 9);
    EXPECT_EQ(machine.connects[0].family, row.family);
    EXPECT_EQ(machine.connects[0].timeout_seconds, 1.0);
  }
}

// A null value and a text of spaces both count as missing. Brackets and inner spaces fail on their
// characters, while a port after the address passes that check and fails as a name.
TEST(RouteLocalIp, AnInvalidDestinationFailsWithTheValidatorMessage) {
  const std::pair<Json, const char*> cases[] = {
      {nullptr, "destination is required"},
      {"   ", "destination is required"},
      {"host name", "destination contains unsupported characters"},
      {"[2001:db8::1]", "destination contains unsupported characters"},
      {"-bad-", "destination is not a valid address or hostname"},
      {"10.0.0.1:5201", "destination is not a valid address or hostname"},
  };
  for (const auto& [destination, message] : cases) {
    SCOPED_TRACE(message);
    FakeMachine machine;
    try {
      route_local_ip(destination, machine.system());
      // Reached only when the call did not throw. It marks the test as failed but lets the
      // remaining rows run.
      ADD_FAILURE() << "no failure";
    } catch (const Error& error) {
      EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
      EXPECT_EQ(error.message(), message);
    }
    // Validation has to come before any use of the network, so a rejected destination leaves no
    // connection in the log.
    EXPECT_TRUE(machine.connects.empty());
  }
}

TEST(RouteLocalIp, TheRealSystemRoutesLoopbackFromLoopback) { EXPECT_EQ(route_local_ip("127.0.0.1"), "127.0.0.1"); }

}  // namespace
}  // namespace skymeter::network
