// The commands the builders write, run by Debian's real iPerf 2.1.8 and iPerf 3.12 on loopback: each
// engine must send the rate that was asked for, as its own final lines report it, and must never be
// sent an option it lacks. The figures are read here from the engine's lines, apart from the
// console's own summary code.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/regex.hpp"
#include "config/paths.hpp"
#include "config/tables.hpp"
#include "engines/capabilities.hpp"
#include "engines/dispatch.hpp"
#include "engines/command_builder_fixture.hpp"
#include "engines/live_listener.hpp"
#include "support/drop_namespace.hpp"

namespace skymeter::engines {
namespace {

using namespace std::chrono_literals;

constexpr int TEST_SECONDS = 2;

// The rate of each stream and direction over the whole test, by the engine's tag ("1" and "*1" for
// iPerf 2's two directions, "5[TX-C]" for an iPerf 3 stream): iPerf 2's rows that start at 0 and
// span most of the test (the last one of a tag, so the server's report where there is one), and
// iPerf 3's receiver rows. Sum rows ("[SUM]", "[FD1]") are left out.
std::map<std::string, double> whole_test_rates(const std::string& output, int generation, int seconds) {
  static const Regex row(
      R"(\[\s*(?P<tag>[^\]]*?)\s*\](?P<role>\[[A-Z]+-[CS]\])?\s+(?P<start>[0-9.]+)-\s*(?P<end>[0-9.]+)\s+sec\s+)"
      R"([0-9.]+\s+[KMGT]?Bytes\s+(?P<rate>[0-9.]+)\s+(?P<unit>[KMGT]?)bits/sec(?P<rest>.*))");
  std::map<std::string, double> rates;
  std::size_t begin = 0;
  while (begin < output.size()) {
    std::size_t end = output.find('\n', begin);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(begin, end - begin);
    begin = end + 1;
    auto found = row.search(line);
    if (!found) continue;
    const std::string tag = std::string(*found->group("tag")) + std::string(found->group("role").value_or(""));
    // The server's own copy of its report ("--get-server-output") names its streams "-S".
    if (tag == "SUM" || tag.rfind("FD", 0) == 0 || tag.ends_with("-S]")) continue;
    const double start = std::stod(std::string(*found->group("start")));
    const double finish = std::stod(std::string(*found->group("end")));
    const std::string rest(*found->group("rest"));
    if (generation == 3 ? rest.find("receiver") == std::string::npos
                        : start != 0 || finish < seconds * 0.75) {
      continue;
    }
    static const std::map<std::string, double> factors = {{"", 1}, {"K", 1e3}, {"M", 1e6}, {"G", 1e9}, {"T", 1e12}};
    rates[tag] = std::stod(std::string(*found->group("rate"))) * factors.at(std::string(*found->group("unit")));
  }
  return rates;
}

TEST(WholeTestRates, ReadsTheEnginesOwnFinalRows) {
  const std::string iperf2 =
      "[  1] 0.0000-1.0000 sec   256 KBytes  2.10 Mbits/sec  206/0      206 pps\n"
      "[  1] 0.0000-2.0091 sec   517 KBytes  2.11 Mbits/sec  415/0      208 pps\n"
      "[  1] Server Report:\n"
      "[  1] 0.0000-2.0091 sec   517 KBytes  2.09 Mbits/sec   0.007 ms 0/416 (0%) 0.029/0.006/0.707/0.036 ms\n"
      "[ *1] 0.0000-1.9999 sec   501 KBytes  2.05 Mbits/sec   0.010 ms 1/433 (0.23%)\n"
      "[FD1] 0.0000-1.9993 sec  1004 KBytes  4.11 Mbits/sec 866     434 pps\n";
  EXPECT_EQ(whole_test_rates(iperf2, 2, 2), (std::map<std::string, double>{{"1", 2.09 * 1e6}, {"*1", 2.05 * 1e6}}));
  const std::string iperf3 =
      "[  5][TX-C]   0.00-1.00   sec   245 KBytes  2.00 Mbits/sec            197  \n"
      "[  5][TX-C]   0.00-2.00   sec   488 KBytes  2.00 Mbits/sec  0.000 ms  0/393 (0%)  sender\n"
      "[  5][TX-C]   0.00-2.00   sec   488 KBytes  1.99 Mbits/sec  0.010 ms  0/393 (0%)  receiver\n"
      "[  7][RX-C]   0.00-2.00   sec   488 KBytes   998 Kbits/sec  0.011 ms  0/393 (0%)  receiver\n";
  EXPECT_EQ(whole_test_rates(iperf3, 3, 2), (std::map<std::string, double>{{"5[TX-C]", 1.99 * 1e6}, {"7[RX-C]", 998 * 1e3}}));
}

// What one test came to: the client's argument list and output and the rates read from it, or the
// builder's refusal.
struct Outcome {
  std::vector<std::string> arguments;
  std::string output;
  std::map<std::string, double> rates;
  std::string refusal;
};

// How far below the requested rate a direction may stay: a paced sender keeps within 10 % of it;
// a TCP sender that must wait for the machine may fall behind it, but never runs above it.
enum class Shortfall { paced, may_fall_behind };

class LiveEngines : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new skymeter::testing::TempFolder();
    context_ = new CommandContext(testing::fixed_context(testing::search_in(folder_->path(), "/usr/bin")));
    capabilities_ = new Json(detect_capabilities(Json::object(), ProbeContext{context_->search, platform::run_process,
                                                                              5000ms}));
  }
  static void TearDownTestSuite() {
    delete capabilities_;
    delete context_;
    delete folder_;
  }
  void SetUp() override {
    for (const char* engine : {"iperf2", "iperf3"}) {
      ASSERT_EQ((*capabilities_)["engines"][engine]["available"], true) << to_wire_json(*capabilities_);
    }
  }

  // Runs the client test of `payload` (engine, protocol and traffic keys; its duration, else
  // TEST_SECONDS) against a listener of the same engine on a free loopback port.
  static Outcome run_test(Json payload, const Json& capabilities) {
    Outcome outcome;
    const std::string engine = payload.value("engine", "iperf2");
    const int generation = engine == "iperf3" ? 3 : 2;
    testing::LiveListener listener([&](int port) {
      Json listener_payload{{"engine", engine}, {"port", port}, {"bind_address", "127.0.0.1"}, {"interval", 1}};
      listener_payload["protocol"] = payload.value("protocol", "udp");
      if (generation == 3) listener_payload["single_client"] = true;
      return build_server_command(listener_payload, Json::object(), capabilities, *context_).arguments;
    });
    if (!listener.running()) {
      outcome.refusal = "the listener did not start: " + ::testing::PrintToString(listener.arguments());
      return outcome;
    }
    payload["test_mode"] = "adhoc";
    payload["destination"] = "127.0.0.1";
    payload["port"] = listener.port();
    const int seconds = payload.value("duration", TEST_SECONDS);
    payload["duration"] = seconds;
    payload["interval"] = 1;
    try {
      outcome.arguments = build_client_command(payload, Json::object(), capabilities, *context_,
                                               config::FolderPaths()).arguments;
    } catch (const Error& error) {
      outcome.refusal = error.message();
      return outcome;
    }
    platform::SpawnOptions options;
    options.output = platform::OutputMode::merged;
    outcome.output = platform::run_process(outcome.arguments, options, 30s).standard_output;
    outcome.rates = whole_test_rates(outcome.output, generation, seconds);
    return outcome;
  }

  // Runs the tests one beside the other, each against its own listener.
  static std::vector<Outcome> run_tests(const std::vector<Json>& payloads, const Json& capabilities) {
    std::vector<std::future<Outcome>> running;
    for (const Json& payload : payloads) running.push_back(std::async(std::launch::async, run_test, payload, capabilities));
    std::vector<Outcome> outcomes;
    for (auto& test : running) outcomes.push_back(test.get());
    return outcomes;
  }

  // Every direction of the test sent within 10 % of `expected` bits per second (or, where it may fall
  // behind, at most 10 % above it and at least half of it).
  static void expect_rates(const Outcome& outcome, double expected, std::size_t directions,
                           Shortfall shortfall = Shortfall::paced) {
    SCOPED_TRACE(::testing::PrintToString(outcome.arguments) + "\n" + outcome.output);
    ASSERT_EQ(outcome.refusal, "");
    ASSERT_EQ(outcome.rates.size(), directions);
    const double lowest = shortfall == Shortfall::paced ? expected * 0.90 : expected * 0.5;
    for (const auto& [tag, rate] : outcome.rates) {
      EXPECT_LE(rate, expected * 1.10) << "[" << tag << "] measured " << rate << " bit/s";
      EXPECT_GE(rate, lowest) << "[" << tag << "] measured " << rate << " bit/s";
    }
  }

  static Json engine_record(const char* engine) { return (*capabilities_)["engines"][engine]; }

  static skymeter::testing::TempFolder* folder_;
  static CommandContext* context_;
  static Json* capabilities_;
};

skymeter::testing::TempFolder* LiveEngines::folder_ = nullptr;
CommandContext* LiveEngines::context_ = nullptr;
Json* LiveEngines::capabilities_ = nullptr;

struct RateRow {
  const char* name;
  Json payload;
  double bits_per_second;
  Shortfall shortfall = Shortfall::paced;
};

TEST_F(LiveEngines, EveryIperf2RateOptionSendsTheRequestedBitsPerSecond) {
  const RateRow rows[] = {
      {"-b with an upper-case M", {{"bitrate", "2M"}}, 2e6},
      {"-b with a lower-case m", {{"bitrate", "2m"}}, 2e6},
      {"-b with an upper-case K", {{"bitrate", "800K"}}, 800e3},
      {"-b with an upper-case G", {{"bitrate", "0.002G"}}, 2e6},
      {"-b in digits", {{"bitrate", "2000000"}}, 2e6},
      {"-b in fullwidth digits", {{"bitrate", "\uFF12M"}}, 2e6},
      {"-b in packets", {{"bitrate", "200pps"}, {"udp_payload", 1000}}, 1.6e6},
      {"-b in packets with an upper-case K", {{"bitrate", "0.2Kpps"}, {"udp_payload", 1000}}, 1.6e6},
      {"-b as a TCP rate limit", {{"protocol", "tcp"}, {"tcp_rate_limit", true}, {"bitrate", "40M"}}, 40e6,
       Shortfall::may_fall_behind},
      {"isochronous mean", {{"pattern", "isochronous"}, {"bitrate", "2M"}, {"rate_stdev", "0"}}, 2e6},
      {"isochronous mean and deviation", {{"pattern", "isochronous"}, {"bitrate", "6M"}, {"rate_stdev", "1M"}}, 6e6},
  };
  std::vector<Json> payloads;
  for (const auto& row : rows) payloads.push_back(testing::with(row.payload, {{"engine", "iperf2"}}));
  const auto outcomes = run_tests(payloads, *capabilities_);
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    SCOPED_TRACE(rows[index].name);
    expect_rates(outcomes[index], rows[index].bits_per_second, 1, rows[index].shortfall);
  }
}

TEST_F(LiveEngines, Iperf2VariableRatesSendTheRequestedMean) {
  // iPerf 2.1.8 varies the rate in a fixed pattern that comes to about 10 % above the mean over 2
  // seconds and 5 % above it over 6, whatever the form of the rate; the longer run keeps the
  // engine's own drift inside the 10 %.
  const RateRow rows[] = {
      {"-b with a deviation", {{"bitrate", "4M,100K"}}, 4e6},
      {"variable rate", {{"pattern", "variable"}, {"bitrate", "2M"}, {"rate_stdev", "500K"}}, 2e6},
  };
  std::vector<Json> payloads;
  for (const auto& row : rows) payloads.push_back(testing::with(row.payload, {{"engine", "iperf2"}, {"duration", 6}}));
  const auto outcomes = run_tests(payloads, *capabilities_);
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    SCOPED_TRACE(rows[index].name);
    expect_rates(outcomes[index], rows[index].bits_per_second, 1);
  }
}

TEST_F(LiveEngines, Iperf2BurstsCarryTheRequestedSize) {
  // iPerf 2.1.8 runs bursts although its help text does not list the options: the probe asks it.
  EXPECT_EQ(engine_record("iperf2")["options"]["--burst-size"], true);
  EXPECT_EQ(engine_record("iperf2")["options"]["--burst-period"], true);
  const Json payload{{"engine", "iperf2"}, {"protocol", "tcp"}, {"pattern", "burst"}, {"burst_size", "128k"},
                     {"burst_period", 0.1}};
  const auto outcomes = run_tests({payload}, *capabilities_);
  EXPECT_THAT(outcomes[0].arguments, ::testing::IsSupersetOf({"--burst-size", "128K", "--burst-period", "0.1"}));
  // 128 KiB ten times a second; up to one burst more or less in the test's span, and fewer where
  // the sender waits for a busy machine.
  expect_rates(outcomes[0], 131072 * 8 / 0.1, 1, Shortfall::may_fall_behind);
}

TEST_F(LiveEngines, EveryIperf3RateOptionSendsTheRequestedBitsPerSecond) {
  const RateRow rows[] = {
      {"-b with an upper-case M", {{"bitrate", "2M"}}, 2e6},
      {"-b with a lower-case m", {{"bitrate", "2m"}}, 2e6},
      {"-b with an upper-case K", {{"bitrate", "800K"}}, 800e3},
      {"-b with an upper-case G", {{"bitrate", "0.002G"}}, 2e6},
      {"-b in digits", {{"bitrate", "2000000"}}, 2e6},
      {"-b in fullwidth digits", {{"bitrate", "\uFF12M"}}, 2e6},
      {"-b without the deviation", {{"bitrate", "4M,500K"}}, 4e6},
      {"-b from packets", {{"bitrate", "200pps"}, {"udp_payload", 1000}}, 1.6e6},
  };
  std::vector<Json> payloads;
  for (const auto& row : rows) payloads.push_back(testing::with(row.payload, {{"engine", "iperf3"}}));
  const auto outcomes = run_tests(payloads, *capabilities_);
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    SCOPED_TRACE(rows[index].name);
    expect_rates(outcomes[index], rows[index].bits_per_second, 1);
  }
}

// The traffic keys of a media profile, as the browser puts them into a test.
Json profile_payload(const std::string& id, const Json& profile, const char* engine) {
  Json payload{{"engine", engine}, {"profile_id", id}};
  for (const char* key : {"protocol", "pattern", "bitrate", "rate_stdev", "fps", "direction", "parallel", "request_size",
                          "reply_size", "bounceback_period", "burst_size", "burst_period"}) {
    if (profile.contains(key)) payload[key] = profile[key];
  }
  if (profile.contains("payload")) payload["udp_payload"] = profile["payload"];
  return payload;
}

TEST_F(LiveEngines, EveryMediaProfileSendsItsRate) {
  struct Expectation {
    Expectation(double rate, std::size_t directions_sent = 1) : bits_per_second(rate), directions(directions_sent) {}
    Expectation(std::string message) : refusal(std::move(message)) {}
    static Expectation bursts() {
      Expectation sent(0.0);
      sent.in_bursts = true;
      return sent;
    }
    double bits_per_second = 0;  // 0: the profile asks for no rate
    std::size_t directions = 1;
    std::string refusal;         // the builder's message where the engine cannot run the profile
    bool in_bursts = false;      // sent in bursts, whose rate over the test depends on where it ends
  };
  const std::string version = " (iperf version 2.1.8 (12 August 2022) pthreads)";
  const std::map<std::string, std::map<std::string, Expectation>> expected = {
      {"custom", {{"iperf2", {1e6}}, {"iperf3", {1e6}}}},
      {"voice", {{"iperf2", {80e3}}, {"iperf3", {80e3}}}},
      {"video_conference", {{"iperf2", {2e6, 2}}, {"iperf3", {2e6, 2}}}},
      {"hd_stream", {{"iperf2", {6e6}}, {"iperf3", {6e6}}}},
      {"telemetry", {{"iperf2", {50 * 256 * 8}}, {"iperf3", {50 * 256 * 8}}}},
      {"c2_responsiveness",
       {{"iperf2", {"The configured iPerf binary does not advertise support for --bounceback-request" + version}},
        {"iperf3", {"Bounceback responsiveness is an iPerf 2-only profile"}}}},
      // The engine's help text leaves the burst options out, but it runs them.
      {"web_burst",
       {{"iperf2", Expectation::bursts()},
        {"iperf3", {"Periodic burst profiles require iPerf 2"}}}},
      {"bulk", {{"iperf2", {0.0}}, {"iperf3", {0.0}}}},
  };
  std::vector<std::string> names;
  std::vector<Json> payloads;
  std::vector<Expectation> expectations;
  for (const auto& [id, profile] : config::MEDIA_PROFILES().items()) {
    ASSERT_TRUE(expected.count(id)) << "no expectation for the profile " << id;
    for (const char* engine : {"iperf2", "iperf3"}) {
      const Expectation& expectation = expected.at(id).at(engine);
      if (expectation.bits_per_second == 0 && expectation.refusal.empty() && !expectation.in_bursts) continue;
      names.push_back(id + " with " + engine);
      payloads.push_back(profile_payload(id, profile, engine));
      expectations.push_back(expectation);
    }
  }
  const auto outcomes = run_tests(payloads, *capabilities_);
  for (std::size_t index = 0; index < outcomes.size(); ++index) {
    SCOPED_TRACE(names[index]);
    if (!expectations[index].refusal.empty()) {
      EXPECT_EQ(outcomes[index].refusal, expectations[index].refusal);
      EXPECT_TRUE(outcomes[index].arguments.empty()) << "nothing was run";
      continue;
    }
    if (expectations[index].in_bursts) {
      EXPECT_EQ(outcomes[index].refusal, "");
      EXPECT_THAT(outcomes[index].output, ::testing::HasSubstr("Bursting:  512 KByte every 2.00 second(s)"));
      EXPECT_EQ(outcomes[index].rates.size(), 1u) << outcomes[index].output;
      continue;
    }
    expect_rates(outcomes[index], expectations[index].bits_per_second, expectations[index].directions);
  }
}

TEST_F(LiveEngines, BouncebackWithSizesIsRefusedByTheRealIperf2) {
  // Debian's iPerf 2.1.8 lists "--bounceback" but has no "--bounceback-request": sent the option, it
  // would print "unrecognized option" and run a plain TCP test that passes.
  const Json payload{{"engine", "iperf2"}, {"test_mode", "adhoc"}, {"destination", "127.0.0.1"},
                     {"pattern", "bounceback"}, {"request_size", 200}, {"reply_size", 800}};
  const Json& record = (*capabilities_)["engines"]["iperf2"];
  EXPECT_EQ(record["options"]["--bounceback"], true);
  EXPECT_EQ(record["options"]["--bounceback-request"], false);
  EXPECT_EQ(testing::failure_message([&] {
              build_client_command(payload, Json::object(), *capabilities_, *context_, config::FolderPaths());
            }),
            "The configured iPerf binary does not advertise support for --bounceback-request (iperf version 2.1.8 "
            "(12 August 2022) pthreads)");
}

TEST_F(LiveEngines, Iperf3ReceiverLossThroughAFivePercentDrop) {
  skymeter::testing::DropNamespace lossy;
  if (!lossy.ready()) GTEST_SKIP() << lossy.problem();
  const int port = testing::free_loopback_port();
  ASSERT_TRUE(lossy.drop_udp(port, 5)) << lossy.problem();

  const Json listener{{"engine", "iperf3"}, {"port", port}, {"bind_address", "127.0.0.1"}, {"single_client", true}};
  auto server = platform::ChildProcess::start(
      lossy.inside(build_server_command(listener, Json::object(), *capabilities_, *context_).arguments),
      platform::ProcessGroup::new_group);
  bool listening = false;
  while (auto line = server->read_line()) {
    if (line->find("Server listening on") != std::string::npos) {
      listening = true;
      break;
    }
  }
  ASSERT_TRUE(listening);
  const Json payload{{"engine", "iperf3"}, {"test_mode", "adhoc"}, {"destination", "127.0.0.1"}, {"port", port},
                     {"duration", TEST_SECONDS}, {"bitrate", "10M"}};
  auto arguments =
      build_client_command(payload, Json::object(), *capabilities_, *context_, config::FolderPaths()).arguments;
  auto done = lossy.run(arguments, 20s);
  server->send_signal(platform::Signal::interrupt);
  server->wait_for(5s);

  static const Regex receiver(R"(\s(?P<lost>\d+)/(?P<total>\d+) \([0-9.e+-]+%\)\s+receiver)");
  auto found = receiver.search(done.standard_output);
  ASSERT_TRUE(found) << done.standard_output;
  const double lost = std::stod(std::string(*found->group("lost")));
  const double total = std::stod(std::string(*found->group("total")));
  ASSERT_GT(total, 1000) << done.standard_output;
  // About 2,000 datagrams, each dropped with a chance of 5 %: 5 ± 0.5 points is one standard deviation.
  EXPECT_NEAR(100 * lost / total, 5, 2) << done.standard_output;
}

}  // namespace
}  // namespace skymeter::engines
