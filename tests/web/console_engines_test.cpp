// Debian's real iPerf 2 driven through the built console: both directions of a dual or tradeoff test
// to a server on the same host, a listener with a permit key and a keyed client, the burst profile,
// and the refusals of what the engine cannot run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "console_process.hpp"
#include "engine_fixtures.hpp"
#include "platform/process.hpp"
#include "support/private_namespace.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::Console;
using testing::ConsoleOptions;
using testing::EngineLog;
using testing::EventStream;
using testing::joined;
using testing::status_once_ended;
using testing::WireEvent;

std::string run_file(const Console& console, const std::string& run_id, const std::string& file) {
  return console.request("GET", "/api/reports/" + run_id + "/file/" + file).response.body;
}

// The text of the first group of `pattern` in `text`, or the empty text.
std::string first_group(const std::string& text, const std::string& pattern) {
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? std::string(match[1]) : std::string();
}

struct ReturnLegCase {
  const char* name;
  const char* protocol;
  const char* direction;
  const char* option;
};

// An "iperf -s" on every address, as a user starts it, wants the port that the client's own
// listener for the return direction would otherwise take: so the test runs in a network namespace
// of its own, whose loopback is the only way out.
TEST(ConsoleEngines, BothDirectionsOfADualOrTradeoffTestRunAgainstAServerOnTheSameHost) {
  skymeter::testing::PrivateNamespace host("dual");
  if (!host.made()) GTEST_SKIP() << host.problem();
  ASSERT_TRUE(host.run_ip({"link", "set", "lo", "up"})) << host.problem();
  ConsoleOptions options;
  options.launcher = host.launcher();
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  const ReturnLegCase cases[] = {
      {"TCP dual", "tcp", "dual", "-d"},
      {"UDP dual", "udp", "dual", "-d"},
      {"TCP tradeoff", "tcp", "tradeoff", "-r"},
      {"UDP tradeoff", "udp", "tradeoff", "-r"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    const bool udp = std::string(row.protocol) == "udp";
    const std::string port = std::to_string(skymeter::testing::unused_local_port());
    std::vector<std::string> server = joined(host.launcher(), {"iperf", "-s", "-p", port, "-e", "-i", "1"});
    if (udp) server.push_back("-u");
    EngineLog log(server);
    ASSERT_TRUE(log.wait_for("Server listening on", 10s)) << log.text();

    std::string run_id;
    std::string command;
    Json summary;
    std::string raw;
    // On a loaded machine iPerf 2's own listener may give up before the server's return connection
    // lands ("expected reverse connect did not occur"); such a run is the engine's, and is run again
    // once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      run_id.clear();
      host.inside([&] {
        const Json payload{{"engine", "iperf2"}, {"test_mode", "adhoc"}, {"destination", "127.0.0.1"},
                           {"port", std::stoi(port)}, {"protocol", row.protocol}, {"direction", row.direction},
                           {"duration", 2}, {"interval", 1}, {"bitrate", "1M"}};
        HttpResult started = console.request("POST", "/api/run", to_wire_json(payload));
        ASSERT_EQ(started.response.status, 202) << started.response.body;
        const Json launched = parse_json(started.response.body);
        run_id = launched["run_id"];
        command = launched["command"];
        status_once_ended(console, run_id);
        summary = console.json("GET", "/api/reports/" + run_id + "/summary");
        raw = run_file(console, run_id, "raw.txt");
      });
      ASSERT_FALSE(run_id.empty());
      if (raw.find("expected reverse connect did not occur") == std::string::npos) break;
    }

    // The server saw the client, and its return leg reached the port the client listens on.
    const std::string client_port =
        first_group(raw, "local 127\\.0\\.0\\.1\\S* port ([0-9]+) connected with 127\\.0\\.0\\.1 port " + port + " ");
    ASSERT_FALSE(client_port.empty()) << raw;
    EXPECT_TRUE(log.wait_for("connected with 127.0.0.1 port " + client_port + " ", 10s)) << log.text();
    const std::string return_port = first_group(command, " " + std::string(row.option) + " -L ([0-9]+) ");
    EXPECT_FALSE(return_port.empty()) << command;
    EXPECT_NE(return_port, port);
    const std::string return_leg = std::string("Client connecting to 127.0.0.1, ") + (udp ? "UDP" : "TCP") +
                                   " port " + return_port + " ";
    EXPECT_TRUE(!return_port.empty() && log.wait_for(return_leg, 10s)) << log.text();
    EXPECT_THAT(raw, ::testing::Not(HasSubstr("listener bind failed")));
    EXPECT_THAT(raw, ::testing::Not(HasSubstr("expected reverse connect did not occur")));

    // Both directions are measured: what this side sent and what it received.
    const Json& totals = summary["overall"]["transfer_totals"];
    for (const char* way : {"sent", "received"}) {
      ASSERT_TRUE(totals.contains(way)) << way << " in " << to_wire_json(totals) << "\n" << raw;
      EXPECT_GT(std::stod(totals[way]["value"].get<std::string>()), 0.0) << way << " in " << to_wire_json(totals);
    }
  }
}

// The test's permit key: what the console shows in its place is the mask.
const std::string PERMIT_KEY = "Sky7key.42";

bool holds_key(const std::string& text) { return text.find(PERMIT_KEY) != std::string::npos; }

// A text for a failure message, which never shows the key.
std::string shown(const std::string& text) { return holds_key(text) ? "(a text that holds the permit key)" : text; }

TEST(ConsoleEngines, AKeyedListenerMeasuresItsKeyedClientAndShowsOnlyTheMask) {
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  EventStream stream(console.port());
  const unsigned short port = skymeter::testing::unused_local_port();
  const Json payload{{"engine", "iperf2"}, {"protocol", "tcp"}, {"port", port},
                     {"bind_address", "127.0.0.1"}, {"permit_key", PERMIT_KEY}};
  HttpResult started = console.request("POST", "/api/server/start", to_wire_json(payload));
  ASSERT_EQ(started.response.status, 202) << shown(started.response.body);
  const Json launched = parse_json(started.response.body);
  const std::string run_id = launched["run_id"];
  stream.read_until([](const std::string& bytes) { return bytes.find("Server listening on TCP port") != std::string::npos; },
                    20s);

  // A client with the same key, as another node starts it.
  platform::SpawnOptions merged;
  merged.output = platform::OutputMode::merged;
  const platform::CompletedProcess client =
      platform::run_process({"iperf", "-c", "127.0.0.1", "-p", std::to_string(port), "-e", "-i", "1", "-t", "2",
                             "--permit-key=" + PERMIT_KEY},
                            merged, 30s);
  EXPECT_NE(client.standard_output.find("(1)] 0.0000-1.0000 sec"), std::string::npos) << "the client ran no test";
  // The listener's closing row of the test, then the listener is stopped.
  stream.read_until([](const std::string& bytes) { return bytes.find("(1)] 0.0000-2.") != std::string::npos; }, 20s);
  EXPECT_EQ(console.json("POST", "/api/stop", "{}")["ok"], true);
  const std::string events = stream.read_until_finished(30s);
  const Json status = status_once_ended(console, run_id);

  const Json summary = console.json("GET", "/api/reports/" + run_id + "/summary");
  // iPerf 2 ends a keyed listener by itself when its key times out, 20 s after its start: on a slow
  // machine that may come before the stop.
  EXPECT_THAT(status["state"].get<std::string>(), ::testing::AnyOf("stopped", "completed"));
  EXPECT_FALSE(status.contains("failure_reason")) << shown(to_wire_json(status));
  const Json& overall = summary["overall"];
  EXPECT_GE(overall["sample_count"], 2);
  EXPECT_TRUE(overall["average_throughput_mbps"].is_number() && overall["average_throughput_mbps"].get<double>() > 0.0)
      << shown(to_wire_json(overall["average_throughput_mbps"]));
  EXPECT_NE(summary["assessment"]["result"], "insufficient-data");

  // The key never leaves the engine's command line: not in a file, an event or a reply.
  const std::string raw = run_file(console, run_id, "raw.txt");
  EXPECT_NE(raw.find("[********(1)] 0.0000-1.0000 sec"), std::string::npos) << shown(raw);
  EXPECT_NE(raw.find("Permit key is '********'"), std::string::npos) << shown(raw);
  EXPECT_FALSE(holds_key(events)) << "the event stream holds the key";
  for (const std::string file : {"raw.txt", "metrics.csv", "summary.json", "report.html", "command.txt", "request.json",
                                 "manifest.sha256", "report_bundle.zip"}) {
    const std::string text = run_file(console, run_id, file);
    EXPECT_FALSE(text.empty()) << file;
    EXPECT_FALSE(holds_key(text)) << file << " holds the key";
  }
  for (const std::string& route : std::vector<std::string>{"/api/status", "/api/reports", "/api/reports/" + run_id + "/summary"}) {
    EXPECT_FALSE(holds_key(console.request("GET", route).response.body)) << route << " holds the key";
  }
  EXPECT_FALSE(holds_key(console.standard_output() + console.standard_error())) << "the console's output holds the key";
}

TEST(ConsoleEngines, TheBurstProfileRunsItsBurstsOnDebiansEngine) {
  const std::string port = std::to_string(skymeter::testing::unused_local_port());
  EngineLog server({"iperf", "-s", "-B", "127.0.0.1", "-p", port, "-e", "-i", "1"});
  ASSERT_TRUE(server.wait_for("Server listening on", 10s)) << server.text();
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  EventStream stream(console.port());

  // The web burst profile's traffic: 512 KiB every 2 seconds, over 4 seconds.
  const Json payload{{"engine", "iperf2"}, {"test_mode", "adhoc"}, {"destination", "127.0.0.1"},
                     {"port", std::stoi(port)}, {"profile_id", "web_burst"}, {"protocol", "tcp"},
                     {"pattern", "burst"}, {"burst_size", "512K"}, {"burst_period", 2}, {"duration", 4},
                     {"interval", 1}};
  HttpResult started = console.request("POST", "/api/run", to_wire_json(payload));
  ASSERT_EQ(started.response.status, 202) << started.response.body;
  const Json launched = parse_json(started.response.body);
  EXPECT_THAT(launched["command"].get<std::string>(), HasSubstr(" --burst-size 512K --burst-period 2.0"));
  stream.read_until_finished(60s);
  const Json status = status_once_ended(console, launched["run_id"]);
  EXPECT_EQ(status["state"], "completed") << to_wire_json(status);
  EXPECT_TRUE(server.wait_for("(burst-period=2.0000s)", 10s)) << server.text();

  // A burst in the first second of each period, nothing in between.
  double sent = 0.0;
  std::vector<double> samples;
  for (const WireEvent& event : stream.events()) {
    if (event.event != "metric" || event.data["metric"]["is_summary"] == true) continue;
    samples.push_back(event.data["metric"]["transfer_bytes"].get<double>());
    sent += samples.back();
  }
  const double burst = 512.0 * 1024.0;
  EXPECT_NEAR(sent, 2 * burst, 0.1 * burst) << ::testing::PrintToString(samples);
  EXPECT_THAT(samples, ::testing::Contains(::testing::Ge(0.9 * burst)));
  EXPECT_THAT(samples, ::testing::Contains(0.0));
}

struct RefusalCase {
  const char* name;
  const char* route;
  Json payload;
  std::string error;
};

// The refusal of an option the engine lacks, which names the engine's version.
std::string lacking(const std::string& option) {
  return "The configured iPerf binary does not advertise support for " + option +
         " (iperf version 2.1.8 (12 August 2022) pthreads)";
}

// Every refusal names the option, and the engine's version where the engine lacks the option; none
// starts anything.
TEST(ConsoleEngines, WhatTheEngineCannotRunIsRefusedBeforeItStarts) {
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const int port = skymeter::testing::unused_local_port();
  const Json client{{"engine", "iperf2"}, {"test_mode", "adhoc"}, {"destination", "127.0.0.1"}, {"port", port},
                    {"duration", 5}};
  auto with = [](Json payload, const Json& keys) {
    for (const auto& [key, value] : keys.items()) payload[key] = value;
    return payload;
  };
  const RefusalCase cases[] = {
      {"the responsiveness profile's request and reply sizes", "/api/run",
       with(client, {{"profile_id", "c2_responsiveness"}, {"protocol", "tcp"}, {"pattern", "bounceback"},
                     {"request_size", 200}, {"reply_size", 800}, {"bounceback_period", 0.1}}),
       lacking("--bounceback-request")},
      {"DSCP marking", "/api/run", with(client, {{"qos_mode", "dscp"}, {"qos_value", "46"}}), lacking("--dscp")},
      {"a congestion-control name", "/api/run", with(client, {{"protocol", "tcp"}, {"tcp_cca", "cubic"}}),
       lacking("--tcp-cca")},
      {"a listener for working-load clients", "/api/server/start",
       Json{{"engine", "iperf2"}, {"protocol", "tcp"}, {"port", port}, {"bind_address", "127.0.0.1"},
            {"working_load_support", true}},
       lacking("--working-load")},
      {"a UDP listener with a permit key", "/api/server/start",
       Json{{"engine", "iperf2"}, {"protocol", "udp"}, {"port", port}, {"bind_address", "127.0.0.1"},
            {"permit_key", PERMIT_KEY}},
       "Option of --permit-key not supported with UDP"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    HttpResult refused = console.request("POST", row.route, to_wire_json(row.payload));
    EXPECT_EQ(refused.response.status, 400);
    EXPECT_EQ(shown(refused.response.body), to_wire_json(Json{{"error", row.error}}));
  }
  EXPECT_EQ(console.json("GET", "/api/status")["state"], "idle");
  EXPECT_EQ(console.json("GET", "/api/reports"), Json({{"reports", Json::array()}}));
}

}  // namespace
}  // namespace skymeter::web
