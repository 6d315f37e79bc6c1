#pragma once
// The HTTP(S) client (libcurl): TLS verification on, no signals, a time-out per request and a cap on
// the response bytes enforced while reading.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text_sink.hpp"

namespace skymeter {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Bounds the connection and the whole transfer alike.
  double timeout_seconds = 10.0;
  // Whether the time-out bounds the whole transfer, or the connection and each wait for data (a large
  // download may take longer than the time-out as long as data keeps arriving).
  enum class TimeoutScope { whole_transfer, each_wait };
  TimeoutScope timeout_scope = TimeoutScope::whole_transfer;
  // 0 means no cap. A response longer than this stops the transfer as soon as it is seen.
  std::size_t max_response_bytes = 0;
};

struct HttpResponse {
  long status = 0;
  // The reason phrase of the final status line ("Not Found"); empty when the server sent none.
  std::string reason;
  std::string body;
  // The final response's headers in arrival order, names as sent, values trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
};

enum class HttpFailure {
  none,
  too_large,  // the body passed max_response_bytes
  timed_out,
  network,     // could not resolve, connect, TLS failure, reset...
  local_file,  // http_download could not write its destination
};

struct HttpResult {
  HttpFailure failure = HttpFailure::none;
  std::string error;  // the client's own description when failure != none
  HttpResponse response;
};

// Never throws for network trouble: the failure is in the result. An HTTP error status is no
// failure here; the caller reads response.status. Redirects are followed (HTTP and HTTPS only).
HttpResult http_request(const HttpRequest& request);

// Streams the body into `sink` as it arrives; same failures as http_request, response body empty. A
// piece the sink refuses (it throws) ends the transfer as a local_file failure whose error carries
// the sink's message. What the sink received is the caller's to keep or clear away.
HttpResult http_download(const HttpRequest& request, TextSink& sink);

// The first header of that name, compared without regard to ASCII letter case; empty when absent.
std::string http_header(const HttpResponse& response, std::string_view name);

}  // namespace skymeter
