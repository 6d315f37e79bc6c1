/*
 * Reads the system clocks and breaks seconds down into calendar fields, keeping no state of its
 * own.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace skymeter::platform {

WallTime wall_now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The division truncates, so 999999999 ns gives 999999 and microseconds never reach 1000000.
  return WallTime{static_cast<std::int64_t>(now.tv_sec), static_cast<std::int32_t>(now.tv_nsec / 1000)};
}

// The start point is arbitrary, so only the difference of two readings means anything.
double monotonic_seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::tm utc_time(std::int64_t seconds) {
  std::tm result{};
  time_t value = static_cast<time_t>(seconds);
  gmtime_r(&value, &result);
  return result;
}

std::tm local_time(std::int64_t seconds) {
  std::tm result{};
  time_t value = static_cast<time_t>(seconds);
  localtime_r(&value, &result);
  return result;
}

}  // namespace skymeter::platform
