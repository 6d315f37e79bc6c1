#pragma once
// What the command builders take from the machine besides their arguments: the engine search,
// the default source address and the clock. Tests hand in their own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "engines/binaries.hpp"
#include "platform/clock.hpp"
#include "platform/free_port.hpp"

namespace skymeter::engines {

struct CommandContext {
  EngineSearch search;
  // The address of the configured (else the first) network interface; the empty text when none.
  std::function<std::string(const Json& config)> interface_address;
  platform::WallClock clock;
  // A local port free for the return leg of an iPerf 2 dual or tradeoff test; nullopt when none.
  std::function<std::optional<int>()> free_port = platform::free_local_port;
};

// The process-wide folders, the machine's interfaces, the wall clock and the machine's free ports.
CommandContext default_command_context();

// The source address of a client test whose payload names none: the interface address, except
// towards a loopback destination, where a bind to another interface's address keeps iPerf 2 UDP from
// receiving its server's report.
std::string default_source_address(const CommandContext& context, const Json& config, std::string_view destination);

// What a command builder returns: the engine's argument list, executable first, and the run request.
struct BuiltCommand {
  std::vector<std::string> arguments;
  Json request;
};

}  // namespace skymeter::engines
