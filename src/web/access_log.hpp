#pragma once
// The access log: one line per reply on the standard error stream, never a file.

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace skymeter::web {

// Receives one whole line, its line end included; called from many connection threads.
using LogSink = std::function<void(std::string_view line)>;

// Each line goes to the standard error stream in one write, so lines of different threads never mix.
LogSink standard_error_log();

// "<client> - - [21/Dec/2025 18:30:05] <message>" and a line end, with the local time given.
std::string access_log_line(std::string_view client_address, const std::tm& local, std::string_view message);

}  // namespace skymeter::web
