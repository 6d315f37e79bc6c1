/*
 * Checks how a client request and the stored configuration together decide which engine and which
 * domain a test runs with. The tests feed small JSON texts to the selection functions and compare
 * either the returned record or the message of the thrown error. Refusals go through one helper,
 * which also checks the error's kind, so a table row needs only the expected message. The two
 * table tests use an empty expected value to mark a refused row, and the domain tests share one
 * configuration whose ids are chosen to collide.
 */
#include "engines/selection.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"
#include "common/json.hpp"

namespace skymeter::engines {
namespace {

Json config_with_domains() {
  // The ids cover the lookup's edge cases: "lab" occurs twice, "Lab" differs from it only in case,
  // and "5" is text that a payload may send as a number. The names differ, so a test can tell
  // which entry was returned.
  return parse_json(R"({"default_engine":"iperf2","domains":[)"
                    R"({"id":"lab","name":"Lab","port":5201,"udp_payload":1400,"multicast_group":"","nodes":[]},)"
                    R"({"id":"Lab","name":"Upper","port":5002,"udp_payload":1272,"multicast_group":"","nodes":[]},)"
                    R"({"id":"lab","name":"Second lab","port":5003,"udp_payload":1272,"multicast_group":"","nodes":[]},)"
                    R"({"id":"5","name":"Numbered","port":5004,"udp_payload":1272,"multicast_group":"","nodes":[]}]})");
}

// Returns the message of the Error that the action throws. An action that throws nothing gives "",
// which fails the comparison with the expected message; an exception of another type passes
// through to the test framework.
std::string failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::invalid_value);
    return error.message();
  }
  return "";
}

TEST(SelectedEngine, PayloadThenConfigurationThenIperf2) {
  struct Row {
    const char* name;
    const char* payload;
    const char* config;
    const char* engine;  // empty: refused
  };
  const Row rows[] = {
      {"payload engine in capitals", R"({"engine":"IPERF3"})", "{}", "iperf3"},
      {"payload engine wins over the configuration", R"({"engine":"iperf2"})", R"({"default_engine":"iperf3"})", "iperf2"},
      {"absent payload engine takes the configuration's", "{}", R"({"default_engine":"iperf3"})", "iperf3"},
      {"null payload engine takes the configuration's", R"({"engine":null})", R"({"default_engine":"iperf3"})", "iperf3"},
      {"empty payload engine takes the configuration's", R"({"engine":""})", R"({"default_engine":"IPerf3"})", "iperf3"},
      {"false counts as empty", R"({"engine":false})", R"({"default_engine":"iperf3"})", "iperf3"},
      {"nothing anywhere", "{}", "{}", "iperf2"},
      {"empty configured engine", "{}", R"({"default_engine":""})", "iperf2"},
      {"a leading space is not trimmed", R"({"engine":" iperf3"})", "{}", ""},
      {"a number", R"({"engine":3})", "{}", ""},
      {"a wrong configured engine", "{}", R"({"default_engine":"iperf4"})", ""},
  };
  for (const auto& row : rows) {
    // The rows share the same assertions, so the trace puts the row's name into a failure report.
    SCOPED_TRACE(row.name);
    Json payload = parse_json(row.payload);
    Json config = parse_json(row.config);
    if (std::string(row.engine).empty()) {
      EXPECT_EQ(failure_of([&] { selected_engine(payload, config); }), "Engine must be iPerf 2 or iPerf 3");
    } else {
      EXPECT_EQ(selected_engine(payload, config), row.engine);
    }
  }
}

TEST(EngineCapabilities, RecordOrEmpty) {
  Json capabilities = parse_json(R"({"engines":{"iperf2":{"available":true},"iperf3":{"available":false}},"default_engine":"iperf2"})");
  EXPECT_EQ(engine_capabilities(capabilities, "iperf2"), parse_json(R"({"available":true})"));
  EXPECT_EQ(engine_capabilities(capabilities, "iperf3"), parse_json(R"({"available":false})"));
  // An engine without a record, a missing "engines" key and a null document all give an empty
  // object, not an error.
  EXPECT_EQ(engine_capabilities(parse_json(R"({"engines":{}})"), "iperf3"), Json::object());
  EXPECT_EQ(engine_capabilities(Json::object(), "iperf2"), Json::object());
  EXPECT_EQ(engine_capabilities(Json(), "iperf2"), Json::object());
}

TEST(DomainById, FirstExactMatch) {
  Json config = config_with_domains();
  // Two entries have the id "lab"; getting the name "Lab" and not "Second lab" shows that the
  // earlier one wins.
  EXPECT_EQ(domain_by_id(config, "lab")["name"], "Lab");
  EXPECT_EQ(domain_by_id(config, "Lab")["name"], "Upper");
  EXPECT_EQ(failure_of([&] { domain_by_id(config, "LAB"); }), "Selected domain no longer exists");
  EXPECT_EQ(failure_of([&] { domain_by_id(config, ""); }), "Selected domain no longer exists");
  EXPECT_EQ(failure_of([&] { domain_by_id(Json::object(), "lab"); }), "Selected domain no longer exists");
}

TEST(ClientDomainContext, ByTestMode) {
  struct Row {
    const char* name;
    const char* payload;
    const char* context;  // the exact record; empty when refused
    const char* error;
  };
  // The engine matters only to ad-hoc tests: "public" accepts "bogus", and a saved test with
  // "iperf9" is refused for its domain, not its engine. The ad-hoc port follows the engine, 5001
  // for iperf2 and 5201 for iperf3.
  const Row rows[] = {
      {"no test mode is a saved test", R"({"domain_id":"lab"})",
       R"({"id":"lab","name":"Lab","port":5201,"udp_payload":1400,"multicast_group":"","nodes":[]})", ""},
      {"empty test mode is a saved test", R"({"test_mode":"","domain_id":"Lab"})",
       R"({"id":"Lab","name":"Upper","port":5002,"udp_payload":1272,"multicast_group":"","nodes":[]})", ""},
      {"a number domain id is read as its text", R"({"test_mode":"saved","domain_id":5})",
       R"({"id":"5","name":"Numbered","port":5004,"udp_payload":1272,"multicast_group":"","nodes":[]})", ""},
      {"ad-hoc iPerf 2 in capitals", R"({"test_mode":"ADHOC"})",
       R"({"id":"","name":"","port":5001,"udp_payload":1272,"adhoc":true})", ""},
      {"ad-hoc iPerf 3", R"({"test_mode":"adhoc","engine":"iperf3"})",
       R"({"id":"","name":"","port":5201,"udp_payload":1272,"adhoc":true})", ""},
      {"public", R"({"test_mode":"Public","engine":"bogus"})",
       R"({"id":"","name":"","port":5201,"udp_payload":1272,"public":true})", ""},
      {"ad-hoc reports a bad engine", R"({"test_mode":"adhoc","engine":"iperf9"})", "",
       "Engine must be iPerf 2 or iPerf 3"},
      {"saved without a domain id", R"({"test_mode":"saved"})", "", "Selected domain no longer exists"},
      {"saved with an unknown domain", R"({"domain_id":"gone","engine":"iperf9"})", "",
       "Selected domain no longer exists"},
      {"a leading space is not trimmed", R"({"test_mode":" adhoc"})", "", "Unsupported client test mode"},
      {"an unknown test mode", R"({"test_mode":"remote"})", "", "Unsupported client test mode"},
  };
  // Its default engine is iperf2, which is what the ad-hoc row without an engine falls back to,
  // hence port 5001 there.
  Json config = config_with_domains();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json payload = parse_json(row.payload);
    if (std::string(row.context).empty()) {
      EXPECT_EQ(failure_of([&] { client_domain_context(config, payload); }), row.error);
    } else {
      // Comparing serialized text makes the order of the keys and the absence of further keys part
      // of the check.
      EXPECT_EQ(to_wire_json(client_domain_context(config, payload)), row.context);
    }
  }
}

}  // namespace
}  // namespace skymeter::engines
