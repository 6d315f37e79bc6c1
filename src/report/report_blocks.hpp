#pragma once
// The markup blocks of a report page: findings, indicator cards, context facts, pass criteria, chart
// cards and the configuration table, and the value formatter they share. Every value from a run is
// HTML-escaped before it enters the markup.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "report/test_context.hpp"

namespace skymeter::report {

// One chart of the page: the canvas id is "chart-" followed by `id`; `key_expression` names what
// the chart script plots and `unit` labels the value axis.
struct ChartSpec {
  std::string id;
  std::string title;
  std::string key_expression;
  std::string unit;
};

// A figure as report text: null gives "—" without the suffix; a float gives three decimals with
// "," between thousands ("nan", "inf", "-inf" when not finite); anything else its display form.
// The suffix follows every non-null value.
std::string fmt(const Json& value, std::string_view suffix = "");

// "NOT MEASURED" when `passed` is null or absent or `measurement_status` is "not-measured", else
// "PASS" when `passed` is true and "REVIEW" otherwise.
std::string check_label(const Json& check);

// The text of one indicator card: the figure, or the status word of `status_key` in
// `metric_status` when the figure is null ("Not applicable", "Not measured", else "—").
std::string metric_value(const Json& metric_status, const Json& value, std::string_view status_key,
                         std::string_view suffix);

// The <li> items of the findings, from the run's figures and its checks.
std::string findings_items(const Json& overall, const Json& checks);

// What an indicator card shows for a figure that is absent and has no status word of its own.
enum class MissingFigure { dash, not_measured };

// The indicator cards: one per transfer total, then the nine fixed cards. The outage cards read
// "Not measured" when `metric_status` says availability was not measured; every other absent figure
// reads "—", or "Not measured" with MissingFigure::not_measured (a failed run's cards), unless its
// status says it does not apply.
std::string key_indicator_cards(const Json& overall, const Json& metric_status,
                                MissingFigure missing = MissingFigure::dash);

// One <div class="context-fact"> per fact.
std::string context_fact_rows(const std::vector<ContextFact>& facts);

// The engine's error lines as one more fact of the test context, labelled "Engine errors", one
// <dd> per line in order; the empty text when there is none.
std::string engine_error_rows(const std::vector<std::string>& lines);

// One table row per check, or the single fallback row. An unmeasured figure reads "Not measured",
// without the unit.
std::string pass_criteria_rows(const Json& checks);

// One chart card per chart, or the fallback paragraph when there is none.
std::string chart_cards(const std::vector<ChartSpec>& specs);

// One row per request entry that does not count as empty; the transport always shows.
std::string configuration_rows(const Json& request);

}  // namespace skymeter::report
