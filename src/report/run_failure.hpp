#pragma once
// How a run that did not complete ended, in the words the report and the run list show: why a
// failed run failed, and how far a stopped test got.

#include <optional>
#include <string>

#include "common/json.hpp"

namespace skymeter::report {

struct RunFailure {
  // The summary's failure reason as it is stored ("server_unavailable"); empty when it has none.
  std::string code;
  // The reason in plain words ("the server could not be reached"); empty for a reason code these
  // words do not know. A run without a reason says how it ended instead.
  std::string words;
};

// The failure of a summary whose `status` is "failed"; nothing for any other summary.
std::optional<RunFailure> run_failure(const Json& summary);

// "Test stopped after 2.1 s of 30 s" for a summary whose `status` is "stopped": the time the engine
// measured (from the summary's figures) and the planned duration (from `request`, the run request),
// the latter left out where the request plans none, and both where the summary has no figures.
// Nothing for any other summary, nor for a local server, which normally ends by being stopped.
std::optional<std::string> stopped_test_text(const Json& summary, const Json& request);

}  // namespace skymeter::report
