// The TCP connection attempt of the host probes, against a loopback listener of the test's own.

#include "platform/tcp_connect.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "network/probe_servers.hpp"

namespace skymeter::platform {
namespace {

constexpr std::chrono::milliseconds timeout{500};

TEST(TcpConnectionAccepted, ListenerAcceptsAndAClosedPortRefuses) {
  int closed_port = testing::free_tcp_port();
  testing::TcpListener listener;

  EXPECT_TRUE(tcp_connection_accepted("127.0.0.1", listener.port(), timeout));
  // The listener's backlog takes every attempt; each connection is closed at once by the probe.
  EXPECT_TRUE(tcp_connection_accepted("127.0.0.1", listener.port(), timeout));
  EXPECT_FALSE(tcp_connection_accepted("127.0.0.1", closed_port, timeout));
}

struct RefusedCase {
  const char* name;
  std::string address;
  int port;
};

TEST(TcpConnectionAccepted, TextsThatAreNoNumericAddressAndBadPortsGiveFalse) {
  testing::TcpListener listener;
  const RefusedCase cases[] = {
      {"host name is never looked up", "localhost", listener.port()},
      {"empty address", "", listener.port()},
      {"address with a trailing blank", "127.0.0.1 ", listener.port()},
      {"address with a NUL", std::string("127.0.0.1\0x", 11), listener.port()},
      {"port zero", "127.0.0.1", 0},
      {"port above the range", "127.0.0.1", 65536 + listener.port()},
  };
  for (const RefusedCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(tcp_connection_accepted(row.address, row.port, timeout));
  }
}

}  // namespace
}  // namespace skymeter::platform
