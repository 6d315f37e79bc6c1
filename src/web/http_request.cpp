#include "web/http_request.hpp"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include <array>

#include "common/unicode.hpp"

namespace skymeter::web {

namespace http = boost::beast::http;

namespace {

bool same_ascii_case_insensitive(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t index = 0; index < left.size(); ++index) {
    unsigned char a = static_cast<unsigned char>(left[index]);
    unsigned char b = static_cast<unsigned char>(right[index]);
    if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

std::string first_line_of(std::string_view bytes) {
  const std::size_t end = bytes.find_first_of("\r\n");
  return std::string(bytes.substr(0, std::min(end, MAX_HEAD_BYTES)));
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The characters a URI path segment or query may hold as they are (RFC 3986 pchar, with "/", and
// "?" in the query).
bool allowed_in_uri(char c, bool in_query) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':
    case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/':
      return true;
    case '?':
      return in_query;
    default:
      return false;
  }
}

// Clients send characters that the URI grammar does not allow ("|", "^", raw UTF-8, a "%" that
// starts no escape); escaping them first lets the URL library read any target the way a lenient
// server would, with every such character kept as itself.
std::string uri_safe(std::string_view text, bool in_query) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (c == '%' && index + 2 < text.size() && is_hex_digit(text[index + 1]) && is_hex_digit(text[index + 2])) {
      safe.push_back(c);
    } else if (c != '%' && allowed_in_uri(c, in_query)) {
      safe.push_back(c);
    } else {
      const auto byte = static_cast<unsigned char>(c);
      safe.push_back('%');
      safe.push_back(HEX[byte >> 4]);
      safe.push_back(HEX[byte & 0x0f]);
    }
  }
  return safe;
}

// The authority of an absolute-form target ("http://host:port/path"), as sent; nullopt for any
// other form.
std::optional<std::string_view> absolute_form_authority(std::string_view target) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() > scheme.size() && same_ascii_case_insensitive(target.substr(0, scheme.size()), scheme)) {
      const std::string_view rest = target.substr(scheme.size());
      return rest.substr(0, rest.find_first_of("/?#"));
    }
  }
  return std::nullopt;
}

// Why a head that parses is still no request this service may answer, or nullopt: a second Host
// leaves open which host is meant, and a target naming another authority than Host is meant for
// another server (RFC 9112, sections 3.2 and 3.2.3).
std::optional<std::string> host_problem(const http::request_parser<http::empty_body>::value_type& message) {
  const std::size_t hosts = message.count(http::field::host);
  if (hosts > 1) return "more than one Host header";
  if (std::optional<std::string_view> authority = absolute_form_authority(message.target())) {
    // A client leaves any user information out of Host.
    if (const std::size_t at = authority->rfind('@'); at != std::string_view::npos) authority->remove_prefix(at + 1);
    const std::string_view host = hosts == 1 ? std::string_view(message[http::field::host]) : std::string_view();
    if (hosts == 0 || !same_ascii_case_insensitive(*authority, host)) {
      return "the request-target names another host than the Host header";
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [header_name, value] : headers) {
    if (same_ascii_case_insensitive(header_name, name)) return value;
  }
  return std::nullopt;
}

struct HeadReader::Parser {
  Parser() {
    parser.header_limit(static_cast<std::uint32_t>(MAX_HEAD_BYTES));
    parser.eager(false);
    // The body is read by the service's own rules, after the head; the parser must not judge its size.
    parser.body_limit(boost::none);
  }
  http::request_parser<http::empty_body> parser;
};

HeadReader::HeadReader() : parser_(std::make_unique<Parser>()) {}
HeadReader::~HeadReader() = default;

bool HeadReader::take(std::string_view more) {
  if (decided_) return true;
  received_.append(more);
  auto& parser = parser_->parser;
  HeadResult result;

  boost::beast::error_code error;
  consumed_ += parser.put(boost::asio::buffer(received_.data() + consumed_, received_.size() - consumed_), error);
  if (error == http::error::need_more) {
    if (received_.size() <= MAX_HEAD_BYTES) return false;
    result.outcome = HeadOutcome::too_large;
    result.first_line = first_line_of(received_);
    decided_ = std::move(result);
    return true;
  }
  if (error) {
    result.outcome = error == http::error::header_limit ? HeadOutcome::too_large : HeadOutcome::malformed;
    result.problem = error.message();
    result.first_line = first_line_of(received_);
    decided_ = std::move(result);
    return true;
  }
  if (!parser.is_header_done()) return false;

  const auto& message = parser.get();
  if (std::optional<std::string> problem = host_problem(message)) {
    result.outcome = HeadOutcome::malformed;
    result.problem = std::move(*problem);
    result.first_line = first_line_of(received_);
    decided_ = std::move(result);
    return true;
  }
  Request& request = result.request;
  request.request_line = first_line_of(received_);
  result.first_line = request.request_line;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.version = "HTTP/" + std::to_string(message.version() / 10) + "." + std::to_string(message.version() % 10);
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (auto length = parser.content_length()) request.content_length = *length;
  request.chunked = parser.chunked();
  result.rest = received_.substr(consumed_);
  result.outcome = HeadOutcome::complete;
  decided_ = std::move(result);
  return true;
}

HeadResult HeadReader::result() { return decided_ ? std::move(*decided_) : HeadResult{}; }

HeadResult read_request_head(ByteStream& stream, ReadDeadline deadline) {
  HeadReader reader;
  std::array<char, 8192> piece;
  while (true) {
    std::size_t count = 0;
    HeadResult ended;
    try {
      count = stream.read_some(piece.data(), piece.size(), deadline);
    } catch (const ReadTimedOut&) {
      ended.outcome = HeadOutcome::timed_out;
      return ended;
    } catch (const ConnectionClosed&) {
      ended.outcome = HeadOutcome::closed;
      return ended;
    }
    if (count == 0) {
      ended.outcome = HeadOutcome::closed;
      return ended;
    }
    if (reader.take(std::string_view(piece.data(), count))) return reader.result();
  }
}

std::string read_request_body(ByteStream& stream, std::string rest, std::size_t length, ReadDeadline deadline) {
  std::string body = std::move(rest);
  if (body.size() >= length) {
    body.resize(length);
    return body;
  }
  std::size_t filled = body.size();
  body.resize(length);
  while (filled < length) {
    const std::size_t count = stream.read_some(body.data() + filled, length - filled, deadline);
    if (count == 0) throw ConnectionClosed("The client ended its request before the whole body arrived");
    filled += count;
  }
  return body;
}

TargetParts split_target(std::string_view target) {
  if (const std::optional<std::string_view> authority = absolute_form_authority(target)) {
    const std::size_t end = static_cast<std::size_t>(authority->data() - target.data()) + authority->size();
    target = target.substr(end);
  }
  if (const std::size_t fragment = target.find('#'); fragment != std::string_view::npos) {
    target = target.substr(0, fragment);
  }
  TargetParts parts;
  const std::size_t question = target.find('?');
  parts.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(target.substr(question + 1));
  return parts;
}

std::string decode_path(std::string_view path) {
  const std::string safe = uri_safe(path, false);
  auto escaped = boost::urls::make_pct_string_view(safe);
  // uri_safe leaves only well-formed escapes, so the view always exists.
  return repair_utf8(escaped.value().decode());
}

std::vector<std::string> query_values(std::string_view query, std::string_view key) {
  std::vector<std::string> values;
  if (query.empty()) return values;
  const std::string target = "/?" + uri_safe(query, true);
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return values;
  for (auto param : url->params()) {
    if (repair_utf8(param.key) != key) continue;
    std::string value = repair_utf8(param.value);
    if (!value.empty()) values.push_back(std::move(value));
  }
  return values;
}

}  // namespace skymeter::web
