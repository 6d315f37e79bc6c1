/*
 * Turns a run's summary figures, checks, facts and request into fragments of HTML for the report
 * page. Values become plain text first, through fmt, metric_value or text_form, and are escaped
 * when they are put into markup; text returned by fmt or metric_value is therefore still
 * unescaped. A missing figure is shown as a dash or as words that say why it is missing. Both
 * functions that walk the checks go through _checks_list and _check_record, which raise a failure
 * on a malformed list instead of leaving checks out. Most fragments are bare items, rows or cards,
 * so the caller supplies the list or table around them.
 */
#include "report/report_blocks.hpp"

#include <algorithm>
#include <cmath>

#include "common/errors.hpp"
#include "common/html.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"

namespace skymeter::report {
namespace {

// Stands for a figure that is not there. key_indicator_cards compares finished text with it, so
// fmt has to return it bare, without a suffix.
const std::string EM_DASH = "\u2014";

// Escaping comes after the conversion to text, so that characters produced by text_form are
// covered too.
std::string _escaped(const Json& value) { return html_escape(text_form(value)); }

// The label of the availability figure: the summary's own when it is a non-empty text.
std::string _availability_label(const Json& overall) {
  // A label of another type, or an empty one, is passed over, so the card and the sentence that
  // use it have a heading in every case.
  const Json& label = json_member(overall, "availability_label");
  if (label.is_string() && !label.get_ref<const std::string&>().empty()) return label.get<std::string>();
  return "Availability";
}

// Three decimals, with a comma between groups of three digits before the point. 1234567.8 is first
// "1234567.800" with its point at index 7; commas go in before indexes 1 and 4, which gives
// "1,234,567.800". For -1234.5 the digits start at index 1, after the sign, and the result is
// "-1,234.500".
std::string _grouped_fixed(double value) {
  std::string fixed = format_fixed(value, 3);
  std::size_t digits_start = fixed[0] == '-' ? 1 : 0;
  std::size_t point = fixed.find('.');
  // Without a point the whole text is the integer part, and the substr at the end then starts at
  // the text's size, which is allowed and gives an empty string.
  if (point == std::string::npos) point = fixed.size();
  std::string grouped = fixed.substr(0, digits_start);
  for (std::size_t index = digits_start; index < point; ++index) {
    // The distance to the point decides, not the distance from the start. The first condition
    // keeps a comma from leading the number: 123456 has six digits before the point, and without
    // it would come out as ",123,456.000".
    if (index > digits_start && (point - index) % 3 == 0) grouped += ',';
    grouped += fixed[index];
  }
  return grouped + fixed.substr(point);
}

// Gives the caller something it can loop over: the list itself, an empty list for a value that
// counts as empty, or a failure for anything else. The empty list is static because a reference to
// it is returned and must outlive the call.
const Json& _checks_list(const Json& checks) {
  static const Json empty = Json::array();
  if (checks.is_array()) return checks;
  if (counts_as_empty(checks)) return empty;
  throw_other_failure("The assessment checks are not a list");
}

// Hands the check back so that the test can stand inside the expression that reads a member from
// it.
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
    // Values that are not finite are named here, so _grouped_fixed sees only numbers with digits
    // to group. The suffix still follows them.
    if (std::isnan(number)) text = "nan";
    else if (std::isinf(number)) text = number > 0 ? "inf" : "-inf";
    else text = _grouped_fixed(number);
    return text + std::string(suffix);
  }
  return text_form(value) + std::string(suffix);
}

// The missing measurement is tested before the verdict, so a check marked not-measured reads NOT
// MEASURED even when passed is true.
std::string check_label(const Json& check) {
  const Json& passed = json_member(check, "passed");
  // A verdict without a measurement behind it is no pass.
  if (passed.is_null() || json_member(check, "measurement_status") == "not-measured") return "NOT MEASURED";
  // Only the boolean true passes. False, but also a number or a text in passed, falls through to
  // REVIEW.
  if (passed.is_boolean() && passed.get<bool>()) return "PASS";
  return "REVIEW";
}

// A value that is present wins over whatever the status says; the status only chooses the words
// for a null one. A status other than the two known here, or none, leaves the dash.
std::string metric_value(const Json& metric_status, const Json& value, std::string_view status_key,
                         std::string_view suffix) {
  if (!value.is_null()) return fmt(value, suffix);
  const Json& status = json_member(metric_status, status_key);
  if (status == "not-applicable") return "Not applicable";
  if (status == "not-measured") return "Not measured";
  return EM_DASH;
}

// Sentences are gathered as plain text in reading order, first the figures, then the notes of the
// checks, then the criteria to review, and are escaped together at the end. Checks that are not a
// list, or a check that is not a record, raise a failure, so no partial list is returned.
std::string findings_items(const Json& overall, const Json& checks) {
  std::vector<std::string> sentences;
  auto finding = [&sentences](std::string_view label, const Json& value, std::string_view suffix,
                              std::string_view interpretation) {
    // A missing figure gives no sentence at all, where a card would show a dash. A p95_jitter_ms
    // of 2.5 gives "P95 jitter: 2.500 ms.", the last argument closing the sentence.
    if (value.is_null()) return;
    sentences.push_back(std::string(label) + ": " + fmt(value, suffix) + std::string(interpretation));
  };
  finding("Rate attainment", json_member(overall, "rate_attainment_percent"), "%", " of the modeled offered workload.");
  finding("Throughput variation", json_member(overall, "throughput_cv_percent"), "% CV",
          "; higher values mean the average conceals more instability.");
  const Json& availability = json_member(overall, "availability_percent");
  // Built apart from finding() because it joins three figures. Availability alone decides whether
  // it appears; a null outage count reads as 0 and a null longest outage as a dash. With 98.5, 2
  // and 3.0 it reads "Availability: 98.500%; 2 outage(s), longest 3.000 s."
  if (!availability.is_null()) {
    const Json& outage_count = json_member(overall, "outage_count");
    sentences.push_back(_availability_label(overall) + ": " + fmt(availability, "%") + "; " +
                        (outage_count.is_null() ? std::string("0") : text_form(outage_count)) +
                        " outage(s), longest " + fmt(json_member(overall, "longest_outage_s"), " s") + ".");
  }
  finding("Average packet loss", json_member(overall, "average_loss_percent"), "%",
          "; inspect the timeline for concentrated bursts.");
  finding("P95 jitter", json_member(overall, "p95_jitter_ms"), " ms", ".");
  finding("Final server-report jitter", json_member(overall, "final_server_report_jitter_ms"), " ms",
          "; used as the jitter assessment fallback only when interval samples are unavailable.");
  const Json& rtt = json_member(overall, "p95_rtt_ms");
  // The round-trip time is preferred and the one-way latency stands in when it is null. With both
  // null, finding() drops the sentence.
  finding("P95 measured delay", rtt.is_null() ? json_member(overall, "p95_one_way_latency_ms") : rtt, " ms",
          "; interpret against the transport class and application requirement.");
  // What a measured figure leaves out, such as the direction of a full-duplex test whose arrivals
  // the engine never reported, is said once for every check it concerns.
  std::vector<std::string> notes;
  for (const Json& check : _checks_list(checks)) {
    const Json& reason = json_member(_check_record(check), "reason");
    // Only measured checks speak here; the reason of an unmeasured one is not repeated among the
    // findings.
    if (json_member(check, "measurement_status") != "measured" || !reason.is_string()) continue;
    const std::string note = reason.get<std::string>() + ".";
    // The search compares finished sentences, so two checks with the same reason give one note,
    // and notes keep the order in which they first appear.
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) notes.push_back(note);
  }
  sentences.insert(sentences.end(), notes.begin(), notes.end());
  std::string review;
  for (const Json& check : _checks_list(checks)) {
    const Json& passed = json_member(_check_record(check), "passed");
    // An explicit false is needed: a check whose verdict is null is not listed as one that
    // requires review.
    if (passed.is_boolean() && !passed.get<bool>()) {
      if (!review.empty()) review += ", ";
      review += text_form(json_member(check, "label"));
    }
  }
  if (!review.empty()) sentences.push_back("Criteria requiring review: " + review + ".");

  // Returns an item even with nothing to say, so the list around it is never empty.
  if (sentences.empty()) return "<li>No derived findings were available.</li>";
  std::string items;
  // The one place where sentences are escaped. Escaping a label or figure earlier as well would
  // show entities in the page's text.
  for (const auto& sentence : sentences) items += "<li>" + html_escape(sentence) + "</li>";
  return items;
}

// Collects pairs of label and plain text, totals first, then turns them all into markup in one
// loop, so no single card has to escape its own text. Figures that are missing keep their card,
// which leaves the fixed set of cards the same from run to run.
std::string key_indicator_cards(const Json& overall, const Json& metric_status, MissingFigure missing) {
  // A failed run's missing figure is one it did not measure; elsewhere it may simply not apply.
  const auto figure = [missing](std::string text) {
    // Only a text that is nothing but the dash is replaced. "Not applicable" and real figures pass
    // through unchanged, even on a failed run.
    return missing == MissingFigure::not_measured && text == EM_DASH ? std::string("Not measured") : text;
  };
  std::vector<std::pair<std::string, std::string>> cards;
  const Json& totals = json_member(overall, "transfer_totals");
  if (totals.is_object()) {
    for (const auto& [role, total] : totals.items()) {
      // The role named transferred gets a fixed label that happens to follow the same pattern as
      // the rest; a role named sent would give "Total sent".
      std::string label = role == "transferred" ? "Total transferred" : "Total " + role;
      const Json& display = json_member(total, "display");
      // json_member alone does not tell an absent display from a null one, so the member's
      // presence is asked for separately. Totals do not pass through figure, so one without a
      // display keeps its dash.
      bool has_display = total.is_object() && total.contains("display");
      cards.emplace_back(label, has_display ? text_form(display) : EM_DASH);
    }
  }
  const Json& loss_source = json_member(overall, "loss_measurement_source");
  const Json& outage_count = json_member(overall, "outage_count");
  // Lets metric_status explain a missing figure first; the dash that remains when it does not is
  // then handed to figure. The lambda holds references to this function's arguments and is used
  // only inside it.
  const auto status_card = [&](std::string_view member, std::string_view status_key, std::string_view suffix) {
    return figure(metric_value(metric_status, json_member(overall, member), status_key, suffix));
  };
  // This figure has no status of its own to consult, as with the P95 RTT below, so only the
  // missing argument can turn its dash into words.
  cards.emplace_back("Average throughput", figure(fmt(json_member(overall, "average_throughput_mbps"), " Mbps")));
  cards.emplace_back("Rate attainment", status_card("rate_attainment_percent", "rate_attainment", "%"));
  // The source changes the label alone; the number is read from average_loss_percent in both
  // cases.
  cards.emplace_back(loss_source == "final-server-report-cumulative" ? "Cumulative loss" : "Average loss",
                     status_card("average_loss_percent", "packet_loss", "%"));
  cards.emplace_back("P95 jitter", status_card("p95_jitter_ms", "jitter", " ms"));
  // Shares the status key jitter with the card above, so when both figures are null the two cards
  // give the same explanation.
  cards.emplace_back("Final server-report jitter", status_card("final_server_report_jitter_ms", "jitter", " ms"));
  cards.emplace_back("P95 RTT", figure(fmt(json_member(overall, "p95_rtt_ms"), " ms")));
  cards.emplace_back(_availability_label(overall), status_card("availability_percent", "availability", "%"));
  // Outages are judged on the same intervals as availability: without them there were none to count.
  const bool outages_measured = json_member(metric_status, "availability") != "not-measured";
  std::string outages = EM_DASH;
  // With availability not measured, an outage_count of 0 reads "Not measured" and not "0", which
  // would look like a good result. A null count keeps the dash for figure to judge.
  if (!outage_count.is_null()) outages = outages_measured ? text_form(outage_count) : "Not measured";
  cards.emplace_back("Outages", figure(outages));
  cards.emplace_back("Longest outage",
                     outages_measured ? figure(fmt(json_member(overall, "longest_outage_s"), " s")) : "Not measured");

  std::string markup;
  for (const auto& [label, value] : cards) {
    // Labels are escaped as well as values, because the availability label and the roles of the
    // totals come from the summary data.
    markup += "<div class=\"kpi\"><span>" + html_escape(label) + "</span><strong>" + html_escape(value) +
              "</strong></div>";
  }
  return markup;
}

// Gives one pair of dt and dd per fact, in the order received; the style sheet lays each pair out
// as two columns. No facts give an empty string.
std::string context_fact_rows(const std::vector<ContextFact>& facts) {
  std::string markup;
  for (const auto& fact : facts) {
    markup += "<div class=\"context-fact\"><dt>" + html_escape(fact.label) + "</dt><dd>" + html_escape(fact.value) +
              "</dd></div>";
  }
  return markup;
}

// Without lines there is no block at all, so the heading never stands alone. Otherwise one dt is
// followed by a dd for each line, and the class context-errors makes the block span the full width
// with its messages in the second column.
std::string engine_error_rows(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  std::string markup = "<div class=\"context-fact context-errors\"><dt>Engine errors</dt>";
  for (const auto& line : lines) markup += "<dd>" + html_escape(line) + "</dd>";
  return markup + "</div>";
}

// One row per check, with the cells label, measured value, criterion and verdict. The row for an
// empty list spans 4 columns and has to follow if a cell is added or removed.
std::string pass_criteria_rows(const Json& checks) {
  const Json& list = _checks_list(checks);
  if (list.empty()) return "<tr><td colspan='4'>No applicable pass criteria were scored for this run.</td></tr>";
  std::string markup;
  for (const Json& check : list) {
    // Called for its failure alone: a check that is not a record stops the whole table before any
    // of its members are read.
    _check_record(check);
    const Json& actual = json_member(check, "actual");
    const Json& unit_value = json_member(check, "unit");
    const Json& operator_value = json_member(check, "operator");
    // Escaped once here and then used in both the measured value and the criterion, which
    // therefore must not escape it again.
    const std::string unit = unit_value.is_null() ? "" : _escaped(unit_value);
    const std::string operator_text = counts_as_empty(operator_value) ? "" : _escaped(operator_value);
    // A direction the test asked for is a criterion without a limit, and no unit follows a figure
    // that is not there.
    const Json& limit = json_member(check, "limit");
    // An operator of >=, a limit of 95 and a unit of % read ">= 95 %". A null limit drops all
    // three parts and leaves only the dash.
    const std::string criterion =
        limit.is_null() ? EM_DASH : operator_text + " " + _escaped(limit) + " " + unit;
    // The verdict goes in without escaping because check_label returns one of three fixed words;
    // the label, figure and unit come from the data and are escaped.
    markup += "<tr><td>" + _escaped(json_member(check, "label")) + "</td><td>" +
              (actual.is_null() ? std::string("Not measured") : _escaped(actual) + " " + unit) + "</td><td>" +
              criterion + "</td><td>" + check_label(check) + "</td></tr>";
  }
  return markup;
}

// The canvas id, "chart-" followed by the spec's id, is what the chart script looks up, so the
// prefix must stay the same on both sides. The width and height attributes are only the starting
// bitmap size; the script resizes the bitmap to the displayed box when it draws.
std::string chart_cards(const std::vector<ChartSpec>& specs) {
  if (specs.empty()) return "<p class='muted'>No applicable parsed measurements were available.</p>";
  std::string markup;
  for (const auto& chart : specs) {
    markup += "<article class='chart-card'><h3>" + html_escape(chart.title) + "</h3><canvas id='chart-" +
              html_escape(chart.id) +
              "' width='1080' height='280'></canvas><p class='muted'>Values are shown only when emitted by the "
              "selected engine and profile.</p></article>";
  }
  return markup;
}

// Works on a copy, so that the transport can be filled in without touching the caller's request. A
// request that is not an object is treated as an empty one, and the table then still has its
// transport row.
std::string configuration_rows(const Json& request) {
  Json display = request.is_object() ? request : Json::object();
  const Json& transport = json_member(request, "transport");
  // A text counts as given as soon as it has one character; any other type is judged by
  // counts_as_empty.
  const bool has_transport = transport.is_string() ? !transport.get_ref<const std::string&>().empty()
                                                   : !counts_as_empty(transport);
  // Has to come before the loop, which leaves out empty values: without it a run with no transport
  // would lose the row instead of showing "Undefined".
  display["transport"] = has_transport ? transport : Json("Undefined");
  std::string markup;
  for (const auto& [key, value] : display.items()) {
    // Settings that were left empty get no row, so the table lists only what the request filled
    // in, plus the transport.
    if (counts_as_empty(value)) continue;
    markup += "<tr><th>" + html_escape(key) + "</th><td>" + _escaped(value) + "</td></tr>";
  }
  return markup;
}

}  // namespace skymeter::report
