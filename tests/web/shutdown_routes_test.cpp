/*
 * Checks how the program is told to stop, from the decision on a request to the end of the accept
 * loop. The accept functions either return the reply or throw, the shutdown functions run the stop
 * steps in order after a short wait, and the start functions do that on a background thread. The
 * last fixture sends whole requests through the handler and watches the process-wide accept loop
 * slot. Because a background thread may still run when a test ends, what it touches is held by
 * shared pointers or cut off by clearing the slot.
 */
#include "web/shutdown_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"
#include "frame_harness.hpp"
#include "platform/clock.hpp"
#include "runs/run_manager.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::web {
namespace {

// The wrong token in the tables differs from this one in its last character only, and another is a
// mere prefix, so a comparison that stopped early would be caught.
constexpr const char* OWN_TOKEN = "own-token-0123456789";

// The decisions.

struct AddressCase {
  const char* name;
  std::string address;
  bool local;
};

class ClientAddresses : public ::testing::TestWithParam<AddressCase> {};

// Local rows must yield the reply, and the others must throw permission_denied with the fixed
// message.
TEST_P(ClientAddresses, OnlyTheTwoLoopbackTextsMayQuit) {
  const AddressCase& row = GetParam();
  EXPECT_EQ(is_loopback_client(row.address), row.local);
  if (row.local) {
    EXPECT_EQ(to_wire_json(accept_system_shutdown(row.address)),
              R"({"ok":true,"message":"Skymeter shutdown accepted"})");
    return;
  }
  try {
    accept_system_shutdown(row.address);
    // Records the failure and leaves the test body, so the catch block checks nothing but a real
    // refusal.
    FAIL() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::permission_denied);
    EXPECT_EQ(error.message(), "Quit is available only from the local Skymeter interface");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClientAddresses,
                         ::testing::Values(AddressCase{"ipv4_loopback", "127.0.0.1", true},
                                           AddressCase{"ipv6_loopback", "::1", true},
                                           AddressCase{"other_address_of_127_8", "127.0.0.2", false},
                                           AddressCase{"ipv4_in_ipv6_form", "::ffff:127.0.0.1", false},
                                           AddressCase{"ipv6_loopback_written_out", "0:0:0:0:0:0:0:1", false},
                                           AddressCase{"name_localhost", "localhost", false},
                                           AddressCase{"trailing_blank", "127.0.0.1 ", false},
                                           AddressCase{"another_machine", "192.168.1.20", false},
                                           AddressCase{"empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

class InstanceGuards : public ::testing::Test {
 protected:
  // Builds a manager whose token is known in advance, because the token maker is replaced by one
  // that returns OWN_TOKEN. The tests keep the result in a local variable, so it is gone before
  // the fixture removes its folder.
  std::unique_ptr<instance::SingleInstanceManager> guard(bool enabled) {
    instance::InstanceFacilities facilities;
    facilities.new_token = [] { return std::string(OWN_TOKEN); };
    return std::make_unique<instance::SingleInstanceManager>(enabled, folder_.path(), std::move(facilities));
  }

  skymeter::testing::TempFolder folder_;
};

struct TokenCase {
  const char* name;
  std::string token;
  bool enabled;
  // False passes a null manager to the decision, as when no guard is installed.
  bool installed;
};

// InstanceGuards already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RefusedTokens : public InstanceGuards, public ::testing::WithParamInterface<TokenCase> {};

// The same kind and message come back whatever the reason, so a caller cannot tell a wrong token
// from a disabled or absent guard.
TEST_P(RefusedTokens, GetTheUnauthorizedMessage) {
  const TokenCase& row = GetParam();
  auto manager = guard(row.enabled);
  try {
    accept_instance_shutdown(row.token, row.installed ? manager.get() : nullptr);
    FAIL() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::permission_denied);
    EXPECT_EQ(error.message(), "Unauthorized instance shutdown request");
  }
}

// Two rows carry the right token and are still refused: one because no manager is there, the other
// because the manager is disabled.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedTokens,
                         ::testing::Values(TokenCase{"no_guard_installed", OWN_TOKEN, true, false},
                                           TokenCase{"absent_or_empty_header", "", true, true},
                                           TokenCase{"wrong_token", "own-token-0123456788", true, true},
                                           TokenCase{"token_prefix", "own-token", true, true},
                                           TokenCase{"guard_disabled", OWN_TOKEN, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstanceGuards, TheOwnTokenIsAccepted) {
  auto manager = guard(true);
  EXPECT_EQ(to_wire_json(accept_instance_shutdown(OWN_TOKEN, manager.get())),
            R"({"ok":true,"message":"Instance shutdown accepted"})");
}

// The two bytes are the UTF-8 form of one accented letter. Such a token is not merely wrong: the
// failure is of another kind, which the route answers with status 500 instead of 403.
TEST_F(InstanceGuards, ATokenOutsideAsciiIsAnOtherFailure) {
  auto manager = guard(true);
  try {
    accept_instance_shutdown("own-token-\xc3\xa9", manager.get());
    FAIL() << "accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
  }
}

// The ordered stop.

class StopRecorder {
 public:
  // The steps hold a plain pointer to this recorder, so it must outlive whoever calls them. The
  // test with background threads replaces them for that reason.
  StopSteps steps() {
    StopSteps steps;
    steps.stop_run_manager = [this] { record("run manager"); };
    steps.stop_accept_loop = [this] { record("accept loop"); };
    steps.report_failure = [this](const std::string& message) { record("reported: " + message); };
    return steps;
  }

  void record(const std::string& step) {
    // The step and its thread are stored under one lock, so both lists keep the same length and
    // order.
    std::lock_guard hold(mutex_);
    steps_.push_back(step);
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }

  // Waits (a generous while) until that many steps were recorded.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock hold(mutex_);
    // The condition is checked before sleeping, so steps recorded earlier are not missed. On a
    // timeout the shorter list is returned, and the caller's comparison fails instead of hanging.
    changed_.wait_for(hold, std::chrono::seconds(10), [&] { return steps_.size() >= count; });
    return steps_;
  }

  std::vector<std::thread::id> threads() {
    std::lock_guard hold(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> steps_;
  std::vector<std::thread::id> threads_;
};

struct BodyCase {
  const char* name;
  void (*body)(const StopSteps&);
  // A lower bound only, in seconds: a busy machine may take longer, but a shorter wait would mean
  // the pause before the stop is gone.
  double least_wait_s;
};

class ShutdownBodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(ShutdownBodies, WaitThenStopTheRunManagerThenTheAcceptLoop) {
  StopRecorder recorder;
  // The monotonic clock keeps the measured wait correct even if the wall clock is set during the
  // test.
  const double started = platform::monotonic_seconds();
  GetParam().body(recorder.steps());
  const double waited = platform::monotonic_seconds() - started;
  EXPECT_EQ(recorder.wait_for(2), (std::vector<std::string>{"run manager", "accept loop"}));
  EXPECT_GE(waited, GetParam().least_wait_s);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShutdownBodies,
                         ::testing::Values(BodyCase{"system", shutdown_system, 0.15},
                                           BodyCase{"instance", shutdown_instance, 0.1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the first step is replaced, so the failure report and the accept loop step still go to the
// recorder. The error must not end the sequence, or the accept loop would keep running.
TEST(ShutdownBodies, AFailingRunManagerStopIsReportedAndTheLoopStillStops) {
  StopRecorder recorder;
  StopSteps steps = recorder.steps();
  steps.stop_run_manager = [] { throw_other_failure("engine would not stop"); };
  shutdown_instance(steps);
  EXPECT_EQ(recorder.wait_for(2), (std::vector<std::string>{"reported: Shutdown failed: engine would not stop",
                                                            "accept loop"}));
}

// The name of a thread of this process as the system shows it; empty when none has that name.
bool thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // The file holds the name and a newline, which getline strips. If a thread ends between the
    // listing and this open, the text stays empty and the search goes on.
    std::ifstream comm(task.path() / "comm");
    std::string shown;
    std::getline(comm, shown);
    if (shown == name) return true;
  }
  return false;
}

struct ThreadCase {
  const char* name;
  void (*start)(StopSteps);
  // Both expected names are exactly 15 bytes long, which is why the second one breaks off in the
  // middle of a word.
  std::string shown_name;
};

class ShutdownThreads : public ::testing::TestWithParam<ThreadCase> {};

// What the background thread shares with the test; it may outlive the test's own frame.
struct ThreadWitness {
  StopRecorder recorder;
  std::mutex mutex;
  std::condition_variable released;
  // Read and written under the mutex; it lets the background thread leave its last step.
  bool release = false;
  bool named = false;
};

// The background thread is parked inside its last step until the test has looked at the results.
// The checks do not leave the test on failure, so the release at the end is reached and the thread
// need not sit out its 10 seconds.
TEST_P(ShutdownThreads, RunTheStopOnANamedThreadOfTheirOwn) {
  auto witness = std::make_shared<ThreadWitness>();
  StopSteps steps = witness->recorder.steps();
  // The recorder's own steps hold a plain pointer. These replacements hold the shared witness
  // instead, which keeps the recorder alive for as long as the thread has the steps.
  steps.stop_run_manager = [witness] { witness->recorder.record("run manager"); };
  steps.stop_accept_loop = [witness, shown_name = GetParam().shown_name] {
    // Looked at while the thread is still inside its stop, so that it surely exists.
    witness->named = thread_named(shown_name);
    witness->recorder.record("accept loop");
    std::unique_lock hold(witness->mutex);
    witness->released.wait_for(hold, std::chrono::seconds(10), [&] { return witness->release; });
  };
  // This was the last step that still held the plain pointer to the recorder.
  steps.report_failure = nullptr;
  GetParam().start(std::move(steps));
  EXPECT_EQ(witness->recorder.wait_for(2), (std::vector<std::string>{"run manager", "accept loop"}));
  // The flag has no lock of its own. It is written before the second step is recorded and read
  // after wait_for has seen that step, so the recorder's mutex orders the two.
  EXPECT_TRUE(witness->named);
  for (std::thread::id thread : witness->recorder.threads()) EXPECT_NE(thread, std::this_thread::get_id());
  {
    // Setting the flag under the mutex keeps the change from falling between the waiter's check
    // and its sleep, where the notification would be lost.
    std::lock_guard hold(witness->mutex);
    witness->release = true;
  }
  witness->released.notify_all();
}

// The system keeps the first 15 bytes of a thread's name.
INSTANTIATE_TEST_SUITE_P(Cases, ShutdownThreads,
                         ::testing::Values(ThreadCase{"system", start_system_shutdown, "system-shutdown"},
                                           ThreadCase{"instance", start_instance_shutdown, "instance-shutdo"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The accept loop's slot.

TEST(AcceptLoopSlot, StopsWhatIsInstalledAndNothingOnceCleared) {
  AcceptLoopSlot slot;
  int stops = 0;
  slot.stop();
  slot.install([&] { ++stops; });
  slot.stop();
  slot.stop();
  slot.clear();
  slot.stop();
  EXPECT_EQ(stops, 2);
}

// Once clear returns, the owner may destroy what the installed function uses, so clear must not
// return while that function is still running.
TEST(AcceptLoopSlot, ClearingWaitsForAStopUnderWay) {
  AcceptLoopSlot slot;
  std::mutex mutex;
  std::condition_variable changed;
  bool stopping = false;
  bool stop_returned = false;
  slot.install([&] {
    {
      std::lock_guard hold(mutex);
      stopping = true;
    }
    changed.notify_all();
    // Holds the stop open, without the lock, long enough for the main thread to call clear in the
    // middle of it. A clear that did not wait would return with stop_returned still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard hold(mutex);
    stop_returned = true;
  });
  std::thread stopper([&] { slot.stop(); });
  {
    std::unique_lock hold(mutex);
    // Without this wait, clear could run before the stop had begun, and the test would prove
    // nothing.
    changed.wait_for(hold, std::chrono::seconds(10), [&] { return stopping; });
  }
  slot.clear();
  {
    std::lock_guard hold(mutex);
    EXPECT_TRUE(stop_returned);
  }
  // The thread uses the slot and the locals by reference, so it has to end before they do;
  // destroying a joinable thread would also terminate the process.
  stopper.join();
}

// The two routes through the request handler, with an accept loop of the test's own.

// Counts the stops of the accept loop; shared with the shutdown thread, which may outlive a test.
struct LoopWitness {
  std::mutex mutex;
  std::condition_variable changed;
  int stops = 0;

  void stopped() {
    std::lock_guard hold(mutex);
    ++stops;
    changed.notify_all();
  }
  // The stops seen once `count` came or the time passed.
  int wait_for(int count, std::chrono::milliseconds limit) {
    std::unique_lock hold(mutex);
    changed.wait_for(hold, limit, [&] { return stops >= count; });
    return stops;
  }
};

class ShutdownRouteExchanges : public ::testing::Test {
 protected:
  ShutdownRouteExchanges() : manager_(services()) {
    harness_.frame.routes.post = shutdown_routes(manager_);
    // The installed function holds its own share of the witness, so a late stop does not reach
    // into a destroyed fixture.
    ACCEPT_LOOP.install([witness = witness_] { witness->stopped(); });
  }
  // The slot is process-wide and would otherwise keep this test's function for the next one.
  // Clearing also waits for a stop under way.
  ~ShutdownRouteExchanges() override { ACCEPT_LOOP.clear(); }

  // Runs while manager_ is being constructed and reads folder_, so folder_ has to stay declared
  // before manager_.
  runs::ManagerServices services() {
    runs::ManagerServices services;
    services.paths.REPORTS_ROOT = folder_ / "reports";
    services.load_config = [] { return Json::object(); };
    services.detect_capabilities = [](const Json&) { return Json::object(); };
    return services;
  }

  // An empty body text sends a request with no JSON body at all, which differs from the default
  // empty object.
  testing::ParsedReply post(const std::string& path, const std::string& client,
                            const std::vector<std::string>& headers = {}, const std::string& body = "{}") {
    const std::string request = body.empty() ? testing::request_text("POST", path, headers)
                                             : testing::json_request("POST", path, body, headers);
    return harness_.exchange(request, MemoryStream::AtEnd::closes, client).reply;
  }

  // Long enough for a started shutdown thread to have reached the loop.
  static constexpr std::chrono::milliseconds QUIET_WHILE{400};
  static constexpr std::chrono::milliseconds ACCEPTED_LIMIT{10000};

  skymeter::testing::TempFolder folder_;
  runs::RunManager manager_;
  testing::FrameHarness harness_;
  std::shared_ptr<LoopWitness> witness_ = std::make_shared<LoopWitness>();
};

TEST_F(ShutdownRouteExchanges, QuitFromTheLoopbackAddressStopsTheLoopAfterTheReply) {
  for (const char* client : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(client);
    // The count runs on across the two clients, as they share one fixture: 0 to 1 for the first, 1
    // to 2 for the second.
    const int before = witness_->stops;
    const testing::ParsedReply reply = post("/api/system/shutdown", client);
    EXPECT_EQ(reply.status_line, "HTTP/1.0 200 OK");
    EXPECT_EQ(reply.body, R"({"ok":true,"message":"Skymeter shutdown accepted"})");
    EXPECT_EQ(witness_->wait_for(before + 1, ACCEPTED_LIMIT), before + 1);
  }
}

// The last case comes from a permitted address, so it fails for its missing body alone. One quiet
// wait after the loop covers all three requests.
TEST_F(ShutdownRouteExchanges, RefusedQuitRequestsStopNothing) {
  struct RefusalCase {
    const char* name;
    std::string client;
    std::string body;
    std::string status_line;
    std::string reply;
  };
  const RefusalCase cases[] = {
      {"another address of 127/8", "127.0.0.2", "{}", "HTTP/1.0 403 Forbidden",
       R"({"error":"Quit is available only from the local Skymeter interface"})"},
      {"another machine", "192.168.1.20", "{}", "HTTP/1.0 403 Forbidden",
       R"({"error":"Quit is available only from the local Skymeter interface"})"},
      {"no body", "127.0.0.1", "", "HTTP/1.0 400 Bad Request", R"({"error":"A JSON request body is required"})"},
  };
  for (const RefusalCase& row : cases) {
    SCOPED_TRACE(row.name);
    const testing::ParsedReply reply = post("/api/system/shutdown", row.client, {}, row.body);
    EXPECT_EQ(reply.status_line, row.status_line);
    EXPECT_EQ(reply.body, row.reply);
  }
  EXPECT_EQ(witness_->wait_for(1, QUIET_WHILE), 0);
}

TEST_F(ShutdownRouteExchanges, TheHandOverNeedsThisCopysToken) {
  const std::string refused = R"({"error":"Unauthorized instance shutdown request"})";
  // The manager's slot is process-wide, and this test fills it further down, so the case without a
  // guard can be tried only while the slot is still empty.
  if (!instance::INSTANCE_MANAGER.get()) {
    const testing::ParsedReply reply =
        post("/api/instance/shutdown", "127.0.0.1", {std::string("X-Orbitline-Instance-Token: ") + OWN_TOKEN});
    EXPECT_EQ(reply.status_line, "HTTP/1.0 403 Forbidden") << "no guard installed";
    EXPECT_EQ(reply.body, refused);
  }
  instance::InstanceFacilities facilities;
  facilities.new_token = [] { return std::string(OWN_TOKEN); };
  instance::INSTANCE_MANAGER.install(
      std::make_shared<instance::SingleInstanceManager>(true, folder_.path(), std::move(facilities)));

  struct TokenCase {
    const char* name;
    std::vector<std::string> headers;
    std::string status_line;
    std::string reply;
  };
  // With two headers of the same name the first decides: the right token in second place does not
  // help.
  const TokenCase refusals[] = {
      {"no header", {}, "HTTP/1.0 403 Forbidden", refused},
      {"empty header", {"X-Orbitline-Instance-Token: "}, "HTTP/1.0 403 Forbidden", refused},
      {"wrong token", {"X-Orbitline-Instance-Token: own-token-0123456788"}, "HTTP/1.0 403 Forbidden", refused},
      {"first of two headers counts",
       {"X-Orbitline-Instance-Token: wrong", std::string("X-Orbitline-Instance-Token: ") + OWN_TOKEN},
       "HTTP/1.0 403 Forbidden",
       refused},
      {"token outside ASCII", {"X-Orbitline-Instance-Token: own-token-\xc3\xa9"}, "HTTP/1.0 500 Internal Server Error",
       R"({"error":"comparing strings with non-ASCII characters is not supported"})"},
  };
  for (const TokenCase& row : refusals) {
    SCOPED_TRACE(row.name);
    const testing::ParsedReply reply = post("/api/instance/shutdown", "127.0.0.1", row.headers);
    EXPECT_EQ(reply.status_line, row.status_line);
    EXPECT_EQ(reply.body, row.reply);
  }
  EXPECT_EQ(witness_->wait_for(1, QUIET_WHILE), 0);

  // The header's name is read in any letter case, also from another machine.
  const testing::ParsedReply accepted =
      post("/api/instance/shutdown", "192.168.1.20", {std::string("x-orbitline-instance-token: ") + OWN_TOKEN});
  EXPECT_EQ(accepted.status_line, "HTTP/1.0 200 OK");
  EXPECT_EQ(accepted.body, R"({"ok":true,"message":"Instance shutdown accepted"})");
  EXPECT_EQ(witness_->wait_for(1, ACCEPTED_LIMIT), 1);
}

}  // namespace
}  // namespace skymeter::web
