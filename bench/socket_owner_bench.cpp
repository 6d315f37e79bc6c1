// The cost of finding the owner of a loopback peer's socket, which every request from a loopback
// peer pays: the netlink look-up of the exact address pair, and the /proc/net/tcp fallback with a
// few hundred sockets in the table. Beside it what the accept loop pays for each connection: the
// netlink look-up alone, and for a peer whose socket is gone, whether its address is this machine's.

#include <benchmark/benchmark.h>

#include <boost/asio.hpp>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/files.hpp"
#include "platform/interfaces.hpp"
#include "platform/socket_owner.hpp"

namespace {

namespace asio = boost::asio;
using skymeter::platform::TcpConnectionEnds;

// One accepted loopback connection and, beside it, `others` more that only fill the tables.
struct LoopbackConnections {
  explicit LoopbackConnections(int others) : acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    for (int index = 0; index <= others; ++index) {
      clients.push_back(std::make_unique<asio::ip::tcp::socket>(context));
      clients.back()->connect(acceptor.local_endpoint());
      served.push_back(std::make_unique<asio::ip::tcp::socket>(acceptor.accept()));
    }
    const auto local = served.front()->local_endpoint();
    const auto peer = served.front()->remote_endpoint();
    ends = {{local.address().to_string(), local.port()}, {peer.address().to_string(), peer.port()}};
  }
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> clients;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> served;
  TcpConnectionEnds ends;
};

void BM_PeerOwnerByNetlink(benchmark::State& state) {
  LoopbackConnections connections(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(skymeter::platform::peer_socket_owner(connections.ends));
}
BENCHMARK(BM_PeerOwnerByNetlink)->Arg(0)->Arg(500);

void BM_PeerOwnerByTable(benchmark::State& state) {
  LoopbackConnections connections(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const std::string table = skymeter::platform::read_file("/proc/net/tcp");
    benchmark::DoNotOptimize(skymeter::platform::peer_socket_owner_in_table(table, connections.ends));
  }
}
BENCHMARK(BM_PeerOwnerByTable)->Arg(0)->Arg(500);

void BM_PeerOwnerAtAccept(benchmark::State& state) {
  LoopbackConnections connections(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(skymeter::platform::kernel_peer_socket_owner(connections.ends, std::chrono::milliseconds(20)));
  }
}
BENCHMARK(BM_PeerOwnerAtAccept)->Arg(0)->Arg(500);

// An address of a local route (found by the route alone), and one of no route at all (which the
// interfaces are asked about too).
void BM_AddressPlace(benchmark::State& state) {
  const char* address = state.range(0) == 0 ? "127.0.0.2" : "203.0.113.9";
  for (auto _ : state) benchmark::DoNotOptimize(skymeter::platform::address_place(address));
}
BENCHMARK(BM_AddressPlace)->Arg(0)->Arg(1);

}  // namespace
