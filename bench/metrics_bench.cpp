// Speed of the engine output parser over the captured output of both engines, the time of a run
// summary over 1,000,000 records, and the memory one kept record takes. With SKYMETER_PARSE_LINES
// naming a file of engine output lines, parse_lines parses each of them once per iteration, the
// work bench/parse.sh sets against bench/parse_baseline.py on the same file.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "metrics/line_parser.hpp"
#include "metrics/summary.hpp"

namespace {

using skymeter::Json;
using skymeter::metrics::Metric;

// The lines of a file, each with its line feed; only a line feed ends a line.
void append_lines(const std::filesystem::path& file, std::vector<std::string>& lines) {
  std::ifstream in(file, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t newline = text.find('\n', begin);
    const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
}

std::vector<std::string> corpus_lines() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(SKYMETER_TEST_DATA_DIR) + "/engine-output")) {
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> lines;
  for (const auto& file : files) append_lines(file, lines);
  return lines;
}

const std::vector<std::string>& lines() {
  static const std::vector<std::string> all = corpus_lines();
  return all;
}

// The heap chunk the C library hands out for a request: 8 bytes of header, rounded up to 16, at
// least 32; a text within the small-string buffer takes none.
std::size_t text_heap(const std::string& text) {
  if (text.capacity() <= std::string().capacity()) return 0;
  const std::size_t rounded = (text.capacity() + 1 + 8 + 15) & ~static_cast<std::size_t>(15);
  return rounded < 32 ? 32 : rounded;
}

std::size_t kept_bytes(const Metric& metric) {
  return sizeof(Metric) + text_heap(metric.engine) + text_heap(metric.direction_label) + text_heap(metric.stream) +
         text_heap(metric.transfer_value_text) + text_heap(metric.transfer_unit_text) +
         text_heap(metric.summary_role) + text_heap(metric.raw_line);
}

void parse_corpus(benchmark::State& state) {
  const skymeter::platform::WallTime stamp{1797874385, 123456};
  std::size_t records = 0;
  for (auto _ : state) {
    for (const std::string& line : lines()) {
      std::optional<Metric> metric = skymeter::metrics::parse_iperf_line(line, 1.0, stamp);
      records += metric.has_value();
      benchmark::DoNotOptimize(metric);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines().size()));
  state.counters["lines"] = static_cast<double>(lines().size());
  state.counters["records"] = static_cast<double>(records / state.iterations());
}
BENCHMARK(parse_corpus)->Unit(benchmark::kMillisecond);

void parse_lines(benchmark::State& state) {
  const char* file = std::getenv("SKYMETER_PARSE_LINES");
  if (file == nullptr || *file == '\0') {
    state.SkipWithError("SKYMETER_PARSE_LINES names no file of lines (bench/parse.sh sets it)");
    return;
  }
  std::vector<std::string> lines;
  append_lines(file, lines);
  const skymeter::platform::WallTime stamp{1797874385, 123456};
  std::size_t records = 0;
  std::size_t clock_sync_records = 0;
  for (auto _ : state) {
    records = 0;
    clock_sync_records = 0;
    for (const std::string& line : lines) {
      std::optional<Metric> metric = skymeter::metrics::parse_iperf_line(line, 1.0, stamp);
      if (metric) {
        ++records;
        clock_sync_records += metric->stream.empty();
      }
      benchmark::DoNotOptimize(metric);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
  state.counters["lines"] = static_cast<double>(lines.size());
  state.counters["records"] = static_cast<double>(records);
  state.counters["clock_sync_records"] = static_cast<double>(clock_sync_records);
}
BENCHMARK(parse_lines)->Unit(benchmark::kMillisecond);

std::vector<Metric> corpus_records() {
  std::vector<Metric> records;
  for (const std::string& line : lines()) {
    if (std::optional<Metric> metric = skymeter::metrics::parse_iperf_line(line, 1.0)) {
      metric->engine = "iperf3";
      records.push_back(std::move(*metric));
    }
  }
  return records;
}

void kept_record_bytes(benchmark::State& state) {
  const std::vector<Metric> records = corpus_records();
  std::size_t total = 0;
  std::size_t line_characters = 0;
  for (auto _ : state) {
    total = 0;
    line_characters = 0;
    for (const Metric& metric : records) {
      total += kept_bytes(metric);
      line_characters += metric.raw_line.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.counters["bytes_per_record"] = static_cast<double>(total) / static_cast<double>(records.size());
  state.counters["raw_line_chars"] = static_cast<double>(line_characters) / static_cast<double>(records.size());
  state.counters["sizeof_Metric"] = static_cast<double>(sizeof(Metric));
}
BENCHMARK(kept_record_bytes)->Iterations(1);

void summarize_million(benchmark::State& state) {
  // Interval rows of a long UDP run: the captured rows again and again, time moving on.
  const std::vector<Metric> source = corpus_records();
  std::vector<Metric> metrics;
  metrics.reserve(1000000);
  while (metrics.size() < 1000000) {
    for (const Metric& metric : source) {
      if (metrics.size() == 1000000) break;
      if (metric.is_summary || !metric.bandwidth_bps) continue;
      metrics.push_back(metric);
    }
  }
  const Json request = {{"run_type", "client"}, {"protocol", "udp"}, {"bitrate", "1M"}, {"udp_payload", 1272},
                        {"thresholds", {{"min_rate_attainment_pct", 90}, {"max_loss_pct", 1}, {"max_jitter_ms", 30},
                                        {"max_outage_s", 1}, {"min_availability_pct", 99}, {"max_outage_count", 1}}}};
  for (auto _ : state) {
    Json summary = skymeter::metrics::summarize_metrics(metrics, request, "completed", 0);
    benchmark::DoNotOptimize(summary);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * metrics.size()));
}
BENCHMARK(summarize_million)->Unit(benchmark::kMillisecond);

}  // namespace
