/*
 * Checks the rules that let a request reach the console or turn it away, with the operating system
 * replaced by lambdas that give fixed answers. One group hands the user rule a connection, the
 * owner of the peer's socket and the place of the peer's address, first in its full form and then
 * in the form used at accept. The other group covers Host header texts, the machine's own names
 * and loopback addresses. Tables of rows drive the larger tests, and look-ups are counted in
 * variables local to a test, so no test depends on another.
 */
#include "web/request_guard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "named_rows.hpp"

#include <optional>
#include <string>
#include <vector>

namespace skymeter::web {
namespace {

using testing::PrintTo;

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using platform::PeerSocketOwner;
using platform::PeerSocketState;
using platform::TcpConnectionEnds;

// The uid passed to the rule as the console's own user. The rows use 1001 for a different user and
// 0 for root.
constexpr std::uint32_t CONSOLE_USER = 1000;
using platform::AddressPlace;

struct PeerRow {
  // Becomes the suffix of the generated test name, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // Empty stands for a request without a connection, which is let through. An empty peer address
  // inside a present value is a different case and is refused.
  std::optional<TcpConnectionEnds> ends;
  PeerSocketOwner owner;
  // Where the peer's address lives, when asked.
  AddressPlace place;
  bool refused;
};

class PeerRefusal : public ::testing::TestWithParam<PeerRow> {};

// The owner look-up counts its calls, so the test checks both the verdict and that the look-up ran
// exactly once, or not at all when there was nothing to look up.
TEST_P(PeerRefusal, FollowsTheOwnerOfThePeersSocketAndWhereItsAddressLives) {
  const PeerRow& row = GetParam();
  int asked = 0;
  const auto refusal = peer_refusal(
      row.ends,
      [&](const TcpConnectionEnds&) {
        ++asked;
        return row.owner;
      },
      [&](std::string_view) { return row.place; }, CONSOLE_USER);
  // A value in the result means refusal and carries the message; an empty result means the peer
  // may go on.
  EXPECT_EQ(refusal.has_value(), row.refused);
  if (refusal) {
    EXPECT_EQ(*refusal, OTHER_USER_REFUSAL);
  }
  // Without a connection, or without its addresses, nothing is looked up.
  EXPECT_EQ(asked, row.ends && !row.ends->peer.address.empty() ? 1 : 0);
}

TcpConnectionEnds from(const std::string& peer) { return {{"127.0.0.1", 8080}, {peer, 40000}}; }
// A connection to a listener on every address, reached through this machine's address 10.0.0.5.
TcpConnectionEnds through_own_address(const std::string& peer) { return {{"10.0.0.5", 8080}, {peer, 40000}}; }

// The uid of 0 is only a filler here. An owned socket with uid 0 is root and is let in, while an
// ownerless one with uid 0 is refused, so the state must be judged before the uid.
constexpr PeerSocketOwner NOT_FOUND{PeerSocketState::not_found, 0};
constexpr PeerSocketOwner UNKNOWN{PeerSocketState::unknown, 0};

INSTANTIATE_TEST_SUITE_P(
    Rows, PeerRefusal,
    ::testing::Values(
        PeerRow{"console_user", from("127.0.0.1"), {PeerSocketState::owned, CONSOLE_USER}, AddressPlace::this_machine, false},
        PeerRow{"root", from("127.0.0.1"), {PeerSocketState::owned, 0}, AddressPlace::this_machine, false},
        PeerRow{"other_user", from("127.0.0.1"), {PeerSocketState::owned, 1001}, AddressPlace::this_machine, true},
        PeerRow{"other_user_on_another_loopback_address", from("127.5.6.7"), {PeerSocketState::owned, 1001},
                AddressPlace::this_machine, true},
        PeerRow{"ownerless_socket", from("127.0.0.1"), {PeerSocketState::ownerless, 0}, AddressPlace::this_machine, true},
        PeerRow{"loopback_socket_not_found", from("127.0.0.1"), NOT_FOUND, AddressPlace::elsewhere, true},
        PeerRow{"loopback_socket_unknown", from("127.0.0.1"), UNKNOWN, AddressPlace::elsewhere, true},
        PeerRow{"mapped_loopback_not_found", from("::ffff:127.0.0.1"), NOT_FOUND, AddressPlace::elsewhere, true},
        PeerRow{"ipv6_loopback_not_found", from("::1"), NOT_FOUND, AddressPlace::elsewhere, true},
        PeerRow{"local_user_through_a_network_address", from("10.1.2.3"), {PeerSocketState::owned, 1001},
                AddressPlace::elsewhere, true},
        PeerRow{"ownerless_through_a_network_address", from("10.1.2.3"), {PeerSocketState::ownerless, 0},
                AddressPlace::elsewhere, true},
        PeerRow{"console_user_through_its_own_address", through_own_address("10.0.0.5"),
                {PeerSocketState::owned, CONSOLE_USER}, AddressPlace::this_machine, false},
        PeerRow{"gone_from_the_listeners_own_address", through_own_address("10.0.0.5"), NOT_FOUND,
                AddressPlace::elsewhere, true},
        PeerRow{"gone_from_another_address_of_this_machine", through_own_address("10.0.9.9"), NOT_FOUND,
                AddressPlace::this_machine, true},
        PeerRow{"gone_from_an_address_whose_place_is_unknown", through_own_address("10.0.9.9"), NOT_FOUND,
                AddressPlace::unknown, true},
        PeerRow{"unknown_owner_at_an_address_of_this_machine", through_own_address("10.0.9.9"), UNKNOWN,
                AddressPlace::this_machine, true},
        PeerRow{"another_machine", from("10.1.2.3"), NOT_FOUND, AddressPlace::elsewhere, false},
        PeerRow{"another_machine_whose_owner_cannot_be_read", from("10.1.2.3"), UNKNOWN, AddressPlace::elsewhere, false},
        PeerRow{"peer_address_unknown", from(""), {PeerSocketState::owned, CONSOLE_USER}, AddressPlace::this_machine, true},
        PeerRow{"no_connection", std::nullopt, {PeerSocketState::owned, 1001}, AddressPlace::this_machine, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Loopback and the listener's own address are settled from the texts alone; the place look-up is
// the last resort, and an unknown place counts as local.
TEST(LocalPeer, IsALoopbackAddressTheListenersOwnAddressOrOneOfThisMachine) {
  std::vector<std::string> asked;
  const auto place = [&](AddressPlace answer) {
    // The list is shared by reference, while the answer is copied because that parameter is gone
    // once the outer lambda returns.
    return [&asked, answer](std::string_view address) {
      asked.emplace_back(address);
      return answer;
    };
  };
  EXPECT_TRUE(is_local_peer(from("127.0.0.2"), place(AddressPlace::elsewhere)));
  EXPECT_TRUE(is_local_peer(through_own_address("10.0.0.5"), place(AddressPlace::elsewhere)));
  // Neither of those needs the kernel.
  EXPECT_THAT(asked, IsEmpty());
  EXPECT_TRUE(is_local_peer(through_own_address("10.0.9.9"), place(AddressPlace::this_machine)));
  EXPECT_TRUE(is_local_peer(through_own_address("10.0.9.9"), place(AddressPlace::unknown)));
  EXPECT_FALSE(is_local_peer(through_own_address("10.0.9.9"), place(AddressPlace::elsewhere)));
  // One entry for each of the three calls above, so an answer is not remembered between calls.
  EXPECT_THAT(asked, ElementsAre("10.0.9.9", "10.0.9.9", "10.0.9.9"));
}

// At accept the quick look-up decides what it can; what it cannot tell waits for the full one.
struct AdmissionRow {
  const char* name;
  TcpConnectionEnds ends;
  PeerSocketOwner owner;
  AddressPlace place;
  Admission admission;
};

class AdmissionAtAccept : public ::testing::TestWithParam<AdmissionRow> {};

// Differs from the full rule in one point: an UNKNOWN owner on loopback is admitted here, but
// refused by peer_refusal. NOT_FOUND is a definite answer, so a local peer with it is refused
// already at accept.
TEST_P(AdmissionAtAccept, RefusesWhatTheUserRuleRefusesAndLetsTheUndecidedGoOn) {
  const AdmissionRow& row = GetParam();
  const Admission admission = admission_at_accept(
      row.ends, [&](const TcpConnectionEnds&) { return row.owner; }, [&](std::string_view) { return row.place; },
      CONSOLE_USER);
  EXPECT_EQ(admission, row.admission);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AdmissionAtAccept,
    ::testing::Values(
        AdmissionRow{"console_user", from("127.0.0.1"), {PeerSocketState::owned, CONSOLE_USER}, AddressPlace::this_machine,
                     Admission::admitted},
        AdmissionRow{"root", through_own_address("10.0.0.5"), {PeerSocketState::owned, 0}, AddressPlace::this_machine,
                     Admission::admitted},
        AdmissionRow{"other_user", from("127.0.0.1"), {PeerSocketState::owned, 1001}, AddressPlace::this_machine,
                     Admission::refused},
        AdmissionRow{"ownerless", from("127.0.0.1"), {PeerSocketState::ownerless, 0}, AddressPlace::this_machine,
                     Admission::refused},
        AdmissionRow{"gone_local_peer", through_own_address("10.0.0.5"), NOT_FOUND, AddressPlace::elsewhere,
                     Admission::refused},
        AdmissionRow{"another_machine", from("10.1.2.3"), NOT_FOUND, AddressPlace::elsewhere, Admission::admitted},
        AdmissionRow{"owner_cannot_be_told_yet", from("127.0.0.1"), UNKNOWN, AddressPlace::this_machine,
                     Admission::admitted},
        AdmissionRow{"peer_gone_before_accept", from(""), {PeerSocketState::owned, CONSOLE_USER},
                     AddressPlace::this_machine, Admission::refused}),
    [](const auto& info) { return std::string(info.param.name); });

struct HostRow {
  const char* name;
  const char* host;
  // True narrows the rule: names and network addresses that are accepted otherwise are then
  // refused.
  bool loopback_listener;
  bool accepted;
};

class ConsoleHostHeader : public ::testing::TestWithParam<HostRow> {};

// A DNS name can be made to point at this machine by whoever controls it, which an address literal
// cannot. Hence literals, localhost and the machine's own names pass, and other names do not.
TEST_P(ConsoleHostHeader, AcceptsOnlyNamesNoPageCanRebind) {
  const HostRow& row = GetParam();
  ListenerIdentity listener{8080, row.loopback_listener, {"vm", "vm.example.org"}};
  EXPECT_EQ(is_console_host_header(row.host, listener), row.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConsoleHostHeader,
    ::testing::Values(HostRow{"loopback_address", "127.0.0.1:8080", true, true},
                      HostRow{"loopback_own_name_is_refused", "vm:8080", true, false},
                      HostRow{"loopback_network_address_is_refused", "10.0.0.5:8080", true, false},
                      HostRow{"ipv4_literal", "10.0.0.5:8080", false, true},
                      HostRow{"ipv6_literal", "[2001:db8::5]:8080", false, true},
                      HostRow{"localhost", "localhost:8080", false, true},
                      HostRow{"own_name", "VM:8080", false, true},
                      HostRow{"own_full_name", "vm.example.org:8080", false, true},
                      HostRow{"own_full_name_with_final_dot", "vm.example.org.:8080", false, true},
                      HostRow{"rebound_name", "evil.example:8080", false, false},
                      HostRow{"own_name_inside_another", "vm.evil.example:8080", false, false},
                      HostRow{"missing_port", "10.0.0.5", false, false},
                      HostRow{"missing_port_of_own_name", "vm", false, false},
                      HostRow{"other_port", "10.0.0.5:8081", false, false},
                      HostRow{"empty_port", "vm:", false, false},
                      HostRow{"not_quite_ipv4", "10.0.0:8080", false, false},
                      HostRow{"unbracketed_ipv6", "2001:db8::5:8080", false, false},
                      HostRow{"bracketed_ipv4", "[10.0.0.5]:8080", false, false},
                      HostRow{"empty", "", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Clients omit the default HTTP port from the header. The same "vm" that fails for a listener on
// 8080 therefore passes on 80, while the check of the name itself stays in force.
TEST(ConsoleHostHeader, PortEightyMayBeLeftOut) {
  const ListenerIdentity listener{80, false, {"vm"}};
  EXPECT_TRUE(is_console_host_header("vm", listener));
  EXPECT_TRUE(is_console_host_header("10.0.0.5", listener));
  EXPECT_FALSE(is_console_host_header("evil.example", listener));
}

// Names are lowered and lose a final dot before duplicates and empty texts are dropped, so "."
// leaves nothing. The name localhost and address literals are left out because the header rule
// accepts them without a list.
TEST(MachineHostNames, LowerCaseEachOnceWithoutWhatTheRuleTakesAnyway) {
  EXPECT_THAT(machine_host_names("VM", "vm.Example.org."), ElementsAre("vm", "vm.example.org"));
  EXPECT_THAT(machine_host_names("vm", "vm"), ElementsAre("vm"));
  EXPECT_THAT(machine_host_names("localhost", "127.0.0.1"), IsEmpty());
  EXPECT_THAT(machine_host_names(std::nullopt, std::nullopt), IsEmpty());
  EXPECT_THAT(machine_host_names("", "."), IsEmpty());
}

TEST(LoopbackAddress, CoversTheWholeLoopbackNetworkInBothForms) {
  for (const char* address : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1", "::FFFF:127.1.2.3"}) {
    EXPECT_TRUE(is_loopback_address(address)) << address;
  }
  for (const char* address : {"10.0.0.1", "128.0.0.1", "::2", "::ffff:10.0.0.1", "", "localhost"}) {
    EXPECT_FALSE(is_loopback_address(address)) << address;
  }
}

}  // namespace
}  // namespace skymeter::web
