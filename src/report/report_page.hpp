#pragma once
// The self-contained HTML report of one finished run. The page loads nothing from elsewhere: its
// style, scripts and chart data are all inline, and equal arguments always give the same bytes.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/text_sink.hpp"
#include "report/chart_rows.hpp"
#include "report/metric_view.hpp"
#include "report/report_blocks.hpp"

namespace skymeter::report {

// Metrics are visited one record at a time, in output order, so a long run need not hold them all
// as JSON values at once; a page visits them more than once.
using MetricVisitor = std::function<void(const MetricView&)>;
using MetricSource = std::function<void(const MetricVisitor&)>;

// The page of one run, made ready to be written: the arguments are checked and everything but
// the chart rows is made when it is constructed, which fails as render_report_html does. Writing
// visits the metrics once more (twice more for a run whose rows show both directions) and writes
// their rows straight into the page, so a long run's page is never whole in memory. What the
// metric source reads must outlive the page.
class ReportPage {
 public:
  ReportPage(std::string_view run_name, const Json& summary, const MetricSource& metrics, std::string_view command,
             const std::vector<std::string>& engine_errors = {});
  ~ReportPage();
  ReportPage(const ReportPage&) = delete;
  ReportPage& operator=(const ReportPage&) = delete;

  // The page's bytes, in order; the same bytes render_report_html returns.
  void write(TextSink& page) const;

 private:
  struct Prepared;
  std::unique_ptr<Prepared> prepared_;
};

// The whole page. `summary` is the record written to "summary.json", `metrics` the run's metric
// records in output order (visited two to four times),
// `command` the display text of the engine command line, `engine_errors` the lines in which the
// engine reported an error, shown in the test context of a failed run. Fails with an
// other-failure Error when the summary, its request, overall figures or assessment, or a metric,
// is not a record, or the checks are not a list.
std::string render_report_html(std::string_view run_name, const Json& summary, const MetricSource& metrics,
                               std::string_view command, const std::vector<std::string>& engine_errors = {});
std::string render_report_html(std::string_view run_name, const Json& summary, const std::vector<Json>& metrics,
                               std::string_view command, const std::vector<std::string>& engine_errors = {});

// The charts offered for every run, and those of a media profile (the custom ones for an id that
// has none of its own), in page order.
const std::vector<ChartSpec>& universal_chart_specs();
const std::vector<ChartSpec>& profile_chart_specs(std::string_view profile_id);

}  // namespace skymeter::report
