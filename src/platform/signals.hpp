#pragma once
// Process signals: a peer that leaves must never end the process, and an interrupt or a terminate
// request at the console asks for the ordered stop instead of ending the process on the spot.

#include <optional>

namespace skymeter::platform {

// SIGPIPE is ignored: a write to a connection or pipe whose reader has gone fails with EPIPE.
void ignore_broken_pipe();

// From now on SIGINT and SIGTERM only record that they arrived; a second one of either acts as
// the system's default again, so a stop that hangs can still be cut short.
void watch_stop_signals();

enum class StopSignal { interrupt, terminate };

// The first stop signal recorded since watch_stop_signals, if any; safe to ask from any thread.
std::optional<StopSignal> stop_signal_received();

}  // namespace skymeter::platform
