/*
 * Checks that the client and server dispatchers pick an engine, refuse a payload with the right
 * error, and otherwise hand it to that engine's own builder. The tests send JSON payloads through
 * a fixture that holds the configuration, the capabilities record and the public directory, then
 * compare the failure message or the built command. Swapping the capabilities record plays an
 * engine that is missing or lacks one option. The last two tests tie the builders to the option
 * probe: what a builder sends must be probed, and an option probed as missing must lead to a
 * refusal.
 */
#include "engines/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "engines/capabilities.hpp"
#include "engines/command_builder_fixture.hpp"
#include "engines/iperf2_client.hpp"
#include "engines/iperf2_listener.hpp"
#include "engines/iperf3_client.hpp"
#include "engines/iperf3_listener.hpp"

namespace skymeter::engines {
namespace {

using testing::failure_message;
using testing::with;

// Starts from the shared iPerf 2 record and replaces three keys. An "iperf3" record therefore
// still has generation 2, the iPerf 2 option names and the version text "iperf version 2.2.0";
// engine_lacking replaces those where they matter.
Json engine_record(const char* engine, bool available, const Json& error = Json()) {
  Json record = testing::all_options_capabilities();
  record["engine"] = engine;
  record["available"] = available;
  record["error"] = error;
  return record;
}

// A null record leaves its engine's key out altogether, which is a different case from a record
// whose "available" is false.
Json capabilities_of(const Json& iperf2, const Json& iperf3) {
  Json record = Json::object();
  record["engines"] = Json::object();
  if (!iperf2.is_null()) record["engines"]["iperf2"] = iperf2;
  if (!iperf3.is_null()) record["engines"]["iperf3"] = iperf3;
  record["default_engine"] = "iperf2";
  return record;
}

// The helpers read the members at the time of the call, so a test can change one part, even a
// single option flag, and call the same helper again.
class Dispatch : public testing::CommandBuilderTest {
 protected:
  // The base SetUp goes first: it writes the fake engines and builds the context_ that the helpers
  // pass on. The default_engine set here decides for payloads that name no engine.
  void SetUp() override {
    CommandBuilderTest::SetUp();
    config_ = parse_json(R"({"default_engine":"iperf2","domains":[{"id":"lab","name":"Lab","port":5002,)"
                         R"("udp_payload":1400,"multicast_group":"","nodes":[]}]})");
    capabilities_ = capabilities_of(engine_record("iperf2", true), engine_record("iperf3", true));
    directory_ = testing::public_directory_fixture();
  }

  BuiltCommand client(const Json& payload) {
    return build_client_command(payload, config_, capabilities_, context_, directory_);
  }
  BuiltCommand server(const Json& payload) { return build_server_command(payload, config_, capabilities_, context_); }
  // A build that unexpectedly passes gives an empty message, which differs from the expected text,
  // so the caller's comparison fails without a separate check.
  std::string client_failure(const Json& payload, ErrorKind kind = ErrorKind::invalid_value) {
    return failure_message([&] { client(payload); }, kind);
  }
  std::string server_failure(const Json& payload, ErrorKind kind = ErrorKind::invalid_value) {
    return failure_message([&] { server(payload); }, kind);
  }

  Json capabilities_;
  config::FolderPaths directory_;
};

// ADHOC names no engine, so the configured default decides. The payload tables further down copy
// ADHOC during static initialisation, which runs in the order of definition, so it must stay above
// them.
const Json ADHOC = parse_json(R"({"test_mode":"adhoc","destination":"192.0.2.10"})");
const Json PUBLIC = parse_json(R"({"test_mode":"public","destination":"speed.example.net"})");

// Several payloads break two rules at once, and the expected message shows which check comes
// first. Engine "iperf9" with test mode "remote" must fail on the engine; an unknown domain with
// no engine available must fail on the domain.
TEST_F(Dispatch, ClientRefusalsInTheirOrder) {
  struct Row {
    const char* name;
    Json payload;
    Json capabilities;
    ErrorKind kind;
    std::string message;
  };
  const Json both = capabilities_of(engine_record("iperf2", true), engine_record("iperf3", true));
  const Json neither = capabilities_of(engine_record("iperf2", false), engine_record("iperf3", false));
  // The "IPERF3" row shows that the engine name is matched without regard to case. An error text
  // in the engine's record replaces the general "executable is unavailable" message.
  const Row rows[] = {
      {"bad engine before bad test mode", with(ADHOC, {{"engine", "iperf9"}, {"test_mode", "remote"}}), both,
       ErrorKind::invalid_value, "Engine must be iPerf 2 or iPerf 3"},
      {"bad test mode", with(ADHOC, {{"test_mode", "remote"}}), both, ErrorKind::invalid_value,
       "Unsupported client test mode"},
      {"missing saved domain before availability", Json{{"domain_id", "gone"}}, neither, ErrorKind::invalid_value,
       "Selected domain no longer exists"},
      {"public test with the payload's iPerf 2, even unavailable", with(PUBLIC, {{"engine", "iperf2"}}), neither,
       ErrorKind::invalid_value, "Public endpoints require the iPerf 3 engine"},
      {"public test with the configured iPerf 2", PUBLIC, both, ErrorKind::invalid_value,
       "Public endpoints require the iPerf 3 engine"},
      {"unavailable without an error", with(ADHOC, {{"engine", "iperf3"}}), neither, ErrorKind::not_found,
       "iperf3 executable is unavailable"},
      {"unavailable iPerf 2 without an error", ADHOC, neither, ErrorKind::not_found, "iperf2 executable is unavailable"},
      {"engine missing from the record", ADHOC, capabilities_of(Json(), engine_record("iperf3", true)),
       ErrorKind::not_found, "iperf2 executable is unavailable"},
      {"record without engines", with(ADHOC, {{"engine", "IPERF3"}}), Json::object(), ErrorKind::not_found,
       "iperf3 executable is unavailable"},
      {"unavailable with the probe's error", ADHOC,
       capabilities_of(engine_record("iperf2", false,
                                     "iPerf 2 binary not found: iperf. Configure a full path or place it in bin/."),
                       Json()),
       ErrorKind::not_found, "iPerf 2 binary not found: iperf. Configure a full path or place it in bin/."},
      {"builder failures pass through", with(ADHOC, {{"protocol", "sctp"}}), both, ErrorKind::invalid_value,
       "Protocol must be TCP or UDP"},
      {"public directory checks of the iPerf 3 builder", with(PUBLIC, {{"engine", "iperf3"}, {"port", 6000}}), both,
       ErrorKind::invalid_value, "Selected port is not published for this public server"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Nothing is restored between rows, so each row has to bring its own record.
    capabilities_ = row.capabilities;
    EXPECT_EQ(client_failure(row.payload, row.kind), row.message);
  }
}

// Builds each payload twice, through the dispatcher and straight through the engine's builder. A
// dispatcher that altered the payload on the way would show as a difference.
TEST_F(Dispatch, ClientGoesToTheChosenEnginesBuilder) {
  Json payload = with(ADHOC, {{"engine", "iperf3"}});
  auto built = client(payload);
  // The direct call gets an empty capabilities record and the dispatched one a filled record, yet
  // the commands must agree: for this payload the record's contents must not shape the command.
  auto direct = build_iperf3_client_command(payload, config_, Json::object(), context_, directory_);
  EXPECT_EQ(built.arguments, direct.arguments);
  EXPECT_EQ(to_wire_json(built.request), to_wire_json(direct.request));
  // Two equal builds do not prove which engine was chosen, so the first argument is compared with
  // the fake executable's full path.
  EXPECT_EQ(built.arguments.at(0), iperf3());

  built = client(ADHOC);
  direct = build_iperf2_client_command(ADHOC, config_, engine_record("iperf2", true), context_);
  EXPECT_EQ(built.arguments, direct.arguments);
  EXPECT_EQ(to_wire_json(built.request), to_wire_json(direct.request));
  EXPECT_EQ(built.arguments.at(0), iperf());

  // The builder receives the engine's own record, not the whole capabilities record.
  capabilities_["engines"]["iperf2"]["options"]["--reverse"] = false;
  // The flag and the version quoted both come from the iPerf 2 record. In the whole capabilities
  // record a builder would find no "options" key at the top level.
  EXPECT_EQ(client_failure(with(ADHOC, {{"direction", "reverse"}})),
            "The configured iPerf binary does not advertise support for --reverse (iperf version 2.2.0)");
  // Any value with a truth value counts as available.
  capabilities_["engines"]["iperf2"]["available"] = "yes";
  // The --reverse flag is still false here; the build passes because ADHOC does not ask for a
  // reverse test.
  EXPECT_NO_THROW(client(ADHOC));

  // The source text comes from the directory fixture, so finding it in the request shows that
  // directory_ reached the iPerf 3 builder.
  auto public_test = client(with(PUBLIC, {{"engine", "iperf3"}}));
  EXPECT_EQ(public_test.request["public_server_source"], "https://directory.example/listed.json");
}

// The protocol "sctp" appears twice to fix the order: with no engine available it gives not_found,
// and with iPerf 2 available it gives the builder's protocol message.
TEST_F(Dispatch, ServerRefusalsAndRouting) {
  struct Row {
    const char* name;
    Json payload;
    Json capabilities;
    ErrorKind kind;
    std::string message;
  };
  const Json neither = capabilities_of(engine_record("iperf2", false), engine_record("iperf3", false, ""));
  // The leading blank in " iperf3" is enough for a refusal, so the name is not trimmed before it
  // is matched.
  const Row rows[] = {
      {"bad engine", Json{{"engine", " iperf3"}}, neither, ErrorKind::invalid_value, "Engine must be iPerf 2 or iPerf 3"},
      {"unavailable iPerf 3", Json{{"engine", "iperf3"}}, neither, ErrorKind::not_found,
       "iperf3 executable is unavailable"},
      {"unavailable iPerf 2 before its checks", Json{{"protocol", "sctp"}}, neither, ErrorKind::not_found,
       "iperf2 executable is unavailable"},
      {"builder failures pass through", Json{{"protocol", "sctp"}}, capabilities_, ErrorKind::invalid_value,
       "Protocol must be TCP or UDP"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The checks after the loop need the fixture's record with both engines available, so it is
    // put back after each row. EXPECT_EQ does not leave the test on a mismatch, so the restore
    // still runs.
    Json kept = capabilities_;
    capabilities_ = row.capabilities;
    EXPECT_EQ(server_failure(row.payload, row.kind), row.message);
    capabilities_ = kept;
  }

  // No test mode is read for a listener, and iPerf 3 takes any protocol.
  Json payload{{"engine", "iperf3"}, {"test_mode", "remote"}, {"protocol", "sctp"}};
  auto built = server(payload);
  auto direct = build_iperf3_server_command(payload, config_, Json::object(), context_);
  EXPECT_EQ(built.arguments, direct.arguments);
  EXPECT_EQ(to_wire_json(built.request), to_wire_json(direct.request));

  // The payload gives nothing but the domain: port 5002 comes from the "lab" entry, iPerf 2 from
  // default_engine, and the interval and UDP from defaults.
  built = server(Json{{"domain_id", "lab"}});
  EXPECT_EQ(built.arguments, testing::prefixed(iperf(), {"-s", "-p", "5002", "-e", "-i", "1.0", "-u"}));
  capabilities_["engines"]["iperf2"]["options"]["--permit-key"] = false;
  EXPECT_EQ(server_failure(Json{{"permit_key", "abcd"}}),
            "The configured iPerf binary does not advertise support for --permit-key (iperf version 2.2.0)");
}

// An available engine record whose probe found every option but `lacking`.
Json engine_lacking(const char* engine, const std::string& lacking) {
  // The generation picks both the version text and the option list, which take the place of the
  // iPerf 2 values that engine_record copies.
  const int generation = std::string(engine) == "iperf3" ? 3 : 2;
  Json record = engine_record(engine, true);
  record["generation"] = generation;
  record["version"] = generation == 3 ? "iperf 3.12 (cJSON 1.7.15)" : "iperf version 2.1.8 (12 August 2022) pthreads";
  record["options"] = Json::object();
  // Each probed option gets an explicit true or false. A name that is not in the probe list leaves
  // every flag true, so a misspelt option in a row shows up as a refusal that does not come.
  for (const auto& option : probe_options(generation)) record["options"][option] = option != lacking;
  return record;
}

// Payloads that together make every builder send every long option it has.
const Json EVERY_IPERF2_CLIENT_OPTION[] = {
    with(ADHOC, {{"direction", "reverse"}, {"pattern", "isochronous"}, {"qos_mode", "dscp"}, {"qos_value", 46},
                 {"trip_times", true}, {"histograms", true}, {"jitter_histograms", true}, {"working_load", true},
                 {"txstart_time", testing::FIXED_SECONDS + 3600}}),
    with(ADHOC, {{"protocol", "tcp"}, {"direction", "full_duplex"}, {"pattern", "burst"}, {"tcp_cca", "bbr"}}),
    with(ADHOC, {{"pattern", "bounceback"}, {"bounceback_hold", 5}}),
};
// iPerf 2 takes a permit key over TCP only, and jitter histograms over UDP only.
const Json EVERY_IPERF2_LISTENER_OPTION[] = {
    Json{{"histograms", true}, {"jitter_histograms", true}, {"working_load_support", true}},
    Json{{"protocol", "tcp"}, {"permit_key", "abcd"}},
};
// Two payloads are needed because --reverse and --bidir come from different values of the one
// "direction" key. Nothing here asks for --forceflush, which the builder sends unasked.
const Json EVERY_IPERF3_CLIENT_OPTION[] = {
    with(ADHOC, {{"engine", "iperf3"}, {"direction", "reverse"}, {"qos_mode", "dscp"}, {"qos_value", 46}}),
    with(ADHOC, {{"engine", "iperf3"}, {"direction", "dual"}}),
};

std::vector<std::string> long_options(const std::vector<std::string>& arguments) {
  std::vector<std::string> options;
  for (const auto& argument : arguments) {
    // rfind at position 0 tests just the start, so "-p" and plain values are passed over. The
    // value is cut off, "--isochronous=30:2m,0" becoming "--isochronous"; without "=" find gives
    // npos and substr keeps the whole text.
    if (argument.rfind("--", 0) == 0) options.push_back(argument.substr(0, argument.find('=')));
  }
  return options;
}

// If a builder sent an option that the probe does not ask about, the capabilities record would
// hold no answer for it.
TEST_F(Dispatch, EveryLongOptionABuilderSendsIsProbed) {
  std::vector<std::string> iperf2;
  for (const Json& payload : EVERY_IPERF2_CLIENT_OPTION) {
    for (const auto& option : long_options(client(payload).arguments)) iperf2.push_back(option);
  }
  for (const Json& payload : EVERY_IPERF2_LISTENER_OPTION) {
    for (const auto& option : long_options(server(payload).arguments)) iperf2.push_back(option);
  }
  std::vector<std::string> iperf3;
  for (const Json& payload : EVERY_IPERF3_CLIENT_OPTION) {
    for (const auto& option : long_options(client(payload).arguments)) iperf3.push_back(option);
  }
  for (const auto& option : long_options(server(Json{{"engine", "iperf3"}}).arguments)) iperf3.push_back(option);

  // Each also passes on an empty list, so the superset checks that follow guard against payloads
  // that no longer produce long options. Repeated options disturb neither matcher.
  EXPECT_THAT(iperf2, ::testing::Each(::testing::AnyOfArray(probe_options(2))));
  EXPECT_THAT(iperf3, ::testing::Each(::testing::AnyOfArray(probe_options(3))));
  // Between them the payloads reach every option of both lists but those that no builder sends.
  EXPECT_THAT(iperf2, ::testing::IsSupersetOf(probe_options(2)));
  // This list is written by hand, so a new iPerf 3 option needs an entry here as well as a payload
  // above that sends it.
  EXPECT_THAT(iperf3, ::testing::IsSupersetOf({"--reverse", "--bidir", "--forceflush", "--dscp"}));
}

// Takes one option away from an otherwise capable engine and asks for a test that needs it. The
// builder must refuse, not quietly leave the option out.
TEST_F(Dispatch, AnOptionTheEngineLacksIsNeverSent) {
  struct Row {
    const char* engine;
    const char* option;
    Json payload;
    bool listener;
  };
  // One payload serves five rows, because a bounceback test with a hold uses all five --bounceback
  // options.
  const Json bounceback = with(ADHOC, {{"pattern", "bounceback"}, {"bounceback_hold", 5}});
  // One option can hang on different payload keys: --working-load comes from "working_load" for a
  // client and "working_load_support" for a listener.
  const Row rows[] = {
      {"iperf2", "--reverse", with(ADHOC, {{"direction", "reverse"}}), false},
      {"iperf2", "--full-duplex", with(ADHOC, {{"direction", "full_duplex"}}), false},
      {"iperf2", "--isochronous", with(ADHOC, {{"pattern", "isochronous"}}), false},
      {"iperf2", "--burst-size", with(ADHOC, {{"pattern", "burst"}}), false},
      {"iperf2", "--burst-period", with(ADHOC, {{"pattern", "burst"}}), false},
      {"iperf2", "--bounceback", bounceback, false},
      {"iperf2", "--bounceback-request", bounceback, false},
      {"iperf2", "--bounceback-reply", bounceback, false},
      {"iperf2", "--bounceback-period", bounceback, false},
      {"iperf2", "--bounceback-hold", bounceback, false},
      {"iperf2", "--dscp", with(ADHOC, {{"qos_mode", "dscp"}, {"qos_value", 46}}), false},
      {"iperf2", "--tcp-cca", with(ADHOC, {{"protocol", "tcp"}, {"tcp_cca", "bbr"}}), false},
      {"iperf2", "--trip-times", with(ADHOC, {{"trip_times", true}}), false},
      {"iperf2", "--histograms", with(ADHOC, {{"histograms", true}}), false},
      {"iperf2", "--jitter-histograms", with(ADHOC, {{"jitter_histograms", true}}), false},
      {"iperf2", "--working-load", with(ADHOC, {{"working_load", true}}), false},
      {"iperf2", "--txstart-time", with(ADHOC, {{"txstart_time", testing::FIXED_SECONDS + 3600}}), false},
      {"iperf2", "--histograms", Json{{"histograms", true}}, true},
      {"iperf2", "--jitter-histograms", Json{{"jitter_histograms", true}}, true},
      {"iperf2", "--working-load", Json{{"working_load_support", true}}, true},
      {"iperf2", "--permit-key", Json{{"protocol", "tcp"}, {"permit_key", "abcd"}}, true},
      {"iperf3", "--forceflush", with(ADHOC, {{"engine", "iperf3"}}), false},
      {"iperf3", "--reverse", with(ADHOC, {{"engine", "iperf3"}, {"direction", "reverse"}}), false},
      {"iperf3", "--bidir", with(ADHOC, {{"engine", "iperf3"}, {"direction", "full_duplex"}}), false},
      {"iperf3", "--bidir", with(ADHOC, {{"engine", "iperf3"}, {"direction", "dual"}}), false},
      {"iperf3", "--dscp", with(ADHOC, {{"engine", "iperf3"}, {"qos_mode", "dscp"}, {"qos_value", 46}}), false},
      {"iperf3", "--forceflush", Json{{"engine", "iperf3"}}, true},
  };
  // Every refusal names the option and the engine's version.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.engine) + " " + row.option + (row.listener ? " listener" : " client"));
    const bool iperf3 = std::string(row.engine) == "iperf3";
    // Only the engine under test has the gap. If the other engine's record were used, the expected
    // message, which quotes the version, would not come out.
    capabilities_ = iperf3 ? capabilities_of(engine_record("iperf2", true), engine_lacking("iperf3", row.option))
                           : capabilities_of(engine_lacking("iperf2", row.option), engine_record("iperf3", true));
    const std::string message = "The configured iPerf binary does not advertise support for " + std::string(row.option) +
                                (iperf3 ? " (iperf 3.12 (cJSON 1.7.15))" : " (iperf version 2.1.8 (12 August 2022) pthreads)");
    EXPECT_EQ(row.listener ? server_failure(row.payload) : client_failure(row.payload), message);
    // With the option probed as present the same test builds.
    capabilities_ = capabilities_of(engine_lacking("iperf2", ""), engine_lacking("iperf3", ""));
    // Shows that the payload is valid in itself and that the missing option alone caused the
    // refusal.
    EXPECT_NO_THROW(row.listener ? server(row.payload) : client(row.payload));
  }
}

}  // namespace
}  // namespace skymeter::engines
