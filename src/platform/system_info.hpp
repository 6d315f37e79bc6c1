#pragma once
// The operating system's own description of itself (uname).

#include <string>

namespace skymeter::platform {

struct SystemIdentity {
  std::string system;   // "Linux"
  std::string release;  // "6.1.0-18-amd64"
  std::string version;  // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
  std::string machine;  // "x86_64"
};

// Empty texts when the system cannot say.
SystemIdentity system_identity();

}  // namespace skymeter::platform
