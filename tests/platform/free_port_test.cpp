/*
 * Asks free_local_port for a port five times and checks each answer by binding it on the IPv4
 * wildcard address, over TCP and then over UDP.
 */
#include "platform/free_port.hpp"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

namespace skymeter::platform {
namespace {

TEST(FreeLocalPort, IsFreeForTcpAndUdpOnEveryAddress) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::optional<int> port = free_local_port();
    ASSERT_TRUE(port.has_value());
    EXPECT_GT(*port, 0);
    EXPECT_LT(*port, 65536);
    // What an engine does with it next: listen on every address, over TCP and over UDP.
    boost::asio::io_context context;
    const auto number = static_cast<unsigned short>(*port);
    boost::system::error_code error;
    boost::asio::ip::tcp::acceptor acceptor(context);
    acceptor.open(boost::asio::ip::tcp::v4(), error);
    // A failed open needs no check of its own, because binding an unopened acceptor fails too and
    // sets the same error. The acceptor stays open during the UDP bind, as the two protocols
    // number their ports separately.
    acceptor.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::any(), number), error);
    EXPECT_FALSE(error) << error.message();
    boost::asio::ip::udp::socket datagrams(context);
    datagrams.open(boost::asio::ip::udp::v4(), error);
    datagrams.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4::any(), number), error);
    EXPECT_FALSE(error) << error.message();
  }
}

}  // namespace
}  // namespace skymeter::platform
