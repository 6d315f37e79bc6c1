/*
 * Derives where the program reads and writes its files from environment variables and the location
 * of the executable. compute_folder_paths does the deriving without touching shared state; the
 * process-wide result sits in one optional behind a mutex, filled by install_folder_paths or by
 * the first folder_paths() call. Install before anyone reads, because the reference handed out
 * points into that shared optional.
 */
#include "config/paths.hpp"

#include <mutex>
#include <optional>

#include "common/errors.hpp"

namespace skymeter::config {

namespace {

// An empty variable counts as unset, so the lookup moves on to the next source instead of yielding
// an empty path.
std::optional<std::string> non_empty(const platform::EnvironmentReader& environment, std::string_view name) {
  auto value = environment(name);
  if (value && !value->empty()) return value;
  return std::nullopt;
}

// The per-user data folder: XDG_DATA_HOME when set and not empty, else ~/.local/share.
std::optional<std::filesystem::path> data_home(const platform::EnvironmentReader& environment) {
  if (auto xdg = non_empty(environment, "XDG_DATA_HOME")) return std::filesystem::path(*xdg);
  auto home = platform::home_folder(environment);
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::mutex& paths_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<FolderPaths>& installed_paths() {
  static std::optional<FolderPaths> paths;
  return paths;
}

}  // namespace

FolderPaths compute_folder_paths(const platform::EnvironmentReader& environment,
                                 const std::filesystem::path& executable) {
  FolderPaths paths;
  paths.APP_ROOT = executable.parent_path();
  paths.STATIC_ROOT = paths.APP_ROOT / "static";
  paths.BIN_ROOT = paths.APP_ROOT / "bin";
  paths.PACKAGED_CONFIG_PATH = paths.APP_ROOT / "config.json";
  paths.PACKAGED_PUBLIC_SERVERS_PATH = paths.APP_ROOT / "public_servers.json";

  // Looked up even when a state variable is set, because DATA_HOME needs it. A missing home folder
  // is fatal only without such a variable; otherwise DATA_HOME stays an empty path.
  auto base = data_home(environment);
  std::optional<std::string> configured_state = non_empty(environment, "SKYMETER_STATE_DIR");
  if (!configured_state) configured_state = non_empty(environment, "ORBITLINE_IPERF_STATE_DIR");
  if (configured_state) {
    // Taken verbatim: no trimming, no expansion, not made absolute.
    paths.STATE_ROOT = std::filesystem::path(*configured_state);
  } else {
    if (!base) throw_other_failure("Cannot determine the home folder for the state folder");
    paths.STATE_ROOT = *base / "Skymeter";
  }
  paths.DATA_HOME = base.value_or(std::filesystem::path());
  paths.REPORTS_ROOT = paths.STATE_ROOT / "reports";
  paths.CONFIG_PATH = paths.STATE_ROOT / "config.json";
  paths.PUBLIC_SERVERS_PATH = paths.STATE_ROOT / "public_servers.json";
  paths.SUPPORT_ROOT = paths.STATE_ROOT / "support";
  return paths;
}

void install_folder_paths(FolderPaths paths) {
  std::lock_guard lock(paths_mutex());
  installed_paths() = std::move(paths);
}

const FolderPaths& folder_paths() {
  std::lock_guard lock(paths_mutex());
  auto& paths = installed_paths();
  // Runs under the lock, so two first callers cannot both compute. If it throws, the optional
  // stays empty and the next call tries again.
  if (!paths) paths = compute_folder_paths(platform::process_environment(), platform::executable_path());
  return *paths;
}

}  // namespace skymeter::config
