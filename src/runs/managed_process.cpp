#include "runs/managed_process.hpp"

#include "platform/child_exit.hpp"

namespace skymeter::runs {

std::unique_ptr<ManagedProcess> ManagedProcess::start(const std::vector<std::string>& arguments,
                                                      const std::filesystem::path& working_folder) {
  return std::make_unique<ManagedProcess>(
      platform::ChildProcess::start(arguments, platform::ProcessGroup::new_group, working_folder));
}

ManagedProcess::ManagedProcess(std::unique_ptr<platform::ChildProcess> child) : child_(std::move(child)) {}

std::optional<int> ManagedProcess::poll() {
  std::lock_guard hold(reap_mutex_);
  return child_->poll();
}

std::optional<int> ManagedProcess::wait_for(std::chrono::milliseconds timeout) {
  if (!platform::wait_until_child_ended(child_->pid(), timeout)) return std::nullopt;
  return poll();
}

int ManagedProcess::wait() {
  while (true) {
    platform::wait_until_child_ended(child_->pid(), std::nullopt);
    if (auto status = poll()) return *status;
  }
}

bool ManagedProcess::signal_if_running(platform::Signal signal) {
  std::lock_guard hold(reap_mutex_);
  if (child_->poll()) return false;
  child_->send_signal(signal);
  return true;
}

void terminate_managed_process(ManagedProcess& process, std::chrono::milliseconds wait) {
  if (!process.signal_if_running(platform::Signal::interrupt)) return;
  if (process.wait_for(wait)) return;
  process.signal_if_running(platform::Signal::kill);
}

}  // namespace skymeter::runs
