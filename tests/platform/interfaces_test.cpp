/*
 * Checks the list of IPv4 interface addresses and the judgement whether an address belongs to this
 * machine, lies elsewhere or cannot be told. The list is read from the machine the test runs on,
 * where only loopback is taken for granted. The judgement needs known interfaces and routes, so a
 * private network namespace is built once for the suite and each case asks from inside it. When
 * that setup fails, the reason is kept in a shared string and each case skips with it.
 */
#include "platform/interfaces.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/private_namespace.hpp"

namespace skymeter::platform {
namespace {

TEST(Ipv4InterfaceAddresses, ListsTheLoopbackInterfaceWithItsFlags) {
  std::vector<InterfaceAddress> addresses = ipv4_interface_addresses();

  auto loopback = std::find_if(addresses.begin(), addresses.end(),
                               [](const InterfaceAddress& item) { return item.address == "127.0.0.1"; });
  // Must stop the test on failure, since the lines below dereference the iterator.
  ASSERT_NE(loopback, addresses.end());
  EXPECT_FALSE(loopback->name.empty());
  EXPECT_EQ(loopback->netmask, "255.0.0.0");
  EXPECT_TRUE(loopback->loopback);
  EXPECT_TRUE(loopback->up);
  for (const InterfaceAddress& item : addresses) {
    SCOPED_TRACE(item.name);
    // Each entry has to be dotted IPv4 text: no colon and exactly three dots, as in 127.0.0.1.
    EXPECT_EQ(item.address.find(':'), std::string::npos);
    EXPECT_EQ(std::count(item.address.begin(), item.address.end(), '.'), 3);
  }
}

struct PlaceCase {
  const char* name;
  const char* address;
  AddressPlace place;
};

// GoogleTest finds this by argument type and prints the row's name in place of its raw bytes.
void PrintTo(const PlaceCase& row, std::ostream* out) { *out << row.name; }

// A namespace of the test's own: an interface that is up, one that was never up, an address whose
// local route was taken away, and a range routed to the loopback device.
class AddressPlaceInANamespace : public ::testing::TestWithParam<PlaceCase> {
 protected:
  static void SetUpTestSuite() {
    network_ = std::make_unique<skymeter::testing::PrivateNamespace>("places");
    if (!network_->made()) {
      problem_ = network_->problem();
      return;
    }
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"},
             {"link", "add", "sky-up0", "type", "veth", "peer", "name", "sky-up1"},
             {"addr", "add", "10.213.51.1/24", "dev", "sky-up0"},
             {"addr", "add", "10.213.54.1/24", "dev", "sky-up0"},
             {"link", "set", "sky-up0", "up"},
             {"link", "set", "sky-up1", "up"},
             {"link", "add", "sky-down0", "type", "veth", "peer", "name", "sky-down1"},
             {"addr", "add", "10.213.52.1/24", "dev", "sky-down0"},
             {"route", "del", "local", "10.213.54.1", "dev", "sky-up0", "table", "local"},
             {"route", "add", "local", "10.213.53.0/24", "dev", "lo"},
         }) {
      if (!network_->run_ip(command)) {
        problem_ = "cannot set up the namespace: " + network_->problem();
        return;
      }
    }
  }
  static void TearDownTestSuite() { network_.reset(); }

  static inline std::unique_ptr<skymeter::testing::PrivateNamespace> network_;
  static inline std::string problem_;
};

TEST_P(AddressPlaceInANamespace, IsThisMachineForEveryAddressAProgramHereMaySendFrom) {
  if (!problem_.empty()) GTEST_SKIP() << problem_;
  // Starts as unknown, so a case expecting a definite place cannot pass unless the call inside the
  // namespace has set it.
  AddressPlace place = AddressPlace::unknown;
  network_->inside([&] { place = address_place(GetParam().address); });
  EXPECT_EQ(place, GetParam().place);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressPlaceInANamespace,
    ::testing::Values(PlaceCase{"loopback", "127.0.0.1", AddressPlace::this_machine},
                      PlaceCase{"anywhere_in_the_loopback_network", "127.5.6.7", AddressPlace::this_machine},
                      PlaceCase{"mapped_loopback", "::ffff:127.0.0.1", AddressPlace::this_machine},
                      PlaceCase{"interface_that_is_up", "10.213.51.1", AddressPlace::this_machine},
                      PlaceCase{"interface_never_up", "10.213.52.1", AddressPlace::this_machine},
                      PlaceCase{"range_routed_to_loopback", "10.213.53.77", AddressPlace::this_machine},
                      PlaceCase{"interface_address_without_its_route", "10.213.54.1", AddressPlace::this_machine},
                      PlaceCase{"neighbour_on_a_link", "10.213.51.2", AddressPlace::elsewhere},
                      PlaceCase{"no_route_at_all", "203.0.113.9", AddressPlace::elsewhere},
                      PlaceCase{"mapped_neighbour", "::ffff:10.213.51.2", AddressPlace::elsewhere},
                      PlaceCase{"not_an_address", "localhost", AddressPlace::unknown},
                      PlaceCase{"ipv6", "::1", AddressPlace::unknown},
                      PlaceCase{"empty", "", AddressPlace::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter::platform
