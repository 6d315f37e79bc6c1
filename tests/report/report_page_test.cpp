/*
 * Renders runs into the HTML report page and checks the page text, the constants embedded in its
 * script and the refusal of badly shaped input. Typically a summary and its metric records, read
 * from a fixture folder or built in the test, go through render_report_html, and a marker search
 * then cuts out the part to compare. The helpers that read rows and chart ids back as JSON depend
 * on the constants standing in the order rawRows, specs, offeredRaw, and on the opening words of
 * the chart script. The ReportPage tests take the two steps apart: the constructor prepares and
 * refuses, write sends the text to a sink. Tests share only constant data, so they can run in any
 * order.
 */
#include "report/report_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "report/report_assets.hpp"
#include "report_fixtures.hpp"

namespace skymeter::report {
namespace {

using testing::FixtureRun;
using testing::load_fixture_run;

// Each entry serves twice: as the folder name under the report test data and as the suffix of the
// generated test names. It may therefore hold only letters, digits and underscores, and must be
// unique.
const char* const FIXTURE_RUNS[] = {"voice_run", "parallel_quarter", "no_metrics", "no_offered", "server_listener", "hostile"};

// Returns the text after the first before marker, up to the next after marker. A marker that is
// not found gives a "<missing ...>" text instead of an exception, so a failed comparison prints
// which marker was absent. That text starts with '<', so a check that the part holds no '<' fails
// too instead of passing on an empty string.
std::string between(const std::string& page, const std::string& before, const std::string& after) {
  const auto start = page.find(before);
  if (start == std::string::npos) return "<missing " + before + ">";
  const auto end = page.find(after, start + before.size());
  if (end == std::string::npos) return "<missing " + after + ">";
  return page.substr(start + before.size(), end - start - before.size());
}

// Undoes the page's escaping, one entity kind per pass. "&amp;" must come last: the page text
// "&amp;lt;" stands for the literal "&lt;", and decoding the ampersand first would let a later
// pass turn it into "<".
std::string unescape_html(std::string text) {
  for (const auto& [entity, character] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#x27;", "'"}, {"&amp;", "&"}}) {
    std::string out;
    std::size_t position = 0;
    // The search goes on behind the entity in the old text and the result grows in a separate
    // string, so a replaced character is not scanned again in the same pass: "&amp;amp;" becomes
    // "&amp;", not "&".
    for (std::size_t found; (found = text.find(entity, position)) != std::string::npos; position = found + entity.size()) {
      out += text.substr(position, found - position) + character;
    }
    // Adds what follows the last entity. With no entity found, position is still 0 and the whole
    // text is copied unchanged.
    text = out + text.substr(position);
  }
  return text;
}

// Uses the overload that takes a list of records. The command is fixed, so a test that compares
// another call with this one has to pass the same command text.
std::string render(const FixtureRun& run) {
  return render_report_html(run.name, run.summary, run.metrics, "iperf -c 192.0.2.10 -u");
}

// Parses the embedded array back into JSON. The cut ends at the first ",specs=" behind the opening
// marker, so the rows of a test must not contain that text themselves.
Json raw_rows(const std::string& page) { return parse_json(between(page, "const rawRows=", ",specs=")); }

// Reads the first element of each chart's array, which is its id. The order of the page is kept,
// so comparing with a list checks the sequence of the charts as well as the choice.
std::vector<std::string> spec_ids(const std::string& page) {
  std::vector<std::string> ids;
  for (const Json& chart : parse_json(between(page, ",specs=", ",offeredRaw="))) ids.push_back(chart[0].get<std::string>());
  return ids;
}

// Builds a record for the one second that ends at the given time: an end of 10 gives a start of 9.
// By default only bandwidth is measured and the other measurements are null, so a test names just
// the members that matter to it.
Json interval_row(double end, const char* stream, Json extra = Json::object()) {
  Json row = {{"stream", stream}, {"interval_start_s", end - 1}, {"interval_end_s", end}, {"bandwidth_mbps", 5.0},
              {"rtt_ms", nullptr}, {"latency_mean_ms", nullptr}, {"loss_percent", nullptr}, {"jitter_ms", nullptr},
              {"is_summary", false}, {"raw_line", "line"}};
  // Assignment by key overwrites a default or adds a new member. This is how a case sets bandwidth
  // to null, or brings in pps and rps, which the base row lacks.
  for (auto& [key, value] : extra.items()) row[key] = value;
  return row;
}

// Compares the complete page byte for byte, so a change to the fixed markup, the wording or the
// order of the sections has to be repeated in the expected text. The style sheet and scripts are
// taken from their constants and may change without touching this test.
TEST(RenderReportHtml, EmptySummaryGivesTheCompleteSkeleton) {
  // A figure without a value is shown as this dash, not as zero, which would read as a measured
  // result.
  const std::string dash = "\u2014";
  std::string kpis;
  // The list follows the order of the tiles on the page, because the pieces are joined into one
  // string for the comparison.
  for (const char* label : {"Average throughput", "Rate attainment", "Average loss", "P95 jitter",
                            "Final server-report jitter", "P95 RTT", "Availability", "Outages", "Longest outage"}) {
    kpis += "<div class=\"kpi\"><span>" + std::string(label) + "</span><strong>" + dash + "</strong></div>";
  }
  const std::string expected =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width,initial-scale=1\">\n<title>a&lt;b&amp;c</title>" +
      std::string(THEME_SCRIPT) + std::string(STYLE_SHEET) +
      "</head><body><main>\n<div class=\"report-heading\"><div><h1>Skymeter Network Performance Report</h1><div "
      "class=\"muted\">a&lt;b&amp;c \u00b7 </div></div><div class=\"report-controls\"><label "
      "class=\"theme-picker\">Theme<select id=\"reportTheme\"><option value=\"system\">System default</option><option "
      "value=\"light\">Light</option><option value=\"dark\">Dark</option></select></label><label "
      "class=\"theme-picker\">Chart resolution<select id=\"reportChartResolution\"></select></label></div></div>\n"
      "<section class=\"card\"><h2>Run Summary</h2><h3>Test Context</h3><p class=\"context-narrative\">The source "
      "node ran a test. The test sent traffic.</p><dl class=\"context-facts\"><div class=\"context-fact\"><dt>Route"
      "</dt><dd>The source node</dd></div></dl><h3>Measured Results</h3><div class=\"grid\">" +
      kpis +
      "</div></section>\n<section class=\"card\"><h2>Assessment</h2><p>Result: <strong>NOT-SCORED</strong></p>"
      "<table><thead><tr><th>Check</th><th>Actual</th><th>Pass Criterion</th><th>Result</th></tr></thead><tbody>"
      "<tr><td colspan='4'>No applicable pass criteria were scored for this run.</td></tr></tbody></table>"
      "<p class=\"muted\"></p></section>\n<section class=\"card\"><h2>Findings for this run</h2><ul><li>No derived "
      "findings were available.</li></ul><p class=\"muted\">Findings describe observed transport behavior, not "
      "direct certification of the named real-world application.</p></section>\n<section class=\"card\"><h2>"
      "Universal charts</h2><div class=\"charts\"><p class='muted'>No applicable parsed measurements were "
      "available.</p></div></section>\n<section class=\"card\"><h2>Profile-specific charts \u2014 custom</h2><div "
      "class=\"charts\"><p class='muted'>No applicable parsed measurements were available.</p></div></section>\n"
      "<section class=\"card\"><h2>Test configuration</h2><table><tr><th>transport</th><td>Undefined</td></tr>"
      "</table></section>\n<section class=\"card\"><h2>Command</h2><pre>iperf -c &quot;x&quot; &amp;quot;</pre>"
      "</section>\n<section class=\"card\"><h2>Summary JSON</h2><pre>{}</pre></section>\n<script>\nconst "
      "rawRows=[],specs=[],offeredRaw=null,offered=offeredRaw===null?NaN:Number(offeredRaw),measuredDuration="
      "Number(null)||0,nativeInterval=Number(1)||1;" +
      std::string(CHART_SCRIPT) + "</script>\n</main></body></html>";
  // The name and the command hold characters that need escaping. The command also holds a
  // ready-made "&quot;", which has to come out as "&amp;quot;": the escaping does not take input
  // as already escaped, so the reader sees exactly what was passed.
  EXPECT_EQ(render_report_html("a<b&c", Json::object(), std::vector<Json>{}, "iperf -c \"x\" &quot;"), expected);
}

// These 23 characters are the end marker with which other tests cut out the script constants. If
// the script began differently, those tests would compare against a "<missing ...>" text, and this
// one tells why.
TEST(RenderReportHtml, ChartScriptHasItsFixedEnds) {
  EXPECT_EQ(CHART_SCRIPT.substr(0, 23), " let chartResolution=1;");
  EXPECT_EQ(CHART_SCRIPT.back(), '\n');
}

class FixtureRunTest : public ::testing::TestWithParam<const char*> {};

// Rendering twice and comparing shows that nothing depends on the clock, on random values or on
// state left by the first call. The lengths 16 and 31 are those of the expected opening and
// closing texts.
TEST_P(FixtureRunTest, SameRecordsGiveTheSameBytesWithoutCarriageReturns) {
  const FixtureRun run = load_fixture_run(GetParam());
  const std::string page = render(run);
  EXPECT_EQ(page, render(run));
  EXPECT_EQ(page.find('\r'), std::string::npos);
  EXPECT_EQ(page.substr(0, 16), "<!doctype html>\n");
  EXPECT_EQ(page.substr(page.size() - 31), "</script>\n</main></body></html>");
}

// The section is compared with two sources: the parsed summary written again by to_file_json, and
// the bytes of the fixture file. Both have to agree, so a fixture summary must be stored in
// exactly the layout to_file_json produces; reformatting it by hand breaks the second check.
TEST_P(FixtureRunTest, SummaryJsonSectionIsTheSummaryFile) {
  const FixtureRun run = load_fixture_run(GetParam());
  const std::string shown = unescape_html(between(render(run), "<h2>Summary JSON</h2><pre>", "</pre>"));
  EXPECT_EQ(shown, to_file_json(run.summary));
  EXPECT_EQ(shown, testing::read_fixture_text(std::string(GetParam()) + "/summary.json"));
}

// Scans the markup for tags outside a fixed list and for attributes that could load or send
// something, then searches the fixed style and scripts for ways to reach the network. A new
// element on the page has to be added to the list here.
TEST_P(FixtureRunTest, NothingLeavesThePage) {
  const std::string page = render(load_fixture_run(GetParam()));
  // The chart script is cut off because script text is not markup. The theme script and the style
  // sheet sit in the head and stay in this part, so a '<' inside their text would be read as the
  // start of a tag.
  const std::string markup = page.substr(0, page.find("<script>\nconst rawRows="));
  const std::set<std::string> own_tags = {"!doctype", "html", "head", "meta", "title", "script", "style", "body",
                                          "main", "div", "h1", "h2", "h3", "label", "select", "option", "section",
                                          "p", "dl", "dt", "dd", "table", "thead", "tbody", "tr", "th", "td", "ul",
                                          "li", "article", "canvas", "pre", "strong", "span"};
  for (std::size_t at = 0; (at = markup.find('<', at)) != std::string::npos; ++at) {
    const std::size_t close = markup.find('>', at);
    ASSERT_NE(close, std::string::npos);
    const std::string tag = markup.substr(at + 1, close - at - 1);
    // Reduces the tag to its name: "/div" loses the slash, and "meta charset=..." is cut at the
    // first space. A tag without attributes has no space, so the search finds nothing and the
    // whole text is kept.
    std::string name = tag.substr(tag[0] == '/' ? 1 : 0);
    name = name.substr(0, name.find_first_of(" >"));
    EXPECT_TRUE(own_tags.count(name)) << tag;
    for (const char* attribute : {"src=", "href=", "action=", "style="}) {
      EXPECT_EQ(tag.find(attribute), std::string::npos) << tag;
    }
  }
  // These are plain substring searches. The entry "//" therefore also rules out line comments in
  // the style sheet and the scripts, and "http" is refused even inside a string.
  for (const std::string_view fixed : {STYLE_SHEET, THEME_SCRIPT, CHART_SCRIPT}) {
    for (const char* outside : {"http", "//", "url(", "@import", "fetch(", "XMLHttpRequest", "sendBeacon",
                                "WebSocket", "import(", "new Image", "createElement(\"script"}) {
      EXPECT_EQ(std::string(fixed).find(outside), std::string::npos) << outside;
    }
  }
}

// Feeds the same records through a callback instead of a list and expects an identical page.
TEST_P(FixtureRunTest, VisitedMetricsGiveTheSamePageAsTheList) {
  const FixtureRun run = load_fixture_run(GetParam());
  int visits = 0;
  // Must be callable more than once, starting again at the first record each time, because the
  // page is built in several passes. The counter counts complete passes, not records.
  const MetricSource source = [&](const MetricVisitor& visit) {
    ++visits;
    for (const Json& metric : run.metrics) visit(metric);
  };
  EXPECT_EQ(render_report_html(run.name, run.summary, source, "iperf -c 192.0.2.10 -u"), render(run));
  // One visit chooses the charts, one writes the rows into the page; a one-way run needs no more.
  EXPECT_EQ(visits, 2);
}

// The generator replaces the default numeric suffixes with the folder name, so a failing test
// names its fixture.
INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureRunTest, ::testing::ValuesIn(FIXTURE_RUNS),
                         [](const auto& info) { return std::string(info.param); });

// Seven charts are expected: five general ones, among them delay, which appears only with
// round-trip or latency data, followed by the voice profile's loss and jitter. The canvas of a
// chart carries the chart's id behind "chart-".
TEST(RenderReportHtml, VoiceRunOffersItsProfileChartsAndFigures) {
  const std::string page = render(load_fixture_run("voice_run"));
  EXPECT_EQ(spec_ids(page),
            (std::vector<std::string>{"throughput", "delay", "outage", "distribution", "offered", "loss", "jitter"}));
  EXPECT_EQ(raw_rows(page).size(), 10u);
  EXPECT_NE(page.find("<h2>Profile-specific charts \u2014 Interactive voice / VoIP</h2>"), std::string::npos);
  EXPECT_NE(page.find("<canvas id='chart-jitter' width='1080' height='280'>"), std::string::npos);
  EXPECT_NE(page.find("<p>Result: <strong>PASS</strong></p>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"kpi\"><span>Cumulative loss</span><strong>0.750%</strong></div>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td>Outage count</td><td>0.0 </td><td>\u2264 1.0 </td><td>PASS</td></tr>"), std::string::npos);
  // The constant is in Mbps while the narrative below names the same rate as 64 Kbps.
  EXPECT_NE(page.find(",offeredRaw=0.064,"), std::string::npos);
  EXPECT_NE(page.find("measuredDuration=Number(10.0)||0,nativeInterval=Number(1)||1;"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"context-narrative\">Lab-A tested the planned destination Lab-B at 192.0.2.10 on "
                      "port 5001 using iPerf 2. The test sent forward-only UDP traffic using the Interactive voice / "
                      "VoIP profile at a target rate of 64 Kbps for 10 seconds, with measurements recorded every 1.0 "
                      "second.</p>"),
            std::string::npos);
}

// When a run has SUM rows, only those are embedded. Charting the single streams beside them would
// count the same traffic twice.
TEST(RenderReportHtml, ParallelRunChartsOnlyTheSumRows) {
  const std::string page = render(load_fixture_run("parallel_quarter"));
  const Json rows = raw_rows(page);
  ASSERT_EQ(rows.size(), 12u);
  for (const Json& row : rows) {
    EXPECT_EQ(row["stream"], "SUM");
    EXPECT_EQ(row["is_summary"], false);
  }
  // The first row ends at a quarter second, so fractional interval ends reach the page unrounded.
  EXPECT_EQ(rows[0]["interval_end_s"], 0.25);
  // The client's own rows of a forward test are what it sent, and their series is named so.
  EXPECT_NE(page.find("nativeInterval=Number(0.25)||1,seriesName=\"Sent\";"), std::string::npos);
  EXPECT_EQ(spec_ids(page), (std::vector<std::string>{"throughput", "outage", "distribution", "offered", "bulk"}));
  EXPECT_NE(page.find("<div class=\"kpi\"><span>Total sent</span><strong>3.20 MBytes sent</strong></div><div "
                      "class=\"kpi\"><span>Total received</span><strong>3.20 MBytes received</strong></div>"),
            std::string::npos);
}

TEST(RenderReportHtml, RunWithoutIntervalsHasNoCharts) {
  const std::string page = render(load_fixture_run("no_metrics"));
  // The offered rate comes from the summary, not from the records, so it is still embedded when
  // there are no rows to chart.
  EXPECT_NE(page.find("const rawRows=[],specs=[],offeredRaw=0.064,"), std::string::npos);
  EXPECT_NE(page.find("<h2>Universal charts</h2><div class=\"charts\"><p class='muted'>No applicable parsed "
                      "measurements were available.</p></div>"),
            std::string::npos);
  EXPECT_NE(page.find("<h2>Profile-specific charts \u2014 Custom</h2><div class=\"charts\"><p class='muted'>No "
                      "applicable parsed measurements were available.</p></div>"),
            std::string::npos);
  EXPECT_NE(page.find("<p>Result: <strong>INSUFFICIENT-DATA</strong></p>"), std::string::npos);
  EXPECT_NE(page.find("measuredDuration=Number(0)||0"), std::string::npos);
}

// The script tests for null before it converts, because Number(null) is 0 in JavaScript and an
// unknown rate would then look like an offered rate of zero. The "offered" chart stays in the list
// even without the rate.
TEST(RenderReportHtml, RunWithoutOfferedRateEmbedsNullAndNaN) {
  const std::string page = render(load_fixture_run("no_offered"));
  EXPECT_NE(page.find(",offeredRaw=null,offered=offeredRaw===null?NaN:Number(offeredRaw),"), std::string::npos);
  EXPECT_NE(page.find("<li>Criteria requiring review: Outage count.</li>"), std::string::npos);
  EXPECT_NE(page.find("<p>Result: <strong>REVIEW</strong></p>"), std::string::npos);
  EXPECT_EQ(spec_ids(page), (std::vector<std::string>{"throughput", "outage", "distribution", "offered", "burst"}));
}

// A listener gets its own assessment heading and the same profile charts as a custom run. Its rate
// attainment reads "Not applicable", which differs from the dash for a value that is merely
// absent.
TEST(RenderReportHtml, ServerRunUsesReceiverHeadingAndCustomCharts) {
  const std::string page = render(load_fixture_run("server_listener"));
  EXPECT_NE(page.find("<h2>Receiver-side assessment</h2>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Profile-specific charts \u2014 iPerf server listener</h2>"), std::string::npos);
  EXPECT_EQ(spec_ids(page), (std::vector<std::string>{"throughput", "outage", "distribution", "offered", "loss", "jitter"}));
  EXPECT_NE(page.find("<dt>Started</dt><dd>2025-03-08 07:00:00 UTC</dd>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"kpi\"><span>Rate attainment</span><strong>Not applicable</strong></div>"),
            std::string::npos);
}

// Puts markup into the run name, the command, the summary and the records, then checks both
// directions: nothing becomes live markup, and nothing is lost, since each text can still be found
// in escaped form.
TEST(RenderReportHtml, HostileTextAppearsLiterallyAndInjectsNothing) {
  const FixtureRun run = load_fixture_run("hostile");
  const std::string page =
      render_report_html("run<script>x</script>", run.summary, run.metrics, "iperf -c \"</pre><script>\" &amp;");
  // Nothing in the embedded data can end the script element or open a comment or script inside it.
  EXPECT_EQ(between(page, "const rawRows=", " let chartResolution=1;").find('<'), std::string::npos);
  for (const char* opener : {"</", "<!--", "<script"}) EXPECT_EQ(std::string(CHART_SCRIPT).find(opener), std::string::npos);
  // Counts the literal opening tag over the whole page. The run name and the command both contain
  // one, so unescaped output would raise the count above two.
  std::size_t script_tags = 0;
  for (std::size_t at = 0; (at = page.find("<script>", at)) != std::string::npos; ++at) ++script_tags;
  EXPECT_EQ(script_tags, 2u);  // the theme script and the chart script
  EXPECT_NE(page.find("<title>run&lt;script&gt;x&lt;/script&gt;</title>"), std::string::npos);
  EXPECT_NE(page.find("<pre>iperf -c &quot;&lt;/pre&gt;&lt;script&gt;&quot; &amp;amp;</pre>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"muted\">&lt;/p&gt;&lt;script&gt;window.__injected=5&lt;/script&gt;</p>"),
            std::string::npos);
  EXPECT_NE(page.find("<th>transport</th><td>&lt;img src=x onerror=&quot;window.__injected=2&quot;&gt;</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<span>&lt;script&gt;window.__injected=4&lt;/script&gt;</span>"), std::string::npos);

  // Parsing the embedded rows gives back the original raw lines, so the escaping changes only the
  // spelling and not the data. Comparing by index works because all three records are charted in
  // their given order.
  const Json rows = raw_rows(page);
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t index = 0; index < rows.size(); ++index) EXPECT_EQ(rows[index]["raw_line"], run.metrics[index]["raw_line"]);
  EXPECT_NE(page.find("window.__injected=1\\u003c/script\\u003e"), std::string::npos);
  // U+2028 and U+2029 are valid inside JSON strings but ended the line in older JavaScript string
  // literals, so they are written as escapes. The closing tag in capitals matters because HTML tag
  // names ignore case.
  EXPECT_NE(page.find("\\u2028\\u2029 \\u007f \\u0026 \\u003c/SCRIPT \\u003e"), std::string::npos);
}

TEST(ScriptJson, CompactAsciiAndSafeInsideAScriptElement) {
  const Json value = parse_json(
      R"({"b":"caf\u00e9 \ud83d\ude00","a":[1,-2,0.1,1.0,1e-05,1e+16,1000000000000000.0,true,null],
         "t":"\"\\/\b\f\n\r\t\u0001","x":"</script><!--&>"})");
  EXPECT_EQ(script_json(value),
            R"({"b":"caf\u00e9 \ud83d\ude00","a":[1,-2,0.1,1.0,1e-05,1e+16,1000000000000000.0,true,null],)"
            R"("t":"\"\\/\b\f\n\r\t\u0001","x":"\u003c/script\u003e\u003c!--\u0026\u003e"})");
  // These three are not standard JSON, but they are valid JavaScript expressions, and the output
  // is placed in a script.
  EXPECT_EQ(script_json(parse_json("[NaN,Infinity,-Infinity]")), "[NaN,Infinity,-Infinity]");
}

// One set of records with the number of rows that should reach the page and the ids of the charts,
// in page order.
struct ChartRowCase {
  const char* name;
  std::vector<Json> metrics;
  std::size_t rows;
  std::vector<std::string> specs;
};

class ChartRowsTest : public ::testing::TestWithParam<ChartRowCase> {};

// The voice profile is used because it can add loss and jitter, so the cases also show whether
// those charts depend on data in the rows that were kept.
TEST_P(ChartRowsTest, ChoosesRowsAndCharts) {
  const Json summary = parse_json(R"({"request":{"profile_id":"voice"}})");
  const std::string page = render_report_html("run", summary, GetParam().metrics, "");
  EXPECT_EQ(raw_rows(page).size(), GetParam().rows);
  EXPECT_EQ(spec_ids(page), GetParam().specs);
}

// A row is charted unless it is a summary line or has null bandwidth; once a sum row exists, in
// either letter case, the other streams go. In lower_case_sum_counts three records shrink to one:
// stream 4 is dropped though its second has no sum row, and stream 3 takes its loss value along,
// so there is no loss chart. Zero counts as data: an RTT of 0 brings the delay chart and a loss of
// 0.0 the loss chart. Missing members act as null, and is_summary 0 as false.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChartRowsTest,
    ::testing::Values(
        ChartRowCase{"summary_line_never_charted",
                     {interval_row(10, "3", {{"is_summary", true}, {"rtt_ms", 5.0}}),
                      interval_row(1, "3", {{"bandwidth_mbps", nullptr}, {"loss_percent", 1.0}})},
                     0,
                     {}},
        ChartRowCase{"lower_case_sum_counts",
                     {interval_row(1, "3", {{"loss_percent", 1.0}}), interval_row(1, "sum"), interval_row(2, "4")},
                     1,
                     {"throughput", "outage", "distribution", "offered"}},
        ChartRowCase{"null_stream_is_no_sum",
                     {interval_row(1, "3"), interval_row(2, "3", {{"stream", nullptr}, {"jitter_ms", 0.5}})},
                     2,
                     {"throughput", "outage", "distribution", "offered", "jitter"}},
        ChartRowCase{"zero_rtt_counts_as_delay_data",
                     {interval_row(1, "3", {{"rtt_ms", 0}}), interval_row(2, "3")},
                     2,
                     {"throughput", "delay", "outage", "distribution", "offered"}},
        ChartRowCase{"latency_alone_gives_delay",
                     {interval_row(1, "3", {{"latency_mean_ms", 1.5}, {"loss_percent", 0.0}})},
                     1,
                     {"throughput", "delay", "outage", "distribution", "offered", "loss"}},
        ChartRowCase{"absent_members_count_as_null",
                     {Json{{"bandwidth_mbps", 1.0}}, Json{{"bandwidth_mbps", 2.0}, {"is_summary", 0}}},
                     2,
                     {"throughput", "outage", "distribution", "offered"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The specs list only the charts that follow the general ones, and the heading is given as it
// appears in the page, already escaped.
struct ProfileChartsCase {
  const char* name;
  const char* request;
  std::vector<std::string> specs;
  const char* heading;
};

class ProfileChartsTest : public ::testing::TestWithParam<ProfileChartsCase> {};

// One row carries loss, jitter, pps and rps together, so a chart missing from the result was left
// out by the profile and not for lack of data.
TEST_P(ProfileChartsTest, OffersTheProfileCharts) {
  const std::vector<Json> metrics = {interval_row(
      1, "1", {{"loss_percent", 0.0}, {"jitter_ms", 1.0}, {"pps", 50.0}, {"rps", 10.0}})};
  const Json summary = {{"request", parse_json(GetParam().request)}};
  const std::string page = render_report_html("run", summary, metrics, "");
  std::vector<std::string> ids = spec_ids(page);
  // Removes throughput, outage, distribution and offered. There are exactly four because the row
  // has neither RTT nor latency; adding either would bring in the delay chart and shift the
  // profile's charts by one.
  ids.erase(ids.begin(), ids.begin() + 4);
  EXPECT_EQ(ids, GetParam().specs);
  EXPECT_NE(page.find(std::string("<h2>Profile-specific charts \u2014 ") + GetParam().heading + "</h2>"),
            std::string::npos);
}

// The heading takes the profile name, then the id, then "custom", and a blank text counts as
// absent. The ids "server" and "x" have no chart set of their own here and get the custom one,
// loss and jitter. Profiles choose narrowly: hd_stream shows no jitter although the row has it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileChartsTest,
    ::testing::Values(
        ProfileChartsCase{"voice", R"({"profile_id":"voice"})", {"loss", "jitter"}, "voice"},
        ProfileChartsCase{"video_conference", R"({"profile_id":"video_conference","profile_name":"Video"})",
                          {"loss", "jitter", "direction"}, "Video"},
        ProfileChartsCase{"hd_stream", R"({"profile_id":"hd_stream"})", {"loss"}, "hd_stream"},
        ProfileChartsCase{"telemetry", R"({"profile_id":"telemetry"})", {"delivery", "loss"}, "telemetry"},
        ProfileChartsCase{"c2_responsiveness", R"({"profile_id":"c2_responsiveness"})", {"responses"},
                          "c2_responsiveness"},
        ProfileChartsCase{"web_burst", R"({"profile_id":"web_burst"})", {"burst"}, "web_burst"},
        ProfileChartsCase{"bulk", R"({"profile_id":"bulk"})", {"bulk"}, "bulk"},
        ProfileChartsCase{"server_takes_custom", R"({"profile_id":"server"})", {"loss", "jitter"}, "server"},
        ProfileChartsCase{"no_profile_is_custom", R"({})", {"loss", "jitter"}, "custom"},
        ProfileChartsCase{"blank_profile_is_custom", R"({"profile_id":"","profile_name":""})", {"loss", "jitter"},
                          "custom"},
        ProfileChartsCase{"escaped_heading", R"({"profile_id":"x","profile_name":"<A & B>"})", {"loss", "jitter"},
                          "&lt;A &amp; B&gt;"}),
    [](const auto& info) { return std::string(info.param.name); });

// The searched text runs from the end of a heading to the start of "Test configuration", which
// ties the placeholder to the profile section. The charts section before it has the same wording
// when it is empty.
TEST(RenderReportHtml, NoJitterOrLossLeavesTheVoiceSectionEmpty) {
  const Json summary = parse_json(R"({"request":{"profile_id":"voice"}})");
  const std::string page = render_report_html("run", summary, std::vector<Json>{interval_row(1, "1")}, "");
  EXPECT_NE(page.find("</h2><div class=\"charts\"><p class='muted'>No applicable parsed measurements were "
                      "available.</p></div></section>\n<section class=\"card\"><h2>Test configuration"),
            std::string::npos);
}

// The expected text starts right after ",offeredRaw=" and ends where the chart script begins, so
// it covers the remaining constants with their punctuation.
struct ScriptConstantCase {
  const char* name;
  const char* summary;
  const char* expected;
};

class ScriptConstantsTest : public ::testing::TestWithParam<ScriptConstantCase> {};

TEST_P(ScriptConstantsTest, WritesTheConstants) {
  const std::string page = render_report_html("run", parse_json(GetParam().summary), std::vector<Json>{}, "");
  EXPECT_EQ(between(page, ",offeredRaw=", " let chartResolution=1;"), GetParam().expected);
}

// An interval of zero or null is replaced by 1 before the page is written, while 0.5 and 1.0 pass
// through with their spelling kept. The text interval stays a JSON string with its angle brackets
// escaped; in the browser Number gives NaN for it and "||1" then yields 1. With no rows and no run
// type, no series name follows.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptConstantsTest,
    ::testing::Values(
        ScriptConstantCase{"interval_half", R"({"request":{"interval":0.5}})",
                           "null,offered=offeredRaw===null?NaN:Number(offeredRaw),measuredDuration=Number(null)||0,"
                           "nativeInterval=Number(0.5)||1;"},
        ScriptConstantCase{"interval_whole_float", R"({"request":{"interval":1.0},"overall":{"measured_duration_s":12.5}})",
                           "null,offered=offeredRaw===null?NaN:Number(offeredRaw),measuredDuration=Number(12.5)||0,"
                           "nativeInterval=Number(1.0)||1;"},
        ScriptConstantCase{"interval_zero", R"({"request":{"interval":0},"overall":{"offered_rate_mbps":10.0}})",
                           "10.0,offered=offeredRaw===null?NaN:Number(offeredRaw),measuredDuration=Number(null)||0,"
                           "nativeInterval=Number(1)||1;"},
        ScriptConstantCase{"interval_null", R"({"request":{"interval":null},"overall":{"offered_rate_mbps":null}})",
                           "null,offered=offeredRaw===null?NaN:Number(offeredRaw),measuredDuration=Number(null)||0,"
                           "nativeInterval=Number(1)||1;"},
        ScriptConstantCase{"hostile_interval_text", R"({"request":{"interval":"</script>"}})",
                           "null,offered=offeredRaw===null?NaN:Number(offeredRaw),measuredDuration=Number(null)||0,"
                           "nativeInterval=Number(\"\\u003c/script\\u003e\")||1;"}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is shown in capitals although the summary has it in lower case. The time appears
// twice: unchanged under the title, and as "2025-01-02 03:04:05 UTC" in the test context.
TEST(RenderReportHtml, AssessmentHeadingResultAndNote) {
  const Json summary = parse_json(
      R"({"generated_at_utc":"2025-01-02T03:04:05Z","assessment":{"result":"insufficient-data","kind":"receiver-side",
          "checks":[],"note":"Note & more"}})");
  const std::string page = render_report_html("r", summary, std::vector<Json>{}, "");
  EXPECT_NE(page.find("<div class=\"muted\">r \u00b7 2025-01-02T03:04:05Z</div>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Receiver-side assessment</h2><p>Result: <strong>INSUFFICIENT-DATA</strong></p>"),
            std::string::npos);
  EXPECT_NE(page.find("<p class=\"muted\">Note &amp; more</p></section>"), std::string::npos);
  EXPECT_NE(page.find("<dt>Started</dt><dd>2025-01-02 03:04:05 UTC</dd>"), std::string::npos);
}

// Each summary has one part of the wrong type, from the document itself down to a single check,
// and each must raise Error instead of giving a partial page. The last call does the same with a
// record that is a list and not an object.
TEST(RenderReportHtml, WrongShapesFailWithoutAPage) {
  const std::vector<Json> none;
  for (const char* summary : {R"([])", R"({"request":["x"]})", R"({"overall":"x"})", R"({"assessment":3})",
                              R"({"assessment":{"checks":{"a":1}}})", R"({"assessment":{"checks":[1]}})"}) {
    EXPECT_THROW(render_report_html("r", parse_json(summary), none, ""), Error) << summary;
  }
  EXPECT_THROW(render_report_html("r", Json::object(), std::vector<Json>{Json::array()}, ""), Error);
}

// A page that cannot be made fails while it is prepared, so its file is never begun.
TEST(ReportPage, WrongShapesFailBeforeAnythingIsWritten) {
  // This source supplies no records, so the refusal has to come from the summary alone.
  const MetricSource none;
  for (const char* summary : {R"([])", R"({"request":["x"]})", R"({"assessment":{"checks":[1]}})"}) {
    // Only the constructor runs here and write is not called, so the exception can come from
    // nowhere but the preparation.
    EXPECT_THROW(ReportPage("r", parse_json(summary), none, ""), Error) << summary;
  }
  // The first record is valid and the second is not, so preparation has to look at the records
  // beyond the first to refuse the page.
  const std::vector<Json> listed = {interval_row(1, "1"), Json::array()};
  const MetricSource not_a_record = [&](const MetricVisitor& visit) {
    for (const Json& metric : listed) visit(metric);
  };
  EXPECT_THROW(ReportPage("r", Json::object(), not_a_record, ""), Error);
}

// The rows of a long run reach the page's sink one at a time, never as one text.
TEST(ReportPage, RowsAreWrittenOneByOne) {
  // A sink that joins the pieces into the full page and remembers the length of the longest one.
  // The text is copied during the call, so the view need not outlive it.
  struct Pieces final : TextSink {
    void write(std::string_view text) override {
      page.append(text);
      largest = std::max(largest, text.size());
    }
    std::string page;
    std::size_t largest = 0;
  };
  std::vector<Json> metrics;
  for (int second = 1; second <= 3000; ++second) metrics.push_back(interval_row(second, "5"));
  const MetricSource source = [&](const MetricVisitor& visit) {
    for (const Json& metric : metrics) visit(metric);
  };
  Pieces pieces;
  // The page reads its records through a lambda that refers to the metrics vector, so the vector
  // has to live until write has returned.
  ReportPage("r", Json::object(), source, "").write(pieces);
  EXPECT_EQ(pieces.page, render_report_html("r", Json::object(), metrics, ""));
  EXPECT_EQ(raw_rows(pieces.page).size(), 3000u);
  // The longest piece must be under a tenth of the page. With 3000 rows the row data dominates, so
  // writing it as one text would break the limit. The fixed pieces, such as the chart script, are
  // held to the same limit.
  EXPECT_LT(pieces.largest * 10, pieces.page.size());
}

// Unlike the refused shapes above, a metric_status that is a plain string does not stop the page.
// The second summary shows that a null request, an empty overall object and an empty list for the
// assessment are accepted too.
TEST(RenderReportHtml, MetricStatusOfTheWrongShapeIsIgnored) {
  const Json summary = parse_json(R"({"overall":{"metric_status":"broken"}})");
  EXPECT_NO_THROW(render_report_html("r", summary, std::vector<Json>{}, ""));
  const Json blank = parse_json(R"({"request":null,"overall":{},"assessment":[]})");
  EXPECT_NO_THROW(render_report_html("r", blank, std::vector<Json>{}, ""));
}

// The second line contains angle brackets, an ampersand and quotes, so showing these errors also
// tests their escaping.
const std::vector<std::string> REFUSED_ERRORS = {"iperf3: error - unable to connect to server: Connection refused",
                                                 "iperf3: error - <control> & \"stuff\""};

// A failed run's test context says why it failed and shows the engine's own error lines.
TEST(RenderReportHtml, FailedRunSaysWhyInItsTestContext) {
  // The failure reason is turned into a sentence with the code kept in brackets, and that sentence
  // takes the place of the one about the traffic that was sent.
  const Json summary = parse_json(R"({"status":"failed","exit_code":1,"request":{"source_node":"Lab-A",
      "destination":"192.0.2.10","port":5201,"engine_label":"iPerf 3","test_mode":"adhoc","protocol":"tcp",
      "direction":"one_way"},"failure_reason":"server_unavailable"})");
  const std::string page = render_report_html("r", summary, std::vector<Json>{}, "", REFUSED_ERRORS);
  EXPECT_EQ(between(page, "<p class=\"context-narrative\">", "</p>"),
            "Lab-A tested the ad hoc destination 192.0.2.10 on port 5201 using iPerf 3. The test failed because the "
            "server could not be reached (server_unavailable).");
  // The error lines share one block after the ordinary facts, with one dd for each line in the
  // order given.
  EXPECT_EQ(between(page, "<dl class=\"context-facts\">", "</dl>"),
            "<div class=\"context-fact\"><dt>Route</dt><dd>Lab-A \u2192 192.0.2.10:5201</dd></div>"
            "<div class=\"context-fact\"><dt>Mode</dt><dd>Ad Hoc \u00b7 iPerf 3</dd></div>"
            "<div class=\"context-fact\"><dt>Traffic</dt><dd>TCP \u00b7 Forward only</dd></div>"
            "<div class=\"context-fact context-errors\"><dt>Engine errors</dt>"
            "<dd>iperf3: error - unable to connect to server: Connection refused</dd>"
            "<dd>iperf3: error - &lt;control&gt; &amp; &quot;stuff&quot;</dd></div>");
}

// Only a failed run shows them: every other run's page is what it was without them.
TEST(RenderReportHtml, EngineErrorsOfARunThatDidNotFailAreNotShown) {
  for (const char* name : {"voice_run", "server_listener", "hostile"}) {
    const FixtureRun run = load_fixture_run(name);
    // Guards the comparison below: for a failed fixture the two pages would differ because the
    // errors are shown.
    ASSERT_NE(run.summary["status"], "failed");
    EXPECT_EQ(render_report_html(run.name, run.summary, run.metrics, "c", REFUSED_ERRORS),
              render_report_html(run.name, run.summary, run.metrics, "c"))
        << name;
  }
  const Json failed = parse_json(R"({"status":"failed","exit_code":1})");
  // A failed run without error lines gets no heading for them, so the page does not show an empty
  // block.
  EXPECT_EQ(render_report_html("r", failed, std::vector<Json>{}, "").find("Engine errors"), std::string::npos);
}

// A run that lacks a required measurement shows the engine's lines as a failed one does: a return
// listener that could not be opened explains a missing direction.
TEST(RenderReportHtml, RunThatLacksAMeasurementShowsTheEngineErrors) {
  // The run completed with exit code 0, so the insufficient-data result is what brings the error
  // lines into the page.
  const Json summary = parse_json(R"({"status":"completed","exit_code":0,"request":{"direction":"dual"},
      "assessment":{"result":"insufficient-data","checks":[]}})");
  const std::string page =
      render_report_html("r", summary, std::vector<Json>{}, "", {"listener bind failed: Address already in use"});
  EXPECT_NE(page.find("<div class=\"context-fact context-errors\"><dt>Engine errors</dt>"
                      "<dd>listener bind failed: Address already in use</dd></div>"),
            std::string::npos);
}

// The request and the rows together decide the name. An expected constant of just ";" means that
// no series name is written.
struct SeriesNameCase {
  const char* name;
  Json request;
  std::vector<Json> metrics;
  const char* constant;  // what follows nativeInterval's
};

class SeriesNameTest : public ::testing::TestWithParam<SeriesNameCase> {};

// The one series of a run's charts is named for the side whose rows it draws.
TEST_P(SeriesNameTest, NamesWhatTheRowsCount) {
  Json summary = Json::object();
  summary["request"] = GetParam().request;
  // Set as an integer because the marker below is "Number(1)||1"; a value of 1.0 would be written
  // as "Number(1.0)" and the marker would not be found.
  summary["request"]["interval"] = 1;
  const std::string page = render_report_html("r", summary, GetParam().metrics, "");
  EXPECT_EQ(between(page, "nativeInterval=Number(1)||1", " let chartResolution=1;"), GetParam().constant);
}

// Only a client's forward rows are named "Sent". Three things prevent it: a reverse direction, a
// stream id with a leading star even when no direction is given, and rows with a packet total,
// which count datagrams that arrived. A listener's rows and a run without rows get no name either.
INSTANTIATE_TEST_SUITE_P(
    Runs, SeriesNameTest,
    ::testing::Values(
        SeriesNameCase{"ForwardClientSent", {{"run_type", "client"}, {"direction", "one_way"}},
                       {interval_row(1, "5"), interval_row(2, "5")}, ",seriesName=\"Sent\";"},
        SeriesNameCase{"ReverseClientReceived", {{"run_type", "client"}, {"direction", "reverse"}},
                       {interval_row(1, "5"), interval_row(2, "5")}, ";"},
        SeriesNameCase{"ReversedIperf2StreamReceived", {{"run_type", "client"}},
                       {interval_row(1, "*1"), interval_row(2, "*1")}, ";"},
        SeriesNameCase{"UdpRowsThatCountDatagramsReceived", {{"run_type", "client"}, {"direction", "one_way"}},
                       {interval_row(1, "5", {{"total_packets", 10}}), interval_row(2, "5", {{"total_packets", 10}})},
                       ";"},
        SeriesNameCase{"ListenerReceived", {{"run_type", "server"}}, {interval_row(1, "5")}, ";"},
        SeriesNameCase{"NoRowsNoName", {{"run_type", "client"}}, {}, ";"}),
    [](const auto& info) { return std::string(info.param.name); });

// A UDP sender's rows say nothing of what arrived: without an availability there is no timeline of it.
TEST(RenderReportHtml, NoOutageTimelineWhereAvailabilityWasNotMeasured) {
  // The same rows are rendered twice and only the availability status changes, so the outage chart
  // comes and goes through the summary alone.
  const std::vector<Json> metrics = {interval_row(1, "5"), interval_row(2, "5")};
  Json summary = {{"request", {{"run_type", "client"}, {"protocol", "udp"}}},
                  {"overall", {{"metric_status", {{"availability", "not-measured"}}}}}};
  EXPECT_EQ(spec_ids(render_report_html("r", summary, metrics, "")),
            (std::vector<std::string>{"throughput", "distribution", "offered"}));
  summary["overall"]["metric_status"]["availability"] = "measured";
  EXPECT_EQ(spec_ids(render_report_html("r", summary, metrics, "")),
            (std::vector<std::string>{"throughput", "outage", "distribution", "offered"}));
}

// Where the far end's report told what arrived, the charts draw it, not what this end sent.
TEST(RenderReportHtml, FarEndsIntervalsAreChartedInPlaceOfTheSendersRows) {
  // For each of three seconds there is a row of this end and a copy marked as the far end's. Both
  // read 0.064 Mbps except in the middle second, where the far end received nothing and reads 0.0.
  // That one value shows which rows were charted.
  std::vector<metrics::Metric> kept;
  for (int second = 0; second < 3; ++second) {
    metrics::Metric own;
    own.stream = "5";
    own.interval_start_s = second;
    own.interval_end_s = second + 1;
    own.interval_duration_s = 1.0;
    own.bandwidth_bps = 64000.0;
    own.bandwidth_mbps = 0.064;
    own.use = metrics::RowUse::sample;
    metrics::Metric far = own;
    far.use = metrics::RowUse::far_sample;
    far.total_packets = second == 1 ? 0 : 50;
    far.lost_packets = 0;
    far.bandwidth_mbps = second == 1 ? 0.0 : 0.064;
    kept.push_back(own);
    kept.push_back(far);
  }
  // Hands over typed metrics through a MetricView instead of JSON records, so this source
  // exercises the other form a visitor accepts. The view is a temporary that exists only during
  // the visit.
  const MetricSource source = [&kept](const MetricVisitor& visit) {
    for (const auto& metric : kept) visit(MetricView(metric));
  };
  const Json summary = {{"request", {{"run_type", "client"}, {"direction", "one_way"}, {"interval", 1}}}};
  const std::string page = render_report_html("r", summary, source, "");
  std::vector<double> charted;
  for (const Json& row : raw_rows(page)) charted.push_back(row["bandwidth_mbps"].get<double>());
  // Three of the six rows are kept. The sender's own rows would have given 0.064 three times.
  EXPECT_EQ(charted, (std::vector<double>{0.064, 0.0, 0.064}));
  // No "Sent" name is written although this is a forward client run, because the charted rows
  // count what was received.
  EXPECT_EQ(between(page, "nativeInterval=Number(1)||1", " let chartResolution=1;"), ";");
}

// A one-second row with a direction label; the given rate replaces the default of 5.0 Mbps.
Json bidirectional_row(const char* stream, const char* label, double end, double mbps) {
  return interval_row(end, stream, {{"direction_label", label}, {"bandwidth_mbps", mbps}});
}

// A run whose rows show both directions embeds them direction by direction, each labelled for
// this end, after the six constants of every page.
TEST(RenderReportHtml, BidirectionalRunEmbedsEachDirection) {
  // The records alternate between directions as 9, 1, 8, 2 and are embedded grouped as 9, 8, 1, 2.
  // The client's TX-C label becomes "Sent" and RX-C becomes "Received". The offered 20.0 Mbps
  // appears as 10.0 for each direction, and the 2 behind it matches the two rows each one has.
  const Json summary = parse_json(R"({"request":{"direction":"full_duplex","interval":1,"profile_id":"bulk"},
      "overall":{"offered_rate_mbps":20.0,"measured_duration_s":2.0}})");
  const std::vector<Json> metrics = {bidirectional_row("5", "TX-C", 1, 9.0), bidirectional_row("7", "RX-C", 1, 1.0),
                                     bidirectional_row("5", "TX-C", 2, 8.0), bidirectional_row("7", "RX-C", 2, 2.0)};
  const std::string page = render_report_html("r", summary, metrics, "");
  std::vector<double> charted;
  for (const Json& row : raw_rows(page)) charted.push_back(row["bandwidth_mbps"].get<double>());
  EXPECT_EQ(charted, (std::vector<double>{9.0, 8.0, 1.0, 2.0}));
  EXPECT_NE(page.find(",measuredDuration=Number(2.0)||0,nativeInterval=Number(1)||1,directions=[[\"Sent\",10.0,2],"
                      "[\"Received\",10.0,2]]; let chartResolution=1;"),
            std::string::npos);
  // Two directions do not add charts: the ids are those of a one-way bulk run.
  EXPECT_EQ(spec_ids(page), (std::vector<std::string>{"throughput", "outage", "distribution", "offered", "bulk"}));
}

}  // namespace
}  // namespace skymeter::report
