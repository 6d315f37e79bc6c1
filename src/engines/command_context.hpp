#pragma once
// What the command builders take from the machine besides their arguments: the engine search,
// the default source address and the clock. Tests hand in their own.

#include <functional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "engines/binaries.hpp"
#include "platform/clock.hpp"

namespace skymeter::engines {

struct CommandContext {
  EngineSearch search;
  // The address of the configured (else the first) network interface; the empty text when none.
  std::function<std::string(const Json& config)> interface_address;
  platform::WallClock clock;
};

// The process-wide folders, the machine's interfaces and the wall clock.
CommandContext default_command_context();

// What a command builder returns: the engine's argument list, executable first, and the run request.
struct BuiltCommand {
  std::vector<std::string> arguments;
  Json request;
};

}  // namespace skymeter::engines
