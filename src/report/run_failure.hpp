#pragma once
// Why a failed run failed, in the words the report and the run list show.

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

}  // namespace skymeter::report
