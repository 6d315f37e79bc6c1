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

constexpr ReasonWords REASON_WORDS[] = {
    {"server_busy", "the server was busy running another test"},
    {"server_unavailable", "the server could not be reached"},
    {"startup_timeout", "the test did not start in time"},
    {"run_timeout", "the test ran past its planned duration and was ended"},
    {"no_measurement_data", "the engine reported no measurements"},
    {"command_rejected", "the engine rejected its command line"},
    {"console_stopped", "the console stopped unexpectedly while the test ran"},
};

}  // namespace

std::optional<RunFailure> run_failure(const Json& summary) {
  if (json_member(summary, "status") != "failed") return std::nullopt;
  RunFailure failure;
  failure.code = text_or_empty(json_member(summary, "failure_reason"));
  if (!failure.code.empty()) {
    for (const auto& known : REASON_WORDS) {
      if (failure.code == known.code) failure.words = known.words;
    }
    return failure;
  }
  // Without a reason the exit code is all there is; a zero or unknown one means the run itself,
  // not the engine, ended in error.
  const Json& exit_code = json_member(summary, "exit_code");
  if (exit_code.is_number_integer() && exit_code.get<std::int64_t>() != 0) {
    failure.words = "the engine ended with an error (exit code " + integer_text(exit_code.get<std::int64_t>()) + ")";
  } else {
    failure.words = "the run ended with an error";
  }
  return failure;
}

}  // namespace skymeter::report
