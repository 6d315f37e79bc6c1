#pragma once
// Wall and monotonic clocks. Code whose output depends on the time takes a Clock so tests can pin it.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

namespace skymeter::platform {

struct WallTime {
  std::int64_t seconds = 0;       // since 1970-01-01 00:00 UTC
  std::int32_t microseconds = 0;  // 0..999999
};

using WallClock = std::function<WallTime()>;

WallTime wall_now();
// Seconds of the monotonic clock.
double monotonic_seconds();

// Broken-down UTC and local time of a wall-clock second.
std::tm utc_time(std::int64_t seconds);
std::tm local_time(std::int64_t seconds);

}  // namespace skymeter::platform
