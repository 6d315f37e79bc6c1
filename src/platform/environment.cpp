/*
 * Answers from the process itself: getenv for variables, /proc for the executable and the password
 * database behind HOME.
 */
#include "platform/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/errors.hpp"

namespace skymeter::platform {

EnvironmentReader process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // The view need not end in a null byte, which getenv requires, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::filesystem::path executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw_system_error(error.value(), "/proc/self/exe");
  return path;
}

std::optional<std::filesystem::path> home_folder(const EnvironmentReader& environment) {
  // An empty HOME counts as unset and falls through to the password database.
  if (auto home = environment("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A failed look-up, a user with no entry (found stays null) and an empty folder all give
  // nullopt.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace skymeter::platform
