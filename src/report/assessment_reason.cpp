/*
 * Turns a stored summary into the one line the run list shows. It checks the shape of the record
 * first, then takes the first reason that applies: a failed run, a stopped test, then the
 * assessment's result with its checks. Other results give empty text.
 */
#include "report/assessment_reason.hpp"

#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "report/run_failure.hpp"

namespace skymeter::report {
namespace {

// Absent, null and the empty text read as the empty text; anything else as its text form.
std::string _text_or_empty(const Json& value) {
  if (value.is_null()) return {};
  return text_form(value);
}

bool _is_number(const Json& value) { return value.is_number(); }

std::string _label_or(const Json& check, std::string_view fallback) {
  return check.contains("label") ? text_form(check["label"]) : std::string(fallback);
}

}  // namespace

std::string assessment_reason(const Json& summary) {
  if (!summary.is_object()) throw_other_failure("The summary is not a record");
  const Json& assessment_member = json_member(summary, "assessment");
  // An assessment that counts as empty is replaced by an empty record, so a summary without one
  // passes the shape test and finds no checks.
  const Json assessment = counts_as_empty(assessment_member) ? Json::object() : assessment_member;
  if (!assessment.is_object()) throw_other_failure("'assessment' is not a record");
  const Json& checks_member = json_member(assessment, "checks");
  const Json checks = counts_as_empty(checks_member) ? Json::array() : checks_member;
  if (!checks.is_array()) throw_other_failure("'checks' is not a list");
  // Checked before a reason is returned, so a malformed check throws even for a failed run.
  for (const Json& check : checks) {
    if (!check.is_object()) throw_other_failure("An assessment check is not a record");
  }
  // A failed run never measured what its checks ask for, so the list names the failure instead.
  if (const auto failure = run_failure(summary)) {
    return "Test failed: " + (failure->words.empty() ? failure->code : failure->words);
  }
  // A stopped test never measured all it planned; how far it got is what the list needs to say.
  if (const auto stopped = stopped_test_text(summary, json_member(summary, "request"))) return *stopped;
  const Json& result = json_member(assessment, "result");

  if (result == "review") {
    std::vector<const Json*> failed;
    for (const Json& check : checks) {
      const Json& passed = json_member(check, "passed");
      // Only an explicit false is a failed criterion; null or another type is not.
      if (passed.is_boolean() && !passed.get<bool>()) failed.push_back(&check);
    }
    if (failed.size() >= 2) return std::to_string(failed.size()) + " criteria need review";
    if (failed.empty()) return {};
    const Json& check = *failed.front();
    const Json& actual = json_member(check, "actual");
    const Json& limit = json_member(check, "limit");
    if (_is_number(actual) && _is_number(limit)) {
      const std::string unit = _text_or_empty(json_member(check, "unit"));
      // The unit follows the figure directly: "Jitter", 12.5, " ms", "<=" and 10 read "Jitter 12.5
      // ms (target <= 10 ms)".
      return _label_or(check, "Criterion") + " " + format_g(actual.get<double>()) + unit + " (target " +
             _text_or_empty(json_member(check, "operator")) + " " + format_g(limit.get<double>()) + unit + ")";
    }
    // Without two numbers the label alone has to do, and here an empty or non-text one falls back,
    // whereas _label_or takes whatever label is present.
    const Json& label = json_member(check, "label");
    if (label.is_string() && !label.get_ref<const std::string&>().empty()) return label.get<std::string>();
    return "Criterion needs review";
  }

  if (result == "insufficient-data") {
    std::vector<const Json*> missing;
    for (const Json& check : checks) {
      if (json_member(check, "passed").is_null()) missing.push_back(&check);
    }
    if (missing.size() >= 2) return std::to_string(missing.size()) + " measurements unavailable";
    if (missing.size() == 1) return _label_or(*missing.front(), "Required measurement") + " unavailable";
    // No check is listed as missing, so the status decides; lower-casing and matching a part of
    // the word let "Interrupted" and "cancelled" both count.
    const std::string status = to_lower_full(_text_or_empty(json_member(summary, "status")));
    if (status.find("interrupt") != std::string::npos || status.find("cancel") != std::string::npos) {
      return "Test interrupted";
    }
    return "Required measurement unavailable";
  }
  return {};
}

}  // namespace skymeter::report
