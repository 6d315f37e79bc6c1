#pragma once
// The request handler on a byte stream: a frame with a pinned clock, a collected access log and
// routes of the test's own, and one exchange per request text.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "web/byte_stream.hpp"
#include "web/handler.hpp"
#include "reply_parsing.hpp"

namespace skymeter::web::testing {

// Sunday 21 December 2025, 18:30:05 UTC.
inline constexpr std::int64_t PINNED_SECONDS = 1766341805;
inline constexpr const char* PINNED_HTTP_DATE = "Sun, 21 Dec 2025 18:30:05 GMT";
inline constexpr unsigned short FRAME_PORT = 8080;

struct Exchange {
  std::string bytes;
  ParsedReply reply;
  std::vector<std::string> log;
  bool finished = false;
  std::size_t unread = 0;
};

class FrameHarness {
 public:
  FrameHarness() {
    frame.clock = [] { return platform::WallTime{PINNED_SECONDS, 0}; };
    frame.listener = ListenerIdentity{FRAME_PORT, true, {}};
    frame.log = [this](std::string_view line) {
      std::lock_guard hold(mutex_);
      log_.emplace_back(line);
    };
  }

  Exchange exchange(const std::string& request, MemoryStream::AtEnd at_end = MemoryStream::AtEnd::closes,
                    std::string client = "127.0.0.1") {
    MemoryStream stream(request, at_end);
    if (connection_ends) stream.set_connection_ends(*connection_ends);
    {
      std::lock_guard hold(mutex_);
      log_.clear();
    }
    Handler(frame, stream, client).handle();
    Exchange result;
    result.bytes = stream.output();
    result.reply = parse_reply(result.bytes);
    result.finished = stream.finished();
    result.unread = stream.unread();
    std::lock_guard hold(mutex_);
    result.log = log_;
    return result;
  }

  ServiceFrame frame;
  // The ends the stream reports; a stream without them stands for no TCP connection.
  std::optional<platform::TcpConnectionEnds> connection_ends;

 private:
  std::mutex mutex_;
  std::vector<std::string> log_;
};

// The access line the frame writes for that message at the pinned time, in this machine's time zone.
inline std::string pinned_log_line(const std::string& message, const std::string& client = "127.0.0.1") {
  return access_log_line(client, platform::local_time(PINNED_SECONDS), message);
}

// A request with the loopback Host the frame's rules accept.
inline std::string request_text(const std::string& method, const std::string& target,
                                const std::vector<std::string>& headers = {}, const std::string& body = {}) {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
  for (const std::string& header : headers) text += header + "\r\n";
  text += "\r\n" + body;
  return text;
}

inline std::string json_request(const std::string& method, const std::string& target, const std::string& body,
                                const std::vector<std::string>& extra_headers = {}) {
  std::vector<std::string> headers = {"Content-Type: application/json",
                                      "Content-Length: " + std::to_string(body.size())};
  headers.insert(headers.end(), extra_headers.begin(), extra_headers.end());
  return request_text(method, target, headers, body);
}

}  // namespace skymeter::web::testing
