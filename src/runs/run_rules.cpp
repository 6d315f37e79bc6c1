/*
 * Turns what is known of a test run into verdicts: it classifies lines of engine output, reads
 * numbers from the request, and settles the state, reason and progress a run ends with. Output
 * lines must go through lower_line first, because the phrase tables are in lower case and matched
 * exactly. The request readers share member_or_null, so a missing member and a null one are
 * treated alike. No run state is kept between calls; settle_final_state changes only the failure
 * reason passed to it.
 */
#include "runs/run_rules.hpp"

#include <algorithm>
#include <array>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"

namespace skymeter::runs {

namespace {

constexpr std::array<std::string_view, 2> busy_phrases = {"server is busy running a test", "server busy"};
// The resolver's answer names the cause better than the connection failure that iPerf 3 wraps it in
// ("unable to connect to server: Name or service not known"); iPerf 2 says "Unknown host".
constexpr std::array<std::string_view, 4> unresolved_phrases = {"name or service not known", "unknown host",
                                                                "no address associated with hostname",
                                                                "temporary failure in name resolution"};
// A server that goes away during a UDP test is noticed only on iPerf 3's control connection.
constexpr std::array<std::string_view, 11> connection_phrases = {"connection refused",
                                                                "unable to connect",
                                                                "connect failed",
                                                                "no route to host",
                                                                "network is unreachable",
                                                                "connection reset by peer",
                                                                "unable to receive control message",
                                                                "broken pipe",
                                                                "connection closed by peer",
                                                                "control socket has closed unexpectedly",
                                                                "error - the server has terminated"};
// An engine that rejects its command says so before anything else, and its usage text then names
// options such as "--connect-timeout" that must not read as a time-out.
constexpr std::array<std::string_view, 7> rejection_phrases = {"unrecognized option",    "unrecognised option",
                                                               "invalid option",         "option requires an argument",
                                                               "ignoring extra argument", "parameter error",
                                                               "usage: iperf"};
constexpr std::array<std::string_view, 2> timeout_phrases = {"timed out", "timeout"};

// Finds a phrase anywhere in the text, so a short phrase also matches inside a longer message.
template <std::size_t N>
bool holds_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return text.find(phrase) != std::string_view::npos; });
}

// True counts as 1.0 and false as 0.0; null, lists and records give no number. The callers differ
// on that outcome: report_interval fails, planned_duration reports no planned length.
std::optional<double> number_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) return parse_float_text(value.get<std::string>());
  return std::nullopt;
}

}  // namespace

std::string lower_line(std::string_view line) {
  // The cast matters where char is signed: a byte of a multi-byte character would be negative
  // there and pass as ASCII.
  const bool ascii = std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) return to_lower_full(line);
  std::string lowered(line);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The order of the groups decides when a line fits several. "unable to connect to server: name or
// service not known" holds a connection phrase too, but gives "host_not_found" because the
// resolver phrases are tried first. Only the busy hint is marked to replace an earlier reason.
std::optional<FailureHint> failure_hint(std::string_view lowered_line) {
  if (holds_any(lowered_line, busy_phrases)) return FailureHint{"server_busy", true};
  if (holds_any(lowered_line, rejection_phrases)) return FailureHint{"command_rejected", false};
  if (holds_any(lowered_line, unresolved_phrases)) return FailureHint{"host_not_found", false};
  if (holds_any(lowered_line, connection_phrases)) return FailureHint{"server_unavailable", false};
  // A keyed iPerf 2 listener's banner gives the key's time-out setting ("Permit key is '...'
  // (timeout in 20.0 seconds)"), which reports nothing.
  if (holds_any(lowered_line, timeout_phrases) && !lowered_line.starts_with("permit key is ")) {
    return FailureHint{"startup_timeout", false};
  }
  return std::nullopt;
}

bool is_engine_error_line(std::string_view lowered_line) {
  static constexpr std::array<std::string_view, 8> phrases = {"error",       "failed",         "warning:",
                                                              "warn:",       "unable to",      "unrecognized option",
                                                              "ignoring extra argument", "unknown host"};
  // An empty or blank line gives npos, which has to be tested before it is used as an index.
  const std::size_t first = lowered_line.find_first_not_of(" \t");
  // Help text lists options ("  -o, --output ... error message ..."), which report nothing.
  if (first == std::string_view::npos || lowered_line[first] == '-') return false;
  return holds_any(lowered_line, phrases);
}

// Returns a copy, so the result stays valid whatever happens to the record.
Json member_or_null(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(std::string(key));
  return found == record.end() ? Json(nullptr) : *found;
}

double report_interval(const Json& request) {
  const Json interval = member_or_null(request, "interval");
  if (counts_as_empty(interval)) return 1.0;
  // The number is passed on as it is, zero or negative included, so callers that need a lower
  // bound apply their own.
  if (auto number = number_of(interval)) return *number;
  if (interval.is_string())
    throw_invalid_value("could not convert string to float: '" + interval.get<std::string>() + "'");
  throw_invalid_value("The report interval must be a number, not " + text_form(interval));
}

std::optional<double> planned_duration(const Json& request) {
  const Json duration = member_or_null(request, "duration");
  if (counts_as_empty(duration)) return std::nullopt;
  auto number = number_of(duration);
  // Zero is refused here, also when it came as the text "0", so callers can divide by the result.
  if (!number || *number == 0.0) return std::nullopt;
  return number;
}

// The checks run from strongest to weakest. A requested stop wins over any exit code and leaves
// the reason alone; next comes a failing exit or a reason already found, so an exit code of 0 with
// a reason still ends as "failed".
std::string settle_final_state(bool stop_requested, const Json& exit_code, std::string& failure_reason,
                               const Json& request, bool has_metrics) {
  if (stop_requested) return "stopped";
  // Anything but the integer 0 counts as a failing exit, a null code included.
  const bool nonzero_exit = !(exit_code.is_number_integer() && exit_code.get<std::int64_t>() == 0);
  if (nonzero_exit || !failure_reason.empty()) {
    // An engine that failed without a line that says why still gets a reason, from how it ended.
    if (failure_reason.empty()) {
      // With no reason so far, -9 gives "engine_killed", while 1 or null gives "engine_error".
      const bool signalled = exit_code.is_number_integer() && exit_code.get<std::int64_t>() < 0;
      failure_reason = signalled ? "engine_killed" : "engine_error";
    }
    return "failed";
  }
  // Only a client is held to having metrics; a server that exits with 0 and measured nothing is
  // "completed".
  if (member_or_null(request, "run_type") == "client" && !has_metrics) {
    failure_reason = member_or_null(request, "test_mode") == "public" ? "server_unavailable" : "no_measurement_data";
    return "failed";
  }
  return "completed";
}

// A failed run measured for 4 of 10 seconds ends at 40, and one that overran stays at 100. Without
// a planned duration the result is 0 even for a completed run.
double final_progress(const std::string& state, const Json& request, std::optional<double> measured) {
  const auto duration = planned_duration(request);
  if (!duration) return 0.0;
  if (state == "completed") return 100.0;
  if (!measured) return 0.0;
  return std::min(100.0, *measured / *duration * 100.0);
}

std::string permit_key_in(const std::vector<std::string>& arguments) {
  constexpr std::string_view prefix = "--permit-key=";
  for (const auto& argument : arguments) {
    // Searching backwards from position 0 tests the start of the argument only. The first match
    // wins, and a key given as a separate argument is not found.
    if (argument.rfind(prefix, 0) == 0) return argument.substr(prefix.size());
  }
  return {};
}

// The clamp comes before the rounding, so a slightly negative time difference reads as 0. An exact
// half goes to the even digit: 0.125 becomes 0.12.
double rounded_seconds(double value) { return round_half_even(std::max(0.0, value), 2); }

}  // namespace skymeter::runs
