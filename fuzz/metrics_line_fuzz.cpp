// Arbitrary bytes as an engine output line, with a report interval taken from the first bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/json.hpp"
#include "metrics/line_parser.hpp"
#include "metrics/summary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double report_interval = 1.0;
  if (size >= sizeof(double)) {
    std::memcpy(&report_interval, data, sizeof(double));
    data += sizeof(double);
    size -= sizeof(double);
  }
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (std::optional<skymeter::metrics::Metric> metric =
          skymeter::metrics::parse_iperf_line(line, report_interval, skymeter::platform::WallTime{0, 0})) {
    (void)skymeter::to_wire_json(skymeter::metrics::metric_to_json(*metric));
    (void)skymeter::metrics::metric_csv_row(*metric);
    const std::vector<skymeter::metrics::Metric> metrics{*metric, *metric};
    try {
      (void)skymeter::metrics::summarize_metrics(metrics, skymeter::Json::object(), "completed", 0);
    } catch (const std::exception&) {
    }
  }
  return 0;
}
