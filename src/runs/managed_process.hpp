#pragma once
// A test's engine as the run manager holds it: started in a group of its own, read line by line,
// and reaped only under its own lock, so that a signal never reaches a process that is gone.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace skymeter::runs {

class ManagedProcess {
 public:
  // A new process group, standard error merged into standard output, standard input /dev/null.
  // Fails with the system's error when the program cannot be started.
  static std::unique_ptr<ManagedProcess> start(const std::vector<std::string>& arguments,
                                               const std::filesystem::path& working_folder);
  explicit ManagedProcess(std::unique_ptr<platform::ChildProcess> child);

  int pid() const { return child_->pid(); }

  // The next output line without its line end; nullopt at the end of the output.
  std::optional<std::string> read_line() { return child_->read_line(); }
  // Whether the line read last ended with a line end.
  bool last_line_ended() const { return child_->last_line_ended(); }

  // The exit code once the child has ended (minus the signal number for a signal); nullopt while
  // it runs.
  std::optional<int> poll();
  std::optional<int> wait_for(std::chrono::milliseconds timeout);
  int wait();

  // Sends the signal to the child's group only while the child has not been reaped; false when it
  // had already ended.
  bool signal_if_running(platform::Signal signal);

 private:
  std::unique_ptr<platform::ChildProcess> child_;
  std::mutex reap_mutex_;
};

// The stop sequence: nothing when the child has ended; else the break event to its group, a wait of
// up to `wait`, and a kill when it still runs (not waited for).
void terminate_managed_process(ManagedProcess& process,
                               std::chrono::milliseconds wait = std::chrono::milliseconds(3000));

}  // namespace skymeter::runs
