/*
 * Checks host discovery at three levels: the small helpers for labels, JSON text and command
 * lines, the two probes that start a child process, and the host probe that combines them. One
 * fake replaces the starting of programs and another replaces a whole host, and both keep a log,
 * so a test can check which probes were made as well as the result. The fakes hand out lambdas
 * that hold a pointer to the fake itself, so a fake has to outlive the runner or system taken from
 * it. The loopback tests at the end run real programs, so they need ping, iperf and iperf3 on the
 * machine.
 */
#include "network/host_probes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "engines/binaries.hpp"
#include "network/probe_servers.hpp"

namespace skymeter::network {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string wire(const Json& value) { return to_wire_json(value); }

// Keeps two outcomes apart: "absent" means the probe gave no result, while a reachable host
// without services still has a text with an empty iperf list.
std::string wire(const std::optional<DiscoveryResult>& result) { return result ? wire(to_json(*result)) : "absent"; }

// A child process runner that records each call and answers as the test says.
struct FakeRunner {
  // The first ping test passes no answer and expects success, so a default CompletedProcess has to
  // count as exit status 0 without a time-out.
  explicit FakeRunner(platform::CompletedProcess answer_ = {}, bool fails_to_start_ = false)
      : answer(std::move(answer_)), fails_to_start(fails_to_start_) {}

  platform::CompletedProcess answer;
  bool fails_to_start = false;
  // These three lists grow together, one entry for each call, so the same index in all of them
  // describes the same call.
  std::vector<std::vector<std::string>> calls;
  std::vector<std::chrono::milliseconds> timeouts;
  std::vector<platform::SpawnOptions> options;

  platform::ProcessRunner runner() {
    return [this](const std::vector<std::string>& arguments, const platform::SpawnOptions& spawn,
                  std::chrono::milliseconds timeout) {
      // The call is recorded before the throw, so a program that cannot be started still shows up
      // in the log.
      calls.push_back(arguments);
      timeouts.push_back(timeout);
      options.push_back(spawn);
      if (fails_to_start) throw std::runtime_error("No such file or directory: ping");
      return answer;
    };
  }
};

struct EngineCase {
  const char* name;
  int port;
  const char* protocol;
  const char* expected;
};

// Port 5001 gives iperf2 with either protocol, but 5201 gives iperf3 over TCP only. Over UDP it
// falls back to the plain label, like any port that is not a default.
TEST(ServiceEngine, LabelComesFromThePortAlone) {
  const EngineCase cases[] = {
      {"iPerf 3 port over TCP", 5201, "tcp", "iperf3"},
      {"iPerf 2 port over TCP", 5001, "tcp", "iperf2"},
      {"iPerf 2 port over UDP", 5001, "udp", "iperf2"},
      {"other port over TCP", 8080, "tcp", "iperf"},
      {"other port over UDP", 6000, "udp", "iperf"},
      {"iPerf 3 port over UDP is no iPerf 3 service", 5201, "udp", "iperf"},
  };
  for (const EngineCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(service_engine(row.port, row.protocol), row.expected);
  }
}

// The comparison is made on the written text, so it fixes the order of the keys as well as their
// values. An empty service list is written as [] and its key is not left out.
TEST(DiscoveryRecords, KeysInTheirOrder) {
  DiscoveryResult result{"10.0.0.7", true, {{"iperf3", 5201, "tcp", true}, {"iperf2", 5001, "udp", true}}};
  EXPECT_EQ(wire(to_json(result)),
            R"({"address":"10.0.0.7","reachable":true,"iperf":[)"
            R"({"engine":"iperf3","port":5201,"protocol":"tcp","verified":true},)"
            R"({"engine":"iperf2","port":5001,"protocol":"udp","verified":true}]})");
  EXPECT_EQ(wire(to_json(DiscoveryResult{"10.0.0.8", true, {}})),
            R"({"address":"10.0.0.8","reachable":true,"iperf":[]})");
}

// Two limits apply: ping is told to wait 0.25 seconds for the reply, and the runner ends the
// process after 1500 ms. The outer limit is the longer one, so a silent host normally ends with
// ping's own exit status and not with a killed process.
TEST(PingHost, OneEchoWithAQuarterSecondWaitBoundedAtOneAndAHalfSeconds) {
  FakeRunner fake;
  EXPECT_TRUE(ping_host("192.168.1.20", fake.runner()));
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_THAT(fake.calls[0], ElementsAre("ping", "-c", "1", "-W", "0.25", "-n", "-q", "192.168.1.20"));
  EXPECT_EQ(fake.timeouts[0], std::chrono::milliseconds(1500));
  EXPECT_EQ(fake.options[0].group, platform::ProcessGroup::inherit);
}

// The braces of an answer hold the exit status, the time-out mark, standard output and standard
// error, in that order. When fails_to_start is true the answer is not used, because the fake
// throws first.
struct OutcomeCase {
  const char* name;
  platform::CompletedProcess answer;
  bool fails_to_start;
  bool expected;
};

// The row with status zero and a time-out shows that the two are tested separately: a zero status
// alone is not enough. In the last row the runner throws, and the probe has to turn that into
// false and not pass the exception on.
TEST(PingHost, OnlyExitStatusZeroWithinTheLimitIsAnAnswer) {
  const OutcomeCase cases[] = {
      {"reply", {0, false, "", ""}, false, true},
      {"no reply", {1, false, "1 packets transmitted, 0 received", ""}, false, false},
      {"tool error", {2, false, "", "ping: usage error"}, false, false},
      {"killed at the limit", {-9, true, "", ""}, false, false},
      {"status zero reported with the time-out", {0, true, "", ""}, false, false},
      {"tool cannot be started", {}, true, false},
  };
  for (const OutcomeCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakeRunner fake(row.answer, row.fails_to_start);
    EXPECT_EQ(ping_host("10.0.0.1", fake.runner()), row.expected);
  }
}

// The test is kept small: 1K bytes in datagrams of 128 bytes are about eight datagrams, which take
// roughly an eighth of a second at 64 kbit/s. That leaves most of the three seconds for the
// server's report to come back.
TEST(ProbeIperf2Udp, TinyUdpTestWithEnhancedReportsBoundedAtThreeSeconds) {
  FakeRunner fake(platform::CompletedProcess{0, false, "[  1] Server Report:\n", ""});
  EXPECT_TRUE(probe_iperf2_udp("10.0.0.9", 5001, {"/usr/bin/iperf"}, fake.runner()));
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_THAT(fake.calls[0], ElementsAre("/usr/bin/iperf", "-c", "10.0.0.9", "-p", "5001", "-u", "-n", "1K", "-b",
                                         "64K", "-l", "128", "-e"));
  EXPECT_EQ(fake.timeouts[0], std::chrono::milliseconds(3000));
  EXPECT_EQ(fake.options[0].output, platform::OutputMode::separate);
  EXPECT_EQ(fake.options[0].group, platform::ProcessGroup::inherit);
}

// The command is a list of words placed unchanged before the options, so an interpreter with its
// script works as well as a single program path.
TEST(ProbeIperf2Udp, CommandPrefixOfSeveralWordsIsKept) {
  EXPECT_THAT(iperf2_probe_arguments({"python3", "/opt/iperf.py"}, "10.0.0.9", 6000),
              ElementsAre("python3", "/opt/iperf.py", "-c", "10.0.0.9", "-p", "6000", "-u", "-n", "1K", "-b", "64K",
                          "-l", "128", "-e"));
}

// The text decides and not the exit status, so status 1 with a report counts as a server. Each
// stream is searched by itself: "server" on one and " report" on the other would match only if
// they were joined. A time-out or a failed start gives false whatever was printed before.
TEST(ProbeIperf2Udp, ServerReportInAnyCaseOnEitherStreamWhateverTheStatus) {
  const OutcomeCase cases[] = {
      {"report on standard output", {0, false, "[  1] Server Report:\n", ""}, false, true},
      {"report in capitals on standard error", {0, false, "", "SERVER REPORT"}, false, true},
      {"report with a failing status", {1, false, "server report", ""}, false, true},
      {"no server: refused reads", {0, false, "[  1] Sent 9 datagrams\n", "read failed: Connection refused\n"},
       false, false},
      {"words split between the two streams", {0, false, "server", " report"}, false, false},
      {"report seen before the time-out", {-9, true, "Server Report:", ""}, false, false},
      {"program cannot be started", {}, true, false},
  };
  for (const OutcomeCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakeRunner fake(row.answer, row.fails_to_start);
    EXPECT_EQ(probe_iperf2_udp("10.0.0.9", 5001, {"iperf"}, fake.runner()), row.expected);
  }
}

// The fake would answer with a valid report, so false can only come from the check of the command,
// and the empty log proves that it happens before the runner is called.
TEST(ProbeIperf2Udp, EmptyCommandStartsNothing) {
  FakeRunner fake(platform::CompletedProcess{0, false, "Server Report:", ""});
  EXPECT_FALSE(probe_iperf2_udp("10.0.0.9", 5001, {}, fake.runner()));
  EXPECT_THAT(fake.calls, IsEmpty());
}

// A host described by the test, with a log of every probe made against it.
struct FakeHost {
  // Ports in tcp_open accept a connection and ports in udp_servers answer the UDP test. The two
  // sets are independent, so one port may be in both.
  FakeHost(std::set<int> tcp_open_, bool answers_ping_, std::set<int> udp_servers_)
      : tcp_open(std::move(tcp_open_)), answers_ping(answers_ping_), udp_servers(std::move(udp_servers_)) {}

  std::set<int> tcp_open;
  bool answers_ping = false;
  std::set<int> udp_servers;
  std::vector<std::string> log;
  // Set when the probe of this step is made ("tcp 5001", "ping", "udp 6000").
  std::string cancel_at;
  // Not owned. While it stays null, cancel_at has no effect.
  CancelFlag* cancel = nullptr;

  // The step is logged before the flag is set, and the probe then still returns its normal answer.
  // The log therefore ends with the step that set the flag, and the code under test has to notice
  // the flag by itself.
  void record(const std::string& step) {
    log.push_back(step);
    if (cancel != nullptr && step == cancel_at) cancel->set();
  }

  // The initialisers go by position: the TCP attempt, the ping, then the iPerf 2 UDP test. The TCP
  // and UDP lambdas have different parameters, but the order still has to follow the fields of
  // HostProbeSystem.
  HostProbeSystem system() {
    return {
        [this](std::string_view, int port) {
          record("tcp " + std::to_string(port));
          return tcp_open.count(port) != 0;
        },
        [this](std::string_view) {
          record("ping");
          return answers_ping;
        },
        [this](std::string_view, int port, const std::vector<std::string>& command) {
          record("udp " + std::to_string(port));
          // An empty command finds no server here either, which matches what the real UDP probe
          // does with one.
          return !command.empty() && udp_servers.count(port) != 0;
        },
    };
  }
};

struct HostCase {
  const char* name;
  std::vector<int> ports;
  std::set<int> tcp_open;
  bool answers_ping;
  std::set<int> udp_servers;
  std::string expected_services;  // wire text of iperf, or "absent"
  std::vector<std::string> expected_log;
};

// In the first row 5201 accepts TCP, so the host is known to be up and the log has no ping; 5001
// refused TCP and gets the UDP test. UDP is never tried on a port that accepted TCP, nor on 5201
// even when TCP was refused there, as the row with only a ping answer shows. Without a TCP service
// or a ping answer the host is absent and no UDP test is made.
TEST(ProbeHost, TcpThenPingOnlyWhenNeededThenUdpOnTheOtherPorts) {
  const HostCase cases[] = {
      {"iPerf 3 on 5201 and an iPerf 2 UDP server on 5001",
       {5001, 5201},
       {5201},
       true,
       {5001},
       R"([{"engine":"iperf3","port":5201,"protocol":"tcp","verified":true},)"
       R"({"engine":"iperf2","port":5001,"protocol":"udp","verified":true}])",
       {"tcp 5001", "tcp 5201", "udp 5001"}},
      {"TCP listeners on both default ports: no ping, no UDP test",
       {5001, 5201},
       {5001, 5201},
       true,
       {5001},
       R"([{"engine":"iperf2","port":5001,"protocol":"tcp","verified":true},)"
       R"({"engine":"iperf3","port":5201,"protocol":"tcp","verified":true}])",
       {"tcp 5001", "tcp 5201"}},
      {"answers the ping only: UDP on every port but 5201",
       {5001, 5201, 6000},
       {},
       true,
       {},
       "[]",
       {"tcp 5001", "tcp 5201", "tcp 6000", "ping", "udp 5001", "udp 6000"}},
      {"answers nothing: no UDP test although a server would answer",
       {5001, 5201},
       {},
       false,
       {5001},
       "absent",
       {"tcp 5001", "tcp 5201", "ping"}},
      {"extra TCP port is a plain iperf service",
       {5001, 5201, 8080},
       {8080},
       false,
       {},
       R"([{"engine":"iperf","port":8080,"protocol":"tcp","verified":true}])",
       {"tcp 5001", "tcp 5201", "tcp 8080", "udp 5001"}},
      {"server report on another port is a plain iperf service",
       {5001, 5201, 6000},
       {},
       true,
       {6000},
       R"([{"engine":"iperf","port":6000,"protocol":"udp","verified":true}])",
       {"tcp 5001", "tcp 5201", "tcp 6000", "ping", "udp 5001", "udp 6000"}},
      {"TCP services in port order, then UDP services in port order",
       {5001, 5201, 7000, 8000},
       {5201, 7000},
       false,
       {5001, 8000},
       R"([{"engine":"iperf3","port":5201,"protocol":"tcp","verified":true},)"
       R"({"engine":"iperf","port":7000,"protocol":"tcp","verified":true},)"
       R"({"engine":"iperf2","port":5001,"protocol":"udp","verified":true},)"
       R"({"engine":"iperf","port":8000,"protocol":"udp","verified":true}])",
       {"tcp 5001", "tcp 5201", "tcp 7000", "tcp 8000", "udp 5001", "udp 8000"}},
  };
  for (const HostCase& row : cases) {
    SCOPED_TRACE(row.name);
    FakeHost host(row.tcp_open, row.answers_ping, row.udp_servers);
    CancelFlag cancel;
    std::optional<DiscoveryResult> result = probe_host("10.0.0.7", row.ports, cancel, {"iperf"}, host.system());
    if (row.expected_services == "absent") {
      EXPECT_FALSE(result.has_value());
    } else {
      // The assertion has to come before the result is dereferenced. When it fails it leaves the
      // whole test, so later rows are not run.
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->address, "10.0.0.7");
      EXPECT_TRUE(result->reachable);
      EXPECT_EQ(wire(to_json(*result)),
                R"({"address":"10.0.0.7","reachable":true,"iperf":)" + row.expected_services + "}");
    }
    // The exact log also catches a needless probe or a changed order that would leave the result
    // the same.
    EXPECT_EQ(host.log, row.expected_log);
  }
}

TEST(ProbeHost, EmptyIperf2CommandStartsNoProgramAndKeepsTheTcpServices) {
  FakeRunner fake(platform::CompletedProcess{0, false, "Server Report:", ""});
  FakeHost host({5201}, true, {});
  HostProbeSystem system = host.system();
  // Puts the real UDP probe on top of the fake runner, so the test covers the path from probe_host
  // with an empty command down to the point where a program would be started.
  system.iperf2_udp = [&fake](std::string_view address, int port, const std::vector<std::string>& command) {
    return probe_iperf2_udp(address, port, command, fake.runner());
  };
  CancelFlag cancel;

  EXPECT_EQ(wire(probe_host("10.0.0.7", {5001, 5201}, cancel, {}, system)),
            R"({"address":"10.0.0.7","reachable":true,"iperf":[)"
            R"({"engine":"iperf3","port":5201,"protocol":"tcp","verified":true}]})");
  EXPECT_THAT(fake.calls, IsEmpty());

  // This host has no TCP service and is known by its ping alone. It must stay in the results with
  // an empty list, although the UDP pass cannot run.
  FakeHost ping_only({}, true, {});
  system = ping_only.system();
  // The assignment above replaced all three functions, so the real UDP probe has to be put in
  // again.
  system.iperf2_udp = [&fake](std::string_view address, int port, const std::vector<std::string>& command) {
    return probe_iperf2_udp(address, port, command, fake.runner());
  };
  EXPECT_EQ(wire(probe_host("10.0.0.8", {5001, 5201}, cancel, {}, system)),
            R"({"address":"10.0.0.8","reachable":true,"iperf":[]})");
  EXPECT_THAT(fake.calls, IsEmpty());
}

struct CancelCase {
  const char* name;
  std::string cancel_at;  // empty: set before the call
  std::vector<std::string> expected_log;
};

// A set flag drops what was already found: in the second row port 5001 accepted, yet the result is
// absent. In the last row the UDP server on 5001 answers, but 6000 is not tried any more.
TEST(ProbeHost, CancelFlagDropsEverythingAtItsNextTest) {
  const CancelCase cases[] = {
      {"set before the call: no attempt at all", "", {}},
      {"set during the first TCP attempt that was accepted", "tcp 5001", {"tcp 5001"}},
      {"set during the ping", "ping", {"tcp 5001", "tcp 5201", "tcp 6000", "ping"}},
      {"set during the first UDP test", "udp 5001", {"tcp 5001", "tcp 5201", "tcp 6000", "ping", "udp 5001"}},
  };
  for (const CancelCase& row : cases) {
    SCOPED_TRACE(row.name);
    CancelFlag cancel;
    // The accepted 5001 of the second row would be a service; the ping rows reach the UDP pass.
    FakeHost host(row.cancel_at == "tcp 5001" ? std::set<int>{5001} : std::set<int>{}, true, {5001, 6000});
    host.cancel_at = row.cancel_at;
    host.cancel = &cancel;
    // With an empty cancel_at no step ever matches in record, so the flag is set here, before
    // probe_host starts.
    if (row.cancel_at.empty()) cancel.set();

    EXPECT_EQ(wire(probe_host("10.0.0.7", {5001, 5201, 6000}, cancel, {"iperf"}, host.system())), "absent");
    EXPECT_EQ(host.log, row.expected_log);
  }
}

TEST(PingHostOnLoopback, TheNodeItselfAnswers) { EXPECT_TRUE(ping_host("127.0.0.1")); }

// A TCP listener of the test's own, a real "iperf -s -u" and a real "iperf3 -s" on free loopback
// ports; the labels are "iperf" because none of them is on a default port.
class LoopbackServices : public ::testing::Test {
 protected:
  // The ports are chosen first because both the command lines and the awaited messages contain
  // them. Waiting for the messages keeps a probe from running before a server listens, and a
  // failed assertion here makes the test body be skipped.
  void SetUp() override {
    iperf2_command_ = engines::resolve_binary("iperf", 2);
    udp_port_ = testing::free_udp_port();
    iperf3_port_ = testing::free_tcp_port();
    iperf2_ = std::make_unique<testing::ServerProcess>(std::vector<std::string>{
        iperf2_command_[0], "-s", "-u", "-B", "127.0.0.1", "-p", std::to_string(udp_port_)});
    // Without --forceflush iperf3 may hold back its output when it writes to a pipe, and the wait
    // for its listening message could run out.
    iperf3_ = std::make_unique<testing::ServerProcess>(std::vector<std::string>{
        "iperf3", "-s", "--forceflush", "-B", "127.0.0.1", "-p", std::to_string(iperf3_port_)});
    ASSERT_TRUE(iperf2_->wait_for_output("Server listening on UDP port " + std::to_string(udp_port_)));
    ASSERT_TRUE(iperf3_->wait_for_output("Server listening on " + std::to_string(iperf3_port_)));
  }

  std::vector<std::string> iperf2_command_;
  int udp_port_ = 0;
  int iperf3_port_ = 0;
  testing::TcpListener listener_;
  // Held by pointer because the servers can only be started in SetUp, once their ports are known.
  std::unique_ptr<testing::ServerProcess> iperf2_;
  std::unique_ptr<testing::ServerProcess> iperf3_;
};

TEST_F(LoopbackServices, Iperf2UdpProbeSeesTheServerReportAndNothingWithoutAServer) {
  EXPECT_TRUE(probe_iperf2_udp("127.0.0.1", udp_port_, iperf2_command_));
  // Without a server iPerf 2 reads refusals and still ends with status 0.
  EXPECT_FALSE(probe_iperf2_udp("127.0.0.1", testing::free_udp_port(), iperf2_command_));
}

TEST_F(LoopbackServices, HostProbeFindsTheTcpServicesThenTheUdpServer) {
  // The port numbers differ from run to run, so the list is sorted here and the expected text is
  // built from it. TCP services are reported in the order of the ports given.
  std::vector<int> ports = {listener_.port(), udp_port_, iperf3_port_};
  std::sort(ports.begin(), ports.end());
  std::vector<std::string> expected;
  for (int port : ports) {
    if (port != udp_port_) {
      expected.push_back(R"({"engine":"iperf","port":)" + std::to_string(port) +
                         R"(,"protocol":"tcp","verified":true})");
    }
  }
  // The UDP service goes last whatever its number, because the UDP pass comes after all TCP
  // attempts.
  expected.push_back(R"({"engine":"iperf","port":)" + std::to_string(udp_port_) +
                     R"(,"protocol":"udp","verified":true})");
  CancelFlag cancel;

  std::optional<DiscoveryResult> result = probe_host("127.0.0.1", ports, cancel, iperf2_command_);

  ASSERT_TRUE(result.has_value());
  std::string services;
  for (const std::string& item : expected) services += (services.empty() ? "" : ",") + item;
  EXPECT_EQ(wire(to_json(*result)), R"({"address":"127.0.0.1","reachable":true,"iperf":[)" + services + "]}");
  // The probe only opens a connection to iperf3 and sends a tiny test to iperf, and neither may
  // bring the server down.
  EXPECT_TRUE(iperf2_->running());
  EXPECT_TRUE(iperf3_->running());
}

}  // namespace
}  // namespace skymeter::network
