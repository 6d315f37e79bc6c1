/*
 * Tries the receive that does not wait, the switch for small writes and the readiness waits on the
 * raw descriptors of a real loopback connection. Each test builds its own ConnectedPair and works
 * on the served end, while the client plays the peer that writes, half-closes or never reads.
 */
#include "platform/stream_sockets.hpp"

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace skymeter::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Both ends of one loopback connection.
struct ConnectedPair {
  // Connecting before accepting does not deadlock, as the kernel completes the handshake for the
  // listening socket. The context is declared before the sockets that are built from it.
  ConnectedPair() : acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), client(context) {
    client.connect(acceptor.local_endpoint());
    served = std::make_unique<asio::ip::tcp::socket>(acceptor.accept());
  }
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor;
  asio::ip::tcp::socket client;
  std::unique_ptr<asio::ip::tcp::socket> served;
};

TEST(ReceiveAvailable, TakesWhatHasArrivedAndNeverWaits) {
  ConnectedPair pair;
  char buffer[64];
  const auto started = std::chrono::steady_clock::now();
  // The socket is still in blocking mode, so a plain receive would hang here; the time check below
  // shows that this one came back.
  EXPECT_EQ(receive_available(pair.served->native_handle(), buffer, sizeof buffer).outcome, ReceiveOutcome::nothing_yet);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  asio::write(pair.client, asio::buffer(std::string("GET /")));
  ASSERT_TRUE(wait_readable(pair.served->native_handle(), 5000ms));
  const ReceiveResult received = receive_available(pair.served->native_handle(), buffer, sizeof buffer);
  EXPECT_EQ(received.outcome, ReceiveOutcome::received);
  EXPECT_EQ(std::string(buffer, received.count), "GET /");

  // Closing only the sending half makes the served end readable with no bytes left, which has to
  // read as ended and not as nothing_yet.
  pair.client.shutdown(asio::ip::tcp::socket::shutdown_send);
  ASSERT_TRUE(wait_readable(pair.served->native_handle(), 5000ms));
  EXPECT_EQ(receive_available(pair.served->native_handle(), buffer, sizeof buffer).outcome, ReceiveOutcome::ended);
  EXPECT_EQ(receive_available(-1, buffer, sizeof buffer).outcome, ReceiveOutcome::failed);
}

TEST(SendWithoutDelay, TurnsOffTheHoldingBackOfSmallWrites) {
  ConnectedPair pair;
  const int descriptor = pair.served->native_handle();
  EXPECT_FALSE(sends_without_delay(descriptor));
  send_without_delay(descriptor);
  EXPECT_TRUE(sends_without_delay(descriptor));
  // Asks through Asio too, so the result does not rest on sends_without_delay alone.
  asio::ip::tcp::no_delay option;
  pair.served->get_option(option);
  EXPECT_TRUE(option.value());
  // A bad descriptor has to be tolerated, leaving nothing set.
  send_without_delay(-1);
  EXPECT_FALSE(sends_without_delay(-1));
}

TEST(WaitWritable, EndsWhenAPeerThatNeverReadsHasFilledTheBuffers) {
  ConnectedPair pair;
  // A small send buffer fills sooner, and non-blocking mode makes a full one return would_block
  // instead of hanging the test.
  pair.served->set_option(asio::socket_base::send_buffer_size(4096));
  pair.served->non_blocking(true);
  EXPECT_TRUE(wait_writable(pair.served->native_handle(), 1000ms));
  const std::string piece(65536, 'x');
  std::size_t written = 0;
  // Fills the send buffer and the peer's receive buffer, a few megabytes at most; until then the
  // kernel keeps making room as it moves bytes across.
  bool stalled = false;
  // The cap of 64 MiB, 1024 pieces of 65536 bytes, ends the loop if the buffers never fill.
  while (!stalled && written < (64u << 20)) {
    boost::system::error_code error;
    const std::size_t count = pair.served->write_some(asio::buffer(piece), error);
    if (error == asio::error::would_block) {
      const auto started = std::chrono::steady_clock::now();
      // One would_block proves nothing, since room may appear a moment later; only a wait that
      // runs its full 200 ms counts as stalled. The check for 190 ms allows for a little timer
      // slack.
      stalled = !wait_writable(pair.served->native_handle(), 200ms);
      if (stalled) {
        EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);
      }
      continue;
    }
    ASSERT_FALSE(error) << error.message();
    written += count;
  }
  EXPECT_TRUE(stalled);
}

}  // namespace
}  // namespace skymeter::platform
