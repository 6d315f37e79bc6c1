// Real interfaces and routes, inside two network namespaces of the test's own joined by a veth
// pair. Nothing leaves those namespaces: the one namespace has no route beyond its link.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "network/local_network.hpp"
#include "network/namespace_pair.hpp"
#include "platform/interfaces.hpp"
#include "platform/process.hpp"
#include "platform/sockets.hpp"

namespace skymeter::network {
namespace {

class NetworkNamespaceTest : public testing::NamespacePairTest {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    std::string suffix = std::to_string(getpid());
    near_ = "skymeter-near-" + suffix;
    far_ = "skymeter-far-" + suffix;
    add_namespace_pair("sky-near", "sky-far");
    if (IsSkipped() || HasFatalFailure()) return;
    // No automatic link-local address, so the addresses below are the only ones.
    ip({"-n", near_, "link", "set", "sky-near", "addrgenmode", "none"});
    ip({"-n", far_, "link", "set", "sky-far", "addrgenmode", "none"});
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"-n", near_, "link", "set", "lo", "up"},
             {"-n", far_, "link", "set", "lo", "up"},
             {"-n", near_, "addr", "add", "10.213.7.1/24", "dev", "sky-near"},
             {"-n", far_, "addr", "add", "10.213.7.2/24", "dev", "sky-far"},
             {"-n", near_, "link", "set", "sky-near", "up"},
             {"-n", far_, "link", "set", "sky-far", "up"},
         }) {
      ASSERT_TRUE(ip(command)) << last_error_;
    }
    ipv6_ = ip({"-n", near_, "addr", "add", "fd00:213::1/64", "dev", "sky-near", "nodad"}) &&
            ip({"-n", far_, "addr", "add", "fd00:213::2/64", "dev", "sky-far", "nodad"}) &&
            ip({"-n", near_, "addr", "add", "fe80::213:1/64", "dev", "sky-near", "nodad"}) &&
            ip({"-n", far_, "addr", "add", "fe80::213:2/64", "dev", "sky-far", "nodad"});
  }

  // Runs the body on a thread of its own that has joined the namespace; the rest of the process stays.
  void inside(const std::string& name, const std::function<void()>& body) {
    std::thread worker([&] {
      int descriptor = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(descriptor, 0);
      int joined = setns(descriptor, CLONE_NEWNET);
      close(descriptor);
      ASSERT_EQ(joined, 0);
      body();
    });
    worker.join();
  }

  bool ipv6_ = false;
};

bool running(const std::vector<platform::InterfaceAddress>& addresses, const std::string& name) {
  return std::any_of(addresses.begin(), addresses.end(),
                     [&name](const platform::InterfaceAddress& item) { return item.name == name && item.running; });
}

TEST_F(NetworkNamespaceTest, InterfacesAreThoseOfTheNamespace) {
  inside(near_, [] {
    std::vector<platform::InterfaceAddress> addresses = platform::ipv4_interface_addresses();
    // A veth end is running once its peer is up, which may lag a moment behind the command.
    for (int attempt = 0; attempt < 100 && !running(addresses, "sky-near"); ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      addresses = platform::ipv4_interface_addresses();
    }

    ASSERT_EQ(addresses.size(), 2u);
    std::sort(addresses.begin(), addresses.end(),
              [](const auto& left, const auto& right) { return left.name < right.name; });
    EXPECT_EQ(addresses[0].name, "lo");
    EXPECT_EQ(addresses[0].address, "127.0.0.1");
    EXPECT_EQ(addresses[0].netmask, "255.0.0.0");
    EXPECT_TRUE(addresses[0].loopback);
    EXPECT_EQ(addresses[1].name, "sky-near");
    EXPECT_EQ(addresses[1].address, "10.213.7.1");
    EXPECT_EQ(addresses[1].netmask, "255.255.255.0");
    EXPECT_TRUE(addresses[1].up);
    EXPECT_TRUE(addresses[1].running);
    EXPECT_FALSE(addresses[1].loopback);

    std::vector<LocalInterface> interfaces = local_interfaces();
    // This thread still sees the outer machine's sysfs, which holds no device of that name, so the
    // kernel's facts are missing and the name's words tell the kind (inside its own sysfs a veth end
    // is "Virtual", as the console test of the kinds shows).
    LocalInterface expected{"sky-near", "10.213.7.1", "10.213.7.0/24", "Physical"};
    EXPECT_NE(std::find(interfaces.begin(), interfaces.end(), expected), interfaces.end());
    for (const LocalInterface& interface : interfaces) {
      // Addresses the host name resolves to may show up; nothing of the outer machine's adapters does.
      EXPECT_TRUE(interface.name == "sky-near" || interface.name == "Detected network") << interface.name;
    }
    EXPECT_EQ(selected_interface_address(parse_json(R"({"network_interface": "sky-near"})")), "10.213.7.1");
  });
}

TEST_F(NetworkNamespaceTest, RouteSourceAddressComesFromTheLink) {
  bool ipv6 = ipv6_;
  inside(near_, [ipv6] {
    EXPECT_EQ(route_local_ip("10.213.7.2"), "10.213.7.1");
    EXPECT_EQ(route_local_ip("10.213.7.200"), "10.213.7.1");
    EXPECT_EQ(route_local_ip("127.0.0.1"), "127.0.0.1");
    // There is no default route in the namespace, so the system refuses.
    EXPECT_EQ(route_local_ip("192.0.2.1"), "");
    if (ipv6) {
      EXPECT_EQ(route_local_ip("fd00:213::2"), "fd00:213::1");
      EXPECT_EQ(route_local_ip("fe80::213:2%sky-near"), "fe80::213:1");
      EXPECT_EQ(platform::udp_source_address("fe80::213:2%sky-near", 9, platform::AddressFamily::ipv6, 1.0),
                "fe80::213:1%sky-near");
      EXPECT_EQ(route_local_ip("2001:db8::1"), "");
    }
  });
  inside(far_, [] { EXPECT_EQ(route_local_ip("10.213.7.1"), "10.213.7.2"); });
  if (!ipv6) GTEST_SKIP() << "IPv6 addresses could not be added; the IPv4 checks ran";
}

TEST_F(NetworkNamespaceTest, ServerInfoWithoutARouteStillDescribesTheNode) {
  inside(near_, [] {
    Json info = local_server_info();

    EXPECT_FALSE(info["platform"].get<std::string>().empty());
    for (const Json& address : info["addresses"]) {
      // The public route probe finds no route here, so no address of the link is reported by it.
      EXPECT_NE(address, "10.213.7.1");
    }
    bool listed = false;
    for (const Json& interface : info["interfaces"]) listed = listed || interface["address"] == "10.213.7.1";
    EXPECT_TRUE(listed);
  });
}

}  // namespace
}  // namespace skymeter::network
