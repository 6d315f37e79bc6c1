// Real processes: helper copies of this test program play the earlier copy, a foreign listener (also
// one of another user), another holder of the lock or a guard of another user, each in a process
// group of its own.

#include <boost/asio.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "instance_manager/instance_manager.hpp"
#include "platform/environment.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/processes.hpp"
#include "platform/socket_owner.hpp"
#include "support/local_http_server.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::instance {
namespace {

using namespace std::chrono_literals;
using TemporaryFolder = skymeter::testing::TempFolder;
namespace asio = boost::asio;

// Limits a child to the one helper test. Without it the child would run the whole suite and start
// helpers of its own.
constexpr const char* HELPER_FILTER = "--gtest_filter=InstanceHelper.DISABLED_Run";

// ---- The helper side, run in a child started by the tests below.

std::optional<std::string> helper_argument(std::string_view prefix) {
  // A test body is not handed argv, so the process looks up its own command line. With the prefix
  // "--port=", the argument "--port=5201" gives "5201"; the first match wins, and no match gives
  // nullopt.
  const auto arguments = platform::process_arguments(platform::current_process_id());
  if (!arguments) return std::nullopt;
  for (const std::string& argument : *arguments) {
    if (argument.starts_with(prefix)) return argument.substr(prefix.size());
  }
  return std::nullopt;
}

// std::endl matters here: the parent blocks until it reads this line, and output to a pipe would
// otherwise stay in the buffer while the helper sleeps or serves.
void announce_ready(int port) { std::cout << "ready " << port << std::endl; }

// Long enough for a test to finish with the helper, yet bounded, so a helper that nobody ends
// still goes away.
void linger() { std::this_thread::sleep_for(60s); }

// Finds a header by name without regard to case and returns its trimmed value, or an empty string
// when the header is absent. The first match wins.
std::string header_value(const std::string& head, std::string_view name) {
  std::istringstream lines(head);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(':');
    // Equal lengths are required before the characters are compared, which keeps the index within
    // the name. A line without a colon gives npos and is skipped here too.
    if (colon != name.size()) continue;
    bool same = true;
    for (std::size_t index = 0; index < colon; ++index) {
      // std::tolower is undefined for negative values, which a plain char may hold, hence the
      // casts.
      const auto given = static_cast<unsigned char>(line[index]);
      const auto wanted = static_cast<unsigned char>(name[index]);
      if (std::tolower(given) != std::tolower(wanted)) same = false;
    }
    if (!same) continue;
    // getline splits at the newline only, so the carriage return is still at the end: " abc\r"
    // becomes "abc" after the two trimming loops.
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(value.begin());
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return {};
}

// Serves the hand-over route as the web service does, until an authorised request stops it.
void serve_until_handed_over(SingleInstanceManager& guard, asio::ip::tcp::acceptor& acceptor) {
  for (;;) {
    asio::ip::tcp::socket socket(acceptor.get_executor());
    acceptor.accept(socket);
    asio::streambuf buffer;
    boost::system::error_code error;
    const std::size_t head_length = asio::read_until(socket, buffer, "\r\n\r\n", error);
    // A client that hangs up before sending a full head is dropped, and the loop waits for the
    // next one.
    if (error) continue;
    const std::string all(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
    // read_until may have buffered bytes beyond the blank line; the returned length, which
    // includes the delimiter, cuts them off.
    const std::string head = all.substr(0, head_length);
    // The token is checked only when the method and path match, because && stops at the first
    // false operand.
    const bool authorised = head.starts_with("POST /api/instance/shutdown ") &&
                            guard.authorize_shutdown(header_value(head, INSTANCE_TOKEN_HEADER));
    const std::string body = authorised ? "{\"ok\":true,\"message\":\"Instance shutdown accepted\"}"
                                        : "{\"error\":\"Unauthorized instance shutdown request\"}";
    const std::string reply = std::string(authorised ? "HTTP/1.0 200 OK" : "HTTP/1.0 403 Forbidden") +
                              "\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    // With an error code passed in, a client that has already gone does not raise an exception and
    // end the helper. The reply is sent before the function returns, so the asker has its answer
    // before the caller closes the port.
    asio::write(socket, asio::buffer(reply), error);
    socket.close(error);
    if (authorised) return;
  }
}

// The DISABLED_ prefix keeps this out of a normal run; only a child started with the filter and
// the also-run-disabled option enters it. The mode selects the part to play.
TEST(InstanceHelper, DISABLED_Run) {
  const auto mode = helper_argument("--helper=");
  const auto data_home = helper_argument("--data-home=");
  const auto port_text = helper_argument("--port=");
  // The values are dereferenced below, so a missing argument has to end the test here.
  ASSERT_TRUE(mode && data_home && port_text);
  const int port = std::stoi(*port_text);
  asio::io_context context;
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));

  if (*mode == "listen") {
    // The constructor binds and listens, which is enough for the port to count as taken; nothing
    // ever accepts a connection.
    asio::ip::tcp::acceptor acceptor(context, endpoint);
    announce_ready(acceptor.local_endpoint().port());
    linger();
  } else if (*mode == "copy" || *mode == "deaf-copy") {
    SingleInstanceManager guard(true, *data_home);
    guard.replace_and_acquire("127.0.0.1", port);
    asio::ip::tcp::acceptor acceptor(context, endpoint);
    announce_ready(port);
    // The port is open but no request is read during the sleep, so a hand-over request gets no
    // answer and the newcomer has to end this process.
    if (*mode == "deaf-copy") linger();
    serve_until_handed_over(guard, acceptor);
    // As the entry point does: the port is freed before the guard lets go.
    acceptor.close();
    guard.release();
  } else if (*mode == "guard") {
    // Announced before the attempt, because the parent's start function swallows the lines up to
    // "ready" and returns. The outcome printed afterwards is left for the test to read.
    announce_ready(port);
    SingleInstanceManager guard(true, *data_home);
    try {
      guard.replace_and_acquire("127.0.0.1", port);
      std::cout << "acquired" << std::endl;
    } catch (const Error& error) {
      std::cout << "refused: " << error.message() << std::endl;
    }
  } else if (*mode == "hold-lock") {
    // Takes the lock alone, without a record or a listener, so a newcomer finds the port free and
    // meets only the lock. The local variable holds it until the sleep ends.
    const std::filesystem::path folder = std::filesystem::path(*data_home) / INSTANCE_FOLDER_NAME;
    platform::create_private_folder(folder);
    auto lock = platform::FileLock::try_acquire(folder / LOCK_FILE_NAME);
    ASSERT_TRUE(lock.has_value());
    announce_ready(port);
    linger();
  } else if (*mode == "exit-after-acquire") {
    auto guard = std::make_shared<SingleInstanceManager>(true, *data_home);
    INSTANCE_MANAGER.install(guard);
    guard->replace_and_acquire("127.0.0.1", port);
    announce_ready(port);
    // Returning ends the process; the release registered at exit deletes the record.
  } else {
    FAIL() << "unknown helper mode " << *mode;
  }
}

// ---- The tests.

struct Helper {
  std::unique_ptr<platform::ChildProcess> process;
  int port = 0;
};

// The helper, run as another user when `as_user` is given (setpriv's user and group options);
// its process is empty when it ended before it was ready.
Helper start_helper_as(const std::vector<std::string>& as_user, const std::string& mode,
                       const std::filesystem::path& data_home, int port) {
  // The user-switching command comes first and runs what follows it; with an empty list the helper
  // runs directly as the current user.
  std::vector<std::string> command = as_user;
  command.insert(command.end(),
                 {platform::executable_path().string(), HELPER_FILTER, "--gtest_also_run_disabled_tests",
                  "--helper=" + mode, "--data-home=" + data_home.string(), "--port=" + std::to_string(port)});
  Helper helper;
  // A group of its own keeps signals sent to the helper's group away from this test program.
  helper.process = platform::ChildProcess::start(command, platform::ProcessGroup::new_group);
  // Skips the test framework's banner lines. "ready 5201" sets the port to 5201, taken from
  // position 6 on; the loop also ends when the child closes its output.
  while (auto line = helper.process->read_line()) {
    if (line->starts_with("ready ")) {
      helper.port = std::stoi(line->substr(6));
      return helper;
    }
  }
  helper.process.reset();
  return helper;
}

// ADD_FAILURE records the failure but does not stop the test, so callers still assert that the
// process exists before using it.
Helper start_helper(const std::string& mode, const std::filesystem::path& data_home, int port) {
  Helper helper = start_helper_as({}, mode, data_home, port);
  if (!helper.process) ADD_FAILURE() << "the helper ended before it was ready";
  return helper;
}

// Dropping the supplementary groups matters as well, since the child would otherwise keep those of
// root.
std::vector<std::string> as_user(const std::string& user, const std::string& group) {
  return {"/usr/bin/setpriv", "--reuid=" + user, "--regid=" + group, "--clear-groups"};
}

// The framework builds a new fixture for each test, so each one gets its own data folder and
// output stream. Apart from the captured output, the guard works with the real system facilities.
class RealProcesses : public ::testing::Test {
 protected:
  InstanceFacilities facilities() {
    InstanceFacilities facilities = system_facilities();
    facilities.output = &output;
    return facilities;
  }
  // Reads the record as a JSON object.
  Json record() const { return parse_json(platform::read_file(data_home.path() / "Skymeter" / "instance.json")); }

  TemporaryFolder data_home;
  std::ostringstream output;
  const int port = skymeter::testing::unused_local_port();
  const std::string checking = "Checking for existing Orbitline iPerf Web GUI instance...\n";
};

TEST_F(RealProcesses, AForeignListenerStopsTheStartAndStaysAlive) {
  Helper listener = start_helper("listen", data_home.path(), port);
  ASSERT_TRUE(listener.process);
  InstanceFacilities system = facilities();
  // Under another executable's name the helper, a copy of this test program, is a foreign program.
  system.executable = "/nonexistent/skymeter";
  SingleInstanceManager guard(true, data_home.path(), system);
  try {
    guard.replace_and_acquire("127.0.0.1", port);
    FAIL() << "the start must stop";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::state_conflict);
    EXPECT_EQ(error.message(), "Port " + std::to_string(port) + " is already in use by another application (PID " +
                                   std::to_string(listener.process->pid()) + "). It was not terminated.");
  }
  // Only the first line was printed: the start stopped before it reported a lock or the ending of
  // a process.
  EXPECT_EQ(output.str(), checking);
  EXPECT_FALSE(guard.holding());
  // An empty poll result means that the child has not exited.
  EXPECT_EQ(listener.process->poll(), std::nullopt);
  EXPECT_TRUE(platform::process_alive(listener.process->pid()));
}

// Linux shows a socket's owner only to that user and to root: a guard of another user sees the
// listener in the kernel's table but cannot tell whose it is.
TEST_F(RealProcesses, AListenerOfAnotherUserIsReportedAsOneThatCannotBeInspected) {
  // Switching to other users takes root, so an ordinary run skips this test instead of failing it.
  if (platform::effective_user_id() != 0 || !platform::is_executable_file("/usr/bin/setpriv")) {
    GTEST_SKIP() << "needs root and setpriv to run processes as other users";
  }
  Helper listener = start_helper_as(as_user("nobody", "nogroup"), "listen", data_home.path(), port);
  if (!listener.process) GTEST_SKIP() << "this test program cannot be run as another user here";
  const std::string port_text = std::to_string(port);

  // The guard runs as a different unprivileged user from the listener, which is what hides the
  // socket's owner from it.
  Helper guard = start_helper_as(as_user("daemon", "daemon"), "guard", data_home.path(), port);
  ASSERT_TRUE(guard.process);
  // The guard's own lines, without the test framework's around them.
  std::vector<std::string> lines;
  // Reads until the guard closes its output, so the complete list of its lines can be compared.
  while (auto line = guard.process->read_line()) {
    const bool framework = line->empty() || line->starts_with("[") || line->starts_with("Running main") ||
                           line->starts_with("Note:");
    if (!framework) lines.push_back(*line);
  }
  EXPECT_THAT(lines, ::testing::ElementsAre("Checking for existing Orbitline iPerf Web GUI instance...",
                                            "refused: Port " + port_text +
                                                " is already in use by a process that this console cannot inspect "
                                                "(it may belong to another user). It was not terminated."));
  // The helper catches the refusal and prints it, so its own test passes and the exit code is 0.
  EXPECT_EQ(guard.process->wait_for(10s), 0);

  // Root sees the owner, and names it as any foreign program.
  InstanceFacilities system = facilities();
  system.executable = "/nonexistent/skymeter";
  SingleInstanceManager root_guard(true, data_home.path(), system);
  try {
    root_guard.replace_and_acquire("127.0.0.1", port);
    FAIL() << "the start must stop";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "Port " + port_text + " is already in use by another application (PID " +
                                   std::to_string(listener.process->pid()) + "). It was not terminated.");
  }
  EXPECT_EQ(listener.process->poll(), std::nullopt);
}

TEST_F(RealProcesses, AForgedRecordNamingAForeignListenerGetsItNeitherAskedNorEnded) {
  Helper listener = start_helper("listen", data_home.path(), port);
  ASSERT_TRUE(listener.process);
  platform::create_private_folder(data_home.path() / "Skymeter");
  // The record names the listener's real PID and port, so it agrees with what the guard finds on
  // the system. Only the executable differs, and that has to decide.
  platform::write_file(data_home.path() / "Skymeter" / "instance.json",
                       "{\"pid\": " + std::to_string(listener.process->pid()) +
                           ", \"host\": \"127.0.0.1\", \"port\": " + std::to_string(port) +
                           ", \"token\": \"forged\"}");
  InstanceFacilities system = facilities();
  system.executable = "/nonexistent/skymeter";
  SingleInstanceManager guard(true, data_home.path(), system);
  EXPECT_THROW(guard.replace_and_acquire("127.0.0.1", port), Error);
  // No "detected" or "Stopping" line follows, so the record did not make the listener count as an
  // earlier copy.
  EXPECT_EQ(output.str(), checking);
  EXPECT_EQ(listener.process->poll(), std::nullopt);
}

TEST_F(RealProcesses, AnEarlierCopyHandsThePortOverAndExitsByItself) {
  Helper earlier = start_helper("copy", data_home.path(), port);
  ASSERT_TRUE(earlier.process);
  const int earlier_pid = earlier.process->pid();
  EXPECT_EQ(record()["pid"], earlier_pid);

  SingleInstanceManager guard(true, data_home.path(), facilities());
  guard.replace_and_acquire("127.0.0.1", port);
  const std::string port_text = std::to_string(port);
  // There is no "Stopping previous" line here: the port became free through the request alone.
  EXPECT_EQ(output.str(), checking + "Existing Orbitline iPerf instance detected on port " + port_text + " (PID " +
                              std::to_string(earlier_pid) + ").\nPort " + port_text +
                              " released.\nSingle-instance application lock acquired.\n");
  // Exit code 0 shows that the earlier copy returned by itself; one that is killed gives -9, as in
  // the next test.
  EXPECT_EQ(earlier.process->wait_for(10s), 0);
  EXPECT_TRUE(guard.holding());
  const Json published = record();
  EXPECT_EQ(published["pid"], platform::current_process_id());
  EXPECT_EQ(published["port"], port);
  // The token in the published file must be the one the guard accepts, since a later copy has only
  // that file to learn it from.
  EXPECT_TRUE(guard.authorize_shutdown(published["token"].get<std::string>()));
  guard.release();
  EXPECT_FALSE(platform::path_exists(data_home.path() / "Skymeter" / "instance.json"));
}

TEST_F(RealProcesses, AnEarlierCopyThatDoesNotAnswerIsEndedAfterTheWait) {
  Helper earlier = start_helper("deaf-copy", data_home.path(), port);
  ASSERT_TRUE(earlier.process);
  const std::string pid_text = std::to_string(earlier.process->pid());
  SingleInstanceManager guard(true, data_home.path(), facilities());
  guard.replace_and_acquire("127.0.0.1", port);
  const std::string port_text = std::to_string(port);
  EXPECT_EQ(output.str(), checking + "Existing Orbitline iPerf instance detected on port " + port_text + " (PID " +
                              pid_text + ").\nStopping previous Orbitline iPerf process tree (PID " + pid_text +
                              ")...\nPort " + port_text + " released.\nSingle-instance application lock acquired.\n");
  // A negative result stands for the signal that ended the child, here 9, SIGKILL.
  EXPECT_EQ(earlier.process->wait_for(10s), -9);
  EXPECT_EQ(record()["pid"], platform::current_process_id());
}

TEST_F(RealProcesses, ALockHeldByAnotherProcessIsBusy) {
  Helper holder = start_helper("hold-lock", data_home.path(), port);
  ASSERT_TRUE(holder.process);
  InstanceFacilities system = facilities();
  // Sleeping moves this clock on, so the wait for the lock runs out without real delay. Both
  // functions are replaced together: a clock that real sleeping did not advance would never reach
  // the time limit.
  double now = 0.0;
  system.monotonic_seconds = [&] { return now; };
  system.sleep_seconds = [&](double seconds) { now += seconds; };
  SingleInstanceManager guard(true, data_home.path(), system);
  try {
    guard.replace_and_acquire("127.0.0.1", port);
    FAIL() << "the lock must be busy";
  } catch (const Error& error) {
    EXPECT_EQ(error.message(), "Another Orbitline iPerf instance is starting; application lock is busy");
  }
  EXPECT_EQ(output.str(), checking + "No existing instance detected.\n");
  // A start that fails to get the lock must not publish a record.
  EXPECT_FALSE(platform::path_exists(data_home.path() / "Skymeter" / "instance.json"));
  EXPECT_EQ(holder.process->poll(), std::nullopt);
}

TEST_F(RealProcesses, TheRecordOfAnEndedCopyIsReplaced) {
  auto ended = platform::ChildProcess::start({"true"}, platform::ProcessGroup::new_group);
  const int ended_pid = ended->pid();
  // Waiting reaps the child, so the PID written to the record belongs to a process that has ended.
  ASSERT_EQ(ended->wait(), 0);
  platform::create_private_folder(data_home.path() / "Skymeter");
  platform::write_file(data_home.path() / "Skymeter" / "instance.json",
                       "{\"pid\": " + std::to_string(ended_pid) + ", \"host\": \"127.0.0.1\", \"port\": " +
                           std::to_string(port) + ", \"token\": \"stale\"}");
  SingleInstanceManager guard(true, data_home.path(), facilities());
  guard.replace_and_acquire("127.0.0.1", port);
  EXPECT_EQ(output.str(),
            checking + "No existing instance detected.\nSingle-instance application lock acquired.\n");
  EXPECT_EQ(record()["pid"], platform::current_process_id());
  // The new copy writes a token of its own, so the one from the old record is no longer the
  // published one.
  EXPECT_NE(record()["token"], "stale");
}

TEST_F(RealProcesses, TheInstalledGuardIsReleasedAtProcessExit) {
  Helper copy = start_helper("exit-after-acquire", data_home.path(), port);
  ASSERT_TRUE(copy.process);
  // Release happens during process exit, so the file and the lock are examined only after the
  // child has ended.
  EXPECT_EQ(copy.process->wait_for(10s), 0);
  EXPECT_FALSE(platform::path_exists(data_home.path() / "Skymeter" / "instance.json"));
  // A deleted record alone would not prove the release; taking the lock from this process shows
  // that it is free as well.
  EXPECT_TRUE(platform::FileLock::try_acquire(data_home.path() / "Skymeter" / "instance.lock").has_value());
}

}  // namespace
}  // namespace skymeter::instance
