// The built console against outsiders: programs of other local users (also through this machine's
// own network address, and resetting their connections at once), pages on rebound names while it
// listens on every address, requests that name two hosts, floods of idle connections, and readers
// that never read.

// The tests lower their own open-file limit and watch sockets with the system calls themselves.
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console_process.hpp"
#include "foreign_client.hpp"
#include "named_rows.hpp"
#include "platform/process.hpp"
#include "platform/resolver.hpp"
#include "raw_connection.hpp"
#include "reply_parsing.hpp"
#include "support/private_namespace.hpp"

namespace skymeter::web {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Console;
using testing::ConsoleOptions;
using testing::ParsedReply;
using testing::PrintTo;
using testing::RawConnection;

const std::string HOST_REPLY = "{\"error\":\"Requests must address this console by its local name\"}";

struct CurlReply {
  int status = 0;
  std::string body;
};

// curl run as the given user through setpriv, or as this process's user when `user` is empty.
CurlReply curl(const std::string& user, const std::vector<std::string>& arguments) {
  std::vector<std::string> command;
  if (!user.empty()) {
    command = {"setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"};
  }
  command.insert(command.end(), {"curl", "-q", "-s", "-o", "-", "-w", "\n%{http_code}", "--max-time", "20"});
  command.insert(command.end(), arguments.begin(), arguments.end());
  platform::SpawnOptions options;
  const platform::CompletedProcess done = platform::run_process(command, options, 30s);
  CurlReply reply;
  const std::size_t last_line = done.standard_output.rfind('\n');
  if (last_line == std::string::npos) return reply;
  reply.body = done.standard_output.substr(0, last_line);
  reply.status = std::atoi(done.standard_output.c_str() + last_line + 1);
  return reply;
}

bool can_run_as_nobody() {
  return ::geteuid() == 0 && platform::is_executable_file("/usr/bin/setpriv") && platform::is_executable_file("/usr/bin/curl");
}

TEST(ConsoleAccess, ProgramsOfOtherLocalUsersAreRefused) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root, setpriv and curl to run a client as another user";
  Console console;
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  // Their connections are reset as soon as they are accepted: no reply at all.
  const CurlReply status = curl("nobody", {console.url("/api/status")});
  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.body, "");
  const CurlReply settings = curl("nobody", {"-X", "PUT", "-H", "Content-Type: application/json", "--data",
                                             "{\"iperf3_binary\": \"/tmp/not-an-engine\"}", console.url("/api/config")});
  EXPECT_EQ(settings.status, 0);
  EXPECT_EQ(settings.body, "");
  const CurlReply run = curl("nobody", {"-H", "Content-Type: application/json", "--data", "{}", console.url("/api/run")});
  EXPECT_EQ(run.status, 0);

  // The console's own user goes on as before, and the settings are as they were.
  const CurlReply own = curl("", {console.url("/api/status")});
  EXPECT_EQ(own.status, 200);
  EXPECT_THAT(own.body, HasSubstr("\"state\":\"idle\""));
  EXPECT_EQ(console.json("GET", "/api/config")["config"]["iperf3_binary"], "iperf3");
  EXPECT_THAT(console.standard_error(), Not(HasSubstr("\"PUT /api/config")));
}

// The access lines of PUT /api/config in the console's standard error, once no more arrive: all of
// them, and those of requests that were served.
struct SettingsLines {
  int all = 0;
  int served = 0;
};

SettingsLines settled_settings_lines(const Console& console) {
  SettingsLines previous{-1, -1};
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (true) {
    SettingsLines now;
    for (const std::string& line : testing::text_lines(console.standard_error())) {
      if (line.find("\"PUT /api/config HTTP/1.1\" ") == std::string::npos) continue;
      ++now.all;
      if (line.find("\"PUT /api/config HTTP/1.1\" 200 -") != std::string::npos) ++now.served;
    }
    if ((now.all == previous.all && now.served == previous.served) || std::chrono::steady_clock::now() >= deadline) {
      return now;
    }
    previous = now;
    std::this_thread::sleep_for(1s);
  }
}

HttpResult get_from(const std::string& address, unsigned short port, const std::string& path, double timeout = 20.0) {
  HttpRequest request;
  request.url = "http://" + address + ":" + std::to_string(port) + path;
  request.timeout_seconds = timeout;
  return http_request(request);
}

// A console on every address of a namespace of the test's own, whose link 10.213.41.1 leads to a
// second namespace at 10.213.41.2: another machine as far as the kernel can tell.
class ConsoleOnEveryAddress : public ::testing::Test {
 protected:
  static constexpr const char* OWN_ADDRESS = "10.213.41.1";
  static constexpr const char* FAR_ADDRESS = "10.213.41.2";

  void SetUp() override {
    if (!can_run_as_nobody()) GTEST_SKIP() << "needs root, setpriv and curl to run a client as another user";
    if (!lan_.made()) GTEST_SKIP() << lan_.problem();
    if (!far_.made()) GTEST_SKIP() << far_.problem();
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"},
             {"link", "add", "sky-own0", "type", "veth", "peer", "name", "sky-far0"},
             {"addr", "add", std::string(OWN_ADDRESS) + "/24", "dev", "sky-own0"},
             {"link", "set", "sky-far0", "netns", far_.name()},
             {"link", "set", "sky-own0", "up"},
         }) {
      ASSERT_TRUE(lan_.run_ip(command)) << lan_.problem();
    }
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"link", "set", "lo", "up"},
             {"addr", "add", std::string(FAR_ADDRESS) + "/24", "dev", "sky-far0"},
             {"link", "set", "sky-far0", "up"},
         }) {
      ASSERT_TRUE(far_.run_ip(command)) << far_.problem();
    }
    ConsoleOptions options;
    options.launcher = lan_.launcher();
    options.arguments = {"--host", "0.0.0.0"};
    console_ = std::make_unique<Console>(options);
    ASSERT_TRUE(console_->wait_until_serving()) << console_->standard_error();
  }

  skymeter::testing::PrivateNamespace lan_{"own-address"};
  skymeter::testing::PrivateNamespace far_{"far-machine"};
  std::unique_ptr<Console> console_;
};

TEST_F(ConsoleOnEveryAddress, AnotherUsersRequestsResetAtOnceThroughThisMachinesAddressAreNeverServed) {
  const unsigned short port = console_->port();
  const std::string body = "{\"iperf3_binary\":\"/nonexistent/foreign-engine\",\"domains\":[],"
                           "\"single_instance_enabled\":false}";
  const std::string request = "PUT /api/config HTTP/1.1\r\nHost: " + std::string(OWN_ADDRESS) + ":" +
                              std::to_string(port) + "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
  testing::ForeignClient flood =
      testing::ForeignClient::reset_after_send(OWN_ADDRESS, port, request, 2000, lan_.name());
  ASSERT_EQ(flood.problem(), "");
  // A connection attempt may fail on a busy machine; what counts is that none of those sent is served.
  const std::optional<std::int64_t> sent = flood.next_result();
  ASSERT_TRUE(sent.has_value());
  EXPECT_GE(*sent, 1900);
  EXPECT_EQ(flood.finish(), 0);

  const SettingsLines lines = settled_settings_lines(*console_);
  EXPECT_EQ(lines.served, 0) << lines.all << " settings requests reached the routes";
  lan_.inside([&] {
    // The console's own user, through the same address and through loopback, is served, and the
    // settings are as they were.
    for (const std::string& address : {std::string(OWN_ADDRESS), std::string("127.0.0.1")}) {
      const HttpResult health = get_from(address, port, "/api/health");
      EXPECT_EQ(health.response.status, 200) << address << " " << health.error;
    }
    const HttpResult settings = get_from("127.0.0.1", port, "/api/config");
    ASSERT_EQ(settings.response.status, 200) << settings.error;
    EXPECT_EQ(parse_json(settings.response.body)["config"]["iperf3_binary"], "iperf3");
  });
  far_.inside([&] {
    // A client the kernel shows on another machine cannot be told by user and is served as before;
    // the link may need a moment after the commands.
    HttpResult health;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
      health = get_from(OWN_ADDRESS, port, "/api/health", 5.0);
      if (health.response.status == 200) break;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(health.response.status, 200) << health.error;
  });
}

// A request that names two hosts, or a target whose authority is another host than its Host header.
struct TwoHostsCase {
  const char* name;
  std::string request;  // "P" stands for the console's port
  int status;
};

// One console for every case.
class ConsoleRequestHosts : public ::testing::TestWithParam<TwoHostsCase> {
 protected:
  static void SetUpTestSuite() { console_ = new Console(); }
  static void TearDownTestSuite() {
    delete console_;
    console_ = nullptr;
  }
  static Console* console_;
};

Console* ConsoleRequestHosts::console_ = nullptr;

TEST_P(ConsoleRequestHosts, AreBadRequestsWhenTheyDisagree) {
  ASSERT_TRUE(console_->wait_until_serving()) << console_->standard_error();
  std::string request = GetParam().request;
  for (std::size_t at = request.find(":P"); at != std::string::npos; at = request.find(":P", at)) {
    request.replace(at + 1, 1, std::to_string(console_->port()));
  }
  RawConnection connection(console_->port());
  connection.send(request);
  const ParsedReply reply = testing::parse_reply(connection.read_all());
  EXPECT_EQ(reply.status_line.substr(0, 12), "HTTP/1.0 " + std::to_string(GetParam().status)) << reply.status_line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleRequestHosts,
    ::testing::Values(
        TwoHostsCase{"second_host_header", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:P\r\nHost: evil.example:P\r\n\r\n",
                     400},
        TwoHostsCase{"the_same_host_twice", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:P\r\nhost: 127.0.0.1:P\r\n\r\n",
                     400},
        TwoHostsCase{"foreign_authority", "GET http://evil.example:P/api/health HTTP/1.1\r\nHost: 127.0.0.1:P\r\n\r\n", 400},
        TwoHostsCase{"own_authority", "GET http://127.0.0.1:P/api/health HTTP/1.1\r\nHost: 127.0.0.1:P\r\n\r\n", 200},
        TwoHostsCase{"one_host_header", "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:P\r\n\r\n", 200}),
    [](const auto& info) { return std::string(info.param.name); });

// The status of a GET with the given Host header, sent over loopback.
int status_with_host(const Console& console, const std::string& host, const std::string& extra = {},
                     std::string* body = nullptr) {
  RawConnection connection(console.port());
  connection.send(extra.empty() ? "GET /api/status HTTP/1.1\r\nHost: " + host + "\r\n\r\n"
                                : extra + "Host: " + host + "\r\n\r\n{}");
  ParsedReply reply = testing::parse_reply(connection.read_all());
  if (body) *body = reply.body;
  return reply.status_line.size() >= 12 ? std::stoi(reply.status_line.substr(9, 3)) : 0;
}

TEST(ConsoleAccess, AListenerOnEveryAddressIsNamedOnlyByAddressesAndItsOwnNames) {
  ConsoleOptions options;
  options.arguments = {"--host", "0.0.0.0"};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const std::string port = std::to_string(console.port());

  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port, "192.0.2.7:" + port, "[2001:db8::7]:" + port}) {
    EXPECT_EQ(status_with_host(console, host), 200) << host;
  }
  if (const auto own = platform::host_name(); own && *own != "localhost") {
    EXPECT_EQ(status_with_host(console, *own + ":" + port), 200) << *own;
    EXPECT_EQ(status_with_host(console, *own), 403) << *own;
  }
  for (const std::string& host : std::vector<std::string>{"evil.example:" + port, "127.0.0.1", "192.0.2.7:1", ""}) {
    std::string body;
    EXPECT_EQ(status_with_host(console, host, {}, &body), 403) << host;
    EXPECT_EQ(body, HOST_REPLY) << host;
  }
  // A page on a rebound name can neither change the settings nor start a run.
  const std::string rebound = "evil.example:" + port;
  for (const std::string& request : {std::string("PUT /api/config HTTP/1.1\r\n"), std::string("POST /api/run HTTP/1.1\r\n")}) {
    const std::string head = request + "Origin: http://" + rebound + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n";
    std::string body;
    EXPECT_EQ(status_with_host(console, rebound, head, &body), 403) << request;
    EXPECT_EQ(body, HOST_REPLY);
  }
}

// The open-file limit of a running process from /proc: soft and hard.
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return {soft, hard};
  }
  return {};
}

std::size_t descriptor_count(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator entry("/proc/" + std::to_string(pid) + "/fd", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    ++count;
  }
  return count;
}

TEST(ConsoleFloods, ANormalClientIsAnsweredPromptlyBesideManyIdleConnections) {
  constexpr int IDLE = 1100;
  rlimit original = {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max < 4096 || original.rlim_cur < 2 * IDLE) GTEST_SKIP() << "the open-file limits are too low";
  // The console starts under the usual soft limit of 1024 and raises it itself.
  rlimit lowered = original;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::unique_ptr<Console> console;
  try {
    console = std::make_unique<Console>();
  } catch (...) {
    ::setrlimit(RLIMIT_NOFILE, &original);
    throw;
  }
  ::setrlimit(RLIMIT_NOFILE, &original);
  ASSERT_TRUE(console->wait_until_serving()) << console->standard_error();
  const auto [soft, hard] = open_file_limits(console->pid());
  EXPECT_EQ(soft, hard);
  EXPECT_EQ(hard, std::to_string(original.rlim_max));

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int index = 0; index < IDLE; ++index) {
    idle.push_back(std::make_unique<RawConnection>(console->port()));
    if (index % 2 == 1) idle.back()->send("GET /api/health HTTP/1.1\r\nHost: 127");
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (descriptor_count(console->pid()) < IDLE && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(descriptor_count(console->pid()), static_cast<std::size_t>(IDLE));

  const auto started = std::chrono::steady_clock::now();
  HttpResult health = console->request("GET", "/api/health", {}, {}, 20.0);
  EXPECT_EQ(health.response.status, 200) << health.error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(ConsoleFloods, TheConsolesUserIsServedWhileAnotherUserHoldsMoreConnectionsThanTheCap) {
  if (!can_run_as_nobody()) GTEST_SKIP() << "needs root, setpriv and curl to run a client as another user";
  if (!platform::is_executable_file("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit";
  // Under a hard limit of 1024 open files the console keeps at most 512 connections open.
  ConsoleOptions options;
  options.launcher = {"prlimit", "--nofile=1024:1024"};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();

  constexpr int HELD = 1500;
  testing::ForeignClient holder = testing::ForeignClient::hold_idle("127.0.0.1", console.port(), HELD, 20);
  ASSERT_EQ(holder.problem(), "");
  // A connection attempt may fail on a busy machine; far more than the cap is what counts.
  const std::optional<std::int64_t> held = holder.next_result();
  ASSERT_TRUE(held.has_value());
  ASSERT_GE(*held, HELD * 9 / 10);

  int served = 0;
  std::chrono::steady_clock::duration worst{};
  constexpr int PROBES = 100;
  for (int probe = 0; probe < PROBES; ++probe) {
    const auto started = std::chrono::steady_clock::now();
    const HttpResult health = console.request("GET", "/api/health", {}, {}, 1.0);
    worst = std::max(worst, std::chrono::steady_clock::now() - started);
    if (health.response.status == 200) ++served;
  }
  holder.release();
  const std::optional<std::int64_t> opened = holder.next_result();
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_EQ(served, PROBES) << "worst "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(worst).count() << " ms, "
                            << opened.value_or(-1) << " foreign connections opened";
}

// Whether the server has reset or closed the connection, looked at without reading from it.
bool dropped(int descriptor) {
  pollfd entry{descriptor, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

TEST(ConsoleFloods, AClientThatNeverReadsIsDroppedAfterTheWriteTimeOut) {
  ConsoleOptions options;
  options.own_program_folder = true;
  options.program_files = {{"static/index.html", "<h1>Skymeter</h1>"}};
  Console console(options);
  ASSERT_TRUE(console.wait_until_serving()) << console.standard_error();
  const auto big = console.folder() / "program" / "static" / "big.bin";
  { std::ofstream create(big); }
  // Sparse: far more than the socket buffers hold.
  std::filesystem::resize_file(big, 1u << 30);

  boost::asio::io_context context;
  boost::asio::ip::tcp::socket never_reads(context);
  never_reads.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), console.port()));
  const std::string request = "GET /static/big.bin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(console.port()) + "\r\n\r\n";
  boost::asio::write(never_reads, boost::asio::buffer(request));
  const auto started = std::chrono::steady_clock::now();

  // Meanwhile others are served.
  EXPECT_EQ(console.request("GET", "/api/health").response.status, 200);
  while (!dropped(never_reads.native_handle()) && std::chrono::steady_clock::now() - started < 60s) {
    std::this_thread::sleep_for(100ms);
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(dropped(never_reads.native_handle()));
  EXPECT_GE(waited, 29s);
  EXPECT_LT(waited, 45s);
}

}  // namespace
}  // namespace skymeter::web
