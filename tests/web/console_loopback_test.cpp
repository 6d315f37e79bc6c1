// A real iPerf 2 UDP test to 127.0.0.1 with the default settings, driven through the built console
// in a network namespace of the test's own whose one link has an address: the address that every
// test to another host binds to by default, which would keep iPerf 2 from receiving the report of
// an "iperf -s -u" on loopback.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "console_process.hpp"
#include "engine_fixtures.hpp"
#include "support/private_namespace.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(ConsoleLoopback, Iperf2UdpTestWithTheDefaultSettingsIsScoredByTheServersReport) {
  skymeter::testing::PrivateNamespace lan("loopback");
  if (!lan.made()) GTEST_SKIP() << lan.problem();
  for (const auto& command : std::vector<std::vector<std::string>>{
           {"link", "set", "lo", "up"},
           {"link", "add", "sky-lan0", "type", "veth", "peer", "name", "sky-lan1"},
           {"addr", "add", "10.213.31.1/24", "dev", "sky-lan0"},
           {"link", "set", "sky-lan0", "up"},
           {"link", "set", "sky-lan1", "up"},
       }) {
    ASSERT_TRUE(lan.run_ip(command)) << lan.problem();
  }
  testing::Iperf2UdpListener listener(lan.launcher());
  ASSERT_TRUE(listener.listening()) << "iperf -s -u does not start";
  testing::ConsoleOptions options;
  options.launcher = lan.launcher();
  testing::Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  lan.inside([&] {
    // The link is the test's default source once its peer is up, which may lag behind the command.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string interfaces;
    while (true) {
      interfaces = to_wire_json(console.json("GET", "/api/server/info")["interfaces"]);
      if (interfaces.find("10.213.31.1") != std::string::npos || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_THAT(interfaces, HasSubstr("10.213.31.1"));

    testing::EventStream stream(console.port());
    // Every other setting is the default: iPerf 2, the custom profile at 1 Mbit/s, no source given.
    const Json payload{{"test_mode", "adhoc"}, {"destination", "127.0.0.1"}, {"port", listener.port()}, {"duration", 3}};
    HttpResult started = console.request("POST", "/api/run", to_wire_json(payload));
    ASSERT_EQ(started.response.status, 202) << started.response.body;
    const Json launched = parse_json(started.response.body);
    const std::string command = launched["command"];
    EXPECT_THAT(command, HasSubstr("iperf -c 127.0.0.1 -p " + std::to_string(listener.port()) + " "));
    EXPECT_THAT(command, Not(HasSubstr(" -B ")));

    stream.read_until_finished(60s);
    const std::vector<testing::WireEvent> events = stream.events();
    ASSERT_GE(events.size(), 2u);
    const testing::WireEvent& complete = events[events.size() - 2];
    ASSERT_EQ(complete.event, "complete");
    EXPECT_EQ(complete.data["state"], "completed");
    const Json& summary = complete.data["summary"];
    EXPECT_EQ(summary["request"]["source_bind"], "");
    // What arrived comes from the server's report; the client's intervals count only what it sent,
    // so the checks of the intervals alone are not measured.
    for (const Json& check : summary["assessment"]["checks"]) {
      const bool of_intervals = check["label"] == "Longest outage" || check["label"] == "Availability" ||
                                check["label"] == "Outage count";
      EXPECT_EQ(check["passed"], of_intervals ? Json(nullptr) : Json(true)) << to_wire_json(check);
    }
    EXPECT_EQ(summary["assessment"]["result"], "insufficient-data") << to_wire_json(summary["assessment"]);
    const std::string raw =
        console.request("GET", "/api/reports/" + launched["run_id"].get<std::string>() + "/file/raw.txt").response.body;
    EXPECT_THAT(raw, HasSubstr("Server Report:"));
    EXPECT_THAT(raw, Not(HasSubstr("did not receive ack")));
  });
}

}  // namespace
}  // namespace skymeter::web
