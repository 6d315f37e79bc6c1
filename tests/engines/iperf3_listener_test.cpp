/*
 * Checks what build_iperf3_server_command returns or refuses, then runs one built listener for
 * real. The fixture tests send small payloads through build, and options_of and failure_of reduce
 * the outcome to the option list or the error message, which is compared whole with the expected
 * text. They share the config set before each test, so a test that needs another config replaces
 * it first. The last test does without the fixture: it starts a listener on loopback, points a
 * built client at the same port and reads the client's output.
 */
#include "engines/iperf3_listener.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engines/command_builder_fixture.hpp"
#include "engines/iperf3_client.hpp"
#include "engines/live_listener.hpp"

namespace skymeter::engines {
namespace {

using namespace std::chrono_literals;
using testing::Arguments;
using testing::failure_message;
using testing::joined;

class Iperf3Listener : public testing::CommandBuilderTest {
 protected:
  // The lab domain carries a port and a multicast group that differ from the listener's defaults,
  // so a saved value that slipped into the command would show up as 5002 or 239.9.9.9. The remote
  // domain is marked public, which is what the refusal rows rely on.
  void SetUp() override {
    CommandBuilderTest::SetUp();
    config_ = parse_json(R"({"node_name":"Node-A","domains":[{"id":"lab","name":"Lab Net","port":5002,)"
                         R"("udp_payload":1400,"multicast_group":"239.9.9.9","nodes":[]},)"
                         R"({"id":"remote","name":"Remote","port":5201,"public":true}]})");
  }

  BuiltCommand build(const Json& payload) {
    return build_iperf3_server_command(payload, config_, Json::object(), context_);
  }
  // Splits off the executable after checking it, so that the tables list options alone. On an
  // empty list at(0) throws, and the begin() + 1 below is not reached.
  Arguments options_of(const Json& payload) {
    Arguments arguments = build(payload).arguments;
    EXPECT_EQ(arguments.at(0), iperf3());
    return Arguments(arguments.begin() + 1, arguments.end());
  }
  // Drops the built command and keeps the error's text. The kind defaults to invalid_value because
  // a missing executable is the one case here that is expected as not_found.
  std::string failure_of(const Json& payload, ErrorKind kind = ErrorKind::invalid_value) {
    return failure_message([&] { build(payload); }, kind);
  }
};

// The options of an empty payload. Lists are compared element by element, so the order counts as
// well: "-B" and its address come after these, and "-1" after that.
const Arguments BASE = {"-s", "-p", "5201", "-i", "1.0", "--forceflush"};

TEST_F(Iperf3Listener, EmptyPayloadWithoutDomain) {
  // Without a config there is no node name to fall back on, hence "Server-Unknown" in the request
  // below.
  config_ = Json::object();
  auto built = build(Json::object());
  EXPECT_EQ(built.arguments, testing::prefixed(iperf3(), BASE));
  // Comparing the serialized text also fixes the order of the keys and the form of numbers, such
  // as 1.0 rather than 1.
  EXPECT_EQ(to_wire_json(built.request),
            R"({"run_type":"server","engine":"iperf3","engine_label":"iPerf 3","domain_id":"","domain_name":"",)"
            R"("transport":"","node_name":"Server-Unknown","protocol":"tcp/udp","port":5201,"interval":1.0,)"
            R"("bind_address":"","multicast":false,"profile_id":"server","profile_name":"iPerf 3 server listener",)"
            R"("mode":"listener","direction":"receive","test_label":"Server listener",)"
            R"("started_at_utc":"2026-01-01T00:00:00.123456Z"})");

  // With no bind address in the payload, the interface's address has to reach both the "-B" option
  // and the request, so that the record agrees with the command.
  set_interface_address("192.168.1.20");
  built = build(Json::object());
  EXPECT_EQ(built.arguments, testing::prefixed(iperf3(), joined(BASE, {"-B", "192.168.1.20"})));
  EXPECT_EQ(built.request["bind_address"], "192.168.1.20");
}

TEST_F(Iperf3Listener, ArgumentLists) {
  struct Row {
    const char* name;
    Json payload;
    Arguments options;
  };
  // Switches go by truthiness, not by the meaning of a text: false, "" and 0 leave the iPerf 2
  // options off, while single_client "no" is a non-empty string and still adds "-1". A port given
  // as text is trimmed, so " 6000 " becomes 6000.
  const Row rows[] = {
      {"saved domain port is not used", Json{{"domain_id", "lab"}}, BASE},
      {"payload port", Json{{"port", " 6000 "}}, {"-s", "-p", "6000", "-i", "1.0", "--forceflush"}},
      {"interval", Json{{"interval", 0.5}}, {"-s", "-p", "5201", "-i", "0.5", "--forceflush"}},
      {"any protocol leaves no trace", Json{{"protocol", "sctp"}}, BASE},
      {"permit key and multicast group ignored", Json{{"permit_key", "a b"}, {"multicast_group", "!"}}, BASE},
      {"iPerf 2 options switched off", Json{{"multicast", false}, {"histograms", ""}, {"working_load_support", 0}}, BASE},
      {"bind address trimmed", Json{{"bind_address", " 10.1.1.1 "}}, joined(BASE, {"-B", "10.1.1.1"})},
      {"single client last", Json{{"single_client", "no"}, {"bind_address", "10.1.1.1"}},
       joined(BASE, {"-B", "10.1.1.1", "-1"})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(options_of(row.payload), row.options);
  }
}

TEST_F(Iperf3Listener, RunRequest) {
  // The payload asks for udp, yet the request records "tcp/udp". The empty node name gives way to
  // the config's Node-A, and " Fiber " loses its blanks.
  Json request = build(Json{{"domain_id", "lab"}, {"protocol", "udp"}, {"multicast_group", "239.1.1.1"},
                            {"transport", " Fiber "}, {"node_name", ""}, {"test_label", "Edge"}})
                     .request;
  // The multicast group sent above must not add a key of its own.
  EXPECT_EQ(request.size(), 18u);
  EXPECT_EQ(to_wire_json(request),
            R"({"run_type":"server","engine":"iperf3","engine_label":"iPerf 3","domain_id":"lab",)"
            R"("domain_name":"Lab Net","transport":"Fiber","node_name":"Node-A","protocol":"tcp/udp","port":5201,)"
            R"("interval":1.0,"bind_address":"","multicast":false,"profile_id":"server",)"
            R"("profile_name":"iPerf 3 server listener","mode":"listener","direction":"receive","test_label":"Edge",)"
            R"("started_at_utc":"2026-01-01T00:00:00.123456Z"})");
}

TEST_F(Iperf3Listener, EachRefusalWithItsMessage) {
  struct Row {
    const char* name;
    Json payload;
    std::string message;
  };
  // A null port counts as given and is refused instead of becoming 5201. 65536 and 3601 lie one
  // above their upper limits. The text "off" is non-empty, so it asks for histograms and is
  // refused like true or 1.
  const Row rows[] = {
      {"domain gone", Json{{"domain_id", "gone"}}, "Selected domain no longer exists"},
      {"public domain", Json{{"domain_id", " remote "}},
       "Public servers are remote client targets and cannot be started locally"},
      {"port null", Json{{"port", nullptr}}, "port must be an integer"},
      {"port range", Json{{"port", 65536}}, "port must be between 1 and 65535"},
      {"interval", Json{{"interval", "x"}}, "interval must be a number"},
      {"interval range", Json{{"interval", 3601}}, "interval must be between 0.1 and 3600"},
      {"bind address", Json{{"bind_address", "a b"}}, "bind address contains unsupported characters"},
      {"multicast", Json{{"multicast", true}}, "Multicast, histograms, and working-load listener options require iPerf 2"},
      {"histograms as a denial text", Json{{"histograms", "off"}},
       "Multicast, histograms, and working-load listener options require iPerf 2"},
      {"jitter histograms", Json{{"jitter_histograms", 1}},
       "Multicast, histograms, and working-load listener options require iPerf 2"},
      {"working load", Json{{"working_load_support", true}},
       "Multicast, histograms, and working-load listener options require iPerf 2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_of(row.payload), row.message);
  }
}

// Each payload is wrong in two ways, or wrong once with the executable hidden, and the message
// tells which check came first. Chained together, the rows fix the order: domain, port, interval,
// executable, bind address, iPerf 2 options.
TEST_F(Iperf3Listener, FirstFailureInStepOrder) {
  struct Row {
    const char* name;
    Json payload;
    bool without_executable;
    std::string message;
  };
  const Row rows[] = {
      {"domain before the iPerf 2 options", Json{{"domain_id", "gone"}, {"multicast", true}}, false,
       "Selected domain no longer exists"},
      {"public domain before port", Json{{"domain_id", "remote"}, {"port", 0}}, false,
       "Public servers are remote client targets and cannot be started locally"},
      {"port before interval", Json{{"port", 0}, {"interval", 0}}, false, "port must be between 1 and 65535"},
      {"interval before the executable", Json{{"interval", 0}}, true, "interval must be between 0.1 and 3600"},
      {"executable before bind address", Json{{"bind_address", "!"}}, true,
       "iPerf 3 binary not found: iperf3. Configure a full path or place it in bin/."},
      {"bind address before the iPerf 2 options", Json{{"bind_address", "!"}, {"multicast", true}}, false,
       "bind address contains unsupported characters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Hiding the executable does not settle the error kind: with interval 0 the interval is
    // refused before the search, so the kind follows the expected message.
    const bool executable_message = row.message.find("binary not found") != std::string::npos;
    if (row.without_executable) {
      // A named local, so that it lasts through the build below; an unnamed temporary would end
      // with its own statement.
      Hidden hidden(iperf3());
      EXPECT_EQ(failure_of(row.payload, executable_message ? ErrorKind::not_found : ErrorKind::invalid_value),
                row.message);
    } else {
      EXPECT_EQ(failure_of(row.payload), row.message);
    }
  }
}

// --- a real iPerf 3 listener on loopback -----------------------------------------------------------

TEST(Iperf3ListenerLive, TheBuiltClientReachesTheBuiltListener) {
  skymeter::testing::TempFolder folder;
  const CommandContext context = testing::fixed_context(testing::search_in(folder.path(), "/usr/bin"));
  const Json config = Json::object();
  // The port is known only once the listener calls back with it, so the command is built inside
  // the callback. With single_client the server exits after one test.
  testing::LiveListener listener([&](int port) {
    Json payload{{"port", port}, {"bind_address", "127.0.0.1"}, {"single_client", true}};
    return build_iperf3_server_command(payload, config, Json::object(), context).arguments;
  });
  // Stops here if nothing listens, since the client's failure would then say little about its
  // command.
  ASSERT_TRUE(listener.running());
  EXPECT_EQ(listener.arguments(), (Arguments{"/usr/bin/iperf3", "-s", "-p", std::to_string(listener.port()), "-i", "1.0",
                                             "--forceflush", "-B", "127.0.0.1", "-1"}));

  Json payload{{"test_mode", "adhoc"}, {"engine", "iperf3"}, {"destination", "127.0.0.1"}, {"protocol", "tcp"},
               {"port", listener.port()}, {"duration", 1}};
  auto client = build_iperf3_client_command(payload, config, Json::object(), context, config::FolderPaths{});
  platform::SpawnOptions options;
  // Merged output puts the client's error text into the string that the checks below print.
  options.output = platform::OutputMode::merged;
  // The test itself lasts one second; the limit only ends a client that hangs.
  auto result = platform::run_process(client.arguments, options, 30s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0) << result.standard_output;
  EXPECT_THAT(result.standard_output,
              ::testing::HasSubstr("connected to 127.0.0.1 port " + std::to_string(listener.port())));
}

}  // namespace
}  // namespace skymeter::engines
