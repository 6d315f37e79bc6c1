#pragma once
// What a listening TCP service needs beyond its socket library: descriptors that no child
// inherits, accepting without blocking, and waiting for input with a time-out.

#include <chrono>
#include <optional>

namespace skymeter::platform {

// Marks a descriptor close-on-exec; fails with the system's error.
void set_close_on_exec(int descriptor);

// Whether a descriptor has input (or an end or error to report) within the time-out; a negative
// time-out waits without end. Interrupted waits are resumed with the time that is left.
bool wait_readable(int descriptor, std::chrono::milliseconds timeout);

enum class AcceptOutcome { accepted, none_waiting, failed };

struct AcceptResult {
  AcceptOutcome outcome = AcceptOutcome::none_waiting;
  int descriptor = -1;  // close-on-exec and blocking, when accepted
  int error_number = 0; // when failed
};

// Takes one waiting connection from a non-blocking listening socket. A connection that was reset
// before it could be taken counts as none waiting.
AcceptResult accept_connection(int listening_descriptor);

// Closes a descriptor that no other owner holds.
void close_descriptor(int descriptor);

}  // namespace skymeter::platform
