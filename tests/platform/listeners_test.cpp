/*
 * Checks how listening TCP sockets are found and traced to the processes that own them. Two
 * parsers are tested on fixed text: one takes ports and inodes from the kernel's socket table, the
 * other takes an inode from the target of a descriptor link. The remaining tests open real sockets
 * on ports chosen by the kernel and expect this process as the owner while it listens, and nobody
 * once the socket is closed or when it is merely connected.
 */
#include "platform/listeners.hpp"

#include <boost/asio.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/processes.hpp"

namespace skymeter::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The column line that heads the kernel's table. It goes in front of the rows in each parser test
// and must not yield a socket itself.
constexpr const char* TABLE_HEADING =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One table line, without its line break, and the sockets expected from it; an empty list means
// that the line is to be dropped.
struct TableRow {
  const char* name;
  const char* line;
  std::vector<ListeningSocket> expected;
};

class ParseTcpTable : public ::testing::TestWithParam<TableRow> {};

TEST_P(ParseTcpTable, KeepsListeningSocketsOnly) {
  const TableRow& row = GetParam();
  const std::vector<ListeningSocket> sockets = parse_tcp_table(std::string(TABLE_HEADING) + row.line + "\n");
  // The sizes must match before the loop, which uses one index for both vectors.
  ASSERT_EQ(sockets.size(), row.expected.size());
  for (std::size_t index = 0; index < sockets.size(); ++index) {
    EXPECT_EQ(sockets[index].port, row.expected[index].port);
    EXPECT_EQ(sockets[index].inode, row.expected[index].inode);
  }
}

// In 0100007F:1F90 the port is hexadecimal: 1F90 is 8080, and 0050 is 80. The fourth field is the
// state, where 0A means listening, 01 established and 06 time-wait. The inode is the tenth field,
// in decimal, and 0 there names no socket. A malformed row is dropped without an exception; 01F90
// would have the same value as 1F90 but is refused for its fifth digit.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseTcpTable,
    ::testing::Values(
        TableRow{"ipv4_loopback_listener",
                 "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 4242 1 "
                 "0000000000000000 100 0 0 10 0",
                 {{8080, 4242}}},
        TableRow{"ipv4_wildcard_listener",
                 "   1: 00000000:0050 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 17 1",
                 {{80, 17}}},
        TableRow{"ipv6_listener",
                 "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A "
                 "00000000:00000000 00:00000000 00000000  1000        0 99 1 0000000000000000 100 0 0 10 0",
                 {{8080, 99}}},
        TableRow{"established_connection_is_no_listener",
                 "   2: 0100007F:1F90 0100007F:BD46 01 00000000:00000000 00:00000000 00000000  1000        0 55 1",
                 {}},
        TableRow{"time_wait_without_inode",
                 "   3: 0100007F:1F90 0100007F:BD46 06 00000000:00000000 03:00000F27 00000000     0        0 0 3",
                 {}},
        TableRow{"listener_without_inode", "   4: 0100007F:1F90 00000000:0000 0A 0:0 00:0 0 1000 0 0 1", {}},
        TableRow{"too_few_fields", "   5: 0100007F:1F90 00000000:0000 0A", {}},
        TableRow{"port_not_hexadecimal", "   6: 0100007F:1G90 00000000:0000 0A 0:0 00:0 0 1000 0 12 1", {}},
        TableRow{"port_longer_than_four_digits", "   7: 0100007F:01F90 00000000:0000 0A 0:0 00:0 0 1000 0 12 1", {}},
        TableRow{"inode_not_decimal", "   8: 0100007F:1F90 00000000:0000 0A 0:0 00:0 0 1000 0 12x 1", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseTcpTable, ReadsEveryLineOfATable) {
  // The last line is an established connection and ends without a line break. The two listeners
  // before it must come out in table order.
  const std::string table = std::string(TABLE_HEADING) +
                            "   0: 0100007F:1F90 00000000:0000 0A 0:0 00:0 0 1000 0 10 1\n"
                            "   1: 0100007F:0050 00000000:0000 0A 0:0 00:0 0 1000 0 11 1\n"
                            "   2: 0100007F:1F90 0100007F:D000 01 0:0 00:0 0 1000 0 12 1";
  const std::vector<ListeningSocket> sockets = parse_tcp_table(table);
  ASSERT_EQ(sockets.size(), 2u);
  EXPECT_EQ(sockets[0].port, 8080);
  EXPECT_EQ(sockets[1].port, 80);
}

struct LinkRow {
  const char* name;
  const char* target;
  std::optional<std::uint64_t> expected;
};

class SocketInode : public ::testing::TestWithParam<LinkRow> {};

TEST_P(SocketInode, ReadsOnlySocketLinks) { EXPECT_EQ(socket_inode(GetParam().target), GetParam().expected); }

// The text must begin with "socket:[", go on with at least one decimal digit and nothing else, and
// end with the bracket. A path that merely contains this form, like /tmp/socket:[1], gives no
// inode.
INSTANTIATE_TEST_SUITE_P(Rows, SocketInode,
                         ::testing::Values(LinkRow{"socket", "socket:[12345]", 12345},
                                           LinkRow{"pipe", "pipe:[12345]", std::nullopt},
                                           LinkRow{"file", "/tmp/socket:[1]", std::nullopt},
                                           LinkRow{"empty_number", "socket:[]", std::nullopt},
                                           LinkRow{"unclosed", "socket:[12", std::nullopt},
                                           LinkRow{"not_a_number", "socket:[1a]", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcpListenerProcessIds, FindsThisProcessListeningOnLoopbackAndForgetsItAfterClosing) {
  boost::asio::io_context context;
  // Declared outside the block so that the same port can be asked about after the acceptor is
  // gone.
  int port = 0;
  {
    // Port 0 lets the kernel pick a free one, and this constructor opens, binds and listens in one
    // go.
    boost::asio::ip::tcp::acceptor acceptor(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    port = acceptor.local_endpoint().port();
    // ElementsAre wants exactly one entry, so a process must not be listed twice or beside
    // another.
    EXPECT_THAT(tcp_listener_process_ids(port), ElementsAre(current_process_id()));
    EXPECT_TRUE(tcp_port_listening(port));
  }
  EXPECT_THAT(tcp_listener_process_ids(port), IsEmpty());
  EXPECT_FALSE(tcp_port_listening(port));
}

TEST(TcpListenerProcessIds, FindsAnIpv6Listener) {
  boost::asio::io_context context;
  boost::system::error_code error;
  boost::asio::ip::tcp::acceptor acceptor(context);
  // Done in separate steps with error codes, each run only if the last succeeded, so that a
  // machine without IPv6 skips the test. The one-step constructor would throw and fail it.
  acceptor.open(boost::asio::ip::tcp::v6(), error);
  if (!error) acceptor.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("::1"), 0), error);
  if (!error) acceptor.listen(boost::asio::socket_base::max_listen_connections, error);
  if (error) GTEST_SKIP() << "no IPv6 loopback here: " << error.message();
  EXPECT_THAT(tcp_listener_process_ids(acceptor.local_endpoint().port()), ElementsAre(current_process_id()));
}

TEST(TcpListenerProcessIds, AConnectedSocketIsNoListenerOfItsPort) {
  boost::asio::io_context context;
  boost::asio::ip::tcp::acceptor acceptor(
      context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  boost::asio::ip::tcp::socket client(context);
  // Completes before accept is called, because the kernel finishes the handshake and queues the
  // connection for the acceptor.
  client.connect(acceptor.local_endpoint());
  boost::asio::ip::tcp::socket served(context);
  acceptor.accept(served);
  // The client's own port appears in the table as a local port too, but in the established state,
  // so it must not count.
  EXPECT_THAT(tcp_listener_process_ids(client.local_endpoint().port()), IsEmpty());
  EXPECT_FALSE(tcp_port_listening(client.local_endpoint().port()));
}

}  // namespace
}  // namespace skymeter::platform
