// The transport and measurement steps of the iPerf 2 client builder, and the order of its whole list.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "engines/iperf2_client_fixture.hpp"
#include "engines/iperf2_client_steps.hpp"

namespace skymeter::engines {
namespace {

using testing::Arguments;
using testing::joined;
using testing::tcp_base;
using testing::udp_base;

using Iperf2Transport = testing::Iperf2ClientTest;

// Payload for a TCP test. The protocol is written after the given keys are merged, so a "protocol"
// inside them cannot win. The rows on TCP options need this helper, because a payload that names
// no protocol runs as UDP, where those options are ignored.
Json tcp(const Json& keys) {
  Json payload = testing::Iperf2ClientTest::adhoc(keys);
  payload["protocol"] = "tcp";
  return payload;
}

// Expected lists are written as additions to the UDP or TCP base list, so a row shows just what
// its option adds at the end. The place of an option among the other groups is left to
// EveryGroupInItsPlace.
TEST_F(Iperf2Transport, ArgumentListsOfEachOption) {
  struct Row {
    const char* name;
    Json payload;
    Arguments options;
    // What the context reports as the interface's address for the row. The empty default stands
    // for no known address, so a row that leaves it out and gives no source must show no "-B".
    std::string interface_address = "";
  };
  // Four spellings of one TOS value meet here: 0xB8, 184, 0o270 (2*64 + 7*8) and 0b1011_1000 (128
  // + 32 + 16 + 8) come out as "0xb8", in lower case. An absent TOS value counts as 0. For the
  // source, "" means not given and falls back to the interface, while "   " counts as given, trims
  // to nothing and leaves "-B" out. The text "false" for tcp_nodelay still yields "-N", since a
  // string that is not empty counts as set.
  const Row rows[] = {
      {"one stream adds nothing", adhoc({{"parallel", 1}}), udp_base()},
      {"eight streams", adhoc({{"parallel", "8"}}), joined(udp_base(), {"-P", "8"})},
      {"interface address as source", adhoc(), joined(udp_base(), {"-B", "10.9.8.7"}), "10.9.8.7"},
      {"interface address trimmed", adhoc(), joined(udp_base(), {"-B", "10.9.8.7"}), " 10.9.8.7 "},
      {"no interface, no source", adhoc(), udp_base(), ""},
      {"given source trimmed", adhoc({{"source_bind", " 10.1.1.1 "}}), joined(udp_base(), {"-B", "10.1.1.1"}), "10.9.8.7"},
      {"blank source gives none and asks no interface", adhoc({{"source_bind", "   "}}), udp_base(), "10.9.8.7"},
      {"empty source takes the interface", adhoc({{"source_bind", ""}}), joined(udp_base(), {"-B", "10.9.8.7"}), "10.9.8.7"},
      {"DSCP", adhoc({{"qos_mode", "dscp"}, {"qos_value", " 46 "}}), joined(udp_base(), {"--dscp", "46"})},
      {"TOS in hexadecimal", adhoc({{"qos_mode", "tos"}, {"qos_value", "0xB8"}}), joined(udp_base(), {"-S", "0xb8"})},
      {"TOS in decimal", adhoc({{"qos_mode", "tos"}, {"qos_value", 184}}), joined(udp_base(), {"-S", "0xb8"})},
      {"TOS in octal", adhoc({{"qos_mode", "tos"}, {"qos_value", "0o270"}}), joined(udp_base(), {"-S", "0xb8"})},
      {"TOS in binary with underscores", adhoc({{"qos_mode", "tos"}, {"qos_value", "0b1011_1000"}}),
       joined(udp_base(), {"-S", "0xb8"})},
      {"TOS empty is zero", adhoc({{"qos_mode", "tos"}}), joined(udp_base(), {"-S", "0x0"})},
      {"TOS zeros alone", adhoc({{"qos_mode", "tos"}, {"qos_value", "0_0"}}), joined(udp_base(), {"-S", "0x0"})},
      {"TOS with a sign", adhoc({{"qos_mode", "tos"}, {"qos_value", "+7"}}), joined(udp_base(), {"-S", "0x7"})},
      {"TOS in other decimal digits", adhoc({{"qos_mode", "tos"}, {"qos_value", "\xD9\xA3"}}), joined(udp_base(), {"-S", "0x3"})},
      {"no marking reads no value", adhoc({{"qos_mode", "none"}, {"qos_value", "junk"}}), udp_base()},
      {"TCP options are ignored over UDP", adhoc({{"tcp_window", "abc"}, {"tcp_mss", "1"}, {"tcp_cca", "b b"}, {"tcp_nodelay", true}}),
       udp_base()},
      {"TCP window", tcp({{"tcp_window", " 4M "}}), joined(tcp_base(), {"-w", "4M"})},
      {"TCP MSS", tcp({{"tcp_mss", 1460}}), joined(tcp_base(), {"-M", "1460"})},
      {"congestion control", tcp({{"tcp_cca", "bbr"}}), joined(tcp_base(), {"--tcp-cca", "bbr"})},
      {"longest congestion-control name", tcp({{"tcp_cca", std::string(32, 'c')}}),
       joined(tcp_base(), {"--tcp-cca", std::string(32, 'c')})},
      {"no delay", tcp({{"tcp_nodelay", "false"}}), joined(tcp_base(), {"-N"})},
      {"TCP options in order", tcp({{"tcp_nodelay", 1}, {"tcp_cca", "cubic"}, {"tcp_mss", "536"}, {"tcp_window", "512K"}}),
       joined(tcp_base(), {"-w", "512K", "-M", "536", "--tcp-cca", "cubic", "-N"})},
      {"trip times", adhoc({{"trip_times", true}}), joined(udp_base(), {"--trip-times"})},
      {"histograms defaults", adhoc({{"histograms", true}}), joined(udp_base(), {"--histograms=1m,2000"})},
      {"histograms bin and count", adhoc({{"histograms", 1}, {"histogram_bin", " 100u "}, {"histogram_count", 50}}),
       joined(udp_base(), {"--histograms=100u,50"})},
      {"histogram bin with a fraction", adhoc({{"histograms", 1}, {"histogram_bin", "1.5"}}),
       joined(udp_base(), {"--histograms=1.5,2000"})},
      {"jitter histograms", adhoc({{"jitter_histograms", true}}), joined(udp_base(), {"--jitter-histograms=100"})},
      {"jitter histogram bin", adhoc({{"jitter_histograms", true}, {"jitter_histogram_bin", "10000000"}}),
       joined(udp_base(), {"--jitter-histograms=10000000"})},
      {"working load defaults", adhoc({{"working_load", true}}), joined(udp_base(), {"--working-load=bidir,1"})},
      {"working load down", adhoc({{"working_load", true}, {"working_load_direction", "down"}, {"working_load_streams", 128}}),
       joined(udp_base(), {"--working-load=down,128"})},
      {"scheduled start as text", adhoc({{"txstart_time", " 1767229200.5 "}}),
       joined(udp_base(), {"--txstart-time", "1767229200.500000"})},
      {"scheduled start as a number", adhoc({{"txstart_time", 1767229200}}),
       joined(udp_base(), {"--txstart-time", "1767229200.000000"})},
      {"scheduled start at the earliest moment", adhoc({{"txstart_time", "1767225605.123456"}}),
       joined(udp_base(), {"--txstart-time", "1767225605.123456"})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Replaced before every build, so the address of one row cannot leak into the next. The lambda
    // owns a copy of the text and ignores its argument, so it answers the same however often the
    // builder asks.
    context_.interface_address = [address = row.interface_address](const Json&) { return address; };
    // Whole lists are compared, so an extra, missing or moved argument fails the row too. EXPECT
    // rather than ASSERT lets the later rows still run.
    EXPECT_EQ(options_of(row.payload), row.options);
  }
}

// The value after "-B", or nullopt when the list has none.
std::optional<std::string> source_of(const Arguments& arguments) {
  auto option = std::find(arguments.begin(), arguments.end(), "-B");
  // The end test has to come first, because stepping past end() is undefined. The second test
  // covers a list that closes with "-B" and so has no value to read.
  if (option == arguments.end() || option + 1 == arguments.end()) return std::nullopt;
  // Returned as a copy, so the result outlives the list, which is a temporary when the call wraps
  // options_of().
  return *(option + 1);
}

// Counts the interface lookups besides checking their effect. That tells a builder that skips the
// lookup for a loopback destination from one that asks and then drops the answer.
TEST_F(Iperf2Transport, LoopbackDestinationGetsNoInterfaceSourceButKeepsAGivenOne) {
  // The lambda below holds a reference to this local, so the context may call it only while the
  // test body runs.
  int asked = 0;
  context_.interface_address = [&asked](const Json&) {
    ++asked;
    return std::string("10.9.8.7");
  };
  struct Row {
    const char* destination;
    // nullopt means the list must hold no "-B". The same field also decides the expected number of
    // lookups and the recorded source.
    std::optional<std::string> source;
  };
  const Row rows[] = {
      {"127.0.0.1", std::nullopt},     {"127.0.1.1", std::nullopt},      {"::1", std::nullopt},
      {"localhost", std::nullopt},     {"LOCALHOST", std::nullopt},      {"db.localhost", std::nullopt},
      {"192.0.2.10", "10.9.8.7"},      {"128.0.0.1", "10.9.8.7"},        {"localhost.example", "10.9.8.7"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.destination);
    // The count has to restart here: the build that closes the previous row asks for the address
    // as well, after that row's count was checked.
    asked = 0;
    // Two protocols with two lookups in each build give the 4 expected for an ordinary
    // destination. Adding a protocol to this list changes that number.
    for (const char* protocol : {"udp", "tcp"}) {
      EXPECT_EQ(source_of(options_of(adhoc({{"destination", row.destination}, {"protocol", protocol}}))), row.source);
    }
    // The command and the run request each ask once per build.
    EXPECT_EQ(asked, row.source ? 4 : 0);
    // Where the command has no "-B", the run request records an empty string and not null. This
    // build runs after the count check, so its own lookups do not disturb it.
    EXPECT_EQ(build(adhoc({{"destination", row.destination}})).request["source_bind"], row.source.value_or(""));
  }
  const Arguments given = options_of(adhoc({{"destination", "127.0.0.1"}, {"source_bind", "127.0.0.5"}}));
  EXPECT_EQ(source_of(given), "127.0.0.5");
  // A given source is kept even when it is not a loopback address itself; the builder does not try
  // to match it to the destination.
  EXPECT_EQ(build(adhoc({{"destination", "127.0.0.1"}, {"source_bind", "10.1.1.1"}})).request["source_bind"], "10.1.1.1");
  // The complete list for a loopback destination, to show that leaving out the source disturbs no
  // neighbouring option.
  EXPECT_EQ(options_of(adhoc({{"destination", "127.0.0.1"}})),
            (Arguments{"-c", "127.0.0.1", "-p", "5001", "-e", "-i", "1.0", "-u", "-t", "30", "-b", "1m", "-l", "1272"}));
}

// Pins the order across groups, which the one-option rows cannot show. Two payloads are needed:
// the TCP options apply only over TCP, jitter histograms are refused there, and a test carries
// either a TOS or a DSCP marking, since qos_mode holds one value.
TEST_F(Iperf2Transport, EveryGroupInItsPlace) {
  context_.interface_address = [](const Json&) { return std::string("10.9.8.7"); };
  // The keys stand in a different order from the expected arguments, for instance histograms
  // before working load but qos_mode before tcp_window and after parallel, so the order has to
  // come from the builder's steps. Burst size and period are left out on purpose, to let their
  // defaults appear.
  Json payload = tcp({{"direction", "dual"}, {"tcp_rate_limit", true}, {"bitrate", "50M"}, {"pattern", "burst"},
                      {"parallel", 2}, {"qos_mode", "tos"}, {"qos_value", "0x28"}, {"tcp_window", "4M"},
                      {"tcp_mss", "1460"}, {"tcp_cca", "bbr"}, {"tcp_nodelay", true}, {"trip_times", true},
                      {"histograms", true}, {"working_load", true}, {"txstart_time", "1767229200"}});
  // Over TCP the rate shows up because tcp_rate_limit is set, and "50M" is written as "50m". The
  // window keeps its capital, "4M". The burst defaults, 512K and 1.0, follow the rate directly,
  // ahead of the stream count.
  EXPECT_EQ(options_of(payload),
            (Arguments{"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-d", "-t", "30", "-b", "50m", "--burst-size",
                       "512K", "--burst-period", "1.0", "-P", "2", "-B", "10.9.8.7", "-S", "0x28", "-w", "4M", "-M", "1460",
                       "--tcp-cca", "bbr", "-N", "--trip-times", "--histograms=1m,2000", "--working-load=bidir,1",
                       "--txstart-time", "1767229200.000000"}));
  // The UDP counterpart, with no bitrate given: the variable pattern joins the default rate and
  // its default deviation into the single argument "1m,100k".
  Json udp = adhoc({{"direction", "reverse"}, {"pattern", "variable"}, {"parallel", 3}, {"qos_mode", "dscp"},
                    {"qos_value", "46"}, {"jitter_histograms", true}, {"histograms", true}});
  // "-l" appears only in this list of the two, right after the rate, and "-u" comes before the
  // direction flag. Latency histograms precede jitter histograms although the payload names them
  // the other way round.
  EXPECT_EQ(options_of(udp),
            (Arguments{"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-u", "--reverse", "-t", "30", "-b", "1m,100k",
                       "-l", "1272", "-P", "3", "-B", "10.9.8.7", "--dscp", "46", "--histograms=1m,2000",
                       "--jitter-histograms=100"}));
}

// Messages are compared in full, limits and quoted input included, so rewording one in the builder
// means changing its row here.
TEST_F(Iperf2Transport, EachCheckWithItsMessage) {
  struct Row {
    const char* name;
    Json payload;
    std::string message;
  };
  // A number that is well formed but too large or negative gets the range message, even beyond 64
  // bits, while a malformed one gets the literal message with the text as read: the JSON number
  // 18.5 is quoted as '18.5'. An empty DSCP is refused, unlike an empty TOS. With both the
  // histogram bin and count wrong, the count is reported, so it is checked first. The scheduled
  // starts miss their bounds narrowly: 1767225604 is 1.123456 s too early and 1767830401 is
  // 0.876544 s too late.
  const Row rows[] = {
      {"too many streams", adhoc({{"parallel", 129}}), "parallel streams must be between 1 and 128"},
      {"streams checked in bounceback too", tcp({{"mode", "bounceback"}, {"parallel", 0}}),
       "parallel streams must be between 1 and 128"},
      {"source not a host name", adhoc({{"source_bind", "bad_host"}}), "source bind is not a valid address or hostname"},
      {"source with a space inside", adhoc({{"source_bind", "10.0.0.1 x"}}), "source bind contains unsupported characters"},
      {"DSCP empty", adhoc({{"qos_mode", "dscp"}}), "DSCP must be an integer"},
      {"DSCP too high", adhoc({{"qos_mode", "dscp"}, {"qos_value", "64"}}), "DSCP must be between 0 and 63"},
      {"QoS mode letter case", adhoc({{"qos_mode", "DSCP"}}), "Unsupported QoS marking mode"},
      {"TOS too high", adhoc({{"qos_mode", "tos"}, {"qos_value", "256"}}), "TOS must be between 0 and 255"},
      {"TOS negative", adhoc({{"qos_mode", "tos"}, {"qos_value", "-1"}}), "TOS must be between 0 and 255"},
      {"TOS beyond 64 bits", adhoc({{"qos_mode", "tos"}, {"qos_value", "0x1ffffffffffffffffff"}}),
       "TOS must be between 0 and 255"},
      {"TOS not an integer", adhoc({{"qos_mode", "tos"}, {"qos_value", "abc"}}), "Invalid integer literal for TOS: 'abc'"},
      {"TOS with a leading zero", adhoc({{"qos_mode", "tos"}, {"qos_value", "010"}}),
       "Invalid integer literal for TOS: '010'"},
      {"TOS with a doubled underscore", adhoc({{"qos_mode", "tos"}, {"qos_value", "1__0"}}),
       "Invalid integer literal for TOS: '1__0'"},
      {"TOS with a trailing underscore", adhoc({{"qos_mode", "tos"}, {"qos_value", "0x1_"}}),
       "Invalid integer literal for TOS: '0x1_'"},
      {"TOS as a real", adhoc({{"qos_mode", "tos"}, {"qos_value", 18.5}}), "Invalid integer literal for TOS: '18.5'"},
      {"TCP window", tcp({{"tcp_window", "abc"}}), "TCP window must look like 512K, 10M, or 1000000"},
      {"TCP MSS too small", tcp({{"tcp_mss", "63"}}), "TCP MSS must be between 64 and 65535"},
      {"TCP MSS not a number", tcp({{"tcp_mss", "big"}}), "TCP MSS must be an integer"},
      {"congestion-control name with a space", tcp({{"tcp_cca", "b b"}}), "TCP congestion-control name is invalid"},
      {"congestion-control name too long", tcp({{"tcp_cca", std::string(33, 'c')}}), "TCP congestion-control name is invalid"},
      {"congestion-control name beyond ASCII", tcp({{"tcp_cca", "caf\xC3\xA9"}}), "TCP congestion-control name is invalid"},
      {"histogram bin in capitals", adhoc({{"histograms", true}, {"histogram_bin", "1M"}}),
       "Histogram bin must look like 100u or 1m"},
      {"histogram bin with a bare point", adhoc({{"histograms", true}, {"histogram_bin", "1."}}),
       "Histogram bin must look like 100u or 1m"},
      {"histogram count before the bin", adhoc({{"histograms", true}, {"histogram_bin", "1M"}, {"histogram_count", 5}}),
       "histogram bins must be between 10 and 1000000"},
      {"jitter histograms over TCP", tcp({{"jitter_histograms", true}}), "Jitter histograms require UDP"},
      {"jitter histogram bin", adhoc({{"jitter_histograms", true}, {"jitter_histogram_bin", 0}}),
       "jitter histogram bin must be between 1 and 10000000"},
      {"working-load direction letter case", adhoc({{"working_load", true}, {"working_load_direction", "Up"}}),
       "Invalid working-load direction"},
      {"working-load streams", adhoc({{"working_load", true}, {"working_load_streams", 129}}),
       "working-load streams must be between 1 and 128"},
      {"scheduled start too soon", adhoc({{"txstart_time", "1767225604"}}),
       "scheduled start epoch must be between 1767225605.123456 and 1767830400.123456"},
      {"scheduled start too far ahead", adhoc({{"txstart_time", 1767830401}}),
       "scheduled start epoch must be between 1767225605.123456 and 1767830400.123456"},
      {"scheduled start not a number", adhoc({{"txstart_time", "tomorrow"}}), "scheduled start epoch must be a number"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(failure_of(row.payload), row.message);
  }
}

// Shows where the check for a supported option stands among the other checks. A row usually
// combines a missing option with a second fault, and the message that comes out tells which check
// ran first.
TEST_F(Iperf2Transport, CapabilityLookupsInStepOrder) {
  // Builds the refusal text for one option. The version in it has to agree with the one in the
  // fixture's capabilities.
  const auto refusal = [](const std::string& option) {
    return "The configured iPerf binary does not advertise support for " + option + " (iperf version 2.2.0)";
  };
  struct Row {
    const char* name;
    // Options switched off in the capabilities for this row; the rest stay supported.
    std::vector<const char*> unsupported;
    Json payload;
    std::string message;
  };
  // For example, DSCP 99 is out of range, yet the answer is the refusal of "--dscp", so the lookup
  // comes before the value is read. Jitter histograms go the other way for the protocol: UDP is
  // required first, then the lookup, then the bin. With three options missing, trip times is named
  // because its step runs first, whatever the order in the row. In the last row false, "", 0 and
  // null leave a measurement off, so nothing is looked up.
  const Row rows[] = {
      {"DSCP before its value", {"--dscp"}, adhoc({{"qos_mode", "dscp"}, {"qos_value", "99"}}), refusal("--dscp")},
      {"no lookup for TOS", {"--dscp"}, adhoc({{"qos_mode", "tos"}, {"qos_value", "999"}}), "TOS must be between 0 and 255"},
      {"congestion control before the name's form", {"--tcp-cca"}, tcp({{"tcp_cca", "b b"}}), refusal("--tcp-cca")},
      {"trip times", {"--trip-times"}, adhoc({{"trip_times", true}}), refusal("--trip-times")},
      {"histograms before bin and count", {"--histograms"}, adhoc({{"histograms", true}, {"histogram_count", 0}}),
       refusal("--histograms")},
      {"jitter histograms after the UDP check", {"--jitter-histograms"}, tcp({{"jitter_histograms", true}}),
       "Jitter histograms require UDP"},
      {"jitter histograms before the bin", {"--jitter-histograms"},
       adhoc({{"jitter_histograms", true}, {"jitter_histogram_bin", 0}}), refusal("--jitter-histograms")},
      {"working load before the direction", {"--working-load"},
       adhoc({{"working_load", true}, {"working_load_direction", "x"}}), refusal("--working-load")},
      {"scheduled start before the range", {"--txstart-time"}, adhoc({{"txstart_time", "1"}}), refusal("--txstart-time")},
      {"the first unsupported in step order", {"--working-load", "--trip-times", "--histograms"},
       adhoc({{"working_load", true}, {"histograms", true}, {"trip_times", true}}), refusal("--trip-times")},
      {"steps before a lookup still check first", {"--trip-times"}, adhoc({{"trip_times", true}, {"parallel", 0}}),
       "parallel streams must be between 1 and 128"},
      {"no lookup when the flag is off", {"--trip-times", "--histograms", "--working-load", "--jitter-histograms"},
       adhoc({{"trip_times", false}, {"histograms", ""}, {"working_load", 0}, {"jitter_histograms", nullptr}}), ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Starts again from full support before the row's options are switched off; otherwise the gaps
    // of earlier rows would add up and change which refusal comes first.
    capabilities_ = testing::all_options_capabilities();
    for (const char* option : row.unsupported) capabilities_["options"][option] = false;
    // The empty message in the last row means that the build succeeded.
    EXPECT_EQ(failure_of(row.payload), row.message);
  }
}

// Calls the reader directly, without the fixture, to cover spellings that the payload rows leave
// out.
TEST(IntegerLiteral, ReadsAndRanges) {
  struct Row {
    const char* text;
    std::int64_t value;
  };
  // A prefix may be in either case and may be followed by one underscore, so "0x_f" is 15. Zeros
  // alone are accepted at any length, though "010" is refused in the payload rows. "-0" stays
  // within the range because its value is 0.
  const Row rows[] = {{"0", 0}, {"255", 255}, {"0xff", 255}, {"0XFF", 255}, {"0o17", 15}, {"0B11", 3}, {"1_0", 10},
                      {"0x_f", 15}, {"-0", 0}, {"000", 0}};
  // Both limits, 0 and 255, are accepted, so the range includes its ends.
  for (const auto& row : rows) EXPECT_EQ(_integer_literal(row.text, "TOS", 0, 255), row.value) << row.text;
  // Malformed text: no digits after a sign or prefix, a digit too large for its base, an
  // underscore at an end, a space inside, a sign after the prefix, an exponent, a double sign.
  // Empty text throws here as well, whereas a payload in TOS mode without a value yields 0x0.
  for (const char* text : {"", "+", "0x", "0b2", "0o8", "_1", "1_", "1 0", "0x-1", "1e3", "--1"}) {
    EXPECT_THROW(_integer_literal(text, "TOS", 0, 255), Error) << text;
  }
}

}  // namespace
}  // namespace skymeter::engines
