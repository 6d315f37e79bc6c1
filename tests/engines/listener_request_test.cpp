/*
 * Checks the helpers that settle a listener's domain, its bind address and the record of its run.
 * All three take the payload and the shared constant config, so the tests need no fixture and can
 * run in any order. Time and interface address come in as callables, which keeps the expected
 * texts fixed.
 */
#include "engines/listener_request.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engines/command_builder_fixture.hpp"

namespace skymeter::engines {
namespace {

const Json CONFIG = parse_json(R"({"node_name":"Node-A","domains":[{"id":"lab","name":"Lab","port":5002}]})");
const Json ADHOC = parse_json(R"({"id":"","name":"","port":5201})");

// The id is trimmed before the lookup, and a blank one counts as none and yields the ad hoc
// record. Matching is case-sensitive: "Lab" is the domain's name, not its id, and is refused.
TEST(ListenerDomain, SavedDomainOrTheAdhocRecord) {
  EXPECT_EQ(to_wire_json(listener_domain(Json{{"domain_id", " lab "}}, CONFIG, ADHOC)),
            R"({"id":"lab","name":"Lab","port":5002})");
  EXPECT_EQ(to_wire_json(listener_domain(Json::object(), CONFIG, ADHOC)), to_wire_json(ADHOC));
  EXPECT_EQ(to_wire_json(listener_domain(Json{{"domain_id", "  "}}, CONFIG, ADHOC)), to_wire_json(ADHOC));
  EXPECT_EQ(testing::failure_message([] { listener_domain(Json{{"domain_id", "Lab"}}, CONFIG, ADHOC); }),
            "Selected domain no longer exists");
}

TEST(ListenerBindAddress, GivenElseInterfaceElseEmpty) {
  // The blanks around the address show that the fallback is trimmed too.
  const std::function<std::string(const Json&)> interface = [](const Json&) { return std::string(" 192.168.1.20 "); };
  struct Row {
    const char* name;
    Json payload;
    bool with_interface;
    std::string address;
  };
  const Row rows[] = {
      {"given, trimmed", Json{{"bind_address", " 10.0.0.1 "}}, true, "10.0.0.1"},
      {"empty falls back to the interface", Json{{"bind_address", ""}}, true, "192.168.1.20"},
      {"null falls back to the interface", Json{{"bind_address", nullptr}}, true, "192.168.1.20"},
      {"blanks are given", Json{{"bind_address", "   "}}, true, ""},
      {"nothing known", Json::object(), false, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty std::function stands for having no interface lookup. Calling it would throw
    // std::bad_function_call, so the helper has to test it first.
    const auto source = row.with_interface ? interface : std::function<std::string(const Json&)>();
    EXPECT_EQ(listener_bind_address(row.payload, CONFIG, source), row.address);
  }
}

TEST(ListenerRequest, EighteenKeysInOrder) {
  ListenerValues values{"iperf2", "iPerf 2", "tcp", 5002, 0.5, "10.0.0.1", false, "iPerf server listener"};
  // The permit key is in the payload but must not appear in the record, which the full text
  // comparison below proves.
  const Json payload{{"transport", " Fiber "}, {"permit_key", "S3cret.Key"}, {"node_name", "Edge"}};
  // A clock with a zero fraction gives "00:00:00Z", without fractional digits.
  const Json request = listener_request(payload, CONFIG, CONFIG["domains"][0], values, [] {
    return platform::WallTime{testing::FIXED_SECONDS, 0};
  });
  EXPECT_EQ(to_wire_json(request),
            R"({"run_type":"server","engine":"iperf2","engine_label":"iPerf 2","domain_id":"lab","domain_name":"Lab",)"
            R"("transport":"Fiber","node_name":"Edge","protocol":"tcp","port":5002,"interval":0.5,)"
            R"("bind_address":"10.0.0.1","multicast":false,"profile_id":"server",)"
            R"("profile_name":"iPerf server listener","mode":"listener","direction":"receive",)"
            R"("test_label":"Server listener","started_at_utc":"2026-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace skymeter::engines
