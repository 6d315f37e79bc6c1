// Arbitrary bytes as an engine's output, with a report interval taken from the first bytes and the
// engine from the next: every line is read in order as the output reader reads it, each record it
// gives is written in its wire and CSV forms, and all of them are summarised together as at the
// end of a run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "metrics/output_sequence.hpp"
#include "metrics/summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double report_interval = 1.0;
  if (size >= sizeof(double)) {
    std::memcpy(&report_interval, data, sizeof(double));
    data += sizeof(double);
    size -= sizeof(double);
  }
  const char* engine = "iperf2";
  if (size >= 1) {
    engine = (data[0] & 1) != 0 ? "iperf3" : "iperf2";
    ++data;
    --size;
  }
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  std::vector<skymeter::metrics::Metric> metrics;
  skymeter::metrics::OutputSequence sequence(engine, report_interval);
  std::size_t start = 0;
  while (start < output.size()) {
    const std::size_t end = std::min(output.find('\n', start), output.size());
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    if (std::optional<skymeter::metrics::Metric> metric = sequence.read(line, skymeter::platform::WallTime{0, 0})) {
      (void)skymeter::to_wire_json(skymeter::metrics::metric_to_json(*metric));
      (void)skymeter::metrics::metric_csv_row(*metric);
      metrics.push_back(std::move(*metric));
    }
  }
  if (metrics.size() == 1) metrics.push_back(metrics.front());
  if (!metrics.empty()) {
    skymeter::Json request = skymeter::Json::object();
    request["interval"] = report_interval;
    request["engine"] = engine;
    try {
      (void)skymeter::metrics::summarize_metrics(metrics, request, "completed", 0);
    } catch (const skymeter::Error& error) {
      // A report interval that is no number is the one refusal the summary knows.
      if (error.kind() != skymeter::ErrorKind::invalid_value) std::abort();
    }
  }
  return 0;
}
