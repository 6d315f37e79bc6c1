#pragma once
// Waiting for a child of this process to end without reaping it, so that its owner reaps it under
// its own lock and no signal can ever reach a process id that was given to someone else.

#include <chrono>
#include <optional>

namespace skymeter::platform {

// True once the child `pid` has ended (or was reaped already); false when `timeout` passed first.
// Without a time-out it waits as long as the child runs. The child stays a zombie until reaped.
bool wait_until_child_ended(int pid, std::optional<std::chrono::milliseconds> timeout);

}  // namespace skymeter::platform
