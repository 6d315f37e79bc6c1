#include <algorithm>
#include <exception>

#include "common/errors.hpp"
#include "engines/run_naming.hpp"
#include "metrics/metric.hpp"
#include "metrics/summary.hpp"
#include "platform/file_append.hpp"
#include "platform/file_streams.hpp"
#include "platform/files.hpp"
#include "runs/active_run.hpp"
#include "runs/engine_output.hpp"
#include "runs/report_files.hpp"
#include "runs/run_manager.hpp"
#include "runs/run_rules.hpp"

namespace skymeter::runs {

namespace {

struct FailureText {
  std::string kind;
  std::string message;
};

FailureText describe(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    return {std::string(error_kind_name(error.kind())), error.message()};
  } catch (const std::exception& error) {
    return {"other failure", error.what()};
  } catch (...) {
    return {"other failure", "Unknown failure"};
  }
}

// The marker line and a description of where the failure arose, as appended to "raw.txt".
std::string failure_diagnostic(std::string_view run_id, std::string_view stage, const FailureText& failure) {
  std::string text = "\n" + std::string(READER_ERROR_MARKER) + "\n";
  text += "Run " + std::string(run_id) + ": the output reader failed\n";
  text += "  while " + std::string(stage) + "\n";
  text += failure.kind + ": " + failure.message + "\n";
  return text;
}

Json event_data(std::string_view run_id, std::string_view key, Json value) {
  Json data = Json::object();
  data["run_id"] = run_id;
  data[std::string(key)] = std::move(value);
  return data;
}

Json exit_code_or_null(std::optional<std::int64_t> code) { return code ? Json(*code) : Json(nullptr); }

// The system's text of a failure that a full disk caused; nothing for any other failure.
std::optional<std::string> disk_full_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const Error& error) {
    if (is_disk_full(error)) return error.message();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

void RunManager::_read_process(const std::shared_ptr<ActiveRun>& run_pointer) {
  ActiveRun& run = *run_pointer;
  std::optional<std::int64_t> exit_code;
  std::string state = "completed";
  bool raw_open = true;

  // Every failure is told the same way, as an "error" event and a note in "raw.txt"; telling it may
  // fail in turn, but never keeps the run from ending.
  auto record_failure = [&](std::string_view stage, const std::exception_ptr& failure, std::string_view prefix) {
    const FailureText text = describe(failure);
    try {
      emit("error", event_data(run.run_id, "message", std::string(prefix) + text.message));
    } catch (...) {
    }
    try {
      const std::string diagnostic = failure_diagnostic(run.run_id, stage, text);
      if (raw_open && run.raw_file) {
        run.raw_file->write(diagnostic);
      } else {
        platform::append_file(run.run_dir / "raw.txt", diagnostic);
      }
    } catch (...) {
    }
  };

  // A run the disk cuts short has failed, whatever else it met: its record could not be kept whole.
  bool disk_full = false;
  auto note_disk_full = [&](const std::exception_ptr& failure) {
    const std::optional<std::string> text = disk_full_text(failure);
    if (!text) return;
    disk_full = true;
    state = "failed";
    run.replace_failure_reason("disk_full");
    if (run.failure_message.empty()) run.failure_message = "The disk that holds the state folder is full: " + *text;
  };

  std::string stage = "reading the engine output";
  try {
    if (!run.process) throw_other_failure("The engine has no output stream");
    EngineOutput output(run.request);
    while (auto read = run.process->read_line()) {
      const std::string line = run.permit_key.empty() ? std::move(*read) : engines::mask_permit_key(*read, run.command);
      const double now = services_.monotonic_clock();
      if (run.first_output_monotonic.load() == 0.0) run.first_output_monotonic = now;
      run.last_output_monotonic = now;
      const std::string lowered = lower_line(line);
      keep_engine_error(run.engine_errors, line, lowered);
      if (auto hint = failure_hint(lowered)) {
        if (hint->replaces) {
          run.replace_failure_reason(hint->reason);
        } else {
          run.set_failure_reason_if_unset(hint->reason);
        }
      }
      // The engine's last line keeps its form: no line end is added where it wrote none.
      run.raw_file->write(run.process->last_line_ended() ? line + "\n" : line);
      emit("raw", event_data(run.run_id, "line", line));
      if (auto parsed = output.read(line, services_.wall_clock())) {
        if (run.measurement_started_monotonic.load() == 0.0) {
          run.measurement_started_monotonic = services_.monotonic_clock();
        }
        run.metrics.push_back(std::move(*parsed));
        const metrics::Metric& kept = run.metrics.back();
        run.csv_file->write(metrics::metric_csv_row(kept));
        emit("metric", event_data(run.run_id, "metric", metrics::metric_to_json(kept)));
      }
    }
    stage = "waiting for the engine to exit";
    exit_code = run.process->wait();
    stage = "settling the final state";
    std::string reason = run.failure_reason();
    state = settle_final_state(run.stop_requested.load(), exit_code_or_null(exit_code), reason, run.request,
                               !run.metrics.empty());
    if (!reason.empty()) run.set_failure_reason_if_unset(reason);
  } catch (...) {
    state = "failed";
    note_disk_full(std::current_exception());
    // A failed run always says why: here the console itself could not follow the test.
    if (run.set_failure_reason_if_unset(CONSOLE_ERROR_REASON) && run.failure_message.empty()) {
      run.failure_message = "The console could not follow the test: " + describe(std::current_exception()).message;
    }
    record_failure(stage, std::current_exception(), "");
    // An engine whose output nobody reads any more is stopped and reaped, never left running.
    if (run.process && !exit_code) {
      try {
        terminate_managed_process(*run.process, services_.timings.stop_wait);
        run.process->wait();
      } catch (...) {
      }
    }
  }

  raw_open = false;
  for (auto* file : {&run.raw_file, &run.csv_file}) {
    try {
      if (*file) (*file)->close();
    } catch (...) {
      note_disk_full(std::current_exception());
      record_failure("closing the run files", std::current_exception(), "");
    }
  }

  Json summary;
  try {
    summary = metrics::summarize_metrics(run.metrics, run.request, state, exit_code, services_.wall_clock(),
                                         run.engine_errors);
    if (auto reason = run.failure_reason(); !reason.empty()) summary["failure_reason"] = reason;
    _write_report_files(run, summary);
  } catch (...) {
    const auto failure = std::current_exception();
    note_disk_full(failure);
    // The report files of a finalisation the disk cut short are incomplete; their room goes to the fallback.
    if (disk_full) remove_report_files(run.run_dir);
    summary = fallback_summary(state, exit_code_or_null(exit_code), run.request, describe(failure).message);
    try {
      platform::write_file(run.run_dir / "summary.json", summary_file_text(summary));
    } catch (...) {
    }
    // Told after the fallback is stored, so that the note in "raw.txt" never takes the room it needs.
    record_failure("writing the report files", failure, "Report finalization failed: ");
  }

  // An output file the disk never let a byte into would stand as an empty run file.
  if (disk_full) {
    for (const char* name : {"raw.txt", "metrics.csv"}) {
      try {
        if (platform::InputFile(run.run_dir / name).size() == 0) platform::discard_file(run.run_dir / name);
      } catch (...) {
      }
    }
  }

  _finish(run_pointer, state, exit_code_or_null(exit_code), summary);
}

void RunManager::_finish(const std::shared_ptr<ActiveRun>& run_pointer, const std::string& state, const Json& exit_code,
                         const Json& summary) {
  const ActiveRun& run = *run_pointer;
  {
    std::lock_guard hold(lock_);
    if (active_ == run_pointer) {
      active_.reset();
      // A shut-down waiting for this run goes on once the lock is released.
      condition_.notify_all();
      try {
        const double elapsed = services_.monotonic_clock() - run.started_monotonic;
        const double measurement_started = run.measurement_started_monotonic.load();
        std::optional<double> measured;
        if (measurement_started != 0.0) measured = std::max(0.0, services_.monotonic_clock() - measurement_started);
        Json final_record = Json::object();
        final_record["state"] = state;
        final_record["run_id"] = run.run_id;
        final_record["run_name"] = run.run_name;
        final_record["role"] = member_or_null(run.request, "run_type");
        final_record["duration"] = member_or_null(run.request, "duration");
        final_record["elapsed_s"] = rounded_seconds(elapsed);
        final_record["measurement_elapsed_s"] = rounded_seconds(measured.value_or(0.0));
        final_record["progress_pct"] = rounded_seconds(final_progress(state, run.request, measured));
        final_record["exit_code"] = exit_code;
        final_record["completed_at_utc"] = _now_utc();
        final_record["updated_at_utc"] = _now_utc();
        if (auto reason = run.failure_reason(); !reason.empty()) final_record["failure_reason"] = reason;
        if (!run.failure_message.empty()) final_record["message"] = run.failure_message;
        status_ = std::move(final_record);
      } catch (...) {
        // The run has ended whatever the record costs; the state alone still tells so.
        status_ = Json::object({{"state", state}, {"run_id", run.run_id}, {"updated_at_utc", _now_utc()}});
      }
    }
  }
  try {
    Json complete = Json::object();
    complete["run_id"] = run.run_id;
    complete["state"] = state;
    complete["exit_code"] = exit_code;
    complete["summary"] = summary;
    emit("complete", complete);
  } catch (...) {
  }
  try {
    emit("status", get_status());
  } catch (...) {
  }
}

}  // namespace skymeter::runs
