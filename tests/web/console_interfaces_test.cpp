// The kinds of a namespace's own veth pair, bridge and tun device as the built console reports
// them, run inside that namespace with the sysfs of its own that "ip netns exec" mounts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console_process.hpp"
#include "platform/network_namespace.hpp"
#include "platform/process.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;

class ConsoleInterfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    static std::atomic<int> counter{0};
    name_ = "skymeter-kinds-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    if (!ip({"netns", "add", name_})) GTEST_SKIP() << "ip netns is not available: " << last_error_;
    made_ = true;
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
      std::vector<std::string> arguments = {"-n", name_};
      arguments.insert(arguments.end(), command.begin(), command.end());
      ASSERT_TRUE(ip(arguments)) << last_error_;
    }
    // A tun device is running only while a program holds it, as a VPN client does.
    inside([this] { tun_ = hold_tun("sky-tun0"); });
    ASSERT_GE(tun_, 0) << "the tun device cannot be opened";
    for (const char* device : {"sky-veth0", "sky-veth1", "sky-br0", "sky-tun0"}) {
      ASSERT_TRUE(ip({"-n", name_, "link", "set", device, "up"})) << last_error_;
    }
  }

  void TearDown() override {
    if (tun_ >= 0) ::close(tun_);
    if (made_) ip({"netns", "del", name_});
  }

  // Runs the body on a thread inside the namespace; the connections it opens are made there.
  void inside(const std::function<void()>& body) {
    std::thread worker([&] {
      platform::join_network_namespace(name_);
      body();
    });
    worker.join();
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

  bool ip(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "ip");
    try {
      platform::CompletedProcess done = platform::run_process(arguments, {}, std::chrono::seconds(10));
      last_error_ = done.standard_error;
      return done.exit_status == 0 && !done.timed_out;
    } catch (const std::exception& error) {
      last_error_ = error.what();
      return false;
    }
  }

  std::string name_;
  bool made_ = false;
  int tun_ = -1;
  std::string last_error_;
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
  options.launcher = {"ip", "netns", "exec", name_};
  testing::Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  const std::vector<std::string> expected = {"sky-tun0|10.213.23.1|10.213.23.0/24|VPN",
                                             "sky-br0|10.213.22.1|10.213.22.0/24|Virtual",
                                             "sky-veth0|10.213.21.1|10.213.21.0/24|Virtual"};
  std::vector<std::string> seen;
  inside([&] {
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
