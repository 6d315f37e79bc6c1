#pragma once
// A local port that nothing uses, for an engine that must listen on a port of its own.

#include <optional>

namespace skymeter::platform {

// A port that the kernel gives out as free and that is free for both TCP and UDP on every local
// address, IPv4 and IPv6; nullopt when none can be had. The port is released again at once, so a
// program started next can bind it.
std::optional<int> free_local_port();

}  // namespace skymeter::platform
