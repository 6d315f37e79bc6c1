/*
 * Exercises the build of an iPerf 2 client command from a JSON payload, first with a fake
 * executable and given capabilities, then with the installed engine. The core tests are mostly
 * tables: a payload goes through the fixture's build, options_of or failure_of, and the arguments,
 * the request or the error message is compared exactly. These builds read the shared config_,
 * capabilities_ and context_, so a test sets those before the builds that depend on them. The live
 * tests probe the real engine for its options, and two of them also run the built command against
 * a server on loopback.
 */
#include "engines/iperf2_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "engines/capabilities.hpp"
#include "engines/iperf2_client_fixture.hpp"
#include "platform/process.hpp"

namespace skymeter::engines {
namespace {

using namespace std::chrono_literals;
using testing::Arguments;
using testing::Iperf2ClientTest;
using testing::joined;
using testing::tcp_base;
using testing::udp_base;

using Iperf2ClientCore = Iperf2ClientTest;

// With only a destination given, the defaults supply UDP, port 5001, 30 seconds and a payload of
// 1272. The default rate is 1m in the arguments but 1M in the request, so the two results are
// checked separately.
TEST_F(Iperf2ClientCore, WorkedExampleAdhocDestinationOnly) {
  auto built = build(adhoc());
  EXPECT_EQ(built.arguments, joined({iperf()}, udp_base()));
  EXPECT_EQ(to_wire_json(built.request), testing::ADHOC_UDP_REQUEST);
}

TEST_F(Iperf2ClientCore, ArgumentListsOfTheCoreSteps) {
  // The domain's port and payload differ from the defaults, so a row shows which source won: 5201
  // and 1400 come from the domain, 6000 and 1200 from the payload, 5001 and 1272 from the
  // defaults.
  config_ = parse_json(R"({"domains":[{"id":"lab","name":"Lab","port":5201,"udp_payload":1400,)"
                       R"("multicast_group":"","nodes":[]}]})");
  struct Row {
    const char* name;
    Json payload;
    Arguments options;
  };
  // The order of the options counts too: a direction flag stands after -u and before -t or -n, and
  // -b and -l close a UDP list. Rates are trimmed and lower-cased, so " 20M " becomes 20m, while a
  // transfer size is trimmed but keeps its capital, so " 10M " becomes 10M. Values that the chosen
  // mode does not use are not checked, such as the duration "x" beside a byte count.
  const Row rows[] = {
      {"TCP in capitals", adhoc({{"protocol", "TCP"}}), tcp_base()},
      {"TCP ignores the bitrate without a rate limit", adhoc({{"protocol", "tcp"}, {"bitrate", "junk"}}), tcp_base()},
      {"TCP rate limit switched on by any non-empty value",
       adhoc({{"protocol", "tcp"}, {"tcp_rate_limit", "no"}}), joined(tcp_base(), {"-b", "1m"})},
      {"TCP rate limit with a rate", adhoc({{"protocol", "tcp"}, {"tcp_rate_limit", true}, {"bitrate", " 20M "}}),
       joined(tcp_base(), {"-b", "20m"})},
      {"byte count instead of a duration", adhoc({{"mode", "byte_count"}, {"transfer_size", " 10M "}, {"duration", "x"}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-u", "-n", "10M", "-b", "1m", "-l", "1272"}},
      {"byte count default size", adhoc({{"protocol", "tcp"}, {"mode", "byte_count"}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-n", "10M"}},
      {"reverse", adhoc({{"direction", "reverse"}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-u", "--reverse", "-t", "30", "-b", "1m", "-l", "1272"}},
      {"tradeoff", adhoc({{"protocol", "tcp"}, {"direction", "tradeoff"}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-r", "-t", "30"}},
      {"dual", adhoc({{"protocol", "tcp"}, {"direction", "dual"}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-d", "-t", "30"}},
      {"full duplex", adhoc({{"protocol", "tcp"}, {"direction", "full_duplex"}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "--full-duplex", "-t", "30"}},
      {"interval as text", adhoc({{"protocol", "tcp"}, {"interval", "1"}}), tcp_base()},
      {"interval as a real", adhoc({{"protocol", "tcp"}, {"interval", 1.0}}), tcp_base()},
      {"shortest interval", adhoc({{"protocol", "tcp"}, {"interval", 0.1}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "0.1", "-t", "30"}},
      {"longest interval keeps its point", adhoc({{"protocol", "tcp"}, {"interval", 3600}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "3600.0", "-t", "30"}},
      {"saved domain port and payload", Json{{"domain_id", "lab"}, {"destination", "192.0.2.10"}},
       {"-c", "192.0.2.10", "-p", "5201", "-e", "-i", "1.0", "-u", "-t", "30", "-b", "1m", "-l", "1400"}},
      {"given port and payload override the saved domain's",
       Json{{"domain_id", "lab"}, {"destination", "192.0.2.10"}, {"port", "6000"}, {"udp_payload", 1200}},
       {"-c", "192.0.2.10", "-p", "6000", "-e", "-i", "1.0", "-u", "-t", "30", "-b", "1m", "-l", "1200"}},
      {"a whole packet rate goes to the engine as written", adhoc({{"bitrate", "50pps"}, {"udp_payload", 100}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-u", "-t", "30", "-b", "50pps", "-l", "100"}},
      {"two-value rate in lower-case units", adhoc({{"bitrate", "2M,500K"}, {"duration", 86400}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-u", "-t", "86400", "-b", "2m,500k", "-l", "1272"}},
      {"destination trimmed, case kept", adhoc({{"destination", "  Peer.Example  "}, {"protocol", "tcp"}}),
       {"-c", "Peer.Example", "-p", "5001", "-e", "-i", "1.0", "-t", "30"}},
      {"scoped IPv6 destination", adhoc({{"destination", "fe80::1%eth0"}, {"protocol", "tcp"}}),
       {"-c", "fe80::1%eth0", "-p", "5001", "-e", "-i", "1.0", "-t", "30"}},
      {"bounceback pattern runs UDP as TCP bounceback", adhoc({{"pattern", "bounceback"}, {"protocol", "udp"}, {"mode", "time"}}),
       joined(tcp_base(), {"--bounceback=10", "--bounceback-request", "200", "--bounceback-reply", "800",
                           "--bounceback-period=0.1"})},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows leave out the executable because options_of checks it and strips it from the front.
    EXPECT_EQ(options_of(row.payload), row.options);
  }
}

// The request holds the values the build settled on, not those of the payload. A byte count turns
// the duration into null, TCP without a rate limit empties the given 5M, and the bounceback
// pattern changes the default UDP to TCP and the mode to bounceback.
TEST_F(Iperf2ClientCore, WorkingValuesReachTheRequest) {
  struct Row {
    const char* name;
    Json payload;
    Json expected;
  };
  const Row rows[] = {
      {"byte count", adhoc({{"mode", "byte_count"}, {"transfer_size", "10M"}}),
       parse_json(R"({"mode":"byte_count","duration":null,"transfer_size":"10M","udp_payload":1272})")},
      {"TCP without a rate limit", adhoc({{"protocol", "tcp"}, {"bitrate", "5M"}}),
       parse_json(R"({"protocol":"tcp","bitrate":"","udp_payload":null,"duration":30,"transfer_size":null})")},
      {"bounceback pattern", adhoc({{"pattern", "bounceback"}, {"parallel", 4}}),
       parse_json(R"({"protocol":"tcp","mode":"bounceback","pattern":"bounceback","parallel":4})")},
      {"interval as text", adhoc({{"interval", "0.5"}}), parse_json(R"({"interval":0.5})")},
      {"port from text", adhoc({{"port", " 5201 "}}), parse_json(R"({"port":5201})")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json request = build(row.payload).request;
    // Only the keys named by the row are compared, which keeps the rows short.
    for (const auto& item : row.expected.items()) {
      // Comparing wire text keeps types apart: the port 5201 must be a number and not the text
      // "5201".
      EXPECT_EQ(to_wire_json(request[item.key()]), to_wire_json(item.value())) << item.key();
    }
  }
}

TEST_F(Iperf2ClientCore, EachCheckWithItsMessage) {
  // Prepared here but put in force only after the table, so the rows run with the fixture's full
  // set of options.
  Json no_reverse = testing::all_options_capabilities();
  no_reverse["options"]["--reverse"] = false;
  no_reverse["options"]["--full-duplex"] = false;
  struct Row {
    const char* name;
    Json payload;
    std::string message;
    // Rows that leave this out expect invalid_value; failure_of checks the kind along with the
    // message.
    ErrorKind kind = ErrorKind::invalid_value;
  };
  // A key that is present but null or empty is not replaced by its default: a null port and an
  // empty bitrate are refused. A blank destination is trimmed and then counts as missing, whereas
  // " udp" is not trimmed and is refused. The interval "inf" passes as a number and fails on the
  // range, while "fast" is no number at all.
  const Row rows[] = {
      {"unknown test mode", adhoc({{"test_mode", "remote"}}), "Unsupported client test mode"},
      {"saved domain gone", Json{{"domain_id", "gone"}, {"destination", "192.0.2.10"}}, "Selected domain no longer exists"},
      {"protocol", adhoc({{"protocol", "sctp"}}), "Protocol must be TCP or UDP"},
      {"protocol not trimmed", adhoc({{"protocol", " udp"}}), "Protocol must be TCP or UDP"},
      {"destination missing", Json{{"test_mode", "adhoc"}}, "destination is required"},
      {"destination blank", adhoc({{"destination", "   "}}), "destination is required"},
      {"destination in brackets", adhoc({{"destination", "[::1]"}}), "destination contains unsupported characters"},
      {"destination with an underscore", adhoc({{"destination", "my_host"}}), "destination is not a valid address or hostname"},
      {"destination with a port", adhoc({{"destination", "host:5201"}}), "destination is not a valid address or hostname"},
      {"port null", adhoc({{"port", nullptr}}), "port must be an integer"},
      {"port zero", adhoc({{"port", 0}}), "port must be between 1 and 65535"},
      {"port too high", adhoc({{"port", "65536"}}), "port must be between 1 and 65535"},
      {"interval too short", adhoc({{"interval", 0.05}}), "report interval must be between 0.1 and 3600"},
      {"interval not a number", adhoc({{"interval", "fast"}}), "report interval must be a number"},
      {"interval infinite", adhoc({{"interval", "inf"}}), "report interval must be between 0.1 and 3600"},
      {"mode letter case", adhoc({{"mode", "Time"}}), "Unsupported test mode"},
      {"bounceback mode needs TCP", adhoc({{"mode", "bounceback"}}), "Bounceback mode requires TCP"},
      {"direction letter case", adhoc({{"direction", "Reverse"}}), "Unsupported direction"},
      {"pattern letter case", adhoc({{"pattern", "Burst"}}), "Unsupported traffic pattern"},
      {"transfer size", adhoc({{"mode", "byte_count"}, {"transfer_size", "10MB"}}),
       "transfer size must look like 512K, 10M, or 1000000"},
      {"duration zero", adhoc({{"duration", 0}}), "duration must be between 1 and 86400"},
      {"duration too long", adhoc({{"duration", 86401}}), "duration must be between 1 and 86400"},
      {"duration as a real text", adhoc({{"duration", "2.5"}}), "duration must be an integer"},
      {"target rate", adhoc({{"bitrate", "2 M"}}), "target rate must look like 2M, 500K, 50pps, or 2M,500K"},
      {"target rate empty", adhoc({{"bitrate", ""}}), "target rate must look like 2M, 500K, 50pps, or 2M,500K"},
      {"UDP payload", adhoc({{"udp_payload", 65508}}), "UDP payload must be between 1 and 65507"},
      {"TCP rate limit", adhoc({{"protocol", "tcp"}, {"tcp_rate_limit", 1}, {"bitrate", "fast"}}),
       "TCP rate limit must look like 2M, 500K, 50pps, or 2M,500K"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A payload that is accepted yields an empty string from failure_of, so it fails this
    // comparison as well.
    EXPECT_EQ(failure_of(row.payload, row.kind), row.message);
  }
  // The change needs no undoing, since googletest makes a new fixture object for each test.
  capabilities_ = no_reverse;
  EXPECT_EQ(failure_of(adhoc({{"direction", "reverse"}})),
            "The configured iPerf binary does not advertise support for --reverse (iperf version 2.2.0)");
  EXPECT_EQ(failure_of(adhoc({{"direction", "full_duplex"}})),
            "The configured iPerf binary does not advertise support for --full-duplex (iperf version 2.2.0)");
}

// With -d and -r the server connects back to the client, which then has to listen as well. On one
// host the server already holds the test's port, so the client is given another one through -L.
TEST_F(Iperf2ClientCore, TheReturnLegListensOnAPortOfItsOwnOnOneHost) {
  // A fixed answer makes the -L value predictable.
  context_.free_port = [] { return std::optional<int>(40123); };
  struct Row {
    const char* name;
    Json payload;
    Arguments options;
  };
  // Other 127 addresses, localhost and ::1 count as the same host just like 127.0.0.1. The last
  // three rows must stay without -L: a remote peer, a one-way test, and full duplex.
  const Row rows[] = {
      {"dual to 127.0.0.1", adhoc({{"protocol", "tcp"}, {"direction", "dual"}, {"destination", "127.0.0.1"}}),
       {"-c", "127.0.0.1", "-p", "5001", "-e", "-i", "1.0", "-d", "-L", "40123", "-t", "30"}},
      {"tradeoff to another loopback address",
       adhoc({{"protocol", "tcp"}, {"direction", "tradeoff"}, {"destination", "127.0.0.2"}}),
       {"-c", "127.0.0.2", "-p", "5001", "-e", "-i", "1.0", "-r", "-L", "40123", "-t", "30"}},
      {"UDP dual to localhost", adhoc({{"direction", "dual"}, {"destination", "localhost"}}),
       {"-c", "localhost", "-p", "5001", "-e", "-i", "1.0", "-u", "-d", "-L", "40123", "-t", "30", "-b", "1m", "-l",
        "1272"}},
      {"dual to ::1", adhoc({{"protocol", "tcp"}, {"direction", "dual"}, {"destination", "::1"}}),
       {"-c", "::1", "-p", "5001", "-e", "-i", "1.0", "-d", "-L", "40123", "-t", "30"}},
      {"another host's own port is free", adhoc({{"protocol", "tcp"}, {"direction", "dual"}}),
       {"-c", "192.0.2.10", "-p", "5001", "-e", "-i", "1.0", "-d", "-t", "30"}},
      {"one direction needs no return leg", adhoc({{"protocol", "tcp"}, {"destination", "127.0.0.1"}}),
       {"-c", "127.0.0.1", "-p", "5001", "-e", "-i", "1.0", "-t", "30"}},
      {"full duplex uses the test's own connection",
       adhoc({{"protocol", "tcp"}, {"direction", "full_duplex"}, {"destination", "127.0.0.1"}}),
       {"-c", "127.0.0.1", "-p", "5001", "-e", "-i", "1.0", "--full-duplex", "-t", "30"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(options_of(row.payload), row.options);
  }
  // An empty optional means that no port could be found. The payload is valid in this case, so the
  // kind is other_failure and not invalid_value.
  context_.free_port = [] { return std::optional<int>(); };
  EXPECT_EQ(failure_of(adhoc({{"direction", "dual"}, {"destination", "127.0.0.1"}}), ErrorKind::other_failure),
            "No free local port for the return direction of the test");
}

TEST_F(Iperf2ClientCore, MissingExecutablePassesThrough) {
  std::filesystem::remove(iperf());
  // The blanks around the name show that it is trimmed, since the message quotes it without them.
  config_ = parse_json(R"({"iperf2_binary":" no-such-iperf "})");
  EXPECT_EQ(failure_of(adhoc(), ErrorKind::not_found),
            "iPerf 2 binary not found: no-such-iperf. Configure a full path or place it in bin/.");
}

// Each row breaks two checks at once and expects the message of the earlier one. Read downwards,
// the rows fix the order from the engine name through the payload checks, the executable and the
// option support to the pattern support. Moving a step changes which message is reported first.
TEST_F(Iperf2ClientCore, FirstFailureInStepOrder) {
  Json no_reverse = testing::all_options_capabilities();
  no_reverse["options"]["--reverse"] = false;
  struct Row {
    const char* name;
    Json payload;
    // Takes the executable away for this row, which makes the failed lookup one of its two
    // failures.
    bool without_executable;
    std::string message;
  };
  const Row rows[] = {
      {"engine before protocol", adhoc({{"engine", "iperf9"}, {"protocol", "sctp"}}), false,
       "Engine must be iPerf 2 or iPerf 3"},
      {"protocol before destination", Json{{"test_mode", "adhoc"}, {"protocol", "sctp"}}, false,
       "Protocol must be TCP or UDP"},
      {"destination before port", Json{{"test_mode", "adhoc"}, {"port", 0}}, false, "destination is required"},
      {"port before interval", adhoc({{"port", 0}, {"interval", 0}}), false, "port must be between 1 and 65535"},
      {"interval before mode", adhoc({{"interval", 0}, {"mode", "x"}}), false,
       "report interval must be between 0.1 and 3600"},
      {"mode before direction", adhoc({{"mode", "x"}, {"direction", "x"}}), false, "Unsupported test mode"},
      {"bounceback TCP check before direction", adhoc({{"mode", "bounceback"}, {"direction", "x"}}), false,
       "Bounceback mode requires TCP"},
      {"direction before pattern", adhoc({{"direction", "x"}, {"pattern", "x"}}), false, "Unsupported direction"},
      {"pattern before the executable", adhoc({{"pattern", "x"}}), true, "Unsupported traffic pattern"},
      {"executable before direction support", adhoc({{"direction", "reverse"}}), true,
       "iPerf 2 binary not found: iperf. Configure a full path or place it in bin/."},
      {"direction support before duration", adhoc({{"direction", "reverse"}, {"duration", 0}}), false,
       "The configured iPerf binary does not advertise support for --reverse (iperf version 2.2.0)"},
      {"duration before rate", adhoc({{"duration", 0}, {"bitrate", "x"}}), false, "duration must be between 1 and 86400"},
      {"rate before UDP payload", adhoc({{"bitrate", "x"}, {"udp_payload", 0}}), false,
       "target rate must look like 2M, 500K, 50pps, or 2M,500K"},
      {"UDP payload before pattern support", adhoc({{"udp_payload", 0}, {"pattern", "burst"}}), false,
       "UDP payload must be between 1 and 65507"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Set afresh for each row, with --reverse and --burst-size both switched off, so the support
    // checks of direction and pattern would fail if the build got that far.
    capabilities_ = no_reverse;
    capabilities_["options"]["--burst-size"] = false;
    if (row.without_executable) {
      // Renaming keeps the file's content and its execute permission, so it can be put back for
      // the next row.
      std::filesystem::rename(iperf(), iperf() + ".away");
    }
    // The kind follows from the expected text. With the executable away, the word "binary" marks
    // the failed lookup, which is not_found; "Unsupported traffic pattern" lacks the word and
    // stays invalid_value. The flag is needed as well, because the message about --reverse also
    // contains "binary" but is invalid_value.
    EXPECT_EQ(failure_of(row.payload, row.without_executable && row.message.find("binary") != std::string::npos
                                          ? ErrorKind::not_found
                                          : ErrorKind::invalid_value),
              row.message);
    // Reached even after a mismatch, because EXPECT_EQ records a failure without leaving the loop.
    if (row.without_executable) std::filesystem::rename(iperf() + ".away", iperf());
  }
}

// --- against a real iPerf 2 server on loopback ----------------------------------------------------

class LiveServer {
 public:
  // Starts "iperf -s" on a free loopback port, trying other ports while the chosen one is taken.
  explicit LiveServer(bool udp) {
    std::random_device random;
    for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
      // Gives a port from 20000 to 29999. The remainder is taken from the unsigned value before
      // the cast, so it cannot be negative.
      port_ = 20000 + static_cast<int>(random() % 10000);
      std::vector<std::string> command = {"/usr/bin/iperf", "-s", "-p", std::to_string(port_), "-B", "127.0.0.1"};
      if (udp) command.emplace_back("-u");
      auto child = platform::ChildProcess::start(command, platform::ProcessGroup::new_group);
      // Waiting for the banner makes sure that the server listens before a client starts. If the
      // output ends without it, server_ stays null and the next attempt picks a new port.
      while (auto line = child->read_line()) {
        if (line->find("Server listening on") != std::string::npos) {
          // The loop has to end right after the move, because its condition would otherwise read
          // through the emptied child.
          server_ = std::move(child);
          break;
        }
      }
    }
  }
  ~LiveServer() {
    // Null when no attempt succeeded, and then there is nothing to stop.
    if (!server_) return;
    // The interrupt lets the server end by itself; the kill follows only if it has not ended
    // within five seconds.
    server_->send_signal(platform::Signal::interrupt);
    if (!server_->wait_for(5s)) server_->send_signal(platform::Signal::kill);
  }
  // Has to be checked before port() is used: after twenty failed attempts port_ still holds the
  // last number tried, with no server behind it.
  bool running() const { return server_ != nullptr; }
  int port() const { return port_; }

 private:
  int port_ = 0;
  std::unique_ptr<platform::ChildProcess> server_;
};

class Iperf2ClientLive : public ::testing::Test {
 protected:
  void SetUp() override {
    // The search takes in /usr/bin, so the installed engine can be found although the temporary
    // folder holds none.
    context_ = testing::fixed_context(testing::search_in(folder_.path(), "/usr/bin"));
    // Passing the real run_process lets the probe start the engine itself, so the capabilities are
    // those of the installed program.
    ProbeContext probe{context_.search, platform::run_process, 5000ms};
    capabilities_ = detect_engine_capabilities(Json::object(), "iperf2", probe);
    // A fatal failure in SetUp keeps the test body from running, so a machine without the engine
    // fails here and prints the whole record.
    ASSERT_EQ(capabilities_["available"], true) << to_wire_json(capabilities_);
  }
  void run_against_server(const char* protocol) {
    // The comparison needs a std::string, as two character pointers would be compared by address.
    // The server is a local object, so it runs until the client has finished and is stopped on
    // every way out.
    LiveServer server(std::string(protocol) == "udp");
    ASSERT_TRUE(server.running());
    // One second of traffic is enough here and stays far below the 30 second limit of the run.
    Json payload = parse_json(R"({"test_mode":"adhoc","destination":"127.0.0.1","duration":1})");
    payload["protocol"] = protocol;
    payload["port"] = server.port();
    auto built = build_iperf2_client_command(payload, Json::object(), capabilities_, context_);
    platform::SpawnOptions options;
    // Error output is merged in, so the failure text below also shows what the engine complained
    // about.
    options.output = platform::OutputMode::merged;
    auto result = platform::run_process(built.arguments, options, 30s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.standard_output;
    // The exit status alone does not show which peer answered; this line ties the run to the
    // server's own address and port.
    EXPECT_THAT(result.standard_output, ::testing::HasSubstr("connected with 127.0.0.1 port " + std::to_string(server.port())));
  }

  skymeter::testing::TempFolder folder_;
  CommandContext context_;
  Json capabilities_;
};

// UDP also puts -u, -b and -l in front of the real engine, which the TCP run leaves out.
TEST_F(Iperf2ClientLive, UdpTestRunsAgainstARealServer) { run_against_server("udp"); }

TEST_F(Iperf2ClientLive, TcpTestRunsAgainstARealServer) { run_against_server("tcp"); }

TEST_F(Iperf2ClientLive, FeaturesTheDebianEngineLacksAreRefused) {
  struct Row {
    const char* name;
    Json payload;
    std::string option;
  };
  // Each row asks for a single feature, so the option named in the message can only come from that
  // feature.
  const Row rows[] = {
      {"DSCP marking", parse_json(R"({"qos_mode":"dscp","qos_value":"46"})"), "--dscp"},
      {"congestion control", parse_json(R"({"protocol":"tcp","tcp_cca":"bbr"})"), "--tcp-cca"},
      {"jitter histograms", parse_json(R"({"jitter_histograms":true})"), "--jitter-histograms"},
      {"working load", parse_json(R"({"working_load":true})"), "--working-load"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Json payload = row.payload;
    payload["test_mode"] = "adhoc";
    payload["destination"] = "127.0.0.1";
    // Caught by hand because the message is compared, not just the fact that something was thrown.
    try {
      build_iperf2_client_command(payload, Json::object(), capabilities_, context_);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      // The text includes the engine's full version line, so it has to change together with the
      // installed engine.
      EXPECT_EQ(error.message(), "The configured iPerf binary does not advertise support for " + row.option +
                                     " (iperf version 2.1.8 (12 August 2022) pthreads)");
    }
  }
  // Asks for several features in one payload, so a single unsupported one would make the build
  // throw. Marking by tos with 0xb8 is accepted here, although the dscp form is refused above.
  Json supported = parse_json(R"({"test_mode":"adhoc","destination":"127.0.0.1","direction":"full_duplex",)"
                              R"("trip_times":1,"histograms":1,"pattern":"isochronous","qos_mode":"tos","qos_value":"0xb8"})");
  EXPECT_NO_THROW(build_iperf2_client_command(supported, Json::object(), capabilities_, context_));
  // Its help text leaves the burst options out, but the engine confirms that it runs them.
  EXPECT_NO_THROW(build_iperf2_client_command(parse_json(R"({"test_mode":"adhoc","destination":"127.0.0.1",)"
                                                         R"("protocol":"tcp","pattern":"burst"})"),
                                              Json::object(), capabilities_, context_));
}

}  // namespace
}  // namespace skymeter::engines
