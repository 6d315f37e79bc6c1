#pragma once
// The process environment, the running executable and the user's home folder.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace skymeter::platform {

// A variable's value, nullopt when it is not set. Tests pass their own reader.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

EnvironmentReader process_environment();

// The running executable, links followed (/proc/self/exe).
std::filesystem::path executable_path();

// HOME, else the password database entry of the current user; nullopt when neither gives one.
std::optional<std::filesystem::path> home_folder(const EnvironmentReader& environment);

}  // namespace skymeter::platform
