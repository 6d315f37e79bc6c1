#pragma once
// The fourteen compiled patterns, built once at start-up and shared read-only.

#include "common/regex.hpp"

namespace skymeter::config {

struct Patterns {
  Regex NAME_RE;
  Regex HOST_RE;
  Regex RATE_RE;
  Regex SIZE_RE;
  Regex INTERVAL_RE;
  Regex LOSS_RE;
  Regex JITTER_RE;
  Regex PPS_RE;
  Regex RTT_US_RE;
  Regex RTT_MS_RE;
  Regex RPS_RE;
  Regex TCP_RETR_CWND_RE;
  Regex LATENCY_QUAD_RE;
  Regex CLOCK_SYNC_ERROR_RE;
  Regex HOSTNAME_RE;  // used only by validate_host
};

// Compiled on first use; start-up calls it at its place in the sequence.
const Patterns& patterns();

}  // namespace skymeter::config
