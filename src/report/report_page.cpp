#include "report/report_page.hpp"

#include <optional>
#include <set>

#include "common/errors.hpp"
#include "common/html.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "report/direction_series.hpp"
#include "report/report_assets.hpp"
#include "report/test_context.hpp"

namespace skymeter::report {
namespace {

// A member that may be left out or blank, but must be a record when it holds something.
Json _record_member(const Json& record, std::string_view key) {
  const Json& value = json_member(record, key);
  if (counts_as_empty(value)) return Json::object();
  if (!value.is_object()) throw_other_failure("'" + std::string(key) + "' is not a record");
  return value;
}

ChartSpec _spec(const char* id, const char* title, const char* key_expression, const char* unit) {
  return ChartSpec{id, title, key_expression, unit};
}

struct ProfileCharts {
  const char* profile_id;
  std::vector<ChartSpec> specs;
};

const std::vector<ProfileCharts>& _profile_map() {
  static const std::vector<ProfileCharts> map = {
      {"voice",
       {_spec("loss", "Packet loss over time", "loss_percent", "%"),
        _spec("jitter", "Jitter over time", "jitter_ms", "ms")}},
      {"video_conference",
       {_spec("loss", "Packet loss over time", "loss_percent", "%"),
        _spec("jitter", "Jitter over time", "jitter_ms", "ms"),
        _spec("direction", "Directional throughput", "bandwidth_mbps", "Mbps")}},
      {"hd_stream", {_spec("loss", "Packet loss / delivery gaps", "loss_percent", "%")}},
      {"telemetry",
       {_spec("delivery", "Packet delivery rate", "pps", "pps"),
        _spec("loss", "Missing-update risk / loss", "loss_percent", "%")}},
      {"c2_responsiveness", {_spec("responses", "Response rate", "rps", "RPS")}},
      {"web_burst", {_spec("burst", "Burst throughput", "bandwidth_mbps", "Mbps")}},
      {"bulk", {_spec("bulk", "Bulk-transfer stability", "bandwidth_mbps", "Mbps")}},
      {"custom",
       {_spec("loss", "Packet loss over time", "loss_percent", "%"),
        _spec("jitter", "Jitter over time", "jitter_ms", "ms")}},
  };
  return map;
}

// The metric members that decide whether a chart has data: every plain key of every chart.
const std::vector<std::string>& _tracked_keys() {
  static const std::vector<std::string> keys = [] {
    std::set<std::string> found;
    auto add = [&found](const ChartSpec& chart) {
      if (chart.key_expression.find("__") != std::string::npos) return;
      for (auto& piece : split_key_expression(chart.key_expression)) found.insert(piece);
    };
    for (const auto& chart : universal_chart_specs()) add(chart);
    for (const auto& profile : _profile_map()) {
      for (const auto& chart : profile.specs) add(chart);
    }
    return std::vector<std::string>(found.begin(), found.end());
  }();
  return keys;
}

// The chart rows, chosen in one pass: once a "SUM" row is seen the per-stream rows of a parallel
// test are no longer kept. Their text is made on a later pass, straight into the page.
class ChartRows {
 public:
  ChartRows() : text_(_tracked_keys(), RowText::counted) {}

  void add(const MetricView& metric) {
    if (!metric.is_chart_row()) return;
    const bool sum = metric.is_sum_stream();
    if (sum && !sum_seen_) {
      sum_seen_ = true;
      text_.clear();
    }
    if (sum_seen_ && !sum) return;
    text_.add(metric);
  }

  // Whether a metric is one of the chart rows, once every metric was added.
  bool charted(const MetricView& metric) const {
    return metric.is_chart_row() && (!sum_seen_ || metric.is_sum_stream());
  }
  bool available(const std::string& key_expression) const { return text_.available(key_expression); }
  bool empty() const { return text_.count() == 0; }

 private:
  bool sum_seen_ = false;
  ChartRowText text_;
};

// The charts of a run whose rows show both directions are drawn one series per direction; those
// of any other run from its chart rows as they are, or, where the far end's report told what
// arrived of what this end sent, from that report's rows.
class PageCharts {
 public:
  // Visits the metrics once, and a second time for a bidirectional run.
  PageCharts(const MetricSource& metrics, const Json& request, const Json& overall)
      : metrics_(metrics),
        scan_(json_member(request, "run_type") == "server" ? TestEnd::server : TestEnd::client) {
    if (!metrics_) return;
    metrics_([&](const MetricView& metric) {
      if (!metric.is_record()) throw_other_failure("A metric record is not a record");
      if (metric.is_far_end()) {
        far_rows_.add(metric);
        far_arrivals_ = far_arrivals_ || metric.has("total_packets") || metric.has("jitter_ms");
        return;
      }
      rows_.add(metric);
      scan_.add(metric);
    });
    const bool client = json_member(request, "run_type") != "server";
    const bool reverse = json_member(request, "direction") == "reverse";
    if (!scan_.bidirectional() && far_arrivals_) {
      charted_far_ = true;
    } else if (!scan_.bidirectional() && !rows_.empty()) {
      // The single series is named for the side whose rows it draws: a sender's rows are what it sent.
      const bool sent = scan_.shows(RowDirection::sent);
      const bool received = scan_.shows(RowDirection::received) || (client && reverse);
      sender_series_ = sent ? !received : (client && !received);
    }
    if (!scan_.bidirectional()) return;
    // A test that sends both ways offers its rate in each direction, and its summary counts both.
    offered_ = json_member(overall, "offered_rate_mbps");
    const Json& direction = json_member(request, "direction");
    if (offered_.is_number() && (direction == "full_duplex" || direction == "dual")) {
      offered_ = round_half_even(offered_.get<double>() / 2.0, 6);
    }
    directions_.emplace(scan_, offered_, ChartRowText(_tracked_keys(), RowText::counted),
                        ChartRowText(_tracked_keys(), RowText::counted));
    metrics_([this](const MetricView& metric) {
      if (!metric.is_far_end()) directions_->add(metric.json());
    });
    directions_->finish();
  }

  bool available(const std::string& key_expression) const {
    if (directions_) return directions_->available(key_expression);
    return charted_far_ ? far_rows_.available(key_expression) : rows_.available(key_expression);
  }

  // Whether the one series of the charts draws what this end sent.
  bool sender_series() const { return sender_series_; }

  // The chart rows as one JSON list, written row by row on a further pass over the metrics (one
  // pass per direction for a bidirectional run, whose sent rows come first).
  void write_rows(TextSink& page) const {
    page += "[";
    if (!directions_) {
      ChartRowText text(_tracked_keys(), page);
      if (metrics_) {
        metrics_([&](const MetricView& metric) {
          if (metric.is_far_end() != charted_far_) return;
          if ((charted_far_ ? far_rows_ : rows_).charted(metric)) text.add(metric);
        });
      }
    } else {
      for (const RowDirection which : {RowDirection::sent, RowDirection::received}) {
        const bool sent = which == RowDirection::sent;
        if (!sent && directions_->count(RowDirection::sent) > 0 && directions_->count(RowDirection::received) > 0) {
          page += ",";
        }
        ChartRowText written(_tracked_keys(), page);
        ChartRowText counted(_tracked_keys(), RowText::counted);
        DirectionCharts charts(scan_, offered_, sent ? std::move(written) : std::move(counted),
                               sent ? std::move(counted) : std::move(written));
        metrics_([&charts](const MetricView& metric) {
          if (!metric.is_far_end()) charts.add(metric.json());
        });
        charts.finish();
      }
    }
    page += "]";
  }

  // The directions constant of a bidirectional run's page.
  std::optional<Json> directions() const {
    return directions_ ? std::optional<Json>(directions_->directions()) : std::nullopt;
  }

 private:
  MetricSource metrics_;
  ChartRows rows_;
  ChartRows far_rows_;
  bool far_arrivals_ = false;
  bool charted_far_ = false;
  bool sender_series_ = false;
  DirectionScan scan_;
  Json offered_;
  std::optional<DirectionCharts> directions_;
};

// A run whose availability nobody measured (a UDP sender's rows say nothing of what arrived) has
// no outage timeline either.
std::vector<ChartSpec> _available_specs(const std::vector<ChartSpec>& specs, const PageCharts& charts,
                                        const Json& metric_status) {
  const bool availability_measured = json_member(metric_status, "availability") != "not-measured";
  std::vector<ChartSpec> chosen;
  for (const auto& chart : specs) {
    if (chart.id == "outage" && !availability_measured) continue;
    if (charts.available(chart.key_expression)) chosen.push_back(chart);
  }
  return chosen;
}

std::string _text_or(const Json& value, std::string_view fallback) {
  return value.is_null() ? std::string(fallback) : text_form(value);
}

}  // namespace

const std::vector<ChartSpec>& universal_chart_specs() {
  static const std::vector<ChartSpec> specs = {
      _spec("throughput", "Throughput over time", "bandwidth_mbps", "Mbps"),
      _spec("delay", "RTT / latency over time", "rtt_ms|latency_mean_ms", "ms"),
      _spec("outage", "Availability / outage timeline", "__availability", "state"),
      _spec("distribution", "Throughput distribution", "__distribution", "Mbps"),
      _spec("offered", "Offered vs received rate", "bandwidth_mbps|__offered", "Mbps"),
  };
  return specs;
}

const std::vector<ChartSpec>& profile_chart_specs(std::string_view profile_id) {
  const ProfileCharts* custom = nullptr;
  for (const auto& profile : _profile_map()) {
    if (profile.profile_id == profile_id) return profile.specs;
    if (std::string_view(profile.profile_id) == "custom") custom = &profile;
  }
  return custom->specs;
}

// Everything of the page but its chart rows is made before the first byte is written, so a page
// whose arguments fail leaves nothing behind; the rows, which grow with the run, are written last.
struct ReportPage::Prepared {
  Prepared(const MetricSource& metrics, const Json& request, const Json& overall) : charts(metrics, request, overall) {}

  PageCharts charts;
  std::string head;  // up to the rows of the chart script's data
  std::string tail;  // from the constants after them to the end
};

ReportPage::ReportPage(std::string_view run_name, const Json& summary, const MetricSource& metrics,
                       std::string_view command, const std::vector<std::string>& engine_errors) {
  if (!summary.is_object()) throw_other_failure("The summary is not a record");
  const Json request = _record_member(summary, "request");
  const Json overall = _record_member(summary, "overall");
  const Json& status_member = json_member(overall, "metric_status");
  const Json metric_status = status_member.is_object() ? status_member : Json::object();
  const Json assessment = _record_member(summary, "assessment");
  const Json& checks_member = json_member(assessment, "checks");
  if (!counts_as_empty(checks_member) && !checks_member.is_array()) {
    throw_other_failure("'checks' is not a list");
  }
  const Json checks = checks_member.is_array() ? checks_member : Json::array();
  const Json& profile_member = json_member(request, "profile_id");
  const std::string profile_id = counts_as_empty(profile_member) ? "custom" : text_form(profile_member);

  prepared_ = std::make_unique<Prepared>(metrics, request, overall);
  const PageCharts& charts = prepared_->charts;
  const std::vector<ChartSpec> universal_specs = _available_specs(universal_chart_specs(), charts, metric_status);
  const std::vector<ChartSpec> specific_specs = _available_specs(profile_chart_specs(profile_id), charts, metric_status);

  Json specs = Json::array();
  for (const auto* list : {&universal_specs, &specific_specs}) {
    for (const auto& chart : *list) specs.push_back(Json::array({chart.id, chart.title, chart.key_expression, chart.unit}));
  }
  const ReportTestContext context = build_report_test_context(request, summary);
  const std::string escaped_name = html_escape(run_name);
  const Json& profile_name = json_member(request, "profile_name");
  const Json& interval = json_member(request, "interval");

  std::string& page = prepared_->head;
  page += "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
          "content=\"width=device-width,initial-scale=1\">\n<title>";
  page += escaped_name;
  page += "</title>";
  page += THEME_SCRIPT;
  page += STYLE_SHEET;
  page += "</head><body><main>\n<div class=\"report-heading\"><div><h1>Skymeter Network Performance Report</h1>"
          "<div class=\"muted\">";
  page += escaped_name;
  page += " \u00b7 ";
  page += html_escape(_text_or(json_member(summary, "generated_at_utc"), ""));
  page += "</div></div><div class=\"report-controls\"><label class=\"theme-picker\">Theme<select id=\"reportTheme\">"
          "<option value=\"system\">System default</option><option value=\"light\">Light</option>"
          "<option value=\"dark\">Dark</option></select></label><label class=\"theme-picker\">Chart resolution"
          "<select id=\"reportChartResolution\"></select></label></div></div>\n<section class=\"card\"><h2>Run "
          "Summary</h2><h3>Test Context</h3><p class=\"context-narrative\">";
  page += html_escape(context.context_narrative);
  page += "</p><dl class=\"context-facts\">";
  page += context_fact_rows(context.context_facts);
  // The engine's own words say best why a failed test failed, or why a figure is missing.
  if (json_member(summary, "status") == "failed" || json_member(assessment, "result") == "insufficient-data") {
    page += engine_error_rows(engine_errors);
  }
  page += "</dl><h3>Measured Results</h3><div class=\"grid\">";
  page += key_indicator_cards(overall, metric_status,
                              json_member(summary, "status") == "failed" ? MissingFigure::not_measured
                                                                         : MissingFigure::dash);
  page += "</div></section>\n<section class=\"card\"><h2>";
  page += json_member(assessment, "kind") == "receiver-side" ? "Receiver-side assessment" : "Assessment";
  page += "</h2><p>Result: <strong>";
  page += html_escape(to_upper_full(_text_or(json_member(assessment, "result"), "not-scored")));
  page += "</strong></p><table><thead><tr><th>Check</th><th>Actual</th><th>Pass Criterion</th><th>Result</th></tr>"
          "</thead><tbody>";
  page += pass_criteria_rows(checks);
  page += "</tbody></table><p class=\"muted\">";
  page += html_escape(_text_or(json_member(assessment, "note"), ""));
  page += "</p></section>\n<section class=\"card\"><h2>Findings for this run</h2><ul>";
  page += findings_items(overall, checks);
  page += "</ul><p class=\"muted\">Findings describe observed transport behavior, not direct certification of the "
          "named real-world application.</p></section>\n<section class=\"card\"><h2>Universal charts</h2>"
          "<div class=\"charts\">";
  page += chart_cards(universal_specs);
  page += "</div></section>\n<section class=\"card\"><h2>Profile-specific charts \u2014 ";
  page += html_escape(counts_as_empty(profile_name) ? profile_id : text_form(profile_name));
  page += "</h2><div class=\"charts\">";
  page += chart_cards(specific_specs);
  page += "</div></section>\n<section class=\"card\"><h2>Test configuration</h2><table>";
  page += configuration_rows(request);
  page += "</table></section>\n<section class=\"card\"><h2>Command</h2><pre>";
  page += html_escape(command);
  page += "</pre></section>\n<section class=\"card\"><h2>Summary JSON</h2><pre>";
  page += html_escape(to_file_json(summary));
  page += "</pre></section>\n<script>\nconst rawRows=";

  std::string& tail = prepared_->tail;
  tail += ",specs=";
  tail += script_json(specs);
  tail += ",offeredRaw=";
  tail += script_json(json_member(overall, "offered_rate_mbps"));
  // A run without an offered rate has none in the charts either, never a rate of zero.
  tail += ",offered=offeredRaw===null?NaN:Number(offeredRaw),measuredDuration=Number(";
  tail += script_json(json_member(overall, "measured_duration_s"));
  tail += ")||0,nativeInterval=Number(";
  tail += counts_as_empty(interval) ? std::string("1") : script_json(interval);
  tail += ")||1";
  if (const auto directions = charts.directions()) {
    tail += ",directions=";
    tail += script_json(*directions);
  } else if (charts.sender_series()) {
    tail += ",seriesName=\"Sent\"";
  }
  tail += ";";
  tail += CHART_SCRIPT;
  tail += "</script>\n</main></body></html>";
}

ReportPage::~ReportPage() = default;

void ReportPage::write(TextSink& page) const {
  page += prepared_->head;
  prepared_->charts.write_rows(page);
  page += prepared_->tail;
}

std::string render_report_html(std::string_view run_name, const Json& summary, const MetricSource& metrics,
                               std::string_view command, const std::vector<std::string>& engine_errors) {
  std::string text;
  StringSink sink(text);
  ReportPage(run_name, summary, metrics, command, engine_errors).write(sink);
  return text;
}

std::string render_report_html(std::string_view run_name, const Json& summary, const std::vector<Json>& metrics,
                               std::string_view command, const std::vector<std::string>& engine_errors) {
  return render_report_html(
      run_name, summary,
      MetricSource([&metrics](const MetricVisitor& visit) {
        for (const Json& metric : metrics) visit(metric);
      }),
      command, engine_errors);
}

}  // namespace skymeter::report
