/*
 * Checks how the user who owns the far end of a TCP connection is found, first in hand-written
 * rows laid out like /proc/net/tcp, then with live loopback sockets. The live tests get the pair
 * of ends from a small listener, as the server sees them, and ask by up to three routes:
 * peer_socket_owner, kernel_peer_socket_owner and the kernel's table read as text. A connection
 * has to be accepted before its ends are known, and the client socket has to stay open during the
 * look-ups unless its closing is what the test is about.
 */
#include "platform/socket_owner.hpp"

// The test makes a socket of another user with the system calls themselves.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/files.hpp"

namespace skymeter::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* TABLE_HEADING =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// The console's end 127.0.0.1:8080 (1F90) and the peer's end 127.0.0.1:48454 (BD46).
const TcpConnectionEnds LOOPBACK_ENDS{{"127.0.0.1", 8080}, {"127.0.0.1", 48454}};

// One case for the table parser: `ends` is the connection as the server sees it and `lines` are
// the rows put below the heading. `user_id` is compared only when `state` is owned, so the 0 in
// the other cases is a filler and not an expected root user.
struct TableRow {
  const char* name;
  TcpConnectionEnds ends;
  const char* lines;
  PeerSocketState state;
  std::uint32_t user_id;
};

// GoogleTest finds this by argument-dependent look-up, so it has to stay in the namespace of
// TableRow; without it a failure would show the raw bytes of the struct.
void PrintTo(const TableRow& row, std::ostream* out) { *out << row.name; }

class OwnerInTable : public ::testing::TestWithParam<TableRow> {};

TEST_P(OwnerInTable, FindsThePeersOwnSocket) {
  const TableRow& row = GetParam();
  const PeerSocketOwner owner = peer_socket_owner_in_table(std::string(TABLE_HEADING) + row.lines, row.ends);
  EXPECT_EQ(owner.state, row.state);
  if (row.state == PeerSocketState::owned) {
    EXPECT_EQ(owner.user_id, row.user_id);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OwnerInTable,
    ::testing::Values(
        TableRow{"peer_socket",
                 LOOPBACK_ENDS,
                 "   0: 0100007F:1F90 0100007F:BD46 01 00000000:00000000 00:00000000 00000000     0        0 111 1\n"
                 "   1: 0100007F:BD46 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 222 1\n",
                 PeerSocketState::owned, 1001},
        TableRow{"only_the_consoles_own_end", LOOPBACK_ENDS,
                 "   0: 0100007F:1F90 0100007F:BD46 01 00000000:00000000 00:00000000 00000000     0        0 111 1\n",
                 PeerSocketState::not_found, 0},
        TableRow{"time_wait", LOOPBACK_ENDS,
                 "   1: 0100007F:BD46 0100007F:1F90 06 00000000:00000000 03:00000F27 00000000     0        0 0 3\n",
                 PeerSocketState::ownerless, 0},
        TableRow{"closed_by_its_program", LOOPBACK_ENDS,
                 "   1: 0100007F:BD46 0100007F:1F90 05 00000000:00000000 00:00000000 00000000     0        0 0 1\n",
                 PeerSocketState::ownerless, 0},
        TableRow{"mapped_ipv6_socket", LOOPBACK_ENDS,
                 "   0: 0000000000000000FFFF00000100007F:BD46 0000000000000000FFFF00000100007F:1F90 01 "
                 "00000000:00000000 00:00000000 00000000  1002        0 333 1\n",
                 PeerSocketState::owned, 1002},
        TableRow{"ipv6_loopback",
                 {{"::1", 8080}, {"::1", 48454}},
                 "   0: 00000000000000000000000001000000:BD46 00000000000000000000000001000000:1F90 01 "
                 "00000000:00000000 00:00000000 00000000  1003        0 444 1\n",
                 PeerSocketState::owned, 1003},
        TableRow{"other_address", {{"127.0.0.1", 8080}, {"127.0.0.2", 48454}},
                 "   1: 0100007F:BD46 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 222 1\n",
                 PeerSocketState::not_found, 0},
        TableRow{"malformed_lines", LOOPBACK_ENDS,
                 "   1: 0100007F:BD46 0100007F:1F90 01\n"
                 "   1: 0100007F:BD46 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  x 0 222 1\n",
                 PeerSocketState::not_found, 0},
        TableRow{"not_addresses", {{"console", 8080}, {"peer", 48454}},
                 "   1: 0100007F:BD46 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001        0 222 1\n",
                 PeerSocketState::not_found, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A listener on 127.0.0.1 and the ends of connections accepted from it, as the server sees them.
class LoopbackListener {
 public:
  // Port 0 lets the kernel pick a free port, so tests running side by side do not collide; port()
  // reads back the one it chose.
  LoopbackListener() : acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // Blocks until a connection is waiting. The kernel finishes the handshake for a listening socket
  // by itself, so a test can connect first and accept afterwards on the same thread. The accepted
  // socket is kept in served_, because destroying it here would close the server's end before the
  // owner is looked up. The result holds the server's own end first and the peer's second.
  TcpConnectionEnds accept() {
    served_.push_back(std::make_unique<asio::ip::tcp::socket>(acceptor_.accept()));
    const auto local = served_.back()->local_endpoint();
    const auto peer = served_.back()->remote_endpoint();
    return {{local.address().to_string(), local.port()}, {peer.address().to_string(), peer.port()}};
  }

  asio::io_context& context() { return context_; }

 private:
  // Declared first because members are built in this order and destroyed in reverse: the acceptor
  // and the served sockets need a living context at both moments.
  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> served_;
};

TEST(PeerSocketOwner, ALoopbackClientOfThisProcessIsOwnedByItsUser) {
  LoopbackListener listener;
  asio::ip::tcp::socket client(listener.context());
  client.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), listener.port()));
  const TcpConnectionEnds ends = listener.accept();

  const PeerSocketOwner owner = peer_socket_owner(ends);
  EXPECT_EQ(owner.state, PeerSocketState::owned);
  // Client and listener share this process, so the expected owner is the user the test runs as,
  // whoever that is.
  EXPECT_EQ(owner.user_id, effective_user_id());
  const PeerSocketOwner quick = kernel_peer_socket_owner(ends, 20ms);
  EXPECT_EQ(quick.state, PeerSocketState::owned);
  EXPECT_EQ(quick.user_id, effective_user_id());
  // The kernel's table says the same as its diagnostics.
  const PeerSocketOwner listed = peer_socket_owner_in_table(read_file("/proc/net/tcp"), ends);
  EXPECT_EQ(listed.state, PeerSocketState::owned);
  EXPECT_EQ(listed.user_id, effective_user_id());
}

TEST(PeerSocketOwner, APairWithoutSocketIsNotFound) {
  LoopbackListener listener;
  // The listener is real but no connection joins it to port 1, so a look-up that matched on the
  // listener's port alone would be caught here.
  const TcpConnectionEnds ends{{"127.0.0.1", listener.port()}, {"127.0.0.1", 1}};
  EXPECT_EQ(peer_socket_owner(ends).state, PeerSocketState::not_found);
  EXPECT_EQ(kernel_peer_socket_owner(ends, 20ms).state, PeerSocketState::not_found);
  // Texts that are no addresses have to give not_found as well, not an exception.
  EXPECT_EQ(peer_socket_owner({{"bad", 1}, {"bad", 2}}).state, PeerSocketState::not_found);
}

TEST(PeerSocketOwner, AClientThatResetsLeavesNoSocketToFind) {
  LoopbackListener listener;
  asio::ip::tcp::socket client(listener.context());
  client.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), listener.port()));
  const TcpConnectionEnds ends = listener.accept();
  // A linger time of zero makes close() reset the connection and drop the socket at once. With an
  // ordinary close it would remain in a closing state, and the two look-ups could find something.
  client.set_option(asio::socket_base::linger(true, 0));
  client.close();
  EXPECT_EQ(peer_socket_owner(ends).state, PeerSocketState::not_found);
  EXPECT_EQ(kernel_peer_socket_owner(ends, 20ms).state, PeerSocketState::not_found);
}

TEST(PeerSocketOwner, AClosedClientIsOwnedByNobody) {
  LoopbackListener listener;
  auto client = std::make_unique<asio::ip::tcp::socket>(listener.context());
  client->connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), listener.port()));
  const TcpConnectionEnds ends = listener.accept();
  // An ordinary close sends a FIN, and as the served end stays open the client's socket waits in a
  // closing state. Both ownerless and not_found satisfy the check below.
  client->close();
  // Closed, the socket lingers without a descriptor (the kernel would call it root's).
  EXPECT_NE(peer_socket_owner(ends).state, PeerSocketState::owned);
}

TEST(PeerSocketOwner, ASocketOfAnotherUserIsOwnedByThatUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a socket of another user";
  LoopbackListener listener;
  const unsigned short port = listener.port();
  // Two pipes put the processes in step: a byte on `ready` says that the child has connected, and
  // `release` keeps the child, and so its socket, alive until the parent has done its look-ups.
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here on: the child of a threaded process.
    ::close(ready[0]);
    ::close(release[1]);
    // The group goes first, because after setuid() the process is no longer root and may not
    // change its group. _exit() leaves without running the exit handlers and flushing the output
    // buffers that fork() copied from the parent.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
    char byte = 1;
    if (::write(ready[1], &byte, 1) != 1) ::_exit(3);
    // No byte is ever sent on this pipe: the read returns 0 when the parent closes its end. That
    // works only because the child closed its own copy of release[1] above; with that copy open,
    // the read would wait for ever.
    if (::read(release[0], &byte, 1) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char byte = 0;
  // The parent has closed its copy of ready[1], so a child that exits early makes this read return
  // 0 and the test fails instead of hanging.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  const TcpConnectionEnds ends = listener.accept();
  const PeerSocketOwner owner = peer_socket_owner(ends);
  const PeerSocketOwner quick = kernel_peer_socket_owner(ends, 20ms);
  const PeerSocketOwner listed = peer_socket_owner_in_table(read_file("/proc/net/tcp"), ends);
  ::close(release[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(owner.state, PeerSocketState::owned);
  EXPECT_EQ(owner.user_id, 65534u);
  EXPECT_EQ(quick.state, PeerSocketState::owned);
  EXPECT_EQ(quick.user_id, 65534u);
  EXPECT_EQ(listed.state, PeerSocketState::owned);
  EXPECT_EQ(listed.user_id, 65534u);
}

}  // namespace
}  // namespace skymeter::platform
