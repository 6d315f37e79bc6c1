// A synthetic 24-hour run at 1 s intervals (86,400 interval lines) through the real reader path of
// the run manager, with a fake engine that prints them as fast as it can. Reports the reader's
// lines per second, the time of the finalisation (summary, report, manifest, bundle) beside the time
// of `sha256sum` plus `zip -6 -q` over the same files measured in the same run, and the peak
// resident memory.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "config/tables.hpp"
#include "network/public_servers.hpp"
#include "platform/clock.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "runs/run_manager.hpp"

namespace {

using skymeter::Json;
using Clock = std::chrono::steady_clock;

constexpr int interval_count = 86400;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

std::string interval_line(int second) {
  char line[160];
  std::snprintf(line, sizeof line, "[  5] %6.2f-%-6.2f  sec   122 KBytes  1.00 Mbits/sec  %d  \n",
                static_cast<double>(second), static_cast<double>(second + 1), 98 + second % 3);
  return line;
}

// The engine's whole output: banner, one line a second for a day, and the end-of-test rows.
std::string day_of_output() {
  std::string text = "Connecting to host 127.0.0.1, port 5201\n";
  text += "[  5] local 127.0.0.1 port 41627 connected to 127.0.0.1 port 5201\n";
  text += "[ ID] Interval           Transfer     Bitrate         Total Datagrams\n";
  for (int second = 0; second < interval_count; ++second) text += interval_line(second);
  text += "- - - - - - - - - - - - - - - - - - - - - - - - -\n";
  text += "[ ID] Interval           Transfer     Bitrate         Jitter    Lost/Total Datagrams\n";
  text += "[  5]   0.00-86400.00 sec  10.1 GBytes  1.00 Mbits/sec  0.000 ms  0/8496000 (0%)  sender\n";
  text += "[  5]   0.00-86400.00 sec  10.1 GBytes  1.00 Mbits/sec  0.012 ms  12/8496000 (0.00014%)  receiver\n";
  text += "\niperf Done.\n";
  return text;
}

Json day_request() {
  Json request = Json::object();
  request["run_type"] = "client";
  request["engine"] = "iperf3";
  request["engine_label"] = "iPerf 3";
  request["profile_fidelity"] = "full";
  request["test_mode"] = "adhoc";
  request["domain_name"] = "";
  request["transport"] = "Loopback";
  request["source_node"] = "Bench-A";
  request["destination_node"] = "Bench-B";
  request["destination"] = "127.0.0.1";
  request["profile_id"] = "custom";
  request["profile_name"] = "Custom";
  request["protocol"] = "udp";
  request["mode"] = "time";
  request["pattern"] = "constant";
  request["duration"] = interval_count;
  request["interval"] = 1;
  request["bitrate"] = "1M";
  request["udp_payload"] = 1272;
  request["parallel"] = 1;
  request["thresholds"] = Json::object({{"max_loss_pct", 1}, {"min_availability_pct", 99}});
  request["started_at_utc"] = "2026-01-01T00:00:00Z";
  return request;
}

double peak_resident_megabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0.0;
}

// `sha256sum` over the six files and `zip -6 -q` over seven, as the run folder holds them.
double tool_seconds(const std::filesystem::path& run_folder, const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  const std::vector<std::string> hashed = {"command.txt", "metrics.csv",  "raw.txt",
                                           "report.html", "request.json", "summary.json"};
  std::vector<std::string> sha = {"sha256sum"};
  for (const auto& name : hashed) sha.push_back((run_folder / name).string());
  std::vector<std::string> zip = {"zip", "-6", "-q", "-j", (scratch / "bundle.zip").string()};
  for (const auto& name : hashed) zip.push_back((run_folder / name).string());
  zip.push_back((run_folder / "manifest.sha256").string());
  skymeter::platform::SpawnOptions options;
  const auto started = Clock::now();
  skymeter::platform::run_process(sha, options, std::chrono::minutes(5));
  skymeter::platform::run_process(zip, options, std::chrono::minutes(5));
  return seconds_between(started, Clock::now());
}

void BM_FinaliseDayLongRun(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() /
                    ("skymeter-runs-bench-" + std::to_string(skymeter::platform::current_process_id()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "app");
  const auto output = root / "engine-output.txt";
  std::ofstream(output, std::ios::binary) << day_of_output();
  const auto engine = root / "fake-engine";
  std::ofstream(engine, std::ios::binary) << "#!/bin/sh\nexec cat '" << output.string() << "'\n";
  std::filesystem::permissions(engine, std::filesystem::perms::owner_all);

  skymeter::runs::ManagerServices services;
  services.paths.APP_ROOT = root / "app";
  services.paths.STATE_ROOT = root / "state";
  services.paths.REPORTS_ROOT = root / "state" / "reports";
  services.load_config = [] { return skymeter::config::DEFAULT_CONFIG(); };
  services.save_config = [](const Json&) {};
  services.detect_capabilities = [](const Json&) { return Json::object(); };
  services.load_public_servers = [] { return skymeter::network::empty_public_servers(); };
  const std::vector<std::string> command = {engine.string(), "-c", "127.0.0.1", "-u", "-t", "86400"};
  services.build_client_command = [&](const Json&, const Json&, const Json&) {
    return skymeter::engines::BuiltCommand{command, day_request()};
  };
  services.build_server_command = services.build_client_command;
  int run_number = 0;
  services.make_run_name = [&](const Json&) { return "bench_day_run_" + std::to_string(++run_number); };
  services.command_display = [](const std::vector<std::string>& arguments) {
    std::string text;
    for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
    return text;
  };
  skymeter::runs::RunManager manager(services);

  for (auto _ : state) {
    const auto launched = Clock::now();
    const Json reply = manager.start_client(Json::object());
    Clock::time_point read_end{};
    double peak_before_finalising = 0.0;
    Clock::time_point completed{};
    std::int64_t since = 0;
    while (completed == Clock::time_point{}) {
      for (const auto& event : manager.get_events_since(since, 5.0)) {
        since = event.id;
        if (event.event == "raw" && event.data->find("iperf Done.") != std::string::npos) {
          read_end = Clock::now();
          peak_before_finalising = peak_resident_megabytes();
        }
        if (event.event == "complete") completed = Clock::now();
      }
    }
    const double reading = seconds_between(launched, read_end);
    const double finalising = seconds_between(read_end, completed);
    std::filesystem::path run_folder;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(services.paths.REPORTS_ROOT)) {
      if (entry.path().filename() == reply["run_id"].get<std::string>()) run_folder = entry.path();
    }
    const double tools = tool_seconds(run_folder, root / "scratch");
    std::ifstream csv(run_folder / "metrics.csv", std::ios::binary);
    const auto rows = std::count(std::istreambuf_iterator<char>(csv), std::istreambuf_iterator<char>(), '\n') - 1;
    const double lines = interval_count + 9;
    state.SetIterationTime(finalising);
    state.counters["reader_lines_per_s"] = lines / reading;
    state.counters["finalise_s"] = finalising;
    state.counters["sha256sum_zip_s"] = tools;
    state.counters["finalise_ratio"] = finalising / tools;
    state.counters["peak_rss_mb"] = peak_resident_megabytes();
    state.counters["peak_rss_read_mb"] = peak_before_finalising;
    state.counters["metric_rows"] = static_cast<double>(rows);
    std::printf(
        "reader: %.0f lines/s; finalisation %.3f s; sha256sum + zip -6 %.3f s; ratio %.2f; peak RSS %.1f MB "
        "(%.1f MB when the output ended)\n",
        lines / reading, finalising, tools, finalising / tools, peak_resident_megabytes(), peak_before_finalising);
    std::filesystem::remove_all(run_folder);
  }
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_FinaliseDayLongRun)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
