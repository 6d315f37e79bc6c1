#pragma once
// The files that complete a run folder once the run has ended: "summary.json", "report.html",
// "manifest.sha256" and "report_bundle.zip".

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_streams.hpp"
#include "platform/file_tree.hpp"
#include "common/json.hpp"

namespace skymeter::runs {

// Makes the reports folder and the folders `below` it (year, month, day) where missing, all 0700,
// never through a symbolic link: a linked reports or date folder fails (other failure) with a message
// that names it. With `narrowed`, an existing last folder is made 0700 again.
void make_reports_folders(const std::filesystem::path& reports_root, const std::filesystem::path& below,
                          platform::ExistingFolder last);

// Removes the run folder of a refused launch with everything in it; failures are ignored.
void remove_refused_run_folder(const std::filesystem::path& run_dir);

// Removes "summary.json", "report.html", "manifest.sha256" and "report_bundle.zip" where present,
// ignoring failures: the report files of a finalisation that the disk cut short.
void remove_report_files(const std::filesystem::path& run_dir);

// The JSON text of "summary.json": indented by 2, pure ASCII, no line end after the last brace.
std::string summary_file_text(const Json& summary);

// The summary that stands in when the real one or the report files could not be made:
// status, exit_code, request, error.
Json fallback_summary(const std::string& state, const Json& exit_code, const Json& request, const std::string& error);

// The names of the regular files directly in `folder` (links followed, subfolders left out),
// ordered by their lower-case form, code point by code point; equal forms keep the listing order.
std::vector<std::string> sorted_run_files(const std::filesystem::path& folder);

// The SHA-256 digest of a file as 64 lowercase hexadecimal digits, read piece by piece.
using platform::file_sha256;

// One line per run file except the manifest and the bundle: digest, two blanks, name.
std::string manifest_text(const std::filesystem::path& folder);

// Writes "report_bundle.zip": every run file but the bundle itself, in name order, Deflate at a
// moderate level, each member under its bare name with the file's modification time.
void write_report_bundle(const std::filesystem::path& folder);

}  // namespace skymeter::runs
