#include "engines/iperf2_listener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engines/capabilities.hpp"
#include "engines/command_builder_fixture.hpp"
#include "engines/live_listener.hpp"
#include "engines/run_naming.hpp"

namespace skymeter::engines {
namespace {

using namespace std::chrono_literals;
using testing::Arguments;
using testing::failure_message;
using testing::joined;
using testing::with;

class Iperf2Listener : public testing::CommandBuilderTest {
 protected:
  void SetUp() override {
    CommandBuilderTest::SetUp();
    config_ = parse_json(R"({"node_name":"Node-A","domains":[{"id":"lab","name":"Lab Net","port":5002,)"
                         R"("udp_payload":1400,"multicast_group":"239.9.9.9","nodes":[]},)"
                         R"({"id":"plain","name":"Plain","udp_payload":1272,"multicast_group":"","nodes":[]}]})");
    capabilities_ = testing::all_options_capabilities();
  }

  BuiltCommand build(const Json& payload) {
    return build_iperf2_server_command(payload, config_, capabilities_, context_);
  }
  Arguments options_of(const Json& payload) {
    Arguments arguments = build(payload).arguments;
    EXPECT_EQ(arguments.at(0), iperf());
    return Arguments(arguments.begin() + 1, arguments.end());
  }
  std::string failure_of(const Json& payload, ErrorKind kind = ErrorKind::invalid_value) {
    return failure_message([&] { build(payload); }, kind);
  }

  Json capabilities_;
};

const Arguments UDP_BASE = {"-s", "-p", "5001", "-e", "-i", "1.0", "-u"};
const Arguments TCP_BASE = {"-s", "-p", "5001", "-e", "-i", "1.0"};

TEST_F(Iperf2Listener, EmptyPayloadWithoutDomain) {
  config_ = Json::object();
  auto built = build(Json::object());
  EXPECT_EQ(built.arguments, testing::prefixed(iperf(), UDP_BASE));
  EXPECT_EQ(to_wire_json(built.request),
            R"({"run_type":"server","engine":"iperf2","engine_label":"iPerf 2","domain_id":"","domain_name":"",)"
            R"("transport":"","node_name":"Server-Unknown","protocol":"udp","port":5001,"interval":1.0,)"
            R"("bind_address":"","multicast":false,"profile_id":"server","profile_name":"iPerf server listener",)"
            R"("mode":"listener","direction":"receive","test_label":"Server listener",)"
            R"("started_at_utc":"2026-01-01T00:00:00.123456Z"})");

  set_interface_address("192.168.1.20");
  built = build(Json::object());
  EXPECT_EQ(built.arguments, testing::prefixed(iperf(), joined(UDP_BASE, {"-B", "192.168.1.20"})));
  EXPECT_EQ(built.request["bind_address"], "192.168.1.20");
}

TEST_F(Iperf2Listener, ArgumentLists) {
  struct Row {
    const char* name;
    Json payload;
    Arguments options;
  };
  const Row rows[] = {
      {"saved domain port", Json{{"domain_id", " lab "}}, {"-s", "-p", "5002", "-e", "-i", "1.0", "-u"}},
      {"saved domain without a port", Json{{"domain_id", "plain"}}, UDP_BASE},
      {"payload port wins over the domain's", Json{{"domain_id", "lab"}, {"port", "6000"}},
       {"-s", "-p", "6000", "-e", "-i", "1.0", "-u"}},
      {"protocol in capitals", Json{{"protocol", "UDP"}}, UDP_BASE},
      {"TCP", Json{{"protocol", "tcp"}}, {"-s", "-p", "5001", "-e", "-i", "1.0"}},
      {"whole interval keeps its point", Json{{"interval", 2}}, {"-s", "-p", "5001", "-e", "-i", "2.0", "-u"}},
      {"fractional interval", Json{{"interval", "0.25"}}, {"-s", "-p", "5001", "-e", "-i", "0.25", "-u"}},
      {"bind address trimmed", Json{{"bind_address", " 10.1.1.1 "}}, joined(UDP_BASE, {"-B", "10.1.1.1"})},
      {"multicast group of the payload wins over bind address and domain",
       Json{{"domain_id", "lab"}, {"multicast", true}, {"multicast_group", " 239.1.1.1 "}, {"bind_address", "10.1.1.1"}},
       {"-s", "-p", "5002", "-e", "-i", "1.0", "-u", "-B", "239.1.1.1"}},
      {"multicast group of the domain", Json{{"domain_id", "lab"}, {"multicast", "yes"}, {"multicast_group", ""}},
       {"-s", "-p", "5002", "-e", "-i", "1.0", "-u", "-B", "239.9.9.9"}},
      {"multicast off ignores the group", Json{{"multicast", false}, {"multicast_group", "239.1.1.1"}}, UDP_BASE},
      {"single client", Json{{"single_client", 1}}, joined(UDP_BASE, {"-1"})},
      {"every UDP option in its fixed order",
       Json{{"working_load_support", true}, {"jitter_histograms", true}, {"histograms", "false"}, {"single_client", true}},
       joined(UDP_BASE, {"-1", "--histograms=1m,2000", "--jitter-histograms=100", "--working-load"})},
      {"every TCP option in its fixed order",
       Json{{"protocol", "tcp"}, {"permit_key", " key.1234 "}, {"working_load_support", true}, {"histograms", "false"},
            {"single_client", true}},
       joined(TCP_BASE, {"-1", "--histograms=1m,2000", "--working-load", "--permit-key=key.1234"})},
      {"client histogram settings are not read", Json{{"histograms", true}, {"histogram_bin", "x"}, {"histogram_count", 0}},
       joined(UDP_BASE, {"--histograms=1m,2000"})},
      {"permit key of four characters", Json{{"protocol", "tcp"}, {"permit_key", "abcd"}},
       joined(TCP_BASE, {"--permit-key=abcd"})},
      {"permit key of 128 characters", Json{{"protocol", "tcp"}, {"permit_key", std::string(128, 'k')}},
       joined(TCP_BASE, {"--permit-key=" + std::string(128, 'k')})},
      {"permit key of every allowed sign", Json{{"protocol", "tcp"}, {"permit_key", "aZ9._:@+-"}},
       joined(TCP_BASE, {"--permit-key=aZ9._:@+-"})},
      {"permit key of blanks is no key", Json{{"permit_key", "   "}}, UDP_BASE},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(options_of(row.payload), row.options);
  }
}

TEST_F(Iperf2Listener, BlankBindAddressCountsAsGiven) {
  set_interface_address("192.168.1.20");
  EXPECT_EQ(options_of(Json{{"bind_address", "   "}}), UDP_BASE);
  EXPECT_EQ(options_of(Json{{"bind_address", ""}}), joined(UDP_BASE, {"-B", "192.168.1.20"}));
  // A multicast listener never falls back to the interface.
  EXPECT_EQ(options_of(Json{{"multicast", true}, {"multicast_group", "239.1.1.1"}}), joined(UDP_BASE, {"-B", "239.1.1.1"}));
}

TEST_F(Iperf2Listener, RunRequest) {
  struct Row {
    const char* name;
    Json payload;
    Json expected;
  };
  const Row rows[] = {
      {"saved domain", Json{{"domain_id", "lab"}},
       parse_json(R"({"domain_id":"lab","domain_name":"Lab Net","port":5002,"node_name":"Node-A"})")},
      {"multicast", Json{{"domain_id", "lab"}, {"multicast", true}, {"bind_address", "10.1.1.1"}},
       parse_json(R"({"bind_address":"239.9.9.9","multicast":true,"protocol":"udp"})")},
      {"TCP with its interval", Json{{"protocol", "TCP"}, {"interval", "0.5"}},
       parse_json(R"({"protocol":"tcp","interval":0.5,"multicast":false})")},
      {"texts cut, node and label untrimmed",
       Json{{"transport", "  " + std::string(90, 't') + "  "}, {"node_name", " " + std::string(90, 'n')},
            {"test_label", " " + std::string(130, 'l')}},
       Json{{"transport", std::string(80, 't')}, {"node_name", " " + std::string(79, 'n')},
            {"test_label", " " + std::string(119, 'l')}}},
      {"empty node name falls back, empty label stays", Json{{"node_name", ""}, {"test_label", ""}, {"transport", nullptr}},
       parse_json(R"({"node_name":"Node-A","test_label":"","transport":""})")},
      {"values of other types as text", Json{{"node_name", 7}, {"test_label", nullptr}, {"transport", 5}},
       parse_json(R"({"node_name":"7","test_label":"None","transport":"5"})")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json request = build(row.payload).request;
    EXPECT_EQ(request.size(), 18u);
    for (const auto& item : row.expected.items()) {
      EXPECT_EQ(to_wire_json(request[item.key()]), to_wire_json(item.value())) << item.key();
    }
  }
}

TEST_F(Iperf2Listener, EachRefusalWithItsMessage) {
  Json lacking = testing::all_options_capabilities();
  for (const char* option : {"--histograms", "--jitter-histograms", "--working-load", "--permit-key"}) {
    lacking["options"][option] = false;
  }
  struct Row {
    const char* name;
    Json payload;
    bool lacking_options;
    std::string message;
  };
  const Row rows[] = {
      {"domain gone", Json{{"domain_id", "gone"}}, false, "Selected domain no longer exists"},
      {"domain id null is the text None", Json{{"domain_id", nullptr}}, false, "Selected domain no longer exists"},
      {"protocol with a blank", Json{{"protocol", " udp"}}, false, "Protocol must be TCP or UDP"},
      {"port null does not fall back", Json{{"domain_id", "lab"}, {"port", nullptr}}, false, "port must be an integer"},
      {"port range", Json{{"port", 0}}, false, "port must be between 1 and 65535"},
      {"interval not a number", Json{{"interval", "often"}}, false, "interval must be a number"},
      {"interval too short", Json{{"interval", 0.05}}, false, "interval must be between 0.1 and 3600"},
      {"interval too long", Json{{"interval", 3601}}, false, "interval must be between 0.1 and 3600"},
      {"multicast over TCP", Json{{"protocol", "tcp"}, {"multicast", true}, {"multicast_group", "239.1.1.1"}}, false,
       "Multicast listener mode requires UDP"},
      {"multicast without a group", Json{{"multicast", true}, {"bind_address", "10.1.1.1"}}, false,
       "A multicast group is required"},
      {"multicast group checked as the bind address", Json{{"multicast", true}, {"multicast_group", "239.1.1.1/8"}}, false,
       "bind address contains unsupported characters"},
      {"bind address", Json{{"bind_address", "my_host"}}, false, "bind address is not a valid address or hostname"},
      {"histograms not supported", Json{{"histograms", true}}, true,
       "The configured iPerf binary does not advertise support for --histograms (iperf version 2.2.0)"},
      {"jitter histograms over TCP even when supported", Json{{"protocol", "tcp"}, {"jitter_histograms", true}}, false,
       "Jitter histograms require UDP"},
      {"jitter histograms not supported", Json{{"jitter_histograms", true}}, true,
       "The configured iPerf binary does not advertise support for --jitter-histograms (iperf version 2.2.0)"},
      {"working load not supported", Json{{"working_load_support", true}}, true,
       "The configured iPerf binary does not advertise support for --working-load (iperf version 2.2.0)"},
      {"permit key support before its form", Json{{"protocol", "tcp"}, {"permit_key", "a/b"}}, true,
       "The configured iPerf binary does not advertise support for --permit-key (iperf version 2.2.0)"},
      {"permit key support before UDP", Json{{"permit_key", "abcd"}}, true,
       "The configured iPerf binary does not advertise support for --permit-key (iperf version 2.2.0)"},
      {"permit key over UDP, as the engine answers", Json{{"permit_key", "abcd"}}, false,
       "Option of --permit-key not supported with UDP"},
      {"permit key over UDP before its form", Json{{"protocol", "udp"}, {"permit_key", "a/b"}}, false,
       "Option of --permit-key not supported with UDP"},
      {"permit key of three characters", Json{{"protocol", "tcp"}, {"permit_key", "abc"}}, false,
       "Permit key contains unsupported characters"},
      {"permit key of 129 characters", Json{{"protocol", "tcp"}, {"permit_key", std::string(129, 'k')}}, false,
       "Permit key contains unsupported characters"},
      {"permit key with an inner blank", Json{{"protocol", "tcp"}, {"permit_key", "abc def"}}, false,
       "Permit key contains unsupported characters"},
      {"permit key with a slash", Json{{"protocol", "tcp"}, {"permit_key", "abc/def"}}, false,
       "Permit key contains unsupported characters"},
      {"permit key beyond ASCII", Json{{"protocol", "tcp"}, {"permit_key", "abcdé"}}, false,
       "Permit key contains unsupported characters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    capabilities_ = row.lacking_options ? lacking : testing::all_options_capabilities();
    EXPECT_EQ(failure_of(row.payload), row.message);
  }
  capabilities_ = lacking;
  EXPECT_EQ(options_of(Json{{"permit_key", "  "}}), UDP_BASE);
}

TEST_F(Iperf2Listener, MissingExecutablePassesThrough) {
  Hidden hidden(iperf());
  config_["iperf2_binary"] = "iperf-missing";
  EXPECT_EQ(failure_of(Json::object(), ErrorKind::not_found),
            "iPerf 2 binary not found: iperf-missing. Configure a full path or place it in bin/.");
}

TEST_F(Iperf2Listener, FirstFailureInStepOrder) {
  Json lacking = testing::all_options_capabilities();
  for (const char* option : {"--histograms", "--jitter-histograms", "--working-load", "--permit-key"}) {
    lacking["options"][option] = false;
  }
  struct Row {
    const char* name;
    Json payload;
    bool without_executable;
    std::string message;
  };
  const Row rows[] = {
      {"domain before protocol", Json{{"domain_id", "gone"}, {"protocol", "x"}}, false, "Selected domain no longer exists"},
      {"protocol before port", Json{{"protocol", "x"}, {"port", 0}}, false, "Protocol must be TCP or UDP"},
      {"port before interval", Json{{"port", 0}, {"interval", 0}}, false, "port must be between 1 and 65535"},
      {"interval before the executable", Json{{"interval", 0}}, true, "interval must be between 0.1 and 3600"},
      {"executable before multicast", Json{{"multicast", true}, {"protocol", "tcp"}}, true,
       "iPerf 2 binary not found: iperf. Configure a full path or place it in bin/."},
      {"multicast over TCP before the group", Json{{"multicast", true}, {"protocol", "tcp"}}, false,
       "Multicast listener mode requires UDP"},
      {"bind address before histograms", Json{{"bind_address", "!"}, {"histograms", true}}, false,
       "bind address contains unsupported characters"},
      {"histograms before jitter histograms", Json{{"histograms", true}, {"jitter_histograms", true}, {"protocol", "tcp"}},
       false, "The configured iPerf binary does not advertise support for --histograms (iperf version 2.2.0)"},
      {"jitter histograms before working load", Json{{"jitter_histograms", true}, {"working_load_support", true}}, false,
       "The configured iPerf binary does not advertise support for --jitter-histograms (iperf version 2.2.0)"},
      {"working load before permit key", Json{{"working_load_support", true}, {"permit_key", "abcd"}}, false,
       "The configured iPerf binary does not advertise support for --working-load (iperf version 2.2.0)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    capabilities_ = lacking;
    const bool executable_message = row.message.find("binary not found") != std::string::npos;
    if (row.without_executable) {
      Hidden hidden(iperf());
      EXPECT_EQ(failure_of(row.payload, executable_message ? ErrorKind::not_found : ErrorKind::invalid_value),
                row.message);
    } else {
      EXPECT_EQ(failure_of(row.payload), row.message);
    }
  }
}

TEST_F(Iperf2Listener, PermitKeyStaysInTheArgumentListOnly) {
  const std::string key = "S3cret-Key.42";
  auto built = build(Json{{"protocol", "tcp"}, {"permit_key", " " + key + " "}, {"test_label", "Listener"}});
  EXPECT_EQ(built.arguments.back(), "--permit-key=" + key);
  EXPECT_THAT(to_wire_json(built.request), ::testing::Not(::testing::HasSubstr(key)));
  EXPECT_THAT(to_file_json(built.request), ::testing::Not(::testing::HasSubstr(key)));
  const std::string display = command_display(built.arguments);
  EXPECT_THAT(display, ::testing::Not(::testing::HasSubstr(key)));
  EXPECT_THAT(display, ::testing::EndsWith(std::string(" --permit-key=") + PERMIT_KEY_MASK));
  EXPECT_THAT(make_run_name(built.request), ::testing::Not(::testing::HasSubstr(key)));

  // No refusal repeats the key, whichever step refuses.
  Json lacking = testing::all_options_capabilities();
  lacking["options"]["--permit-key"] = false;
  const Json failing[] = {
      Json{{"permit_key", key}, {"bind_address", key + "/"}},
      Json{{"protocol", "tcp"}, {"permit_key", key + "/"}},
      Json{{"permit_key", key}, {"domain_id", key}},
      Json{{"permit_key", key}, {"port", key}},
      Json{{"permit_key", key}, {"interval", key}},
  };
  for (const auto& payload : failing) {
    SCOPED_TRACE(to_wire_json(payload));
    const std::string message = failure_of(payload);
    EXPECT_FALSE(message.empty());
    EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr(key)));
  }
  capabilities_ = lacking;
  EXPECT_THAT(failure_of(Json{{"permit_key", key}}), ::testing::Not(::testing::HasSubstr(key)));
}

// --- a real iPerf 2 listener on loopback -----------------------------------------------------------

class Iperf2ListenerLive : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = testing::fixed_context(testing::search_in(folder_.path(), "/usr/bin"));
    ProbeContext probe{context_.search, platform::run_process, 5000ms};
    capabilities_ = detect_engine_capabilities(Json::object(), "iperf2", probe);
    ASSERT_EQ(capabilities_["available"], true) << to_wire_json(capabilities_);
  }

  skymeter::testing::TempFolder folder_;
  CommandContext context_;
  Json capabilities_;
};

TEST_F(Iperf2ListenerLive, ARealClientReachesTheBuiltListener) {
  testing::LiveListener listener([&](int port) {
    Json payload{{"port", port}, {"bind_address", "127.0.0.1"}};
    return build_iperf2_server_command(payload, Json::object(), capabilities_, context_).arguments;
  });
  ASSERT_TRUE(listener.running());
  EXPECT_EQ(listener.arguments(), (Arguments{"/usr/bin/iperf", "-s", "-p", std::to_string(listener.port()), "-e", "-i",
                                             "1.0", "-u", "-B", "127.0.0.1"}));
  platform::SpawnOptions options;
  options.output = platform::OutputMode::merged;
  auto client = platform::run_process(
      {"/usr/bin/iperf", "-c", "127.0.0.1", "-u", "-p", std::to_string(listener.port()), "-t", "1"}, options, 30s);
  EXPECT_FALSE(client.timed_out);
  EXPECT_EQ(client.exit_status, 0) << client.standard_output;
  // Only a listener that received the datagrams sends the report back.
  EXPECT_THAT(client.standard_output, ::testing::HasSubstr("Server Report:"));
}

}  // namespace
}  // namespace skymeter::engines
