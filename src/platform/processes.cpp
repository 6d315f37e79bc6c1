/*
 * Turns the text files under /proc into answers about other processes and ends whole process
 * trees. process_table parses each numeric folder's stat file, descendants_in walks the resulting
 * parent links, and kill_process_tree signals what that walk finds and then polls process_alive.
 * No state is kept between calls, so an answer describes only the moment of reading. A process may
 * vanish between two reads, so a failed read gives nullopt, false or a skipped entry instead of an
 * exception.
 */
#include "platform/processes.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <system_error>
#include <thread>

#include "common/unicode.hpp"
#include "platform/files.hpp"

namespace skymeter::platform {

namespace {

// Accepts only a whole, positive decimal number: "42" gives 42, while "42a", "self", "0" and "-1"
// give nullopt. process_table relies on this to pass over the entries of /proc that are not
// processes.
std::optional<int> parse_pid(std::string_view text) {
  int value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::filesystem::path proc_path(int pid, const char* entry) {
  return std::filesystem::path("/proc") / std::to_string(pid) / entry;
}

std::vector<ProcessStatus> process_table() {
  std::vector<ProcessStatus> table;
  std::error_code error;
  std::filesystem::directory_iterator entry(std::filesystem::path("/proc"), error);
  // The error_code overloads keep a failed listing from throwing; the loop then ends and the
  // entries gathered so far are returned.
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const auto pid = parse_pid(entry->path().filename().native());
    if (!pid) continue;
    try {
      if (auto status = parse_process_status(read_file(proc_path(*pid, "stat")))) table.push_back(*status);
    } catch (...) {
      // The process ended while the table was read.
    }
  }
  return table;
}

}  // namespace

int current_process_id() { return static_cast<int>(::getpid()); }

std::optional<std::vector<std::string>> process_arguments(int pid) {
  if (pid <= 0) return std::nullopt;
  std::string bytes;
  try {
    bytes = read_file(proc_path(pid, "cmdline"));
  } catch (...) {
    return std::nullopt;
  }
  std::vector<std::string> arguments;
  std::size_t position = 0;
  // Each argument ends with a NUL, so "ls\0-l\0" yields "ls" and "-l" and no empty third one,
  // because position then equals the size. An empty argument between two NULs is kept.
  while (position < bytes.size()) {
    std::size_t end = bytes.find('\0', position);
    if (end == std::string::npos) end = bytes.size();
    arguments.push_back(repair_utf8(std::string_view(bytes).substr(position, end - position)));
    position = end + 1;
  }
  return arguments;
}

namespace {

// Where a process's "exe" link points, and whether the file was replaced on disk while it ran (the
// kernel then shows the old path with " (deleted)" after it).
struct ExecutableLink {
  std::string path;
  bool deleted = false;
};

std::optional<ExecutableLink> _executable_link(int pid) {
  std::error_code error;
  ExecutableLink link{std::filesystem::read_symlink(proc_path(pid, "exe"), error).native()};
  if (error || link.path.empty()) return std::nullopt;
  constexpr std::string_view deleted = " (deleted)";
  link.deleted = link.path.ends_with(deleted);
  if (link.deleted) link.path.resize(link.path.size() - deleted.size());
  return link;
}

}  // namespace

std::optional<std::filesystem::path> process_executable(int pid) {
  if (pid <= 0) return std::nullopt;
  const std::optional<ExecutableLink> link = _executable_link(pid);
  if (!link) return std::nullopt;
  return std::filesystem::path(link->path);
}

bool process_runs_executable(int pid, const std::filesystem::path& executable) {
  if (pid <= 0 || executable.empty()) return false;
  const std::filesystem::path link = proc_path(pid, "exe");
  struct stat running {};
  struct stat own {};
  // stat follows links on both sides, so a symbolic or hard link to the running file matches too.
  // The device is compared as well because inode numbers are unique only within one file system.
  if (::stat(link.c_str(), &running) == 0 && ::stat(executable.c_str(), &own) == 0 &&
      running.st_dev == own.st_dev && running.st_ino == own.st_ino) {
    return true;
  }
  // A file replaced on disk while it ran no longer has the inode of the one now at its path.
  const std::optional<ExecutableLink> target = _executable_link(pid);
  return target && target->deleted && target->path == executable.native();
}

std::optional<ProcessStatus> parse_process_status(std::string_view text) {
  const std::size_t open = text.find('(');
  // The first "(" and the last ")" enclose the name, whatever it contains. For "42 (a) b) S 7 1"
  // the head is "42" and the rest is " S 7 1", which gives pid 42, state S and parent 7.
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  std::string_view head = text.substr(0, open);
  while (!head.empty() && head.back() == ' ') head.remove_suffix(1);
  const auto pid = parse_pid(head);
  // After the name: " S 1234 ..." with the state and the parent's id.
  std::string_view rest = text.substr(close + 1);
  if (rest.size() < 4 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
  const char state = rest[1];
  rest.remove_prefix(3);
  const std::size_t blank = rest.find(' ');
  const std::string_view parent_text = rest.substr(0, blank);
  int parent = -1;
  const auto [end, error] = std::from_chars(parent_text.data(), parent_text.data() + parent_text.size(), parent);
  // Parent 0 is valid, unlike pid 0: the first process has no parent and shows 0.
  if (!pid || error != std::errc() || end != parent_text.data() + parent_text.size() || parent < 0) {
    return std::nullopt;
  }
  return ProcessStatus{*pid, parent, state};
}

// With root 2 and the pid-parent pairs 5-2, 3-2 and 4-5, the walk finds 5 and 3, then 4 below 5,
// and returns 3, 4, 5. The root itself is not in the result.
std::vector<int> descendants_in(int root, const std::vector<ProcessStatus>& table) {
  std::multimap<int, int> children;
  for (const ProcessStatus& status : table) {
    if (status.pid != status.parent_pid) children.emplace(status.parent_pid, status.pid);
  }
  std::vector<int> found;
  std::vector<int> pending{root};
  while (!pending.empty()) {
    const int parent = pending.back();
    pending.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      // Skipping the root and what was already found makes the walk end even if the table's parent
      // links form a loop.
      if (child->second == root || std::find(found.begin(), found.end(), child->second) != found.end()) continue;
      found.push_back(child->second);
      pending.push_back(child->second);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<int> process_descendants(int pid) { return descendants_in(pid, process_table()); }

bool process_alive(int pid) {
  if (pid <= 0) return false;
  try {
    const auto status = parse_process_status(read_file(proc_path(pid, "stat")));
    return status && status->state != 'Z' && status->state != 'X';
  } catch (...) {
    return false;
  }
}

bool kill_process_tree(int pid, std::chrono::milliseconds bound) {
  // To kill(), 0 means the caller's own process group and negative numbers mean other groups or
  // everything, so such values must not get through.
  if (pid <= 0) return false;
  // The deadline is set before the table is read, so that time counts towards the bound.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<int> tree = process_descendants(pid);
  // The root goes first so that it cannot start new children while the others are ended.
  tree.insert(tree.begin(), pid);
  for (const int member : tree) ::kill(static_cast<pid_t>(member), SIGKILL);
  for (;;) {
    // The check comes before the deadline test, so even a zero bound gets one look at the tree.
    const bool all_ended = std::none_of(tree.begin(), tree.end(), [](int member) { return process_alive(member); });
    if (all_ended) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace skymeter::platform
