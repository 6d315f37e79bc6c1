/*
 * Starts real programs such as sh, sleep and ls through run_process, ChildProcess and
 * start_detached, and judges them by their output, their exit status and what /proc shows.
 * Children often print their own ids, groups or descriptors, which the tests compare with values
 * read in this process. Starts that must fail come from one shared table, used for both
 * run_process and ChildProcess. The end of a process that is not this one's own child can't be
 * waited for, so it is polled with a bounded number of tries. Some tests change state of the whole
 * test process, such as the handling of SIGPIPE, and put it back.
 */
#include "platform/process.hpp"

// The descriptors a parent must not hand down are made here with the system calls themselves.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/errors.hpp"
#include "support/temp_folder.hpp"

namespace skymeter::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using TemporaryFolder = skymeter::testing::TempFolder;

// The defaults are relied on to keep the two output streams apart, as the first test below checks.
SpawnOptions separate_streams() { return SpawnOptions{}; }

SpawnOptions merged_streams(ProcessGroup group = ProcessGroup::inherit) {
  SpawnOptions options;
  options.output = OutputMode::merged;
  options.group = group;
  return options;
}

// A start that must fail, and the error it must fail with.
struct StartFailure {
  const char* name;
  std::vector<std::string> arguments;
  std::filesystem::path working_folder;
  ErrorKind kind;
  std::string message;
};

// The starts that fail alike however a program is started, made in `folder`: a missing program (given
// `arguments`), a file without execute permission and a missing working folder.
std::vector<StartFailure> start_failures(const std::filesystem::path& folder,
                                         const std::vector<std::string>& arguments) {
  // A file made by ofstream gets no execute bit, and its first line names a real interpreter, so
  // the missing permission is what stops the start.
  const auto not_executable = folder / "plain.txt";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  std::vector<std::string> missing_program = {"/nonexistent/engine"};
  missing_program.insert(missing_program.end(), arguments.begin(), arguments.end());
  // The last row names a program that exists, so its message has to quote the working folder and
  // not the program.
  return {
      {"missing program", missing_program, {}, ErrorKind::not_found,
       "[Errno 2] No such file or directory: '/nonexistent/engine'"},
      {"file without execute permission", {not_executable.string()}, {}, ErrorKind::permission_denied,
       "[Errno 13] Permission denied: '" + not_executable.string() + "'"},
      {"missing working folder", {"true"}, folder / "gone", ErrorKind::not_found,
       "[Errno 2] No such file or directory: '" + (folder / "gone").string() + "'"},
  };
}

// The start comes in as a callable because the two ways of starting take different arguments. An
// exception that is not an Error isn't caught here and fails the test in the framework.
template <typename Start>
void expect_start_failure(const StartFailure& row, Start start) {
  try {
    start();
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), row.kind);
    EXPECT_EQ(error.message(), row.message);
  }
}

// The process group of this test process, as /proc writes it.
std::string own_process_group() {
  std::ifstream own_stat("/proc/self/stat");
  std::string own((std::istreambuf_iterator<char>(own_stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may hold blanks or a ')' of its own, so the split
  // begins two characters behind the last ')'. From "12 (a b) S 7 12 12" the three reads give S, 7
  // and 12.
  std::istringstream fields(own.substr(own.rfind(')') + 2));
  std::string state, parent, group;
  fields >> state >> parent >> group;
  return group;
}

// The listing contains the descriptor that the listing itself opens. It takes the lowest free
// number, so two calls give equal sets when nothing was left open between them.
std::set<std::string> open_descriptors() {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// True once the process is gone or only waits to be reaped by whoever adopted it.
bool process_ended(const std::string& pid) {
  // 200 tries with 10 ms between them give the process about two seconds to end.
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream stat("/proc/" + pid + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    // The state letter follows the last ')' and a blank: in "12 (sleep) Z 1" it is Z, a zombie.
    // The two checks before it cover text that is empty or cut short.
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Without a line feed, find gives npos and substr returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// --- run to completion ---------------------------------------------------------------------------

TEST(RunProcess, CapturesEachStreamAndTheExitCode) {
  auto result = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"}, separate_streams(), 10s);
  EXPECT_EQ(result.standard_output, "out");
  EXPECT_EQ(result.standard_error, "err");
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_FALSE(result.timed_out);
}

TEST(RunProcess, MergedStreamsShareOnePipeInWriteOrder) {
  auto result = run_process({"sh", "-c", "printf a; printf b >&2; printf c"}, merged_streams(), 10s);
  EXPECT_EQ(result.standard_output, "abc");
  EXPECT_EQ(result.standard_error, "");
}

TEST(RunProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // A shell would run $(echo hi) and split at the semicolon. The third argument is empty, so the
  // output ends in the second '|', which shows that empty arguments are passed on too.
  auto result = run_process({"printf", "%s|%s|%s", "$(echo hi)", "a; b", ""}, separate_streams(), 10s);
  EXPECT_EQ(result.standard_output, "$(echo hi)|a; b|");
}

TEST(RunProcess, BareNameIsFoundInPath) {
  auto result = run_process({"true"}, separate_streams(), 10s);
  EXPECT_EQ(result.exit_status, 0);
}

TEST(RunProcess, StandardInputIsTheNullDevice) {
  // cat ends at once if its input is at its end from the start; an inherited terminal could keep
  // it waiting until the time limit.
  auto result = run_process({"sh", "-c", "cat; readlink /proc/self/fd/0"}, separate_streams(), 10s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.standard_output, "/dev/null\n");
}

TEST(RunProcess, ChildEndedBySignalReportsMinusTheSignalNumber) {
  struct Row {
    const char* name;
    const char* script;
    int status;
  };
  // Exit codes run from 0 to 255, which leaves the negative numbers free for signals: SIGTERM is
  // 15 and comes back as -15.
  const Row rows[] = {
      {"terminated", "kill -TERM $$", -15},
      {"killed", "kill -KILL $$", -9},
      {"interrupted", "kill -INT $$", -2},
      {"exit code 0", "exit 0", 0},
      {"exit code 255", "exit 255", 255},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(run_process({"sh", "-c", row.script}, separate_streams(), 10s).exit_status, row.status);
  }
}

TEST(RunProcess, StartsInTheWorkingFolder) {
  TemporaryFolder folder;
  SpawnOptions options;
  options.working_folder = folder.path();
  auto result = run_process({"pwd"}, options, 10s);
  EXPECT_EQ(result.standard_output, folder.path().string() + "\n");
}

TEST(RunProcess, StartFailuresCarryTheSystemMessage) {
  TemporaryFolder folder;
  for (const auto& row : start_failures(folder.path(), {"--help"})) {
    SCOPED_TRACE(row.name);
    SpawnOptions options;
    options.working_folder = row.working_folder;
    expect_start_failure(row, [&] { run_process(row.arguments, options, 10s); });
  }
}

TEST(RunProcess, TimeOutKillsTheWholeGroupAndStopsReading) {
  // The grandchild holds the pipe open: only the group kill and the closed pipe end the wait.
  auto result = run_process({"sh", "-c", "sleep 30 & echo $!; wait"}, merged_streams(ProcessGroup::new_group), 500ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_status, -9);
  // Output read before the time ran out is kept. It holds the id printed by echo $!, through which
  // the test can see that the kill reached past the shell.
  auto grandchild = first_line(result.standard_output);
  ASSERT_FALSE(grandchild.empty());
  EXPECT_TRUE(process_ended(grandchild));
}

TEST(RunProcess, TimeOutWithoutOwnGroupKillsTheChild) {
  auto result = run_process({"sleep", "30"}, separate_streams(), 300ms);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_status, -9);
}

TEST(RunProcess, GrandchildHoldingThePipeDoesNotHoldTheCallerOnceTheChildEnded) {
  // The background sleep inherits the output, so the pipe stays open after sh has exited. The call
  // is meant to end with sh itself and still hand back both lines.
  auto result = run_process({"sh", "-c", "sleep 30 & echo $!; echo done"}, separate_streams(), 60s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  auto grandchild = first_line(result.standard_output);
  EXPECT_THAT(result.standard_output, HasSubstr("done\n"));
  // Nothing else would end the sleep before its 30 seconds are over, so the test kills it.
  run_process({"kill", "-KILL", grandchild}, separate_streams(), 10s);
  EXPECT_TRUE(process_ended(grandchild));
}

TEST(RunProcess, OutputBeyondTheCaptureLimitIsReadButNotKept) {
  SpawnOptions options;
  options.capture_limit = 1000;
  // 300000 bytes are more than a Linux pipe holds by default (65536), so head can end with exit
  // code 0 only if the reader goes on draining the pipe after the 1000 bytes it keeps.
  auto result = run_process({"head", "-c", "300000", "/dev/zero"}, options, 30s);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output.size(), 1000u);
}

TEST(RunProcess, ChildGetsDefaultSignalsAndAnEmptyMask) {
  // A server ignores SIGPIPE; its children must not inherit that.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  // sed prints the two mask lines without their labels. The kernel writes SigBlk before SigIgn,
  // whatever the order in the pattern, so the blocked mask is read first below.
  auto result = run_process({"sed", "-n", "s/^Sig\\(Ign\\|Blk\\):\t//p", "/proc/self/status"}, separate_streams(), 10s);
  // Put back before the checks, so that a failing ASSERT, which leaves the test early, can't leave
  // SIGPIPE ignored for later tests.
  std::signal(SIGPIPE, previous);
  std::istringstream masks(result.standard_output);
  std::string blocked, ignored;
  masks >> blocked >> ignored;
  EXPECT_EQ(blocked, "0000000000000000");
  // The C library keeps its own two real-time signals (32 and 33) ignored across the start.
  ASSERT_EQ(ignored.size(), 16u);
  // Bit n - 1 stands for signal n, so 0x7fffffff covers signals 1 to 31. An inherited SIGPIPE,
  // number 13, would show as 0x1000, while signals 32 and 33 fall outside the mask.
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x7fffffffULL, 0u) << ignored;
}

TEST(RunProcess, ProcessGroupChoice) {
  const std::string own_group = own_process_group();

  // Field 5 of the stat line is the process group. Counting by blanks works here because the
  // command name, sh, holds none.
  auto script = "echo $$; cut -d' ' -f5 /proc/$$/stat";
  auto separate = run_process({"sh", "-c", script}, merged_streams(ProcessGroup::new_group), 10s);
  std::istringstream lines(separate.standard_output);
  std::string pid, group;
  lines >> pid >> group;
  EXPECT_EQ(group, pid) << "a new group is led by the child";

  auto joined = run_process({"sh", "-c", script}, merged_streams(ProcessGroup::inherit), 10s);
  std::istringstream joined_lines(joined.standard_output);
  joined_lines >> pid >> group;
  EXPECT_EQ(group, own_group) << "the child stays in the parent's group";
}

// --- descriptors -----------------------------------------------------------------------------------

class InheritableDescriptors : public ::testing::Test {
 protected:
  void SetUp() override {
    file_path_ = folder_.path() / "lock-file";
    std::ofstream(file_path_) << "held";
    // fopen without "e" and socket without SOCK_CLOEXEC: both would survive exec.
    file_ = std::fopen(file_path_.c_str(), "r");
    ASSERT_NE(file_, nullptr);
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    // The port stays 0 from the initialisation, so the kernel picks a free one and test runs at
    // the same time don't collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);
  }
  // This runs even when an ASSERT in SetUp failed halfway, so it closes just what was opened;
  // nullptr and -1 mark what was not.
  void TearDown() override {
    if (file_ != nullptr) std::fclose(file_);
    if (listener_ >= 0) ::close(listener_);
  }
  // Takes the output of ls -l on /proc/self/fd, in which a line such as "0 -> /dev/null" gives a
  // descriptor and its target.
  void expect_nothing_inherited(const std::string& listing) {
    EXPECT_THAT(listing, HasSubstr("0 -> /dev/null"));
    EXPECT_THAT(listing, Not(HasSubstr("socket:")));
    EXPECT_THAT(listing, Not(HasSubstr(file_path_.string())));
    // The three standard streams and the folder ls itself opened to list them.
    std::istringstream lines(listing);
    int descriptors = 0;
    // The comparison adds 1 for a line with an arrow and 0 for others, such as the total that ls
    // prints first.
    for (std::string line; std::getline(lines, line);) descriptors += line.find(" -> ") != std::string::npos;
    EXPECT_EQ(descriptors, 4) << listing;
  }

  TemporaryFolder folder_;
  std::filesystem::path file_path_;
  std::FILE* file_ = nullptr;
  int listener_ = -1;
};

TEST_F(InheritableDescriptors, DoNotReachAChildRunToCompletion) {
  // The two modes connect the output streams differently, so a leftover descriptor could show in
  // one and not in the other.
  for (auto output : {OutputMode::separate, OutputMode::merged}) {
    SpawnOptions options;
    options.output = output;
    auto result = run_process({"ls", "-l", "/proc/self/fd"}, options, 10s);
    expect_nothing_inherited(result.standard_output);
  }
}

TEST_F(InheritableDescriptors, DoNotReachALongRunningChild) {
  auto child = ChildProcess::start({"ls", "-l", "/proc/self/fd"}, ProcessGroup::new_group);
  // read_line gives lines without their ends, so a line feed is added to each, as the check splits
  // the listing into lines again.
  std::string listing;
  while (auto line = child->read_line()) listing += " " + *line + "\n";
  EXPECT_EQ(child->wait(), 0);
  expect_nothing_inherited(listing);
}

// Compares the parent's descriptors before and after the ways a child can come and go: a run in
// either output mode, a time-out, a failed start, and a ChildProcess that is waited for or
// dropped.
TEST(ProcessDescriptors, NoneLeakInTheParent) {
  auto before = open_descriptors();
  run_process({"sh", "-c", "echo out; echo err >&2"}, separate_streams(), 10s);
  run_process({"sh", "-c", "echo both"}, merged_streams(), 10s);
  run_process({"sleep", "30"}, merged_streams(ProcessGroup::new_group), 100ms);
  EXPECT_THROW(run_process({"/nonexistent/engine"}, separate_streams(), 10s), Error);
  EXPECT_THROW(ChildProcess::start({"/nonexistent/engine"}, ProcessGroup::inherit), Error);
  {
    auto child = ChildProcess::start({"sh", "-c", "echo line"}, ProcessGroup::inherit);
    while (child->read_line()) {
    }
    child->wait();
  }
  {
    // The handle goes out of scope while the sleep still runs, so its descriptors have to be
    // released without any call to wait.
    auto running = ChildProcess::start({"sleep", "30"}, ProcessGroup::new_group);
  }
  EXPECT_EQ(open_descriptors(), before);
}

TEST(ExecutableFile, RegularFilesWithExecutePermissionOnly) {
  TemporaryFolder folder;
  auto script = folder.path() / "engine";
  std::ofstream(script) << "#!/bin/sh\n";
  auto plain = folder.path() / "plain";
  std::ofstream(plain) << "";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  std::filesystem::create_symlink(script, folder.path() / "link");
  EXPECT_TRUE(is_executable_file(script));
  // The link passes because its target counts, unlike in OpenFolder, where a link is refused.
  EXPECT_TRUE(is_executable_file(folder.path() / "link"));
  EXPECT_FALSE(is_executable_file(plain));
  // A folder normally has execute bits too, where they mean permission to enter it, so looking at
  // the bits alone would accept it.
  EXPECT_FALSE(is_executable_file(folder.path()));
  EXPECT_FALSE(is_executable_file(folder.path() / "missing"));
}

// --- long-running child ----------------------------------------------------------------------------

std::vector<std::string> all_lines(ChildProcess& child) {
  // The loop blocks until read_line reports the end of the output. A grandchild that still holds
  // the pipe open can therefore keep it waiting after the child has exited.
  std::vector<std::string> lines;
  while (auto line = child.read_line()) lines.push_back(*line);
  return lines;
}

// The hard case is a CR at the end of a read, when it isn't known yet whether an LF follows.
// "x\r", a pause and "\ny\n" have to give x and y with no empty line between them, while "x\r", a
// pause and "y\n" have to give the same two lines from a lone CR.
TEST(ChildProcessLines, SplitOnEveryLineEnd) {
  struct Row {
    const char* name;
    const char* script;
    std::vector<std::string> lines;
  };
  // The doubled backslashes leave the escapes for printf to turn into bytes. "\n\r\n\r" is LF, CR
  // LF, CR and so three empty lines. The byte 377 (octal) is never valid in UTF-8 and comes back
  // as U+FFFD, the bytes EF BF BD. That literal is split in two because the "e" of "end" would
  // otherwise be read as one more hex digit.
  const Row rows[] = {
      {"line feeds", "printf 'a\\nb\\n'", {"a", "b"}},
      {"CR LF", "printf 'a\\r\\nb\\r\\n'", {"a", "b"}},
      {"lone CR", "printf 'a\\rb\\r'", {"a", "b"}},
      {"mixed ends and a last line without end", "printf 'a\\r\\nb\\rc\\nd'", {"a", "b", "c", "d"}},
      {"empty lines are kept", "printf '\\n\\r\\n\\r'", {"", "", ""}},
      {"CR LF split across writes", "printf 'x\\r'; sleep 0.2; printf '\\ny\\n'", {"x", "y"}},
      {"CR then a new line after a pause", "printf 'x\\r'; sleep 0.2; printf 'y\\n'", {"x", "y"}},
      {"stderr merged", "echo out; echo err >&2", {"out", "err"}},
      {"invalid UTF-8 repaired", "printf 'ok\\377end\\n'", {"ok\xEF\xBF\xBD" "end"}},
      {"no output", "true", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto child = ChildProcess::start({"sh", "-c", row.script}, ProcessGroup::new_group);
    EXPECT_EQ(all_lines(*child), row.lines);
    EXPECT_EQ(child->wait(), 0);
  }
}

TEST(ChildProcessLines, LongLinesArriveWhole) {
  // tr turns the zero bytes into x. At 200000 bytes the line is larger than a default Linux pipe,
  // so it can't arrive in one piece and has to be joined from several reads.
  auto child = ChildProcess::start({"sh", "-c", "head -c 200000 /dev/zero | tr '\\0' x; echo; echo tail"},
                                   ProcessGroup::inherit);
  auto lines = all_lines(*child);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(200000, 'x'));
  EXPECT_EQ(lines[1], "tail");
}

TEST(ChildProcessLifetime, WaitPollAndExitStatus) {
  auto child = ChildProcess::start({"sh", "-c", "exit 7"}, ProcessGroup::inherit);
  EXPECT_GT(child->pid(), 0);
  EXPECT_EQ(child->wait(), 7);
  // The system reports an exit status once, when the child is reaped. The handle has to remember
  // it, so that poll and a wait of 0 ms still give 7.
  EXPECT_EQ(child->poll(), 7);
  EXPECT_EQ(child->wait_for(0ms), 7);
}

TEST(ChildProcessLifetime, WaitForGivesUpWhileTheChildRuns) {
  auto child = ChildProcess::start({"sleep", "30"}, ProcessGroup::new_group);
  // nullopt means that the child still runs, which keeps this case apart from exit code 0.
  EXPECT_EQ(child->poll(), std::nullopt);
  EXPECT_EQ(child->wait_for(100ms), std::nullopt);
  child->send_signal(Signal::terminate);
  EXPECT_EQ(child->wait(), -15);
}

TEST(ChildProcessLifetime, SignalsByName) {
  struct Row {
    const char* name;
    Signal signal;
    int status;
  };
  const Row rows[] = {
      {"break event", Signal::interrupt, -2},
      {"terminate", Signal::terminate, -15},
      {"kill", Signal::kill, -9},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (auto group : {ProcessGroup::inherit, ProcessGroup::new_group}) {
      auto child = ChildProcess::start({"sleep", "30"}, group);
      // sleep doesn't handle these signals, so each ends it by default and the status is the
      // negated signal number. Both group choices are tried because a child in the inherited group
      // must be signalled without hitting this test process as well.
      child->send_signal(row.signal);
      EXPECT_EQ(child->wait(), row.status);
      child->send_signal(row.signal);  // after the end: no effect, no error
    }
  }
}

TEST(ChildProcessLifetime, GroupSignalReachesAGrandchildThatHoldsThePipe) {
  auto child = ChildProcess::start({"sh", "-c", "sleep 30 & echo $!; sleep 30"}, ProcessGroup::new_group);
  // Reading the id first also proves that the grandchild exists before the signal is sent.
  auto grandchild = child->read_line();
  ASSERT_TRUE(grandchild.has_value());
  // The group signal ends the grandchild that holds the output open too, so reading stops.
  child->send_signal(Signal::kill);
  EXPECT_EQ(child->read_line(), std::nullopt);
  EXPECT_EQ(child->wait(), -9);
  EXPECT_TRUE(process_ended(*grandchild));
}

TEST(ChildProcessLifetime, CancelReadingReleasesAWaitingReader) {
  auto child = ChildProcess::start({"sh", "-c", "echo first; sleep 30"}, ProcessGroup::new_group);
  EXPECT_EQ(child->read_line(), "first");
  std::thread canceller([&] {
    // The pause gives the main thread time to enter its second read and block there. Should the
    // cancel come first, that read has to give nullopt as well.
    std::this_thread::sleep_for(100ms);
    child->cancel_reading();
  });
  EXPECT_EQ(child->read_line(), std::nullopt);
  canceller.join();
  // Cancelling lasts: the child still runs and its output is open, yet a later read has to report
  // the end too.
  EXPECT_EQ(child->read_line(), std::nullopt);
}

TEST(ChildProcessLifetime, DroppedHandleEndsItsChild) {
  std::string pid;
  {
    auto child = ChildProcess::start({"sleep", "30"}, ProcessGroup::new_group);
    pid = std::to_string(child->pid());
  }
  // The first operand skips the polling when the entry is already gone. Otherwise process_ended
  // accepts a zombie or gives the child about two more seconds.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + pid + "/stat") &&
               !process_ended(pid));
}

TEST(ChildProcessLifetime, WorkingFolder) {
  TemporaryFolder folder;
  auto child = ChildProcess::start({"pwd"}, ProcessGroup::inherit, folder.path());
  EXPECT_THAT(all_lines(*child), ElementsAre(folder.path().string()));
}

TEST(ChildProcessLifetime, EndsWithTheProcessThatStartedItEvenWhenThatIsKilled) {
  // Carries the id of the sleep out of the forked process, which is killed and can't report it in
  // any other way.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    // A process of the test's own that starts a child and is then killed without warning.
    ::close(channel[0]);
    // The forked copy must not return into the test framework, or the remaining tests would run
    // twice. It therefore swallows exceptions and leaves through _exit, which also doesn't flush
    // output buffers copied from the parent.
    try {
      auto child = ChildProcess::start({"sleep", "30"}, ProcessGroup::new_group);
      const std::string pid = std::to_string(child->pid()) + "\n";
      // Pausing inside this block keeps the handle alive, so the sleep can't be ended by the
      // handle's destructor. What ends it has to be the death of the process.
      if (::write(channel[1], pid.data(), pid.size()) == static_cast<ssize_t>(pid.size())) {
        while (true) ::pause();
      }
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(channel[1]);
  // With this process's copy of the write end closed, read returns 0 once the forked process is
  // gone. A start that failed there thus leaves the id empty instead of blocking the loop.
  std::string pid;
  char byte = 0;
  while (::read(channel[0], &byte, 1) == 1 && byte != '\n') pid += byte;
  ::close(channel[0]);
  ::kill(parent, SIGKILL);
  // The killed process is a direct child and is reaped here. The sleep passes to whichever process
  // adopts it, so its end has to be read from /proc.
  int status = 0;
  ::waitpid(parent, &status, 0);
  // std::stoi would throw on an empty id further down.
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(process_ended(pid)) << "the child outlived the killed process";
  ::kill(std::stoi(pid), SIGKILL);
}

TEST(ChildProcessLifetime, OutlivesTheThreadThatStartedIt) {
  // The console starts engines from connection threads that end as soon as they have replied.
  std::unique_ptr<ChildProcess> child;
  // On Linux a parent-death signal is tied to the thread that created the child, not to the whole
  // process. join makes sure that this thread has ended, and that child is assigned, before the
  // checks.
  std::thread([&child] { child = ChildProcess::start({"sleep", "30"}, ProcessGroup::new_group); }).join();
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->wait_for(500ms), std::nullopt) << "the child ended with the thread that started it";
  child->send_signal(Signal::kill);
  EXPECT_EQ(child->wait(), -9);
}

TEST(ChildProcessStart, FailuresCarryTheSystemMessage) {
  TemporaryFolder folder;
  auto rows = start_failures(folder.path(), {"-s"});
  // A bare name is looked up along the search path, yet the message has to quote it as given and
  // not with one of the folders tried.
  rows.push_back({"bare name on no folder of the search path", {"no-such-engine-anywhere"}, {}, ErrorKind::not_found,
                  "[Errno 2] No such file or directory: 'no-such-engine-anywhere'"});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    expect_start_failure(row, [&] { ChildProcess::start(row.arguments, ProcessGroup::new_group, row.working_folder); });
  }
}

TEST(ChildProcessStart, GroupSignalsAndStandardInputAsForAChildRunToCompletion) {
  const std::string own_group = own_process_group();
  // A server ignores SIGPIPE; its children must not inherit that.
  auto previous = std::signal(SIGPIPE, SIG_IGN);
  // The masks are read by the child's last program, which replaces the shell: a shell that waits for a
  // command of its own blocks every signal for a moment.
  const char* script =
      "echo $$; cut -d' ' -f5 /proc/$$/stat; readlink /proc/$$/fd/0; "
      "exec sed -n 's/^Sig\\(Ign\\|Blk\\):\t//p' /proc/self/status";
  struct Row {
    const char* name;
    ProcessGroup group;
    bool leads_group;
  };
  const Row rows[] = {{"new group", ProcessGroup::new_group, true}, {"inherited group", ProcessGroup::inherit, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto child = ChildProcess::start({"sh", "-c", script}, row.group);
    const auto lines = all_lines(*child);
    EXPECT_EQ(child->wait(), 0);
    // One line each, in this order: the shell's id, its process group, the target of descriptor 0,
    // the blocked mask and the ignored mask. exec keeps the blocked mask and the ignored signals,
    // so sed shows what the shell was started with.
    ASSERT_EQ(lines.size(), 5u);
    // The leader of a group has its own id as the group number, so the first two lines match for a
    // new group.
    EXPECT_EQ(lines[1], row.leads_group ? lines[0] : own_group);
    EXPECT_EQ(lines[2], "/dev/null");
    EXPECT_EQ(lines[3], "0000000000000000") << "blocked";
    // The C library keeps its own two real-time signals (32 and 33) ignored across the start.
    EXPECT_EQ(std::stoull(lines[4], nullptr, 16) & 0x7fffffffULL, 0u) << "ignored " << lines[4];
  }
  std::signal(SIGPIPE, previous);
}

// --- detached ------------------------------------------------------------------------------------

// Field `index` (1 is the process id) of /proc/<pid>/stat, after the command name in parentheses.
long stat_field(int pid, int index) {
  // The process must still have its /proc entry. Without it the text is empty, npos + 2 wraps
  // round to 1, and substr throws.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  // The text behind the last ')' begins with field 3, the state. For index 5 the loop reads state,
  // parent and group, and leaves the group in field.
  for (int at = 3; at <= index && rest >> field; ++at) {
  }
  return std::stol(field);
}

bool wait_for_file(const std::filesystem::path& path) {
  // Waits for about 20 seconds at most. The look after the loop catches a file that appears during
  // the last pause.
  for (int attempt = 0; attempt < 2000 && !std::filesystem::exists(path); ++attempt) std::this_thread::sleep_for(10ms);
  return std::filesystem::exists(path);
}

TEST(StartDetached, RunsInASessionOfItsOwnUntilItEndsByItselfAndIsThenReaped) {
  TemporaryFolder folder;
  const std::string started = (folder.path() / "started").string();
  const std::string go = (folder.path() / "go").string();
  const std::string done = (folder.path() / "done").string();
  // The program goes on only when the test says so: the call has returned long before that.
  const int pid = start_detached({"sh", "-c",
                                  "touch '" + started + "'; while [ ! -e '" + go + "' ]; do sleep 0.01; done; touch '" +
                                      done + "'"});
  // The started file is made by the program itself, so from here on /proc shows it fully set up.
  // It then loops until the go file exists, which keeps it alive for the checks.
  ASSERT_TRUE(wait_for_file(started));
  // The leader of a session has its own id as both session and group number.
  EXPECT_EQ(stat_field(pid, 6), pid) << "session";
  EXPECT_EQ(stat_field(pid, 5), pid) << "process group";
  EXPECT_NE(stat_field(pid, 6), static_cast<long>(::getsid(0)));
  for (const char* stream : {"0", "1", "2"}) {
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + stream), "/dev/null") << stream;
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid) + "/fd/3")) << "nothing else is handed down";

  // Creating the file is the signal; the program doesn't look at its content.
  std::ofstream(go).put('\n');
  EXPECT_TRUE(wait_for_file(done)) << "the program did its work to the end";
  // Reaped by this process, so no zombie stays behind.
  bool gone = false;
  // A zombie keeps its /proc entry, so the entry has to vanish to prove the reaping. process_ended
  // would accept a zombie and can't be used here. 1000 tries allow about ten seconds.
  for (int attempt = 0; attempt < 1000 && !gone; ++attempt) {
    gone = !std::filesystem::exists("/proc/" + std::to_string(pid));
    if (!gone) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(gone);
}

// start_detached returns a bare process id and no handle to ask later, so a failed start has to be
// reported by the call itself.
TEST(StartDetached, AMissingProgramFailsWithTheSystemError) {
  try {
    start_detached({"/nonexistent/opener", "x"});
    FAIL() << "started";
  } catch (const Error& error) {
    EXPECT_EQ(error.kind(), ErrorKind::not_found);
  }
}

}  // namespace
}  // namespace skymeter::platform
