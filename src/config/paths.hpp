#pragma once
// The program folder, the per-user state folder and the paths below them, fixed once at start-up.

#include <cstddef>
#include <filesystem>
#include <string>

#include "platform/environment.hpp"

namespace skymeter::config {

struct FolderPaths {
  std::filesystem::path APP_ROOT;
  std::filesystem::path STATIC_ROOT;
  std::filesystem::path BIN_ROOT;
  std::filesystem::path PACKAGED_CONFIG_PATH;
  std::filesystem::path PACKAGED_PUBLIC_SERVERS_PATH;
  std::filesystem::path STATE_ROOT;
  std::filesystem::path REPORTS_ROOT;
  std::filesystem::path CONFIG_PATH;
  std::filesystem::path PUBLIC_SERVERS_PATH;
  std::filesystem::path SUPPORT_ROOT;
  // The per-user base folder (XDG_DATA_HOME, else $HOME/.local/share); the instance record lives
  // below it whatever the state-folder variables say.
  std::filesystem::path DATA_HOME;
};

inline constexpr const char* PUBLIC_SERVERS_HOME = "https://export.iperf3serverlist.net/";
inline constexpr const char* PUBLIC_SERVERS_URL = "https://export.iperf3serverlist.net/listed_iperf3_servers.json";
inline constexpr std::size_t PUBLIC_SERVERS_MAX_BYTES = 2000000;
inline constexpr const char* APP_VERSION = "3.5.40";

// Pure computation from an environment and the executable's path; fails (other failure) when no
// state folder variable is set and no home folder can be found.
FolderPaths compute_folder_paths(const platform::EnvironmentReader& environment,
                                 const std::filesystem::path& executable);

// The process-wide paths. install_folder_paths sets them once at start-up (tests set their own);
// folder_paths() computes them from the process environment if nobody did.
void install_folder_paths(FolderPaths paths);
const FolderPaths& folder_paths();

}  // namespace skymeter::config
