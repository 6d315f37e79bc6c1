// The helper of bench/floods.sh, built by that script.
//
//   flood_clients idle PORT COUNT PROBES
//     opens COUNT connections that never finish a request (half send nothing, half stop in the
//     middle of their heads), then times PROBES requests of a normal client (GET /api/health, one
//     connection each, one after the other) beside them, and again after closing them.
//
//   flood_clients stalled PORT COUNT PATH PID
//     opens COUNT connections that each ask for PATH and never read a byte, and follows until the
//     console has dropped them all: the time to the first and the last drop, and now and then the
//     console's resident memory and threads (process PID) and the kernel's TCP memory from
//     /proc/net/sockstat. Each dropped connection is closed here at once, so that its memory goes too.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_sockets.hpp"

namespace {

double milliseconds_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// A connection to the console on 127.0.0.1.
int connect_to(int port) { return ::connect_to(target("127.0.0.1", port)); }

// Whether the console has closed or reset the connection, seen without reading from it.
bool dropped(int socket) {
  pollfd entry{socket, POLLRDHUP, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One normal request; its time in milliseconds, or a negative number when it failed.
double timed_health_request(int port) {
  const auto started = Clock::now();
  const int socket = connect_to(port);
  if (socket < 0) return -1;
  const std::string request = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::string reply;
  if (send_all(socket, request)) {
    char buffer[16384];
    while (true) {
      const ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      reply.append(buffer, static_cast<std::size_t>(count));
    }
  }
  ::close(socket);
  if (reply.rfind("HTTP/1.0 200 ", 0) != 0) return -1;
  return milliseconds_since(started);
}

struct Timings {
  double median = 0;
  double slowest = 0;
  int failed = 0;
};

Timings probe(int port, int count) {
  std::vector<double> times;
  Timings timings;
  for (int index = 0; index < count; ++index) {
    const double time = timed_health_request(port);
    if (time < 0) {
      ++timings.failed;
    } else {
      times.push_back(time);
    }
  }
  std::sort(times.begin(), times.end());
  if (!times.empty()) {
    timings.median = times[times.size() / 2];
    timings.slowest = times.back();
  }
  return timings;
}

std::string field_after(const std::string& text, const std::string& name) {
  const std::size_t found = text.find(name);
  if (found == std::string::npos) return "?";
  std::istringstream rest(text.substr(found + name.size()));
  std::string value;
  rest >> value;
  return value;
}

std::string read_all(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The console's resident memory and threads, and the kernel's memory for TCP sockets.
std::string usage(int pid) {
  const std::string status = read_all("/proc/" + std::to_string(pid) + "/status");
  const std::string sockstat = read_all("/proc/net/sockstat");
  const std::string tcp = sockstat.substr(std::min(sockstat.find("TCP:"), sockstat.size()));
  const std::string pages = field_after(tcp, " mem ");
  const long megabytes = pages == "?" ? -1 : std::atol(pages.c_str()) * 4096 / (1024 * 1024);
  return "console RSS " + field_after(status, "VmRSS:") + " kB, threads " + field_after(status, "Threads:") +
         ", kernel TCP memory " + std::to_string(megabytes) + " MB";
}

int run_idle(int port, int count, int probes) {
  raise_open_file_limit();
  const Timings before = probe(port, probes);
  std::printf("normal client alone: median %.2f ms, slowest %.2f ms, failed %d of %d\n", before.median,
              before.slowest, before.failed, probes);
  std::vector<int> idle;
  const std::string partial = "GET /api/health HTTP/1.1\r\nHost: 127";
  const auto opening = Clock::now();
  for (int index = 0; index < count; ++index) {
    const int socket = connect_to(port);
    if (socket < 0) {
      std::printf("connection %d could not be opened: %s\n", index, std::strerror(errno));
      break;
    }
    if (index % 2 == 1) send_all(socket, partial);
    idle.push_back(socket);
  }
  std::printf("%zu idle connections opened in %.0f ms\n", idle.size(), milliseconds_since(opening));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const Timings beside = probe(port, probes);
  int still_open = 0;
  for (int socket : idle) still_open += dropped(socket) ? 0 : 1;
  std::printf("normal client beside them: median %.2f ms, slowest %.2f ms, failed %d of %d\n", beside.median,
              beside.slowest, beside.failed, probes);
  std::printf("idle connections still open: %d of %zu\n", still_open, idle.size());
  for (int socket : idle) ::close(socket);
  std::printf("IDLE_OPEN=%d\nPROBE_MEDIAN_MS=%.2f\nPROBE_SLOWEST_MS=%.2f\nPROBE_FAILED=%d\n", still_open, beside.median,
              beside.slowest, beside.failed);
  return beside.failed == 0 && still_open == static_cast<int>(idle.size()) ? 0 : 1;
}

int run_stalled(int port, int count, const std::string& path, int pid) {
  raise_open_file_limit();
  std::printf("before: %s\n", usage(pid).c_str());
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  std::vector<int> open;
  const auto started = Clock::now();
  for (int index = 0; index < count; ++index) {
    const int socket = connect_to(port);
    if (socket < 0 || !send_all(socket, request)) {
      std::printf("connection %d could not be opened: %s\n", index, std::strerror(errno));
      break;
    }
    open.push_back(socket);
  }
  const std::size_t opened = open.size();
  std::printf("%zu connections that never read opened in %.0f ms\n", opened, milliseconds_since(started));
  double first_drop = -1;
  double last_drop = -1;
  auto next_report = started + std::chrono::seconds(5);
  bool probed = false;
  while (!open.empty() && Clock::now() - started < std::chrono::seconds(90)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto socket = open.begin(); socket != open.end();) {
      if (dropped(*socket)) {
        ::close(*socket);
        socket = open.erase(socket);
        last_drop = milliseconds_since(started) / 1000;
        if (first_drop < 0) first_drop = last_drop;
      } else {
        ++socket;
      }
    }
    if (!probed && Clock::now() - started > std::chrono::seconds(10)) {
      probed = true;
      std::printf("at %.0f s a normal client took %.2f ms\n", milliseconds_since(started) / 1000,
                  timed_health_request(port));
    }
    if (Clock::now() >= next_report) {
      next_report += std::chrono::seconds(5);
      std::printf("at %.0f s: %zu still open; %s\n", milliseconds_since(started) / 1000, open.size(), usage(pid).c_str());
    }
  }
  std::printf("dropped %zu of %zu: the first after %.1f s, the last after %.1f s\n", opened - open.size(), opened,
              first_drop, last_drop);
  for (int socket : open) ::close(socket);
  // Threads without a connection end after a while of their own; the memory goes at once.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::printf("3 s after: %s\n", usage(pid).c_str());
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("13 s after: %s\n", usage(pid).c_str());
  std::printf("DROPPED=%zu\nOPENED=%zu\nLAST_DROP_S=%.1f\n", opened - open.size(), opened, last_drop);
  return open.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "idle" && argc == 5) return run_idle(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  if (mode == "stalled" && argc == 6) {
    return run_stalled(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
  }
  std::fprintf(stderr, "usage: flood_clients idle PORT COUNT PROBES | stalled PORT COUNT PATH PID\n");
  return 2;
}
