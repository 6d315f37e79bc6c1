/*
 * Serves a connection's bytes from a TCP socket or from strings in memory. The socket stream hands
 * out bytes received earlier before it waits on the descriptor, and a write alternates between
 * sending what fits and waiting for room. A write that stalls past its time-out leaves a mark,
 * which makes finish() reset the connection instead of closing it in order. The memory stream
 * imitates the same outcomes, time-outs and broken connections included, without waiting.
 */
#include "web/byte_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <system_error>
#include <vector>

#include "platform/stream_sockets.hpp"

namespace skymeter::web {

namespace {

// How long, and how much, a finished connection's unread request bytes are drained.
constexpr std::chrono::seconds DRAIN_TIME{2};
constexpr std::size_t DRAIN_BYTES = 8 * 1024 * 1024;

// Rounds up, so 0.4 ms left still waits 1 ms instead of polling with 0. A deadline already past
// gives 0, never a negative value, because read_some uses -1 for a wait without a deadline.
std::chrono::milliseconds time_left(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

SocketStream::SocketStream(int descriptor, std::string received, std::chrono::milliseconds write_timeout)
    : descriptor_(descriptor), received_(std::move(received)), write_timeout_(write_timeout) {}

SocketStream::~SocketStream() { close(); }

void SocketStream::close() {
  platform::close_descriptor(descriptor_);
  // The system may give the old number to another file, so it must not be kept; finish() also
  // takes -1 as already closed.
  descriptor_ = -1;
}

std::size_t SocketStream::read_some(char* buffer, std::size_t size, ReadDeadline deadline) {
  // Held bytes are returned without a look at the socket or the deadline: with 10 held and room
  // for 100, the call returns 10 and does not wait for more.
  if (received_position_ < received_.size()) {
    const std::size_t count = std::min(size, received_.size() - received_position_);
    std::memcpy(buffer, received_.data() + received_position_, count);
    received_position_ += count;
    if (received_position_ == received_.size()) {
      received_.clear();
      received_position_ = 0;
    }
    return count;
  }
  while (true) {
    const std::chrono::milliseconds wait = deadline ? time_left(*deadline) : std::chrono::milliseconds(-1);
    if (!platform::wait_readable(descriptor_, wait)) {
      throw ReadTimedOut("The client sent nothing before the read time-out");
    }
    const platform::ReceiveResult result = platform::receive_available(descriptor_, buffer, size);
    switch (result.outcome) {
      case platform::ReceiveOutcome::received: return result.count;
      case platform::ReceiveOutcome::ended: return 0;
      // Goes round the while loop again; the wait is worked out afresh from the same deadline, so
      // an empty wake-up does not extend it.
      case platform::ReceiveOutcome::nothing_yet: continue;
      case platform::ReceiveOutcome::failed: throw ConnectionClosed(std::system_category().message(result.error_number));
    }
  }
}

void SocketStream::write(std::initializer_list<std::string_view> pieces) {
  // Copies the views, not the bytes, so the pieces' text must stay alive until the call returns.
  std::vector<std::string_view> left(pieces.begin(), pieces.end());
  std::size_t first = 0;  // the first piece with bytes still to write
  while (true) {
    while (first < left.size() && left[first].empty()) ++first;
    if (first == left.size()) return;
    const platform::SendResult result =
        platform::send_available(descriptor_, std::span<const std::string_view>(left).subspan(first));
    switch (result.outcome) {
      case platform::SendOutcome::sent: {
        // A send may end inside a piece. With pieces of 5 and 10 bytes and 8 sent, the first is
        // used up, the second loses 3, and the next send starts at its remaining 7.
        std::size_t advance = result.count;
        while (advance > 0) {
          const std::size_t taken = std::min(advance, left[first].size());
          left[first].remove_prefix(taken);
          advance -= taken;
          if (left[first].empty()) ++first;
        }
        break;
      }
      case platform::SendOutcome::no_room:
        wait_for_room();
        break;
      case platform::SendOutcome::failed:
        throw ConnectionClosed(std::system_category().message(result.error_number));
    }
  }
}

void SocketStream::wait_for_room() {
  // Room for more opens only once a good part of the buffer is free, long after a slow reader has
  // begun to take bytes; between waits, bytes the peer has taken count as progress too.
  const std::chrono::milliseconds slice = std::max(write_timeout_ / 8, std::chrono::milliseconds(10));
  // The time-out runs from the last progress, not from the start of the wait. With the default 30
  // s, the queue is looked at about every 3.75 s.
  auto progress_at = SteadyClock::now();
  std::optional<std::size_t> queued = platform::unacknowledged_bytes(descriptor_);
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(progress_at + write_timeout_ - SteadyClock::now());
    if (left.count() <= 0) {
      write_stalled_ = true;
      throw ConnectionClosed("The client read nothing for the write time-out");
    }
    if (platform::wait_writable(descriptor_, std::min(left, slice))) return;
    const std::optional<std::size_t> now_queued = platform::unacknowledged_bytes(descriptor_);
    // Only a shrinking queue restarts the time-out; when either count is unavailable, the clock
    // runs on.
    if (now_queued && queued && *now_queued < *queued) progress_at = SteadyClock::now();
    queued = now_queued;
  }
}

void SocketStream::finish(bool unread_input) {
  if (descriptor_ < 0) return;
  if (write_stalled_) {
    // A reset drops the reply bytes the peer never read, with the memory that holds them.
    platform::reset_on_close(descriptor_);
    close();
    return;
  }
  // Ends only the sending side, so the peer sees the end of the reply while its remaining request
  // bytes can still be read.
  platform::shutdown_sending(descriptor_);
  if (unread_input) {
    const auto deadline = SteadyClock::now() + DRAIN_TIME;
    std::array<char, 16384> scratch;
    std::size_t drained = 0;
    // One deadline covers the whole drain, so a peer that trickles bytes cannot prolong it. The
    // byte cap is tested before each read and may be passed by less than one scratch buffer.
    while (drained < DRAIN_BYTES && platform::wait_readable(descriptor_, time_left(deadline))) {
      const platform::ReceiveResult result = platform::receive_available(descriptor_, scratch.data(), scratch.size());
      if (result.outcome == platform::ReceiveOutcome::nothing_yet) continue;
      if (result.outcome != platform::ReceiveOutcome::received) break;
      drained += result.count;
    }
  }
  close();
}

// Looked up on first use and then kept; peer_address() reads through here too.
std::optional<platform::TcpConnectionEnds> SocketStream::connection_ends() const {
  // A peer the system no longer knows keeps an empty address, which no rule takes for a local user.
  if (!ends_) ends_ = platform::connection_ends(descriptor_);
  return ends_;
}

void SocketStream::send_without_delay() { platform::send_without_delay(descriptor_); }

bool SocketStream::sends_without_delay() const { return platform::sends_without_delay(descriptor_); }

std::string SocketStream::peer_address() const { return connection_ends()->peer.address; }

MemoryStream::MemoryStream(std::string input, AtEnd at_end) : input_(std::move(input)), at_end_(at_end) {}

std::size_t MemoryStream::read_some(char* buffer, std::size_t size, ReadDeadline deadline) {
  if (position_ == input_.size()) {
    if (at_end_ == AtEnd::closes) return 0;
    // Fails at once, without letting the deadline pass.
    if (deadline) throw ReadTimedOut("The client sent nothing before the read time-out");
    throw ConnectionClosed("A stalled stream without a deadline would wait for ever");
  }
  const std::size_t count = std::min(size, input_.size() - position_);
  std::memcpy(buffer, input_.data() + position_, count);
  position_ += count;
  return count;
}

void MemoryStream::write(std::initializer_list<std::string_view> pieces) {
  ++write_calls_;
  for (std::string_view piece : pieces) {
    // With a limit of 10 and 8 bytes written, a piece of 5 adds 2 and then fails, as if the peer
    // had left in mid-reply; a piece that fits exactly still succeeds.
    if (write_limit_ && output_.size() + piece.size() > *write_limit_) {
      output_.append(piece.substr(0, *write_limit_ - output_.size()));
      throw ConnectionClosed("Broken pipe");
    }
    output_.append(piece);
  }
}

void MemoryStream::finish(bool) { finished_ = true; }

}  // namespace skymeter::web
