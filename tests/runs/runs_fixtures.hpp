/*
 * Drives a real RunManager against shell scripts that stand in for the engine. A test adjusts
 * timings or customise, calls create(), then start(), which queues the command that the fake
 * builders hand out and remembers the last event id; wait_for_end() reads on from that id until
 * the run has finished. The fakes reach back into the harness, so a test can change the stored
 * configuration, the clocks or the save behaviour under a living manager and read the call
 * counters afterwards.
 */
#pragma once
// A run manager on a folder of its own, with its configuration store, engine probe, command
// builders, run naming and clocks replaced by fakes the test controls, plus fake engine scripts.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "config/tables.hpp"
#include "network/public_servers.hpp"
#include "platform/clock.hpp"
#include "runs/run_manager.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::runs::testing {

// 2026-01-01T00:00:00.500000Z
inline constexpr std::int64_t FIXED_SECONDS = 1767225600;
inline constexpr std::int32_t FIXED_MICROSECONDS = 500000;
// The same instant as the two numbers above; change the three together, since requests carry this
// text while the fake wall clock returns the numbers.
inline constexpr const char* FIXED_UTC = "2026-01-01T00:00:00.500000Z";

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, not as an error.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // caller goes on, for example to run it as a script.
  std::ofstream(path, std::ios::binary) << text;
}

// The keys of a record in their order.
inline std::vector<std::string> keys_of(const Json& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

inline std::vector<std::string> event_types(const std::vector<EventRecord>& events) {
  std::vector<std::string> types;
  for (const auto& event : events) types.push_back(event.event);
  return types;
}

// A client run request of the kind the builders make, trimmed to what run management reads.
inline Json client_request(std::string engine = "iperf3", std::string protocol = "udp", Json duration = 2) {
  // The duration is a Json value so that a test can pass null for a run without a planned length.
  Json request = Json::object();
  request["run_type"] = "client";
  request["engine"] = engine;
  request["engine_label"] = engine == "iperf3" ? "iPerf 3" : "iPerf 2";
  request["profile_fidelity"] = "full";
  request["test_mode"] = "adhoc";
  request["domain_id"] = "";
  request["domain_name"] = "";
  request["transport"] = "Loopback";
  request["source_node"] = "Node-A";
  request["destination_node"] = "Node-B";
  request["destination"] = "127.0.0.1";
  request["port"] = 5201;
  request["profile_id"] = "custom";
  request["profile_name"] = "Custom";
  request["protocol"] = protocol;
  request["mode"] = "time";
  request["direction"] = "one_way";
  request["pattern"] = "constant";
  request["duration"] = duration;
  request["transfer_size"] = nullptr;
  request["interval"] = 1;
  request["bitrate"] = "1M";
  // Only UDP has a datagram size; other protocols carry a null, not a missing key.
  request["udp_payload"] = protocol == "udp" ? Json(1272) : Json(nullptr);
  request["parallel"] = 1;
  request["thresholds"] = Json::object({{"max_loss_pct", 5}, {"min_availability_pct", 90}});
  request["started_at_utc"] = FIXED_UTC;
  return request;
}

// Unlike the client request it has no duration, test_mode or thresholds.
inline Json server_request(std::string engine = "iperf3", std::string protocol = "udp") {
  Json request = Json::object();
  request["run_type"] = "server";
  request["engine"] = engine;
  request["engine_label"] = engine == "iperf3" ? "iPerf 3" : "iPerf 2";
  request["profile_id"] = "server";
  request["profile_name"] = "iPerf server listener";
  request["protocol"] = protocol;
  request["direction"] = "receive";
  request["mode"] = "listener";
  request["port"] = 5201;
  request["interval"] = 1;
  request["bind"] = "127.0.0.1";
  request["udp_payload"] = nullptr;
  request["transport"] = "";
  request["started_at_utc"] = FIXED_UTC;
  return request;
}

// Clocks the test moves by hand: the wall clock stays put, the monotonic one follows the real
// clock until a test fixes it.
struct TestClocks {
  std::atomic<std::int64_t> wall_seconds{FIXED_SECONDS};
  std::atomic<std::int32_t> wall_microseconds{FIXED_MICROSECONDS};
  std::atomic<bool> monotonic_fixed{false};
  std::atomic<double> monotonic{100.0};

  // Once monotonic_fixed is set, the value is whatever monotonic holds, 100.0 unless the test
  // stored another, so store the wanted value before setting the flag.
  double monotonic_now() const { return monotonic_fixed ? monotonic.load() : platform::monotonic_seconds(); }
};

// Owns the folder, the fakes and the manager. The fakes capture this object's address, so it has
// to stay where it is while a manager exists.
class ManagerHarness {
 public:
  // Makes no manager yet, which leaves the test room to change timings, paths or customise. The
  // first load_config returns the defaults stored here.
  ManagerHarness() {
    paths.APP_ROOT = folder / "app";
    paths.STATIC_ROOT = paths.APP_ROOT / "static";
    paths.BIN_ROOT = paths.APP_ROOT / "bin";
    paths.STATE_ROOT = folder / "state";
    paths.REPORTS_ROOT = paths.STATE_ROOT / "reports";
    paths.CONFIG_PATH = paths.STATE_ROOT / "config.json";
    paths.PUBLIC_SERVERS_PATH = paths.STATE_ROOT / "public_servers.json";
    paths.PACKAGED_PUBLIC_SERVERS_PATH = paths.APP_ROOT / "public_servers.json";
    paths.SUPPORT_ROOT = paths.STATE_ROOT / "support";
    std::filesystem::create_directories(paths.APP_ROOT);
    stored_config = config::DEFAULT_CONFIG();
  }

  // The manager goes first because its services use the mutex, clocks and configuration of this
  // object. Being declared last would give the same order; this states it outright.
  ~ManagerHarness() { manager.reset(); }

  ManagerServices services() {
    ManagerServices made;
    // Paths and timings are copied, so changing them after create() does not reach the manager
    // already built.
    made.paths = paths;
    made.load_config = [this] {
      std::lock_guard hold(mutex);
      return stored_config;
    };
    made.save_config = [this](const Json& config) {
      std::lock_guard hold(mutex);
      // Thrown before the store and the count, so a failed save leaves both stored_config and
      // saves untouched.
      if (fail_saves) throw std::runtime_error("[Errno 28] No space left on device: 'config.json'");
      stored_config = config;
      ++saves;
    };
    made.detect_capabilities = [this](const Json& config) {
      ++probes;
      Json record = Json::object();
      record["engines"] = Json::object();
      // The binaries are echoed from the configuration passed in, which lets a test tell which
      // settings were probed.
      record["engines"]["iperf2"] = Json::object({{"available", true}, {"binary", config["iperf2_binary"]}});
      record["engines"]["iperf3"] = Json::object({{"available", true}, {"binary", config["iperf3_binary"]}});
      record["default_engine"] = config["default_engine"];
      return record;
    };
    made.load_public_servers = [] { return network::empty_public_servers(); };
    made.build_client_command = [this](const Json& payload, const Json&, const Json&) {
      std::lock_guard hold(mutex);
      // A payload with a "reject" member makes the builder refuse it, with that member's text as
      // the message.
      if (payload.contains("reject")) throw Error(ErrorKind::invalid_value, payload["reject"].get<std::string>());
      return next_command;
    };
    // Both roles share one builder, so set_command serves either; the queued request decides
    // whether the run is a client or a listener.
    made.build_server_command = made.build_client_command;
    made.make_run_name = [this](const Json&) {
      // Counting keeps names distinct: the first run is 20260101_000000_test_1_a0000001.
      const int number = ++names;
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "%08x", 0xa0000000u + static_cast<unsigned>(number));
      return "20260101_000000_" + name_stem + "_" + std::to_string(number) + "_" + suffix;
    };
    made.command_display = [](const std::vector<std::string>& arguments) {
      std::string text;
      for (const auto& argument : arguments) {
        if (!text.empty()) text += ' ';
        text += argument.rfind("--permit-key=", 0) == 0 ? "--permit-key=********" : argument;
      }
      return text;
    };
    made.wall_clock = [this] { return platform::WallTime{clocks.wall_seconds, clocks.wall_microseconds}; };
    made.monotonic_clock = [this] { return clocks.monotonic_now(); };
    made.timings = timings;
    // Running after the fakes are in place lets a test wrap one of them, keeping the old function
    // and calling it from the new one.
    if (customise) customise(made);
    return made;
  }

  // On a second call the new manager is built before the old one is destroyed. Counters such as
  // probes are not reset.
  RunManager& create() {
    manager = std::make_unique<RunManager>(services());
    return *manager;
  }

  void set_command(std::vector<std::string> arguments, Json request) {
    std::lock_guard hold(mutex);
    // Stays queued after use, so a second launch without another set_command gets the same
    // command.
    next_command = engines::BuiltCommand{std::move(arguments), std::move(request)};
  }

  // Starts a client run with the given argument list and request.
  // Events before the start are not looked at by wait_for_end.
  Json start(std::vector<std::string> arguments, Json request) {
    set_command(std::move(arguments), std::move(request));
    auto before = all_events();
    // Taken before the launch, so events of earlier runs are skipped but none of the new run is
    // lost.
    mark = before.empty() ? 0 : before.back().id;
    return manager->start_client(Json::object());
  }

  // An executable shell script in the harness folder.
  std::string script(const std::string& name, const std::string& body) {
    const auto path = folder / "bin" / name;
    write_text(path, "#!/bin/sh\n" + body);
    // The owner's execute bit is needed to launch the file directly.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  // Every event queued so far.
  std::vector<EventRecord> all_events() { return manager->get_events_since(0, 0.0); }

  // Waits until the run's "complete" event and the "status" event after it are queued; returns
  // every event up to then.
  std::vector<EventRecord> wait_for_end(const std::string& run_id, double seconds = 60.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::vector<EventRecord> events;
    bool complete = false;
    while (std::chrono::steady_clock::now() < deadline) {
      // Continues after the last event collected, so none is taken twice.
      auto more = manager->get_events_since(events.empty() ? mark : events.back().id, 0.5);
      for (auto& event : more) {
        // Tested before the "complete" check below, so a "status" queued ahead of "complete" does
        // not end the wait. The final status is therefore the last element returned.
        if (complete && event.event == "status") {
          events.push_back(std::move(event));
          return events;
        }
        if (event.event == "complete" && event.data_json()["run_id"] == run_id) complete = true;
        events.push_back(std::move(event));
      }
    }
    // Marks the test as failed but lets it go on with the events collected so far.
    ADD_FAILURE() << "run " << run_id << " did not end in time";
    return events;
  }

  // The data of the run's "complete" event.
  static Json complete_data(const std::vector<EventRecord>& events) {
    // Takes the first "complete" without looking at the run id, and gives null when there is none.
    for (const auto& event : events) {
      if (event.event == "complete") return event.data_json();
    }
    return nullptr;
  }

  std::filesystem::path run_folder(const std::string& run_id) const {
    // The day folder follows local time: in a zone behind UTC the fixed instant still falls on
    // 2025/12/31, so the path cannot be a constant.
    const std::tm date = platform::local_time(FIXED_SECONDS);
    char day[32];
    std::snprintf(day, sizeof day, "%04d/%02d/%02d", date.tm_year + 1900, date.tm_mon + 1, date.tm_mday);
    return paths.REPORTS_ROOT / day / run_id;
  }

  skymeter::testing::TempFolder folder;
  config::FolderPaths paths;
  TestClocks clocks;
  RunTimings timings;
  std::string name_stem = "test";
  // Held by the fakes around stored_config and next_command, since a test may call the manager
  // from several threads.
  std::mutex mutex;
  Json stored_config;
  engines::BuiltCommand next_command;
  bool fail_saves = false;
  std::atomic<int> saves{0};
  std::atomic<int> probes{0};
  std::atomic<int> names{0};
  std::int64_t mark = 0;
  // Applied last to the services of create().
  std::function<void(ManagerServices&)> customise;
  std::unique_ptr<RunManager> manager;
};

// Interval lines of iPerf 3 UDP output as the engine writes them, one a second.
inline std::string iperf3_udp_lines(int seconds) {
  std::string body;
  body += "echo 'Connecting to host 127.0.0.1, port 5201'\n";
  body += "echo '[  5] local 127.0.0.1 port 41627 connected to 127.0.0.1 port 5201'\n";
  body += "echo '[ ID] Interval           Transfer     Bitrate         Total Datagrams'\n";
  for (int second = 0; second < seconds; ++second) {
    body += "echo '[  5]   " + std::to_string(second) + ".00-" + std::to_string(second + 1) +
            ".00   sec   122 KBytes  1.00 Mbits/sec  98  '\n";
  }
  return body;
}

}  // namespace skymeter::runs::testing
