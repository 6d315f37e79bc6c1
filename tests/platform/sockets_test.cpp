/*
 * Checks which local address UDP traffic to a loopback target would leave from, and that a target
 * of the other family gives nullopt.
 */
#include "platform/sockets.hpp"

#include <gtest/gtest.h>

namespace skymeter::platform {
namespace {

TEST(UdpSourceAddress, LoopbackIsReachedFromLoopback) {
  EXPECT_EQ(udp_source_address("127.0.0.1", 9, AddressFamily::ipv4, 1.0), "127.0.0.1");
  // Differs from the target on purpose: echoing the target back would pass the line above but not
  // this one.
  EXPECT_EQ(udp_source_address("127.0.0.2", 9, AddressFamily::ipv4, 1.0), "127.0.0.1");
}

TEST(UdpSourceAddress, AnAddressOfTheOtherFamilyIsRefused) {
  EXPECT_EQ(udp_source_address("::1", 9, AddressFamily::ipv4, 1.0), std::nullopt);
  EXPECT_EQ(udp_source_address("127.0.0.1", 9, AddressFamily::ipv6, 1.0), std::nullopt);
}

}  // namespace
}  // namespace skymeter::platform
