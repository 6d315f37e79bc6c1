/*
 * Checks the capability records built by probing iPerf programs, along with the text helpers
 * behind them. Most tests share the ProbeTest fixture, which gives each one its own folder tree
 * and a ProbeContext. They place a fake engine there, call detect_engine_capabilities or
 * detect_capabilities, and compare the resulting JSON. A probe resolves the binary, runs it with
 * --help and then --version, and asks the engine directly about each option the help leaves out.
 * Some tests replace the context's run function to record those calls or to choose the answers.
 */
#include "engines/capabilities.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "common/json.hpp"
#include "engines/engine_fixtures.hpp"

namespace skymeter::engines {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeAnswers;
using testing::make_fake_engine;

// These texts are compared with serialized records, so the order of the keys counts as well as the
// values. --burst-size and --burst-period are true although the 2.1.8 help does not list them: the
// engine confirms them when asked directly.
const char* const DEBIAN_IPERF2_OPTIONS =
    R"({"--isochronous":true,"--bounceback":true,"--full-duplex":true,"--reverse":true,"--trip-times":true,)"
    R"("--histograms":true,"--jitter-histograms":false,"--working-load":false,"--dscp":false,"--tcp-cca":false,)"
    R"("--txstart-time":true,"--burst-size":true,"--burst-period":true,"--permit-key":true,)"
    R"("--bounceback-request":false,"--bounceback-reply":false,"--bounceback-period":true,"--bounceback-hold":true})";
const char* const DEBIAN_IPERF3_OPTIONS =
    R"({"--reverse":true,"--bidir":true,"--forceflush":true,"--json-stream":false,"--dscp":true,)"
    R"("--get-server-output":true})";
// An unavailable engine still reports each probed option, with the value false, so a reader of the
// record finds the same keys whether or not the engine works.
const char* const IPERF2_ALL_FALSE =
    R"({"--isochronous":false,"--bounceback":false,"--full-duplex":false,"--reverse":false,"--trip-times":false,)"
    R"("--histograms":false,"--jitter-histograms":false,"--working-load":false,"--dscp":false,"--tcp-cca":false,)"
    R"("--txstart-time":false,"--burst-size":false,"--burst-period":false,"--permit-key":false,)"
    R"("--bounceback-request":false,"--bounceback-reply":false,"--bounceback-period":false,"--bounceback-hold":false})";
const char* const IPERF3_ALL_FALSE =
    R"({"--reverse":false,"--bidir":false,"--forceflush":false,"--json-stream":false,"--dscp":false,)"
    R"("--get-server-output":false})";

// GoogleTest builds a new fixture object for each TEST_F, so files, configuration and a replaced
// run function do not carry over from one test to the next.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root is made canonical before any path is derived from it, because the tests compare
    // found paths as text.
    root_ = fs::canonical(folder_.path());
    fs::create_directories(root_ / "path");
    fs::create_directories(root_ / "cwd");
    // Only the search is set here. The run function and the time limit keep the defaults of
    // ProbeContext unless a test assigns its own.
    context_.search = testing::search_in(root_);
  }
  // Gives only the path and creates nothing. An engine placed here is found ahead of a configured
  // path.
  fs::path bin(const std::string& name) { return root_ / "app" / "bin" / name; }
  // Failures to find, start or identify the engine come back inside the record, so tests inspect
  // its error field instead of catching an exception.
  Json probe(const Json& config, const char* engine) { return detect_engine_capabilities(config, engine, context_); }

  skymeter::testing::TempFolder folder_;
  fs::path root_;
  ProbeContext context_;
};

// Builds the full text expected for a failed probe. The fields are set in the order in which the
// record is written, since the result is compared as a string, and generation 3 selects the
// shorter option list.
std::string unavailable(const char* engine, int generation, const std::string& binary, const std::string& error) {
  Json record = Json::object();
  record["available"] = false;
  record["engine"] = engine;
  record["generation"] = generation;
  record["binary"] = binary;
  record["version"] = "unknown";
  record["options"] = parse_json(generation == 3 ? IPERF3_ALL_FALSE : IPERF2_ALL_FALSE);
  record["error"] = error;
  return to_wire_json(record);
}

TEST_F(ProbeTest, DebianAnswersGiveExactRecords) {
  make_fake_engine(bin("iperf"), testing::debian_iperf2_answers());
  make_fake_engine(bin("iperf3"), testing::debian_iperf3_answers());
  auto capabilities = detect_capabilities(Json::object(), context_);
  // The j delimiter is needed where "(cJSON 1.7.15)" is followed by a quote: the pair )" would
  // otherwise end the raw string early.
  EXPECT_EQ(to_wire_json(capabilities),
            R"({"engines":{"iperf2":{"available":true,"engine":"iperf2","generation":2,"binary":")" +
                bin("iperf").string() +
                R"j(","version":"iperf version 2.1.8 (12 August 2022) pthreads","options":)j" + DEBIAN_IPERF2_OPTIONS +
                R"(,"error":null},"iperf3":{"available":true,"engine":"iperf3","generation":3,"binary":")" +
                bin("iperf3").string() + R"j(","version":"iperf 3.12 (cJSON 1.7.15)","options":)j" +
                DEBIAN_IPERF3_OPTIONS + R"(,"error":null}},"default_engine":"iperf2"})");
}

// With no configuration the binary field shows the default names "iperf" and "iperf3", and
// default_engine stays "iperf2" even though that engine is unavailable.
TEST_F(ProbeTest, NoEngineInstalled) {
  auto capabilities = detect_capabilities(Json::object(), context_);
  EXPECT_EQ(to_wire_json(capabilities["engines"]["iperf2"]),
            unavailable("iperf2", 2, "iperf", "iPerf 2 binary not found: iperf. Configure a full path or place it in bin/."));
  EXPECT_EQ(to_wire_json(capabilities["engines"]["iperf3"]),
            unavailable("iperf3", 3, "iperf3", "iPerf 3 binary not found: iperf3. Configure a full path or place it in bin/."));
  EXPECT_EQ(capabilities["default_engine"], "iperf2");
}

TEST_F(ProbeTest, RecordsByCause) {
  // When available is false the whole record is compared, error included. When it is true the
  // error must be null and the row's empty error text is not used.
  struct Row {
    const char* name;
    const char* engine;
    FakeAnswers answers;
    std::string configured_suffix;  // the configured text after the fake's path; empty: the path itself
    bool available;
    std::string version;
    std::string error;
  };
  const std::string iperf2_version = "iperf version 2.1.8 (12 August 2022) pthreads\n";
  // The answers are given as help on standard output, help on standard error, version on standard
  // output, version on standard error, then the exit status. In the row with several lines, the
  // leading empty line and the two spaces are dropped and "iperf 3.16 (cJSON)" remains. In the row
  // with the byte FF, the version shows the three UTF-8 bytes of the replacement character
  // instead.
  const Row rows[] = {
      {"iPerf 3 configured as iPerf 2", "iperf2", testing::debian_iperf3_answers(), "", false, "unknown",
       "Executable identifies itself as iPerf 3, not iPerf 2"},
      {"iPerf 2 configured as iPerf 3", "iperf3", testing::debian_iperf2_answers(), "", false, "unknown",
       "Executable does not identify itself as iPerf 3"},
      {"a program that is no iPerf at all", "iperf2",
       {"Usage: sh [option] ... --reverse\n", "", "GNU bash, version 5.2.15\n", "", 0, false}, "", false, "unknown",
       "Executable does not identify itself as iPerf"},
      {"no version text for iPerf 2", "iperf2", {"--reverse\n", "", "", "", 0, false}, "", false, "unknown",
       "Executable does not identify itself as iPerf"},
      {"no version text for iPerf 3", "iperf3", {"--reverse\n", "", "", "", 0, false}, "", false, "unknown",
       "Executable does not identify itself as iPerf 3"},
      {"version on standard error only", "iperf2", {"", "help", "", iperf2_version, 1, false}, "", true,
       "iperf version 2.1.8 (12 August 2022) pthreads", ""},
      {"capital letters in the version pass", "iperf3", {"", "", "IPERF 3.17\n", "", 0, false}, "", true, "IPERF 3.17",
       ""},
      {"iperf3 without a space names iPerf 3", "iperf2", {"", "", "iperf3 3.12\n", "", 0, false}, "", false,
       "unknown", "Executable identifies itself as iPerf 3, not iPerf 2"},
      {"the first of several version lines", "iperf3",
       {"", "", "\r\n  iperf 3.16 (cJSON)\r\nLinux host\rmore\n", "", 0, false}, "", true, "iperf 3.16 (cJSON)", ""},
      {"undecodable bytes become replacement characters", "iperf2",
       {"", "", "iperf version 2.\xff\n", "", 0, false}, "", true, "iperf version 2.\xEF\xBF\xBD", ""},
      {"an exit code of 1 does not matter", "iperf2", {"", "", "iperf 2.2.0\n", "", 1, false}, "", true, "iperf 2.2.0",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row writes its fake to the same path, so the answers of the row before are replaced.
    auto engine = make_fake_engine(root_ / "opt" / "engine", row.answers);
    Json config = Json::object();
    config[std::string(row.engine) == "iperf3" ? "iperf3_binary" : "iperf2_binary"] = engine.string();
    // A match in app/bin would win over the configured path, so the folder is removed to make sure
    // that the fake under opt is the one probed.
    fs::remove_all(root_ / "app");
    auto record = probe(config, row.engine);
    EXPECT_EQ(record["available"], row.available);
    EXPECT_EQ(record["version"], row.version);
    if (row.available) {
      EXPECT_EQ(record["binary"], engine.string());
      // A working engine has a JSON null here, not an empty string.
      EXPECT_EQ(record["error"], nullptr);
    } else {
      // For a failed probe the binary field holds the configured text, which in this table is the
      // same as the engine's path.
      EXPECT_EQ(to_wire_json(record), unavailable(row.engine, std::string(row.engine) == "iperf3" ? 3 : 2,
                                                  engine.string(), row.error));
    }
  }
}

TEST_F(ProbeTest, OptionsAreCaseSensitiveWholeNamesOfBothStreams) {
  // The two help streams are searched together: --reverse comes from standard output and
  // --bounceback-hold from standard error. Options missing from both are then put to the engine
  // itself, so a false below also means that the fake did not confirm the option.
  make_fake_engine(bin("iperf"), {"--jitter-histograms --reverse\n", "--DSCP --bounceback-hold", "iperf 2.2\n", "", 0, false});
  auto record = probe(Json::object(), "iperf2");
  const auto& options = record["options"];
  // "--jitter-histograms" holds "-histograms" after one hyphen only, so it does not stand for "--histograms".
  EXPECT_EQ(options["--histograms"], false);
  EXPECT_EQ(options["--jitter-histograms"], true);
  EXPECT_EQ(options["--reverse"], true);
  EXPECT_EQ(options["--bounceback-hold"], true) << "on standard error";
  EXPECT_EQ(options["--bounceback"], false) << "only the start of --bounceback-hold";
  EXPECT_EQ(options["--dscp"], false) << "letter case counts";
  EXPECT_EQ(options["--isochronous"], false);
  std::vector<std::string> keys;
  for (const auto& item : options.items()) keys.push_back(item.key());
  // The record must list the options in the order of probe_options, not merely contain the same
  // set.
  EXPECT_EQ(keys, probe_options(2));
}

// Every option a builder may send, looked up in the help texts of Debian's iPerf 2.1.8 and iPerf 3.12.
TEST(HelpListsOption, WholeNamesInTheDebianHelpTexts) {
  const std::string iperf2 = testing::read_text(testing::engine_data("iperf2-help-probe.txt"));
  const std::string iperf3 = testing::read_text(testing::engine_data("iperf3-help-probe.txt"));
  struct Row {
    // A reference avoids copying a whole help text into each row. It is valid because both strings
    // are declared before the table and outlive it.
    const std::string& help;
    const char* option;
    bool listed;
  };
  // The rows show what may follow a name: a space, a comma, "=", "<" or "[" ends it, while a
  // further hyphen continues it. So "--permit-key" is listed by its own entry, but "--permit" is
  // not found inside it.
  const Row rows[] = {
      {iperf2, "--isochronous", true},        // "--isochronous <frames-per-second>:<mean>,<stddev>"
      {iperf2, "--bounceback", true},         // beside "--bounceback-congest" and the others
      {iperf2, "--bounceback-request", false},
      {iperf2, "--bounceback-reply", false},
      {iperf2, "--bounceback-period", true},
      {iperf2, "--bounceback-hold", true},
      {iperf2, "--full-duplex", true},
      {iperf2, "--reverse", true},            // "-R, --reverse"
      {iperf2, "--trip-times", true},
      {iperf2, "--histograms", true},
      {iperf2, "--jitter-histograms", false},
      {iperf2, "--working-load", false},
      {iperf2, "--dscp", false},
      {iperf2, "--tcp-cca", false},           // 2.1.8 names it "--tcp-congestion"
      {iperf2, "--txstart-time", true},
      {iperf2, "--burst-size", false},
      {iperf2, "--burst-period", false},
      {iperf2, "--permit-key", true},         // beside "--permit-key-timeout"
      {iperf2, "--permit", false},            // a start of "--permit-key" is no option of its own
      {iperf2, "--near-congestion", true},    // "--near-congestion=[w]"
      {iperf3, "--reverse", true},
      {iperf3, "--bidir", true},
      {iperf3, "--forceflush", true},
      {iperf3, "--json-stream", false},
      {iperf3, "--json", true},               // "-J, --json" on its own line
      {iperf3, "--dscp", true},               // "--dscp N or --dscp val"
      {iperf3, "--get-server-output", true},
      {iperf3, "--timestamps", true},         // "--timestamps<=format>"
      {iperf3, "--debug", true},              // "-d, --debug[=#]"
      {iperf3, "--bind", true},               // beside "--bind-dev"
      {iperf3, "--server-bitrate", false},    // only the start of "--server-bitrate-limit"
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.option);
    EXPECT_EQ(help_lists_option(row.help, row.option), row.listed);
  }
  // The start and the end of the text count as boundaries. A letter directly before the name or an
  // underscore directly after it does not.
  EXPECT_TRUE(help_lists_option("--reverse", "--reverse")) << "at both ends of the text";
  EXPECT_FALSE(help_lists_option("x--reverse", "--reverse"));
  EXPECT_FALSE(help_lists_option("--reverse_mode", "--reverse"));
}

TEST_F(ProbeTest, HelpThatHangsEndsAfterTheTimeOutWithoutTheVersionProbe) {
  auto engine = bin("iperf");
  auto marker = root_ / "version-probed";
  // The script sleeps far longer than the five-second limit on --help, and leaves a marker file if
  // it is ever run with --version. The marker's path is in single quotes so that the shell takes
  // it as one word.
  testing::write_text(engine, "#!/bin/sh\ncase \"$1\" in\n  --help) sleep 60 ;;\n  --version) touch '" +
                                  marker.string() + "'; echo 'iperf version 2.1.8' ;;\nesac\n");
  testing::make_executable(engine);
  auto record = probe(Json::object(), "iperf2");
  // The binary field keeps the default text "iperf", while the error names the full path that was
  // run.
  EXPECT_EQ(to_wire_json(record),
            unavailable("iperf2", 2, "iperf", "Command '" + engine.string() + " --help' timed out after 5 seconds"));
  // A missing marker proves that the time-out ended the probe before the version was asked for.
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProbeTest, ProgramThatCannotStart) {
  auto engine = root_ / "opt" / "broken";
  // The file exists and is executable, so the search accepts it and the failure comes only at the
  // start. The system then reports error 2 for the missing interpreter, yet the message names the
  // script.
  testing::write_text(engine, "#!/nonexistent/interpreter\n");
  testing::make_executable(engine);
  Json config = Json::object();
  // The spaces must survive in the binary field, while the path that is run and the path in the
  // error are trimmed.
  config["iperf2_binary"] = " " + engine.string() + " ";
  auto record = probe(config, "iperf2");
  EXPECT_EQ(to_wire_json(record), unavailable("iperf2", 2, " " + engine.string() + " ",
                                              "[Errno 2] No such file or directory: '" + engine.string() + "'"));
}

TEST_F(ProbeTest, ConfiguredTextIsShownUntrimmedWhenUnavailable) {
  Json config = Json::object();
  // A stored null is not the same as an absent key: it is turned into the text "None", whereas an
  // absent key gives the default name "iperf".
  config["iperf2_binary"] = nullptr;
  config["iperf3_binary"] = "  /missing/iperf3 ";
  EXPECT_EQ(probe(config, "iperf2")["binary"], "None");
  EXPECT_EQ(probe(config, "iperf3")["binary"], "  /missing/iperf3 ");
  EXPECT_EQ(probe(config, "iperf3")["error"],
            "iPerf 3 binary not found: /missing/iperf3. Configure a full path or place it in bin/.");
}

TEST_F(ProbeTest, PathWithSpacesIsQuotedInOnePair) {
  make_fake_engine(root_ / "my engines" / "iperf3", testing::debian_iperf3_answers());
  Json config = Json::object();
  config["iperf3_binary"] = (root_ / "my engines" / "iperf3").string();
  // For a working engine the binary field is the command in shell notation, so a path with a space
  // gets one pair of single quotes around it.
  EXPECT_EQ(probe(config, "iperf3")["binary"], "'" + (root_ / "my engines" / "iperf3").string() + "'");
}

// The stored value is passed through without checking that it names a known or available engine.
// Only an absent key is replaced by "iperf2"; a stored null stays null.
TEST_F(ProbeTest, DefaultEngineIsKeptAsStored) {
  struct Row {
    const char* name;
    Json config;
    Json default_engine;
  };
  const Row rows[] = {
      {"absent", Json::object(), "iperf2"},
      {"iPerf 3 even when unavailable", parse_json(R"({"default_engine":"iperf3"})"), "iperf3"},
      {"any stored value", parse_json(R"({"default_engine":null})"), nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(detect_capabilities(row.config, context_)["default_engine"], row.default_engine);
  }
}

TEST_F(ProbeTest, ProbesRunHiddenInTheirOwnGroupWithTheFiveSecondLimit) {
  // The file is still needed although the run function below answers in its place, because the
  // binary has to be found before anything is run.
  make_fake_engine(bin("iperf3"), testing::debian_iperf3_answers());
  std::mutex calls_mutex;
  std::vector<std::vector<std::string>> calls;
  // The function captures locals by reference, so it may be called only while the test body is
  // running. The mutex allows calls from several threads at once.
  context_.run = [&](const std::vector<std::string>& arguments, const platform::SpawnOptions& options,
                     std::chrono::milliseconds timeout) {
    {
      std::lock_guard hold(calls_mutex);
      calls.push_back(arguments);
    }
    // These checks have to be EXPECT and not ASSERT: a failing ASSERT returns without a value,
    // which does not compile in a function that returns a result.
    EXPECT_EQ(options.group, platform::ProcessGroup::new_group);
    EXPECT_EQ(options.output, platform::OutputMode::separate);
    EXPECT_TRUE(options.working_folder.empty());
    EXPECT_EQ(timeout, 5000ms);
    platform::CompletedProcess result;
    // Option questions also end in "--version", so they receive the version text too. Only the
    // --help call gets the text that lists --bidir.
    result.standard_output = arguments.back() == "--version" ? "iperf 3.99\n" : "--bidir\n";
    // A non-zero exit status must not stop the probe; the version and the options are still read.
    result.exit_status = 2;
    return result;
  };
  auto record = probe(Json::object(), "iperf3");
  // Help and version first; then each option the help left out, asked about once.
  ASSERT_EQ(calls.size(), 7u);
  const std::string engine = bin("iperf3").string();
  EXPECT_EQ(calls[0], (std::vector<std::string>{engine, "--help"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{engine, "--version"}));
  // The questions may arrive in any order, so only the set is compared. Options that take a value
  // carry a sample one, such as "--dscp", "46".
  EXPECT_THAT(std::vector<std::vector<std::string>>(calls.begin() + 2, calls.end()),
              ::testing::UnorderedElementsAre(std::vector<std::string>{engine, "--reverse", "--version"},
                                              std::vector<std::string>{engine, "--forceflush", "--version"},
                                              std::vector<std::string>{engine, "--json-stream", "--version"},
                                              std::vector<std::string>{engine, "--dscp", "46", "--version"},
                                              std::vector<std::string>{engine, "--get-server-output", "--version"}));
  EXPECT_EQ(record["version"], "iperf 3.99");
  EXPECT_EQ(record["options"]["--bidir"], true);
}

// An option counts as supported only if the engine answers with its own version text and nothing
// else. An added complaint, a warning, a different version or silence each leaves it false.
TEST_F(ProbeTest, AnOptionTheHelpLeavesOutCountsWhenTheEngineRunsIt) {
  // This has to equal the version text of debian_iperf2_answers, because the answer to the option
  // question is compared with what the same engine said to --version.
  const std::string version = "iperf version 2.1.8 (12 August 2022) pthreads\n";
  struct Row {
    const char* name;
    std::string standard_output;  // the answer to "--burst-size 1K --version"
    std::string standard_error;
    bool timed_out;
    bool confirmed;
  };
  const Row rows[] = {
      {"its version alone", "", version, false, true},
      {"its version alone, on the other stream", version, "", false, true},
      {"a complaint before its version", "", "iperf: unrecognized option `--burst-size'\n" + version, false, false},
      {"a warning after its version", "", version + "WARN: option of --burst-size can only be set on the client\n",
       false, false},
      {"nothing", "", "", false, false},
      {"another version", "", "iperf version 2.2.0\n", false, false},
      {"no answer within the time-out", "", "", true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    make_fake_engine(bin("iperf"), testing::debian_iperf2_answers());
    std::mutex asked_mutex;
    std::vector<std::vector<std::string>> asked;
    context_.run = [&](const std::vector<std::string>& arguments, const platform::SpawnOptions& options,
                       std::chrono::milliseconds timeout) {
      // Only the question about --burst-size is answered here; the other calls run the fake
      // engine. The size is tested first so that arguments[1] is read only when it exists.
      if (arguments.size() > 1 && arguments[1] == "--burst-size") {
        {
          std::lock_guard hold(asked_mutex);
          asked.push_back(arguments);
        }
        platform::CompletedProcess answer;
        answer.standard_output = row.standard_output;
        answer.standard_error = row.standard_error;
        answer.timed_out = row.timed_out;
        // The status is 1 in each row, including the confirmed ones, so it cannot be what decides.
        answer.exit_status = 1;
        return answer;
      }
      return platform::run_process(arguments, options, timeout);
    };
    const Json record = probe(Json::object(), "iperf2");
    // A time-out on one option question costs only that option. A time-out on --help, by contrast,
    // makes the whole engine unavailable.
    EXPECT_EQ(record["available"], true);
    EXPECT_EQ(record["options"]["--burst-size"], row.confirmed);
    // The question must be put exactly once, and not repeated after a time-out or an unclear
    // answer.
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{bin("iperf").string(), "--burst-size", "1K", "--version"}}));
  }
}

TEST_F(ProbeTest, OnlyTheOptionsTheHelpLeavesOutAreAskedAbout) {
  make_fake_engine(bin("iperf"), testing::debian_iperf2_answers());
  std::mutex asked_mutex;
  std::vector<std::vector<std::string>> asked;
  context_.run = [&](const std::vector<std::string>& arguments, const platform::SpawnOptions& options,
                     std::chrono::milliseconds timeout) {
    // The help and version calls have two items, the engine and one argument. An option question
    // has at least three, as in engine, "--jitter-histograms=100", "--version", so the size tells
    // them apart.
    if (arguments.size() > 2) {
      std::lock_guard hold(asked_mutex);
      // The engine's path is left off, so the expected lists hold only the arguments.
      asked.emplace_back(arguments.begin() + 1, arguments.end());
    }
    return platform::run_process(arguments, options, timeout);
  };
  const Json record = probe(Json::object(), "iperf2");
  // Of the 18 options probed for iPerf 2 the help lists 10, and the other 8 are asked about. Two
  // of these, --burst-size and --burst-period, are confirmed, which gives the 12 true values of
  // the expected record.
  EXPECT_THAT(asked, ::testing::UnorderedElementsAre(
                         std::vector<std::string>{"--jitter-histograms=100", "--version"},
                         std::vector<std::string>{"--working-load=bidir,1", "--version"},
                         std::vector<std::string>{"--dscp", "46", "--version"},
                         std::vector<std::string>{"--tcp-cca", "cubic", "--version"},
                         std::vector<std::string>{"--burst-size", "1K", "--version"},
                         std::vector<std::string>{"--burst-period", "1.0", "--version"},
                         std::vector<std::string>{"--bounceback-request", "200", "--version"},
                         std::vector<std::string>{"--bounceback-reply", "800", "--version"}));
  EXPECT_EQ(to_wire_json(record["options"]), DEBIAN_IPERF2_OPTIONS);
}

// Runs the real programs in /usr/bin, so it passes only on a machine whose installed iPerf
// versions are exactly 2.1.8 and 3.12. The temporary folder holds no engine and leaves PATH as the
// place where they are found.
TEST(DebianEngines, ExactRecordsOfTheInstalledPackages) {
  skymeter::testing::TempFolder folder;
  ProbeContext context{testing::search_in(folder.path(), "/usr/bin"), platform::run_process, 5000ms};
  auto capabilities = detect_capabilities(Json::object(), context);
  EXPECT_EQ(to_wire_json(capabilities),
            std::string(R"({"engines":{"iperf2":{"available":true,"engine":"iperf2","generation":2,)") +
                R"j("binary":"/usr/bin/iperf","version":"iperf version 2.1.8 (12 August 2022) pthreads","options":)j" +
                DEBIAN_IPERF2_OPTIONS +
                R"(,"error":null},"iperf3":{"available":true,"engine":"iperf3","generation":3,)"
                R"j("binary":"/usr/bin/iperf3","version":"iperf 3.12 (cJSON 1.7.15)","options":)j" +
                DEBIAN_IPERF3_OPTIONS + R"(,"error":null}},"default_engine":"iperf2"})");
}

TEST(ShellQuote, OneItem) {
  struct Row {
    const char* item;
    const char* quoted;
  };
  // A single quote cannot stand inside single quotes, so it's is written as 'it', then the quote
  // in double quotes, then 's'. An empty item needs '' to remain visible as an argument, and
  // letters outside ASCII are quoted too.
  const Row rows[] = {
      {"", "''"},
      {"/usr/bin/iperf3", "/usr/bin/iperf3"},
      {"A-z_0@%+=:,./9", "A-z_0@%+=:,./9"},
      {"/opt/my engines/iperf", "'/opt/my engines/iperf'"},
      {"it's", "'it'\"'\"'s'"},
      {"$HOME", "'$HOME'"},
      {"C:\\iperf\\iperf3.exe", "'C:\\iperf\\iperf3.exe'"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},
  };
  for (const auto& row : rows) EXPECT_EQ(shell_quote(row.item), row.quoted) << row.item;
  // Each item is quoted by itself and the items are joined with one space, so a path with a space
  // stays one word.
  EXPECT_EQ(shell_display({"/app/python3", "/opt/my engine.py"}), "/app/python3 '/opt/my engine.py'");
  EXPECT_EQ(shell_display({}), "");
}

TEST(SplitLines, EveryLineBoundary) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  // CR LF counts as one boundary, so "a\r\nb" gives two lines and no empty one between them.
  // Literals such as "\x1c" "d" are split because a hex escape takes in each hex digit that
  // follows, and d would become part of the number.
  const Row rows[] = {
      {"empty", "", {}},
      {"no end", "a", {"a"}},
      {"final end adds no line", "a\n", {"a"}},
      {"CR LF, CR, LF", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"empty lines kept", "\n\nx", {"", "", "x"}},
      {"vertical tab, form feed, separators", "a\vb\fc\x1c" "d\x1d" "e\x1e" "f", {"a", "b", "c", "d", "e", "f"}},
      {"next line, line and paragraph separators", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(split_lines(row.text), row.lines);
  }
}

}  // namespace
}  // namespace skymeter::engines
