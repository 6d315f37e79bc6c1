/*
 * Pins down the small rules that turn engine output, exit codes and request values into the
 * failure reason, final state, progress and report interval of a run. The rules are free functions
 * called directly on literal values, so no manager, process or clock takes part. Where a rule has
 * many outcomes, a table of named cases is walked in one loop and the case name is printed with a
 * failure. The tables also settle precedence: some inputs satisfy two rules at once, and the
 * expected value says which one must win.
 */
#include "runs/run_rules.hpp"

#include <gtest/gtest.h>

#include "common/errors.hpp"

namespace skymeter::runs {
namespace {

TEST(RunRulesTest, FailureHintsTakeTheFirstMatchingGroup) {
  struct Case {
    const char* name;
    const char* line;
    const char* reason;  // empty: no hint
    // Compared only when a hint is expected; with an empty reason the value is not looked at. In
    // this table it is true just for server_busy.
    bool replaces;
  };
  // Order between the groups matters where a line fits two of them. "unable to connect to server:
  // Name or service not known" holds text that otherwise means server_unavailable, yet must give
  // host_not_found, and "connection refused after it timed out" must give server_unavailable, not
  // startup_timeout. Reordering the groups could break these cases while the plain lines still
  // passed.
  const Case cases[] = {
      {"busy running a test", "iperf3: error - the server is busy running a test. try again later", "server_busy",
       true},
      {"server busy", "SERVER BUSY", "server_busy", true},
      {"busy wins over a refusal on the same line", "connection refused: server busy", "server_busy", true},
      {"refused", "tcp connect failed: Connection refused", "server_unavailable", false},
      {"unable to connect", "iperf3: error - unable to connect to server", "server_unavailable", false},
      {"connect failed", "write failed: connect failed", "server_unavailable", false},
      {"no route", "No route to host", "server_unavailable", false},
      {"unreachable", "Network is unreachable", "server_unavailable", false},
      {"reset", "Connection reset by peer", "server_unavailable", false},
      {"control message", "iperf3: error - unable to receive control message", "server_unavailable", false},
      {"broken pipe", "Broken pipe", "server_unavailable", false},
      {"closed by peer", "control socket has closed unexpectedly: connection closed by peer", "server_unavailable",
       false},
      {"refusal beats a time-out", "connection refused after it timed out", "server_unavailable", false},
      {"iPerf 3 UDP server gone", "iperf3: error - control socket has closed unexpectedly", "server_unavailable", false},
      {"iPerf 3 server stopped", "iperf3: error - the server has terminated", "server_unavailable", false},
      {"the listener's own stop is no failure", "iperf3: interrupt - the server has terminated", "", false},
      {"iPerf 3 name not resolved", "iperf3: error - unable to connect to server: Name or service not known",
       "host_not_found", false},
      {"iPerf 2 name not resolved", "nosuch.invalid: Unknown host", "host_not_found", false},
      {"no address for the name", "No address associated with hostname", "host_not_found", false},
      {"no resolver", "iperf3: error - unable to connect to server: Temporary failure in name resolution",
       "host_not_found", false},
      {"timed out", "connect timed out", "startup_timeout", false},
      {"timeout", "select TIMEOUT", "startup_timeout", false},
      {"iPerf 2 unknown option", "iperf: unrecognized option `--bounceback-request'", "command_rejected", false},
      {"iPerf 3 unknown option", "iperf3: unrecognized option '--no-such-option'", "command_rejected", false},
      {"iPerf 2 stray argument", "iperf: ignoring extra argument -- 200", "command_rejected", false},
      {"missing argument", "iperf3: option requires an argument -- 'b'", "command_rejected", false},
      {"parameter error",
       "iperf3: parameter error - number of parallel streams too large (maximum = 128)", "command_rejected", false},
      {"usage text", "Usage: iperf3 [-s|-c host] [options]", "command_rejected", false},
      {"an option's help line is no time-out of the test",
       "  --connect-timeout #       timeout for control connection setup (ms)", "startup_timeout", false},
      {"a keyed listener's banner names its key's time-out", "Permit key is '********' (timeout in 20.0 seconds)", "",
       false},
      {"an ordinary line", "[  5]   0.00-1.00   sec   122 KBytes  1.00 Mbits/sec", "", false},
      {"the Kelvin sign lowers to k", "BRO\u212AEN PIPE", "server_unavailable", false},
  };
  for (const auto& c : cases) {
    // The line is lowered first, so "SERVER BUSY" matches like its lower-case form. The Kelvin
    // sign case depends on this too: U+212A becomes a plain k and the line reads "broken pipe".
    auto hint = failure_hint(lower_line(c.line));
    if (*c.reason == '\0') {
      EXPECT_FALSE(hint.has_value()) << c.name;
      continue;
    }
    // Fatal on purpose: the two checks below read through the optional, which is undefined when it
    // is empty.
    ASSERT_TRUE(hint.has_value()) << c.name;
    EXPECT_EQ(hint->reason, c.reason) << c.name;
    EXPECT_EQ(hint->replaces, c.replaces) << c.name;
  }
}

TEST(RunRulesTest, LinesAreLoweredWithTheFullMapping) {
  EXPECT_EQ(lower_line("ABC def 12"), "abc def 12");
  // Lowering can change the length of a line: U+0130 takes two bytes in UTF-8 and becomes an i
  // plus a combining dot, three bytes. Offsets in the lowered text therefore need not match the
  // original.
  EXPECT_EQ(lower_line("ÄÖÜ İ"), "äöü i\u0307");
}

// Absent, null, zero and empty text all count as "not given" and yield 1.0, while numeric text is
// converted.
TEST(RunRulesTest, TheReportIntervalDefaultsToOneSecond) {
  struct Case {
    const char* name;
    Json request;
    double expected;
  };
  const Case cases[] = {
      {"half a second", Json::object({{"interval", 0.5}}), 0.5},
      {"whole number", Json::object({{"interval", 2}}), 2.0},
      {"absent", Json::object(), 1.0},
      {"null", Json::object({{"interval", nullptr}}), 1.0},
      {"zero", Json::object({{"interval", 0}}), 1.0},
      {"empty text", Json::object({{"interval", ""}}), 1.0},
      {"decimal text", Json::object({{"interval", "0.25"}}), 0.25},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(report_interval(c.request), c.expected) << c.name;
  try {
    // Text that is no number is refused instead of falling back to 1.0; the next line is reached
    // only if nothing was thrown.
    report_interval(Json::object({{"interval", "fast"}}));
    ADD_FAILURE() << "read";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "could not convert string to float: 'fast'");
  }
}

// A requested stop comes first, then a failing exit code, then a reason already found in the
// output, and last the lack of measurements, which fails a client but not a server.
TEST(RunRulesTest, TheFinalStateFollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    bool stop_requested;
    // A negative code stands for the signal that ended the engine: -9 gives engine_killed, while 1
    // gives engine_error.
    Json exit_code;
    const char* reason_before;
    const char* run_type;
    const char* test_mode;
    bool has_metrics;
    const char* state;
    const char* reason_after;
  };
  const Case cases[] = {
      {"stop wins over a failing exit", true, 1, "server_busy", "client", "saved", false, "stopped", "server_busy"},
      {"stop before any measurement keeps no reason", true, 0, "", "client", "saved", false, "stopped", ""},
      {"non-zero exit", false, 1, "", "client", "saved", false, "failed", "engine_error"},
      {"a signal", false, -9, "", "client", "saved", true, "failed", "engine_killed"},
      {"a signal keeps the reason the output gave", false, -9, "server_unavailable", "client", "saved", true, "failed",
       "server_unavailable"},
      {"a failing listener", false, 1, "", "server", "", false, "failed", "engine_error"},
      {"a stop ending the engine by a signal", true, -9, "", "client", "saved", true, "stopped", ""},
      {"a reason with exit 0", false, 0, "startup_timeout", "client", "saved", true, "failed", "startup_timeout"},
      {"no measurement, saved", false, 0, "", "client", "saved", false, "failed", "no_measurement_data"},
      {"no measurement, public", false, 0, "", "client", "public", false, "failed", "server_unavailable"},
      {"server without measurement", false, 0, "", "server", "", false, "completed", ""},
      {"measured client", false, 0, "", "client", "adhoc", true, "completed", ""},
  };
  for (const auto& c : cases) {
    // The reason is both input and output: settle_final_state may fill it in, so each case gets
    // its own copy, and the check of reason_after has to follow the call.
    std::string reason = c.reason_before;
    Json request = Json::object({{"run_type", c.run_type}, {"test_mode", c.test_mode}});
    EXPECT_EQ(settle_final_state(c.stop_requested, c.exit_code, reason, request, c.has_metrics), c.state) << c.name;
    EXPECT_EQ(reason, c.reason_after) << c.name;
  }
}

TEST(RunRulesTest, FinalProgress) {
  const Json timed = Json::object({{"duration", 10}});
  EXPECT_EQ(final_progress("completed", timed, 9.2), 100.0);
  EXPECT_EQ(final_progress("completed", timed, std::nullopt), 100.0);
  EXPECT_EQ(final_progress("failed", timed, 5.0), 50.0);
  EXPECT_EQ(final_progress("stopped", timed, 12.0), 100.0);
  EXPECT_EQ(final_progress("failed", timed, std::nullopt), 0.0);
  // Without a usable duration (null, zero or absent) the result is 0, even for a completed run,
  // which also keeps a zero from becoming a divisor.
  EXPECT_EQ(final_progress("completed", Json::object({{"duration", nullptr}}), 3.0), 0.0);
  EXPECT_EQ(final_progress("completed", Json::object({{"duration", 0}}), 3.0), 0.0);
  EXPECT_EQ(final_progress("completed", Json::object(), 3.0), 0.0);
}

// 2.675 and 9.995 have no exact binary form and are stored slightly below the written value, so
// they round down. 0.125 is exact, a true tie, and goes to the even digit: 0.12.
TEST(RunRulesTest, SecondsRoundHalvesToEvenOnTheExactValue) {
  EXPECT_EQ(rounded_seconds(2.675), 2.67);
  EXPECT_EQ(rounded_seconds(9.995), 9.99);
  EXPECT_EQ(rounded_seconds(0.125), 0.12);
  // A negative span is raised to zero.
  EXPECT_EQ(rounded_seconds(-0.5), 0.0);
}

TEST(RunRulesTest, APermitKeyIsFound) {
  EXPECT_EQ(permit_key_in({"iperf", "-s", "--permit-key=abcd1234"}), "abcd1234");
  EXPECT_EQ(permit_key_in({"iperf", "-s"}), "");
}

}  // namespace
}  // namespace skymeter::runs
