#pragma once
// The program from its first step to its exit status: the start-up sequence in its fixed order,
// then the console's main (command line, guard, server, banner, browser, accept loop, stop).

#include <string>
#include <vector>

#include "runs/run_manager.hpp"
#include "web/handler.hpp"

namespace skymeter::web {

// The whole program; returns the exit status. Nothing of it runs in a static initialiser.
int run_program(int argc, char** argv);

// The console's main, once the run manager exists and the frame holds the routes: returns 0 after
// an orderly stop, 2 after a rejected command line; failures pass to the caller.
int console_main(const std::vector<std::string>& arguments, const std::string& program, runs::RunManager& manager,
                 ServiceFrame& frame);

// Hands the address to the opener program (a path, or a name looked up in PATH), detached from the
// console: never waited for, never signalled, never ended by it. A missing opener is no failure.
void open_in_browser(const std::string& address, const std::string& opener = "xdg-open");

// "http://" host ":" port, with 127.0.0.1 in place of an address that means every interface.
std::string console_address(const std::string& host, unsigned short port);

// "  iperf3: 3.12 (available)", or the engine's error text, or "not found", in the parentheses.
std::string engine_line(const std::string& engine_id, const Json& engine);

}  // namespace skymeter::web
