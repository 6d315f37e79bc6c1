#pragma once
// Other processes as /proc shows them: their arguments, their executable, their descendants, whether
// they still live, and ending a process with everything it started.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skymeter::platform {

int current_process_id();

// The arguments from /proc/<pid>/cmdline, undecodable bytes replaced; empty for a process that
// shows none (a zombie or a kernel thread); nullopt when the process is gone or cannot be read.
std::optional<std::vector<std::string>> process_arguments(int pid);

// True when the process runs that very file (same device and inode through /proc/<pid>/exe), or
// ran the file at that path before it was replaced on disk. False when it cannot be told, as for
// another user's process.
bool process_runs_executable(int pid, const std::filesystem::path& executable);

// The file the process runs, from /proc/<pid>/exe, by the path it was started from even when that
// file has since been replaced on disk. Nullopt when it cannot be read, as for another user's
// process or a kernel thread.
std::optional<std::filesystem::path> process_executable(int pid);

struct ProcessStatus {
  int pid = 0;
  int parent_pid = 0;
  char state = '?';  // R, S, D, Z, T...
};

// One /proc/<pid>/stat text; the command name in parentheses may itself hold blanks and ")".
std::optional<ProcessStatus> parse_process_status(std::string_view text);

// The descendants of `root` in the table (children, their children...), in ascending order.
std::vector<int> descendants_in(int root, const std::vector<ProcessStatus>& table);

// The descendants of a running process, found through /proc/*/stat.
std::vector<int> process_descendants(int pid);

// The process exists and has not ended: a zombie waiting to be reaped counts as ended.
bool process_alive(int pid);

// Sends SIGKILL to the process and to every descendant it had at that moment, then waits until all
// of them have ended or `bound` has passed; true when all ended. Signals that cannot be delivered
// (a process that is gone, or belongs to another user) are no failure.
bool kill_process_tree(int pid, std::chrono::milliseconds bound);

}  // namespace skymeter::platform
