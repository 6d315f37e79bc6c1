#pragma once
// The one-line reason a stored run did not pass, for the run list.

#include <string>

#include "common/json.hpp"

namespace skymeter::report {

// For a failed run: "Test failed: " and why; for a stopped test: "Test stopped after 2.1 s of 30 s";
// otherwise, for "review": the one failed criterion
// with its figure and target, or "N criteria need review"; for "insufficient-data": the missing
// measurement(s), or why none is listed; otherwise empty.
// Fails with an other-failure Error when the summary or its assessment is not a record, the checks
// are not a list, or a check is not a record.
std::string assessment_reason(const Json& summary);

}  // namespace skymeter::report
