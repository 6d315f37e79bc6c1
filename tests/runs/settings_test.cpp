/*
 * Checks how settings are read, changed, refused and stored, and how a change interacts with a
 * running test. Most tests take the configuration, attempt a change, then compare four traces of
 * it: the manager's configuration, the number of saves, the number of engine probes and the number
 * of "config" events. A manager exists from SetUp on and has probed once by then, so a probe count
 * of 1 means that the change caused none. The last test replaces that manager and uses threads to
 * hold a probe open while others read and launch.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/errors.hpp"
#include "config/tables.hpp"
#include "runs/run_manager.hpp"
#include "runs/runs_fixtures.hpp"

namespace skymeter::runs {
namespace {

using ::testing::ElementsAre;
using testing::keys_of;
using testing::ManagerHarness;

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before create(), which hands the manager a copy of the timings.
    harness.timings.stop_wait = std::chrono::milliseconds(500);
    harness.create();
  }

  // Counts over the whole queue since the manager began, so a test that makes two changes expects
  // 2.
  std::size_t config_events() {
    std::size_t count = 0;
    for (const auto& event : harness.all_events()) count += event.event == "config";
    return count;
  }

  // With exec the sleep takes the shell's place, so the run is a single process that stays active
  // without printing.
  void start_holding_run() { harness.start({harness.script("hold", "exec sleep 30\n")}, testing::client_request()); }

  ManagerHarness harness;
};

TEST_F(SettingsTest, ThePayloadHoldsFourMembersAndItsConfigIsACopy) {
  Json payload = harness.manager->get_config_payload();
  EXPECT_THAT(keys_of(payload), ElementsAre("config", "profiles", "capabilities", "public_servers"));
  EXPECT_EQ(payload["profiles"], config::MEDIA_PROFILES());
  EXPECT_EQ(payload["capabilities"], harness.manager->capabilities());
  // Comparing the serialised text covers the order of the members as well as their values.
  EXPECT_EQ(to_wire_json(payload["public_servers"]), to_wire_json(network::empty_public_servers()));
  EXPECT_TRUE(payload["public_servers"]["servers"].empty());
  // Writes into the returned object; the manager's own configuration must not follow.
  payload["config"]["node_name"] = "changed";
  EXPECT_NE(harness.manager->config()["node_name"], "changed");
}

// An empty object fails validation ("Domains must be a list"); one holding only an empty domain
// list is the smallest record of settings.
TEST_F(SettingsTest, AMinimalSettingsRecordRestoresTheDefaultsAndProbesAgain) {
  // Moves away from the defaults first; otherwise the restore below would pass without doing
  // anything.
  Json changed = harness.manager->config();
  changed["node_name"] = "Edge-7";
  harness.manager->update_config(changed);
  ASSERT_EQ(harness.manager->config()["node_name"], "Edge-7");
  // Read after the first change, so the later "+ 1" counts just the probe of the restore.
  const int probes = harness.probes;
  const Json reply = harness.manager->update_config(Json::object({{"domains", Json::array()}}));
  EXPECT_EQ(reply["config"], config::DEFAULT_CONFIG());
  EXPECT_EQ(harness.manager->config(), config::DEFAULT_CONFIG());
  EXPECT_EQ(harness.stored_config, config::DEFAULT_CONFIG());
  EXPECT_EQ(harness.probes, probes + 1);
  EXPECT_EQ(config_events(), 2u);
}

TEST_F(SettingsTest, ANewExecutableShowsInTheReturnedCapabilities) {
  Json changed = harness.manager->config();
  changed["iperf3_binary"] = "/opt/iperf3/bin/iperf3";
  const Json reply = harness.manager->update_config(changed);
  EXPECT_EQ(reply["capabilities"]["engines"]["iperf3"]["binary"], "/opt/iperf3/bin/iperf3");
  auto events = harness.all_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "config");
  // Listeners get the same document as the caller, including the capabilities probed for the new
  // executable.
  EXPECT_EQ(events[0].data_json(), reply);
}

TEST_F(SettingsTest, RefusalsLeaveEverythingAsItWas) {
  const Json before = harness.manager->config();
  struct Case {
    const char* name;
    Json payload;
    const char* message;
  };
  // The payloads carry an empty domain list so that update_config gets as far as the transports
  // and both methods refuse with the same message. "LAN" and "lan" count as one name, and the
  // message quotes the second spelling.
  const Case cases[] = {
      {"transports not a list", Json::object({{"transports", "LAN"}, {"domains", Json::array()}}),
       "Transports must be a list"},
      {"blank transport", Json::object({{"transports", Json::array({"LAN", "  "})}, {"domains", Json::array()}}),
       "Transport names cannot be blank"},
      {"duplicate transport", Json::object({{"transports", Json::array({"LAN", "lan"})}, {"domains", Json::array()}}),
       "Duplicate transport: lan"},
  };
  for (const auto& c : cases) {
    // The first pass goes through update_transports, the second through update_config.
    for (int whole = 0; whole < 2; ++whole) {
      try {
        whole ? harness.manager->update_config(c.payload) : harness.manager->update_transports(c.payload);
        ADD_FAILURE() << c.name << " accepted";
      } catch (const Error& error) {
        EXPECT_EQ(error.kind(), ErrorKind::invalid_value) << c.name;
        EXPECT_EQ(error.message(), c.message) << c.name;
      }
    }
  }
  // Looked at after all six refusals, so a trace left by one of them would show here.
  EXPECT_EQ(harness.manager->config(), before);
  EXPECT_EQ(harness.saves, 0);
  EXPECT_EQ(harness.probes, 1);
  EXPECT_EQ(config_events(), 0u);
}

TEST_F(SettingsTest, SettingsCannotChangeWhileATestRuns) {
  start_holding_run();
  const Json before = harness.manager->config();
  try {
    // An idle manager accepts this same payload, so the refusal can come only from the active run.
    harness.manager->update_config(Json::object({{"domains", Json::array()}}));
    ADD_FAILURE() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::state_conflict);
    EXPECT_EQ(error.message(), "Stop the active iPerf process before changing settings");
  }
  EXPECT_EQ(harness.manager->config(), before);
  EXPECT_EQ(harness.saves, 0);
  EXPECT_EQ(harness.probes, 1);
  EXPECT_EQ(config_events(), 0u);
}

TEST_F(SettingsTest, TransportsChangeWhileATestRunsWithoutAProbe) {
  // Transports are mere labels to the engine probe, so this change is allowed during a run and
  // leaves the probe count alone.
  start_holding_run();
  const Json reply =
      harness.manager->update_transports(Json::object({{"transports", Json::array({" Fibre ", "Radio"})}}));
  EXPECT_EQ(reply["config"]["transports"], Json::array({"Fibre", "Radio"}));
  EXPECT_EQ(harness.stored_config["transports"], Json::array({"Fibre", "Radio"}));
  EXPECT_EQ(harness.probes, 1);
  EXPECT_EQ(config_events(), 1u);
  // A payload without "transports" empties the list instead of keeping the old one, and it is
  // saved like other changes.
  harness.manager->update_transports(Json::object({{"other", 1}}));
  EXPECT_EQ(harness.manager->config()["transports"], Json::array());
  EXPECT_EQ(harness.saves, 2);
}

TEST_F(SettingsTest, AFailedSaveLeavesTheRunningConfigurationAsItWas) {
  const Json before = harness.manager->config();
  // From here on save_config throws. The new values must not take hold in memory first, and the
  // probe must not be reached.
  harness.fail_saves = true;
  Json changed = before;
  changed["node_name"] = "Edge-9";
  for (int whole = 0; whole < 2; ++whole) {
    try {
      whole ? harness.manager->update_config(changed)
            : harness.manager->update_transports(Json::object({{"transports", Json::array({"X"})}}));
      ADD_FAILURE() << "saved";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "[Errno 28] No space left on device: 'config.json'");
    }
  }
  EXPECT_EQ(harness.manager->config(), before);
  EXPECT_EQ(harness.probes, 1);
  EXPECT_EQ(config_events(), 0u);
}

// One thread changes the settings and is held inside the probe. Meanwhile this thread reads and a
// third one launches; then the probe is let go and both threads are joined. Readers must answer
// during the probe, while the launch must end up with the capabilities it produced.
TEST_F(SettingsTest, TheEngineProbeOfASettingsChangeHoldsUpLaunchesButNotReaders) {
  std::atomic<bool> probing{false};
  std::atomic<bool> released{false};
  std::atomic<bool> probe_gave_up{false};
  std::mutex seen_mutex;
  Json seen_capabilities;
  harness.customise = [&](ManagerServices& services) {
    // The capture copies the original fake before the assignment replaces it, so the call to probe
    // below does not come back to this function.
    services.detect_capabilities = [&, probe = services.detect_capabilities](const Json& config) {
      // Lets the probe made by create() through, because the node name has not been changed at
      // that point.
      if (config["node_name"] == "Edge-slow") {
        probing = true;
        // Released by the test once the readers have answered; giving up means they waited for the probe.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The time limit turns a manager whose readers wait for the probe into a failed check
        // instead of a hang.
        while (!released && std::chrono::steady_clock::now() < limit) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        probe_gave_up = !released;
      }
      return probe(config);
    };
    services.build_client_command = [&, build = services.build_client_command](
                                        const Json& payload, const Json& config, const Json& capabilities) {
      std::lock_guard hold(seen_mutex);
      // Keeps what the launch was given, for comparison once the threads are done.
      seen_capabilities = capabilities;
      return build(payload, config, capabilities);
    };
  };
  // SetUp already made a manager without the wrapped services, so a new one is needed.
  harness.create();
  Json changed = harness.manager->config();
  changed["node_name"] = "Edge-slow";
  changed["iperf2_binary"] = "new-iperf";
  std::thread change([&] { harness.manager->update_config(changed); });
  while (!probing) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  EXPECT_EQ(harness.manager->get_status()["state"], "idle");
  // The new settings are visible while their capabilities are still being worked out.
  EXPECT_EQ(harness.manager->get_config_payload()["config"]["node_name"], "Edge-slow");
  EXPECT_EQ(harness.manager->config()["node_name"], "Edge-slow");
  // A launch meanwhile waits for the capabilities of the new executable.
  harness.set_command({harness.script("hold", "exec sleep 30\n")}, testing::client_request());
  Json launched;
  // In a thread of its own, since the call is held up until the probe ends and this thread has to
  // release it.
  std::thread launch([&] { launched = harness.manager->start_client(Json::object()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a head start for the launch
  // Both joins must follow the release, or the probe would sit out its limit; launched may be read
  // only after its thread is joined.
  released = true;
  change.join();
  launch.join();
  EXPECT_FALSE(probe_gave_up);
  {
    std::lock_guard hold(seen_mutex);
    EXPECT_EQ(seen_capabilities["engines"]["iperf2"]["binary"], "new-iperf");
  }
  EXPECT_EQ(harness.manager->capabilities()["engines"]["iperf2"]["binary"], "new-iperf");
  EXPECT_EQ(launched["ok"], true);
  harness.manager->stop();
  // The launch did not go through harness.start, so mark is still 0 and the wait reads from the
  // first event.
  harness.wait_for_end(launched["run_id"]);
}

}  // namespace
}  // namespace skymeter::runs
