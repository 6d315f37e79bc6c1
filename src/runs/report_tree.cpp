#include "runs/report_tree.hpp"

#include <optional>
#include <vector>

#include "common/errors.hpp"
#include "config/validators.hpp"

namespace skymeter::runs {

namespace {

constexpr std::size_t max_run_id_length = 220;

using platform::EntryType;
using platform::OpenFolder;

void _for_each_folder_below(const OpenFolder& folder, int depth, const std::function<bool(const OpenFolder&)>& visit,
                            bool& stopped) {
  std::vector<platform::FolderEntry> entries;
  try {
    entries = folder.entries();
  } catch (const Error&) {
    return;
  }
  for (const auto& entry : entries) {
    if (stopped) return;
    if (entry.type != EntryType::directory) continue;
    std::optional<OpenFolder> child;
    try {
      child.emplace(folder.folder(entry.name));
    } catch (const Error&) {
      continue;
    }
    if (depth > 1) {
      _for_each_folder_below(*child, depth - 1, visit, stopped);
    } else if (!visit(*child)) {
      stopped = true;
    }
  }
}

}  // namespace

bool is_run_id(const std::string& name) {
  return !name.empty() && config::safe_slug(Json(name), "", max_run_id_length) == name;
}

void for_each_folder_below(const OpenFolder& folder, int depth, const std::function<bool(const OpenFolder&)>& visit) {
  bool stopped = false;
  _for_each_folder_below(folder, depth, visit, stopped);
}

}  // namespace skymeter::runs
