#pragma once
// The two-way byte stream a connection is served on: a TCP socket in the service, a string in the
// tests, so that the whole request handling can be exercised without a network.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/socket_owner.hpp"

namespace skymeter::web {

using SteadyClock = std::chrono::steady_clock;
// A read gives up at this moment; no deadline waits as long as the peer keeps the connection.
using ReadDeadline = std::optional<SteadyClock::time_point>;

// The peer has reset or closed the connection while something was still to be written or read.
class ConnectionClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The peer sent nothing more before the read deadline.
class ReadTimedOut : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Up to `size` bytes as soon as any are there; 0 once the peer has finished sending.
  virtual std::size_t read_some(char* buffer, std::size_t size, ReadDeadline deadline) = 0;

  // Every byte of every piece, in order, in as few system calls as the stream allows.
  virtual void write(std::initializer_list<std::string_view> pieces) = 0;
  void write(std::string_view bytes) { write({bytes}); }

  // Ends the connection after the reply. `unread_input` says that the peer may still be sending
  // request bytes that were never read; they are drained for a short while first, because closing
  // a socket with unread input resets it and can destroy the reply before the peer has read it.
  virtual void finish(bool unread_input) = 0;

  // The addresses of both ends of a TCP connection; nullopt for a stream that is no connection.
  virtual std::optional<platform::TcpConnectionEnds> connection_ends() const { return std::nullopt; }

  // From now on every write leaves at once, however small, instead of waiting for the peer to
  // acknowledge the one before; a stream that holds nothing back does nothing.
  virtual void send_without_delay() {}
};

// A reply write that makes no progress for this long ends the connection.
inline constexpr std::chrono::milliseconds DEFAULT_WRITE_TIMEOUT{30000};

// A connected TCP socket, owned and closed by the stream. `received` holds request bytes that were
// read from it before (they are read first). A write during which the peer takes no byte for
// `write_timeout` fails as a closed connection, and the connection is then reset, so that what the
// peer never read is dropped at once.
class SocketStream final : public ByteStream {
 public:
  explicit SocketStream(int descriptor, std::string received = {},
                        std::chrono::milliseconds write_timeout = DEFAULT_WRITE_TIMEOUT);
  ~SocketStream() override;
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  std::size_t read_some(char* buffer, std::size_t size, ReadDeadline deadline) override;
  using ByteStream::write;
  void write(std::initializer_list<std::string_view> pieces) override;
  void finish(bool unread_input) override;
  std::optional<platform::TcpConnectionEnds> connection_ends() const override;
  void send_without_delay() override;
  // Whether the socket sends its writes at once, as the system tells it now.
  bool sends_without_delay() const;

  // The peer's IP address as text; empty when the system no longer knows it.
  std::string peer_address() const;

 private:
  // Waits until the socket takes more output; fails once the peer has taken nothing for the time-out.
  void wait_for_room();
  void close();

  int descriptor_;
  std::string received_;
  std::size_t received_position_ = 0;
  std::chrono::milliseconds write_timeout_;
  bool write_stalled_ = false;
  // Both ends as first asked for: they do not change while the connection lasts.
  mutable std::optional<platform::TcpConnectionEnds> ends_;
};

// A request given whole as a string, and the reply collected as a string.
class MemoryStream final : public ByteStream {
 public:
  // What a read finds once the input has been consumed: the end of the request stream, or a
  // peer that sends nothing more and keeps the connection open (the read deadline then passes).
  enum class AtEnd { closes, stalls };

  explicit MemoryStream(std::string input, AtEnd at_end = AtEnd::closes);

  std::size_t read_some(char* buffer, std::size_t size, ReadDeadline deadline) override;
  using ByteStream::write;
  void write(std::initializer_list<std::string_view> pieces) override;
  void finish(bool unread_input) override;

  // A peer that goes away after this many reply bytes: later writes fail as a closed connection.
  void close_after(std::size_t reply_bytes) { write_limit_ = reply_bytes; }
  // Makes the stream stand for a TCP connection with these ends.
  void set_connection_ends(platform::TcpConnectionEnds ends) { ends_ = std::move(ends); }
  std::optional<platform::TcpConnectionEnds> connection_ends() const override { return ends_; }
  void send_without_delay() override { without_delay_after_ = output_.size(); }

  const std::string& output() const { return output_; }
  // The reply bytes written before the writes were to leave at once; nullopt when they never were.
  std::optional<std::size_t> without_delay_after() const { return without_delay_after_; }
  std::size_t write_calls() const { return write_calls_; }
  bool finished() const { return finished_; }
  // Bytes of the input that were never read.
  std::size_t unread() const { return input_.size() - position_; }

 private:
  std::string input_;
  std::size_t position_ = 0;
  AtEnd at_end_;
  std::string output_;
  std::optional<std::size_t> write_limit_;
  std::size_t write_calls_ = 0;
  bool finished_ = false;
  std::optional<platform::TcpConnectionEnds> ends_;
  std::optional<std::size_t> without_delay_after_;
};

}  // namespace skymeter::web
