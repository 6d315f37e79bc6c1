#pragma once
// What a listening TCP service needs beyond its socket library: descriptors that no child
// inherits, accepting without blocking, waiting for input or for room to write with a time-out,
// and reading what has arrived without waiting.

#include <chrono>
#include <cstddef>
#include <optional>

namespace skymeter::platform {

// Marks a descriptor close-on-exec; fails with the system's error.
void set_close_on_exec(int descriptor);

// Whether a descriptor has input (or an end or error to report) within the time-out; a negative
// time-out waits without end. Interrupted waits are resumed with the time that is left.
bool wait_readable(int descriptor, std::chrono::milliseconds timeout);

// Whether a descriptor can take more output (or has an error to report) within the time-out; a
// negative time-out waits without end. Interrupted waits are resumed with the time that is left.
bool wait_writable(int descriptor, std::chrono::milliseconds timeout);

// The bytes written to a TCP socket that the peer has not yet acknowledged (SIOCOUTQ); they
// shrink only as the peer reads. nullopt when the system does not say.
std::optional<std::size_t> unacknowledged_bytes(int descriptor);

enum class ReceiveOutcome { received, nothing_yet, ended, failed };

struct ReceiveResult {
  ReceiveOutcome outcome = ReceiveOutcome::nothing_yet;
  std::size_t count = 0;  // when received
};

// Reads up to `size` bytes of what has already arrived on a socket, never waiting for more.
ReceiveResult receive_available(int descriptor, char* buffer, std::size_t size);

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
