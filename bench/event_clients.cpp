// The helper of bench/events.sh, built by that script. As "event_clients engine ..." it is an
// engine that answers the probes and then prints stamped lines at a fixed rate; as
// "event_clients streams" it follows event streams of the console and reports how late each
// stamped line arrived; as "event_clients late" it measures how long a new client with since=0
// takes to receive the whole event ring.

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t wall_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long environment_number(const char* name, long fallback) {
  const char* value = std::getenv(name);
  return value ? std::atol(value) : fallback;
}

// The engine: every line carries its sequence number and the wall-clock time it was written.
int run_engine(int argc, char** argv) {
  for (int index = 2; index < argc; ++index) {
    if (std::strcmp(argv[index], "--version") == 0 || std::strcmp(argv[index], "--help") == 0) {
      std::puts("iperf 3.12 (bench engine)");
      return 0;
    }
  }
  const long rate = environment_number("FAKE_ENGINE_RATE", 2000);
  const long seconds = environment_number("FAKE_ENGINE_SECONDS", 20);
  const long total = rate * seconds;
  const auto start = Clock::now();
  char line[128];
  for (long sequence = 0; sequence < total; ++sequence) {
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(sequence * 1000000000LL / rate));
    const int length = std::snprintf(line, sizeof line, "bench-line %ld %lld\n", sequence,
                                     static_cast<long long>(wall_nanoseconds()));
    std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
    std::fflush(stdout);
  }
  return 0;
}

// Reads one event stream, calling `on_event` with each event's type and data line.
template <typename OnEvent>
void follow_stream(unsigned short port, const std::string& target, OnEvent on_event) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string buffer;
  bool head_done = false;
  char piece[65536];
  while (true) {
    boost::system::error_code error;
    const std::size_t count = socket.read_some(asio::buffer(piece), error);
    if (error) return;
    buffer.append(piece, count);
    std::size_t position = 0;
    if (!head_done) {
      const std::size_t head_end = buffer.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      head_done = true;
      position = head_end + 4;
    }
    while (true) {
      const std::size_t end = buffer.find("\n\n", position);
      if (end == std::string::npos) break;
      const std::string_view block(buffer.data() + position, end - position);
      position = end + 2;
      const std::size_t event_at = block.find("\nevent: ");
      const std::size_t data_at = block.find("\ndata: ");
      if (event_at == std::string_view::npos || data_at == std::string_view::npos) continue;
      const std::string_view event = block.substr(event_at + 8, data_at - event_at - 8);
      if (!on_event(event, block.substr(data_at + 7))) return;
    }
    buffer.erase(0, position);
  }
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5));
  return values[index];
}

// Opens `count` streams, follows each until the last stamped line, and prints the delays. The
// script starts the run once the streams are open.
int run_streams(unsigned short port, int count, long total_lines) {
  std::mutex mutex;
  std::vector<double> delays_ms;
  std::vector<long> received(static_cast<std::size_t>(count), 0);
  std::vector<std::thread> clients;
  for (int client = 0; client < count; ++client) {
    clients.emplace_back([&, client] {
      std::vector<double> mine;
      mine.reserve(static_cast<std::size_t>(total_lines));
      follow_stream(port, "/api/events", [&](std::string_view event, std::string_view data) {
        if (event != "raw") return true;
        const std::size_t marker = data.find("bench-line ");
        if (marker == std::string_view::npos) return true;
        long sequence = 0;
        long long stamp = 0;
        std::sscanf(std::string(data.substr(marker)).c_str(), "bench-line %ld %lld", &sequence, &stamp);
        mine.push_back(static_cast<double>(wall_nanoseconds() - stamp) / 1e6);
        return sequence + 1 < total_lines;
      });
      std::lock_guard hold(mutex);
      received[static_cast<std::size_t>(client)] = static_cast<long>(mine.size());
      delays_ms.insert(delays_ms.end(), mine.begin(), mine.end());
    });
  }
  for (auto& thread : clients) thread.join();
  const long fewest = *std::min_element(received.begin(), received.end());
  std::printf("streams: %d, lines per stream: %ld (fewest received: %ld)\n", count, total_lines, fewest);
  std::printf("line to raw event: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", percentile(delays_ms, 0.50),
              percentile(delays_ms, 0.99), percentile(delays_ms, 1.0));
  std::printf("P99_MS=%.3f\n", percentile(delays_ms, 0.99));
  return fewest == total_lines ? 0 : 1;
}

// A new client from position 0: the time until the last event of the ring has arrived.
int run_late(unsigned short port, long ring_events) {
  const auto start = Clock::now();
  long events = 0;
  follow_stream(port, "/api/events?since=0", [&](std::string_view, std::string_view) { return ++events < ring_events; });
  const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("late client: %ld events in %.2f ms\n", events, elapsed_ms);
  std::printf("LATE_MS=%.3f\n", elapsed_ms);
  return events == ring_events ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "engine") return run_engine(argc, argv);
  if (argc >= 5 && std::string(argv[1]) == "streams") {
    return run_streams(static_cast<unsigned short>(std::atoi(argv[2])), std::atoi(argv[3]), std::atol(argv[4]));
  }
  if (argc >= 4 && std::string(argv[1]) == "late") {
    return run_late(static_cast<unsigned short>(std::atoi(argv[2])), std::atol(argv[3]));
  }
  std::cerr << "usage: event_clients streams PORT COUNT LINES | event_clients late PORT RING_EVENTS\n";
  return 2;
}
