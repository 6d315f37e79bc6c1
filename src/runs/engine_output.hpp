#pragma once
// The steps the run's reader takes with every line of engine output, which the finishing of a run a
// stopped console left unfinished takes again with "raw.txt", so that both make the same run of it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "metrics/metric.hpp"
#include "metrics/output_sequence.hpp"
#include "platform/clock.hpp"

namespace skymeter::runs {

// The reader notes its own failures in "raw.txt" after this line; what follows is no engine output.
inline constexpr std::string_view READER_ERROR_MARKER = "[web-console error]";

// Keeps `line` among `engine_errors` when its lowered form is an engine error line that is not kept
// yet: the report shows the first distinct ones, and an engine may repeat one a hundred times.
void keep_engine_error(std::vector<std::string>& engine_errors, std::string_view line, std::string_view lowered_line);

// The run's engine output read in order into metrics, each stamped with the request's engine.
class EngineOutput {
 public:
  // Fails (invalid value) when the request's interval is no number.
  explicit EngineOutput(const Json& request);

  // The metric the line gives, if any.
  std::optional<metrics::Metric> read(std::string_view line, const platform::WallTime& parsed_at);

 private:
  Json engine_;
  metrics::OutputSequence sequence_;
};

}  // namespace skymeter::runs
