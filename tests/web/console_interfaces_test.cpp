// The kinds of a namespace's own veth pair, bridge and tun device as the built console reports
// them, run inside that namespace with the sysfs of its own that "ip netns exec" mounts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "console_process.hpp"
#include "support/private_namespace.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;

class ConsoleInterfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!namespace_.made()) GTEST_SKIP() << namespace_.problem();
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"},
             {"link", "add", "sky-veth0", "type", "veth", "peer", "name", "sky-veth1"},
             {"link", "add", "sky-br0", "type", "bridge"},
             {"link", "set", "sky-veth1", "master", "sky-br0"},
             {"tuntap", "add", "dev", "sky-tun0", "mode", "tun"},
             {"addr", "add", "10.213.21.1/24", "dev", "sky-veth0"},
             {"addr", "add", "10.213.22.1/24", "dev", "sky-br0"},
             {"addr", "add", "10.213.23.1/24", "dev", "sky-tun0"},
         }) {
      ASSERT_TRUE(namespace_.run_ip(command)) << namespace_.problem();
    }
    // A tun device is running only while a program holds it, as a VPN client does.
    namespace_.inside([this] { tun_ = hold_tun("sky-tun0"); });
    ASSERT_GE(tun_, 0) << "the tun device cannot be opened";
    for (const char* device : {"sky-veth0", "sky-veth1", "sky-br0", "sky-tun0"}) {
      ASSERT_TRUE(namespace_.run_ip({"link", "set", device, "up"})) << namespace_.problem();
    }
  }

  void TearDown() override {
    if (tun_ >= 0) ::close(tun_);
  }

  static int hold_tun(const char* device) {
    const int descriptor = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (descriptor < 0) return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, device, IFNAMSIZ - 1);
    if (::ioctl(descriptor, TUNSETIFF, &request) != 0) {
      ::close(descriptor);
      return -1;
    }
    return descriptor;
  }

  skymeter::testing::PrivateNamespace namespace_{"kinds"};
  int tun_ = -1;
};

// The namespace's own interfaces of a server information reply, as "name|address|network|type".
std::vector<std::string> own_interfaces(const Json& reply) {
  std::vector<std::string> found;
  for (const Json& interface : reply["interfaces"]) {
    const std::string name = interface["name"];
    if (!name.starts_with("sky-")) continue;
    found.push_back(name + "|" + interface["address"].get<std::string>() + "|" +
                    interface["network"].get<std::string>() + "|" + interface["type"].get<std::string>());
  }
  return found;
}

TEST_F(ConsoleInterfaces, VethBridgeAndTunAreVirtualVirtualAndVpnInThatOrder) {
  testing::ConsoleOptions options;
  options.launcher = namespace_.launcher();
  testing::Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  const std::vector<std::string> expected = {"sky-tun0|10.213.23.1|10.213.23.0/24|VPN",
                                             "sky-br0|10.213.22.1|10.213.22.0/24|Virtual",
                                             "sky-veth0|10.213.21.1|10.213.21.0/24|Virtual"};
  std::vector<std::string> seen;
  namespace_.inside([&] {
    // The bridge is running once its port forwards, which may lag a moment behind the commands.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
      seen = own_interfaces(console.json("GET", "/api/server/info"));
      if (seen == expected) break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
  });
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace skymeter::web
