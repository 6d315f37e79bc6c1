/*
 * Pins the HTML fragments and text labels that a report page is put together from. The small
 * formatters come first: numbers with a suffix, the word for a check, and the word shown for a
 * missing figure. The tests after them compare whole fragments character by character: findings,
 * indicator cards, engine errors, context facts, criteria, chart cards and the configuration
 * table. Inputs are mostly given as JSON text, since integers, floats, null and absent members are
 * treated differently. Because the comparison is exact, a change of wording, order or escaping in
 * a builder must be repeated here.
 */
#include "report/report_blocks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/errors.hpp"

namespace skymeter::report {
namespace {

// The value is JSON text so that the number's type survives: 12 is an integer and prints as "12",
// while 12.0 is a float and prints as "12.000".
struct FmtCase {
  const char* name;
  const char* value;  // JSON text
  const char* suffix;
  const char* expected;
};

// Carries no state; it only binds the case type to the test below.
class FmtTest : public ::testing::TestWithParam<FmtCase> {};

TEST_P(FmtTest, FormatsValue) {
  EXPECT_EQ(fmt(parse_json(GetParam().value), GetParam().suffix), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FmtTest,
    ::testing::Values(FmtCase{"null_ignores_suffix", "null", " ms", "\u2014"},
                      FmtCase{"three_decimals", "12.3456", " ms", "12.346 ms"},
                      FmtCase{"thousands_grouped", "1234.5678", "", "1,234.568"},
                      FmtCase{"millions_grouped", "1234567.891", " Mbps", "1,234,567.891 Mbps"},
                      FmtCase{"small_fraction", "0.1", "", "0.100"},
                      FmtCase{"negative_grouped", "-1234.5", "", "-1,234.500"},
                      FmtCase{"negative_rounding_to_zero_keeps_sign", "-0.0004", "", "-0.000"},
                      FmtCase{"negative_zero", "-0.0", "%", "-0.000%"},
                      FmtCase{"rounds_exact_binary_value", "0.0005", "", "0.001"},
                      FmtCase{"integer_without_fraction_or_groups", "1500", "%", "1500%"},
                      FmtCase{"negative_integer", "-12", "", "-12"},
                      FmtCase{"whole_float_keeps_decimals", "12.0", "", "12.000"},
                      FmtCase{"integer_twelve", "12", "", "12"},
                      FmtCase{"float_below_thousand_not_grouped", "999.9994", "", "999.999"},
                      FmtCase{"rounding_adds_a_group", "999999.9996", "", "1,000,000.000"},
                      FmtCase{"nan", "NaN", " ms", "nan ms"},
                      FmtCase{"infinity", "Infinity", "", "inf"},
                      FmtCase{"negative_infinity", "-Infinity", "%", "-inf%"},
                      FmtCase{"true", "true", "", "True"},
                      FmtCase{"false", "false", "!", "False!"},
                      FmtCase{"text_with_suffix", R"("abc")", "%", "abc%"}),
    [](const auto& info) { return std::string(info.param.name); });

// The answer has three states: a null or absent "passed" means that nothing was judged and must
// not read as a failed check.
TEST(CheckLabel, PassedDecidesTheWord) {
  EXPECT_EQ(check_label(parse_json(R"({"passed":true})")), "PASS");
  EXPECT_EQ(check_label(parse_json(R"({"passed":false})")), "REVIEW");
  EXPECT_EQ(check_label(parse_json(R"({"passed":null})")), "NOT MEASURED");
  EXPECT_EQ(check_label(parse_json(R"({})")), "NOT MEASURED");
}

// The measurement status outranks the verdict. A check marked not-measured loses its true as well
// as its false, while "measured" leaves the verdict as it is.
TEST(CheckLabel, NoPassWithoutAMeasurement) {
  EXPECT_EQ(check_label(parse_json(R"({"passed":true,"measurement_status":"not-measured"})")), "NOT MEASURED");
  EXPECT_EQ(check_label(parse_json(R"({"passed":false,"measurement_status":"not-measured"})")), "NOT MEASURED");
  EXPECT_EQ(check_label(parse_json(R"({"passed":true,"measurement_status":"measured"})")), "PASS");
}

// The status maps a figure's name to a word that matters only when the figure itself is null.
TEST(MetricValue, NullFigureShowsTheStatusWord) {
  const auto status = parse_json(
      R"({"rate_attainment":"not-applicable","packet_loss":"not-measured","jitter":"measured","availability":"odd"})");
  // A present figure wins: 12.5 is shown although the status calls it not applicable.
  EXPECT_EQ(metric_value(status, parse_json("12.5"), "rate_attainment", "%"), "12.500%");
  EXPECT_EQ(metric_value(status, Json(), "rate_attainment", "%"), "Not applicable");
  EXPECT_EQ(metric_value(status, Json(), "packet_loss", "%"), "Not measured");
  // A null figure called "measured" contradicts itself, and "odd" is no known word; both fall back
  // to the dash, as does a figure the status does not mention.
  EXPECT_EQ(metric_value(status, Json(), "jitter", " ms"), "\u2014");
  EXPECT_EQ(metric_value(status, Json(), "availability", "%"), "\u2014");
  EXPECT_EQ(metric_value(Json::object(), Json(), "jitter", " ms"), "\u2014");
}

// Overall figures and checks are separate inputs because findings are drawn from both; the
// expected text is the complete list of items.
struct FindingsCase {
  const char* name;
  const char* overall;
  const char* checks;
  const char* expected;
};

class FindingsTest : public ::testing::TestWithParam<FindingsCase> {};

// Exact equality also proves that no further finding was added for members the case leaves out.
TEST_P(FindingsTest, BuildsItems) {
  EXPECT_EQ(findings_items(parse_json(GetParam().overall), parse_json(GetParam().checks)), GetParam().expected);
}

// The order of the items is the builder's own: jitter stands first in the input but comes after
// loss. RTT is preferred for the delay, so 20.0 is shown and the one-way 5.0 is not. An
// availability of 0.0 is a finding and null is none, even with outages counted. A missing outage
// count reads as 0, and an unknown longest outage as a dash. Of the checks, just those with a
// false verdict are named, not the null or absent ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindingsTest,
    ::testing::Values(
        FindingsCase{"nothing_gives_fallback", "{}", "[]", "<li>No derived findings were available.</li>"},
        FindingsCase{"all_figures_in_order",
                     R"({"p95_jitter_ms":4.25,"rate_attainment_percent":99.5,"throughput_cv_percent":3.0,
                         "availability_percent":99.5,"outage_count":2,"longest_outage_s":1.5,
                         "availability_label":"Observed traffic continuity","average_loss_percent":0.25,
                         "final_server_report_jitter_ms":1.0,"p95_rtt_ms":20.0,"p95_one_way_latency_ms":5.0})",
                     "[]",
                     "<li>Rate attainment: 99.500% of the modeled offered workload.</li>"
                     "<li>Throughput variation: 3.000% CV; higher values mean the average conceals more instability.</li>"
                     "<li>Observed traffic continuity: 99.500%; 2 outage(s), longest 1.500 s.</li>"
                     "<li>Average packet loss: 0.250%; inspect the timeline for concentrated bursts.</li>"
                     "<li>P95 jitter: 4.250 ms.</li>"
                     "<li>Final server-report jitter: 1.000 ms; used as the jitter assessment fallback only when "
                     "interval samples are unavailable.</li>"
                     "<li>P95 measured delay: 20.000 ms; interpret against the transport class and application "
                     "requirement.</li>"},
        FindingsCase{"zero_availability_still_found", R"({"availability_percent":0.0,"longest_outage_s":null})", "[]",
                     "<li>Availability: 0.000%; 0 outage(s), longest \u2014.</li>"},
        FindingsCase{"no_availability_without_percent", R"({"availability_percent":null,"outage_count":3})", "[]",
                     "<li>No derived findings were available.</li>"},
        FindingsCase{"one_way_latency_when_no_rtt", R"({"p95_rtt_ms":null,"p95_one_way_latency_ms":12.5})", "[]",
                     "<li>P95 measured delay: 12.500 ms; interpret against the transport class and application "
                     "requirement.</li>"},
        FindingsCase{"only_false_checks_named", "{}",
                     R"([{"label":"Average packet loss","passed":false},{"label":"Availability","passed":true},
                         {"label":"P95 RTT","passed":null},{"label":"P95 jitter","passed":false},{"label":"X"}])",
                     "<li>Criteria requiring review: Average packet loss, P95 jitter.</li>"},
        // What a measured figure leaves out is said once, however many checks it concerns.
        FindingsCase{"notes_of_measured_checks_said_once", "{}",
                     R"([{"label":"Rate attainment","passed":true,"measurement_status":"measured","reason":"Counts one way"},
                         {"label":"Availability","passed":true,"measurement_status":"measured","reason":"Counts one way"},
                         {"label":"P95 RTT","passed":null,"measurement_status":"not-measured","reason":"None seen"}])",
                     "<li>Counts one way.</li>"},
        FindingsCase{"sentences_escaped", R"({"availability_percent":50.0,"availability_label":"<b>&'\"","outage_count":1})",
                     R"([{"label":"<i>","passed":false}])",
                     "<li>&lt;b&gt;&amp;&#x27;&quot;: 50.000%; 1 outage(s), longest \u2014.</li>"
                     "<li>Criteria requiring review: &lt;i&gt;.</li>"}),
    [](const auto& info) { return std::string(info.param.name); });

// Builds the expected card without escaping, so a caller whose label or value holds markup
// characters has to pass them already escaped.
std::string kpi(const std::string& label, const std::string& value) {
  return "<div class=\"kpi\"><span>" + label + "</span><strong>" + value + "</strong></div>";
}

// The cards are fixed: a figure that is absent keeps its card and shows a dash. The three transfer
// totals are the exception and appear only when the figures hold them.
TEST(KeyIndicatorCards, EmptyFiguresGiveTheNineFixedCardsWithDashes) {
  const std::string dash = "\u2014";
  EXPECT_EQ(key_indicator_cards(Json::object(), Json::object()),
            kpi("Average throughput", dash) + kpi("Rate attainment", dash) + kpi("Average loss", dash) +
                kpi("P95 jitter", dash) + kpi("Final server-report jitter", dash) + kpi("P95 RTT", dash) +
                kpi("Availability", dash) + kpi("Outages", dash) + kpi("Longest outage", dash));
}

TEST(KeyIndicatorCards, TransferTotalsComeFirstThenFiguresAndStatusWords) {
  // The transferred total has a value but no display text, so its card shows a dash rather than
  // the 9. The source of the loss figure changes that card's label to "Cumulative loss", and the
  // availability label replaces its default in the same way.
  const auto overall = parse_json(R"({"transfer_totals":{"sent":{"display":"1.25 GBytes sent"},
      "received":{"display":"1.20 GBytes received"},"transferred":{"value":"9"}},
    "average_throughput_mbps":1234.5,"rate_attainment_percent":null,"loss_measurement_source":"final-server-report-cumulative",
    "average_loss_percent":0.5,"p95_jitter_ms":null,"final_server_report_jitter_ms":null,"p95_rtt_ms":null,
    "p95_one_way_latency_ms":12.5,"availability_percent":100.0,"availability_label":"Observed traffic continuity",
    "outage_count":2,"longest_outage_s":0.0})");
  // One status word can serve two cards: "jitter" decides both the P95 and the final server-report
  // card. There is none for RTT, so that card shows a dash, and the one-way latency of 12.5 is not
  // put in its place.
  const auto status = parse_json(R"({"rate_attainment":"not-applicable","jitter":"not-measured"})");
  EXPECT_EQ(key_indicator_cards(overall, status),
            kpi("Total sent", "1.25 GBytes sent") + kpi("Total received", "1.20 GBytes received") +
                kpi("Total transferred", "\u2014") + kpi("Average throughput", "1,234.500 Mbps") +
                kpi("Rate attainment", "Not applicable") + kpi("Cumulative loss", "0.500%") +
                kpi("P95 jitter", "Not measured") + kpi("Final server-report jitter", "Not measured") +
                kpi("P95 RTT", "\u2014") + kpi("Observed traffic continuity", "100.000%") + kpi("Outages", "2") +
                kpi("Longest outage", "0.000 s"));
}

// A run without intervals had none to judge: no count of zero outages, no zero-length longest one.
TEST(KeyIndicatorCards, OutagesOfARunWithoutIntervalsAreNotMeasured) {
  // The zeros are really present in the figures, so only the availability status can tell "no
  // outages" from "nothing looked at".
  const auto overall = parse_json(R"({"availability_percent":null,"outage_count":0,"longest_outage_s":0.0})");
  const std::string cards = key_indicator_cards(overall, parse_json(R"({"availability":"not-measured"})"));
  EXPECT_NE(cards.find(kpi("Availability", "Not measured") + kpi("Outages", "Not measured") +
                       kpi("Longest outage", "Not measured")),
            std::string::npos)
      << cards;
  // The same figures with the status "measured" show their zeros, which proves that the status and
  // not the zero made the difference.
  const std::string measured = key_indicator_cards(overall, parse_json(R"({"availability":"measured"})"));
  EXPECT_NE(measured.find(kpi("Outages", "0") + kpi("Longest outage", "0.000 s")), std::string::npos) << measured;
}

// A failed run's absent figures are ones it did not measure; a figure that does not apply still says so.
TEST(KeyIndicatorCards, AFailedRunsAbsentFiguresAreNotMeasured) {
  const auto overall = parse_json(R"({"average_throughput_mbps":null,"p95_rtt_ms":null,"availability_percent":null,
    "outage_count":0,"longest_outage_s":null})");
  // Throughput and RTT have no status word here, so their text can come only from the third
  // argument, while figures marked not-applicable must keep their own words.
  const auto status = parse_json(R"({"rate_attainment":"not-applicable","packet_loss":"not-applicable",
    "jitter":"not-applicable","availability":"not-measured"})");
  EXPECT_EQ(key_indicator_cards(overall, status, MissingFigure::not_measured),
            kpi("Average throughput", "Not measured") + kpi("Rate attainment", "Not applicable") +
                kpi("Average loss", "Not applicable") + kpi("P95 jitter", "Not applicable") +
                kpi("Final server-report jitter", "Not applicable") + kpi("P95 RTT", "Not measured") +
                kpi("Availability", "Not measured") + kpi("Outages", "Not measured") +
                kpi("Longest outage", "Not measured"));
  // Without the third argument the same absent throughput is a dash; "Not measured" must not
  // become the wording for every run.
  const std::string elsewhere = key_indicator_cards(overall, status);
  EXPECT_NE(elsewhere.find(kpi("Average throughput", "\u2014")), std::string::npos) << elsewhere;
}

// No errors give an empty string and not an empty block, so a page can insert the result without a
// check. Several errors share one heading, with a value element for each.
TEST(EngineErrorRows, OneEscapedValuePerLineInOrder) {
  EXPECT_EQ(engine_error_rows({}), "");
  // The second message has the quotes, angle brackets and ampersand that need escaping; the
  // backquote passes unchanged.
  EXPECT_EQ(engine_error_rows({"iperf3: error - unable to connect to server: Connection refused",
                               "iperf: unrecognized option `--bounceback-request' <&\"'>"}),
            "<div class=\"context-fact context-errors\"><dt>Engine errors</dt>"
            "<dd>iperf3: error - unable to connect to server: Connection refused</dd>"
            "<dd>iperf: unrecognized option `--bounceback-request&#x27; &lt;&amp;&quot;&#x27;&gt;</dd></div>");
}

// Both the name and the value are plain text on input; the arrow shows that characters outside
// ASCII are not turned into entities.
TEST(ContextFactRows, EscapedPairsInOrder) {
  EXPECT_EQ(context_fact_rows({}), "");
  EXPECT_EQ(context_fact_rows({{"Route", "A \u2192 <B>"}, {"Transport", "x&y"}}),
            "<div class=\"context-fact\"><dt>Route</dt><dd>A \u2192 &lt;B&gt;</dd></div>"
            "<div class=\"context-fact\"><dt>Transport</dt><dd>x&amp;y</dd></div>");
}

// The check is a single JSON object, which the test wraps in a list because the builder takes the
// whole list of checks.
struct CriteriaCase {
  const char* name;
  const char* check;
  const char* row;
};

class PassCriteriaTest : public ::testing::TestWithParam<CriteriaCase> {};

TEST_P(PassCriteriaTest, BuildsOneRow) {
  EXPECT_EQ(pass_criteria_rows(Json::array({parse_json(GetParam().check)})), GetParam().row);
}

// Numbers keep their JSON form here instead of three fixed decimals: 0.123, 99 and 95.0 appear as
// given. The unit follows after a space even when it is empty, hence "3.0 " in the cell. A null
// actual value reads "Not measured" without a unit, and a null limit turns the whole limit cell
// into one dash.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassCriteriaTest,
    ::testing::Values(
        CriteriaCase{"measured_and_passed",
                     R"({"label":"Average packet loss","actual":0.123,"limit":1.0,"operator":"\u2264","unit":"%","passed":true})",
                     "<tr><td>Average packet loss</td><td>0.123 %</td><td>\u2264 1.0 %</td><td>PASS</td></tr>"},
        CriteriaCase{"not_measured_has_no_unit",
                     R"({"label":"P95 RTT","actual":null,"limit":150.0,"operator":"\u2264","unit":"ms","passed":null})",
                     "<tr><td>P95 RTT</td><td>Not measured</td><td>\u2264 150.0 ms</td><td>NOT MEASURED</td></tr>"},
        CriteriaCase{"empty_unit_leaves_space",
                     R"({"label":"Outage count","actual":3.0,"limit":2.0,"operator":"\u2264","unit":"","passed":false})",
                     "<tr><td>Outage count</td><td>3.0 </td><td>\u2264 2.0 </td><td>REVIEW</td></tr>"},
        CriteriaCase{"missing_operator", R"({"label":"Availability","actual":99,"limit":95.0,"unit":"%","passed":true})",
                     "<tr><td>Availability</td><td>99 %</td><td> 95.0 %</td><td>PASS</td></tr>"},
        CriteriaCase{"not_measured_never_passes",
                     R"({"label":"Outage count","actual":null,"limit":2.0,"operator":"\u2264","unit":"","passed":true,
                         "measurement_status":"not-measured"})",
                     "<tr><td>Outage count</td><td>Not measured</td><td>\u2264 2.0 </td><td>NOT MEASURED</td></tr>"},
        // A direction the test asked for is measured or not, against no limit.
        CriteriaCase{"direction_without_limit",
                     R"({"label":"Reverse direction","actual":null,"limit":null,"operator":"","unit":"","passed":null,
                         "measurement_status":"not-measured"})",
                     "<tr><td>Reverse direction</td><td>Not measured</td><td>\u2014</td><td>NOT MEASURED</td></tr>"},
        CriteriaCase{"texts_escaped",
                     R"({"label":"<b>'x'</b>","actual":1.5,"limit":1.0,"operator":"\u2264","unit":"&","passed":false})",
                     "<tr><td>&lt;b&gt;&#x27;x&#x27;&lt;/b&gt;</td><td>1.5 &amp;</td><td>\u2264 1.0 &amp;</td>"
                     "<td>REVIEW</td></tr>"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty list and a null give the same single row, which spans the table's four columns so that
// the table is not left without a body.
TEST(PassCriteriaRows, NoCheckGivesFallbackRow) {
  EXPECT_EQ(pass_criteria_rows(Json::array()),
            "<tr><td colspan='4'>No applicable pass criteria were scored for this run.</td></tr>");
  EXPECT_EQ(pass_criteria_rows(Json()), "<tr><td colspan='4'>No applicable pass criteria were scored for this run.</td></tr>");
}

// A lone check outside a list and a list item that is no object are errors, not rows to be
// skipped, so a malformed summary cannot pass for one without criteria.
TEST(PassCriteriaRows, WrongShapesFail) {
  EXPECT_THROW(pass_criteria_rows(parse_json(R"({"label":"x"})")), Error);
  EXPECT_THROW(pass_criteria_rows(parse_json(R"(["x"])")), Error);
}

// The first two members of a spec are its id and title, and both are escaped, as the id ends up
// inside a quoted attribute. The key and unit do not show in the card. The canvas id is "chart-"
// followed by the spec's id, so code that looks a canvas up must build the same name.
TEST(ChartCards, OneArticlePerSpecWithEscapedTitle) {
  EXPECT_EQ(chart_cards({{"throughput", "Throughput over time", "bandwidth_mbps", "Mbps"},
                         {"x'y", "<b>A & B</b>", "k", "u"}}),
            "<article class='chart-card'><h3>Throughput over time</h3><canvas id='chart-throughput' width='1080' "
            "height='280'></canvas><p class='muted'>Values are shown only when emitted by the selected engine and "
            "profile.</p></article>"
            "<article class='chart-card'><h3>&lt;b&gt;A &amp; B&lt;/b&gt;</h3><canvas id='chart-x&#x27;y' "
            "width='1080' height='280'></canvas><p class='muted'>Values are shown only when emitted by the selected "
            "engine and profile.</p></article>");
}

// With no spec at all the reader gets a sentence in place of an empty section.
TEST(ChartCards, EmptyListGivesFallback) {
  EXPECT_EQ(chart_cards({}), "<p class='muted'>No applicable parsed measurements were available.</p>");
}

// The request is JSON text, and its member order counts, because the rows are expected in that
// order.
struct ConfigurationCase {
  const char* name;
  const char* request;
  const char* rows;
};

class ConfigurationRowsTest : public ::testing::TestWithParam<ConfigurationCase> {};

// A whole table body is compared, so an entry that should have been left out fails the case as
// surely as a missing one.
TEST_P(ConfigurationRowsTest, ShowsNonEmptyEntriesInOrder) {
  EXPECT_EQ(configuration_rows(parse_json(GetParam().request)), GetParam().rows);
}

// Emptiness goes by type: zero, negative zero, false, null, "", [] and {} are left out, but the
// texts "0" and "false" are not empty and stay. Transport is the exception and gets a row in each
// case: an empty one reads "Undefined" at its own place, an absent one is added at the end. A
// nested map is printed on one line with single-quoted keys, which escaping turns into &#x27;, and
// its numbers keep their form, 2 beside 50.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigurationRowsTest,
    ::testing::Values(
        ConfigurationCase{"no_request_gives_transport_only", "{}", "<tr><th>transport</th><td>Undefined</td></tr>"},
        ConfigurationCase{
            "empty_values_left_out",
            R"({"reply_size":0,"bounceback_period":0.0,"neg":-0.0,"trip_times":false,"tcp_window":"","fps":null,
                "list":[],"map":{},"text_zero":"0","text_false":"false","histograms":true,"port":5001,"interval":0.25})",
            "<tr><th>text_zero</th><td>0</td></tr><tr><th>text_false</th><td>false</td></tr>"
            "<tr><th>histograms</th><td>True</td></tr><tr><th>port</th><td>5001</td></tr>"
            "<tr><th>interval</th><td>0.25</td></tr><tr><th>transport</th><td>Undefined</td></tr>"},
        ConfigurationCase{"transport_keeps_its_place", R"({"engine":"iperf2","transport":"","port":5001})",
                          "<tr><th>engine</th><td>iperf2</td></tr><tr><th>transport</th><td>Undefined</td></tr>"
                          "<tr><th>port</th><td>5001</td></tr>"},
        ConfigurationCase{"given_transport_shown", R"({"transport":"Campus LAN"})",
                          "<tr><th>transport</th><td>Campus LAN</td></tr>"},
        ConfigurationCase{"whole_float_and_thresholds_map",
                          R"({"interval":1.0,"thresholds":{"max_loss_pct":2,"max_jitter_ms":50.0},"transport":"x"})",
                          "<tr><th>interval</th><td>1.0</td></tr><tr><th>thresholds</th><td>{&#x27;max_loss_pct&#x27;: 2, "
                          "&#x27;max_jitter_ms&#x27;: 50.0}</td></tr><tr><th>transport</th><td>x</td></tr>"},
        ConfigurationCase{"keys_and_values_escaped", R"({"<k>":"a<b&\"c'","transport":"<img src=x>"})",
                          "<tr><th>&lt;k&gt;</th><td>a&lt;b&amp;&quot;c&#x27;</td></tr>"
                          "<tr><th>transport</th><td>&lt;img src=x&gt;</td></tr>"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skymeter::report
