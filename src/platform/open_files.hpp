#pragma once
// The process's limit on open descriptors (RLIMIT_NOFILE): every connection holds one, so the
// service raises the soft limit as far as the hard limit allows.

#include <cstdint>
#include <optional>

namespace skymeter::platform {

struct OpenFileLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// The limit in force; nullopt when the system does not say.
std::optional<OpenFileLimit> open_file_limit();

// Raises the soft limit to the hard limit and returns the limit then in force; a limit that
// cannot be raised stays as it was.
std::optional<OpenFileLimit> raise_open_file_limit();

}  // namespace skymeter::platform
