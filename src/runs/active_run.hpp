#pragma once
// The record of the running test, shared by the launch, the reader, the watcher, stop and the
// status view. The fields that several threads change are atomic or guarded by its own mutex.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "metrics/metric.hpp"
#include "platform/file_streams.hpp"
#include "platform/folder_lock.hpp"
#include "runs/managed_process.hpp"

namespace skymeter::runs {

struct ActiveRun {
  std::string run_id;
  std::string run_name;
  std::filesystem::path run_dir;
  // Held from the folder's creation until the record goes, so that a console starting meanwhile
  // never takes the folder for one that a stopped console left unfinished.
  std::optional<platform::FolderLock> folder_lock;
  Json request;
  std::vector<std::string> command;
  // The display form of `command`, as "command.txt" holds it.
  std::string command_text;
  std::unique_ptr<ManagedProcess> process;
  std::unique_ptr<platform::OutputFile> raw_file;
  std::unique_ptr<platform::OutputFile> csv_file;
  // Written by the reader alone, read once the output has ended.
  std::vector<metrics::Metric> metrics;
  // The listener's permit key, masked in every output line, since iPerf 2 prints it.
  std::string permit_key;
  // The distinct lines in which the engine reported an error, for the report; written by the reader.
  std::vector<std::string> engine_errors;
  // Said in the final status beside the failure reason when the disk cut the run short; written by
  // the reader alone, before it ends the run.
  std::string failure_message;

  double started_monotonic = 0.0;
  // Monotonic readings; zero while unset.
  std::atomic<double> first_output_monotonic{0.0};
  std::atomic<double> measurement_started_monotonic{0.0};
  std::atomic<double> last_output_monotonic{0.0};
  std::atomic<bool> stop_requested{false};

  std::string failure_reason() const {
    std::lock_guard hold(reason_mutex_);
    return failure_reason_;
  }
  // Tests and sets in one step, so the reader and the watcher cannot both fill it.
  // True when the reason was set by this call.
  bool set_failure_reason_if_unset(std::string_view reason) {
    std::lock_guard hold(reason_mutex_);
    if (!failure_reason_.empty()) return false;
    failure_reason_ = reason;
    return true;
  }
  void replace_failure_reason(std::string_view reason) {
    std::lock_guard hold(reason_mutex_);
    failure_reason_ = reason;
  }

 private:
  mutable std::mutex reason_mutex_;
  std::string failure_reason_;
};

}  // namespace skymeter::runs
