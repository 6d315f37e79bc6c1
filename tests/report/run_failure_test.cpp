/*
 * Checks, from run summaries written as JSON text, which failure code and words a failed run
 * yields and what a stopped test says about how far it got. Rows are parsed with parse_json,
 * passed to run_failure or stopped_test_text, and compared with the full expected wording, so a
 * reworded message needs its row changed too. The cases share no state and can run in any order.
 */
#include "report/run_failure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace skymeter::report {
namespace {

struct FailureCase {
  // Becomes the suffix of the test's name, so it must be unique within its table and hold only
  // letters, digits and underscores, or GoogleTest rejects it.
  const char* name;
  const char* summary;
  const char* code;
  const char* words;
};

class RunFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RunFailureTest, NamesTheFailure) {
  const auto failure = run_failure(parse_json(GetParam().summary));
  // Ends the case when no failure is returned, because the next lines dereference the result.
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, GetParam().code);
  EXPECT_EQ(failure->words, GetParam().words);
}

// With engine_killed, exit code -9 reads as signal 9, the sign dropped. Where the reason is
// missing or empty, the code stays empty and a non-zero number supplies the words, while null, 0
// and the text "1" all give the general wording. An unknown reason keeps its code but gets empty
// words.
INSTANTIATE_TEST_SUITE_P(
    Reasons, RunFailureTest,
    ::testing::Values(
        FailureCase{"known", R"({"status":"failed","exit_code":1,"failure_reason":"server_busy"})", "server_busy",
                    "the server was busy running another test"},
        FailureCase{"unknown_has_no_words", R"({"status":"failed","failure_reason":"quota_exceeded"})", "quota_exceeded", ""},
        FailureCase{"host_not_found_names_the_host",
                    R"({"status":"failed","exit_code":1,"failure_reason":"host_not_found",
                        "request":{"destination":"nosuch.invalid"}})",
                    "host_not_found", "the host name nosuch.invalid could not be resolved"},
        FailureCase{"host_not_found_without_a_destination", R"({"status":"failed","failure_reason":"host_not_found"})",
                    "host_not_found", "the host name could not be resolved"},
        FailureCase{"engine_killed_names_the_signal",
                    R"({"status":"failed","exit_code":-9,"failure_reason":"engine_killed"})", "engine_killed",
                    "the engine was killed by signal 9"},
        FailureCase{"engine_killed_without_its_signal",
                    R"({"status":"failed","exit_code":null,"failure_reason":"engine_killed"})", "engine_killed",
                    "the engine was killed by a signal"},
        FailureCase{"engine_error_names_the_exit_code",
                    R"({"status":"failed","exit_code":1,"failure_reason":"engine_error"})", "engine_error",
                    "the engine ended with exit code 1"},
        FailureCase{"exit_code_without_reason", R"({"status":"failed","exit_code":3,"failure_reason":""})", "",
                    "the engine ended with an error (exit code 3)"},
        FailureCase{"no_exit_code", R"({"status":"failed","exit_code":null})", "", "the run ended with an error"},
        FailureCase{"exit_zero", R"({"status":"failed","exit_code":0})", "", "the run ended with an error"},
        FailureCase{"exit_code_not_a_number", R"({"status":"failed","exit_code":"1"})", "", "the run ended with an error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunFailure, OnlyAFailedRunHasOne) {
  // The status must match failed exactly: FAILED yields nothing, and neither does a completed or
  // stopped run that still carries a failure_reason. The array stands for a summary of the wrong
  // shape, which must yield nothing too.
  for (const char* summary : {R"({})", R"({"status":"completed","failure_reason":"server_busy"})",
                              R"({"status":"stopped","failure_reason":"server_busy"})", R"({"status":"FAILED"})", R"([])"}) {
    EXPECT_FALSE(run_failure(parse_json(summary))) << summary;
  }
}

struct StoppedCase {
  const char* name;
  const char* summary;
  const char* text;  // empty: none
};

class StoppedTestTextTest : public ::testing::TestWithParam<StoppedCase> {};

TEST_P(StoppedTestTextTest, SaysHowFarTheTestGot) {
  const Json summary = parse_json(GetParam().summary);
  const auto text = stopped_test_text(summary, json_member(summary, "request"));
  // Turns an absent text into an empty string, which is what the rows without a text compare
  // against.
  EXPECT_EQ(text.value_or(""), GetParam().text);
}

// stopped_after_s wins over a measured duration of 0 (2.51 against 0); without it the 0 is shown.
// A null planned duration drops only the "of 30 s" part, and a summary without overall leaves just
// "Test stopped". The server row has measured 4.0 s and still expects nothing, because its
// run_type rules the text out.
INSTANTIATE_TEST_SUITE_P(
    Runs, StoppedTestTextTest,
    ::testing::Values(
        StoppedCase{"timed_test", R"({"status":"stopped","overall":{"measured_duration_s":2.1},"request":{"duration":30}})",
                    "Test stopped after 2.1 s of 30 s"},
        // A stopped UDP client heard nothing of what arrived: how long it ran is the engine's span.
        StoppedCase{"span_beside_nothing_arrived",
                    R"({"status":"stopped","overall":{"measured_duration_s":0},"stopped_after_s":2.51,"request":{"duration":30}})",
                    "Test stopped after 2.51 s of 30 s"},
        StoppedCase{"engine_span_in_milliseconds",
                    R"({"status":"stopped","overall":{"measured_duration_s":2.609},"request":{"duration":30}})",
                    "Test stopped after 2.609 s of 30 s"},
        StoppedCase{"before_any_measurement",
                    R"({"status":"stopped","overall":{"measured_duration_s":0},"request":{"duration":10}})",
                    "Test stopped after 0 s of 10 s"},
        StoppedCase{"transfer_without_duration",
                    R"({"status":"stopped","overall":{"measured_duration_s":1.5},"request":{"mode":"byte_count","duration":null}})",
                    "Test stopped after 1.5 s"},
        StoppedCase{"summary_without_figures", R"({"status":"stopped","exit_code":1,"request":{"duration":30},"error":"x"})",
                    "Test stopped"},
        StoppedCase{"local_server_ends_by_being_stopped",
                    R"({"status":"stopped","overall":{"measured_duration_s":4.0},"request":{"run_type":"server"}})", ""},
        StoppedCase{"failed_run", R"({"status":"failed","overall":{"measured_duration_s":2.0},"request":{"duration":30}})",
                    ""},
        StoppedCase{"completed_run",
                    R"({"status":"completed","overall":{"measured_duration_s":30.0},"request":{"duration":30}})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter::report
