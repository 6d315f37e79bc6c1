#pragma once
// The rules a run is judged by while it goes and when it ends: failure hints in the output, the
// report interval, the final state, progress figures and the final status record.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace skymeter::runs {

// The line in lower case: ASCII directly, anything else with the full Unicode mapping.
std::string lower_line(std::string_view line);

// What an output line says about a failure: the reason and whether it replaces an earlier one.
struct FailureHint {
  std::string reason;
  bool replaces = false;
};

// The failure reason of a run that the console left unfinished because it stopped unexpectedly
// (killed, or the machine went down), given when the next start finishes the run.
inline constexpr std::string_view CONSOLE_STOPPED_REASON = "console_stopped";

// The failure reason of a run whose output or files the console itself could not handle.
inline constexpr std::string_view CONSOLE_ERROR_REASON = "console_error";

// The first hint group that matches the lowered line: busy, a refused command, a host name that does
// not resolve, connection failure, time-out.
std::optional<FailureHint> failure_hint(std::string_view lowered_line);

// Whether a lowered output line is one in which the engine reports an error (a failed call, a
// warning, a refused command), as opposed to a line of its help text.
bool is_engine_error_line(std::string_view lowered_line);

// The request's `interval` as seconds: 1.0 when it counts as empty; a text is read as a decimal
// number. Fails (invalid value) when it is no number.
double report_interval(const Json& request);

// The planned duration as seconds when the request's `duration` is present, not zero and a number.
std::optional<double> planned_duration(const Json& request);

// The final state after the child exited. `failure_reason` may be filled in: every "failed" settled
// here has one ("engine_killed" for an engine ended by a signal, "engine_error" for another failing
// exit, when its output gave none).
std::string settle_final_state(bool stop_requested, const Json& exit_code, std::string& failure_reason,
                               const Json& request, bool has_metrics);

// Progress in percent at the end of a run, before rounding.
double final_progress(const std::string& state, const Json& request, std::optional<double> measured);

// The value of a member, null when absent or when the record is not an object.
Json member_or_null(const Json& record, std::string_view key);

// The key after "--permit-key=" when the list holds one, else the empty text.
std::string permit_key_in(const std::vector<std::string>& arguments);

// A double rounded to 2 decimals, halves to even on the exact value; never below zero.
double rounded_seconds(double value);

}  // namespace skymeter::runs
