/*
 * Serves the files of one test run to the browser. The request path is split at its slashes; the
 * third segment names the run, the fourth the action, and the locator passed in by the route opens
 * the run's folder. Then either summary.json goes out as parsed JSON, or one file from a fixed
 * list goes out under a download name. Any other path ends in throw_not_found.
 */
#include "web/report_files.hpp"

#include <array>
#include <optional>
#include <vector>

#include "common/errors.hpp"
#include "platform/open_folder.hpp"
#include "web/handler.hpp"

namespace skymeter::web {

namespace {

constexpr std::array<std::string_view, 8> SERVED_FILES = {
    "command.txt", "manifest.sha256", "summary.json", "metrics.csv",
    "raw.txt",     "report.html",     "request.json", "report_bundle.zip",
};

// The path without its leading and trailing "/", split at every "/"; inner empty segments stay.
std::vector<std::string> path_segments(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    // At the last segment slash is npos, so the count runs past the end and substr takes the rest.
    // "a//b" gives "a", "" and "b"; an empty path gives one empty segment, not none.
    segments.emplace_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return segments;
}

}  // namespace

bool is_served_run_file(std::string_view file_name) {
  for (std::string_view served : SERVED_FILES) {
    if (served == file_name) return true;
  }
  return false;
}

std::string run_file_download_name(std::string_view run_id, std::string_view file_name) {
  if (file_name == "report.html") return {};
  if (file_name == "report_bundle.zip") return std::string(run_id) + ".zip";
  // For run "r1", "raw.txt" downloads as "r1-raw.txt" and the bundle as "r1.zip", so files of
  // different runs keep apart.
  return std::string(run_id) + "-" + std::string(file_name);
}

void Handler::serve_report(std::string_view path, const RunFolderLocator& run_folder) {
  const std::vector<std::string> segments = path_segments(path);
  // "/api/reports/r1/file/raw.txt" gives five segments with "r1" at index 2 and "file" at index 3.
  // "/api/reports/r1" gives three and must stop here, before index 3 is read.
  if (segments.size() < 4) throw_not_found("Invalid report path");
  const std::string& run_id = segments[2];
  const std::string& action = segments[3];
  const platform::OpenFolder folder = run_folder(run_id);
  // Run files are opened in the run folder without following a link: one planted there is no run file.
  if (action == "summary") {
    send_json(parse_json(folder.read_regular_file("summary.json")));
    return;
  }
  if (action == "file" && segments.size() == 5) {
    const std::string& file_name = segments[4];
    // The client's name is matched against the list before the folder is asked for it, so no other
    // name reaches the look-up.
    if (!is_served_run_file(file_name)) throw_not_found("File not available");
    std::optional<platform::InputFile> file = folder.regular_file(file_name);
    if (!file) throw_not_found(file_name);
    send_open_file(*file, file_name, run_file_download_name(run_id, file_name));
    return;
  }
  throw_not_found("Unknown report action");
}

}  // namespace skymeter::web
