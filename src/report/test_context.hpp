#pragma once
// The plain-language test context of a report: who tested what, and what traffic was sent.

#include <string>
#include <vector>

#include "common/json.hpp"

namespace skymeter::report {

struct ContextFact {
  std::string label;
  std::string value;
};

struct ReportTestContext {
  // Two sentences joined by one space, each ending with ".".
  std::string context_narrative;
  // At most six facts, labelled "Route", "Mode", "Traffic", "Timing", "Transport", "Started" in that
  // order; a fact whose value would be empty is left out.
  std::vector<ContextFact> context_facts;
};

// `request` is the run request (a record); of `summary` `generated_at_utc` is read, as the start
// time when the request has none, and, for a failed run, `status`, `failure_reason` and `exit_code`:
// its second sentence then says why the test failed; for a stopped test (not a local server),
// `status`, the measured duration and the request's planned duration: its second sentence then says
// how far the test got. Values of other kinds read through their text form.
ReportTestContext build_report_test_context(const Json& request, const Json& summary);

}  // namespace skymeter::report
