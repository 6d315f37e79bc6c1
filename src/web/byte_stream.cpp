#include "web/byte_stream.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <cstring>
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

SocketStream::SocketStream(boost::asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

SocketStream::~SocketStream() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

std::size_t SocketStream::read_some(char* buffer, std::size_t size, ReadDeadline deadline) {
  if (deadline && !platform::wait_readable(socket_.native_handle(), time_left(*deadline))) {
    throw ReadTimedOut("The client sent nothing before the read time-out");
  }
  boost::system::error_code error;
  const std::size_t count = socket_.read_some(boost::asio::buffer(buffer, size), error);
  if (error == boost::asio::error::eof) return 0;
  if (error) throw ConnectionClosed(error.message());
  return count;
}

void SocketStream::write(std::initializer_list<std::string_view> pieces) {
  std::vector<boost::asio::const_buffer> buffers;
  buffers.reserve(pieces.size());
  for (std::string_view piece : pieces) buffers.push_back(boost::asio::buffer(piece.data(), piece.size()));
  boost::system::error_code error;
  // Writes go out with MSG_NOSIGNAL, so a peer that has gone shows as an error here.
  boost::asio::write(socket_, buffers, error);
  if (error) throw ConnectionClosed(error.message());
}

void SocketStream::finish(bool unread_input) {
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  if (unread_input) {
    const auto deadline = SteadyClock::now() + DRAIN_TIME;
    std::array<char, 16384> scratch;
    std::size_t drained = 0;
    while (drained < DRAIN_BYTES && platform::wait_readable(socket_.native_handle(), time_left(deadline))) {
      boost::system::error_code error;
      const std::size_t count = socket_.read_some(boost::asio::buffer(scratch), error);
      if (error || count == 0) break;
      drained += count;
    }
  }
  socket_.close(ignored);
}

std::string SocketStream::peer_address() const {
  boost::system::error_code error;
  auto endpoint = socket_.remote_endpoint(error);
  if (error) return {};
  return endpoint.address().to_string();
}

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
