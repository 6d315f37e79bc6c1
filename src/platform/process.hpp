#pragma once
// Child processes. A child is started from an argument list, never through a shell; its standard
// input is /dev/null, every descriptor of the parent other than its output pipes is closed in it,
// and its output is read through pipes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace skymeter::platform {

// Whether the child joins the parent's process group or leads a new one (POSIX_SPAWN_SETPGROUP
// with group 0), so that a signal can reach everything it starts.
enum class ProcessGroup { inherit, new_group };

// Standard output and standard error on one pipe, or each on its own.
enum class OutputMode { merged, separate };

// interrupt is SIGINT (the break event), terminate SIGTERM, kill SIGKILL.
enum class Signal { interrupt, terminate, kill };

struct SpawnOptions {
  ProcessGroup group = ProcessGroup::inherit;
  OutputMode output = OutputMode::separate;
  // Empty: the parent's current folder. A relative program path is taken from this folder.
  std::filesystem::path working_folder;
  // run_process keeps at most this many bytes of each stream and reads the rest only to let the
  // child go on, so a program that floods its output cannot exhaust the memory.
  std::size_t capture_limit = 16 * 1024 * 1024;
};

struct CompletedProcess {
  // The exit code, or minus the number of the signal that ended the child.
  int exit_status = 0;
  // The time-out passed: the child (its whole group when it leads one) was killed.
  bool timed_out = false;
  // The bytes as written; with OutputMode::merged both streams are in standard_output.
  std::string standard_output;
  std::string standard_error;
};

// Runs the program to its end and captures its output. The program is the first argument: a path,
// or a bare name looked up in PATH. When the time-out passes, the child is killed with SIGKILL
// (with its group when it leads one) and reading stops at once, even if a grandchild still holds
// the pipe. Once the child has ended, what is already in the pipes is read and nothing more is
// waited for. A child that cannot be started fails with the system's error for the program path.
CompletedProcess run_process(const std::vector<std::string>& arguments, const SpawnOptions& options,
                             std::chrono::milliseconds timeout);

// Starts the program (a path, or a bare name looked up in PATH) in a session of its own, with its
// standard streams on /dev/null, and returns its process id at once. Nothing here ever signals it
// or limits its time: a thread reaps it whenever it ends, and it lives on when this process ends.
// Fails with the system's error when the program cannot be started.
int start_detached(const std::vector<std::string>& arguments);

// The seam through which code that runs programs to completion can be given a fake.
using ProcessRunner = std::function<CompletedProcess(const std::vector<std::string>& arguments,
                                                     const SpawnOptions& options,
                                                     std::chrono::milliseconds timeout)>;

// A regular or linked file that this process may execute.
bool is_executable_file(const std::filesystem::path& path);

// A long-running child whose standard output and standard error come merged through one pipe and
// are read line by line. One thread reads lines; any thread may poll, wait or signal.
class ChildProcess {
 public:
  // The child never outlives this process: when the process ends, however it ends (SIGKILL too),
  // the kernel kills the child with SIGKILL; the thread that calls this may end long before.
  // Fails like run_process when the program cannot be started.
  static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& arguments, ProcessGroup group,
                                             const std::filesystem::path& working_folder = {});

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running when its handle goes is killed and reaped, so no process outlives it.
  ~ChildProcess();

  int pid() const { return pid_; }
  ProcessGroup group() const { return group_; }

  // The exit status (as in CompletedProcess) once the child has ended; nullopt while it runs.
  std::optional<int> poll();
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();

  // To the whole group when the child leads one, else to the child alone; a child already reaped
  // outside a group of its own is not signalled, since its process id may belong to another.
  void send_signal(Signal signal);

  // The next line without its end (CR LF, CR or LF), invalid UTF-8 repaired; a last line without
  // an end is returned too. nullopt once the output has ended or reading was cancelled.
  std::optional<std::string> read_line();
  // Whether the line read last ended with a line end; the last line of the output may have none.
  bool last_line_ended() const { return last_line_ended_; }

  // Makes a read_line that waits, and every later one, return nullopt.
  void cancel_reading();

 private:
  ChildProcess(int pid, ProcessGroup group, int output, int pidfd, int cancel);
  bool fill_buffer();
  std::optional<int> reap(bool block);

  const int pid_;
  const ProcessGroup group_;
  int output_ = -1;
  int pidfd_ = -1;
  int cancel_ = -1;

  std::mutex state_mutex_;
  bool reaped_ = false;
  int exit_status_ = 0;

  std::string buffer_;
  std::size_t start_ = 0;  // where the next line begins in buffer_
  bool skip_line_feed_ = false;
  bool output_ended_ = false;
  bool last_line_ended_ = true;
  std::atomic<bool> cancelled_ = false;
};

}  // namespace skymeter::platform
