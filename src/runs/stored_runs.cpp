#include <algorithm>
#include <optional>
#include <set>

#include "common/errors.hpp"
#include "common/text_form.hpp"
#include "platform/file_tree.hpp"
#include "platform/files.hpp"
#include "platform/open_folder.hpp"
#include "report/assessment_reason.hpp"
#include "runs/active_run.hpp"
#include "runs/report_tree.hpp"
#include "runs/run_manager.hpp"

namespace skymeter::runs {

namespace {

constexpr std::size_t max_batch_ids = 500;

using platform::EntryType;
using platform::OpenFolder;

// Given: present and not counting as empty.
bool given(const Json& record, const char* key) {
  auto found = record.find(key);
  return found != record.end() && truth_value(*found);
}

Json value_of(const Json& record, const char* key) {
  auto found = record.find(key);
  return found == record.end() ? Json(nullptr) : *found;
}

// A member that must be a record when it is there; absent or null stands for an empty one.
Json record_member(const Json& summary, const char* key) {
  Json value = value_of(summary, key);
  if (value.is_null()) return Json::object();
  if (!value.is_object()) throw_invalid_value(std::string("Summary member is not a record: ") + key);
  return value;
}

Json report_entry(const Json& summary, const OpenFolder& run_folder) {
  if (!summary.is_object()) throw_invalid_value("Summary is not a record");
  const Json request = record_member(summary, "request");
  const Json overall = record_member(summary, "overall");
  const Json assessment = record_member(summary, "assessment");

  Json domain;
  if (given(request, "domain_name")) {
    domain = request["domain_name"];
  } else {
    const Json mode = value_of(request, "test_mode");
    if (mode.is_array() || mode.is_object()) throw_invalid_value("Test mode is not a plain value");
    domain = mode == "public" ? "Public Server" : mode == "adhoc" ? "Ad Hoc" : "";
  }

  Json entry = Json::object();
  entry["run_id"] = run_folder.path().filename().string();
  entry["date"] = given(request, "started_at_utc") ? request["started_at_utc"] : value_of(summary, "generated_at_utc");
  entry["status"] = value_of(summary, "status");
  entry["domain"] = domain;
  entry["transport"] = value_of(request, "transport");
  entry["transfer_totals"] = overall.contains("transfer_totals") ? overall["transfer_totals"] : Json::object();
  entry["profile"] = value_of(request, "profile_name");
  entry["engine"] = given(request, "engine_label") ? request["engine_label"] : value_of(request, "engine");
  entry["profile_fidelity"] = value_of(request, "profile_fidelity");
  entry["protocol"] = value_of(request, "protocol");
  entry["mode"] = value_of(request, "mode");
  entry["source"] = given(request, "source_node") ? request["source_node"] : value_of(request, "node_name");
  entry["destination"] =
      given(request, "destination_node") ? request["destination_node"] : value_of(request, "destination");
  entry["average_throughput_mbps"] = value_of(overall, "average_throughput_mbps");
  entry["average_loss_percent"] = value_of(overall, "average_loss_percent");
  entry["p95_jitter_ms"] = value_of(overall, "p95_jitter_ms");
  entry["final_server_report_jitter_ms"] = value_of(overall, "final_server_report_jitter_ms");
  entry["assessment"] = value_of(assessment, "result");
  entry["assessment_reason"] = report::assessment_reason(summary);

  // A link is no run file, whatever it points to.
  std::vector<std::string> files;
  for (auto& listed : run_folder.entries()) {
    if (listed.type == EntryType::regular_file) files.push_back(std::move(listed.name));
  }
  std::sort(files.begin(), files.end());
  entry["files"] = files;
  return entry;
}

std::string date_key(const Json& entry) { return text_or_empty(entry["date"]); }

bool is_proper_ancestor(const std::filesystem::path& ancestor, const std::filesystem::path& path) {
  auto [stop, rest] = std::mismatch(ancestor.begin(), ancestor.end(), path.begin(), path.end());
  return stop == ancestor.end() && rest != path.end();
}

std::filesystem::path resolved(const std::filesystem::path& path) {
  try {
    return platform::real_path(path);
  } catch (const Error&) {
    throw_not_found("Invalid report path");
  }
}

}  // namespace

Json RunManager::list_reports() const {
  Json reports = Json::array();
  const auto& root = services_.paths.REPORTS_ROOT;
  // A reports folder that is a link is not searched, as a linked date folder is not.
  if (platform::is_symbolic_link(root) || !platform::is_directory(root)) return reports;
  std::vector<Json> entries;
  try {
    for_each_folder_below(OpenFolder(root), 4, [&entries](const OpenFolder& run_folder) {
      try {
        // Read only when "summary.json" really is a file of the run folder, never through a link.
        entries.push_back(report_entry(parse_json(run_folder.read_regular_file("summary.json")), run_folder));
      } catch (...) {
        // A run that cannot be read or understood is left out of this listing.
      }
      return true;
    });
  } catch (const Error&) {
    return reports;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Json& a, const Json& b) { return date_key(a) > date_key(b); });
  for (auto& entry : entries) reports.push_back(std::move(entry));
  return reports;
}

std::filesystem::path RunManager::report_dir(const Json& run_id) const {
  if (!run_id.is_string()) throw_not_found("Invalid report id");
  const std::string id = run_id.get<std::string>();
  if (!is_run_id(id)) throw_not_found("Invalid report id");
  const auto& root = services_.paths.REPORTS_ROOT;
  // Every run path would lead through a linked reports folder, which is never followed.
  if (platform::is_symbolic_link(root)) throw_not_found("Invalid report path");
  std::optional<std::filesystem::path> found;
  EntryType found_type = EntryType::missing;
  if (platform::is_directory(root)) {
    try {
      for_each_folder_below(OpenFolder(root), 3, [&](const OpenFolder& day) {
        try {
          found_type = day.entry_type(id);
        } catch (const Error&) {
          return true;
        }
        if (found_type == EntryType::missing) return true;
        found = day.path() / id;
        return false;
      });
    } catch (const Error&) {
      // An unreadable reports folder holds no run that could be found.
    }
  }
  if (!found) throw_not_found("Report not found");
  // A run folder that is a link is never followed, wherever it points.
  if (found_type == EntryType::symbolic_link) throw_not_found("Invalid report path");
  const auto entry = resolved(*found);
  if (!is_proper_ancestor(resolved(root), entry)) throw_not_found("Invalid report path");
  return entry;
}

OpenFolder RunManager::open_report_folder(const Json& run_id) const {
  const auto folder = report_dir(run_id);
  const auto root = resolved(services_.paths.REPORTS_ROOT);
  try {
    // Each level is opened below the one before without following a link, so a folder swapped for a
    // link since it was located is refused rather than followed.
    OpenFolder current(root);
    for (const auto& part : folder.lexically_relative(root)) current = current.folder(part.string());
    return current;
  } catch (const Error&) {
    throw_not_found("Invalid report path");
  }
}

Json RunManager::delete_report(const Json& run_id) {
  const auto folder = report_dir(run_id);
  {
    std::lock_guard hold(lock_);
    if (active_ && Json(active_->run_id) == run_id) {
      throw_state_conflict("This report belongs to a test that is still running");
    }
  }
  const auto root = resolved(services_.paths.REPORTS_ROOT);
  const auto target = resolved(folder);
  // The located folder holds no link; one that resolves elsewhere now has been swapped for a link.
  if (target != folder || !is_proper_ancestor(root, target)) throw_not_found("Invalid report path");
  // The removal takes links inside the run folder away themselves and never descends through them.
  platform::remove_tree(target);
  for (auto parent = target.parent_path(); parent != root && is_proper_ancestor(root, parent);
       parent = parent.parent_path()) {
    try {
      platform::remove_empty_folder(parent);
    } catch (...) {
      break;
    }
  }
  Json reply = Json::object();
  reply["ok"] = true;
  reply["run_id"] = run_id;
  return reply;
}

Json RunManager::delete_reports(const Json& run_ids) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  if (run_ids.is_array()) {
    const std::size_t count = std::min(run_ids.size(), max_batch_ids);
    for (std::size_t i = 0; i < count; ++i) {
      if (counts_as_empty(run_ids[i])) continue;
      std::string id = text_form(run_ids[i]);
      if (seen.insert(id).second) kept.push_back(std::move(id));
    }
  }
  std::int64_t deleted = 0;
  Json failed = Json::array();
  for (const auto& id : kept) {
    try {
      delete_report(id);
      ++deleted;
    } catch (const std::exception& failure) {
      const auto* error = dynamic_cast<const Error*>(&failure);
      Json entry = Json::object();
      entry["run_id"] = id;
      entry["error"] = error ? error->message() : std::string(failure.what());
      failed.push_back(std::move(entry));
    }
  }
  Json reply = Json::object();
  reply["ok"] = failed.empty();
  reply["deleted"] = deleted;
  reply["failed"] = std::move(failed);
  return reply;
}

}  // namespace skymeter::runs
