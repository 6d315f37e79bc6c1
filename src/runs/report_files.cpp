#include "runs/report_files.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "common/errors.hpp"
#include "common/unicode.hpp"
#include "metrics/metric.hpp"
#include "platform/file_streams.hpp"
#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "platform/open_folder.hpp"
#include "report/report_page.hpp"
#include "runs/active_run.hpp"
#include "runs/run_manager.hpp"

namespace skymeter::runs {

namespace {

constexpr const char* manifest_name = "manifest.sha256";
constexpr const char* bundle_name = "report_bundle.zip";
// As every file the run folder gets from platform::write_file.
constexpr std::uint32_t report_file_permissions = 0600;
// A fast Deflate level packs the run's text files nearly as tightly as the default in a third of the time.
constexpr zip_uint32_t bundle_compression_level = 3;
struct ArchiveDiscard {
  void operator()(zip_t* archive) const {
    if (archive != nullptr) zip_discard(archive);
  }
};

[[noreturn]] void archive_failure(zip_t* archive, std::string_view doing) {
  std::string message = "Report bundle could not be written (" + std::string(doing) + ")";
  int system_error_number = 0;
  if (archive != nullptr) {
    message += ": " + std::string(zip_strerror(archive));
    // The system's error number is kept, so that a full disk is told as such.
    zip_error_t* error = zip_get_error(archive);
    if (zip_error_system_type(error) == ZIP_ET_SYS) system_error_number = zip_error_code_system(error);
  }
  throw Error(ErrorKind::other_failure, message, system_error_number);
}

constexpr std::uint32_t reports_folder_permissions = 0700;

}  // namespace

void make_reports_folders(const std::filesystem::path& reports_root, const std::filesystem::path& below,
                          platform::ExistingFolder last) {
  const std::optional<std::filesystem::path> linked =
      platform::make_folders_from_parent(reports_root, below, reports_folder_permissions, last);
  if (!linked) return;
  // The date folders below are named by their numbers, never as the reports folder is.
  const bool reports_itself = linked->filename() == reports_root.filename();
  throw_other_failure(platform::linked_folder_message(reports_itself ? "reports" : "date", *linked));
}

void remove_refused_run_folder(const std::filesystem::path& run_dir) {
  try {
    platform::remove_tree(run_dir);
  } catch (...) {
    // What cannot be removed stays; the refusal itself is what the caller must hear about.
  }
}

void remove_report_files(const std::filesystem::path& run_dir) {
  for (const char* name : {"summary.json", "report.html", manifest_name, bundle_name}) {
    platform::discard_file(run_dir / name);
  }
}

std::string summary_file_text(const Json& summary) { return to_file_json(summary); }

Json fallback_summary(const std::string& state, const Json& exit_code, const Json& request, const std::string& error) {
  Json record = Json::object();
  record["status"] = state;
  record["exit_code"] = exit_code;
  record["request"] = request;
  record["error"] = error;
  return record;
}

std::vector<std::string> sorted_run_files(const std::filesystem::path& folder) {
  struct Entry {
    std::string key;
    std::string name;
  };
  std::vector<Entry> entries;
  // A link is no run file: what it points to is neither hashed nor packed.
  for (auto& entry : platform::OpenFolder(folder).entries()) {
    if (entry.type != platform::EntryType::regular_file) continue;
    entries.push_back({to_lower_full(entry.name), std::move(entry.name)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (auto& entry : entries) names.push_back(std::move(entry.name));
  return names;
}

std::string manifest_text(const std::filesystem::path& folder) {
  const platform::OpenFolder run_folder(folder);
  std::vector<std::string> lines;
  for (const auto& name : sorted_run_files(folder)) {
    if (name == manifest_name || name == bundle_name) continue;
    // Opened without following a link; a file swapped for one since the listing is left out.
    std::optional<platform::InputFile> file = run_folder.regular_file(name);
    if (!file) continue;
    lines.push_back(platform::file_sha256(*file) + "  " + name);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text + "\n";
}

namespace {

void write_bundle_archive(const std::filesystem::path& folder, const std::filesystem::path& target) {
  const platform::OpenFolder run_folder(folder);
  int error_code = 0;
  std::unique_ptr<zip_t, ArchiveDiscard> archive(zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    std::string message = "Report bundle could not be created: " + std::string(zip_error_strerror(&error));
    zip_error_fini(&error);
    throw_other_failure(message);
  }
  for (const auto& name : sorted_run_files(folder)) {
    if (name == bundle_name) continue;
    // Opened without following a link; a file swapped for one since the listing is left out.
    std::optional<platform::InputFile> member = run_folder.regular_file(name);
    if (!member) continue;
    const std::int64_t modified = member->modification_seconds();
    // The member's bytes are streamed from the open file when the archive is closed.
    std::FILE* stream = member->release_to_stream();
    zip_source_t* source = zip_source_filep(archive.get(), stream, 0, -1);
    if (source == nullptr) {
      std::fclose(stream);
      archive_failure(archive.get(), name);
    }
    const zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
      zip_source_free(source);
      archive_failure(archive.get(), name);
    }
    const auto position = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), position, ZIP_CM_DEFLATE, bundle_compression_level) != 0) {
      archive_failure(archive.get(), name);
    }
    if (zip_file_set_mtime(archive.get(), position, static_cast<time_t>(modified), 0) != 0) {
      archive_failure(archive.get(), name);
    }
  }
  if (zip_close(archive.get()) != 0) archive_failure(archive.get(), "closing");
  archive.release();
}

}  // namespace

void write_report_bundle(const std::filesystem::path& folder) {
  const std::filesystem::path target = folder / bundle_name;
  // The archive writer builds the archive under a name of its own and renames it over this one, giving
  // it this file's mode: so a new owner-only file stands here first, in place of whatever was there.
  platform::write_file(target, "");
  try {
    write_bundle_archive(folder, target);
  } catch (...) {
    // An empty or unfinished bundle is no bundle.
    platform::discard_file(target);
    throw;
  }
}

void RunManager::_write_report_files(ActiveRun& run, const Json& summary) {
  platform::write_file(run.run_dir / "summary.json", summary_file_text(summary));
  // The report charts the run's intervals and totals, not the rows the run set aside.
  const report::MetricSource metrics = [&run](const report::MetricVisitor& visit) {
    for (const auto& metric : run.metrics) {
      if (metrics::row_use(metric) != metrics::RowUse::ignored) visit(report::MetricView(metric));
    }
  };
  const report::ReportPage page(run.run_name, summary, metrics, run.command_text, run.engine_errors);
  // The page of a long run is larger than all its records in memory: it goes to the file as it is made.
  const std::filesystem::path page_path = run.run_dir / "report.html";
  try {
    platform::BufferedOutputFile page_file(page_path, report_file_permissions);
    page.write(page_file);
    page_file.close();
  } catch (...) {
    // A page cut short is no report.
    platform::discard_file(page_path);
    throw;
  }
  platform::write_file(run.run_dir / manifest_name, manifest_text(run.run_dir));
  write_report_bundle(run.run_dir);
}

}  // namespace skymeter::runs
