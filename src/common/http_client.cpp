/*
 * Runs each HTTP request on a fresh libcurl handle and reports the transfer's outcome in an
 * HttpResult. Both entry points prepare a Transfer that names either a text in memory or a sink,
 * then share one function that sets the options and runs the request. During the run libcurl calls
 * back with header lines and body pieces, and the callbacks record their progress in the Transfer.
 * Its flags are read afterwards to tell a deliberate abort from a network failure.
 */
#include "common/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <system_error>

namespace skymeter {

namespace {

// libcurl's global setup belongs to the whole process; call_once makes threads with simultaneous
// first requests wait until it has finished.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// CR and LF count as blanks because libcurl hands over header lines with their line ending.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string trimmed(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ascii_caseless(std::string_view left, std::string_view right) {
  return left.size() == right.size() && std::equal(left.begin(), left.end(), right.begin(),
                                                   [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
}

// Where the body goes: memory or a sink, with the byte cap checked before anything is kept.
struct Transfer {
  // Zero means no limit. With a limit, received never exceeds it, so the subtraction in write_body
  // cannot wrap.
  std::size_t cap = 0;
  std::size_t received = 0;
  bool over_cap = false;
  bool sink_failed = false;
  // What the sink said when it refused a piece.
  std::string sink_error;
  // Neither target is owned; each entry point sets one and leaves the other null.
  std::string* body = nullptr;
  TextSink* sink = nullptr;
  HttpResponse* response = nullptr;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  // Compares with the room left: with a cap of 100 and 90 received, 10 more bytes pass and 11 are
  // refused whole. This also covers replies that declare no length.
  if (transfer->cap != 0 && length > transfer->cap - transfer->received) {
    // Returning short makes libcurl abort at once, so an endless body never piles up here.
    transfer->over_cap = true;
    return 0;
  }
  transfer->received += length;
  if (transfer->body != nullptr) transfer->body->append(data, length);
  if (transfer->sink != nullptr) {
    // Nothing may be thrown through libcurl: a refused piece ends the transfer instead.
    try {
      transfer->sink->write(std::string_view(data, length));
    } catch (const std::exception& error) {
      transfer->sink_failed = true;
      transfer->sink_error = error.what();
      return 0;
    }
  }
  return length;
}

// Called once per complete header line, which has a length but no terminating NUL.
std::size_t write_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  HttpResponse& response = *transfer->response;
  if (line.starts_with("HTTP/")) {
    // A new status line (after a redirect or an interim reply) starts the headers afresh.
    response.headers.clear();
    response.reason.clear();
    // The reason follows the second space: "HTTP/1.1 404 Not Found" gives "Not Found". A line
    // without one leaves it empty.
    std::size_t first_space = line.find(' ');
    if (first_space != std::string_view::npos) {
      std::size_t second_space = line.find(' ', first_space + 1);
      if (second_space != std::string_view::npos) response.reason = trimmed(line.substr(second_space + 1));
    }
    return length;
  }
  // A line that begins with a blank continues the previous header's value, joined by one space.
  if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    if (!response.headers.empty()) {
      std::string continuation = trimmed(line);
      if (!continuation.empty()) response.headers.back().second += " " + continuation;
    }
    return length;
  }
  // Splits at the first colon, so "X: a:b" keeps "a:b" as its value. The empty line that ends the
  // headers has no colon and is skipped.
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  return length;
}

HttpResult perform(const HttpRequest& request, Transfer& transfer) {
  global_init_once();
  HttpResult result;
  transfer.response = &result.response;
  transfer.cap = request.max_response_bytes;

  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    result.failure = HttpFailure::network;
    result.error = "The HTTP client could not be started";
    return result;
  }
  CURL* curl = handle.get();
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> header_list;
  auto add_header = [&header_list](const std::string& line) {
    // Appending returns the head of the same list, or null on failure with the old list intact.
    // The pointer must be released before the reset, which would otherwise free the list being
    // kept.
    curl_slist* extended = curl_slist_append(header_list.get(), line.c_str());
    if (extended != nullptr) {
      (void)header_list.release();
      header_list.reset(extended);
    }
  };
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // No "Expect: 100-continue" pause before larger bodies.
  add_header("Expect:");

  // Rounded up and at least 1 ms, because libcurl does not take 0 as an immediate timeout: 1.2345
  // seconds becomes 1235 ms.
  long timeout_ms = static_cast<long>(std::ceil(std::max(0.001, request.timeout_seconds) * 1000.0));

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Redirects are held to the same two schemes, so a reply cannot lead the client to a file or
  // another protocol.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  if (request.timeout_scope == HttpRequest::TimeoutScope::whole_transfer) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  } else {
    // Here a long transfer may go on while data flows; it ends when the speed stays below one byte
    // per second for the given time. That option takes whole seconds, so 1500 ms becomes 2.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeout_ms + 999) / 1000));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  if (transfer.cap != 0) {
    // A declared length over the cap is refused before the body starts.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.cap));
  }

  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.method == "POST" || !request.body.empty()) {
    // The explicit size lets the body hold NUL bytes and gives an empty POST a length of 0.
    // libcurl does not copy the body, so the request must stay unchanged until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  }

  CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.response.status);
  // An HTTP error status is no failure here: a 404 that arrives completely returns as a success
  // with its status set.
  if (code == CURLE_OK) return result;

  std::string detail = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
  // The flags come before the general codes, since an abort from write_body reaches this point as
  // a mere write error and would be reported as a network failure.
  if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
    result.failure = HttpFailure::too_large;
    result.error = "The response is larger than " + std::to_string(transfer.cap) + " bytes";
  } else if (transfer.sink_failed) {
    result.failure = HttpFailure::local_file;
    result.error = "The download could not be written";
    if (!transfer.sink_error.empty()) result.error += ": " + transfer.sink_error;
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    result.failure = HttpFailure::timed_out;
    result.error = detail;
  } else {
    result.failure = HttpFailure::network;
    result.error = detail;
  }
  return result;
}

}  // namespace

HttpResult http_request(const HttpRequest& request) {
  Transfer transfer;
  std::string body;
  transfer.body = &body;
  HttpResult result = perform(request, transfer);
  // A partly received body is dropped on failure, so callers see either the whole body or none
  // from this transfer.
  if (result.failure == HttpFailure::none) result.response.body = std::move(body);
  return result;
}

// Pieces reach the sink as they arrive, so a failed download may already have written part of the
// body there.
HttpResult http_download(const HttpRequest& request, TextSink& sink) {
  Transfer transfer;
  transfer.sink = &sink;
  return perform(request, transfer);
}

std::string http_header(const HttpResponse& response, std::string_view name) {
  // The first match wins when a header is repeated; a missing header and one with an empty value
  // both give an empty text.
  for (const auto& [header_name, value] : response.headers) {
    if (same_ascii_caseless(header_name, name)) return value;
  }
  return {};
}

}  // namespace skymeter
