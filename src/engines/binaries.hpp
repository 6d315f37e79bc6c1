#pragma once
// Where the engine executables are found, and the start options every outside program shares.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"
#include "platform/process.hpp"

namespace skymeter::engines {

// What the executable search reads besides the file system; tests hand in their own folders.
struct EngineSearch {
  std::filesystem::path bin_root;  // BIN_ROOT: engines shipped beside the program
  std::filesystem::path app_root;  // APP_ROOT: base of configured relative paths, home of the interpreter
  platform::EnvironmentReader environment;  // PATH and HOME
  std::filesystem::path current_folder;     // the base of a relative path given to the PATH search
};

// The process-wide folders, the process environment and the current folder.
EngineSearch default_engine_search();

// The executable prefix of an engine: its full resolved path, or the script interpreter and the
// script for a ".py" engine, or (last resort) the trimmed configured text itself. `generation` 3
// searches for iPerf 3, any other value for iPerf 2. Fails (not found) with
// "<label> binary not found: <configured>. Configure a full path or place it in bin/.".
std::vector<std::string> resolve_binary(std::string_view configured, int generation = 2);
std::vector<std::string> resolve_binary(std::string_view configured, int generation, const EngineSearch& search);

// The name patterns searched below the bin folder, in their order ("*" is any run of characters,
// letter case ignored).
const std::vector<std::string>& engine_name_patterns(int generation);
bool engine_name_matches(std::string_view pattern, std::string_view file_name);

// The script interpreter expected in the program folder for engines given as ".py" scripts.
inline constexpr const char* SCRIPT_INTERPRETER = "python3";

// The start options that keep a child's window hidden, as the Windows flags describe them. On
// Linux no window exists; only the new process group has an effect (spawn_options).
inline constexpr std::uint32_t CREATE_NO_WINDOW = 0x08000000;
inline constexpr std::uint32_t CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr std::uint32_t STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr std::uint16_t SW_HIDE = 0;

struct StartupInfo {
  std::uint32_t dwFlags = 0;
  std::uint16_t wShowWindow = 0;
  bool operator==(const StartupInfo&) const = default;
};

struct HiddenSubprocessOptions {
  std::uint32_t creationflags = 0;
  StartupInfo startupinfo;
  bool operator==(const HiddenSubprocessOptions&) const = default;
};

HiddenSubprocessOptions _windows_hidden_subprocess_kwargs(
    platform::ProcessGroup group = platform::ProcessGroup::inherit);

// The POSIX start options of such a description: a new process group exactly when
// CREATE_NEW_PROCESS_GROUP is set; output and working folder are the caller's.
platform::SpawnOptions spawn_options(const HiddenSubprocessOptions& options);

}  // namespace skymeter::engines
