// Run folders that a console left unfinished because it stopped unexpectedly (killed, or the
// machine went down while a test ran) are finished at the next start from what they hold.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.hpp"
#include "common/errors.hpp"
#include "config/tables.hpp"
#include "config/validators.hpp"
#include "metrics/metric.hpp"
#include "metrics/summary.hpp"
#include "platform/file_streams.hpp"
#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "platform/folder_lock.hpp"
#include "platform/open_folder.hpp"
#include "runs/active_run.hpp"
#include "runs/engine_output.hpp"
#include "runs/report_files.hpp"
#include "runs/report_tree.hpp"
#include "runs/run_manager.hpp"
#include "runs/run_rules.hpp"

namespace skymeter::runs {

namespace {

using platform::EntryType;
using platform::OpenFolder;

constexpr std::uint32_t file_permissions = 0600;
constexpr std::size_t read_chunk = 65536;

// Calls `visit` with every line of the file without its "\n", and whether it had one (the last line
// may have none); `visit` returns false to stop.
void for_each_line(platform::InputFile& file, const std::function<bool(std::string_view line, bool ended)>& visit) {
  std::string buffer;
  std::vector<char> chunk(read_chunk);
  while (true) {
    const std::size_t count = file.read(chunk.data(), chunk.size());
    if (count == 0) break;
    buffer.append(chunk.data(), count);
    std::size_t start = 0;
    for (std::size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n', start)) {
      if (!visit(std::string_view(buffer).substr(start, end - start), true)) return;
      start = end + 1;
    }
    buffer.erase(0, start);
  }
  if (!buffer.empty()) visit(buffer, false);
}

// A time stamp exactly as utc_iso writes it ("2026-01-01T00:00:00.500000Z"), or nothing.
std::optional<platform::WallTime> read_utc_stamp(std::string_view text) {
  auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    if (at + length > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t index = at; index < at + length; ++index) {
      if (text[index] < '0' || text[index] > '9') return std::nullopt;
      value = value * 10 + (text[index] - '0');
    }
    return value;
  };
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const auto hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  platform::WallTime time;
  time.seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::sys_days(date).time_since_epoch()).count() +
                 *hour * 3600 + *minute * 60 + *second;
  if (text.size() == 27 && text[19] == '.' && text[26] == 'Z') {
    const auto micro = number(20, 6);
    if (!micro) return std::nullopt;
    time.microseconds = *micro;
  } else if (text.size() != 20 || text[19] != 'Z') {
    return std::nullopt;
  }
  // Only a stamp that reads back as written, so that a row made again from it is the row stored.
  if (config::utc_iso(time) != text) return std::nullopt;
  return time;
}

// What the stored "metrics.csv" tells: whether it is there with the header the launch wrote, the
// time stamp of every whole row in order (nothing where one cannot be read), and whether a row
// was cut short.
struct StoredRows {
  bool present = false;
  bool header = false;
  std::vector<std::optional<platform::WallTime>> stamps;
  bool cut_short = false;
};

StoredRows stored_rows(const OpenFolder& folder) {
  StoredRows rows;
  std::optional<platform::InputFile> file = folder.regular_file("metrics.csv");
  if (!file || file->size() == 0) return rows;
  rows.present = true;
  std::string header = csv_row(config::CSV_FIELDS());
  header.resize(header.size() - 2);
  bool first = true;
  for_each_line(*file, [&](std::string_view line, bool ended) {
    // Every row ends with CR LF: anything else can only be a last row cut short.
    if (!ended || line.empty() || line.back() != '\r') {
      rows.cut_short = true;
      return true;
    }
    line.remove_suffix(1);
    if (first) {
      first = false;
      rows.header = line == header;
      return rows.header;
    }
    rows.stamps.push_back(read_utc_stamp(line.substr(0, line.find(','))));
    return true;
  });
  return rows;
}

}  // namespace

std::vector<std::string> RunManager::finish_unfinished_runs() {
  std::vector<std::string> finished;
  try {
    if (!platform::is_directory(services_.paths.REPORTS_ROOT)) return finished;
    const std::filesystem::path root = platform::real_path(services_.paths.REPORTS_ROOT);
    for_each_folder_below(OpenFolder(root), 4, [&](const OpenFolder& folder) {
      const std::string name = folder.path().filename().string();
      try {
        // Only what a launch made: a folder named as a run, whose request it wrote first of all.
        if (!is_run_id(name) || folder.entry_type("summary.json") != EntryType::missing ||
            folder.entry_type("request.json") != EntryType::regular_file) {
          return true;
        }
        // A console that still writes the folder, this one or another on any port, holds its lock;
        // the lock taken keeps a second starting console from finishing it at the same time.
        std::optional<platform::FolderLock> lock = platform::FolderLock::try_acquire(folder.path());
        if (!lock) return true;
        // Nothing is written through a link: the folder's path must lead to it without one.
        if (platform::real_path(folder.path()) != folder.path()) return true;
        if (folder.entry_type("summary.json") != EntryType::missing) return true;
        _finish_unfinished_run(folder);
        finished.push_back(name);
      } catch (...) {
        // One folder that cannot be finished keeps neither the others nor the start from going on.
      }
      return true;
    });
  } catch (...) {
    // An unreadable reports folder holds nothing that could be finished.
  }
  return finished;
}

void RunManager::_finish_unfinished_run(const OpenFolder& folder) {
  ActiveRun run;
  run.run_name = folder.path().filename().string();
  run.run_id = run.run_name;
  run.run_dir = folder.path();
  try {
    run.request = parse_json(folder.read_regular_file("request.json"));
  } catch (const Error&) {
  }
  // A request cut short by the stop is no request; the run is still finished.
  if (!run.request.is_object()) run.request = Json::object();
  if (folder.entry_type("command.txt") == EntryType::regular_file) {
    run.command_text = folder.read_regular_file("command.txt");
    if (!run.command_text.empty() && run.command_text.back() == '\n') run.command_text.pop_back();
  }

  const StoredRows rows = stored_rows(folder);
  // A row the reader did not write in time gets the time the engine's output last reached the folder.
  platform::WallTime last_output = services_.wall_clock();
  std::optional<platform::InputFile> raw = folder.regular_file("raw.txt");
  if (raw) {
    last_output = platform::WallTime{raw->modification_seconds(), 0};
    try {
      EngineOutput output(run.request);
      for_each_line(*raw, [&](std::string_view line, bool) {
        if (line == READER_ERROR_MARKER) return false;
        keep_engine_error(run.engine_errors, line, lower_line(line));
        const std::size_t index = run.metrics.size();
        const platform::WallTime parsed_at =
            index < rows.stamps.size() && rows.stamps[index] ? *rows.stamps[index] : last_output;
        if (auto parsed = output.read(line, parsed_at)) {
          run.metrics.push_back(std::move(*parsed));
        }
        return true;
      });
    } catch (...) {
      // As the reader would have: what was read up to the failure is the run.
    }
  } else if (folder.entry_type("raw.txt") == EntryType::missing) {
    platform::write_file(run.run_dir / "raw.txt", "");
  }

  // The rows the reader wrote stay as they are; only rows it did not get to are added, and a file
  // that holds more than the output gives is never cut down to it.
  const bool rows_missing = rows.header && rows.stamps.size() <= run.metrics.size() &&
                            (rows.stamps.size() < run.metrics.size() || rows.cut_short);
  if (folder.entry_type("metrics.csv") != EntryType::symbolic_link && (!rows.present || rows_missing)) {
    platform::BufferedOutputFile csv(run.run_dir / "metrics.csv", file_permissions);
    csv.write(csv_row(config::CSV_FIELDS()));
    for (const auto& metric : run.metrics) csv.write(metrics::metric_csv_row(metric));
    csv.close();
  }

  const std::string state = "failed";
  Json summary;
  try {
    summary = metrics::summarize_metrics(run.metrics, run.request, state, std::nullopt, services_.wall_clock());
    summary["failure_reason"] = CONSOLE_STOPPED_REASON;
    _write_report_files(run, summary);
  } catch (const std::exception& failure) {
    const auto* error = dynamic_cast<const Error*>(&failure);
    summary = fallback_summary(state, nullptr, run.request, error ? error->message() : std::string(failure.what()));
    platform::write_file(run.run_dir / "summary.json", summary_file_text(summary));
  }
}

}  // namespace skymeter::runs
