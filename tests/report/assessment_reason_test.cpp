/*
 * Feeds small run summaries, written as JSON, to assessment_reason and compares the one line it
 * returns. The status is looked at first: a failed run gets a line about its failure and a stopped
 * test one about how far it got, while a stopped listener (run_type server) goes on to the
 * assessment like the rest. There the result decides: `review` reports failed checks,
 * `insufficient-data` reports missing ones, and other results give an empty line. The groups of
 * cases follow these branches and share one test body, and a last test covers summaries of the
 * wrong shape.
 */
#include "report/assessment_reason.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/errors.hpp"

namespace skymeter::report {
namespace {

// One summary and the exact line expected for it, where an empty `reason` means that there is
// nothing to say. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores and has to be unique within its group.
struct ReasonCase {
  const char* name;
  const char* summary;
  const char* reason;
};

class AssessmentReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(AssessmentReasonTest, GivesTheLine) {
  // For a failed run a known failure_reason gives a fixed sentence, some with a value filled in:
  // host_not_found names request.destination, engine_killed turns exit code -9 into signal 9, and
  // engine_error quotes the exit code. An unknown reason such as quota_exceeded is shown as it
  // stands. With no reason, a missing one or an empty one, exit code 1 is quoted, while 0 or null
  // gives "the run ended with an error". Failed checks do not matter here: command_rejected has
  // one and still gets the failure sentence.
  EXPECT_EQ(assessment_reason(parse_json(GetParam().summary)), GetParam().reason);
}

// A check has failed only if `passed` is false; null or an absent key does not count, so
// null_not_failed expects an empty line. One failure is spelled out, two or more are only counted.
// Figures keep six significant digits in general form: 3.0 gives 3, 41.23456 gives 41.2346 and
// 1234567.0 gives 1.23457e+06. A null operator prints as nothing between its two spaces, hence the
// double space in "(target  95)". Without a numeric `actual`, and true is not one, the label
// stands alone; a missing label becomes "Criterion".
INSTANTIATE_TEST_SUITE_P(
    Review, AssessmentReasonTest,
    ::testing::Values(
        ReasonCase{"one_failed_loss",
                   R"({"assessment":{"result":"review","checks":[
                       {"label":"Average packet loss","actual":2.5,"limit":1.0,"operator":"\u2264","unit":"%","passed":false},
                       {"label":"P95 jitter","actual":3.0,"limit":30.0,"operator":"\u2264","unit":"ms","passed":true}]}})",
                   "Average packet loss 2.5% (target \u2264 1%)"},
        ReasonCase{"one_failed_jitter",
                   R"({"assessment":{"result":"review","checks":[
                       {"label":"P95 jitter","actual":41.235,"limit":30.0,"operator":"\u2264","unit":"ms","passed":false}]}})",
                   "P95 jitter 41.235ms (target \u2264 30ms)"},
        ReasonCase{"empty_unit",
                   R"({"assessment":{"result":"review","checks":[
                       {"label":"Outage count","actual":3.0,"limit":2.0,"operator":"\u2264","unit":"","passed":false}]}})",
                   "Outage count 3 (target \u2264 2)"},
        ReasonCase{"integers_read_like_floats",
                   R"({"assessment":{"result":"review","checks":[
                       {"label":"Outage count","actual":3,"limit":2,"operator":"\u2264","passed":false}]}})",
                   "Outage count 3 (target \u2264 2)"},
        ReasonCase{"general_form_six_digits",
                   R"({"assessment":{"result":"review","checks":[
                       {"label":"Average throughput","actual":1234567.0,"limit":0.00001,"operator":"\u2265","unit":"Mbps","passed":false}]}})",
                   "Average throughput 1.23457e+06Mbps (target \u2265 1e-05Mbps)"},
        ReasonCase{"rounded_to_six_significant",
                   R"({"assessment":{"result":"review","checks":[
                       {"label":"P95 RTT","actual":41.23456,"limit":95,"operator":null,"unit":null,"passed":false}]}})",
                   "P95 RTT 41.2346 (target  95)"},
        ReasonCase{"no_label_key", R"({"assessment":{"result":"review","checks":[
                       {"actual":2.5,"limit":1.0,"operator":"\u2264","unit":"%","passed":false}]}})",
                   "Criterion 2.5% (target \u2264 1%)"},
        ReasonCase{"actual_null_gives_label", R"({"assessment":{"result":"review","checks":[
                       {"label":"Availability","actual":null,"limit":99.0,"passed":false}]}})",
                   "Availability"},
        ReasonCase{"boolean_is_no_figure", R"({"assessment":{"result":"review","checks":[
                       {"label":"Availability","actual":true,"limit":99.0,"passed":false}]}})",
                   "Availability"},
        ReasonCase{"no_figure_no_label", R"({"assessment":{"result":"review","checks":[
                       {"label":"","actual":null,"limit":99.0,"passed":false}]}})",
                   "Criterion needs review"},
        ReasonCase{"two_failed", R"({"assessment":{"result":"review","checks":[
                       {"label":"A","passed":false},{"label":"B","passed":true},{"label":"C","passed":false}]}})",
                   "2 criteria need review"},
        ReasonCase{"three_failed", R"({"assessment":{"result":"review","checks":[
                       {"passed":false},{"passed":false},{"passed":false}]}})",
                   "3 criteria need review"},
        ReasonCase{"null_not_failed", R"({"assessment":{"result":"review","checks":[
                       {"label":"A","passed":true},{"label":"B","passed":null},{"label":"C"}]}})",
                   ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Here a check is missing if `passed` is null or absent, and false means that it was measured:
// one_missing therefore names P95 RTT alone, and four_missing counts two nulls, the empty object
// and the labelled null, but not the true. A single missing check without a label, no missing
// check and `checks` set to null all lead to "Required measurement unavailable". A status that
// tells of an interruption or a cancellation wins over these, in upper or lower case, and as "User
// INTERRUPTED" shows, the word may have other text around it.
INSTANTIATE_TEST_SUITE_P(
    InsufficientData, AssessmentReasonTest,
    ::testing::Values(
        ReasonCase{"one_missing", R"({"assessment":{"result":"insufficient-data","checks":[
                       {"label":"P95 RTT","passed":null},{"label":"Loss","passed":false}]}})",
                   "P95 RTT unavailable"},
        ReasonCase{"missing_without_label", R"({"assessment":{"result":"insufficient-data","checks":[{"actual":null}]}})",
                   "Required measurement unavailable"},
        ReasonCase{"four_missing", R"({"assessment":{"result":"insufficient-data","checks":[
                       {"passed":null},{"passed":null},{},{"label":"x","passed":null},{"passed":true}]}})",
                   "4 measurements unavailable"},
        ReasonCase{"none_missing_stopped_listener", R"({"status":"stopped","request":{"run_type":"server"},
                       "assessment":{"result":"insufficient-data","checks":[{"label":"Loss","passed":false}]}})",
                   "Required measurement unavailable"},
        ReasonCase{"none_missing_completed_no_status", R"({"assessment":{"result":"insufficient-data","checks":null}})",
                   "Required measurement unavailable"},
        ReasonCase{"interrupted_any_case", R"({"status":"User INTERRUPTED","assessment":{"result":"insufficient-data"}})",
                   "Test interrupted"},
        ReasonCase{"cancelled_any_case", R"({"status":"CanCelled","assessment":{"result":"insufficient-data","checks":[]}})",
                   "Test interrupted"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed check gives no line unless the result is exactly `review`: with `pass`, with no result
// or with "Review" in a capital it is passed over. An absent, null or empty assessment is accepted
// too and gives an empty line, not an error. The fallback case carries an error text, but as its
// status is `completed` that text is not shown.
INSTANTIATE_TEST_SUITE_P(
    OtherResults, AssessmentReasonTest,
    ::testing::Values(
        ReasonCase{"pass", R"({"assessment":{"result":"pass","checks":[{"label":"A","passed":false}]}})", ""},
        ReasonCase{"not_scored", R"({"assessment":{"result":"not-scored","checks":[]}})", ""},
        ReasonCase{"result_compared_exactly", R"({"assessment":{"result":"Review","checks":[{"label":"A","passed":false}]}})",
                   ""},
        ReasonCase{"no_result", R"({"assessment":{"checks":[{"label":"A","passed":false}]}})", ""},
        ReasonCase{"no_assessment", R"({"status":"completed"})", ""},
        ReasonCase{"null_assessment", R"({"assessment":null})", ""},
        ReasonCase{"empty_assessment", R"({"assessment":{}})", ""},
        ReasonCase{"fallback_summary", R"({"status":"completed","exit_code":0,"request":{},"error":"boom"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed run never measured what its checks ask for: the list says why it failed instead.
INSTANTIATE_TEST_SUITE_P(
    Failed, AssessmentReasonTest,
    ::testing::Values(
        ReasonCase{"server_busy", R"({"status":"failed","assessment":{"result":"insufficient-data"},
                       "failure_reason":"server_busy"})",
                   "Test failed: the server was busy running another test"},
        ReasonCase{"server_unavailable", R"({"status":"failed","exit_code":1,"assessment":{"result":"insufficient-data",
                       "checks":[{"label":"Outage count","actual":null,"passed":null}]},"failure_reason":"server_unavailable"})",
                   "Test failed: the server could not be reached"},
        ReasonCase{"startup_timeout", R"({"status":"failed","failure_reason":"startup_timeout"})",
                   "Test failed: the test did not start in time"},
        ReasonCase{"run_timeout", R"({"status":"failed","failure_reason":"run_timeout"})",
                   "Test failed: the test ran past its planned duration and was ended"},
        ReasonCase{"no_measurement_data", R"({"status":"failed","exit_code":0,"failure_reason":"no_measurement_data"})",
                   "Test failed: the engine reported no measurements"},
        ReasonCase{"command_rejected", R"({"status":"failed","failure_reason":"command_rejected",
                       "assessment":{"result":"review","checks":[{"label":"Loss","actual":2,"limit":1,"passed":false}]}})",
                   "Test failed: the engine rejected its command line"},
        ReasonCase{"console_stopped", R"({"status":"failed","exit_code":null,"failure_reason":"console_stopped"})",
                   "Test failed: the console stopped unexpectedly while the test ran"},
        ReasonCase{"console_error", R"({"status":"failed","exit_code":null,"failure_reason":"console_error"})",
                   "Test failed: the console could not follow the test"},
        ReasonCase{"disk_full", R"({"status":"failed","exit_code":null,"failure_reason":"disk_full"})",
                   "Test failed: the disk that holds the state folder is full"},
        ReasonCase{"unknown_reason_as_it_is", R"({"status":"failed","failure_reason":"quota_exceeded"})",
                   "Test failed: quota_exceeded"},
        ReasonCase{"no_reason_exit_code", R"({"status":"failed","exit_code":1,"request":{},"error":"boom"})",
                   "Test failed: the engine ended with an error (exit code 1)"},
        ReasonCase{"no_reason_no_exit_code", R"({"status":"failed","exit_code":null,"failure_reason":"",
                       "assessment":{"result":"insufficient-data"}})",
                   "Test failed: the run ended with an error"},
        ReasonCase{"no_reason_exit_zero", R"({"status":"failed","exit_code":0})", "Test failed: the run ended with an error"},
        ReasonCase{"host_not_found", R"({"status":"failed","exit_code":1,"failure_reason":"host_not_found",
                       "request":{"destination":"nosuch.invalid"}})",
                   "Test failed: the host name nosuch.invalid could not be resolved"},
        ReasonCase{"engine_killed", R"({"status":"failed","exit_code":-9,"failure_reason":"engine_killed"})",
                   "Test failed: the engine was killed by signal 9"},
        ReasonCase{"engine_error", R"({"status":"failed","exit_code":1,"failure_reason":"engine_error"})",
                   "Test failed: the engine ended with exit code 1"},
        ReasonCase{"a_stopped_listener_keeps_its_rules", R"({"status":"stopped","failure_reason":"server_busy",
                       "request":{"run_type":"server"},"assessment":{"result":"insufficient-data"}})",
                   "Required measurement unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stopped test never measured all it planned: the list says how far it got, whatever its checks say.
INSTANTIATE_TEST_SUITE_P(
    Stopped, AssessmentReasonTest,
    ::testing::Values(
        ReasonCase{"unmeasured_checks", R"({"status":"stopped","exit_code":1,"request":{"run_type":"client","duration":30},
                       "overall":{"measured_duration_s":2.1},"assessment":{"result":"insufficient-data",
                       "checks":[{"label":"Average packet loss","actual":null,"passed":null},
                                 {"label":"P95 jitter","actual":null,"passed":null}]}})",
                   "Test stopped after 2.1 s of 30 s"},
        ReasonCase{"every_check_measured", R"({"status":"stopped","request":{"duration":30},
                       "overall":{"measured_duration_s":3.01},"assessment":{"result":"insufficient-data",
                       "checks":[{"label":"Availability","actual":100.0,"passed":true}]}})",
                   "Test stopped after 3.01 s of 30 s"},
        ReasonCase{"a_reason_from_the_output", R"({"status":"stopped","failure_reason":"server_busy",
                       "request":{"duration":10},"overall":{"measured_duration_s":0},
                       "assessment":{"result":"insufficient-data"}})",
                   "Test stopped after 0 s of 10 s"},
        ReasonCase{"fallback_summary", R"({"status":"stopped","exit_code":1,"request":{"duration":30},"error":"boom"})",
                   "Test stopped"}),
    [](const auto& info) { return std::string(info.param.name); });

// Absent or null parts are accepted in the groups above, but a part of the wrong type has to throw
// Error: a summary that is an array, an assessment that is a string, checks that are an object, or
// a check that is not an object. This holds even where the checks have no say in the line. A
// `pass` with checks [1] would otherwise give an empty line, and a failed run with checks ["x"]
// its failure sentence, yet both have to throw.
TEST(AssessmentReason, SummariesOfTheWrongShapeFail) {
  for (const char* summary :
       {R"([])", R"({"assessment":"review"})", R"({"assessment":{"result":"review","checks":{"a":1}}})",
        R"({"assessment":{"result":"review","checks":["x"]}})", R"({"assessment":{"result":"pass","checks":[1]}})",
        R"({"status":"failed","assessment":{"result":"review","checks":["x"]}})"}) {
    // The parsing happens inside the macro as well, so these texts have to stay valid JSON; an
    // error from the parser could otherwise pass for the one expected from the shape. The summary
    // is printed on failure to tell which case of the loop it was.
    EXPECT_THROW(assessment_reason(parse_json(summary)), Error) << summary;
  }
}

}  // namespace
}  // namespace skymeter::report
