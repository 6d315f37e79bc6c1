#include "report/run_failure.hpp"

#include <string_view>

#include "common/numbers.hpp"
#include "common/text_form.hpp"

namespace skymeter::report {
namespace {

struct ReasonWords {
  std::string_view code;
  std::string_view words;
};

// Reasons whose words need nothing from the summary; the others are made in _reason_words.
constexpr ReasonWords REASON_WORDS[] = {
    {"server_busy", "the server was busy running another test"},
    {"server_unavailable", "the server could not be reached"},
    {"startup_timeout", "the test did not start in time"},
    {"run_timeout", "the test ran past its planned duration and was ended"},
    {"no_measurement_data", "the engine reported no measurements"},
    {"command_rejected", "the engine rejected its command line"},
    {"console_stopped", "the console stopped unexpectedly while the test ran"},
    {"console_error", "the console could not follow the test"},
    {"disk_full", "the disk that holds the state folder is full"},
};

std::string _exit_words(const Json& exit_code) {
  if (exit_code.is_number_integer() && exit_code.get<std::int64_t>() != 0) {
    return "the engine ended with an error (exit code " + integer_text(exit_code.get<std::int64_t>()) + ")";
  }
  return "the run ended with an error";
}

std::string _reason_words(std::string_view code, const Json& summary) {
  const Json& exit_code = json_member(summary, "exit_code");
  if (code == "host_not_found") {
    const std::string host = text_or_empty(json_member(json_member(summary, "request"), "destination"));
    return host.empty() ? "the host name could not be resolved" : "the host name " + host + " could not be resolved";
  }
  // A child ended by a signal has minus the signal's number as its exit code.
  if (code == "engine_killed" && exit_code.is_number_integer() && exit_code.get<std::int64_t>() < 0) {
    return "the engine was killed by signal " + integer_text(-exit_code.get<std::int64_t>());
  }
  if (code == "engine_killed") return "the engine was killed by a signal";
  if (code == "engine_error" && exit_code.is_number_integer()) {
    return "the engine ended with exit code " + integer_text(exit_code.get<std::int64_t>());
  }
  if (code == "engine_error") return "the engine ended with an error";
  for (const auto& known : REASON_WORDS) {
    if (code == known.code) return std::string(known.words);
  }
  return {};
}

}  // namespace

std::optional<RunFailure> run_failure(const Json& summary) {
  if (json_member(summary, "status") != "failed") return std::nullopt;
  RunFailure failure;
  failure.code = text_or_empty(json_member(summary, "failure_reason"));
  if (!failure.code.empty()) {
    failure.words = _reason_words(failure.code, summary);
    return failure;
  }
  // Runs stored before every failure had a reason tell only their exit code.
  failure.words = _exit_words(json_member(summary, "exit_code"));
  return failure;
}

std::optional<std::string> stopped_test_text(const Json& summary, const Json& request) {
  if (json_member(summary, "status") != "stopped") return std::nullopt;
  if (json_member(request, "run_type") == "server") return std::nullopt;
  std::string text = "Test stopped";
  // The engine's own span of the test, from its closing totals where it printed them; a summary
  // stored before the span was kept has only its measured duration.
  const Json* measured = &json_member(summary, "stopped_after_s");
  if (!measured->is_number()) measured = &json_member(json_member(summary, "overall"), "measured_duration_s");
  if (!measured->is_number()) return text;
  text += " after " + format_g(measured->get<double>()) + " s";
  const Json& duration = json_member(request, "duration");
  if (duration.is_number() && duration.get<double>() > 0) text += " of " + format_g(duration.get<double>()) + " s";
  return text;
}

}  // namespace skymeter::report
