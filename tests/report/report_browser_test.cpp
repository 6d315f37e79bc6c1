// Renders fixture reports in headless Chromium and checks what the reader sees: the scripts run
// without errors, every chart is drawn, the theme choice is stored and survives a reload, and the
// page asks for nothing from elsewhere. Skipped when Chromium is not installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "capture_runs.hpp"
#include "report/report_page.hpp"
#include "report_fixtures.hpp"

namespace skymeter::report {
namespace {

namespace fs = std::filesystem;
using testing::FixtureRun;
using testing::load_fixture_run;

// Collects script errors from the very start of the page, and the texts written on each canvas with,
// for the latest drawing, the box each label covers in the canvas's pixels by the canvas's own text
// metrics and transform; a "shot" query stores a theme first.
constexpr const char* HEAD_PROBE = R"(<script>window.__probeErrors=[];
window.addEventListener("error",e=>window.__probeErrors.push(String(e.message)));
window.addEventListener("unhandledrejection",e=>window.__probeErrors.push(String(e.reason)));
window.__canvasTexts={};window.__canvasLabels={};const __fillText=CanvasRenderingContext2D.prototype.fillText;
const __clearRect=CanvasRenderingContext2D.prototype.clearRect;
CanvasRenderingContext2D.prototype.clearRect=function(){window.__canvasLabels[this.canvas.id]=[];return __clearRect.apply(this,arguments);};
CanvasRenderingContext2D.prototype.fillText=function(text,x,y,maxWidth){const id=this.canvas.id;
(window.__canvasTexts[id]=window.__canvasTexts[id]||[]).push(String(text));
const m=this.measureText(String(text)),squeeze=maxWidth!==undefined&&m.width>maxWidth?maxWidth/m.width:1,t=this.getTransform();
const corners=[[-m.actualBoundingBoxLeft*squeeze,-m.actualBoundingBoxAscent],[m.actualBoundingBoxRight*squeeze,m.actualBoundingBoxDescent],
 [-m.actualBoundingBoxLeft*squeeze,m.actualBoundingBoxDescent],[m.actualBoundingBoxRight*squeeze,-m.actualBoundingBoxAscent]]
 .map(([dx,dy])=>[t.a*(x+dx)+t.c*(y+dy)+t.e,t.b*(x+dx)+t.d*(y+dy)+t.f]);
const xs=corners.map(c=>c[0]),ys=corners.map(c=>c[1]);
if(m.actualBoundingBoxLeft+m.actualBoundingBoxRight>0)(window.__canvasLabels[id]=window.__canvasLabels[id]||[]).push({text:String(text),x:t.a*x+t.c*y+t.e,y:t.b*x+t.d*y+t.f,
 left:Math.min(...xs),right:Math.max(...xs),top:Math.min(...ys),bottom:Math.max(...ys)});
return __fillText.apply(this,arguments);};
const shot=new URLSearchParams(location.search).get("shot");if(shot)localStorage.setItem("orbitline-iperf-theme",shot);
</script>)";

// Runs after the chart script. On the first load it inspects the page, chooses the dark theme and
// reloads; on the second it records the theme the page opened with and writes everything out.
constexpr const char* TAIL_PROBE = R"(<script>(function(){
if(new URLSearchParams(location.search).get("shot"))return;
const root=document.documentElement,themeSelect=document.getElementById("reportTheme");
const hex=t=>{t=t.trim().replace("#","");if(t.length===3)t=t.split("").map(c=>c+c).join("");return[0,2,4].map(i=>parseInt(t.substr(i,2),16));};
const pixels=c=>{const d=c.getContext("2d").getImageData(0,0,c.width,c.height).data;
 const p=hex(getComputedStyle(root).getPropertyValue("--primary"));let drawn=0,primary=0;
 for(let i=0;i<d.length;i+=4){if(d[i+3]>0)drawn++;if(d[i+3]>200&&Math.abs(d[i]-p[0])<8&&Math.abs(d[i+1]-p[1])<8&&Math.abs(d[i+2]-p[2])<8)primary++;}
 return{id:c.id,drawn:drawn,primary:primary};};
const theme=()=>({mode:root.getAttribute("data-mode"),theme:root.getAttribute("data-theme"),select:themeSelect.value,
 stored:localStorage.getItem("orbitline-iperf-theme"),background:getComputedStyle(document.body).backgroundColor});
const phase=sessionStorage.getItem("probe");
if(phase){const out=JSON.parse(phase);out.reloaded=theme();out.errors=out.errors.concat(window.__probeErrors);
 const pre=document.createElement("pre");pre.id="probe-result";pre.textContent=JSON.stringify(out);document.body.appendChild(pre);return;}
const out={errors:window.__probeErrors,injected:window.__injected||0,specs:specs.map(s=>s[0]),
 resources:performance.getEntriesByType("resource").map(e=>e.name),
 canvases:[...document.querySelectorAll("canvas")].map(pixels),opened:theme(),offeredIsNaN:Number.isNaN(offered)};
const resolution=document.getElementById("reportChartResolution");
out.resolution={options:[...resolution.options].map(o=>[o.value,o.textContent]),disabled:resolution.disabled,
 value:resolution.value,rows:rows.length};
if(!resolution.disabled){resolution.value="0.5";resolution.dispatchEvent(new Event("change"));out.resolution.halfSecondRows=rows.length;
 resolution.value="1";resolution.dispatchEvent(new Event("change"));}
out.summaryText=[...document.querySelectorAll("h2")].find(h=>h.textContent==="Summary JSON").nextElementSibling.textContent;
out.elapsed=[0,7.5,59.4,59.6,60,119.6,3599.6,3600,-5].map(elapsed);
const savedPeak=peak;peak=0;out.deadLinkUsable=value({bandwidth_mbps:0},"__availability",0);peak=savedPeak;
themeSelect.value="dark";themeSelect.dispatchEvent(new Event("change"));out.toggled=theme();
const first=document.querySelector("canvas");out.darkCanvas=first?pixels(first):null;
sessionStorage.setItem("probe",JSON.stringify(out));location.reload();})();</script>)";

// Runs after the chart script and writes out what the reader sees once: the test context, the
// pass criteria, the cards and findings, and per canvas its texts and how many pixels it has in
// each series colour.
constexpr const char* INSPECT_PROBE = R"probe(<script>(function(){
const root=document.documentElement;
const hex=t=>{t=t.trim().replace("#","");if(t.length===3)t=t.split("").map(c=>c+c).join("");return[0,2,4].map(i=>parseInt(t.substr(i,2),16));};
const colours=["--primary","--danger","--good"].map(name=>hex(getComputedStyle(root).getPropertyValue(name)));
const canvases={};for(const c of document.querySelectorAll("canvas")){const d=c.getContext("2d").getImageData(0,0,c.width,c.height).data;
 const counts=colours.map(()=>0);for(let i=0;i<d.length;i+=4){if(d[i+3]<=200)continue;
 colours.forEach((p,k)=>{if(Math.abs(d[i]-p[0])<8&&Math.abs(d[i+1]-p[1])<8&&Math.abs(d[i+2]-p[2])<8)counts[k]++;});}
 canvases[c.id]={series:counts,texts:window.__canvasTexts[c.id]||[]};}
const texts=selector=>[...document.querySelectorAll(selector)].map(e=>e.textContent);
const out={errors:window.__probeErrors,specs:specs.map(s=>s[0]),canvases:canvases,
 narrative:document.querySelector(".context-narrative").textContent,
 engineErrors:texts(".context-errors dd"),results:texts("tbody tr td:nth-child(4)"),
 cards:texts(".kpi"),findings:texts("main ul li")};
const pre=document.createElement("pre");pre.id="probe-result";pre.textContent=JSON.stringify(out);document.body.appendChild(pre);})();</script>)probe";

// Runs after the chart script and writes out, per canvas, its displayed size, its bitmap size and the
// box of every label of its latest drawing: once the page has settled, and again after the page
// column is narrowed by 150 px and the window says it was resized (headless Chromium renders no
// further frames, so no resize observer would fire), which must redraw every chart at its new size.
constexpr const char* LABELS_PROBE = R"probe(<script>(function(){
const look=()=>[...document.querySelectorAll("canvas")].map(c=>{const r=c.getBoundingClientRect();
 return{id:c.id,cssWidth:r.width,cssHeight:r.height,ratio:window.devicePixelRatio,width:c.width,height:c.height,
 labels:window.__canvasLabels[c.id]||[]};});
const out={window:window.innerWidth};
setTimeout(()=>{out.settled=look();const main=document.querySelector("main");main.style.maxWidth=(main.clientWidth-150)+"px";window.dispatchEvent(new Event("resize"));
 setTimeout(()=>{out.narrowed=look();out.errors=window.__probeErrors;
  const pre=document.createElement("pre");pre.id="probe-result";pre.textContent=JSON.stringify(out);document.body.appendChild(pre);},100);},100);})();</script>)probe";

// A path in SKYMETER_CHROMIUM wins over the usual one and is returned unchecked. The tests look
// for the file themselves, so a path that does not exist makes them skip instead of fail.
fs::path chromium_path() {
  if (const char* configured = std::getenv("SKYMETER_CHROMIUM")) return configured;
  return "/usr/bin/chromium";
}

// Reads the effective user id from the kernel's own account of this process. Where
// /proc/self/status cannot be opened the loop never runs and the answer is false.
bool running_as_root() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The line lists the real id first and the effective id second, so "Uid:\t1000\t0\t0\t0" gives
    // 1000 and 0 and counts as root. substr(4) drops the label and the stream skips the tabs.
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      long real_uid = -1;
      long effective_uid = -1;
      fields >> real_uid >> effective_uid;
      return effective_uid == 0;
    }
  }
  return false;
}

// Makes one shell word of any text, since the browser is started through a shell. Nothing is
// special inside single quotes except the quote itself, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char character : text) out += character == '\'' ? std::string("'\\''") : std::string(1, character);
  return out + "'";
}

// Binary mode keeps every byte, which the comparison of two PNG files relies on. A file that
// cannot be opened gives an empty string, which probe_result() then turns into a null result.
std::string read_text(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream text;
  text << stream.rdbuf();
  return text.str();
}

// Runs Chromium as a separate process for each page and owns a temporary folder holding the pages,
// profiles, DOM dumps and log. One instance can serve several runs; everything in the folder goes
// when it is destroyed, so output that has to outlive the test must be written elsewhere.
class Browser {
 public:
  Browser() {
    std::random_device random;
    // The random suffix keeps test processes that run at the same time out of each other's
    // folders.
    folder_ = fs::temp_directory_path() / ("skymeter-report-browser-" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  ~Browser() {
    // With an error code the removal reports a file it cannot delete through the code and not by a
    // filesystem exception, which would end the program if it left a destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Loads the page from a file and returns the DOM after the probe's reload; `extra` adds flags.
  std::string run(const std::string& page, const std::string& query, const std::string& extra, int window_width = 1280) {
    // The counter goes up before its first use, so the first run owns page-1, profile-1 and dom-1.
    // A new profile per run means local storage starts empty: a theme chosen in one run cannot
    // show up in the next, while a reload inside one run still finds it.
    const fs::path page_path = folder_ / ("page-" + std::to_string(++runs_) + ".html");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Chromium opens the file.
    std::ofstream(page_path, std::ios::binary) << page;
    const fs::path profile = folder_ / ("profile-" + std::to_string(runs_));
    const fs::path dom = folder_ / ("dom-" + std::to_string(runs_) + ".html");
    // The resolver rule makes every host name fail to resolve, so a page cannot fetch from a named
    // host. The virtual time budget gives page timers 5000 ms of simulated time before the output
    // is taken; the label probe's two nested 100 ms timers and the theme probe's reload have to
    // finish within it.
    std::string command = quoted(chromium_path().string()) +
                          " --headless --disable-gpu --no-first-run --disable-background-networking"
                          " --disable-component-update --disable-sync --user-data-dir=" + quoted(profile.string()) +
                          " --host-resolver-rules='MAP * ~NOTFOUND' --virtual-time-budget=5000 --window-size=" +
                          std::to_string(window_width) + ",2400";
    // Chromium refuses to start as root while its sandbox is on, as happens in many containers.
    if (running_as_root()) command += " --no-sandbox";
    // `extra` goes in unquoted so that the shell splits it into separate flags; a caller that puts
    // a path in it must quote that path. The query is quoted together with the URL. Standard
    // output, which carries the DOM under --dump-dom, goes to this run's own file, while the log
    // is overwritten by each run.
    command += " " + extra + " " + quoted("file://" + page_path.string() + query) + " >" + quoted(dom.string()) +
               " 2>" + quoted((folder_ / "chromium.log").string());
    last_status_ = std::system(command.c_str());
    return read_text(dom);
  }

  // The value exactly as std::system gave it, not a decoded exit code: on Linux an exit code of 1
  // appears as 256. The tests only print it when no probe result was found.
  int last_status() const { return last_status_; }

 private:
  fs::path folder_;
  int runs_ = 0;
  int last_status_ = 0;
};

// Puts the head probe right after the title, so its error listeners and canvas wrappers are in
// place before any script further down, and the tail probe at the end of the body, where the chart
// script has already run and its variables can be read. The page must contain both markers.
std::string with_probes(const std::string& page, const char* tail = TAIL_PROBE) {
  std::string probed = page;
  // 8 is the length of "</title>", so the insertion starts just behind the tag.
  probed.insert(probed.find("</title>") + 8, HEAD_PROBE);
  // Searching from the end finds the page's real closing tags even if the same text occurs earlier
  // in the report.
  probed.insert(probed.rfind("\n</main></body></html>"), tail);
  return probed;
}

// Cuts the JSON that a tail probe left in the dumped DOM and parses it. A null Json means that the
// probe never wrote its element, so callers check is_object() before they read any field.
Json probe_result(const std::string& dom) {
  const std::string open = "<pre id=\"probe-result\">";
  const auto start = dom.find(open);
  if (start == std::string::npos) return Json();
  // The dump escapes "<" inside text, so the first "</pre>" after the start is the element's own
  // end, even when the JSON itself quotes such a tag.
  std::string text = dom.substr(start + open.size(), dom.find("</pre>", start) - start - open.size());
  std::string plain;
  // One pass from left to right decodes each entity exactly once. "&amp;lt;" first yields "&" and
  // moves on by five characters, then "lt;" is copied as it is, giving "&lt;". Replacing one
  // entity after another over the whole text could turn it into "<".
  for (std::size_t index = 0; index < text.size();) {
    bool replaced = false;
    for (const auto& [entity, character] : {std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'}, std::pair{"&amp;", '&'}}) {
      if (text.compare(index, std::string_view(entity).size(), entity) == 0) {
        plain += character;
        index += std::string_view(entity).size();
        replaced = true;
        break;
      }
    }
    if (!replaced) plain += text[index++];
  }
  return parse_json(plain);
}

class ReportBrowserTest : public ::testing::TestWithParam<const char*> {
 protected:
  // A skip raised in SetUp() keeps the test body from running at all, so the bodies need no check
  // of their own.
  void SetUp() override {
    if (!fs::exists(chromium_path())) GTEST_SKIP() << "Chromium is not installed at " << chromium_path();
  }
};

TEST_P(ReportBrowserTest, PageRunsDrawsAndKeepsTheTheme) {
  const FixtureRun run = load_fixture_run(GetParam());
  const std::string page = render_report_html(run.name, run.summary, run.metrics, "iperf -c 192.0.2.10");
  Browser browser;
  // Under a heavily loaded machine Chromium may reload before the stored theme reaches its storage;
  // a few attempts tell that apart from a page that never keeps the choice.
  Json probe = probe_result(browser.run(with_probes(page), "", "--dump-dom"));
  // At most four launches in total, each with a fresh profile. A run without any probe result ends
  // the loop at once and is reported by the assertion below.
  for (int attempt = 1; attempt < 4 && probe.is_object() && probe["reloaded"]["mode"] != "dark"; ++attempt) {
    probe = probe_result(browser.run(with_probes(page), "", "--dump-dom"));
  }
  ASSERT_TRUE(probe.is_object()) << "no probe result; chromium status " << browser.last_status();

  // The probe joins the errors of the first load with those after the reload, so an empty list
  // covers both.
  EXPECT_EQ(probe["errors"], Json::array());
  // The probe reports 0 when window.__injected was never set, so another value means that text
  // from the report's data ran as a script.
  EXPECT_EQ(probe["injected"], 0);
  // The browser lists fetched subresources here but not the document itself, so an empty list
  // means that scripts, styles and images are all part of the page.
  EXPECT_EQ(probe["resources"], Json::array());

  // One canvas per drawn chart, each with its grid and a line in the first series colour.
  ASSERT_EQ(probe["canvases"].size(), probe["specs"].size());
  // The sizes were asserted equal, so the index fits both lists. Canvases come in document order,
  // which makes this also a check that they stand in the order of the specs.
  for (std::size_t index = 0; index < probe["specs"].size(); ++index) {
    const Json& canvas = probe["canvases"][index];
    EXPECT_EQ(canvas["id"], "chart-" + probe["specs"][index].get<std::string>());
    // "drawn" counts pixels that are not fully transparent, "primary" those that are nearly opaque
    // and within 8 per channel of the theme's --primary colour. The first shows that something was
    // painted, the second that a line in the series colour is part of it.
    EXPECT_GT(canvas["drawn"].get<int>(), 2000) << canvas["id"];
    EXPECT_GT(canvas["primary"].get<int>(), 50) << canvas["id"];
  }

  // textContent gives the text with its HTML escapes undone, so the embedded summary must equal
  // the written JSON character for character.
  EXPECT_EQ(probe["summaryText"], to_file_json(run.summary));
  // The inputs are 0, 7.5, 59.4, 59.6, 60, 119.6, 3599.6, 3600 and -5 seconds. The near misses
  // matter most: 59.6 must round up into "1m 0s" and not read "60s", 119.6 must become "2m 0s",
  // and 3599.6 must carry on into "1h 0m". A negative time reads as zero.
  EXPECT_EQ(probe["elapsed"], parse_json(R"(["0.0s","7.5s","59s","1m 0s","1m 0s","2m 0s","1h 0m","1h 0m","0.0s"])"));
  // For this call the probe sets the page's peak to 0, passes a row of 0 Mbit/s, and then restores
  // the peak. The share of the peak would be 0/0 there, and the expected result is 0, not NaN.
  EXPECT_EQ(probe["deadLinkUsable"], 0);

  // The state of a first visit with nothing stored: the mode stays "system" and resolves to the
  // light theme, whose background is read as the browser computes it.
  EXPECT_EQ(probe["opened"]["mode"], "system");
  EXPECT_EQ(probe["opened"]["theme"], "light");
  EXPECT_EQ(probe["opened"]["select"], "system");
  EXPECT_EQ(probe["opened"]["background"], "rgb(243, 246, 250)");
  // "toggled" is read right after the change event on the same page, "reloaded" after the page was
  // opened again. Only the second shows that the stored choice is read back at start-up.
  EXPECT_EQ(probe["toggled"]["stored"], "dark");
  EXPECT_EQ(probe["toggled"]["theme"], "dark");
  EXPECT_EQ(probe["reloaded"]["mode"], "dark");
  EXPECT_EQ(probe["reloaded"]["theme"], "dark");
  EXPECT_EQ(probe["reloaded"]["select"], "dark");
  EXPECT_EQ(probe["reloaded"]["background"], "rgb(8, 13, 22)");
  // The probe reports null when the page has no canvas, as for the fixture without metrics.
  if (!probe["darkCanvas"].is_null()) {
    EXPECT_GT(probe["darkCanvas"]["primary"].get<int>(), 50);  // redrawn in the dark palette's colour
  }

  const std::string name = GetParam();
  const Json& resolution = probe["resolution"];
  EXPECT_EQ(resolution["value"], "1");
  // The selector opens at 1 s although the native rows are 0.25 s apart. At 1 s there are 3 rows;
  // choosing 0.5 s must regroup the same samples into 6. The other fixtures have only their native
  // 1 s step, so there is nothing to choose and the control is disabled.
  if (name == "parallel_quarter") {
    EXPECT_EQ(resolution["options"], parse_json(R"json([["0.25","0.25 s (native)"],["0.5","0.50 s"],["1","1.0 s"]])json"));
    EXPECT_EQ(resolution["disabled"], false);
    EXPECT_EQ(resolution["rows"], 3);
    EXPECT_EQ(resolution["halfSecondRows"], 6);
  } else {
    EXPECT_EQ(resolution["options"], parse_json(R"json([["1","1.0 s (native)"]])json"));
    EXPECT_EQ(resolution["disabled"], true);
  }
  // Without metrics no chart is specified, and the size check above then requires that the page
  // has no canvas either.
  if (name == "no_metrics") {
    EXPECT_EQ(probe["specs"], Json::array());
  }
  // A missing offered rate has to reach the script as NaN; a 0 would be taken for a measured
  // value.
  if (name == "no_offered") {
    EXPECT_EQ(probe["offeredIsNaN"], true);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ReportBrowserTest,
                         ::testing::Values("parallel_quarter", "no_metrics", "no_offered", "voice_run", "hostile"),
                         [](const auto& info) { return std::string(info.param); });

bool chromium_missing() { return !fs::exists(chromium_path()); }

// Loads the page once with the inspecting probe, which does not reload. ASSERT macros cannot be
// used in a function that returns a value, so a missing result is recorded with EXPECT and an
// empty object is returned.
Json inspect(const std::string& page) {
  Browser browser;
  const Json probe = probe_result(browser.run(with_probes(page, INSPECT_PROBE), "", "--dump-dom"));
  EXPECT_TRUE(probe.is_object()) << "no probe result; chromium status " << browser.last_status();
  return probe.is_object() ? probe : Json::object();
}

// Looks for the capitals "PASS" anywhere in a text, since a card's text is its label and value run
// together. An empty list holds no pass.
bool holds_pass(const Json& texts) {
  for (const Json& text : texts) {
    if (text.get<std::string>().find("PASS") != std::string::npos) return true;
  }
  return false;
}

// One recorded run that failed. The engine's error lines go into the renderer and must come out of
// the page unchanged and in the same order.
struct FailedRunCase {
  const char* name;
  const char* capture;
  const char* engine;
  // The exit code alone does not tell a failure: the iperf2 case ends with 0 and still counts as
  // failed, by the status and reason handed to capture_run().
  std::int64_t exit_code;
  const char* failure_reason;
  std::vector<std::string> engine_errors;
  const char* explanation;
};

class ReportBrowserFailedRun : public ::testing::TestWithParam<FailedRunCase> {
 protected:
  void SetUp() override {
    if (chromium_missing()) GTEST_SKIP() << "Chromium is not installed at " << chromium_path();
  }
};

// A failed run says in its test context why it failed, and no check it never measured passes.
TEST_P(ReportBrowserFailedRun, SaysWhyAndPassesNothingUnmeasured) {
  const FailedRunCase& test = GetParam();
  // The request sets a limit for loss, jitter, outages, availability and round trip time, so the
  // report has criteria to judge although the run delivered no measurements.
  const Json request = parse_json(std::string(R"({"engine":")") + test.engine + R"(","run_type":"client",
      "test_mode":"adhoc","destination":"127.0.0.1","port":5201,"protocol":"udp","direction":"one_way",
      "bitrate":"64K","mode":"time","duration":1,"interval":1,"profile_id":"voice",
      "profile_name":"Interactive voice / VoIP","thresholds":{"max_loss_pct":1,"max_jitter_ms":30,
      "max_outage_s":1,"min_availability_pct":99.9,"max_outage_count":0.5,"max_rtt_ms":150}})");
  const testing::CaptureRun run = testing::capture_run(test.capture, request, "failed", test.exit_code, test.failure_reason);
  const Json probe = inspect(render_report_html(test.name, run.summary, run.metrics, "iperf", test.engine_errors));

  EXPECT_EQ(probe["errors"], Json::array());
  EXPECT_NE(probe["narrative"].get<std::string>().find(test.explanation), std::string::npos) << probe["narrative"];
  EXPECT_EQ(probe["engineErrors"], Json(test.engine_errors));
  EXPECT_EQ(probe["specs"], Json::array());
  // Requires at least four result rows. Without this the loop below would also succeed on an empty
  // table.
  ASSERT_GT(probe["results"].size(), 3u);
  for (const Json& result : probe["results"]) EXPECT_EQ(result, "NOT MEASURED");
  EXPECT_FALSE(holds_pass(probe["cards"])) << probe["cards"];
  EXPECT_FALSE(holds_pass(probe["findings"])) << probe["findings"];
}

INSTANTIATE_TEST_SUITE_P(
    Captures, ReportBrowserFailedRun,
    ::testing::Values(
        FailedRunCase{"iperf3_refused", "engine-output/iperf3-tcp-refused-client", "iperf3", 1, "server_unavailable",
                      {"iperf3: error - unable to connect to server: Connection refused"},
                      "The test failed because the server could not be reached (server_unavailable)."},
        FailedRunCase{"iperf2_unknown_option", "engine-output/iperf2-bad-option-client", "iperf2", 0, "command_rejected",
                      {"iperf: unrecognized option `--no-such-option'", "tcp connect failed: Connection refused"},
                      "The test failed because the engine rejected its command line (command_rejected)."}),
    [](const auto& info) { return std::string(info.param.name); });

// One recorded run with traffic in both directions. The engine and protocol are put into the
// request JSON and must match the capture.
struct BidirectionalCase {
  const char* name;
  const char* capture;
  const char* engine;
  const char* protocol;
};

class ReportBrowserBidirectionalRun : public ::testing::TestWithParam<BidirectionalCase> {
 protected:
  void SetUp() override {
    if (chromium_missing()) GTEST_SKIP() << "Chromium is not installed at " << chromium_path();
  }
};

// Each direction is its own series: both legend labels are written and both colours drawn.
TEST_P(ReportBrowserBidirectionalRun, DrawsEachDirectionAsItsOwnSeries) {
  const BidirectionalCase& test = GetParam();
  const Json request = parse_json(std::string(R"({"engine":")") + test.engine + R"(","run_type":"client",
      "protocol":")" + test.protocol + R"(","direction":"full_duplex","bitrate":"1M","interval":1,
      "profile_id":"video_conference","profile_name":"Video conference"})");
  const testing::CaptureRun run = testing::capture_run(test.capture, request);
  const Json probe = inspect(render_report_html(test.name, run.summary, run.metrics, "iperf"));

  EXPECT_EQ(probe["errors"], Json::array());
  for (const char* chart : {"chart-throughput", "chart-direction", "chart-distribution", "chart-outage", "chart-offered"}) {
    // Stops before the lookup below, which needs the key to be present in a constant Json object.
    ASSERT_TRUE(probe["canvases"].contains(chart)) << chart;
    const Json& canvas = probe["canvases"][chart];
    // These texts pile up over every drawing since the page opened, unlike the label boxes, which
    // start afresh each time the canvas is cleared.
    std::vector<std::string> texts = canvas["texts"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Sent"), texts.end()) << chart;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Received"), texts.end()) << chart;
    // The positions follow the colour list in the inspecting probe: 0 is --primary, 1 is --danger
    // and 2 is --good. Changing the order there changes what these two checks mean.
    EXPECT_GT(canvas["series"][0].get<int>(), 50) << chart;  // the sent line and its legend bar
    EXPECT_GT(canvas["series"][1].get<int>(), 50) << chart;  // the received line and its legend bar
  }
  // With two directions the offered rate applies to each one, and the legend has to say so.
  const std::vector<std::string> offered = probe["canvases"]["chart-offered"]["texts"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(offered.begin(), offered.end(), "Offered per direction"), offered.end());
}

INSTANTIATE_TEST_SUITE_P(
    Captures, ReportBrowserBidirectionalRun,
    ::testing::Values(BidirectionalCase{"iperf3_sum_rows", "report/captures/iperf3-tcp-bidir-P2-t2-client", "iperf3", "tcp"},
                      BidirectionalCase{"iperf2_streams_added", "report/captures/iperf2-tcp-full-duplex-P2-e-t2-client",
                                        "iperf2", "tcp"}),
    [](const auto& info) { return std::string(info.param.name); });

// The one series of a run is named for what its rows count: a sending client's rows are what it
// sent, a receiving side's what arrived.
TEST(ReportBrowserSeries, NamesTheSideTheRowsCount) {
  if (chromium_missing()) GTEST_SKIP() << "Chromium is not installed at " << chromium_path();
  // Each fixture names the label that must appear and the one that must not. Checking only the
  // first would let a page pass that draws both.
  for (const auto& [fixture, shown, hidden] : {std::tuple("parallel_quarter", "Sent", "Received"),
                                               std::tuple("voice_run", "Received", "Sent")}) {
    const FixtureRun run = load_fixture_run(fixture);
    const Json probe = inspect(render_report_html(run.name, run.summary, run.metrics, "iperf"));
    ASSERT_TRUE(probe["canvases"].contains("chart-offered")) << fixture;
    const std::vector<std::string> texts = probe["canvases"]["chart-offered"]["texts"].get<std::vector<std::string>>();
    EXPECT_NE(std::find(texts.begin(), texts.end(), shown), texts.end()) << fixture;
    EXPECT_EQ(std::find(texts.begin(), texts.end(), hidden), texts.end()) << fixture;
  }
}

// A voice run of ten rows of `seconds_per_row` each, with its summary; a field of `fields` given as a
// list takes its values in turn.
FixtureRun flat_run(const char* name, const Json& fields, const Json& overall, double seconds_per_row = 1) {
  FixtureRun run;
  run.name = name;
  // Counting from 1 makes row n cover (n-1) to n times the row length: with 360 s per row the
  // first spans 0 to 360 and the tenth ends at 3600, which is the measured duration given in the
  // small_values case.
  for (int index = 1; index <= 10; ++index) {
    Json row = {{"stream", "3"},          {"interval_start_s", (index - 1) * seconds_per_row},
                {"interval_end_s", index * seconds_per_row}, {"bandwidth_mbps", nullptr},
                {"rtt_ms", nullptr},      {"latency_mean_ms", nullptr},
                {"loss_percent", nullptr}, {"jitter_ms", nullptr},
                {"is_summary", false},    {"raw_line", "line"}};
    // Every measured field starts as null, so one that `fields` leaves out stays unmeasured. Lists
    // are indexed from row 1, so {19000, 20000, 18500} gives 20000, 18500, 19000, 20000 and so on,
    // beginning with the second entry. A list must not be empty, because its size is the divisor.
    for (auto& [key, value] : fields.items()) row[key] = value.is_array() ? value[index % value.size()] : value;
    run.metrics.push_back(row);
  }
  // The request's interval repeats the row length, so the summary and the rows agree on the native
  // resolution.
  run.summary = {{"request", {{"profile_id", "voice"}, {"interval", seconds_per_row}}}, {"overall", overall}};
  return run;
}

std::string fixture_page(const FixtureRun& run) {
  return render_report_html(run.name, run.summary, run.metrics, "iperf -c 192.0.2.10");
}

struct ChartLabelCase {
  const char* name;
  // A function and not a finished page, so that fixtures are loaded and rendered when the test
  // body runs and not when the table of cases is built.
  std::function<std::string()> page;
  std::vector<std::pair<std::string, std::string>> shown;  // a canvas and one label it must show
};

// Two boxes are apart as soon as they are apart on one axis, so the larger of the two axis
// distances decides. Boxes spanning 0 to 10 and 15 to 20 across, both 0 to 10 down, give 5 across
// and -10 down, so the gap is 5. Moving the second to 8 to 18 gives -2, an overlap; boxes that
// just touch give 0, which is accepted.
double gap_between(const Json& first, const Json& second) {
  const double across = std::max(first["left"].get<double>() - second["right"].get<double>(),
                                 second["left"].get<double>() - first["right"].get<double>());
  const double down = std::max(first["top"].get<double>() - second["bottom"].get<double>(),
                               second["top"].get<double>() - first["bottom"].get<double>());
  return std::max(across, down);  // negative when the two boxes overlap
}

// Tells the value axis's plain numbers from all other labels. The whole text has to match, so
// "0.075", "20000.0" and "1e-7" count, while "7.5s" and "1m 0s" do not. There is no sign in the
// pattern, so a negative number would not be taken for a tick.
bool is_number_text(const std::string& text) {
  static const std::regex number(R"(\d+(\.\d+)?(e[-+]?\d+)?)");
  return std::regex_match(text, number);
}

// Collects figures for the test record; the failures themselves are raised in expect_readable().
// The large starting values give way to the first distance measured and remain if there was none.
struct LabelMeasure {
  double smallest_gap = 1e9;   // between two labels of one canvas, in CSS pixels
  double smallest_edge = 1e9;  // between a label and its canvas's edge, in CSS pixels
  std::size_t labels = 0;
};

// Every canvas is drawn at its displayed size; every label stays inside its canvas and clear of the
// others; the value axis's numbers are distinct and read as the values at the heights they mark.
LabelMeasure expect_readable(const Json& canvases, const std::string& when) {
  LabelMeasure measure;
  // A page without canvases would otherwise pass, as the loop would have nothing to check.
  EXPECT_FALSE(canvases.empty()) << when;
  for (const Json& canvas : canvases) {
    const std::string where = when + " " + canvas["id"].get<std::string>();
    // Label boxes are in bitmap pixels, which are `ratio` times as fine as CSS pixels. Comparisons
    // stay in bitmap pixels, and only the recorded distances are divided by the ratio, so that
    // figures from 1x and 2x screens can be compared.
    const double ratio = canvas["ratio"].get<double>();
    const double width = canvas["width"].get<double>(), height = canvas["height"].get<double>();
    // A canvas displayed 333.4 CSS pixels wide at a ratio of 2 needs a bitmap of 667. Any other
    // size would be stretched by the browser and look blurred, and the boxes measured here would
    // no longer match what is displayed.
    EXPECT_EQ(width, std::round(canvas["cssWidth"].get<double>() * ratio)) << where;
    EXPECT_EQ(height, std::round(canvas["cssHeight"].get<double>() * ratio)) << where;
    const Json& labels = canvas["labels"];
    EXPECT_GE(labels.size(), 10u) << where;
    std::vector<std::pair<double, double>> ticks;  // (baseline height, value)
    for (std::size_t index = 0; index < labels.size(); ++index) {
      const Json& label = labels[index];
      const std::string text = label["text"].get<std::string>();
      // The smallest of the distances to the four edges, negative as soon as one side sticks out.
      // On a 1200 pixel wide bitmap a label ending at 1190 has 10 to spare on the right, recorded
      // as 5 CSS pixels at a ratio of 2.
      const double edge = std::min({label["left"].get<double>(), width - label["right"].get<double>(),
                                    label["top"].get<double>(), height - label["bottom"].get<double>()});
      EXPECT_GE(edge, 0.0) << where << ": \"" << text << "\" leaves the canvas " << label;
      measure.smallest_edge = std::min(measure.smallest_edge, edge / ratio);
      // Starting behind the current label compares each pair once and no label with itself.
      for (std::size_t other = index + 1; other < labels.size(); ++other) {
        const double gap = gap_between(label, labels[other]);
        EXPECT_GE(gap, 0.0) << where << ": \"" << text << "\" overlaps \"" << labels[other]["text"].get<std::string>()
                            << "\" " << label << " " << labels[other];
        measure.smallest_gap = std::min(measure.smallest_gap, gap / ratio);
      }
      // The height is that of the text's anchor point, not of its box, because boxes differ with
      // the digits' shapes while the anchors keep a constant offset from the grid lines.
      if (is_number_text(text)) ticks.emplace_back(label["y"].get<double>(), std::stod(text));
    }
    measure.labels += labels.size();
    if (ticks.size() < 2) continue;
    // Canvas heights grow downwards, so after sorting by height the top tick comes first and the
    // values must fall from there.
    std::sort(ticks.begin(), ticks.end());
    const auto [first_height, first_value] = ticks.front();
    const auto [last_height, last_value] = ticks.back();
    // The topmost and lowest ticks define a straight scale that the others must lie on. With 100
    // at height 20 and 0 at height 220 the slope is -0.5 per pixel, so the tick at height 120 has
    // to read 50.
    const double per_pixel = (last_value - first_value) / (last_height - first_height);
    for (std::size_t index = 0; index < ticks.size(); ++index) {
      if (index > 0) {
        // Strictly less, so two neighbours rounded to the same text, such as "0.1" twice, fail.
        EXPECT_LT(ticks[index].second, ticks[index - 1].second) << where << ": axis numbers repeat";
      }
      const double expected = first_value + (ticks[index].first - first_height) * per_pixel;
      // The tolerance is a millionth of the axis range, 0.0001 for 0 to 100. A tick drawn at
      // 33.333 but labelled "33.3" therefore fails: the text must be the value at that height, not
      // a rounded one.
      EXPECT_NEAR(ticks[index].second, expected, 1e-6 * std::abs(first_value - last_value))
          << where << ": the axis number at height " << ticks[index].first << " is not the value drawn there";
    }
  }
  return measure;
}

class ReportBrowserChartLabels : public ::testing::TestWithParam<ChartLabelCase> {
 protected:
  void SetUp() override {
    if (chromium_missing()) GTEST_SKIP() << "Chromium is not installed at " << chromium_path();
  }
};

// GoogleTest finds this through the argument's namespace and uses it to print the parameter.
// Without it a failure would show the struct as raw bytes.
void PrintTo(const ChartLabelCase& test, std::ostream* out) { *out << test.name; }

struct WindowCase {
  int width;
  int pixel_ratio;
};

// At a wide and a narrow window, on a screen of one and of two device pixels per CSS pixel, and after
// the page column narrows, the chart texts can be read.
TEST_P(ReportBrowserChartLabels, LabelsStayInsideTheirCanvasAndApart) {
  const ChartLabelCase& test = GetParam();
  // The page is rendered once and loaded for each window, so differences between the runs come
  // from the window and pixel ratio alone.
  const std::string page = with_probes(test.page(), LABELS_PROBE);
  Browser browser;
  for (const WindowCase window : {WindowCase{1400, 1}, WindowCase{800, 1}, WindowCase{800, 2}}) {
    const std::string at = std::to_string(window.width) + " px at " + std::to_string(window.pixel_ratio) + "x";
    const Json probe = probe_result(browser.run(
        page, "", "--dump-dom --force-device-scale-factor=" + std::to_string(window.pixel_ratio), window.width));
    ASSERT_TRUE(probe.is_object()) << "no probe result at " << at << "; chromium status " << browser.last_status();
    // Confirms that the requested width took effect; otherwise the narrow cases could silently
    // repeat the wide one.
    EXPECT_EQ(probe["window"], window.width);
    EXPECT_EQ(probe["errors"], Json::array());
    const LabelMeasure settled = expect_readable(probe["settled"], at);
    const LabelMeasure narrowed = expect_readable(probe["narrowed"], at + ", column narrowed");
    // Looks for the expected texts in the latest drawing of the named canvas only. A label found
    // on another canvas does not count, and a case with an empty list asks for none.
    for (const auto& [canvas_id, text] : test.shown) {
      std::vector<std::string> texts;
      for (const Json& canvas : probe["settled"]) {
        if (canvas["id"] != canvas_id) continue;
        for (const Json& label : canvas["labels"]) texts.push_back(label["text"].get<std::string>());
      }
      EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << at << " " << canvas_id << ": " << text;
    }
    // Puts the measured distances into the test report, so that a shrinking margin can be seen
    // before labels collide. Canvas sizes are those of the page's first canvas, while the gaps and
    // edges cover all of them.
    std::ostringstream figures;
    figures << "canvas " << probe["settled"][0]["cssWidth"] << "x" << probe["settled"][0]["cssHeight"] << " css px, bitmap "
            << probe["settled"][0]["width"] << "x" << probe["settled"][0]["height"] << ", " << settled.labels
            << " labels, smallest gap " << settled.smallest_gap << ", smallest edge distance " << settled.smallest_edge
            << "; narrowed: canvas " << probe["narrowed"][0]["cssWidth"] << " css px, bitmap " << probe["narrowed"][0]["width"]
            << ", smallest gap " << narrowed.smallest_gap << ", smallest edge distance " << narrowed.smallest_edge;
    // The key includes width and ratio because a property recorded again under the same key
    // replaces the earlier one; 800 px is used at both 1x and 2x.
    RecordProperty("window_" + std::to_string(window.width) + "_" + std::to_string(window.pixel_ratio) + "x",
                   figures.str());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ReportBrowserChartLabels,
    ::testing::Values(
        ChartLabelCase{"large_values",
                       [] {
                         // Puts long axis numbers such as "20000.0" and fine ones such as "0.075"
                         // on the same page. The single loss value holds for all ten rows, while
                         // the lists alternate from row to row.
                         return fixture_page(flat_run("large_values",
                                                      {{"bandwidth_mbps", {19000.0, 20000.0, 18500.0}},
                                                       {"rtt_ms", {12000.0, 20000.0}},
                                                       {"loss_percent", 0.075},
                                                       {"jitter_ms", {0.05, 0.075}}},
                                                      {{"offered_rate_mbps", 20000.0}, {"measured_duration_s", 10.0}}));
                       },
                       {{"chart-throughput", "20000.0"}, {"chart-loss", "0.075"}, {"chart-outage", "Unavailable"}}},
        ChartLabelCase{"small_values",
                       [] {
                         // Ten rows of 360 s make up one hour, so the time axis reaches the hour
                         // form. No offered rate is given, which is why the chart has to say
                         // "Offered: Unavailable".
                         return fixture_page(flat_run("small_values",
                                                      {{"bandwidth_mbps", 0.075}, {"loss_percent", 0.0},
                                                       {"jitter_ms", 20000.0}},
                                                      {{"measured_duration_s", 3600.0}}, 360));
                       },
                       {{"chart-throughput", "0.075"}, {"chart-offered", "Offered: Unavailable"}, {"chart-jitter", "20000.0"}}},
        ChartLabelCase{"voice_run", [] { return fixture_page(load_fixture_run("voice_run")); }, {}},
        ChartLabelCase{"parallel_quarter", [] { return fixture_page(load_fixture_run("parallel_quarter")); }, {}},
        ChartLabelCase{"iperf3_bidirectional",
                       [] {
                         const Json request = parse_json(R"({"engine":"iperf3","run_type":"client","protocol":"tcp",
                             "direction":"full_duplex","bitrate":"1M","interval":1,"profile_id":"video_conference",
                             "profile_name":"Video conference"})");
                         const testing::CaptureRun run =
                             testing::capture_run("report/captures/iperf3-tcp-bidir-P2-t2-client", request);
                         return render_report_html("iperf3_bidirectional", run.summary, run.metrics, "iperf3");
                       },
                       {{"chart-offered", "Offered per direction"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportBrowserScreenshots, LightAndDarkScreenshotsAreKept) {
  if (!fs::exists(chromium_path())) GTEST_SKIP() << "Chromium is not installed at " << chromium_path();
  const FixtureRun run = load_fixture_run("voice_run");
  // The tail probe returns at once when the query has "shot", so the picture shows the report
  // without a reload or a result block. The head probe has by then stored the theme, before the
  // page's own scripts read it.
  const std::string page = with_probes(render_report_html(run.name, run.summary, run.metrics, "iperf -c 192.0.2.10"));
  // Outside the browser's temporary folder, so the pictures are still there after the test.
  const fs::path artefacts = fs::path(SKYMETER_PROGRAM_DIR).parent_path() / "test-artefacts" / "report";
  fs::create_directories(artefacts);
  Browser browser;
  for (const char* theme : {"light", "dark"}) {
    const fs::path shot = artefacts / (std::string("report-") + theme + ".png");
    // Removes the picture of an earlier run, so that finding the file afterwards proves that this
    // run wrote it.
    fs::remove(shot);
    browser.run(page, std::string("?shot=") + theme, "--screenshot=" + quoted(shot.string()));
    ASSERT_TRUE(fs::exists(shot)) << shot;
    // A lower bound on the file size that a blank or nearly empty picture would hardly reach, as a
    // plain area compresses very well.
    EXPECT_GT(fs::file_size(shot), 20000u) << shot;
  }
  // Identical bytes would mean that the theme in the query had no effect on what was drawn.
  EXPECT_NE(read_text(artefacts / "report-light.png"), read_text(artefacts / "report-dark.png"));
}

}  // namespace
}  // namespace skymeter::report
