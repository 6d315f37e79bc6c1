#include "engines/binaries.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <system_error>

#include "common/errors.hpp"
#include "common/unicode.hpp"
#include "config/paths.hpp"

namespace skymeter::engines {

namespace fs = std::filesystem;

namespace {

// The search path used when PATH is not set at all, as the C library has it.
constexpr const char* DEFAULT_SEARCH_PATH = "/bin:/usr/bin";

std::string engine_label(int generation) { return generation == 3 ? "iPerf 3" : "iPerf 2"; }

bool is_script(const fs::path& path) { return to_lower_full(path.extension().string()) == ".py"; }

std::vector<std::string> lowered_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(to_lower_full(part.string()));
  return parts;
}

// Every entry below the bin folder whose name matches the pattern, sorted by path with each
// component lower-cased; unreadable folders and vanishing entries add nothing.
std::vector<fs::path> bin_matches(const fs::path& bin_root, std::string_view pattern) {
  std::vector<fs::path> found;
  std::error_code error;
  if (bin_root.empty() || !fs::is_directory(bin_root, error)) return found;
  fs::recursive_directory_iterator entries(bin_root, fs::directory_options::skip_permission_denied, error);
  if (error) return found;
  for (; entries != fs::recursive_directory_iterator(); entries.increment(error)) {
    if (error) break;
    const auto& path = entries->path();
    if (engine_name_matches(pattern, path.filename().string())) found.push_back(path);
  }
  std::stable_sort(found.begin(), found.end(), [](const fs::path& left, const fs::path& right) {
    return lowered_components(left) < lowered_components(right);
  });
  return found;
}

// Splits a path text the way a path object reads it: empty and "." parts fall away.
std::size_t path_part_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    auto part = text.substr(start, end - start);
    if (!part.empty() && part != ".") ++count;
    start = end + 1;
  }
  return count;
}

fs::path expand_home(const std::string& text, const EngineSearch& search) {
  if (text != "~" && text.rfind("~/", 0) != 0) return fs::path(text);
  auto home = platform::home_folder(search.environment);
  if (!home) return fs::path(text);
  if (text == "~") return *home;
  return *home / text.substr(2);
}

fs::path from_current_folder(const fs::path& path, const EngineSearch& search) {
  if (path.is_absolute() || search.current_folder.empty()) return path;
  return search.current_folder / path;
}

// The POSIX program search: a text with a "/" names that file alone; a bare name is looked for in
// the absolute folders of PATH only, never in the current folder, and without added extensions.
std::optional<fs::path> executable_search(const std::string& text, const EngineSearch& search) {
  if (text.empty()) return std::nullopt;
  if (text.find('/') != std::string::npos) {
    auto path = from_current_folder(fs::path(text), search);
    if (platform::is_executable_file(path)) return path;
    return std::nullopt;
  }
  auto path_variable = search.environment ? search.environment("PATH") : std::nullopt;
  std::string folders = path_variable ? *path_variable : DEFAULT_SEARCH_PATH;
  std::size_t start = 0;
  while (start <= folders.size()) {
    auto end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    fs::path folder = folders.substr(start, end - start);
    start = end + 1;
    // An empty or relative entry would make the server's current folder a place to find programs.
    if (!folder.is_absolute()) continue;
    auto candidate = folder / text;
    if (platform::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code error;
  auto result = fs::canonical(path, error);
  if (error) return std::nullopt;
  return result;
}

std::vector<std::string> script_prefix(const fs::path& script, const EngineSearch& search) {
  return {(search.app_root / SCRIPT_INTERPRETER).string(), script.string()};
}

}  // namespace

EngineSearch default_engine_search() {
  const auto& paths = config::folder_paths();
  std::error_code error;
  auto current = fs::current_path(error);
  return EngineSearch{paths.BIN_ROOT, paths.APP_ROOT, platform::process_environment(), error ? fs::path() : current};
}

const std::vector<std::string>& engine_name_patterns(int generation) {
  static const std::vector<std::string> iperf3 = {"iperf3*"};
  static const std::vector<std::string> iperf2 = {"iperf", "iperf2*", "iperf-2*"};
  return generation == 3 ? iperf3 : iperf2;
}

bool engine_name_matches(std::string_view pattern, std::string_view file_name) {
  std::string lowered_pattern = to_lower_full(pattern);
  std::string name = to_lower_full(file_name);
  // Glob matching with "*" as the only wildcard; the last star seen is where to retry.
  std::size_t p = 0, n = 0, star = std::string::npos, resume = 0;
  while (n < name.size()) {
    if (p < lowered_pattern.size() && lowered_pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < lowered_pattern.size() && lowered_pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < lowered_pattern.size() && lowered_pattern[p] == '*') ++p;
  return p == lowered_pattern.size();
}

std::vector<std::string> resolve_binary(std::string_view configured, int generation) {
  return resolve_binary(configured, generation, default_engine_search());
}

std::vector<std::string> resolve_binary(std::string_view configured, int generation, const EngineSearch& search) {
  const std::string trimmed = trim_unicode(configured);
  const fs::path configured_path = expand_home(trimmed, search);

  std::vector<fs::path> candidates;
  for (const auto& pattern : engine_name_patterns(generation)) {
    auto matches = bin_matches(search.bin_root, pattern);
    candidates.insert(candidates.end(), matches.begin(), matches.end());
  }
  if (configured_path.is_absolute()) {
    candidates.push_back(configured_path);
  } else if (path_part_count(configured_path.string()) > 1) {
    std::error_code error;
    auto joined = fs::weakly_canonical(search.app_root / configured_path, error);
    candidates.push_back(error ? (search.app_root / configured_path).lexically_normal() : joined);
  }
  if (auto found = executable_search(trimmed, search)) candidates.push_back(*found);

  std::set<std::string> seen;
  for (const auto& candidate : candidates) {
    if (!seen.insert(candidate.string()).second) continue;
    if (is_script(candidate)) {
      std::error_code error;
      if (!fs::is_regular_file(candidate, error)) continue;
      if (auto full = resolved(candidate)) return script_prefix(*full, search);
      continue;
    }
    if (!platform::is_executable_file(candidate)) continue;
    if (auto full = resolved(candidate)) return {full->string()};
  }

  if (is_script(configured_path)) {
    auto script = from_current_folder(configured_path, search);
    std::error_code error;
    if (fs::exists(script, error)) {
      if (auto full = resolved(script)) return script_prefix(*full, search);
    }
  }
  if (executable_search(trimmed, search)) return {trimmed};
  throw_not_found(engine_label(generation) + " binary not found: " + trimmed +
                  ". Configure a full path or place it in bin/.");
}

HiddenSubprocessOptions _windows_hidden_subprocess_kwargs(platform::ProcessGroup group) {
  HiddenSubprocessOptions options;
  options.creationflags = CREATE_NO_WINDOW;
  if (group == platform::ProcessGroup::new_group) options.creationflags |= CREATE_NEW_PROCESS_GROUP;
  options.startupinfo.dwFlags |= STARTF_USESHOWWINDOW;
  options.startupinfo.wShowWindow = SW_HIDE;
  return options;
}

platform::SpawnOptions spawn_options(const HiddenSubprocessOptions& options) {
  platform::SpawnOptions spawn;
  spawn.group = (options.creationflags & CREATE_NEW_PROCESS_GROUP) != 0 ? platform::ProcessGroup::new_group
                                                                         : platform::ProcessGroup::inherit;
  return spawn;
}

}  // namespace skymeter::engines
