/*
 * Answers one request on one connection: handle() reads the head, dispatch() picks the method, and
 * the method finds a file or a route and runs it inside guarded(), which turns failures into JSON
 * error replies. Replies get their head from start_reply(), which logs them and sets
 * reply_started_; from then on a failure can only end the connection. ConnectionClosed and
 * ReadTimedOut travel up to handle(), which finishes the stream. The state in request_, rest_ and
 * body_read_ records how much of the client's input was consumed.
 */
#include "web/handler.hpp"

#include <boost/version.hpp>

#include <exception>
#include <filesystem>

#include "config/validators.hpp"
#include "platform/file_streams.hpp"
#include "platform/files.hpp"
#include "web/mime_types.hpp"
#include "web/reply_texts.hpp"

namespace skymeter::web {

namespace {

// Files go to the connection in pieces of this size, never whole.
constexpr std::size_t FILE_PIECE_BYTES = 256 * 1024;

// The second product token of the Server header: the library that speaks HTTP here.
std::string library_token() {
  // BOOST_VERSION packs major, minor and patch into one number. The division by 100 drops the
  // patch, and the remainder by 1000 then drops the major.
  return "Boost/" + std::to_string(BOOST_VERSION / 100000) + "." + std::to_string(BOOST_VERSION / 100 % 1000);
}

// A prefix is compared as plain text, not by path elements: a prefix route "/a" also takes "/ab".
bool path_matches(const Route& route, std::string_view path) {
  return route.match == PathMatch::exact ? path == route.path : path.starts_with(route.path);
}

// The first match wins, so an exact route has to stand before a prefix route that covers it. The
// pointer leads into the table itself and holds only while the table is unchanged.
const Route* find_route(const std::vector<Route>& routes, std::string_view path) {
  for (const Route& route : routes) {
    if (path_matches(route, path)) return &route;
  }
  return nullptr;
}

// True when `inner` lies below `outer` (both canonical): every element of `outer` begins `inner`,
// and `inner` has at least one more.
bool is_proper_ancestor(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  // Comparing whole elements keeps "/srv/static-old" from passing as a child of "/srv/static",
  // which a comparison of text would allow. For "/srv/static/app.js" the element "app.js" is left
  // over, so the answer is true; for equal paths nothing is left and it is false.
  auto inner_element = inner.begin();
  for (const auto& element : outer) {
    if (element.empty()) continue;
    if (inner_element == inner.end() || *inner_element != element) return false;
    ++inner_element;
  }
  for (; inner_element != inner.end(); ++inner_element) {
    if (!inner_element->empty()) return true;
  }
  return false;
}

// A path that is just "/" keeps its separator, as the size check stops before the text is empty.
std::filesystem::path without_trailing_separator(std::filesystem::path path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

// Each method has its own table for the same failure: not_found is 404 here, 400 for POST and 500
// for PUT.
int get_error_status(ErrorKind kind) { return kind == ErrorKind::not_found ? 404 : 500; }

int put_error_status(ErrorKind kind) {
  return kind == ErrorKind::invalid_value || kind == ErrorKind::state_conflict ? 400 : 500;
}

int post_error_status(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_value: return 400;
    case ErrorKind::not_found: return 400;
    case ErrorKind::state_conflict: return 409;
    case ErrorKind::permission_denied: return 403;
    case ErrorKind::other_failure: return 500;
  }
  // Reached only by a value outside the listed kinds. The switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return 500;
}

Handler::Handler(const ServiceFrame& frame, ByteStream& stream, std::string client_address)
    : frame_(frame), stream_(stream), client_address_(std::move(client_address)) {}

void Handler::handle() {
  // This deadline covers the head alone; read_json() sets a new one for the body.
  deadline_ = SteadyClock::now() + frame_.read_timeout;
  HeadResult head = read_request_head(stream_, deadline_);
  try {
    switch (head.outcome) {
      case HeadOutcome::closed:
      case HeadOutcome::timed_out:
        stream_.finish(false);
        return;
      case HeadOutcome::too_large:
        // No parsed request exists on this path, so the first line is copied over for the access
        // log line that start_reply() writes.
        request_.request_line = head.first_line;
        send_error(431);
        stream_.finish(true);
        return;
      case HeadOutcome::malformed:
        request_.request_line = head.first_line;
        send_error_page(400, "Bad request (" + head.problem + ")", "Bad request syntax or unsupported method");
        stream_.finish(true);
        return;
      case HeadOutcome::complete:
        break;
    }
    request_ = std::move(head.request);
    // Bytes that arrived behind the head are the start of the body. read_json() hands them to the
    // body reader, which would otherwise miss them.
    rest_ = std::move(head.rest);
    dispatch();
  } catch (const ConnectionClosed&) {
    // The client has gone: there is nobody left to answer.
  } catch (const ReadTimedOut&) {
    // A body that stops arriving ends the connection without a reply, and without waiting for more.
    stream_.finish(false);
    return;
  }
  // Also reached after ConnectionClosed, so a vanished client's stream is finished too.
  stream_.finish(unread_input());
}

// Tells whether the client may have sent input that nobody read. A chunked body counts as unread
// since read_json() goes by Content-Length alone. A POST announcing 20 bytes and refused with 403
// gives true; a plain GET with nothing behind its head gives false.
bool Handler::unread_input() const {
  if (request_.chunked) return true;
  if (body_read_) return false;
  return !rest_.empty() || request_.content_length.value_or(0) > 0;
}

void Handler::dispatch() {
  // Comes before the method is looked at, so even an unsupported method gets the 403 rather than
  // the 501.
  if (refuse_other_user()) return;
  if (request_.method == "GET") {
    do_GET();
  } else if (request_.method == "POST") {
    do_POST();
  } else if (request_.method == "PUT") {
    do_PUT();
  } else {
    send_error(501);
  }
}

void Handler::log_message(std::string_view message) {
  const std::tm local = platform::local_time(frame_.clock().seconds);
  // The message can hold text from the client, such as the request line. Escaping keeps a control
  // character in it from breaking up the log line.
  frame_.log(access_log_line(client_address_, local, escape_control_characters(message)));
}

// True means that the 403 reply has been sent and the caller must return without writing another.
bool Handler::refuse_other_user() {
  std::optional<std::string> refusal =
      peer_refusal(stream_.connection_ends(), frame_.peer_owner, frame_.address_place, frame_.console_user);
  if (!refusal) return false;
  send_json(Json{{"error", *refusal}}, 403);
  return true;
}

// Checks the request against frame_.listener, which has to be filled in before requests are
// served. The GET, POST and PUT methods call it before anything else, so a further method needs
// the same call.
bool Handler::refuse_unsafe_request() {
  std::optional<std::string> refusal = request_refusal(request_, frame_.listener);
  if (!refusal) return false;
  send_json(Json{{"error", *refusal}}, 403);
  return true;
}

void Handler::do_GET() {
  if (refuse_unsafe_request()) return;
  const TargetParts parts = split_target(request_.target);
  // Decoded before the comparisons, so fixed paths, static files and routes see the same text.
  // POST and PUT match the path as it was split from the target.
  const std::string path = decode_path(parts.path);
  guarded(get_error_status, [&] {
    if (path == "/" || path == "/index.html") {
      send_file(frame_.static_root / "index.html");
    } else if (path.starts_with("/static/")) {
      // "/static/" is 8 characters long, so "/static/app.js" leaves "app.js".
      serve_static(std::string_view(path).substr(8));
    } else if (const Route* route = find_route(frame_.routes.get, path)) {
      route->action(*this, RouteRequest{path, parts.query, Json()});
    } else {
      send_error(404);
    }
  });
}

void Handler::do_POST() {
  if (refuse_unsafe_request()) return;
  const TargetParts parts = split_target(request_.target);
  guarded(post_error_status, [&] {
    // The body comes first, whatever the path.
    Json body = read_json();
    // An unknown path is noticed only after the body was accepted: without a valid body it gets
    // 400, not 404.
    if (const Route* route = find_route(frame_.routes.post, parts.path)) {
      route->action(*this, RouteRequest{parts.path, parts.query, std::move(body)});
    } else {
      send_error(404);
    }
  });
}

void Handler::do_PUT() {
  if (refuse_unsafe_request()) return;
  const TargetParts parts = split_target(request_.target);
  guarded(put_error_status, [&] {
    // Unlike POST, the route is looked up first, so an unknown path gets its 404 with the body
    // left unread.
    const Route* route = find_route(frame_.routes.put, parts.path);
    if (route == nullptr) {
      send_error(404);
      return;
    }
    Json body = read_json();
    route->action(*this, RouteRequest{parts.path, parts.query, std::move(body)});
  });
}

void Handler::guarded(int (*status_of)(ErrorKind), const std::function<void()>& work) {
  ErrorKind kind = ErrorKind::other_failure;
  std::string message;
  try {
    work();
    return;
  } catch (const ConnectionClosed&) {
    // Caught ahead of the general handlers, so that a lost connection reaches handle() and is not
    // answered with an error reply.
    throw;
  } catch (const ReadTimedOut&) {
    throw;
  } catch (const Error& error) {
    kind = error.kind();
    message = error.message();
  } catch (const std::filesystem::filesystem_error& error) {
    // Mapped to an Error, so that file system failures go through the same status tables as the
    // others.
    const Error mapped = system_error(error.code().value(), error.path1().string());
    kind = mapped.kind();
    message = mapped.message();
  } catch (const std::exception& error) {
    // The kind stays other_failure, which gives 500 in the three tables.
    message = error.what();
  }
  if (reply_started_) {
    // Part of a reply is already out; an error reply behind it would only garble it.
    log_message("Request failed after its reply had begun: " + message);
    // handle() catches this and finishes the stream, so the client sees the reply end early.
    throw ConnectionClosed(message);
  }
  send_json(Json{{"error", message}}, status_of(kind));
}

Json Handler::read_json() {
  const std::uint64_t length = request_.content_length.value_or(0);
  // A missing Content-Length counts as 0 and is refused the same way. The upper limit is checked
  // before reading, so an oversized body is never collected in memory.
  if (length == 0 || length > MAX_JSON_BODY_BYTES) throw_invalid_value(BODY_REQUIRED);
  deadline_ = SteadyClock::now() + frame_.read_timeout;
  std::string body = read_request_body(stream_, std::move(rest_), static_cast<std::size_t>(length), deadline_);
  // A moved-from string has an unspecified value; clearing it makes rest_ reliably empty.
  rest_.clear();
  // Set before parsing: a body that is bad JSON has still been read, and unread_input() must say
  // so.
  body_read_ = true;
  body_text_ = std::move(body);
  Json value = parse_json(body_text_);
  if (!value.is_object()) throw_invalid_value(BODY_NOT_OBJECT);
  return value;
}

std::string Handler::start_reply(int status, std::string_view reason, const HeaderList& headers) {
  // Set before a byte is written, since the caller writes the returned head itself. After this
  // call guarded() no longer sends an error reply, so whatever can still fail cleanly belongs
  // before it.
  reply_started_ = true;
  log_message("\"" + request_.request_line + "\" " + std::to_string(status) + " -");
  std::string head = "HTTP/1.0 " + std::to_string(status) + " ";
  head += reason;
  head += "\r\nServer: " + frame_.server_version + " " + library_token();
  head += "\r\nDate: " + http_date(frame_.clock().seconds) + "\r\n";
  // Names and values go out as they are, so callers must keep line breaks out of them.
  for (const auto& [name, value] : headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

void Handler::send_json(const Json& payload, int status) {
  // Serialised before start_reply(), so that a failure here can still become an error reply. The
  // length counts bytes, not characters.
  const std::string body = to_wire_json(payload);
  const std::string length = std::to_string(body.size());
  const std::string head = start_reply(status, reason_phrase(status),
                                       {{"Content-Type", "application/json; charset=utf-8"},
                                        {"Content-Length", length},
                                        {"Cache-Control", "no-store"},
                                        {"X-Content-Type-Options", "nosniff"}});
  stream_.write({head, body});
}

void Handler::send_file(const std::filesystem::path& path, std::string_view download_name) {
  const std::string file_name = path.filename().string();
  // A directory fails here too. The error names just the last path element, not the folder it lies
  // in.
  if (!platform::is_regular_file(path)) throw_not_found(file_name);
  // Opened before the head goes out, so a file that may not be read gets an error reply, not a cut-off one.
  platform::InputFile file(path);
  send_open_file(file, file_name, download_name);
}

void Handler::send_open_file(platform::InputFile& file, const std::string& file_name, std::string_view download_name) {
  const std::string type = mime_type_of(file_name).value_or("application/octet-stream");
  // Read once: the announced length and the loop below must work from the same number.
  const std::uintmax_t size = file.size();
  const std::string length = std::to_string(size);

  HeaderList headers = {{"Content-Type", type},
                        {"Content-Length", length},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cache-Control", "no-store"}};
  // Declared outside the branch, so that the text is still alive when start_reply() reads the
  // headers.
  std::string disposition;
  if (!download_name.empty()) {
    disposition = "attachment; filename=\"" + config::safe_slug(Json(std::string(download_name)), file_name, 180) + "\"";
    headers.emplace_back("Content-Disposition", disposition);
  }
  const std::string head = start_reply(200, "OK", headers);

  // A file that grows while it is sent (the output of a running test) is cut at the size announced.
  std::string piece(static_cast<std::size_t>(std::min<std::uintmax_t>(size, FILE_PIECE_BYTES)), '\0');
  std::uintmax_t left = size;
  bool head_sent = false;
  while (left > 0) {
    const std::size_t count = file.read(piece.data(), static_cast<std::size_t>(std::min<std::uintmax_t>(left, piece.size())));
    // The file ended before the announced size was reached; the check after the loop deals with
    // the rest.
    if (count == 0) break;
    left -= count;
    const std::string_view bytes(piece.data(), count);
    if (head_sent) {
      stream_.write(bytes);
    } else {
      // The head travels with the first piece in one write. A file of 600 KiB goes out as 256, 256
      // and 88 KiB when the reads fill the buffer.
      stream_.write({head, bytes});
      head_sent = true;
    }
  }
  // An empty file never enters the loop, yet its head with Content-Length 0 must still be sent.
  if (!head_sent) stream_.write(head);
  // The announced length can no longer be met, so ending the connection is what shows the client
  // that the body is incomplete.
  if (left > 0) throw ConnectionClosed("The file became shorter while it was sent");
}

void Handler::serve_static(std::string_view rest) {
  // A NUL byte would cut the path short in the system call.
  if (rest.find('\0') != std::string_view::npos) {
    send_error(404);
    return;
  }
  // Both paths are resolved before they are compared, so ".." and symbolic links count by where
  // they lead. With the root "/srv/static", "../notes.txt" becomes "/srv/notes.txt" and gets 404.
  // An absolute rest such as "/etc/hosts" replaces the root when joined and fails the same check.
  const std::filesystem::path root = without_trailing_separator(std::filesystem::weakly_canonical(frame_.static_root));
  const std::filesystem::path candidate =
      without_trailing_separator(std::filesystem::weakly_canonical(root / std::filesystem::path(std::string(rest))));
  if (!is_proper_ancestor(root, candidate)) {
    send_error(404);
    return;
  }
  send_file(candidate);
}

void Handler::send_error(int status) {
  switch (status) {
    case 404:
      send_error_page(404, "Not Found", "Nothing matches the given URI");
      return;
    case 501:
      send_error_page(501, "Unsupported method (" + quoted_text(request_.method) + ")",
                      "Server does not support this operation");
      return;
    case 431:
      send_error_page(431, "Request Header Fields Too Large",
                      "The server refuses a request whose header fields are too large");
      return;
    // Any other status is answered as 400, so a new one needs its own case.
    default:
      send_error_page(400, "Bad Request", "Bad request syntax or unsupported method");
      return;
  }
}

void Handler::send_error_page(int status, std::string message, std::string_view explanation) {
  log_message("code " + std::to_string(status) + ", message " + message);
  const std::string page = error_page_html(status, message, explanation);
  const std::string length = std::to_string(page.size());
  // The message may quote the client's method, and a line break in it would end the status line
  // early.
  const std::string head = start_reply(status, escape_control_characters(message),
                                       {{"Connection", "close"},
                                        {"Content-Type", "text/html;charset=utf-8"},
                                        {"Content-Length", length}});
  // A reply to HEAD carries no body, though Content-Length still gives the size of the page.
  if (request_.method == "HEAD") {
    stream_.write(head);
  } else {
    stream_.write({head, page});
  }
}

}  // namespace skymeter::web
