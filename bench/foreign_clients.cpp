// The helper of bench/foreign.sh, built by that script; run as another user for the first two.
//
//   foreign_clients reset ADDRESS PORT COUNT
//     sends a whole PUT /api/config (setting iperf3_binary) on each of COUNT connections to
//     ADDRESS:PORT and resets each one at once (SO_LINGER 0), before the console can read it.
//
//   foreign_clients hold ADDRESS PORT COUNT SECONDS
//     keeps COUNT idle connections to ADDRESS:PORT open for SECONDS, opening again each one the
//     console drops (at most 100 every 10 ms), and says how many it opened in all.
//
//   foreign_clients probe ADDRESS PORT COUNT
//     COUNT requests GET /api/health, 20 ms apart, each on its own connection: how many were served
//     (200) within 1 s, and the slowest.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client_sockets.hpp"

namespace {

int run_reset(const char* address, int port, int count) {
  const sockaddr_in to = target(address, port);
  const std::string body = "{\"iperf3_binary\":\"/nonexistent/foreign-engine\",\"domains\":[],\"single_instance_enabled\":false}";
  const std::string request = "PUT /api/config HTTP/1.1\r\nHost: " + std::string(address) + ":" + std::to_string(port) +
                              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
  int connected = 0;
  for (int index = 0; index < count; ++index) {
    const int socket = connect_to(to);
    if (socket < 0) continue;
    ++connected;
    send_all(socket, request);
    const linger reset{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(socket);
  }
  std::printf("RESET_SENT=%d\n", connected);
  return connected == count ? 0 : 1;
}

int run_hold(const char* address, int port, int count, double seconds) {
  raise_open_file_limit();
  const sockaddr_in to = target(address, port);
  std::vector<pollfd> held(static_cast<std::size_t>(count), pollfd{-1, POLLRDHUP, 0});
  long opened = 0;
  for (pollfd& entry : held) {
    entry.fd = connect_to(to);
    if (entry.fd >= 0) ++opened;
  }
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    ::poll(held.data(), held.size(), 10);
    int reopened = 0;
    for (pollfd& entry : held) {
      const bool dropped = entry.fd >= 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
      entry.revents = 0;
      if ((!dropped && entry.fd >= 0) || reopened == 100) continue;
      if (entry.fd >= 0) ::close(entry.fd);
      entry.fd = connect_to(to);
      ++reopened;
      if (entry.fd >= 0) ++opened;
    }
  }
  std::printf("HELD_OPENED=%ld\n", opened);
  return 0;
}

// The time of one request in milliseconds when it was served within 1 s, else a negative number.
double timed_health_request(const sockaddr_in& to, const std::string& request) {
  const auto started = Clock::now();
  const auto deadline = started + std::chrono::seconds(1);
  std::string reply;
  const int socket = connect_to(to);
  if (socket >= 0 && send_all(socket, request)) {
    char buffer[16384];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd entry{socket, POLLIN, 0};
      if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) break;
      const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(count));
    }
  }
  if (socket >= 0) ::close(socket);
  const double taken = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  return reply.rfind("HTTP/1.0 200 ", 0) == 0 && Clock::now() <= deadline ? taken : -taken;
}

int run_probe(const char* address, int port, int count) {
  const sockaddr_in to = target(address, port);
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: " + std::string(address) + ":" + std::to_string(port) + "\r\n\r\n";
  int served = 0;
  double slowest = 0;
  for (int index = 0; index < count; ++index) {
    const double taken = timed_health_request(to, request);
    if (taken >= 0) ++served;
    slowest = std::max(slowest, taken < 0 ? -taken : taken);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::printf("PROBES_SERVED=%d of %d\nPROBE_SLOWEST_MS=%.2f\n", served, count, slowest);
  return served == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "reset" && argc == 5) return run_reset(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "hold" && argc == 6) return run_hold(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
  if (mode == "probe" && argc == 5) return run_probe(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr,
               "usage: foreign_clients reset ADDRESS PORT COUNT | hold ADDRESS PORT COUNT SECONDS | "
               "probe ADDRESS PORT COUNT\n");
  return 2;
}
