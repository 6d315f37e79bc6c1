#pragma once
// One HTTP request as the service reads it: the head through Boost.Beast's parser, the body by the
// service's own length rules, and the request-target split into its path and its query.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/byte_stream.hpp"

namespace skymeter::web {

// The largest request head (request line and every header) the service reads.
inline constexpr std::size_t MAX_HEAD_BYTES = 65536;

struct Request {
  std::string method;
  std::string target;
  std::string version;       // "HTTP/1.1"
  std::string request_line;  // as received, without its line end
  std::vector<std::pair<std::string, std::string>> headers;
  // From the Content-Length header; nullopt when there is none.
  std::optional<std::uint64_t> content_length;
  bool chunked = false;

  // The first header of that name (ASCII letter case ignored); nullopt when there is none.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HeadOutcome {
  complete,
  closed,     // the peer went away before a whole head arrived
  timed_out,  // the peer stopped sending before the read deadline
  malformed,  // the head breaks the HTTP grammar
  too_large,  // the head is longer than MAX_HEAD_BYTES
};

struct HeadResult {
  HeadOutcome outcome = HeadOutcome::closed;
  Request request;
  // Bytes read after the head: the start of the body.
  std::string rest;
  // The parser's description of a malformed head, and the first line as far as it came.
  std::string problem;
  std::string first_line;
};

// Follows the bytes of a request head as they arrive and decides it: complete, malformed or too
// large. The server uses one to learn when a connection's head is all there, and the handler one
// to read it, so that both decide alike.
class HeadReader {
 public:
  HeadReader();
  ~HeadReader();
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  // Takes the bytes that follow those taken before; true once the head is decided.
  bool take(std::string_view more);
  // The decision; only after `take` has answered true.
  HeadResult result();

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  std::string received_;
  // The parser has taken the first `consumed_` bytes (it may take the request line before the
  // head is complete).
  std::size_t consumed_ = 0;
  std::optional<HeadResult> decided_;
};

HeadResult read_request_head(ByteStream& stream, ReadDeadline deadline);

// Exactly `length` body bytes: those already read after the head, then more from the stream.
// Throws ReadTimedOut, or ConnectionClosed when the peer ends its request early.
std::string read_request_body(ByteStream& stream, std::string rest, std::size_t length, ReadDeadline deadline);

// The path and the query of a request-target: the query starts after the first "?", a fragment
// after "#" is dropped, and an absolute-form target ("http://host/path") keeps only its path.
struct TargetParts {
  std::string path;   // as sent
  std::string query;  // as sent, without the "?"
};
TargetParts split_target(std::string_view target);

// Percent escapes decoded as UTF-8 (an invalid sequence becomes U+FFFD); "+" stays "+"; an escape
// that is not one ("%zz", a lone "%") stays as it is.
std::string decode_path(std::string_view path);

// The values of one key of a form query ("&" between pairs, "+" a blank, escapes as in
// decode_path), in their order; pairs with an empty value are left out.
std::vector<std::string> query_values(std::string_view query, std::string_view key);

}  // namespace skymeter::web
