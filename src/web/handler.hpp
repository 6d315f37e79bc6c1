#pragma once
// The request handler: one per connection, it reads the one request, checks the safety rules,
// dispatches by method through the route tables, and writes the one reply. Every reply starts
// with the same head ("HTTP/1.0", Server, Date) and writes the access line.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "platform/clock.hpp"
#include "platform/file_streams.hpp"
#include "platform/interfaces.hpp"
#include "platform/open_folder.hpp"
#include "platform/socket_owner.hpp"
#include "runs/run_manager.hpp"
#include "web/access_log.hpp"
#include "web/byte_stream.hpp"
#include "web/http_request.hpp"
#include "web/request_guard.hpp"

namespace skymeter::web {

class Handler;

// What a route receives besides the handler: the path it matched (percent-decoded for GET, as sent
// for PUT and POST), the query as sent, and for PUT and POST the JSON object of the body.
struct RouteRequest {
  std::string path;
  std::string query;
  Json body;
};

using RouteAction = std::function<void(Handler& handler, const RouteRequest& request)>;

enum class PathMatch { exact, prefix };

struct Route {
  std::string path;
  PathMatch match = PathMatch::exact;
  RouteAction action;
};

// Each method's routes in the order they are tried.
struct RouteTable {
  std::vector<Route> get;
  std::vector<Route> put;
  std::vector<Route> post;
};

inline constexpr std::size_t MAX_JSON_BODY_BYTES = 2000000;
inline constexpr const char* BODY_REQUIRED = "A JSON request body is required";
inline constexpr const char* BODY_NOT_OBJECT = "JSON body must be an object";

// What every connection's handler shares; fixed before the server accepts its first connection.
struct ServiceFrame {
  std::string server_version = "Skymeter/3.5.40";
  std::filesystem::path static_root;
  RouteTable routes;
  ListenerIdentity listener;
  // A head or body that does not complete within this time ends the connection.
  std::chrono::milliseconds read_timeout{30000};
  // Who owns a peer's socket, whether a peer's address is this machine's, and the user the console
  // runs as: other users' programs are refused.
  platform::PeerOwnerQuery peer_owner = platform::peer_socket_owner;
  platform::AddressPlaceQuery address_place = platform::address_place;
  std::uint32_t console_user = platform::effective_user_id();
  LogSink log = standard_error_log();
  platform::WallClock clock = platform::wall_now;
};

// The HTTP status of a failure of each kind, per method.
int get_error_status(ErrorKind kind);
int put_error_status(ErrorKind kind);
int post_error_status(ErrorKind kind);

// The events after a position, waiting at most the time-out (seconds); an empty list when none came.
using EventSource = std::function<std::vector<runs::EventRecord>(std::int64_t since, double timeout_seconds)>;
// The folder of a stored run from its id, held open; fails as the run manager's look-up does.
using RunFolderLocator = std::function<platform::OpenFolder(const std::string& run_id)>;

class Handler {
 public:
  Handler(const ServiceFrame& frame, ByteStream& stream, std::string client_address);
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  // Serves the connection's one request and ends the connection.
  void handle();

  void log_message(std::string_view message);
  void do_GET();
  void do_POST();
  void do_PUT();
  Json read_json();
  void send_json(const Json& payload, int status = 200);
  // An empty download name sends no Content-Disposition.
  void send_file(const std::filesystem::path& path, std::string_view download_name = {});
  // The same for a file already open; `file_name` gives the type and the download name's fallback.
  void send_open_file(platform::InputFile& file, const std::string& file_name, std::string_view download_name);
  void serve_events(std::string_view query, const EventSource& events);
  void serve_report(std::string_view path, const RunFolderLocator& run_folder);
  // The standard error page for 400, 404, 431 or 501.
  void send_error(int status);

  const Request& request() const { return request_; }
  const std::string& client_address() const { return client_address_; }
  // The request body exactly as received, once read_json has read it; empty before.
  const std::string& body_text() const { return body_text_; }

 private:
  void dispatch();
  void send_error_page(int status, std::string message, std::string_view explanation);
  void serve_static(std::string_view rest);
  // Runs a route's work; a failure becomes an ErrorReply with the status of its kind.
  void guarded(int (*status_of)(ErrorKind), const std::function<void()>& work);
  bool refuse_unsafe_request();
  bool refuse_other_user();
  // The status line, Server and Date, the given headers and the empty line; writes the access line.
  using HeaderList = std::vector<std::pair<std::string_view, std::string_view>>;
  std::string start_reply(int status, std::string_view reason, const HeaderList& headers);
  bool unread_input() const;

  const ServiceFrame& frame_;
  ByteStream& stream_;
  std::string client_address_;
  ReadDeadline deadline_;
  Request request_;
  std::string rest_;
  std::string body_text_;
  bool body_read_ = false;
  bool reply_started_ = false;
};

}  // namespace skymeter::web
