#include "report/report_blocks.hpp"

#include <cmath>

#include "common/errors.hpp"
#include "common/html.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"

namespace skymeter::report {
namespace {

const std::string EM_DASH = "\u2014";

const Json& _member(const Json& record, std::string_view key) {
  static const Json absent;
  if (!record.is_object()) return absent;
  auto found = record.find(key);
  return found == record.end() ? absent : *found;
}

std::string _escaped(const Json& value) { return html_escape(text_form(value)); }

// The label of the availability figure: the summary's own when it is a non-empty text.
std::string _availability_label(const Json& overall) {
  const Json& label = _member(overall, "availability_label");
  if (label.is_string() && !label.get_ref<const std::string&>().empty()) return label.get<std::string>();
  return "Availability";
}

std::string _grouped_fixed(double value) {
  std::string fixed = format_fixed(value, 3);
  std::size_t digits_start = fixed[0] == '-' ? 1 : 0;
  std::size_t point = fixed.find('.');
  if (point == std::string::npos) point = fixed.size();
  std::string grouped = fixed.substr(0, digits_start);
  for (std::size_t index = digits_start; index < point; ++index) {
    if (index > digits_start && (point - index) % 3 == 0) grouped += ',';
    grouped += fixed[index];
  }
  return grouped + fixed.substr(point);
}

const Json& _checks_list(const Json& checks) {
  static const Json empty = Json::array();
  if (checks.is_array()) return checks;
  if (counts_as_empty(checks)) return empty;
  throw_other_failure("The assessment checks are not a list");
}

const Json& _check_record(const Json& check) {
  if (!check.is_object()) throw_other_failure("An assessment check is not a record");
  return check;
}

}  // namespace

std::string fmt(const Json& value, std::string_view suffix) {
  if (value.is_null()) return EM_DASH;
  if (value.is_number_float()) {
    const double number = value.get<double>();
    std::string text;
    if (std::isnan(number)) text = "nan";
    else if (std::isinf(number)) text = number > 0 ? "inf" : "-inf";
    else text = _grouped_fixed(number);
    return text + std::string(suffix);
  }
  return text_form(value) + std::string(suffix);
}

std::string check_label(const Json& check) {
  const Json& passed = _member(check, "passed");
  if (passed.is_boolean() && passed.get<bool>()) return "PASS";
  if (passed.is_null()) return "NOT MEASURED";
  return "REVIEW";
}

std::string metric_value(const Json& metric_status, const Json& value, std::string_view status_key,
                         std::string_view suffix) {
  if (!value.is_null()) return fmt(value, suffix);
  const Json& status = _member(metric_status, status_key);
  if (status == "not-applicable") return "Not applicable";
  if (status == "not-measured") return "Not measured";
  return EM_DASH;
}

std::string findings_items(const Json& overall, const Json& checks) {
  std::vector<std::string> sentences;
  auto finding = [&sentences](std::string_view label, const Json& value, std::string_view suffix,
                              std::string_view interpretation) {
    if (value.is_null()) return;
    sentences.push_back(std::string(label) + ": " + fmt(value, suffix) + std::string(interpretation));
  };
  finding("Rate attainment", _member(overall, "rate_attainment_percent"), "%", " of the modeled offered workload.");
  finding("Throughput variation", _member(overall, "throughput_cv_percent"), "% CV",
          "; higher values mean the average conceals more instability.");
  const Json& availability = _member(overall, "availability_percent");
  if (!availability.is_null()) {
    const Json& outage_count = _member(overall, "outage_count");
    sentences.push_back(_availability_label(overall) + ": " + fmt(availability, "%") + "; " +
                        (outage_count.is_null() ? std::string("0") : text_form(outage_count)) +
                        " outage(s), longest " + fmt(_member(overall, "longest_outage_s"), " s") + ".");
  }
  finding("Average packet loss", _member(overall, "average_loss_percent"), "%",
          "; inspect the timeline for concentrated bursts.");
  finding("P95 jitter", _member(overall, "p95_jitter_ms"), " ms", ".");
  finding("Final server-report jitter", _member(overall, "final_server_report_jitter_ms"), " ms",
          "; used as the jitter assessment fallback only when interval samples are unavailable.");
  const Json& rtt = _member(overall, "p95_rtt_ms");
  finding("P95 measured delay", rtt.is_null() ? _member(overall, "p95_one_way_latency_ms") : rtt, " ms",
          "; interpret against the transport class and application requirement.");
  std::string review;
  for (const Json& check : _checks_list(checks)) {
    const Json& passed = _member(_check_record(check), "passed");
    if (passed.is_boolean() && !passed.get<bool>()) {
      if (!review.empty()) review += ", ";
      review += text_form(_member(check, "label"));
    }
  }
  if (!review.empty()) sentences.push_back("Criteria requiring review: " + review + ".");

  if (sentences.empty()) return "<li>No derived findings were available.</li>";
  std::string items;
  for (const auto& sentence : sentences) items += "<li>" + html_escape(sentence) + "</li>";
  return items;
}

std::string key_indicator_cards(const Json& overall, const Json& metric_status) {
  std::vector<std::pair<std::string, std::string>> cards;
  const Json& totals = _member(overall, "transfer_totals");
  if (totals.is_object()) {
    for (const auto& [role, total] : totals.items()) {
      std::string label = role == "transferred" ? "Total transferred" : "Total " + role;
      const Json& display = _member(total, "display");
      bool has_display = total.is_object() && total.contains("display");
      cards.emplace_back(label, has_display ? text_form(display) : EM_DASH);
    }
  }
  const Json& loss_source = _member(overall, "loss_measurement_source");
  const Json& outage_count = _member(overall, "outage_count");
  cards.emplace_back("Average throughput", fmt(_member(overall, "average_throughput_mbps"), " Mbps"));
  cards.emplace_back("Rate attainment",
                     metric_value(metric_status, _member(overall, "rate_attainment_percent"), "rate_attainment", "%"));
  cards.emplace_back(loss_source == "final-server-report-cumulative" ? "Cumulative loss" : "Average loss",
                     metric_value(metric_status, _member(overall, "average_loss_percent"), "packet_loss", "%"));
  cards.emplace_back("P95 jitter", metric_value(metric_status, _member(overall, "p95_jitter_ms"), "jitter", " ms"));
  cards.emplace_back("Final server-report jitter",
                     metric_value(metric_status, _member(overall, "final_server_report_jitter_ms"), "jitter", " ms"));
  cards.emplace_back("P95 RTT", fmt(_member(overall, "p95_rtt_ms"), " ms"));
  cards.emplace_back(_availability_label(overall),
                     metric_value(metric_status, _member(overall, "availability_percent"), "availability", "%"));
  cards.emplace_back("Outages", outage_count.is_null() ? EM_DASH : text_form(outage_count));
  cards.emplace_back("Longest outage", fmt(_member(overall, "longest_outage_s"), " s"));

  std::string markup;
  for (const auto& [label, value] : cards) {
    markup += "<div class=\"kpi\"><span>" + html_escape(label) + "</span><strong>" + html_escape(value) +
              "</strong></div>";
  }
  return markup;
}

std::string context_fact_rows(const std::vector<ContextFact>& facts) {
  std::string markup;
  for (const auto& fact : facts) {
    markup += "<div class=\"context-fact\"><dt>" + html_escape(fact.label) + "</dt><dd>" + html_escape(fact.value) +
              "</dd></div>";
  }
  return markup;
}

std::string pass_criteria_rows(const Json& checks) {
  const Json& list = _checks_list(checks);
  if (list.empty()) return "<tr><td colspan='4'>No applicable pass criteria were scored for this run.</td></tr>";
  std::string markup;
  for (const Json& check : list) {
    _check_record(check);
    const Json& actual = _member(check, "actual");
    const Json& unit_value = _member(check, "unit");
    const Json& operator_value = _member(check, "operator");
    const std::string unit = unit_value.is_null() ? "" : _escaped(unit_value);
    const std::string operator_text = counts_as_empty(operator_value) ? "" : _escaped(operator_value);
    markup += "<tr><td>" + _escaped(_member(check, "label")) + "</td><td>" +
              (actual.is_null() ? std::string("Not measured") : _escaped(actual)) + " " + unit + "</td><td>" +
              operator_text + " " + _escaped(_member(check, "limit")) + " " + unit + "</td><td>" +
              check_label(check) + "</td></tr>";
  }
  return markup;
}

std::string chart_cards(const std::vector<ChartSpec>& specs) {
  if (specs.empty()) return "<p class='muted'>No applicable parsed measurements were available.</p>";
  std::string markup;
  for (const auto& spec : specs) {
    markup += "<article class='chart-card'><h3>" + html_escape(spec.title) + "</h3><canvas id='chart-" +
              html_escape(spec.id) +
              "' width='1080' height='280'></canvas><p class='muted'>Values are shown only when emitted by the "
              "selected engine and profile.</p></article>";
  }
  return markup;
}

std::string configuration_rows(const Json& request) {
  Json display = request.is_object() ? request : Json::object();
  const Json& transport = _member(request, "transport");
  const bool has_transport = transport.is_string() ? !transport.get_ref<const std::string&>().empty()
                                                   : !counts_as_empty(transport);
  display["transport"] = has_transport ? transport : Json("Undefined");
  std::string markup;
  for (const auto& [key, value] : display.items()) {
    if (counts_as_empty(value)) continue;
    markup += "<tr><th>" + html_escape(key) + "</th><td>" + _escaped(value) + "</td></tr>";
  }
  return markup;
}

}  // namespace skymeter::report
