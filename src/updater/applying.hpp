#pragma once
// Applying a staged update: a rollback copy of the program folder beside it, then the update merged
// over the program folder, keeping the installation's settings files and reports.

#include <filesystem>
#include <string>
#include <string_view>

namespace skymeter::updater {

inline constexpr const char* ROLLBACK_SUFFIX = ".rollback";

// "distribution.json", "config.json" and "reports": exactly, as the update's top-level entries are
// matched, or without regard to ASCII letter case, as every level of the rollback copy is.
bool is_protected_name(std::string_view name);
bool is_protected_name_ignoring_case(std::string_view name);

// The program folder's real path with ".rollback" appended to its name.
std::filesystem::path rollback_path(const std::filesystem::path& app_root);

// Makes the rollback copy (an earlier one is deleted first), then copies the update's entries over
// the program folder: folders merged, files replaced through a sibling temporary file, nothing
// deleted. When that fails part-way, the program folder is put back as it was before the failure is
// reported. Returns the rollback copy's path.
std::string apply_staged(const std::filesystem::path& staged, const std::filesystem::path& app_root);

}  // namespace skymeter::updater
