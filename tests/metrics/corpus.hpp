#pragma once
// Reading the captured engine output of tests/data/engine-output (and of tests/data/engine-runs, the
// runs whose figures are easy to get wrong) in the tests of this subsystem.

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "metrics/line_parser.hpp"
#include "metrics/metric.hpp"
#include "metrics/output_sequence.hpp"
#include "platform/clock.hpp"

namespace skymeter::metrics::testing {

// 2026-12-21T17:33:05.123456Z, the stamp every parsed record of these tests carries.
inline constexpr platform::WallTime parsed_at{1797874385, 123456};
inline constexpr const char* parsed_at_text = "2026-12-21T17:33:05.123456Z";

inline std::string corpus_path(const std::string& file, const std::string& folder = "engine-output") {
  return std::string(SKYMETER_TEST_DATA_DIR) + "/" + folder + "/" + file;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The lines of a capture as the output reader delivers them, each with its "\n".
inline std::vector<std::string> capture_lines(const std::string& capture, const std::string& folder = "engine-output") {
  const std::string text = read_file(corpus_path(capture + ".txt", folder));
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t newline = text.find('\n', begin);
    const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

// The records of a whole capture, read in order and stamped with the engine as the run manager does.
inline std::vector<Metric> capture_metrics(const std::string& capture, double report_interval,
                                           const std::string& engine, const std::string& folder = "engine-output") {
  std::vector<Metric> metrics;
  OutputSequence sequence(engine, report_interval);
  for (const std::string& line : capture_lines(capture, folder)) {
    std::optional<Metric> metric = sequence.read(line, parsed_at);
    if (!metric) continue;
    metric->engine = engine;
    metrics.push_back(std::move(*metric));
  }
  return metrics;
}

// The first line of a capture that starts with `prefix` and holds `part`.
inline std::string capture_line(const std::string& capture, const std::string& prefix, const std::string& part = "") {
  for (const std::string& line : capture_lines(capture)) {
    if (line.rfind(prefix, 0) == 0 && line.find(part) != std::string::npos) return line;
  }
  return {};
}

}  // namespace skymeter::metrics::testing
