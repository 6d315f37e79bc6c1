#pragma once
// What a TCP service needs of its sockets: descriptors that no child inherits, accepting without
// blocking, waiting for input or for room to write with a time-out, reading and writing what the
// socket takes now without ever waiting, and the addresses of both ends.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace skymeter::platform {

struct TcpEndpoint {
  std::string address;  // numeric IPv4 or IPv6 text
  unsigned short port = 0;
};

// The two ends of an accepted connection as this side sees them.
struct TcpConnectionEnds {
  TcpEndpoint local;
  TcpEndpoint peer;
};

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
  int error_number = 0;   // when failed
};

// Reads up to `size` bytes of what has already arrived on a socket, never waiting for more.
ReceiveResult receive_available(int descriptor, char* buffer, std::size_t size);

enum class SendOutcome { sent, no_room, failed };

struct SendResult {
  SendOutcome outcome = SendOutcome::no_room;
  std::size_t count = 0;  // when sent: at least one byte, taken from the pieces in order
  int error_number = 0;   // when failed
};

// Writes as much of the pieces, in order, as the socket takes now, never waiting for room. A peer
// that has gone is a failure (EPIPE, ECONNRESET), never a signal.
SendResult send_available(int descriptor, std::span<const std::string_view> pieces);

// Ends the sending side of a connection (the peer reads its end); a failure changes nothing.
void shutdown_sending(int descriptor);

// Makes closing the socket reset the connection at once, dropping what the peer has not read.
void reset_on_close(int descriptor);

// Sends every write of a TCP socket at once instead of holding small ones back until the peer has
// acknowledged earlier data (TCP_NODELAY); a failure changes nothing.
void send_without_delay(int descriptor);
// Whether a TCP socket sends its writes at once; false when the system does not say.
bool sends_without_delay(int descriptor);

// The addresses of both ends of a connected TCP socket; an end the system cannot tell (the peer
// has gone) has an empty address.
TcpConnectionEnds connection_ends(int descriptor);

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
