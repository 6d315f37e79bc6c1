/*
 * Pins the exact prose and facts that build_report_test_context derives from a request and a run
 * summary. Many tests start from one saved voice request, alter single members through with(),
 * build the context and compare one sentence or one labelled fact picked out by the lookup
 * helpers. The summary is an empty object except where the start time or the outcome of the run is
 * under test: there it supplies a fallback time or replaces the second sentence. A changed value
 * in the shared request therefore shows up in the expected text of several tables.
 */
#include "report/test_context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skymeter::report {
namespace {

// The saved voice test of the worked example; cases change single members of it.
Json saved_voice_request() {
  // Builds a new object on each call, so a test may edit its own. Both destination_node and
  // destination are set, as are profile_name and profile_id, so blanking the first of a pair
  // exposes the fallback to the second.
  return parse_json(R"({"source_node":"Lab-A","destination_node":"Lab-B","destination":"192.0.2.10","port":5001,
    "engine":"iperf2","engine_label":"iPerf 2","test_mode":"saved","profile_id":"voice",
    "profile_name":"Interactive voice / VoIP","protocol":"udp","direction":"one_way","bitrate":"64K","mode":"time",
    "duration":30,"interval":1,"transport":"Campus LAN","started_at_utc":"2025-03-04T05:06:07.250Z"})");
}

// Takes the record by value, so edits stay in the returned copy. A member of changes overwrites
// the one with the same key, null and empty strings included, unless its value is an object
// holding __remove, which deletes the key. Rows can thus tell absent from empty or zero:
// {"port":{"__remove":1}} drops the port, while {"port":0} keeps it with the value 0.
Json with(Json record, const std::string& changes) {
  // Held in a variable because items() refers to the object it is called on; a temporary could be
  // gone before the loop reads it.
  const Json parsed = parse_json(changes);
  for (const auto& [key, value] : parsed.items()) {
    if (value.is_object() && value.contains("__remove")) record.erase(key);
    else record[key] = value;
  }
  return record;
}

std::string fact(const ReportTestContext& context, const std::string& label) {
  for (const auto& entry : context.context_facts) {
    if (entry.label == label) return entry.value;
  }
  return "<none>";
}

std::string first_sentence(const ReportTestContext& context) {
  return context.context_narrative.substr(0, context.context_narrative.find(". The test sent") + 1);
}

// Unlike in first_sentence, a missing marker gives no empty result: substr throws
// std::out_of_range for npos, which fails the test.
std::string second_sentence(const ReportTestContext& context) {
  return context.context_narrative.substr(context.context_narrative.find("The test sent"));
}

TEST(BuildReportTestContext, WorkedExampleGivesNarrativeAndAllSixFacts) {
  const auto context = build_report_test_context(saved_voice_request(), Json::object());
  // Each number has its own form: bitrate 64K becomes 64 Kbps, duration 30 stays whole, and
  // interval 1 gains a decimal and reads 1.0 second.
  EXPECT_EQ(context.context_narrative,
            "Lab-A tested the planned destination Lab-B at 192.0.2.10 on port 5001 using iPerf 2. The test sent "
            "forward-only UDP traffic using the Interactive voice / VoIP profile at a target rate of 64 Kbps for 30 "
            "seconds, with measurements recorded every 1.0 second.");
  // Copying the facts into pairs lets one comparison check labels, values, order and count
  // together.
  std::vector<std::pair<std::string, std::string>> facts;
  for (const auto& entry : context.context_facts) facts.emplace_back(entry.label, entry.value);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Route", "Lab-A \u2192 Lab-B (192.0.2.10:5001)"},
      {"Mode", "Node \u2192 Node: Planned \u00b7 iPerf 2"},
      {"Traffic", "Interactive voice / VoIP \u00b7 UDP \u00b7 Forward only"},
      {"Timing", "30 seconds \u00b7 1.0 second samples"},
      {"Transport", "Campus LAN"},
      {"Started", "2025-03-04 05:06:07 UTC"},
  };
  EXPECT_EQ(facts, expected);
}

// With nothing to describe, the optional phrases disappear and the source falls back to "The
// source node". Route is the one fact that remains, holding that fallback without an arrow.
TEST(BuildReportTestContext, EmptyRequestGivesTheBareSentencesAndRouteOnly) {
  const auto context = build_report_test_context(Json::object(), Json::object());
  EXPECT_EQ(context.context_narrative, "The source node ran a test. The test sent traffic.");
  ASSERT_EQ(context.context_facts.size(), 1u);
  EXPECT_EQ(context.context_facts[0].label, "Route");
  EXPECT_EQ(context.context_facts[0].value, "The source node");
}

// The request has port 5001 but no destination, so neither the sentence nor Route shows the port.
// The direction receive appears as given, the missing test_mode leaves only the engine in Mode,
// and without a duration the timing is the interval alone.
TEST(BuildReportTestContext, ListenerRequestNamesTheEngineAndReceiveDirection) {
  const auto request = parse_json(R"({"engine_label":"iPerf 2","direction":"receive","protocol":"udp",
    "profile_name":"iPerf server listener","mode":"listener","interval":1,"port":5001})");
  const auto context = build_report_test_context(request, Json::object());
  EXPECT_EQ(context.context_narrative,
            "The source node ran a test using iPerf 2. The test sent receive UDP traffic using the iPerf server "
            "listener profile, with measurements recorded every 1.0 second.");
  EXPECT_EQ(fact(context, "Route"), "The source node");
  EXPECT_EQ(fact(context, "Mode"), "iPerf 2");
  EXPECT_EQ(fact(context, "Traffic"), "iPerf server listener \u00b7 UDP \u00b7 receive");
  EXPECT_EQ(fact(context, "Timing"), "1.0 second samples");
}

struct FirstSentenceCase {
  const char* name;
  const char* changes;
  const char* sentence;
  const char* route;
};

class FirstSentenceTest : public ::testing::TestWithParam<FirstSentenceCase> {};

TEST_P(FirstSentenceTest, DescribesWhoTestedWhat) {
  const auto context = build_report_test_context(with(saved_voice_request(), GetParam().changes), Json::object());
  EXPECT_EQ(first_sentence(context), GetParam().sentence);
  EXPECT_EQ(fact(context, "Route"), GetParam().route);
}

// The host is left out when it equals the node name, ignoring case: Server-1 with SERVER-1 gives
// Server-1:5201. A numeric port 0 counts as no port, but the text "0" is printed. Mode keys are
// case-sensitive, so with Saved the sentence no longer names a destination, though Route still
// does. The public wording puts the engine before the word server and drops the "using" phrase.
// When the engine label is empty or null, the identifier is matched in any case, and an unknown
// one is shown as written.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstSentenceTest,
    ::testing::Values(
        FirstSentenceCase{"adhoc_node_equal_to_host", R"({"test_mode":"adhoc","destination_node":"192.0.2.10"})",
                          "Lab-A tested the ad hoc destination 192.0.2.10 on port 5001 using iPerf 2.",
                          "Lab-A \u2192 192.0.2.10:5001"},
        FirstSentenceCase{"public_names_engine_in_kind",
                          R"({"test_mode":"public","destination_node":"192.0.2.10","engine":"iperf3",
                              "engine_label":"iPerf 3","port":5201})",
                          "Lab-A tested the public iPerf 3 server 192.0.2.10 on port 5201.",
                          "Lab-A \u2192 192.0.2.10:5201"},
        FirstSentenceCase{"public_without_engine",
                          R"({"test_mode":"public","engine_label":"","engine":"","destination_node":""})",
                          "Lab-A tested the public server 192.0.2.10 on port 5001.", "Lab-A \u2192 192.0.2.10:5001"},
        FirstSentenceCase{"host_dropped_after_case_folding",
                          R"({"destination_node":"Server-1","destination":"SERVER-1","port":5201})",
                          "Lab-A tested the planned destination Server-1 on port 5201 using iPerf 2.",
                          "Lab-A \u2192 Server-1:5201"},
        FirstSentenceCase{"empty_node_uses_host", R"({"destination_node":""})",
                          "Lab-A tested the planned destination 192.0.2.10 on port 5001 using iPerf 2.",
                          "Lab-A \u2192 192.0.2.10:5001"},
        FirstSentenceCase{"host_alone_without_port", R"({"destination_node":"","port":{"__remove":1}})",
                          "Lab-A tested the planned destination 192.0.2.10 using iPerf 2.", "Lab-A \u2192 192.0.2.10"},
        FirstSentenceCase{"node_and_host_without_port", R"({"port":{"__remove":1}})",
                          "Lab-A tested the planned destination Lab-B at 192.0.2.10 using iPerf 2.",
                          "Lab-A \u2192 Lab-B (192.0.2.10)"},
        FirstSentenceCase{"port_number_zero_is_no_port", R"({"port":0})",
                          "Lab-A tested the planned destination Lab-B at 192.0.2.10 using iPerf 2.",
                          "Lab-A \u2192 Lab-B (192.0.2.10)"},
        FirstSentenceCase{"port_text_zero_is_shown", R"({"port":"0"})",
                          "Lab-A tested the planned destination Lab-B at 192.0.2.10 on port 0 using iPerf 2.",
                          "Lab-A \u2192 Lab-B (192.0.2.10:0)"},
        FirstSentenceCase{"capitalised_mode_is_not_a_key", R"({"test_mode":"Saved"})",
                          "Lab-A ran a Saved test using iPerf 2.", "Lab-A \u2192 Lab-B (192.0.2.10:5001)"},
        FirstSentenceCase{"engine_from_identifier_any_case", R"({"engine_label":"","engine":"IPERF3"})",
                          "Lab-A tested the planned destination Lab-B at 192.0.2.10 on port 5001 using iPerf 3.",
                          "Lab-A \u2192 Lab-B (192.0.2.10:5001)"},
        FirstSentenceCase{"unknown_engine_shown_unchanged", R"({"engine_label":null,"engine":"iperf4"})",
                          "Lab-A tested the planned destination Lab-B at 192.0.2.10 on port 5001 using iperf4.",
                          "Lab-A \u2192 Lab-B (192.0.2.10:5001)"},
        FirstSentenceCase{"blank_source_node", R"({"source_node":"   ","test_mode":"adhoc"})",
                          "The source node tested the ad hoc destination Lab-B at 192.0.2.10 on port 5001 using iPerf 2.",
                          "The source node \u2192 Lab-B (192.0.2.10:5001)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildReportTestContext, CapitalisedModeLabelsTheModeFactWithItsKey) {
  const auto context = build_report_test_context(with(saved_voice_request(), R"({"test_mode":"Saved"})"), Json::object());
  EXPECT_EQ(fact(context, "Mode"), "Saved \u00b7 iPerf 2");
}

struct SecondSentenceCase {
  const char* name;
  const char* changes;
  // Uses the profile id when the profile name is absent or empty, and loses the profile phrase
  // when both are empty. An empty mode leaves out the duration as well, although the request still
  // has 30.
  const char* sentence;
  // Keeps an unknown direction as written, SideWays, where the sentence lower-cases it. Known
  // directions have a wording for each place: "Forward only" here, "forward-only" in the sentence.
  // The target rate appears only in the sentence.
  const char* traffic;
  // Durations lose a zero fraction while numeric intervals are shown with one decimal: a duration
  // of 1.0 gives "1 second", an interval of 2 gives "2.0 seconds" and one of 0.25 gives "0.2
  // seconds". The singular is for a value of one, so 0 and 0.5 take the plural.
  const char* timing;
};

class SecondSentenceTest : public ::testing::TestWithParam<SecondSentenceCase> {};

TEST_P(SecondSentenceTest, DescribesTheTraffic) {
  const auto context = build_report_test_context(with(saved_voice_request(), GetParam().changes), Json::object());
  EXPECT_EQ(second_sentence(context), GetParam().sentence);
  EXPECT_EQ(fact(context, "Traffic"), GetParam().traffic);
  EXPECT_EQ(fact(context, "Timing"), GetParam().timing);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecondSentenceTest,
    ::testing::Values(
        SecondSentenceCase{"unknown_direction_lower_cased_in_prose", R"({"direction":"SideWays","bitrate":""})",
                           "The test sent sideways UDP traffic using the Interactive voice / VoIP profile for 30 "
                           "seconds, with measurements recorded every 1.0 second.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 SideWays", "30 seconds \u00b7 1.0 second samples"},
        SecondSentenceCase{"profile_id_when_name_missing",
                           R"({"profile_name":{"__remove":1},"profile_id":"custom","direction":"dual","protocol":"tcp",
                               "bitrate":"1.5g","interval":2})",
                           "The test sent bidirectional TCP traffic using the custom profile at a target rate of 1.5 "
                           "Gbps for 30 seconds, with measurements recorded every 2.0 seconds.",
                           "custom \u00b7 TCP \u00b7 Bidirectional", "30 seconds \u00b7 2.0 seconds samples"},
        SecondSentenceCase{"profile_id_when_name_empty",
                           R"({"profile_name":"","profile_id":"custom","direction":"reverse","bitrate":"50M",
                               "interval":0.25})",
                           "The test sent reverse-only UDP traffic using the custom profile at a target rate of 50 "
                           "Mbps for 30 seconds, with measurements recorded every 0.2 seconds.",
                           "custom \u00b7 UDP \u00b7 Reverse only", "30 seconds \u00b7 0.2 seconds samples"},
        SecondSentenceCase{"rates_without_a_unit_letter_unchanged",
                           R"({"bitrate":"2M,500K","direction":"full_duplex","interval":null})",
                           "The test sent full-duplex UDP traffic using the Interactive voice / VoIP profile at a "
                           "target rate of 2M,500K for 30 seconds.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Full duplex", "30 seconds"},
        SecondSentenceCase{"packet_rate_unchanged", R"({"bitrate":"50pps","direction":"tradeoff","interval":""})",
                           "The test sent sequential-direction UDP traffic using the Interactive voice / VoIP profile "
                           "at a target rate of 50pps for 30 seconds.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Sequential directions", "30 seconds"},
        SecondSentenceCase{"lower_case_rate_letter", R"({"bitrate":"0.5m","interval":{"__remove":1}})",
                           "The test sent forward-only UDP traffic using the Interactive voice / VoIP profile at a "
                           "target rate of 0.5 Mbps for 30 seconds.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Forward only", "30 seconds"},
        SecondSentenceCase{"byte_count_workload", R"({"mode":"byte_count","transfer_size":"10M","bitrate":"100"})",
                           "The test sent forward-only UDP traffic using the Interactive voice / VoIP profile at a "
                           "target rate of 100 to a transfer target of 10M, with measurements recorded every 1.0 second.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Forward only",
                           "10M target \u00b7 1.0 second samples"},
        SecondSentenceCase{"bounceback_ignores_duration", R"({"mode":"bounceback","bitrate":"10Mbps","duration":99})",
                           "The test sent forward-only UDP traffic using the Interactive voice / VoIP profile at a "
                           "target rate of 10Mbps as a responsiveness workload, with measurements recorded every 1.0 "
                           "second.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Forward only",
                           "Responsiveness workload \u00b7 1.0 second samples"},
        SecondSentenceCase{"timed_without_duration", R"({"duration":"","interval":{"__remove":1},"bitrate":""})",
                           "The test sent forward-only UDP traffic using the Interactive voice / VoIP profile.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Forward only", "<none>"},
        SecondSentenceCase{"duration_zero_is_still_a_workload", R"({"duration":0,"interval":{"__remove":1},"bitrate":""})",
                           "The test sent forward-only UDP traffic using the Interactive voice / VoIP profile for 0 "
                           "seconds.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Forward only", "0 seconds"},
        SecondSentenceCase{"duration_that_is_no_number", R"({"duration":"abc","interval":{"__remove":1},"bitrate":""})",
                           "The test sent forward-only UDP traffic using the Interactive voice / VoIP profile for abc.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Forward only", "abc"},
        SecondSentenceCase{"whole_and_fractional_seconds", R"({"duration":1.0,"interval":0.5,"bitrate":"512k"})",
                           "The test sent forward-only UDP traffic using the Interactive voice / VoIP profile at a "
                           "target rate of 512 Kbps for 1 second, with measurements recorded every 0.5 seconds.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Forward only",
                           "1 second \u00b7 0.5 seconds samples"},
        SecondSentenceCase{"fractional_duration_text", R"({"duration":" 2.5 ","interval":{"__remove":1},"bitrate":""})",
                           "The test sent forward-only UDP traffic using the Interactive voice / VoIP profile for 2.5 "
                           "seconds.",
                           "Interactive voice / VoIP \u00b7 UDP \u00b7 Forward only", "2.5 seconds"},
        SecondSentenceCase{"no_traffic_parts",
                           R"({"direction":"","protocol":"","profile_name":"","profile_id":"","bitrate":"",
                               "mode":"","interval":{"__remove":1}})",
                           "The test sent traffic.", "<none>", "<none>"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty JSON string and nullptr give different requests, one with an empty member and one
// without it, but both must lead to the summary's generated time.
struct StartedCase {
  const char* name;
  const char* started_at_utc;  // JSON text, or nullptr when the request has none
  const char* expected;
};

class StartedTest : public ::testing::TestWithParam<StartedCase> {};

TEST_P(StartedTest, ShowsTheStartTimeInUtc) {
  Json request = saved_voice_request();
  // Removed first, so that a nullptr row leaves the request without the member instead of with the
  // saved time.
  request.erase("started_at_utc");
  if (GetParam().started_at_utc) request["started_at_utc"] = parse_json(GetParam().started_at_utc);
  // Present in every case, so the rows for soon and 30 February also show that the fallback serves
  // a missing or empty time, not one that cannot be read.
  const auto summary = parse_json(R"({"generated_at_utc":"2025-03-04T05:07:00.500000Z"})");
  EXPECT_EQ(fact(build_report_test_context(request, summary), "Started"), GetParam().expected);
}

// The offset is subtracted to reach UTC: 22:30 at -01:45 becomes 00:15 on the next day, here also
// the next year, and 00:30 at +01:00 on 1 March becomes 23:30 on 29 February in a leap year. A
// time without an offset is taken as UTC. Missing seconds or a missing time of day count as zero,
// and fractions are cut off, not rounded, so 07.999 stays 07.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartedTest,
    ::testing::Values(StartedCase{"utc_with_microseconds", R"("2025-03-04T05:06:07.250000Z")", "2025-03-04 05:06:07 UTC"},
                      StartedCase{"utc_whole_seconds", R"("2025-03-04T05:06:07Z")", "2025-03-04 05:06:07 UTC"},
                      StartedCase{"offset_converted", R"("2025-03-04T07:06:07+02:00")", "2025-03-04 05:06:07 UTC"},
                      StartedCase{"negative_offset_crosses_midnight", R"("2025-12-31T22:30:00-01:45")",
                                  "2026-01-01 00:15:00 UTC"},
                      StartedCase{"offset_crosses_back_into_february", R"("2024-03-01T00:30:00+01:00")",
                                  "2024-02-29 23:30:00 UTC"},
                      StartedCase{"without_offset_is_utc", R"("2025-03-04T05:06:07.999")", "2025-03-04 05:06:07 UTC"},
                      StartedCase{"space_separator", R"("2025-03-04 05:06")", "2025-03-04 05:06:00 UTC"},
                      StartedCase{"date_alone_is_midnight", R"("2025-03-04")", "2025-03-04 00:00:00 UTC"},
                      StartedCase{"no_date_shown_unchanged", R"("soon")", "soon"},
                      StartedCase{"impossible_date_unchanged", R"("2025-02-30T00:00:00Z")", "2025-02-30T00:00:00Z"},
                      StartedCase{"absent_takes_generated_time", nullptr, "2025-03-04 05:07:00 UTC"},
                      StartedCase{"empty_takes_generated_time", R"("")", "2025-03-04 05:07:00 UTC"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildReportTestContext, FactsNeverEmptyAndInFixedOrder) {
  const std::vector<std::string> order = {"Route", "Mode", "Traffic", "Timing", "Transport", "Started"};
  // The summary passed below is empty, so the blank started_at_utc has no generated time to fall
  // back on.
  for (const char* changes : {R"({})", R"({"transport":"  ","started_at_utc":""})", R"({"test_mode":"","engine_label":""})"}) {
    const auto context = build_report_test_context(with(saved_voice_request(), changes), Json::object());
    // Moves only forward through order, so facts may be left out but not reordered or repeated.
    // After Timing it is 4; if Transport is absent, it steps on to 5 to meet Started. A repeated,
    // misplaced or unknown label finds no match ahead and runs to the end of the list, which the
    // bound check reports.
    std::size_t position = 0;
    for (const auto& entry : context.context_facts) {
      EXPECT_FALSE(entry.value.empty()) << changes << " " << entry.label;
      while (position < order.size() && order[position] != entry.label) ++position;
      EXPECT_LT(position, order.size()) << changes << " " << entry.label;
      // Steps past the matched label, so the same label cannot match twice.
      ++position;
    }
  }
}

}  // namespace
}  // namespace skymeter::report

namespace skymeter::report {
namespace {

struct FailedCase {
  const char* name;
  // Holds the outcome of the run. The host_not_found row adds a request of its own, and the host
  // name in the sentence comes from there while the facts keep the destination of the saved
  // request.
  const char* summary;
  const char* second_sentence;
};

class FailedRunTest : public ::testing::TestWithParam<FailedCase> {};

// The first sentence and the facts stay those of the request; the second says why the test failed.
TEST_P(FailedRunTest, SaysWhyTheTestFailed) {
  const auto normal = build_report_test_context(saved_voice_request(), Json::object());
  const auto failed = build_report_test_context(saved_voice_request(), parse_json(GetParam().summary));
  // The first sentence is cut from the normal narrative, because the failed one has no "The test
  // sent" for the helper to find and would give an empty string.
  EXPECT_EQ(failed.context_narrative, first_sentence(normal) + " " + GetParam().second_sentence);
  // Ends the case on a differing count, since the loop indexes both lists by the size of one.
  ASSERT_EQ(failed.context_facts.size(), normal.context_facts.size());
  for (std::size_t index = 0; index < normal.context_facts.size(); ++index) {
    EXPECT_EQ(failed.context_facts[index].label, normal.context_facts[index].label);
    EXPECT_EQ(failed.context_facts[index].value, normal.context_facts[index].value);
  }
}

// A known reason gives "because", its words and the code in brackets; an unknown one gives the
// brackets alone, with < and > unescaped. Without a reason, a non-zero exit code is quoted with
// its sign: -9 reads "exit code -9" here but "signal 9" under engine_killed. The
// server_unavailable row has exit code 0, so a zero does not cancel a given reason.
INSTANTIATE_TEST_SUITE_P(
    Reasons, FailedRunTest,
    ::testing::Values(
        FailedCase{"server_busy", R"({"status":"failed","exit_code":1,"failure_reason":"server_busy"})",
                   "The test failed because the server was busy running another test (server_busy)."},
        FailedCase{"server_unavailable", R"({"status":"failed","exit_code":0,"failure_reason":"server_unavailable"})",
                   "The test failed because the server could not be reached (server_unavailable)."},
        FailedCase{"startup_timeout", R"({"status":"failed","failure_reason":"startup_timeout"})",
                   "The test failed because the test did not start in time (startup_timeout)."},
        FailedCase{"run_timeout", R"({"status":"failed","failure_reason":"run_timeout"})",
                   "The test failed because the test ran past its planned duration and was ended (run_timeout)."},
        FailedCase{"no_measurement_data", R"({"status":"failed","failure_reason":"no_measurement_data"})",
                   "The test failed because the engine reported no measurements (no_measurement_data)."},
        FailedCase{"command_rejected", R"({"status":"failed","failure_reason":"command_rejected"})",
                   "The test failed because the engine rejected its command line (command_rejected)."},
        FailedCase{"unknown_reason_as_it_is", R"({"status":"failed","failure_reason":"Disk <full>"})",
                   "The test failed (Disk <full>)."},
        FailedCase{"no_reason_with_exit_code", R"({"status":"failed","exit_code":2})",
                   "The test failed because the engine ended with an error (exit code 2)."},
        FailedCase{"no_reason_negative_exit_code", R"({"status":"failed","exit_code":-9,"failure_reason":null})",
                   "The test failed because the engine ended with an error (exit code -9)."},
        FailedCase{"engine_killed", R"({"status":"failed","exit_code":-9,"failure_reason":"engine_killed"})",
                   "The test failed because the engine was killed by signal 9 (engine_killed)."},
        FailedCase{"host_not_found",
                   R"({"status":"failed","exit_code":1,"failure_reason":"host_not_found",
                       "request":{"destination":"nosuch.invalid"}})",
                   "The test failed because the host name nosuch.invalid could not be resolved (host_not_found)."},
        FailedCase{"no_reason_no_exit_code", R"({"status":"failed","exit_code":null,"failure_reason":""})",
                   "The test failed because the run ended with an error."},
        FailedCase{"no_reason_exit_zero", R"({"status":"failed","exit_code":0})",
                   "The test failed because the run ended with an error."}),
    [](const auto& info) { return std::string(info.param.name); });

// A stopped test ran for less than its plan: the second sentence says how far it got instead.
TEST(BuildReportTestContext, AStoppedTestSaysHowFarItGot) {
  const auto normal = build_report_test_context(saved_voice_request(), Json::object());
  // The failure_reason must have no effect here, as the status is stopped. The planned 30 s comes
  // from the request in the first argument, since this summary carries no request.
  const auto stopped = build_report_test_context(
      saved_voice_request(),
      parse_json(R"({"status":"stopped","exit_code":1,"failure_reason":"server_busy","overall":{"measured_duration_s":2.1}})"));
  EXPECT_EQ(stopped.context_narrative, first_sentence(normal) + " Test stopped after 2.1 s of 30 s.");
  ASSERT_EQ(stopped.context_facts.size(), normal.context_facts.size());
  for (std::size_t index = 0; index < normal.context_facts.size(); ++index) {
    // The facts still show the plan, such as 30 seconds in Timing, and not the 2.1 s that were
    // reached.
    EXPECT_EQ(stopped.context_facts[index].value, normal.context_facts[index].value);
  }
  // A local server normally ends by being stopped; its sentence stays.
  const Json listener = with(saved_voice_request(), R"({"run_type":"server"})");
  // Both sides use the same listener request, so only the summary can make the narratives differ.
  EXPECT_EQ(build_report_test_context(listener, parse_json(R"({"status":"stopped","overall":{"measured_duration_s":2.1}})"))
                .context_narrative,
            build_report_test_context(listener, Json::object()).context_narrative);
}

// Only a failed run or a stopped test changes its sentence: a completed one keeps it whatever it carries.
TEST(BuildReportTestContext, RunsThatDidNotFailKeepTheirSentence) {
  const auto normal = build_report_test_context(saved_voice_request(), Json::object());
  // The exact status decides, not the reason or the exit code: the capital letter keeps Failed
  // from matching, and exit code 1 without a status changes nothing.
  for (const char* summary : {R"({"status":"completed","exit_code":0,"failure_reason":"startup_timeout"})",
                              R"({"status":"Failed","failure_reason":"server_busy"})", R"({"exit_code":1})"}) {
    const auto context = build_report_test_context(saved_voice_request(), parse_json(summary));
    EXPECT_EQ(context.context_narrative, normal.context_narrative) << summary;
  }
}

}  // namespace
}  // namespace skymeter::report
