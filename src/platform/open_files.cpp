#include "platform/open_files.hpp"

#include <sys/resource.h>

namespace skymeter::platform {

std::optional<OpenFileLimit> open_file_limit() {
  rlimit limit = {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  return OpenFileLimit{static_cast<std::uint64_t>(limit.rlim_cur), static_cast<std::uint64_t>(limit.rlim_max)};
}

std::optional<OpenFileLimit> raise_open_file_limit() {
  rlimit limit = {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // The kernel refuses more than fs.nr_open; the soft limit then stays where it was.
    ::setrlimit(RLIMIT_NOFILE, &raised);
  }
  return open_file_limit();
}

}  // namespace skymeter::platform
