/*
 * Checks the process queries and the killing of a process tree on two levels. Reading a stat line
 * and finding descendants run on fixed tables, without a live process. The other tests look at
 * this test process, at ids that can't belong to a process, and at children started through
 * ChildProcess. Those children change state at moments the test can't choose, so it waits for a
 * line of output or polls until a deadline.
 */
#include "platform/processes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace skymeter::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The name becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores. An empty expected value means that the text has to be rejected.
struct StatusRow {
  const char* name;
  const char* text;
  std::optional<ProcessStatus> expected;
};

class ParseProcessStatus : public ::testing::TestWithParam<StatusRow> {};

TEST_P(ParseProcessStatus, ReadsIdStateAndParent) {
  const StatusRow& row = GetParam();
  const std::optional<ProcessStatus> status = parse_process_status(row.text);
  ASSERT_EQ(status.has_value(), row.expected.has_value());
  // The ASSERT above has shown that both sides are empty in this case, so no fields are left to
  // compare.
  if (!status) return;
  EXPECT_EQ(status->pid, row.expected->pid);
  EXPECT_EQ(status->state, row.expected->state);
  EXPECT_EQ(status->parent_pid, row.expected->parent_pid);
}

// The expected records give id, parent and state, while the text has the state before the parent:
// "4242 (sleep) S 17" becomes {4242, 17, 'S'}. In "77 (a (b) c)) R 1" the name reaches to the last
// ')'; stopping at the first one would take "c))" for the state.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseProcessStatus,
    ::testing::Values(
        StatusRow{"plain", "4242 (sleep) S 17 4242 17 0 -1 4194304 95 0 0 0", ProcessStatus{4242, 17, 'S'}},
        StatusRow{"name_with_blanks_and_parentheses", "77 (a (b) c)) R 1 77 77 0", ProcessStatus{77, 1, 'R'}},
        StatusRow{"zombie", "90 (skymeter) Z 89 90 89 0", ProcessStatus{90, 89, 'Z'}},
        StatusRow{"init_has_parent_zero", "1 (init) S 0 1 1 0", ProcessStatus{1, 0, 'S'}},
        StatusRow{"no_name", "12 S 1 12", std::nullopt},
        StatusRow{"id_not_a_number", "x (sleep) S 1 2", std::nullopt},
        StatusRow{"parent_not_a_number", "12 (sleep) S p 2", std::nullopt},
        StatusRow{"cut_short", "12 (sleep)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct TreeRow {
  const char* name;
  int root;
  std::vector<ProcessStatus> table;
  std::vector<int> expected;
};

class DescendantsIn : public ::testing::TestWithParam<TreeRow> {};

TEST_P(DescendantsIn, FollowsParentLinks) {
  // The comparison includes the order: 30 stands before 20 in the table of the second row, yet 20,
  // 30, 40 is expected.
  EXPECT_EQ(descendants_in(GetParam().root, GetParam().table), GetParam().expected);
}

// In the loop row 10 and 20 name each other as parent. The walk from 10 has to stop after 20,
// without going round again or reporting the root as its own descendant.
INSTANTIATE_TEST_SUITE_P(
    Rows, DescendantsIn,
    ::testing::Values(
        TreeRow{"no_children", 10, {{10, 1, 'S'}, {11, 1, 'S'}}, {}},
        TreeRow{"children_and_grandchildren",
                10,
                {{10, 1, 'S'}, {30, 10, 'S'}, {20, 10, 'S'}, {40, 30, 'S'}, {50, 1, 'S'}},
                {20, 30, 40}},
        TreeRow{"the_parent_is_not_a_descendant", 30, {{10, 1, 'S'}, {30, 10, 'S'}, {40, 30, 'S'}}, {40}},
        TreeRow{"a_loop_in_a_torn_table_ends", 10, {{10, 20, 'S'}, {20, 10, 'S'}}, {20}}),
    [](const auto& info) { return std::string(info.param.name); });

// Waits until the condition holds, for at most five seconds.
template <typename Condition>
bool eventually(Condition condition) {
  // The steady clock doesn't jump when the system time is set, so the limit stays five seconds.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One more look, for a condition that came true during the last pause.
  return condition();
}

TEST(ProcessQueries, ShowThisProcess) {
  const int pid = current_process_id();
  EXPECT_GT(pid, 0);
  EXPECT_TRUE(process_alive(pid));
  const auto arguments = process_arguments(pid);
  ASSERT_TRUE(arguments.has_value());
  ASSERT_THAT(*arguments, ::testing::Not(IsEmpty()));
  // Ties this test to the file name of the test program, so renaming the program means changing
  // this line too.
  EXPECT_EQ(std::filesystem::path(arguments->front()).filename(), "platform_tests");
  EXPECT_TRUE(process_runs_executable(pid, executable_path()));
  EXPECT_FALSE(process_runs_executable(pid, "/bin/sh"));
  EXPECT_FALSE(process_runs_executable(pid, ""));
  EXPECT_EQ(process_executable(pid), executable_path());
}

TEST(ProcessQueries, AProcessThatDoesNotExistShowsNothing) {
  // Above the kernel's largest process id.
  const int missing = 1 << 23;
  // 1 << 23 is 8388608, while Linux allows process ids up to 4194304 at most.
  EXPECT_FALSE(process_alive(missing));
  EXPECT_FALSE(process_arguments(missing).has_value());
  EXPECT_FALSE(process_runs_executable(missing, executable_path()));
  EXPECT_EQ(process_executable(missing), std::nullopt);
  EXPECT_EQ(process_executable(0), std::nullopt);
  EXPECT_THAT(process_descendants(missing), IsEmpty());
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_arguments(-1).has_value());
}

TEST(ProcessQueries, ShowAChildsArgumentsAndThatItEndedBeforeItIsReaped) {
  // The trailing true keeps sh alive as the parent of sleep, since some shells replace themselves
  // with the last command. The arguments and the executable checked below would otherwise be those
  // of sleep.
  std::unique_ptr<ChildProcess> child = ChildProcess::start({"sh", "-c", "echo started; sleep 60; true"},
                                                            ProcessGroup::new_group);
  // Once the line has arrived, sh is surely running. Before its exec, /proc could still show the
  // arguments of this test program.
  ASSERT_EQ(child->read_line(), "started");
  EXPECT_THAT(process_arguments(child->pid()),
              ::testing::Optional(ElementsAre("sh", "-c", "echo started; sleep 60; true")));
  EXPECT_TRUE(process_alive(child->pid()));
  // /bin/sh is often a link, and /proc names the file behind it, so the link is resolved before
  // comparing.
  EXPECT_EQ(process_executable(child->pid()), std::filesystem::canonical("/bin/sh"));

  std::unique_ptr<ChildProcess> quick = ChildProcess::start({"true"}, ProcessGroup::new_group);
  // The end of the output doesn't prove that the process has ended; that can follow a moment
  // later, hence the polling.
  EXPECT_EQ(quick->read_line(), std::nullopt);
  // Not reaped yet, the child is a zombie, which counts as ended.
  EXPECT_TRUE(eventually([&] { return !process_alive(quick->pid()); }));
  // Asking whether the process is alive must not reap it, so its exit status is still there for
  // wait.
  EXPECT_EQ(quick->wait(), 0);
}

TEST(KillProcessTree, EndsTheProcessAndEveryDescendant) {
  std::unique_ptr<ChildProcess> child = ChildProcess::start(
      {"sh", "-c", "sleep 60 & sleep 60 & (sleep 60 & wait) & echo started; wait"}, ProcessGroup::new_group);
  ASSERT_EQ(child->read_line(), "started");
  std::vector<int> tree;
  // "started" can be printed before the subshell has started its own sleep, so the tree is read
  // again until it has four members.
  ASSERT_TRUE(eventually([&] {
    tree = process_descendants(child->pid());
    return tree.size() >= 4;  // two sleeps, a subshell and its sleep
  }));
  EXPECT_THAT(tree, SizeIs(4));

  EXPECT_TRUE(kill_process_tree(child->pid(), 8000ms));
  EXPECT_FALSE(process_alive(child->pid()));
  // The list was taken before the kill. Afterwards the parent links that lead to these processes
  // are gone, so they couldn't be found from the child's id.
  for (const int member : tree) EXPECT_FALSE(process_alive(member)) << member;
  EXPECT_EQ(child->wait(), -9);
}

TEST(KillProcessTree, AProcessThatIsGoneIsNoFailureAndCountsAsEnded) {
  EXPECT_TRUE(kill_process_tree(1 << 23, 1000ms));
}

TEST(KillProcessTree, NeverSignalsAProcessGroupThroughIdZeroOrBelow) {
  // kill(0) or kill(-1) would reach this whole group or every process of the user.
  EXPECT_FALSE(kill_process_tree(0, 1000ms));
  // Refused ids give false, whereas the id of a process that is merely gone gives true in the test
  // above.
  EXPECT_FALSE(kill_process_tree(-1, 1000ms));
}

}  // namespace
}  // namespace skymeter::platform
