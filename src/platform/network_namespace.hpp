#pragma once
// Entering a named network namespace, so that tests can run the network code against addresses,
// ports and links of their own that nothing outside sees.

#include <string_view>

namespace skymeter::platform {

// Moves the calling thread into the namespace "ip netns add" made under /run/netns; the threads
// and child processes it starts afterwards are inside it too. Fails with the system's error.
void join_network_namespace(std::string_view name);

}  // namespace skymeter::platform
