// The helper of bench/events.sh, built by that script.
//
// "event_clients engine ..." is an engine that answers the probes and then prints iPerf 3 interval
// lines at a fixed rate, each of which the console's parser turns into a metric; it writes the wall
// time of every line to the file FAKE_ENGINE_STAMPS when it ends. "event_clients streams ..." follows
// event streams of the console through one run and reports how late the "raw" and "metric" events
// of every line arrived, and how long the console took to read the engine's output.
// "event_clients late ..." measures how long a new client with since=0 takes to receive the whole
// event ring. "event_clients backlog ..." has many clients replay the whole ring at once and leave.

#include <boost/asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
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

// The engine: line k is the interval from k to k+1 seconds of stream 5, so both the line and the
// metric parsed from it tell which line it was.
int run_engine(int argc, char** argv) {
  for (int index = 2; index < argc; ++index) {
    if (std::strcmp(argv[index], "--version") == 0) {
      std::puts("iperf 3.12 (bench engine)");
      return 0;
    }
    if (std::strcmp(argv[index], "--help") == 0) {
      std::puts("Usage: iperf3 [-s|-c host] [options]\n"
                "  -R, --reverse             run in reverse mode (server sends, client receives)\n"
                "  --bidir                   run in bidirectional mode.\n"
                "  --forceflush              force flushing output at every interval");
      return 0;
    }
  }
  const long rate = environment_number("FAKE_ENGINE_RATE", 2000);
  const long seconds = environment_number("FAKE_ENGINE_SECONDS", 10);
  const char* stamps_path = std::getenv("FAKE_ENGINE_STAMPS");
  const long total = rate * seconds;
  std::vector<std::int64_t> stamps(static_cast<std::size_t>(total), 0);
  std::fputs("Connecting to host 127.0.0.1, port 5201\n"
             "[  5] local 127.0.0.1 port 55364 connected to 127.0.0.1 port 5201\n"
             "[ ID] Interval           Transfer     Bitrate         Retr  Cwnd\n",
             stdout);
  std::fflush(stdout);
  const auto start = Clock::now();
  char line[160];
  for (long sequence = 0; sequence < total; ++sequence) {
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(sequence * 1000000000LL / rate));
    const int length =
        std::snprintf(line, sizeof line, "[  5] %6.2f-%-6.2f  sec   %ld MBytes  %ld Mbits/sec    %ld    767 KBytes       \n",
                      static_cast<double>(sequence), static_cast<double>(sequence + 1), 800 + sequence % 100,
                      6700 + sequence % 800, sequence % 3);
    stamps[static_cast<std::size_t>(sequence)] = wall_nanoseconds();
    std::fwrite(line, 1, static_cast<std::size_t>(length), stdout);
    std::fflush(stdout);
  }
  std::printf("- - - - - - - - - - - - - - - - - - - - - - - - -\n"
              "[ ID] Interval           Transfer     Bitrate         Retr\n"
              "[  5]   0.00-%.2f  sec  %ld MBytes  7.09 Gbits/sec    0             sender\n"
              "[  5]   0.00-%.2f  sec  %ld MBytes  7.09 Gbits/sec                  receiver\n\n"
              "iperf Done.\n",
              static_cast<double>(total), 850 * total, static_cast<double>(total), 850 * total);
  std::fflush(stdout);
  if (stamps_path != nullptr) {
    const std::string partial = std::string(stamps_path) + ".partial";
    {
      std::ofstream out(partial, std::ios::binary);
      out.write(reinterpret_cast<const char*>(stamps.data()),
                static_cast<std::streamsize>(stamps.size() * sizeof(std::int64_t)));
    }
    std::rename(partial.c_str(), stamps_path);
  }
  return 0;
}

// Reads one event stream, calling `on_head` once the reply head is in and `on_event` with each
// event's type and data line until it returns false.
template <typename OnHead, typename OnEvent>
void follow_stream(unsigned short port, const std::string& target, OnHead on_head, OnEvent on_event) {
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  const std::string request =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  asio::write(socket, asio::buffer(request));
  std::string buffer;
  bool head_done = false;
  std::vector<char> piece(1 << 16);
  while (true) {
    boost::system::error_code error;
    const std::size_t count = socket.read_some(asio::buffer(piece), error);
    if (error) return;
    buffer.append(piece.data(), count);
    std::size_t position = 0;
    if (!head_done) {
      const std::size_t head_end = buffer.find("\r\n\r\n");
      if (head_end == std::string::npos) continue;
      head_done = true;
      position = head_end + 4;
      on_head();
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

// The engine line an event's data carries ("line" of a raw event, "raw_line" of a metric), as the
// line's number; -1 for any other line.
long line_number(std::string_view data) {
  const std::size_t marker = data.find("[  5] ");
  if (marker == std::string_view::npos) return -1;
  if (data.find("sender") != std::string_view::npos || data.find("receiver") != std::string_view::npos) return -1;
  const std::string rest(data.substr(marker + 6, 32));
  char* end = nullptr;
  const double start = std::strtod(rest.c_str(), &end);
  if (end == rest.c_str() || *end != '-') return -1;
  return std::lround(start);
}

double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(fraction * (values.size() - 1) + 0.5));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end());
  return values[index];
}

std::vector<std::int64_t> read_stamps(const std::string& path, long lines) {
  // The engine writes the file once its output has ended, which is about when the last event arrives.
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < give_up) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::vector<std::int64_t> stamps(static_cast<std::size_t>(lines), 0);
      in.read(reinterpret_cast<char*>(stamps.data()), static_cast<std::streamsize>(stamps.size() * sizeof(std::int64_t)));
      if (in.gcount() == static_cast<std::streamsize>(stamps.size() * sizeof(std::int64_t))) return stamps;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Opens `count` streams after event `since`, writes `ready_path` once all are open (the script then
// starts the run), follows each until the run's "complete" event, and prints the delays.
int run_streams(unsigned short port, int count, long since, long lines, const std::string& stamps_path,
                const std::string& ready_path) {
  struct Arrivals {
    std::vector<std::int64_t> raw;
    std::vector<std::int64_t> metric;
  };
  std::vector<Arrivals> arrivals(static_cast<std::size_t>(count));
  std::atomic<int> open{0};
  std::vector<std::thread> clients;
  for (int client = 0; client < count; ++client) {
    clients.emplace_back([&, client] {
      Arrivals& mine = arrivals[static_cast<std::size_t>(client)];
      mine.raw.assign(static_cast<std::size_t>(lines), 0);
      mine.metric.assign(static_cast<std::size_t>(lines), 0);
      follow_stream(
          port, "/api/events?since=" + std::to_string(since),
          [&] {
            if (open.fetch_add(1) + 1 == count) std::ofstream(ready_path) << "ready\n";
          },
          [&](std::string_view event, std::string_view data) {
            const std::int64_t now = wall_nanoseconds();
            if (event == "complete") return false;
            std::vector<std::int64_t>* slots = event == "raw" ? &mine.raw : event == "metric" ? &mine.metric : nullptr;
            if (slots == nullptr) return true;
            const long number = line_number(data);
            if (number >= 0 && number < lines && (*slots)[static_cast<std::size_t>(number)] == 0) {
              (*slots)[static_cast<std::size_t>(number)] = now;
            }
            return true;
          });
    });
  }
  for (auto& thread : clients) thread.join();
  const std::vector<std::int64_t> stamps = read_stamps(stamps_path, lines);
  if (stamps.empty()) {
    std::fprintf(stderr, "the engine wrote no line times to %s\n", stamps_path.c_str());
    return 1;
  }

  std::vector<double> all;
  std::vector<double> raw_delays;
  std::vector<double> metric_delays;
  all.reserve(static_cast<std::size_t>(count * lines * 2));
  long fewest = lines * 2;
  std::int64_t first_last_line = std::numeric_limits<std::int64_t>::max();
  for (const Arrivals& client : arrivals) {
    long received = 0;
    for (long number = 0; number < lines; ++number) {
      const auto index = static_cast<std::size_t>(number);
      for (const auto* slots : {&client.raw, &client.metric}) {
        if ((*slots)[index] == 0) continue;
        const double delay = static_cast<double>((*slots)[index] - stamps[index]) / 1e6;
        all.push_back(delay);
        (slots == &client.raw ? raw_delays : metric_delays).push_back(delay);
        ++received;
      }
    }
    fewest = std::min(fewest, received);
    if (client.raw.back() != 0) first_last_line = std::min(first_last_line, client.raw.back());
  }
  const double engine_s = static_cast<double>(stamps.back() - stamps.front()) / 1e9;
  const double read_s = first_last_line == std::numeric_limits<std::int64_t>::max()
                            ? std::numeric_limits<double>::quiet_NaN()
                            : static_cast<double>(first_last_line - stamps.front()) / 1e9;
  const double p50 = percentile(all, 0.50);
  const double p99 = percentile(all, 0.99);
  const double worst = percentile(all, 1.0);
  std::printf("%d client(s): %ld lines, each giving a raw and a metric event; fewest received by a client: %ld of %ld\n",
              count, lines, fewest, lines * 2);
  std::printf("  delivery: p50 %.2f ms, p99 %.2f ms (raw %.2f, metric %.2f), max %.2f ms\n", p50, p99,
              percentile(raw_delays, 0.99), percentile(metric_delays, 0.99), worst);
  std::printf("  engine printed its lines in %.3f s; the last line reached the first client %.3f s after the first was printed\n",
              engine_s, read_s);
  std::printf("P99_MS=%.3f\nREAD_S=%.3f\nENGINE_S=%.3f\nFEWEST=%ld\n", p99, read_s, engine_s, fewest);
  return fewest == lines * 2 ? 0 : 1;
}

// A new client from position 0: the time until the last event of the ring has arrived.
int run_late(unsigned short port, long ring_events) {
  const auto start = Clock::now();
  long events = 0;
  follow_stream(
      port, "/api/events?since=0", [] {}, [&](std::string_view, std::string_view) { return ++events < ring_events; });
  const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("late client: %ld events in %.2f ms\n", events, elapsed_ms);
  std::printf("LATE_MS=%.3f\n", elapsed_ms);
  return events == ring_events ? 0 : 1;
}

// `count` clients connect, then all ask at once for the stream from position 0, read it until the
// event `newest` has come and leave; prints the bytes of one replay and how long the slowest took.
int run_backlog(unsigned short port, int count, long newest) {
  std::atomic<int> connected{0};
  std::atomic<bool> go{false};
  std::atomic<int> complete{0};
  std::vector<std::size_t> bytes(static_cast<std::size_t>(count), 0);
  const std::string marker = "id: " + std::to_string(newest) + "\n";
  std::vector<std::thread> clients;
  for (int client = 0; client < count; ++client) {
    clients.emplace_back([&, client] {
      asio::io_context context;
      asio::ip::tcp::socket socket(context);
      socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      connected.fetch_add(1);
      while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const std::string request =
          "GET /api/events?since=0 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
      asio::write(socket, asio::buffer(request));
      std::string tail;
      std::vector<char> piece(1 << 16);
      std::size_t received = 0;
      while (true) {
        boost::system::error_code error;
        const std::size_t got = socket.read_some(asio::buffer(piece), error);
        if (error) break;
        received += got;
        // Only the last few bytes can still hold the start of the marker.
        tail.append(piece.data(), got);
        if (tail.find(marker) != std::string::npos) {
          complete.fetch_add(1);
          break;
        }
        if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
      }
      bytes[static_cast<std::size_t>(client)] = received;
    });
  }
  while (connected.load() < count) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto start = Clock::now();
  go = true;
  for (auto& thread : clients) thread.join();
  const double elapsed_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const std::size_t most = *std::max_element(bytes.begin(), bytes.end());
  std::printf("%d clients replayed the ring (%zu bytes each, head included) in %.0f ms; %d reached event %ld\n", count,
              most, elapsed_ms, complete.load(), newest);
  std::printf("REPLAY_BYTES=%zu\nCOMPLETE=%d\n", most, complete.load());
  return complete.load() == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "engine") return run_engine(argc, argv);
  if (argc >= 8 && std::string(argv[1]) == "streams") {
    return run_streams(static_cast<unsigned short>(std::atoi(argv[2])), std::atoi(argv[3]), std::atol(argv[4]),
                       std::atol(argv[5]), argv[6], argv[7]);
  }
  if (argc >= 4 && std::string(argv[1]) == "late") {
    return run_late(static_cast<unsigned short>(std::atoi(argv[2])), std::atol(argv[3]));
  }
  if (argc >= 5 && std::string(argv[1]) == "backlog") {
    return run_backlog(static_cast<unsigned short>(std::atoi(argv[2])), std::atoi(argv[3]), std::atol(argv[4]));
  }
  std::cerr << "usage: event_clients streams PORT COUNT SINCE LINES STAMPS_FILE READY_FILE"
               " | event_clients late PORT RING_EVENTS | event_clients backlog PORT CLIENTS NEWEST\n";
  return 2;
}
