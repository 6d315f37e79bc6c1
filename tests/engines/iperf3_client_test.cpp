/*
 * Checks how a client test payload turns into an iPerf 3 command line and the run request recorded
 * beside it. Payloads are laid over a small ad-hoc or public base and passed through the builder
 * together with a saved configuration, an interface lookup and a directory of public servers. The
 * outcome is compared as an exact argument list, as fields of the request, or as the message of
 * the first check that fails. The tables on order matter as much as those on values, since a
 * payload with two faults must report the earlier step. The conversion of packet rates to bits per
 * second is also tested directly.
 */
#include "engines/iperf3_client.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "engines/command_builder_fixture.hpp"

namespace skymeter::engines {
namespace {

using testing::Arguments;
using testing::failure_message;
using testing::joined;
using testing::with;

// Holds the inputs that stay the same between builds, so that a test normally supplies just a
// payload. GoogleTest makes a new fixture object for each test, so a directory or address changed
// in one does not reach another.
class Iperf3Client : public testing::CommandBuilderTest {
 protected:
  // The base set-up runs first, so the configuration assigned afterwards is the one the tests see.
  void SetUp() override {
    CommandBuilderTest::SetUp();
    // The saved domain's port 5002 and payload 1400 differ from the ad-hoc defaults 5201 and 1272,
    // which lets a row prove which source a value came from.
    config_ = parse_json(R"({"default_engine":"iperf3","domains":[{"id":"lab","name":"Lab","port":5002,)"
                         R"("udp_payload":1400,"multicast_group":"","nodes":[]}]})");
    directory_ = testing::public_directory_fixture();
  }

  // The given keys win over the base, so a row can replace the destination or even the test mode.
  // Keys can be replaced but not taken away here, so rows that need a missing destination or test
  // mode build their Json by hand.
  static Json adhoc(const Json& keys = Json::object()) {
    return with(parse_json(R"({"test_mode":"adhoc","destination":"192.0.2.10"})"), keys);
  }
  // The host is written after the keys are merged, so it wins over a "destination" among them.
  static Json public_test(const char* host, const Json& keys = Json::object()) {
    Json payload = with(parse_json(R"({"test_mode":"public"})"), keys);
    payload["destination"] = host;
    return payload;
  }

  // Passes empty capabilities, as from a probe that reported nothing. The lists built through here
  // therefore never contain "--get-server-output"; the test of that option calls the builder
  // itself.
  BuiltCommand build(const Json& payload) {
    return build_iperf3_client_command(payload, config_, Json::object(), context_, directory_);
  }
  // The argument list after the executable.
  Arguments options_of(const Json& payload) {
    Arguments arguments = build(payload).arguments;
    // at() throws on an empty list, which fails the test before the iterator arithmetic below
    // could step outside the list.
    EXPECT_EQ(arguments.at(0), iperf3());
    return Arguments(arguments.begin() + 1, arguments.end());
  }
  // Gives the message of the error the build throws, which must be of the given kind, or an empty
  // string when it throws nothing. The table of public servers relies on the empty result to mean
  // accepted.
  std::string failure_of(const Json& payload, ErrorKind kind = ErrorKind::invalid_value) {
    return failure_message([&] { build(payload); }, kind);
  }

  // Where the public server directory is read from. It is a member so that a test can point it at
  // a directory of its own between two builds.
  config::FolderPaths directory_;
};

// The destination has to stay at index 1, because the loopback test replaces it there. Tests also
// append to this list, which works as long as the options they add come after "-l" in the
// builder's order.
const Arguments UDP_DEFAULTS = {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-u",
                                "-t", "30", "-b", "1M", "-l", "1272"};
// The UDP list without "-u", "-b" and "-l": a TCP test carries neither a rate nor a payload size.
const Arguments TCP_DEFAULTS = {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-t", "30"};

// An ad-hoc UDP test to 192.0.2.10 with every default, no source address known, at the fixed clock.
const char* const ADHOC_REQUEST =
    R"({"run_type":"client","engine":"iperf3","engine_label":"iPerf 3","profile_fidelity":"standard",)"
    R"("test_mode":"adhoc","domain_id":"","domain_name":"","transport":"","source_node":"Client-Unknown",)"
    R"("destination_node":"192.0.2.10","destination":"192.0.2.10","port":5201,"profile_id":"custom",)"
    R"("profile_name":"Custom","test_label":"","protocol":"udp","mode":"time","direction":"one_way",)"
    R"("pattern":"constant","duration":30,"transfer_size":null,"interval":1.0,"bitrate":"1M",)"
    R"("udp_payload":1272,"parallel":1,"source_bind":"","qos_mode":"none","qos_value":"",)"
    R"("clock_sync":"unknown","trip_times":false,"histograms":false,"jitter_histograms":false,)"
    R"("working_load":false,"working_load_direction":"bidir","working_load_streams":1,"tcp_window":"",)"
    R"("tcp_mss":"","tcp_cca":"","tcp_nodelay":false,"request_size":200,"reply_size":800,)"
    R"("bounceback_period":0.1,"burst_size":"","burst_period":null,"fps":null,"rate_stdev":"",)"
    R"("thresholds":{"min_rate_attainment_pct":80,"max_loss_pct":2,"max_jitter_ms":50,"max_outage_s":2,)"
    R"("min_availability_pct":95,"max_outage_count":2},"started_at_utc":"2026-01-01T00:00:00.123456Z",)"
    R"("requested_pattern":"constant"})";

// 1 followed by 300 zeros packets per second of one byte: 8e300 bits per second, written exactly.
const std::string HUGE_PACKET_RATE = "1" + std::string(300, '0') + "pps";
// The digits of the double nearest to 8e300, which is not 8 followed by 300 zeros: after the 8
// come 15 zeros and then 42. Output through a 64-bit integer or with rounded digits could not
// match this text.
const char* const HUGE_RATE_BITS =
    "8000000000000000420038082041635361989635748648865273239326832924094419663911265566290971000643582912349"
    "635550663071025415540185882883444605158337478293655862787097607412606429902641870358304720474951625879"
    "766399560648952311741127040597221942241139956634070310560454742704925355777571094923675204321280";

// Compares the whole request as text, so the order of its keys and the way numbers are written
// (1.0 for the interval, 30 for the duration) are fixed as well as the values.
TEST_F(Iperf3Client, WorkedExampleAdhocDestinationOnly) {
  auto built = build(adhoc());
  EXPECT_EQ(built.arguments, testing::prefixed(iperf3(), UDP_DEFAULTS));
  EXPECT_EQ(to_wire_json(built.request), ADHOC_REQUEST);
}

TEST_F(Iperf3Client, ArgumentLists) {
  struct Row {
    const char* name;
    Json payload;
    Arguments options;
  };
  // A packet rate becomes packets * payload bytes * 8: 2pps with 50 bytes is 800, and 1kpps with
  // 100 bytes is 800000. Halves go to the even neighbour, so 0.1875 * 8 = 1.5 and 0.3125 * 8 = 2.5
  // both give 2. Of a two-value rate just the first part reaches the command. In byte-count mode
  // the duration is not even checked, so 0 passes there. Any non-empty tcp_nodelay text, "no"
  // included, yields "-N".
  const Row rows[] = {
      {"TCP has no rate options even with a bitrate", adhoc({{"protocol", "TCP"}, {"bitrate", "5M"}}), TCP_DEFAULTS},
      {"packet rate becomes bits per second", adhoc({{"bitrate", "2pps"}, {"udp_payload", 50}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-u", "-t", "30", "-b", "800", "-l", "50"}},
      {"packet rate with a unit and a second value", adhoc({{"bitrate", "1kpps,5K"}, {"udp_payload", 100}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-u", "-t", "30", "-b", "800000", "-l", "100"}},
      {"half a bit per second goes to the even 2 from 1.5", adhoc({{"bitrate", "0.1875pps"}, {"udp_payload", 1}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-u", "-t", "30", "-b", "2", "-l", "1"}},
      {"half a bit per second goes to the even 2 from 2.5", adhoc({{"bitrate", "0.3125pps"}, {"udp_payload", 1}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-u", "-t", "30", "-b", "2", "-l", "1"}},
      {"huge packet rate written exactly", adhoc({{"bitrate", HUGE_PACKET_RATE}, {"udp_payload", 1}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-u", "-t", "30", "-b", HUGE_RATE_BITS, "-l",
        "1"}},
      {"second rate value dropped", adhoc({{"bitrate", "2M,500K"}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-u", "-t", "30", "-b", "2M", "-l", "1272"}},
      {"variable pattern adds nothing", adhoc({{"pattern", "variable"}, {"rate_stdev", "x"}}), UDP_DEFAULTS},
      {"isochronous pattern adds nothing", adhoc({{"pattern", "isochronous"}, {"fps", "x"}}), UDP_DEFAULTS},
      {"reverse", adhoc({{"protocol", "tcp"}, {"direction", "reverse"}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "--reverse", "-t", "30"}},
      {"dual is bidirectional", adhoc({{"protocol", "tcp"}, {"direction", "dual"}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "--bidir", "-t", "30"}},
      {"full duplex is bidirectional", adhoc({{"protocol", "tcp"}, {"direction", "full_duplex"}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "--bidir", "-t", "30"}},
      {"byte count", adhoc({{"protocol", "tcp"}, {"mode", "byte_count"}, {"transfer_size", " 20M "}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-n", "20M"}},
      {"byte count default size ignores the duration", adhoc({{"protocol", "tcp"}, {"mode", "byte_count"}, {"duration", 0}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "-n", "10M"}},
      {"interval as a fraction", adhoc({{"protocol", "tcp"}, {"interval", "0.25"}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "0.25", "--forceflush", "-t", "30"}},
      {"one stream has no -P", adhoc({{"protocol", "tcp"}, {"parallel", 1}}), TCP_DEFAULTS},
      {"two streams", adhoc({{"protocol", "tcp"}, {"parallel", 2}}), joined(TCP_DEFAULTS, {"-P", "2"})},
      {"source bind trimmed", adhoc({{"protocol", "tcp"}, {"source_bind", " 192.0.2.99 "}}),
       joined(TCP_DEFAULTS, {"-B", "192.0.2.99"})},
      {"TOS empty is zero", adhoc({{"protocol", "tcp"}, {"qos_mode", "tos"}}), joined(TCP_DEFAULTS, {"-S", "0x0"})},
      {"TOS in hexadecimal capitals", adhoc({{"protocol", "tcp"}, {"qos_mode", "tos"}, {"qos_value", "0xB8"}}),
       joined(TCP_DEFAULTS, {"-S", "0xb8"})},
      {"TOS in decimal", adhoc({{"protocol", "tcp"}, {"qos_mode", "tos"}, {"qos_value", 184}}),
       joined(TCP_DEFAULTS, {"-S", "0xb8"})},
      {"TOS in binary", adhoc({{"protocol", "tcp"}, {"qos_mode", "tos"}, {"qos_value", " 0b10111000 "}}),
       joined(TCP_DEFAULTS, {"-S", "0xb8"})},
      {"DSCP", adhoc({{"protocol", "tcp"}, {"qos_mode", "dscp"}, {"qos_value", "46"}}),
       joined(TCP_DEFAULTS, {"--dscp", "46"})},
      {"TCP options in their order",
       adhoc({{"protocol", "tcp"}, {"tcp_nodelay", "no"}, {"tcp_cca", " bbr "}, {"tcp_mss", "1400"}, {"tcp_window", "256K"}}),
       joined(TCP_DEFAULTS, {"-w", "256K", "-M", "1400", "-C", "bbr", "-N"})},
      {"TCP options of a UDP test ignored even when invalid",
       adhoc({{"tcp_window", "x"}, {"tcp_mss", 1}, {"tcp_cca", "a b"}, {"tcp_nodelay", true}}), UDP_DEFAULTS},
      {"saved domain port and payload", Json{{"domain_id", "lab"}, {"destination", "192.0.2.10"}},
       {"-c", "192.0.2.10", "-p", "5002", "-i", "1.0", "--forceflush", "-u", "-t", "30", "-b", "1M", "-l", "1400"}},
      {"everything in the table's order",
       adhoc({{"protocol", "tcp"}, {"direction", "reverse"}, {"parallel", 4}, {"source_bind", "192.0.2.99"},
              {"qos_mode", "dscp"}, {"qos_value", 10}, {"tcp_window", "1M"}, {"tcp_nodelay", 1}}),
       {"-c", "192.0.2.10", "-p", "5201", "-i", "1.0", "--forceflush", "--reverse", "-t", "30", "-P", "4", "-B",
        "192.0.2.99", "--dscp", "10", "-w", "1M", "-N"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The lists must match from end to end, so these rows also prove the absence of options, such
    // as a rate over TCP or "-P" for one stream.
    EXPECT_EQ(options_of(row.payload), row.options);
  }
}

// A UDP client's own rows count what it sent: it asks the server for its intervals of what arrived,
// where the probe found the option; a reverse test receives, and TCP's rows already tell.
TEST_F(Iperf3Client, UdpTestsThatSendAskForTheServersOwnReport) {
  struct Row {
    const char* name;
    Json payload;
    // true and false are written into the capabilities as they stand; null means that no entry is
    // written at all.
    Json listed;  // the probe's entry for the option
    bool asks;
  };
  // The last two rows separate a probe that says the option is missing from one that says nothing.
  // Both must leave it out, so support is never assumed.
  const Row rows[] = {
      {"forward UDP", adhoc(), true, true},
      {"bidirectional UDP", adhoc({{"direction", "full_duplex"}}), true, true},
      {"dual UDP", adhoc({{"direction", "dual"}}), true, true},
      {"reverse UDP receives itself", adhoc({{"direction", "reverse"}}), true, false},
      {"TCP", adhoc({{"protocol", "tcp"}}), true, false},
      {"an engine without the option", adhoc(), false, false},
      {"a probe that did not say", adhoc(), nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json capabilities = Json::object();
    // For a null entry the object stays empty, without even an "options" key, so the builder has
    // to cope with that key being absent.
    if (!row.listed.is_null()) capabilities["options"] = Json{{"--get-server-output", row.listed}};
    // Calls the builder directly, because build() always passes empty capabilities.
    const Arguments arguments =
        build_iperf3_client_command(row.payload, config_, capabilities, context_, directory_).arguments;
    const auto found = std::find(arguments.begin(), arguments.end(), "--get-server-output");
    EXPECT_EQ(found != arguments.end(), row.asks);
    if (found != arguments.end()) {
      // Fixes the position too: the option follows the direction flag, or "-u" when there is none.
      // Testing for a "direction" key is enough, because the rows that ask and name a direction
      // are both bidirectional. The step back is valid since the executable comes first in the
      // list.
      EXPECT_EQ(*(found - 1), row.payload.contains("direction") ? "--bidir" : "-u");
    }
  }
}

// With no source in the payload, the interface's address is used for the command and recorded in
// the request, so the two must agree.
TEST_F(Iperf3Client, InterfaceAddressAsSource) {
  set_interface_address("192.168.1.20");
  EXPECT_EQ(options_of(adhoc()), joined(UDP_DEFAULTS, {"-B", "192.168.1.20"}));
  EXPECT_EQ(build(adhoc()).request["source_bind"], "192.168.1.20");
  // Spaces only count as a given source: neither an address nor the interface's.
  EXPECT_EQ(options_of(adhoc({{"source_bind", "   "}})), UDP_DEFAULTS);
}

// The interface address stays known throughout, so a missing "-B" can only come from the loopback
// rule and not from a failed lookup.
TEST_F(Iperf3Client, LoopbackDestinationGetsNoInterfaceSourceButKeepsAGivenOne) {
  set_interface_address("192.168.1.20");
  // "0:0::1" is another spelling of ::1, so comparing the text with "::1" would not be enough. The
  // names are matched whatever their letter case, and a name ending in .localhost counts too.
  for (const char* destination : {"127.0.0.1", "127.3.2.1", "::1", "0:0::1", "Localhost", "app.localhost"}) {
    SCOPED_TRACE(destination);
    const BuiltCommand built = build(adhoc({{"destination", destination}}));
    Arguments expected = UDP_DEFAULTS;
    // The destination is expected just as it was written, "Localhost" with its capital, so
    // recognising a loopback name must not rewrite it.
    expected[1] = destination;
    EXPECT_EQ(Arguments(built.arguments.begin() + 1, built.arguments.end()), expected);
    EXPECT_EQ(built.request["source_bind"], "");
  }
  // No marking or TCP option is given, so the source is the last pair of the list, which the two
  // checks below rely on.
  const BuiltCommand given = build(adhoc({{"destination", "::1"}, {"source_bind", "::1"}, {"protocol", "tcp"}}));
  EXPECT_EQ(given.arguments.back(), "::1");
  EXPECT_EQ(given.arguments.at(given.arguments.size() - 2), "-B");
  EXPECT_EQ(given.request["source_bind"], "::1");
  EXPECT_EQ(options_of(adhoc({{"destination", "128.0.0.1"}})).back(), "192.168.1.20");
}

// The request keeps what the user asked for where the command had to change it, and
// profile_fidelity tells whether the run is faithful to that.
TEST_F(Iperf3Client, RequestRecordsWhatWasAskedAndHowFaithfully) {
  struct Row {
    const char* name;
    Json payload;
    Json expected;
  };
  // With "2pps" and 50 bytes the command gets 800, while the request keeps "2pps" and is marked an
  // approximation. A two-value rate stays standard although the command carries only its first
  // value. Variable and isochronous patterns are recorded as constant, with the wish kept in
  // requested_pattern. Names are matched by exact case, so "Isochronous" is an unknown pattern and
  // passes through unchanged as standard.
  const Row rows[] = {
      {"packet rate kept as asked",
       adhoc({{"bitrate", "2pps"}, {"udp_payload", 50}}),
       parse_json(R"({"profile_fidelity":"approximation","bitrate":"2pps","udp_payload":50,"pattern":"constant"})")},
      {"two-value rate is standard", adhoc({{"bitrate", "2M,500K"}}),
       parse_json(R"({"profile_fidelity":"standard","bitrate":"2M,500K"})")},
      {"TCP has no rate and no payload", adhoc({{"protocol", "tcp"}, {"bitrate", "5M"}}),
       parse_json(R"({"protocol":"tcp","bitrate":"","udp_payload":null,"profile_fidelity":"standard"})")},
      {"variable runs as constant", adhoc({{"pattern", "variable"}}),
       parse_json(R"({"pattern":"constant","requested_pattern":"variable","profile_fidelity":"approximation"})")},
      {"isochronous over TCP runs as constant", adhoc({{"protocol", "tcp"}, {"pattern", "isochronous"}}),
       parse_json(R"({"pattern":"constant","requested_pattern":"isochronous","profile_fidelity":"approximation"})")},
      {"an unknown pattern is run as it is", adhoc({{"pattern", "Isochronous"}}),
       parse_json(R"({"pattern":"Isochronous","requested_pattern":"Isochronous","profile_fidelity":"standard"})")},
      {"byte count", adhoc({{"mode", "byte_count"}}),
       parse_json(R"({"mode":"byte_count","duration":null,"transfer_size":"10M"})")},
      {"engine named in capitals is recorded as iperf3", adhoc({{"engine", "IPERF3"}}),
       parse_json(R"({"engine":"iperf3","engine_label":"iPerf 3"})")},
      {"direction and streams", adhoc({{"direction", "dual"}, {"parallel", "3"}}),
       parse_json(R"({"direction":"dual","parallel":3})")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json request = build(row.payload).request;
    // The number of keys in an ad-hoc request, the same as in ADHOC_REQUEST. It is checked before
    // the lookups below, because operator[] on a Json that is not const adds a missing key and
    // would raise the count.
    EXPECT_EQ(request.size(), 49u);
    for (const auto& item : row.expected.items()) {
      // Comparing the written form also tells 3 from 3.0, which Json equality treats as the same
      // number. Only the fields named in the row are compared.
      EXPECT_EQ(to_wire_json(request[item.key()]), to_wire_json(item.value())) << item.key();
    }
  }
}

// Except where a row combines several iPerf 2 measurements, a payload here has one fault. Which of
// two faults wins is the subject of FirstFailureInStepOrder.
TEST_F(Iperf3Client, EachRefusalWithItsMessage) {
  struct Row {
    const char* name;
    Json payload;
    std::string message;
  };
  // The two packet rates fail at different points with one message. 1 followed by 400 zeros is
  // beyond the largest double, about 1.8e308, from the start. 1 followed by 308 zeros still fits,
  // but times 65507 * 8 it does not. The iPerf 2 measurements are named in a fixed order, not that
  // of the payload, and their values are not read: the text "false" for histograms counts as asked
  // for, and so does "x" as a start time.
  const Row rows[] = {
      {"test mode", adhoc({{"test_mode", "remote"}}), "Unsupported client test mode"},
      {"saved domain gone", Json{{"domain_id", "gone"}, {"destination", "192.0.2.10"}}, "Selected domain no longer exists"},
      {"protocol", adhoc({{"protocol", "sctp"}}), "Protocol must be TCP or UDP"},
      {"destination", Json{{"test_mode", "adhoc"}}, "destination is required"},
      {"port null", adhoc({{"port", nullptr}}), "port must be an integer"},
      {"port range", adhoc({{"port", 65536}}), "port must be between 1 and 65535"},
      {"interval", adhoc({{"interval", 0.05}}), "report interval must be between 0.1 and 3600"},
      {"bounceback mode over UDP", adhoc({{"mode", "bounceback"}}), "Bounceback responsiveness is an iPerf 2-only profile"},
      {"bounceback pattern over TCP", adhoc({{"protocol", "tcp"}, {"pattern", "bounceback"}}),
       "Bounceback responsiveness is an iPerf 2-only profile"},
      {"burst pattern", adhoc({{"pattern", "burst"}}), "Periodic burst profiles require iPerf 2"},
      {"tradeoff", adhoc({{"direction", "tradeoff"}}),
       "Sequential tradeoff is currently iPerf 2-only; use Forward, Reverse, or Bidirectional"},
      {"other direction", adhoc({{"direction", "bidirectional"}}), "Unsupported iPerf 3 direction"},
      {"mode null is the text None", adhoc({{"mode", nullptr}}), "Unsupported iPerf 3 mode"},
      {"transfer size", adhoc({{"mode", "byte_count"}, {"transfer_size", "10MB"}}),
       "transfer size must look like 512K, 10M, or 1000000"},
      {"duration", adhoc({{"duration", 86401}}), "duration must be between 1 and 86400"},
      {"target rate", adhoc({{"bitrate", "fast"}}), "target rate must look like 2M, 500K, 50pps, or 2M,500K"},
      {"UDP payload", adhoc({{"udp_payload", 0}}), "UDP payload must be between 1 and 65507"},
      {"packet rate beyond every number", adhoc({{"bitrate", "1" + std::string(400, '0') + "pps"}}),
       "Unable to convert packet rate for iPerf 3"},
      {"packet rate whose bits overflow", adhoc({{"bitrate", "1" + std::string(308, '0') + "pps"}, {"udp_payload", 65507}}),
       "Unable to convert packet rate for iPerf 3"},
      {"streams", adhoc({{"parallel", 129}}), "parallel streams must be between 1 and 128"},
      {"source bind", adhoc({{"source_bind", "bad host!"}}), "source bind contains unsupported characters"},
      {"DSCP empty", adhoc({{"qos_mode", "dscp"}}), "DSCP must be an integer"},
      {"DSCP range", adhoc({{"qos_mode", "dscp"}, {"qos_value", 64}}), "DSCP must be between 0 and 63"},
      {"TOS leading zero", adhoc({{"qos_mode", "tos"}, {"qos_value", "010"}}), "Invalid integer literal for TOS: '010'"},
      {"TOS range", adhoc({{"qos_mode", "tos"}, {"qos_value", 256}}), "TOS must be between 0 and 255"},
      {"marking mode", adhoc({{"qos_mode", "DSCP"}}), "Unsupported QoS marking mode"},
      {"TCP window", adhoc({{"protocol", "tcp"}, {"tcp_window", "big"}}), "TCP window must look like 512K, 10M, or 1000000"},
      {"TCP MSS", adhoc({{"protocol", "tcp"}, {"tcp_mss", 63}}), "TCP MSS must be between 64 and 65535"},
      {"congestion control name", adhoc({{"protocol", "tcp"}, {"tcp_cca", std::string(33, 'a')}}),
       "TCP congestion-control name is invalid"},
      {"congestion control sign", adhoc({{"protocol", "tcp"}, {"tcp_cca", "bbr;"}}), "TCP congestion-control name is invalid"},
      {"one iPerf 2 measurement", adhoc({{"histograms", "false"}}),
       "These Orbitline measurements require iPerf 2: latency histograms"},
      {"two iPerf 2 measurements", adhoc({{"txstart_time", 1767225700}, {"trip_times", true}}),
       "These Orbitline measurements require iPerf 2: trip times, scheduled start"},
      {"every iPerf 2 measurement",
       adhoc({{"working_load", 1}, {"jitter_histograms", 1}, {"histograms", 1}, {"trip_times", 1}, {"txstart_time", "x"}}),
       "These Orbitline measurements require iPerf 2: trip times, latency histograms, jitter histograms, working load, "
       "scheduled start"},
      {"request reading", adhoc({{"request_size", "many"}}), "request size must be an integer"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_of(row.payload), row.message);
  }
  // Measurements set to empty values are not asked for.
  EXPECT_NO_THROW(build(adhoc({{"trip_times", false}, {"histograms", 0}, {"working_load", ""}, {"txstart_time", nullptr}})));
}

TEST_F(Iperf3Client, MissingExecutablePassesThrough) {
  // Needs a name, so that it lives until the end of the test; an unnamed temporary would be gone
  // before the build runs.
  Hidden hidden(iperf3());
  // The kind differs from that of a bad value, so a caller can tell a missing program from a wrong
  // setting.
  EXPECT_EQ(failure_of(adhoc(), ErrorKind::not_found),
            "iPerf 3 binary not found: iperf3. Configure a full path or place it in bin/.");
}

// Neighbouring rows form a chain, each showing that one step runs before a later one. Moving a
// step in the builder changes which message a user sees first, and should break a row here.
TEST_F(Iperf3Client, FirstFailureInStepOrder) {
  struct Row {
    const char* name;
    Json payload;
    // Hides the executable during this row's build, which serves as the second fault for the steps
    // around the search for it.
    bool without_executable;
    std::string message;
  };
  // The executable is looked for in the middle of the steps: with it hidden, a tradeoff direction
  // is still refused on its own account, but an unknown direction is not reached and the missing
  // binary is reported. In the directory rows the host is deliberately unlisted, so a bad port
  // shows up before the lookup and a bad interval does not.
  const Row rows[] = {
      {"test mode before protocol", adhoc({{"test_mode", "x"}, {"protocol", "x"}}), false, "Unsupported client test mode"},
      {"protocol before destination", Json{{"test_mode", "adhoc"}, {"protocol", "x"}}, false, "Protocol must be TCP or UDP"},
      {"destination before port", Json{{"test_mode", "adhoc"}, {"port", 0}}, false, "destination is required"},
      {"port before the directory", public_test("unlisted.example.net", {{"port", 0}}), false,
       "port must be between 1 and 65535"},
      {"directory before interval", public_test("unlisted.example.net", {{"interval", 0}}), false,
       "Selected public server is not in the bundled directory"},
      {"interval before bounceback", adhoc({{"interval", 0}, {"mode", "bounceback"}}), false,
       "report interval must be between 0.1 and 3600"},
      {"bounceback before burst", adhoc({{"mode", "bounceback"}, {"pattern", "burst"}}), false,
       "Bounceback responsiveness is an iPerf 2-only profile"},
      {"burst before tradeoff", adhoc({{"pattern", "burst"}, {"direction", "tradeoff"}}), false,
       "Periodic burst profiles require iPerf 2"},
      {"tradeoff before the executable", adhoc({{"direction", "tradeoff"}}), true,
       "Sequential tradeoff is currently iPerf 2-only; use Forward, Reverse, or Bidirectional"},
      {"executable before direction", adhoc({{"direction", "bidirectional"}}), true,
       "iPerf 3 binary not found: iperf3. Configure a full path or place it in bin/."},
      {"direction before mode", adhoc({{"direction", "x"}, {"mode", "x"}}), false, "Unsupported iPerf 3 direction"},
      {"mode before rate", adhoc({{"mode", "x"}, {"bitrate", "x"}}), false, "Unsupported iPerf 3 mode"},
      {"rate before payload", adhoc({{"bitrate", "x"}, {"udp_payload", 0}}), false,
       "target rate must look like 2M, 500K, 50pps, or 2M,500K"},
      {"payload before streams", adhoc({{"udp_payload", 0}, {"parallel", 0}}), false,
       "UDP payload must be between 1 and 65507"},
      {"streams before source", adhoc({{"parallel", 0}, {"source_bind", "!"}}), false,
       "parallel streams must be between 1 and 128"},
      {"source before marking", adhoc({{"source_bind", "!"}, {"qos_mode", "x"}}), false,
       "source bind contains unsupported characters"},
      {"marking before TCP options", adhoc({{"protocol", "tcp"}, {"qos_mode", "x"}, {"tcp_mss", 1}}), false,
       "Unsupported QoS marking mode"},
      {"window before MSS", adhoc({{"protocol", "tcp"}, {"tcp_window", "x"}, {"tcp_mss", 1}}), false,
       "TCP window must look like 512K, 10M, or 1000000"},
      {"MSS before congestion control", adhoc({{"protocol", "tcp"}, {"tcp_mss", 1}, {"tcp_cca", "!"}}), false,
       "TCP MSS must be between 64 and 65535"},
      {"MSS before the iPerf 2 measurements", adhoc({{"protocol", "tcp"}, {"tcp_mss", 1}, {"trip_times", true}}), false,
       "TCP MSS must be between 64 and 65535"},
      {"iPerf 2 measurements before the request", adhoc({{"trip_times", true}, {"request_size", "x"}}), false,
       "These Orbitline measurements require iPerf 2: trip times"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The expected kind is taken from the message and not from without_executable, because the
    // tradeoff row hides the executable and still expects an invalid value. A new row whose
    // message contains "binary" for another reason would get the wrong kind.
    const bool executable_message = row.message.find("binary") != std::string::npos;
    if (row.without_executable) {
      // Lives only inside this branch, so the executable is found again for the next row. The rows
      // on direction, mode and rate depend on that, as their steps come after the search.
      Hidden hidden(iperf3());
      EXPECT_EQ(failure_of(row.payload, executable_message ? ErrorKind::not_found : ErrorKind::invalid_value),
                row.message);
    } else {
      EXPECT_EQ(failure_of(row.payload), row.message);
    }
  }
}

// Runs against the directory from the fixture; the rows depend on the ports, protocols and status
// listed there for each host.
TEST_F(Iperf3Client, PublicServerChecks) {
  struct Row {
    const char* name;
    Json payload;
    std::string message;  // empty: accepted
  };
  // The range includes its last port: 5203 is accepted and 5204 is not. An entry without a valid
  // range publishes no port at all, so even the default is refused. Hosts, protocols and the
  // status are matched without regard to letter case. A missing status does not count as out of
  // service.
  const Row rows[] = {
      {"host letter case ignored", public_test("speed.EXAMPLE.net"), ""},
      {"last published port", public_test("Speed.Example.net", {{"port", 5203}}), ""},
      {"port outside the range", public_test("Speed.Example.net", {{"port", 5204}}),
       "Selected port is not published for this public server"},
      {"port of an entry without a valid range", public_test("no-range.example.net"),
       "Selected port is not published for this public server"},
      {"not listed", public_test("other.example.net"), "Selected public server is not in the bundled directory"},
      {"UDP not offered", public_test("tcp-only.example.net"), "The selected public server does not publish UDP support"},
      {"TCP listed in capitals", public_test("tcp-only.example.net", {{"protocol", "tcp"}}), ""},
      {"TCP not offered", public_test("198.51.100.7", {{"protocol", "TCP"}}),
       "The selected public server does not publish TCP support"},
      {"out of service in capitals", public_test("resting.example.net"),
       "The selected public server is marked out of service"},
      {"entry without a status", public_test("198.51.100.7", {{"port", 5210}}), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An accepted row compares two empty strings, so it fails with the builder's own message if
    // the server is refused after all.
    EXPECT_EQ(failure_of(row.payload), row.message);
  }
}

// Three spellings of one host are in play: the command keeps the one typed by the user, while the
// request's entry carries the one from the directory.
TEST_F(Iperf3Client, PublicServerTestRequestEndsWithTheEntry) {
  auto built = build(public_test("speed.example.NET"));
  EXPECT_EQ(built.arguments, testing::prefixed(iperf3(), {"-c", "speed.example.NET", "-p", "5201", "-i", "1.0",
                                                          "--forceflush", "-u", "-t", "30", "-b", "1M", "-l", "1272"}));
  const Json& request = built.request;
  // 49 keys as in an ad-hoc request, plus the server entry and its source. It has to be ASSERT,
  // because the step back of four keys below needs a list at least that long.
  ASSERT_EQ(request.size(), 51u);
  std::vector<std::string> last_keys;
  // Collects the keys in the order in which the request holds them, since the test is about where
  // the two public keys stand.
  for (auto item = request.begin(); item != request.end(); ++item) last_keys.push_back(item.key());
  EXPECT_EQ(Arguments(last_keys.end() - 4, last_keys.end()),
            (Arguments{"started_at_utc", "requested_pattern", "public_server", "public_server_source"}));
  EXPECT_EQ(request["test_mode"], "public");
  EXPECT_EQ(request["public_server"]["host"], "Speed.Example.net");
  // The port range is copied from the entry as published, not narrowed to the port that the test
  // uses.
  EXPECT_EQ(to_wire_json(request["public_server"]["ports"]), R"({"start":5201,"end":5203})");
  EXPECT_EQ(request["public_server_source"], "https://directory.example/listed.json");

  // A directory without a source names none.
  testing::write_text(root_ / "directory.json",
                      R"({"servers":[{"host":"speed.example.net","ports":{"start":5201,"end":5201},"protocols":["udp"]}]})");
  // Read by the next build() call, which passes directory_ along; the build checked above is not
  // affected.
  directory_ = testing::directory_at(root_ / "directory.json");
  EXPECT_TRUE(build(public_test("speed.example.net")).request["public_server_source"].is_null());
}

// Covers the conversion alone, including values that an argument list would make hard to read.
TEST(Iperf3PacketRate, BitsPerSecondTakenToTheNearestInteger) {
  struct Row {
    const char* name;
    const char* rate;
    std::int64_t payload;
    std::string bits;
  };
  // The result is packets * payload * 8, taken to the nearest integer with halves going to the
  // even one: 0.1 * 8 = 0.8 gives 1, 0.5 gives 0 and 3.5 gives 4. Text after the comma is not
  // used, so "3pps,9M" with 10 bytes is 240. The product is a double written out in full:
  // 100000000000gpps with 65507 bytes is 5.24056e25, and the digits shown are those of the nearest
  // double. That is far above 64 bits, so the result has to be text.
  const Row rows[] = {
      {"plain packet rate", "50pps", 1000, "400000"},
      {"kilo packets", "2kpps", 100, "1600000"},
      {"fraction rounded down", "0.1pps", 1, "1"},
      {"tie to even from 0.5", "0.0625pps", 1, "0"},
      {"tie to even from 3.5", "0.4375pps", 1, "4"},
      {"second value ignored", "3pps,9M", 10, "240"},
      {"beyond 64 bits, as the double's exact digits", "100000000000gpps", 65507, "52405599999999999035310080"},
      {"digits of another script", "\u0665\u0660pps", 1000, "400000"},
      {"huge and finite", HUGE_PACKET_RATE.c_str(), 1, HUGE_RATE_BITS},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(_packet_rate_bits(row.rate, row.payload), row.bits);
  }
  // The rate alone is already too large for a double, so the smallest payload, 1 byte, cannot
  // bring it back into range. The failure must surface as this message and not as an infinite
  // number in the command.
  EXPECT_EQ(failure_message([] { _packet_rate_bits("1" + std::string(400, '0') + "pps", 1); }),
            "Unable to convert packet rate for iPerf 3");
}

}  // namespace
}  // namespace skymeter::engines
