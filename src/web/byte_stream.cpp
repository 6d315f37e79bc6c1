#include "web/byte_stream.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "platform/stream_sockets.hpp"

namespace skymeter::web {

namespace {

// How long, and how much, a finished connection's unread request bytes are drained.
constexpr std::chrono::seconds DRAIN_TIME{2};
constexpr std::size_t DRAIN_BYTES = 8 * 1024 * 1024;

std::chrono::milliseconds time_left(SteadyClock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

SocketStream::SocketStream(boost::asio::ip::tcp::socket socket, std::string received,
                           std::chrono::milliseconds write_timeout)
    : socket_(std::move(socket)), received_(std::move(received)), write_timeout_(write_timeout) {
  // Reads and writes wait with poll, each with its own time-out.
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

SocketStream::~SocketStream() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

std::size_t SocketStream::read_some(char* buffer, std::size_t size, ReadDeadline deadline) {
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
    if (!platform::wait_readable(socket_.native_handle(), wait)) {
      throw ReadTimedOut("The client sent nothing before the read time-out");
    }
    boost::system::error_code error;
    const std::size_t count = socket_.read_some(boost::asio::buffer(buffer, size), error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) continue;
    if (error == boost::asio::error::eof) return 0;
    if (error) throw ConnectionClosed(error.message());
    return count;
  }
}

void SocketStream::write(std::initializer_list<std::string_view> pieces) {
  std::vector<boost::asio::const_buffer> buffers;
  buffers.reserve(pieces.size());
  std::size_t left = 0;
  for (std::string_view piece : pieces) {
    buffers.push_back(boost::asio::buffer(piece.data(), piece.size()));
    left += piece.size();
  }
  std::size_t first = 0;  // the first buffer with bytes still to write
  while (left > 0) {
    boost::system::error_code error;
    // Writes go out with MSG_NOSIGNAL, so a peer that has gone shows as an error here.
    const std::size_t count = socket_.write_some(std::span(buffers).subspan(first), error);
    if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) {
      wait_for_room();
      continue;
    }
    if (error) throw ConnectionClosed(error.message());
    left -= count;
    std::size_t advance = count;
    while (advance > 0 && first < buffers.size()) {
      if (advance >= buffers[first].size()) {
        advance -= buffers[first].size();
        ++first;
      } else {
        buffers[first] += advance;
        advance = 0;
      }
    }
    while (first < buffers.size() && buffers[first].size() == 0) ++first;
  }
}

void SocketStream::wait_for_room() {
  const int descriptor = socket_.native_handle();
  // Room for more opens only once a good part of the buffer is free, long after a slow reader has
  // begun to take bytes; between waits, bytes the peer has taken count as progress too.
  const std::chrono::milliseconds slice = std::max(write_timeout_ / 8, std::chrono::milliseconds(10));
  auto progress_at = SteadyClock::now();
  std::optional<std::size_t> queued = platform::unacknowledged_bytes(descriptor);
  while (true) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(progress_at + write_timeout_ - SteadyClock::now());
    if (left.count() <= 0) {
      write_stalled_ = true;
      throw ConnectionClosed("The client read nothing for the write time-out");
    }
    if (platform::wait_writable(descriptor, std::min(left, slice))) return;
    const std::optional<std::size_t> now_queued = platform::unacknowledged_bytes(descriptor);
    if (now_queued && queued && *now_queued < *queued) progress_at = SteadyClock::now();
    queued = now_queued;
  }
}

void SocketStream::finish(bool unread_input) {
  boost::system::error_code ignored;
  if (write_stalled_) {
    // A reset drops the reply bytes the peer never read, with the memory that holds them.
    socket_.set_option(boost::asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
    return;
  }
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  if (unread_input) {
    const auto deadline = SteadyClock::now() + DRAIN_TIME;
    std::array<char, 16384> scratch;
    std::size_t drained = 0;
    while (drained < DRAIN_BYTES && platform::wait_readable(socket_.native_handle(), time_left(deadline))) {
      boost::system::error_code error;
      const std::size_t count = socket_.read_some(boost::asio::buffer(scratch), error);
      if (error == boost::asio::error::would_block || error == boost::asio::error::try_again) continue;
      if (error || count == 0) break;
      drained += count;
    }
  }
  socket_.close(ignored);
}

std::optional<platform::TcpConnectionEnds> SocketStream::connection_ends() const {
  if (ends_) return ends_;
  platform::TcpConnectionEnds ends;
  boost::system::error_code error;
  const auto local = socket_.local_endpoint(error);
  if (!error) ends.local = {local.address().to_string(), local.port()};
  const auto peer = socket_.remote_endpoint(error);
  // A peer the system no longer knows keeps an empty address, which no rule takes for a local user.
  if (!error) ends.peer = {peer.address().to_string(), peer.port()};
  ends_ = ends;
  return ends_;
}

std::string SocketStream::peer_address() const { return connection_ends()->peer.address; }

MemoryStream::MemoryStream(std::string input, AtEnd at_end) : input_(std::move(input)), at_end_(at_end) {}

std::size_t MemoryStream::read_some(char* buffer, std::size_t size, ReadDeadline deadline) {
  if (position_ == input_.size()) {
    if (at_end_ == AtEnd::closes) return 0;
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
    if (write_limit_ && output_.size() + piece.size() > *write_limit_) {
      output_.append(piece.substr(0, *write_limit_ - output_.size()));
      throw ConnectionClosed("Broken pipe");
    }
    output_.append(piece);
  }
}

void MemoryStream::finish(bool) { finished_ = true; }

}  // namespace skymeter::web
