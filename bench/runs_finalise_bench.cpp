// A synthetic 24-hour run through the real reader and finalisation of the run manager: a fake
// engine prints one interval line a second (86,400 records) or ten a second (864,000 records) as
// fast as it can, then waits on a pipe until the bench lets it exit. Reports, per run:
//
// - the finalisation time (from letting the engine exit to the "complete" event: summary, report
//   page, manifest, bundle) against `sha256sum` over the six hashed files plus `zip -6 -q` over the
//   seven bundled ones, run on the same files right after, as a ratio;
// - the peak resident memory of the finalisation against the resident memory when the engine
//   exits, as a ratio: once the reader has written the engine's last line to "raw.txt" (the engine
//   still alive), VmRSS is read and the peak mark VmHWM is reset to it ("5" to /proc/self/clear_refs);
//   VmHWM read at the "complete" event is then the finalisation's peak.
//
// Run both sizes: build/release/runs_finalise_bench; one: --benchmark_filter=/86400

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

constexpr int day_seconds = 86400;

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// An interval bound in hundredths of a second as iPerf 3 prints it.
std::string bound(long long hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld", hundredths / 100, hundredths % 100);
  return text;
}

// The engine's whole output, written line by line: banner, the interval lines, the end-of-test
// rows. Returns the number of lines.
long long write_day_of_output(const std::filesystem::path& path, int records) {
  std::ofstream out(path, std::ios::binary);
  const long long step = 100LL * day_seconds / records;  // hundredths of a second per interval
  const char* transfer = step == 100 ? "122 KBytes" : "12.2 KBytes";
  const long long datagrams = step == 100 ? 98 : 10;
  out << "Connecting to host 127.0.0.1, port 5201\n"
         "[  5] local 127.0.0.1 port 41627 connected to 127.0.0.1 port 5201\n"
         "[ ID] Interval           Transfer     Bitrate         Total Datagrams\n";
  char line[160];
  for (long long index = 0; index < records; ++index) {
    std::snprintf(line, sizeof line, "[  5] %6s-%-6s  sec  %s  1.00 Mbits/sec  %lld  \n", bound(index * step).c_str(),
                  bound((index + 1) * step).c_str(), transfer, datagrams + index % 3);
    out << line;
  }
  out << "- - - - - - - - - - - - - - - - - - - - - - - - -\n"
         "[ ID] Interval           Transfer     Bitrate         Jitter    Lost/Total Datagrams\n"
         "[  5]   0.00-86400.00 sec  10.1 GBytes  1.00 Mbits/sec  0.000 ms  0/8496000 (0%)  sender\n"
         "[  5]   0.00-86400.00 sec  10.1 GBytes  1.00 Mbits/sec  0.012 ms  12/8496000 (0.00014%)  receiver\n"
         "\niperf Done.\n";
  return records + 9;
}

Json day_request(int records) {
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
  request["duration"] = day_seconds;
  request["interval"] = records == day_seconds ? Json(1) : Json(static_cast<double>(day_seconds) / records);
  request["bitrate"] = "1M";
  request["udp_payload"] = 1272;
  request["parallel"] = 1;
  request["thresholds"] = Json::object({{"max_loss_pct", 1}, {"min_availability_pct", 99}});
  request["started_at_utc"] = "2026-01-01T00:00:00Z";
  return request;
}

// A figure of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mebibytes(const char* name) {
  std::ifstream status("/proc/self/status");
  const std::string prefix = std::string(name) + ":";
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(prefix, 0) == 0) return std::strtod(line.c_str() + prefix.size(), nullptr) / 1024.0;
  }
  return 0.0;
}

// Sets the peak mark VmHWM back to the present resident size.
void reset_peak_mark() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::uintmax_t size_or_zero(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : size;
}

// `sha256sum` over the six files and `zip -6 -q` over seven, as the run folder holds them.
double tool_seconds(const std::filesystem::path& run_folder, const std::filesystem::path& scratch) {
  std::filesystem::create_directories(scratch);
  std::filesystem::remove(scratch / "bundle.zip");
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

std::filesystem::path find_run_folder(const std::filesystem::path& reports, const std::string& run_id) {
  std::error_code error;
  for (auto entry = std::filesystem::recursive_directory_iterator(reports, error);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(error)) {
    if (entry->path().filename() == run_id) return entry->path();
  }
  return {};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

void BM_FinaliseDayLongRun(benchmark::State& state) {
  const int records = static_cast<int>(state.range(0));
  const auto root = std::filesystem::temp_directory_path() /
                    ("skymeter-runs-bench-" + std::to_string(skymeter::platform::current_process_id()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "app");
  const auto output = root / "engine-output.txt";
  const long long lines = write_day_of_output(output, records);
  const auto output_size = std::filesystem::file_size(output);
  const auto release = root / "release-engine";
  skymeter::platform::run_process({"mkfifo", release.string()}, {}, std::chrono::seconds(10));
  const auto engine = root / "fake-engine";
  // The engine stays alive after its last line until the bench has taken the memory at its exit.
  std::ofstream(engine, std::ios::binary) << "#!/bin/sh\ncat '" << output.string() << "'\nread go < '"
                                          << release.string() << "'\n";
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
    return skymeter::engines::BuiltCommand{command, day_request(records)};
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

  std::vector<double> time_ratios;
  std::vector<double> memory_ratios;
  for (auto _ : state) {
    const auto launched = Clock::now();
    const Json reply = manager.start_client(Json::object());
    const std::string run_id = reply["run_id"].get<std::string>();
    std::filesystem::path run_folder;
    while (run_folder.empty()) run_folder = find_run_folder(services.paths.REPORTS_ROOT, run_id);
    // "raw.txt" takes each line before it is parsed; the reader is idle soon after the last one.
    while (size_or_zero(run_folder / "raw.txt") < output_size) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto read_end = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double peak_while_reading = status_mebibytes("VmHWM");
    const double resident_at_exit = status_mebibytes("VmRSS");
    reset_peak_mark();

    const auto finalising_from = Clock::now();
    std::ofstream(release) << "go\n";
    Clock::time_point completed{};
    std::int64_t since = 0;
    while (completed == Clock::time_point{}) {
      for (const auto& event : manager.get_events_since(since, 5.0)) {
        since = event.id;
        if (event.event == "complete" && event.data_json()["run_id"] == run_id) completed = Clock::now();
      }
    }
    const double peak_finalising = status_mebibytes("VmHWM");
    const double reading = seconds_between(launched, read_end);
    const double finalising = seconds_between(finalising_from, completed);
    const double tools = tool_seconds(run_folder, root / "scratch");
    std::ifstream csv(run_folder / "metrics.csv", std::ios::binary);
    const auto rows = std::count(std::istreambuf_iterator<char>(csv), std::istreambuf_iterator<char>(), '\n') - 1;
    time_ratios.push_back(finalising / tools);
    memory_ratios.push_back(peak_finalising / resident_at_exit);
    state.SetIterationTime(finalising);
    std::printf(
        "%d records (%lld metric rows): reader %.0f lines/s; finalisation %.3f s, sha256sum + zip -6 %.3f s, "
        "ratio %.2f; RSS at engine exit %.1f MiB (peak while reading %.1f), finalisation peak %.1f MiB, ratio %.2f; "
        "report.html %.1f MB\n",
        records, static_cast<long long>(rows), static_cast<double>(lines) / reading, finalising, tools,
        finalising / tools, resident_at_exit, peak_while_reading, peak_finalising, peak_finalising / resident_at_exit,
        static_cast<double>(size_or_zero(run_folder / "report.html")) / 1e6);
    std::fflush(stdout);
    std::filesystem::remove_all(run_folder);
  }
  state.counters["finalise_ratio_median"] = median(time_ratios);
  state.counters["finalise_ratio_max"] = *std::max_element(time_ratios.begin(), time_ratios.end());
  state.counters["peak_rss_ratio_max"] = *std::max_element(memory_ratios.begin(), memory_ratios.end());
  std::filesystem::remove_all(root);
}

BENCHMARK(BM_FinaliseDayLongRun)->Arg(86400)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FinaliseDayLongRun)->Arg(864000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
