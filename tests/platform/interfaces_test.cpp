#include "platform/interfaces.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace skymeter::platform {
namespace {

TEST(Ipv4InterfaceAddresses, ListsTheLoopbackInterfaceWithItsFlags) {
  std::vector<InterfaceAddress> addresses = ipv4_interface_addresses();

  auto loopback = std::find_if(addresses.begin(), addresses.end(),
                               [](const InterfaceAddress& item) { return item.address == "127.0.0.1"; });
  ASSERT_NE(loopback, addresses.end());
  EXPECT_FALSE(loopback->name.empty());
  EXPECT_EQ(loopback->netmask, "255.0.0.0");
  EXPECT_TRUE(loopback->loopback);
  EXPECT_TRUE(loopback->up);
  for (const InterfaceAddress& item : addresses) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(item.address.find(':'), std::string::npos);
    EXPECT_EQ(std::count(item.address.begin(), item.address.end(), '.'), 3);
  }
}

}  // namespace
}  // namespace skymeter::platform
