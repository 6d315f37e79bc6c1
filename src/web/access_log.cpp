/*
 * Builds the text of an access log entry and hands out a sink that writes finished lines to
 * standard error. Neither calls the other: the caller passes the line, line end included, to the
 * sink.
 */
#include "web/access_log.hpp"

#include <array>
#include <cstdio>

namespace skymeter::web {

namespace {

constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Pads with zeros on the left, so 5 at width 2 gives "05"; text already that long is kept whole,
// never cut.
std::string padded(int value, int width) {
  std::string text = std::to_string(value);
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
  return text;
}

}  // namespace

LogSink standard_error_log() {
  return [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  };
}

std::string access_log_line(std::string_view client_address, const std::tm& local, std::string_view message) {
  std::string line(client_address);
  line += " - - [";
  // std::tm counts months from 0 and years from 1900, so 11 and 125 give "Dec" and "2025".
  line += padded(local.tm_mday, 2) + "/" + MONTHS[static_cast<std::size_t>(local.tm_mon) % 12] + "/" +
          padded(local.tm_year + 1900, 4) + " " + padded(local.tm_hour, 2) + ":" + padded(local.tm_min, 2) + ":" +
          padded(local.tm_sec, 2);
  line += "] ";
  line += message;
  line += "\n";
  return line;
}

}  // namespace skymeter::web
