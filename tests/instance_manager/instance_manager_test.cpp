/*
 * Checks how a guard claims a port for a single running copy: it looks for listeners, refuses
 * foreign ones, asks or forces an earlier copy to leave, waits for the port, takes a file lock and
 * publishes a JSON record. Processes, requests, time and output come from a fake system that a
 * test sets up before the guard runs and reads afterwards, while the record and lock are real
 * files in a temporary folder. Tests of a start make a guard, call replace_and_acquire, then
 * compare the output, requests, ended processes and files. The last groups check the token,
 * command line, URL and slot helpers without a start.
 */
#include "instance_manager/instance_manager.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "instance_manager/fake_system.hpp"
#include "platform/file_lock.hpp"
#include "platform/file_modes.hpp"
#include "platform/files.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::instance {
namespace {

using skymeter::testing::FakeSystem;
using skymeter::testing::OWN_PID;
using skymeter::testing::PROGRAM;
using skymeter::testing::TEST_TOKEN;
using TemporaryFolder = skymeter::testing::TempFolder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests compare the whole output, so these texts must match byte for byte, newline included. A
// start on a free port prints the three in this order; a refusal over a foreign listener ends
// after the first, and an earlier copy replaces the second with its own lines.
constexpr const char* CHECKING = "Checking for existing Orbitline iPerf Web GUI instance...\n";
constexpr const char* NONE_FOUND = "No existing instance detected.\n";
constexpr const char* ACQUIRED = "Single-instance application lock acquired.\n";

// Gives the exact text the guard is expected to publish, with its key order and spacing, because
// tests compare the file as a string and not as parsed JSON. A change in how the record is
// formatted therefore breaks many tests at once.
std::string own_record(int port = 8080, const char* host = "127.0.0.1") {
  return std::string("{\"pid\": ") + std::to_string(OWN_PID) + ", \"host\": \"" + host + "\", \"port\": " +
         std::to_string(port) + ", \"token\": \"" + TEST_TOKEN + "\"}";
}

// The message of the state conflict that the call fails with.
template <typename Call>
std::string state_conflict_of(Call call) {
  // Only Error is caught here; an exception of another type leaves the function and GoogleTest
  // reports it as a failure of the test.
  try {
    call();
  } catch (const Error& error) {
    // EXPECT is needed because an ASSERT macro returns without a value, which does not compile in
    // a function that returns a string. The message is still returned after a wrong kind, so the
    // caller's comparison runs too.
    EXPECT_EQ(error.kind(), ErrorKind::state_conflict);
    return error.message();
  }
  // Reached when the call returned normally. The failure is recorded here, so a missing exception
  // is reported as such and not just as an empty message.
  ADD_FAILURE() << "no failure";
  return {};
}

// GoogleTest builds a new fixture for each test, so no record, lock or fake state carries over. A
// guard made in a test body is destroyed before these members, so its release can still use the
// folder and the fake.
class Guard : public ::testing::Test {
 protected:
  // The facilities stay tied to the system member: hooks that change its listeners while the guard
  // is running affect the guard's next query.
  std::unique_ptr<SingleInstanceManager> make(bool enabled = true) {
    return std::make_unique<SingleInstanceManager>(enabled, data_home.path(), system.facilities());
  }
  std::filesystem::path folder() const { return data_home.path() / "Skymeter"; }
  std::filesystem::path record() const { return folder() / "instance.json"; }
  // Creates the folder first, because making a guard does not. The text goes in unchecked, which
  // lets tests plant malformed records, and the call must also work when a guard has already
  // created the folder.
  void write_record(const std::string& text) {
    platform::create_private_folder(folder());
    platform::write_file(record(), text);
  }
  // An earlier copy of this program that listens on the port as process 300.
  void earlier_copy_listening(int pid = 300) {
    // Replaces the listener list but only adds to the recognised programs. It writes no record:
    // without write_record the guard has no token to send, so it makes no request, yet it still
    // waits before ending the copy.
    system.listening = {pid};
    system.running_this_program.insert(pid);
  }

  TemporaryFolder data_home;
  FakeSystem system;
};

TEST_F(Guard, KeepsItsRecordAndLockInTheSkymeterFolderOfTheDataHome) {
  auto guard = make();
  EXPECT_EQ(guard->state_dir(), data_home.path() / "Skymeter");
  EXPECT_EQ(guard->record_path(), data_home.path() / "Skymeter" / "instance.json");
  EXPECT_EQ(guard->app_root(), "/opt/skymeter");
  // Making the guard touches nothing.
  EXPECT_FALSE(platform::path_exists(folder()));
  EXPECT_EQ(system.listener_queries, 0);
}

TEST_F(Guard, DisabledDoesNothingAndRefusesEvenTheRightToken) {
  // The planted record holds this copy's own token, the one case in which an enabled guard would
  // delete it on release. Finding it unchanged at the end shows that a disabled guard leaves files
  // alone even then.
  write_record(own_record());
  auto guard = make(false);
  guard->replace_and_acquire("127.0.0.1", 8080);
  EXPECT_EQ(system.output.str(), "");
  EXPECT_EQ(system.listener_queries, 0);
  EXPECT_EQ(system.lock_attempts, 0);
  EXPECT_FALSE(guard->holding());
  EXPECT_FALSE(guard->authorize_shutdown(TEST_TOKEN));
  // Not even a token outside ASCII fails: a disabled guard compares nothing.
  EXPECT_FALSE(guard->authorize_shutdown("\xC3\xA9"));
  guard->release();
  EXPECT_EQ(platform::read_file(record()), own_record());
}

TEST_F(Guard, WithNoListenerTakesTheLockAndPublishesAnOwnerOnlyRecord) {
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);
  EXPECT_EQ(system.output.str(), std::string(CHECKING) + NONE_FOUND + ACQUIRED);
  EXPECT_TRUE(guard->holding());
  EXPECT_EQ(platform::read_file(record()), own_record());
  // The record contains the token that authorises a shutdown, so neither the folder nor the file
  // may give group or others any access.
  EXPECT_EQ(platform::file_mode(folder()), 0700u);
  EXPECT_EQ(platform::file_mode(record()), 0600u);
  // No temporary file may remain beside the published record.
  EXPECT_FALSE(platform::path_exists(folder() / "instance.tmp"));
  EXPECT_TRUE(platform::is_regular_file(folder() / "instance.lock"));
  EXPECT_THAT(system.requests, IsEmpty());
  EXPECT_THAT(system.ended, IsEmpty());
  // The lock is really held: another open file cannot take it.
  EXPECT_FALSE(platform::FileLock::try_acquire(folder() / "instance.lock").has_value());
}

TEST_F(Guard, ReplacesARecordLeftBehindByAnEndedCopy) {
  // Process 1234 is not among the listeners, so the record alone does not count as a running copy:
  // nothing is detected and the stale text is overwritten.
  write_record("{\"pid\": 1234, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"stale\"}");
  // Sets the existing folder to 0705. The 0700 expected at the end shows that the guard tightens a
  // folder it finds, and not just one it creates.
  std::filesystem::permissions(folder(), std::filesystem::perms::owner_all | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);
  EXPECT_EQ(system.output.str(), std::string(CHECKING) + NONE_FOUND + ACQUIRED);
  EXPECT_EQ(platform::read_file(record()), own_record());
  EXPECT_EQ(platform::file_mode(folder()), 0700u);
}

struct HostRow {
  // Becomes the suffix of the test's name, so it must be unique within its table and use only
  // letters, digits and underscores. The same holds for the name in the other row types.
  const char* name;
  const char* host;
  const char* recorded;
};

class RecordedHostOfGuard : public Guard, public ::testing::WithParamInterface<HostRow> {};

TEST_P(RecordedHostOfGuard, WildcardsAreRecordedAsLoopback) {
  auto guard = make();
  guard->replace_and_acquire(GetParam().host, 9000);
  EXPECT_EQ(platform::read_file(record()), own_record(9000, GetParam().recorded));
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordedHostOfGuard,
                         ::testing::Values(HostRow{"ipv4_wildcard", "0.0.0.0", "127.0.0.1"},
                                           HostRow{"ipv6_wildcard", "::", "127.0.0.1"},
                                           HostRow{"lan_address", "192.168.1.5", "192.168.1.5"},
                                           HostRow{"ipv6_loopback", "::1", "::1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// One start that must be refused. A process id absent from the arguments or executables map stands
// for a process whose command line or executable cannot be read; unless this_program lists it, it
// counts as another application.
struct ForeignRow {
  const char* name;
  std::vector<int> listening;
  std::vector<int> this_program;                          // recognised through their executable
  std::map<int, std::vector<std::string>> arguments;      // command lines
  std::map<int, std::filesystem::path> executables;       // the files they run, where readable
  const char* record;                                     // nullptr: no record
  const char* message;
};

class ForeignListener : public Guard, public ::testing::WithParamInterface<ForeignRow> {};

TEST_P(ForeignListener, StopsTheStartWithoutTouchingAnyProcess) {
  const ForeignRow& row = GetParam();
  system.listening = row.listening;
  system.running_this_program.insert(row.this_program.begin(), row.this_program.end());
  system.arguments = row.arguments;
  system.executables = row.executables;
  if (row.record != nullptr) write_record(row.record);
  auto guard = make();
  // The refusal has to come before any side effect. That is why the checks below expect no
  // request, no ended process and no attempt at the lock, with the output stopping after its first
  // line.
  EXPECT_EQ(state_conflict_of([&] { guard->replace_and_acquire("127.0.0.1", 8080); }), row.message);
  EXPECT_EQ(system.output.str(), CHECKING);
  EXPECT_THAT(system.requests, IsEmpty());
  EXPECT_THAT(system.ended, IsEmpty());
  EXPECT_EQ(system.lock_attempts, 0);
  EXPECT_FALSE(guard->holding());
  // Even a record that names the listening process must survive byte for byte, since the refused
  // start does not own it.
  if (row.record != nullptr) {
    EXPECT_EQ(platform::read_file(record()), row.record);
  }
}

// One foreign listener refuses the whole start: with 300 ours and 700 foreign, 300 gets no request
// although its record holds a token. Of the foreign listeners 940 and 612 the lowest, 612, is
// named. The executable picks the wording: /srv/other/skymeter is another copy and is named with
// its path, while skymeter-helper, or a skymeter known only from its command line, is another
// application. A record naming process 512 does not make it ours.
INSTANTIATE_TEST_SUITE_P(
    Rows, ForeignListener,
    ::testing::Values(
        ForeignRow{"another_program",
                   {512},
                   {},
                   {{512, {"/usr/bin/python3", "-m", "http.server", "8080"}}},
                   {{512, "/usr/bin/python3.11"}},
                   nullptr,
                   "Port 8080 is already in use by another application (PID 512). It was not terminated."},
        ForeignRow{"the_lowest_of_two_foreign_listeners_is_named",
                   {940, 612},
                   {},
                   {},
                   {},
                   nullptr,
                   "Port 8080 is already in use by another application (PID 612). It was not terminated."},
        ForeignRow{"an_earlier_copy_beside_a_foreign_program_gets_no_request",
                   {300, 700},
                   {300},
                   {},
                   {},
                   "{\"pid\": 300, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"old\"}",
                   "Port 8080 is already in use by another application (PID 700). It was not terminated."},
        ForeignRow{"a_foreign_program_below_an_earlier_copy",
                   {300, 200},
                   {300},
                   {},
                   {},
                   nullptr,
                   "Port 8080 is already in use by another application (PID 200). It was not terminated."},
        ForeignRow{"a_record_naming_another_program_does_not_make_it_ours",
                   {512},
                   {},
                   {{512, {"/usr/sbin/nginx"}}},
                   {{512, "/usr/sbin/nginx"}},
                   "{\"pid\": 512, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"forged\"}",
                   "Port 8080 is already in use by another application (PID 512). It was not terminated."},
        ForeignRow{"an_engine_started_from_the_program_folder",
                   {512},
                   {},
                   {{512, {"/opt/skymeter/bin/iperf3", "-s", "-p", "8080"}}},
                   {{512, "/opt/skymeter/bin/iperf3"}},
                   nullptr,
                   "Port 8080 is already in use by another application (PID 512). It was not terminated."},
        ForeignRow{"a_process_whose_command_line_cannot_be_read",
                   {512},
                   {},
                   {},
                   {},
                   nullptr,
                   "Port 8080 is already in use by another application (PID 512). It was not terminated."},
        ForeignRow{"a_copy_from_another_program_folder_is_named_with_its_executable",
                   {512},
                   {},
                   {{512, {"/home/ana/skymeter-3.5.39/skymeter", "--no-browser"}}},
                   {{512, "/home/ana/skymeter-3.5.39/skymeter"}},
                   nullptr,
                   "Port 8080 is already in use by another copy of this console from "
                   "/home/ana/skymeter-3.5.39/skymeter (PID 512). It was not terminated."},
        ForeignRow{"a_record_naming_a_copy_from_another_folder_does_not_make_it_ours",
                   {512},
                   {},
                   {},
                   {{512, "/srv/other/skymeter"}},
                   "{\"pid\": 512, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"other\"}",
                   "Port 8080 is already in use by another copy of this console from /srv/other/skymeter (PID 512). "
                   "It was not terminated."},
        ForeignRow{"a_copy_from_another_folder_below_an_earlier_copy",
                   {300, 200},
                   {300},
                   {},
                   {{200, "/srv/other/skymeter"}, {300, "/opt/skymeter/skymeter"}},
                   nullptr,
                   "Port 8080 is already in use by another copy of this console from /srv/other/skymeter (PID 200). "
                   "It was not terminated."},
        ForeignRow{"a_copy_whose_executable_cannot_be_read_is_another_application",
                   {512},
                   {},
                   {{512, {"/srv/other/skymeter"}}},
                   {},
                   nullptr,
                   "Port 8080 is already in use by another application (PID 512). It was not terminated."},
        ForeignRow{"a_program_with_a_similar_name_is_another_application",
                   {512},
                   {},
                   {},
                   {{512, "/srv/other/skymeter-helper"}},
                   nullptr,
                   "Port 8080 is already in use by another application (PID 512). It was not terminated."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, AnEarlierCopyThatAnswersIsNotEndedAndTheSecondWaitCostsOneQuery) {
  earlier_copy_listening();
  write_record("{\"pid\": 300, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"old-token\"}");
  // The port becomes free during the request itself, so the guard finds it released at its first
  // look afterwards and has no reason to end process 300.
  system.on_request = [&](const HttpRequest&) { system.listening.clear(); };
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);

  EXPECT_EQ(system.output.str(), std::string(CHECKING) +
                                     "Existing Orbitline iPerf instance detected on port 8080 (PID 300).\n"
                                     "Port 8080 released.\n" +
                                     ACQUIRED);
  // ASSERT stops the test here when the count is wrong, so that requests[0] below is not read from
  // an empty list.
  ASSERT_EQ(system.requests.size(), 1u);
  const HttpRequest& request = system.requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:8080/api/instance/shutdown");
  // The vector comparison fixes the order of the headers as well as their content. The token is
  // the one from the earlier copy's record, not this guard's own, because the receiver compares it
  // with its own token.
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{
                                 {"Content-Type", "application/json"}, {"X-Orbitline-Instance-Token", "old-token"}}));
  EXPECT_EQ(request.body, "{}");
  // The time and size limits keep a copy that hangs or answers at length from holding up the new
  // start.
  EXPECT_EQ(request.timeout_seconds, 2.0);
  EXPECT_EQ(request.max_response_bytes, 1024u);
  EXPECT_THAT(system.ended, IsEmpty());
  // The first query, one in the wait for the earlier copy, one in the 6 s wait.
  EXPECT_EQ(system.listener_queries, 3);
  EXPECT_EQ(platform::read_file(record()), own_record());
}

// The reply comes from another process, so its body may be anything. A row whose reply gives no
// usable run id expects no extra line, and the start must succeed all the same.
struct StoppedRunRow {
  const char* name;
  std::string reply_body;
  std::string line;  // empty: no line
};

class StoppedRunOfGuard : public Guard, public ::testing::WithParamInterface<StoppedRunRow> {};

// The earlier copy's reply names the test it stops; the line comes once the port is free.
TEST_P(StoppedRunOfGuard, IsNamedOnceThePortIsReleased) {
  earlier_copy_listening();
  write_record("{\"pid\": 300, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"old-token\"}");
  system.reply_body = GetParam().reply_body;
  system.on_request = [&](const HttpRequest&) { system.listening.clear(); };
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);
  // The row's line stands between the detection and release lines. An empty line text leaves the
  // output the same as for a reply without a run id.
  EXPECT_EQ(system.output.str(), std::string(CHECKING) +
                                     "Existing Orbitline iPerf instance detected on port 8080 (PID 300).\n" +
                                     GetParam().line + "Port 8080 released.\n" + ACQUIRED);
}

// Only the first reply leads to a line. A missing or empty run_id, a body that is not JSON, and a
// list that merely contains the text \"run_id\" are passed over without failing the start.
INSTANTIATE_TEST_SUITE_P(
    Replies, StoppedRunOfGuard,
    ::testing::Values(
        StoppedRunRow{"a_running_test",
                      R"({"ok":true,"message":"Instance shutdown accepted","run_id":"20270104_003327_iPerf-3_adhoc"})",
                      "Stopped the running test 20270104_003327_iPerf-3_adhoc of the previous Orbitline iPerf instance "
                      "(PID 300).\n"},
        StoppedRunRow{"no_test", R"({"ok":true,"message":"Instance shutdown accepted"})", ""},
        StoppedRunRow{"an_empty_run_id", R"({"ok":true,"run_id":""})", ""},
        StoppedRunRow{"no_json", "accepted", ""},
        StoppedRunRow{"a_list", R"(["run_id"])", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An earlier copy may take up to 15 s to finish a running test first; it is ended only after 18 s.
TEST_F(Guard, AnEarlierCopyThatIgnoresTheRequestIsEndedAfterItsTimeToFinishARun) {
  earlier_copy_listening();
  write_record("{\"pid\": 300, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"old-token\"}");
  // No on_request hook is set, so the request changes nothing and the port becomes free only
  // through the forced end.
  system.on_end = [&](int) { system.listening.clear(); };
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);

  EXPECT_EQ(system.output.str(), std::string(CHECKING) +
                                     "Existing Orbitline iPerf instance detected on port 8080 (PID 300).\n"
                                     "Stopping previous Orbitline iPerf process tree (PID 300)...\n"
                                     "Port 8080 released.\n" +
                                     ACQUIRED);
  // A single request covers the whole wait; the guard does not ask again while it polls the port.
  EXPECT_EQ(system.requests.size(), 1u);
  ASSERT_THAT(system.ended, ElementsAre(300));
  // The fake clock starts at 100, so 118 means 18 s of waiting. The tiny tolerance absorbs
  // rounding from adding up many short sleeps, and the upper bound leaves room for one late poll
  // but not for a longer wait.
  EXPECT_GE(system.ended_at[0], 118.0 - 1e-9);
  EXPECT_LT(system.ended_at[0], 118.3);
  EXPECT_TRUE(guard->holding());
}

TEST_F(Guard, AnEarlierCopyKnownOnlyByItsCommandLineGetsNoRequestAndIsEnded) {
  system.listening = {300};
  // The process is missing from running_this_program, so its command line is the sole evidence
  // that it is this program. With no record there is no token either, hence no request.
  system.arguments[300] = {"/opt/skymeter/skymeter", "--port", "8080"};
  system.on_end = [&](int) { system.listening.clear(); };
  auto guard = make();
  guard->replace_and_acquire("0.0.0.0", 8080);
  EXPECT_THAT(system.requests, IsEmpty());
  EXPECT_THAT(system.ended, ElementsAre(300));
  EXPECT_EQ(platform::read_file(record()), own_record());
}

TEST_F(Guard, AnEarlierCopyThatKeepsThePortStopsTheStartAfterBothWaits) {
  earlier_copy_listening();
  // No on_end hook is set, so ending process 300 leaves the port taken and the second wait runs
  // out as well.
  auto guard = make();
  EXPECT_EQ(state_conflict_of([&] { guard->replace_and_acquire("127.0.0.1", 8080); }),
            "Previous Orbitline iPerf instance did not release port 8080");
  EXPECT_EQ(system.output.str(), std::string(CHECKING) +
                                     "Existing Orbitline iPerf instance detected on port 8080 (PID 300).\n"
                                     "Stopping previous Orbitline iPerf process tree (PID 300)...\n");
  EXPECT_THAT(system.ended, ElementsAre(300));
  // Both waits add up: 100 + 18 s for the copy to leave + 6 s after it was ended = 124. The extra
  // half second allows for polls that overshoot.
  EXPECT_GE(system.now, 124.0 - 1e-9);
  EXPECT_LT(system.now, 124.5);
  // The lock and the record come after the port is free, so a start that fails here leaves no
  // record that a later copy could mistake for a running one.
  EXPECT_EQ(system.lock_attempts, 0);
  EXPECT_FALSE(platform::path_exists(record()));
}

TEST_F(Guard, EveryEarlierCopyIsHandledInTurn) {
  // A copy and a child of it that holds the inherited listening socket; ending the tree frees both.
  system.listening = {310, 300};
  system.running_this_program = {300, 310};
  system.on_end = [&](int) { system.listening.clear(); };
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);
  EXPECT_THAT(system.ended, ElementsAre(300));
  EXPECT_EQ(system.output.str(), std::string(CHECKING) +
                                     "Existing Orbitline iPerf instance detected on port 8080 (PID 300).\n"
                                     "Stopping previous Orbitline iPerf process tree (PID 300)...\n"
                                     "Existing Orbitline iPerf instance detected on port 8080 (PID 310).\n"
                                     "Port 8080 released.\n" +
                                     ACQUIRED);
}

TEST_F(Guard, AProcessThatStoppedBeingThisProgramDuringTheWaitIsNotEnded) {
  earlier_copy_listening();
  // The copy ends during the wait and its process id goes to another program that takes the port.
  system.on_request = [&](const HttpRequest&) {
    // The port stays taken while process 300 stops being recognised, both by its executable and by
    // its command line. The guard must therefore identify a process again right before ending it;
    // relying on the check made before the wait would end an unrelated program.
    system.running_this_program.clear();
    system.arguments[300] = {"/usr/bin/python3", "-m", "http.server", "8080"};
  };
  write_record("{\"pid\": 300, \"port\": 8080, \"token\": \"old-token\"}");
  auto guard = make();
  // The failure still speaks of the previous instance, because it reports that the port was not
  // released and not who holds it now.
  EXPECT_EQ(state_conflict_of([&] { guard->replace_and_acquire("127.0.0.1", 8080); }),
            "Previous Orbitline iPerf instance did not release port 8080");
  EXPECT_THAT(system.ended, IsEmpty());
  EXPECT_EQ(system.output.str(), std::string(CHECKING) +
                                     "Existing Orbitline iPerf instance detected on port 8080 (PID 300).\n");
}

TEST_F(Guard, ThisProcessIsNeverEndedByItsOwnGuard) {
  // The port stays taken, so the start fails like one whose earlier copy will not leave, but the
  // guard must not end the process it runs in.
  system.listening = {OWN_PID};
  auto guard = make();
  EXPECT_EQ(state_conflict_of([&] { guard->replace_and_acquire("127.0.0.1", 8080); }),
            "Previous Orbitline iPerf instance did not release port 8080");
  EXPECT_THAT(system.ended, IsEmpty());
}

TEST_F(Guard, AFailingHandOverRequestIsIgnored) {
  earlier_copy_listening();
  write_record("{\"pid\": 300, \"port\": 8080, \"token\": \"old-token\"}");
  // The facilities are changed before the guard is built from them, which is why this test
  // constructs the guard directly and does not call make.
  auto facilities = system.facilities();
  facilities.send_request = [&](const HttpRequest& request) -> HttpResult {
    // This function replaces the fake's own sender, so the request has to be recorded by hand, and
    // before the throw; otherwise the count below would be zero.
    system.requests.push_back(request);
    throw std::runtime_error("connection refused");
  };
  system.on_end = [&](int) { system.listening.clear(); };
  SingleInstanceManager guard(true, data_home.path(), facilities);
  guard.replace_and_acquire("127.0.0.1", 8080);
  EXPECT_EQ(system.requests.size(), 1u);
  // A failed request is treated like an unanswered one: the guard goes on to wait, ends the copy
  // and completes the start.
  EXPECT_THAT(system.ended, ElementsAre(300));
  EXPECT_TRUE(guard.holding());
}

TEST_F(Guard, AFailingListenerQueryCountsAsAFreePort) {
  auto facilities = system.facilities();
  // A query that throws is taken as an empty list of listeners. Being unable to read the system's
  // tables must not keep the program from starting.
  facilities.listening_process_ids = [](int) -> std::vector<int> { throw std::runtime_error("no table"); };
  SingleInstanceManager guard(true, data_home.path(), facilities);
  guard.replace_and_acquire("127.0.0.1", 8080);
  EXPECT_EQ(system.output.str(), std::string(CHECKING) + NONE_FOUND + ACQUIRED);
}

TEST_F(Guard, AListenerWhoseOwnerCannotBeSeenStopsTheStart) {
  // Here the port is in use but the query for owners names nobody. The record's process 300 cannot
  // be matched to any listener, so it is neither asked nor ended, and the message carries no
  // process id.
  system.hidden_listener = true;
  write_record("{\"pid\": 300, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"old\"}");
  auto guard = make();
  EXPECT_EQ(state_conflict_of([&] { guard->replace_and_acquire("127.0.0.1", 8080); }),
            "Port 8080 is already in use by a process that this console cannot inspect (it may belong to another "
            "user). It was not terminated.");
  EXPECT_EQ(system.output.str(), CHECKING);
  EXPECT_THAT(system.requests, IsEmpty());
  EXPECT_THAT(system.ended, IsEmpty());
  EXPECT_EQ(system.lock_attempts, 0);
  EXPECT_FALSE(guard->holding());
  EXPECT_EQ(platform::read_file(record()),
            "{\"pid\": 300, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"old\"}");
}

TEST_F(Guard, AFailingLookForHiddenListenersCountsAsAFreePort) {
  auto facilities = system.facilities();
  // The owner query still works and returns nobody. If the second look throws, that too counts as
  // a free port and the start goes on.
  facilities.port_listening = [](int) -> bool { throw std::runtime_error("no table"); };
  SingleInstanceManager guard(true, data_home.path(), facilities);
  guard.replace_and_acquire("127.0.0.1", 8080);
  EXPECT_EQ(system.output.str(), std::string(CHECKING) + NONE_FOUND + ACQUIRED);
}

TEST_F(Guard, AHiddenListenerIsLookedForOnlyBeforeTheHandOver) {
  // An earlier copy that frees the port: the waits ask for owners only, never for hidden sockets.
  earlier_copy_listening();
  // Any look for hidden sockets would now report one and refuse the start. That port_queries stays
  // at zero shows the look is skipped once an owner is known and is not repeated in the waits.
  system.hidden_listener = true;
  system.on_end = [&](int) { system.listening.clear(); };
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);
  EXPECT_THAT(system.ended, ElementsAre(300));
  EXPECT_EQ(system.port_queries, 0);
  EXPECT_TRUE(guard->holding());
}

struct RequestRow {
  const char* name;
  const char* record;  // nullptr: no record
  std::optional<std::string> url;  // nullopt: no request
};

class HandOverRequest : public Guard, public ::testing::WithParamInterface<RequestRow> {};

TEST_P(HandOverRequest, GoesWhereTheRecordSaysWhenTheRecordIsUsable) {
  earlier_copy_listening();
  if (GetParam().record != nullptr) write_record(GetParam().record);
  // Frees the port by force, so every row completes its start whether or not a request was sent.
  system.on_end = [&](int) { system.listening.clear(); };
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);
  if (GetParam().url) {
    ASSERT_EQ(system.requests.size(), 1u);
    EXPECT_EQ(system.requests[0].url, *GetParam().url);
  } else {
    EXPECT_THAT(system.requests, IsEmpty());
  }
}

// Only the host has a default. The process id must match listener 300: 300.7 is cut to 300 and the
// text \"300\" is read as a number, while 301 does not match. A missing or unusable token or port
// means no request. The record's own port is used in the URL, so 9090 is addressed although the
// start claims 8080.
INSTANTIATE_TEST_SUITE_P(
    Rows, HandOverRequest,
    ::testing::Values(
        RequestRow{"no_record", nullptr, std::nullopt},
        RequestRow{"full_record", "{\"pid\": 300, \"host\": \"127.0.0.2\", \"port\": 8080, \"token\": \"t\"}",
                   "http://127.0.0.2:8080/api/instance/shutdown"},
        RequestRow{"no_host_gives_loopback", "{\"pid\": 300, \"port\": 8080, \"token\": \"t\"}",
                   "http://127.0.0.1:8080/api/instance/shutdown"},
        RequestRow{"empty_host_gives_loopback", "{\"pid\": 300, \"host\": \"\", \"port\": 8080, \"token\": \"t\"}",
                   "http://127.0.0.1:8080/api/instance/shutdown"},
        RequestRow{"the_records_own_port", "{\"pid\": 300, \"port\": 9090, \"token\": \"t\"}",
                   "http://127.0.0.1:9090/api/instance/shutdown"},
        RequestRow{"ipv6_host_in_brackets", "{\"pid\": 300, \"host\": \"::1\", \"port\": 8080, \"token\": \"t\"}",
                   "http://[::1]:8080/api/instance/shutdown"},
        RequestRow{"pid_as_float", "{\"pid\": 300.7, \"port\": 8080, \"token\": \"t\"}",
                   "http://127.0.0.1:8080/api/instance/shutdown"},
        RequestRow{"pid_and_port_as_digit_texts", "{\"pid\": \"300\", \"port\": \"8080\", \"token\": \"t\"}",
                   "http://127.0.0.1:8080/api/instance/shutdown"},
        RequestRow{"another_process", "{\"pid\": 301, \"port\": 8080, \"token\": \"t\"}", std::nullopt},
        RequestRow{"no_pid", "{\"port\": 8080, \"token\": \"t\"}", std::nullopt},
        RequestRow{"pid_true", "{\"pid\": true, \"port\": 8080, \"token\": \"t\"}", std::nullopt},
        RequestRow{"empty_token", "{\"pid\": 300, \"port\": 8080, \"token\": \"\"}", std::nullopt},
        RequestRow{"no_token", "{\"pid\": 300, \"port\": 8080}", std::nullopt},
        RequestRow{"token_not_a_text", "{\"pid\": 300, \"port\": 8080, \"token\": 5}", std::nullopt},
        RequestRow{"no_port", "{\"pid\": 300, \"token\": \"t\"}", std::nullopt},
        RequestRow{"port_not_a_number", "{\"pid\": 300, \"port\": \"http\", \"token\": \"t\"}", std::nullopt},
        RequestRow{"not_an_object", "[300, 8080]", std::nullopt},
        RequestRow{"malformed", "{\"pid\": 300,", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, ALockBusyForAWhileIsRetriedEveryFifthOfASecondWithoutAnExtraLine) {
  // The first five attempts fail and the sixth succeeds, hence six attempts in total.
  system.busy_attempts = 5;
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);
  EXPECT_EQ(system.output.str(), std::string(CHECKING) + NONE_FOUND + ACQUIRED);
  EXPECT_EQ(system.lock_attempts, 6);
  // The second attempt follows the first at once and later ones come 0.2 s apart, so the six fall
  // at 0, 0, 0.2, 0.4, 0.6 and 0.8 s.
  for (std::size_t index = 1; index < system.lock_attempted_at.size(); ++index) {
    EXPECT_NEAR(system.lock_attempted_at[index] - system.lock_attempted_at[index - 1], index == 1 ? 0.0 : 0.2, 1e-9);
  }
  EXPECT_TRUE(guard->holding());
}

TEST_F(Guard, ALockThatStaysBusyForFiveSecondsStopsTheStartWithoutARecord) {
  // Far more failures than fit into the wait: at one attempt every 0.2 s, five seconds allow
  // roughly 25. The time limit therefore ends the start, not a free lock.
  system.busy_attempts = 1000;
  auto guard = make();
  EXPECT_EQ(state_conflict_of([&] { guard->replace_and_acquire("127.0.0.1", 8080); }),
            "Another Orbitline iPerf instance is starting; application lock is busy");
  EXPECT_EQ(system.output.str(), std::string(CHECKING) + NONE_FOUND);
  EXPECT_GE(system.now, 105.0 - 1e-9);
  EXPECT_LT(system.now, 105.3);
  EXPECT_FALSE(guard->holding());
  // The record is written only under the lock, so a guard that did not get it must not publish a
  // token.
  EXPECT_FALSE(platform::path_exists(record()));
}

TEST_F(Guard, ALockHeldThroughAnotherOpenFileIsBusy) {
  platform::create_private_folder(folder());
  // Takes a real lock on the real file instead of using the fake's busy count, which shows that
  // guards exclude each other through the file itself. The folder must exist before the lock file
  // can be opened.
  std::optional<platform::FileLock> other = platform::FileLock::try_acquire(folder() / "instance.lock");
  ASSERT_TRUE(other.has_value());
  auto guard = make();
  EXPECT_EQ(state_conflict_of([&] { guard->replace_and_acquire("127.0.0.1", 8080); }),
            "Another Orbitline iPerf instance is starting; application lock is busy");
  other->release();
  // The first guard still exists at this point, so the second can succeed only if the failed start
  // kept no hold on the lock.
  auto next = make();
  next->replace_and_acquire("127.0.0.1", 8080);
  EXPECT_TRUE(next->holding());
}

TEST_F(Guard, AFailureToWriteTheRecordPassesThroughWhileTheLockIsKept) {
  platform::create_private_folder(folder());
  std::filesystem::create_directory(folder() / "instance.json");  // a folder where the record goes
  auto guard = make();
  EXPECT_THROW(guard->replace_and_acquire("127.0.0.1", 8080), Error);
  // The lock is taken before the record is written, so a failed write leaves a guard that holds
  // the lock. It stays held until release or the guard's destruction.
  EXPECT_TRUE(guard->holding());
  // Release must cope with a folder standing where its record should be, and still give the lock
  // up.
  guard->release();
  EXPECT_FALSE(guard->holding());
}

TEST_F(Guard, ReleaseDeletesItsOwnRecordAndGivesTheLockUpOnce) {
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);
  guard->release();
  EXPECT_FALSE(guard->holding());
  EXPECT_FALSE(platform::path_exists(record()));
  // The lock file stays on disk after release; only the lock on it is given up, as the next check
  // shows by taking it.
  EXPECT_TRUE(platform::is_regular_file(folder() / "instance.lock"));
  EXPECT_TRUE(platform::FileLock::try_acquire(folder() / "instance.lock").has_value());

  // A second release does nothing, even to a record holding this copy's token.
  write_record(own_record());
  guard->release();
  EXPECT_EQ(platform::read_file(record()), own_record());
}

struct ReleaseRow {
  const char* name;
  const char* record_after_acquire;  // what the record is changed to before release; nullptr: deleted
};

// Release reads the record again and deletes it only if it carries this copy's token. Otherwise a
// copy that is shutting down could remove the record its successor has just written.
class ReleaseWithAnotherRecord : public Guard, public ::testing::WithParamInterface<ReleaseRow> {};

TEST_P(ReleaseWithAnotherRecord, LeavesTheRecordAndStillGivesTheLockUp) {
  auto guard = make();
  guard->replace_and_acquire("127.0.0.1", 8080);
  if (GetParam().record_after_acquire != nullptr) {
    platform::write_file(record(), GetParam().record_after_acquire);
  } else {
    platform::remove_file(record());
  }
  guard->release();
  EXPECT_FALSE(guard->holding());
  EXPECT_TRUE(platform::FileLock::try_acquire(folder() / "instance.lock").has_value());
  if (GetParam().record_after_acquire != nullptr) {
    EXPECT_EQ(platform::read_file(record()), GetParam().record_after_acquire);
  }
}

// No row may make release throw: a record that is malformed, of the wrong shape or gone counts as
// not this copy's own, and the lock is given up regardless.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReleaseWithAnotherRecord,
    ::testing::Values(
        ReleaseRow{"another_copys_token", "{\"pid\": 5000, \"host\": \"127.0.0.1\", \"port\": 8080, \"token\": \"x\"}"},
        ReleaseRow{"malformed_record", "{\"token\": "}, ReleaseRow{"record_that_is_a_list", "[]"},
        ReleaseRow{"token_not_a_text", "{\"token\": 1}"}, ReleaseRow{"record_gone", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, AGuardThatGoesAwayReleases) {
  {
    // The guard lives only inside this block, so the checks after it can hold only if its
    // destructor releases.
    auto guard = make();
    guard->replace_and_acquire("127.0.0.1", 8080);
  }
  EXPECT_FALSE(platform::path_exists(record()));
  EXPECT_TRUE(platform::FileLock::try_acquire(folder() / "instance.lock").has_value());
}

struct TokenRow {
  const char* name;
  // A std::string and not a C string, because one row holds a nul byte that a C string would end
  // at.
  std::string token;
  bool authorized;
};

class AuthorizeShutdown : public Guard, public ::testing::WithParamInterface<TokenRow> {};

TEST_P(AuthorizeShutdown, AcceptsOnlyThisCopysToken) {
  // The token works from construction on; replace_and_acquire is not needed for authorisation.
  auto guard = make();
  EXPECT_EQ(guard->authorize_shutdown(GetParam().token), GetParam().authorized);
}

// The rejected tokens differ in one respect at a time: the first or last character with the length
// kept, the length itself, or the letter case. The nul byte is appended through std::string(1,
// '\\0'), since a literal would lose it and repeat the valid token.
INSTANTIATE_TEST_SUITE_P(
    Rows, AuthorizeShutdown,
    ::testing::Values(TokenRow{"own_token", TEST_TOKEN, true}, TokenRow{"empty", "", false},
                      TokenRow{"same_length_last_character_differs",
                               std::string(TEST_TOKEN).substr(0, std::string(TEST_TOKEN).size() - 1) + "b", false},
                      TokenRow{"first_character_differs", "O" + std::string(TEST_TOKEN).substr(1), false},
                      TokenRow{"prefix", std::string(TEST_TOKEN).substr(0, 10), false},
                      TokenRow{"longer", std::string(TEST_TOKEN) + "a", false},
                      TokenRow{"letter_case_differs", "OWN-TOKEN-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
                      TokenRow{"with_a_nul_byte", std::string(TEST_TOKEN) + std::string(1, '\0'), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Guard, ATokenOutsideAsciiFailsTheComparisonAsAnOtherFailure) {
  auto guard = make();
  try {
    // The two escaped bytes are one accented letter in UTF-8. An enabled guard raises an error
    // here instead of returning false, unlike a disabled one, which compares nothing.
    guard->authorize_shutdown("t\xC3\xA9st");
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // does not see it.
    FAIL() << "a token outside ASCII must fail";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::other_failure);
    EXPECT_EQ(error.message(), "comparing strings with non-ASCII characters is not supported");
  }
}

TEST(MakeInstanceToken, Is32RandomBytesInUnpaddedUrlSafeBase64) {
  const std::string first = make_instance_token();
  const std::string second = make_instance_token();
  // Two draws of 256 random bits are practically never equal, so a match would mean that the token
  // is not drawn anew.
  EXPECT_NE(first, second);
  for (const std::string& token : {first, second}) {
    // 32 bytes are 256 bits. At 6 bits a character, 42 characters hold 252, so a 43rd is needed
    // for the last 4; padding would make it 44.
    ASSERT_EQ(token.size(), 43u);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << token;
    // 256 bits fill the last of 43 characters with 4 bits and 2 zero bits.
    EXPECT_NE(std::string("AEIMQUYcgkosw048").find(token.back()), std::string::npos) << token;
  }
}

TEST(SystemFacilities, MakeAGuardWithARealToken) {
  TemporaryFolder data_home;
  // Without a third argument the guard uses the real system. The test does not call
  // replace_and_acquire, so it neither looks at nor ends real processes.
  SingleInstanceManager guard(true, data_home.path());
  EXPECT_FALSE(guard.authorize_shutdown(TEST_TOKEN));
  EXPECT_FALSE(guard.holding());
  EXPECT_FALSE(guard.app_root().empty());
}

struct CommandLineRow {
  const char* name;
  std::vector<std::string> arguments;
  bool shows_program;
};

class CommandLineShowsProgram : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLineShowsProgram, OnlyForThisProgramRunFromItsFolderOrWithTheMarker) {
  EXPECT_EQ(command_line_shows_program(GetParam().arguments, PROGRAM), GetParam().shows_program);
}

// The first argument must name this program, ignoring letter case, so an editor given our path as
// its file does not count. The name alone is not enough either: it needs the program's folder, or
// the marker elsewhere in the command line. Other programs in the same folder are rejected, which
// keeps a running engine from being taken for a copy. Empty and blank lists must give false
// without failing.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLineShowsProgram,
    ::testing::Values(
        CommandLineRow{"program_from_its_folder", {"/opt/skymeter/skymeter", "--port", "8080"}, true},
        CommandLineRow{"letter_case_is_ignored", {"/OPT/Skymeter/SKYMETER"}, true},
        CommandLineRow{"marker_in_the_command_line", {"skymeter", "--profile", "orbitline-iperf-web"}, true},
        CommandLineRow{"bare_name_without_folder_or_marker", {"skymeter", "--port", "8080"}, false},
        CommandLineRow{"engine_from_the_program_folder", {"/opt/skymeter/bin/iperf3", "-s", "-p", "8080"}, false},
        CommandLineRow{"other_program_naming_ours", {"/usr/bin/vim", "/opt/skymeter/skymeter"}, false},
        CommandLineRow{"similar_name", {"/opt/skymeter/skymeter-helper"}, false},
        CommandLineRow{"no_arguments", {}, false},
        CommandLineRow{"blank_arguments", {"", " "}, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct UrlRow {
  const char* name;
  const char* host;
  const char* url;
};

class HandoverUrl : public ::testing::TestWithParam<UrlRow> {};

TEST_P(HandoverUrl, NamesTheShutdownRoute) { EXPECT_EQ(handover_url(GetParam().host, 8080), GetParam().url); }

// An IPv6 address needs brackets in a URL to keep its colons apart from the port. A host that
// already has them must not get a second pair.
INSTANTIATE_TEST_SUITE_P(Rows, HandoverUrl,
                         ::testing::Values(UrlRow{"ipv4", "127.0.0.1", "http://127.0.0.1:8080/api/instance/shutdown"},
                                           UrlRow{"name", "localhost", "http://localhost:8080/api/instance/shutdown"},
                                           UrlRow{"ipv6", "::1", "http://[::1]:8080/api/instance/shutdown"},
                                           UrlRow{"ipv6_in_brackets", "[::1]",
                                                  "http://[::1]:8080/api/instance/shutdown"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstanceManagerSlot, IsEmptyUntilAGuardIsInstalled) {
  InstanceManagerSlot slot;
  EXPECT_EQ(slot.get(), nullptr);
  TemporaryFolder data_home;
  FakeSystem system;
  // A disabled guard is enough, as the slot only stores and returns the shared pointer.
  auto guard = std::make_shared<SingleInstanceManager>(false, data_home.path(), system.facilities());
  slot.install(guard);
  // Compares pointers: the slot must hand out the very guard that was installed, since another one
  // would hold neither the same token nor the same lock.
  EXPECT_EQ(slot.get(), guard);
}

}  // namespace
}  // namespace skymeter::instance
