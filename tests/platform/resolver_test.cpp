/*
 * Checks name and address look-ups with inputs the machine can answer for itself: numeric texts,
 * its own host name and localhost.
 */
#include "platform/resolver.hpp"

#include <gtest/gtest.h>

namespace skymeter::platform {
namespace {

TEST(ResolveStreamAddresses, NumericTextsResolveToThemselves) {
  EXPECT_EQ(resolve_stream_addresses("127.0.0.1", AddressFamily::ipv4), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(resolve_stream_addresses("127.0.0.1", AddressFamily::any), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(resolve_stream_addresses("::1", AddressFamily::ipv6), std::vector<std::string>{"::1"});
}

TEST(ResolveStreamAddresses, AFamilyMismatchIsAFailedLookUp) {
  // The whole result has to be nullopt; an optional that holds an empty list would compare unequal
  // and fail here.
  EXPECT_EQ(resolve_stream_addresses("::1", AddressFamily::ipv4), std::nullopt);
  EXPECT_EQ(resolve_stream_addresses("127.0.0.1", AddressFamily::ipv6), std::nullopt);
}

TEST(HostName, IsNotEmpty) {
  std::optional<std::string> name = host_name();
  // Ends the test on nullopt, since the next line dereferences the optional.
  ASSERT_TRUE(name);
  EXPECT_FALSE(name->empty());
}

TEST(CanonicalName, OfANameTheHostsFileKnows) {
  EXPECT_EQ(canonical_name("localhost"), std::optional<std::string>("localhost"));
  EXPECT_EQ(canonical_name("127.0.0.1"), std::optional<std::string>("127.0.0.1"));
}

}  // namespace
}  // namespace skymeter::platform
