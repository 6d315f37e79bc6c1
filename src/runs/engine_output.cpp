/*
 * Turns engine output lines into metrics stamped with the request's engine, and separately
 * collects a bounded list of distinct error lines.
 */
#include "runs/engine_output.hpp"

#include <algorithm>

#include "runs/run_rules.hpp"

namespace skymeter::runs {

namespace {

constexpr std::size_t engine_error_limit = 10;

std::string engine_name(const Json& engine) {
  return engine.is_string() ? engine.get_ref<const std::string&>() : std::string();
}

}  // namespace

void keep_engine_error(std::vector<std::string>& engine_errors, std::string_view line, std::string_view lowered_line) {
  // Repeats are compared in the original spelling, so lines differing only in case are both kept.
  if (is_engine_error_line(lowered_line) && engine_errors.size() < engine_error_limit &&
      std::find(engine_errors.begin(), engine_errors.end(), line) == engine_errors.end()) {
    engine_errors.emplace_back(line);
  }
}

// `engine_` must stay declared before `sequence_`, whose initialiser reads it.
EngineOutput::EngineOutput(const Json& request)
    : engine_(member_or_null(request, "engine")), sequence_(engine_name(engine_), report_interval(request)) {}

std::optional<metrics::Metric> EngineOutput::read(std::string_view line, const platform::WallTime& parsed_at) {
  std::optional<metrics::Metric> parsed = sequence_.read(line, parsed_at);
  if (parsed) metrics::stamp_engine(*parsed, engine_);
  return parsed;
}

}  // namespace skymeter::runs
