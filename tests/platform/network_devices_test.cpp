/*
 * Checks the facts read about a network device from its sysfs folder: index, link type, device
 * type, and whether it is hardware or a tun device. Reading by folder is tested on a fake sysfs
 * tree, where attributes can be set, spoiled or removed. Looking up by name is tested on the
 * machine's real loopback and, when run as root, inside another network namespace, where sysfs and
 * the calling thread can disagree about which device bears a name.
 */
#include "platform/network_devices.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_namespace.hpp"
#include "platform/process.hpp"
#include "support/fake_sysfs.hpp"

namespace skymeter::platform {
namespace {

using skymeter::testing::FakeDevice;
using skymeter::testing::FakeSysfs;

// A device to fake, followed by the facts that must be read back from it.
struct FactsCase {
  const char* name;
  FakeDevice device;
  bool hardware;
  bool tun;
  const char* device_type;
  int link_type;
};

TEST(NetworkDeviceFacts, ReadsTheKernelsAttributesOfEachKind) {
  // Rows that set no link type expect 1, which is Ethernet; 65534 means no link-layer header. The
  // link type cannot tell a tun device from WireGuard, as both have 65534, so tun follows from the
  // tun flags. A tap device has them as well and counts as tun despite its link type of 1.
  const FactsCase cases[] = {
      {"adapter on a bus", {.name = "enp3s0", .index = 2, .hardware = true}, true, false, "", 1},
      {"wireless adapter", {.name = "wlp2s0", .index = 3, .device_type = "wlan", .hardware = true}, true, false, "wlan", 1},
      {"bridge", {.name = "br-5f2a", .index = 4, .device_type = "bridge", .bridge = true}, false, false, "bridge", 1},
      {"veth end", {.name = "veth12ab", .index = 5, .link_index = 6}, false, false, "", 1},
      {"tun device", {.name = "tun0", .index = 7, .link_type = 65534, .tun_flags = "0x1001"}, false, true, "", 65534},
      {"tap device", {.name = "tap0", .index = 8, .tun_flags = "0x1002"}, false, true, "", 1},
      {"WireGuard", {.name = "wg0", .index = 9, .link_type = 65534, .device_type = "wireguard"}, false, false, "wireguard", 65534},
      {"VLAN", {.name = "eth0.100", .index = 10, .device_type = "vlan", .link_index = 2}, false, false, "vlan", 1},
  };
  for (const FactsCase& row : cases) {
    SCOPED_TRACE(row.name);
    // A fresh tree for each row, so no attribute of an earlier device is left over.
    FakeSysfs sysfs;
    const auto facts = read_network_device_facts(sysfs.add(row.device));
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->index, row.device.index);
    EXPECT_EQ(facts->hardware, row.hardware);
    EXPECT_EQ(facts->tun, row.tun);
    EXPECT_EQ(facts->device_type, row.device_type);
    EXPECT_EQ(facts->link_type, row.link_type);
  }
}

TEST(NetworkDeviceFacts, AFolderWithoutAReadableIndexIsNoDevice) {
  FakeSysfs sysfs;
  EXPECT_FALSE(read_network_device_facts(sysfs.root() / "missing").has_value());

  const auto folder = sysfs.add({.name = "eth9", .index = 12});
  // The index is the one attribute a device cannot do without: first it is not a number, then it
  // is absent, and both give no facts.
  std::ofstream(folder / "ifindex") << "twelve\n";
  EXPECT_FALSE(read_network_device_facts(folder).has_value());
  std::filesystem::remove(folder / "ifindex");
  EXPECT_FALSE(read_network_device_facts(folder).has_value());

  // The other attributes are facts where present and nothing where absent.
  std::ofstream(folder / "ifindex") << "12\n";
  std::filesystem::remove(folder / "type");
  std::filesystem::remove(folder / "uevent");
  const auto facts = read_network_device_facts(folder);
  ASSERT_TRUE(facts.has_value());
  // An absent link type reads as -1, which differs from the types used above, and an absent uevent
  // leaves the device type empty.
  EXPECT_EQ(facts->link_type, -1);
  EXPECT_EQ(facts->device_type, "");
}

TEST(NetworkDeviceFacts, TheMachinesLoopbackIsKnownAndOtherNamesAreNot) {
  const auto loopback = network_device_facts("lo");
  ASSERT_TRUE(loopback.has_value());
  // The kernel gives loopback index 1 in a network namespace, and 772 is its link type.
  EXPECT_EQ(loopback->index, 1);
  EXPECT_EQ(loopback->link_type, 772);
  EXPECT_FALSE(loopback->hardware);
  EXPECT_FALSE(loopback->tun);

  // Joined to /sys/class/net, a name like "../net/lo" or "lo/" would lead to a real device folder,
  // so a name must be refused if it works as a path.
  for (const char* name : {"skymeter-no-such-device", "", ".", "..", "../net/lo", "lo/"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(network_device_facts(name).has_value());
  }
}

// Runs "ip" with the arguments to its end; true when it succeeds.
bool ip(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "ip");
  try {
    // A command that runs past ten seconds is reported as timed out and counts as failed, as does
    // one that throws, so callers need only look at the result.
    CompletedProcess done = run_process(arguments, {}, std::chrono::seconds(10));
    return done.exit_status == 0 && !done.timed_out;
  } catch (const std::exception&) {
    return false;
  }
}

TEST(NetworkDeviceFacts, AnEntryOfAnotherNamespacesDeviceIsNotTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  // The process id keeps test runs that go on at the same time from using the same namespace name.
  const std::string name = "skymeter-facts-" + std::to_string(::getpid());
  if (!ip({"netns", "add", name})) GTEST_SKIP() << "ip netns is not available";
  // In the namespace "lo" is a veth end, while this process's sysfs shows the machine's loopback.
  const bool made = ip({"-n", name, "link", "set", "lo", "name", "sky-lo0"}) &&
                    ip({"-n", name, "link", "add", "lo", "type", "veth", "peer", "name", "sky-peer0"});
  std::optional<NetworkDeviceFacts> inside;
  std::optional<NetworkDeviceFacts> outside;
  if (made) {
    // On Linux a thread can change its network namespace alone. Joining from a worker that then
    // ends leaves the test's main thread where it was.
    std::thread worker([&] {
      join_network_namespace(name);
      inside = network_device_facts("lo");
      outside = read_network_device_facts("/sys/class/net/lo");
    });
    worker.join();
  }
  // Comes before the assertions, so that a failed one cannot leave the namespace behind on the
  // machine.
  ip({"netns", "del", name});
  ASSERT_TRUE(made);

  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->index, 1);
  // The renamed loopback keeps index 1 inside the namespace, so the veth end now called "lo" has
  // another index. The sysfs entry still says 1, and such a mismatch must give no facts rather
  // than those of the wrong device.
  EXPECT_FALSE(inside.has_value());
}

}  // namespace
}  // namespace skymeter::platform
