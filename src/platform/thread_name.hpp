#pragma once
// Naming the calling thread, so that a debugger or the process table shows what it serves.

#include <string_view>

namespace skymeter::platform {

// The system keeps the first 15 bytes of the name.
void name_current_thread(std::string_view name);

}  // namespace skymeter::platform
