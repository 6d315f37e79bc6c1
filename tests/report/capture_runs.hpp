#pragma once
// Report inputs made from real engine captures (tests/data/engine-output and the report's own
// tests/data/report/captures): the records a run hands its report, read with the run's own
// reader, and the summary made from them.

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "metrics/metric.hpp"
#include "metrics/output_sequence.hpp"
#include "metrics/summary.hpp"
#include "platform/clock.hpp"

namespace skymeter::report::testing {

// 2026-12-21T17:33:05Z, the stamp of every record and summary made here.
inline constexpr platform::WallTime captured_at{1797874385, 0};

// A capture by its name: "engine-output/NAME" or "report/captures/NAME", without ".txt".
inline std::vector<std::string> capture_lines(const std::string& capture) {
  std::ifstream in(std::string(SKYMETER_TEST_DATA_DIR) + "/" + capture + ".txt", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  for (std::size_t begin = 0; begin < text.size();) {
    const std::size_t newline = text.find('\n', begin);
    const std::size_t end = newline == std::string::npos ? text.size() : newline + 1;
    lines.push_back(text.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

struct CaptureRun {
  std::vector<metrics::Metric> kept;  // every record, as the run keeps them
  std::vector<Json> metrics;          // the records the run hands its report
  Json summary;
};

// Reads a capture as the run of `request` reads its engine's output, and summarises it with the
// given final state and exit code; `failure_reason`, when not empty, is added as the run adds it.
inline CaptureRun capture_run(const std::string& capture, const Json& request, const std::string& status = "completed",
                              std::optional<std::int64_t> exit_code = 0, const std::string& failure_reason = "") {
  CaptureRun run;
  const std::string engine = request.value("engine", "iperf2");
  metrics::OutputSequence sequence(engine, request.value("interval", 1.0));
  for (const std::string& line : capture_lines(capture)) {
    std::optional<metrics::Metric> metric = sequence.read(line, captured_at);
    if (!metric) continue;
    metric->engine = engine;
    // A JSON record cannot say that it is the far end's, so the far end's rows stay in `kept` only.
    const metrics::RowUse use = metrics::row_use(*metric);
    if (use != metrics::RowUse::ignored && use != metrics::RowUse::far_sample) {
      run.metrics.push_back(metrics::metric_to_json(*metric));
    }
    run.kept.push_back(std::move(*metric));
  }
  run.summary = metrics::summarize_metrics(run.kept, request, status, exit_code, captured_at);
  if (!failure_reason.empty()) run.summary["failure_reason"] = failure_reason;
  return run;
}

}  // namespace skymeter::report::testing
