#include "web/public_server_check.hpp"

#include "common/completion_pool.hpp"

#include <unicode/uidna.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/validators.hpp"
#include "platform/resolver.hpp"
#include "platform/tcp_connect.hpp"
#include "platform/thread_name.hpp"
#include "web/reply_texts.hpp"

namespace skymeter::web {

namespace {

constexpr std::size_t LABEL_LIMIT = 64;

[[noreturn]] void refuse_name(std::string_view reason) {
  throw_invalid_value("encoding with 'idna' codec failed (UnicodeError: " + std::string(reason) + ")");
}

bool is_label_dot(char32_t code_point) {
  return code_point == U'.' || code_point == U'\u3002' || code_point == U'\uff0e' || code_point == U'\uff61';
}

std::vector<std::string> split_labels(std::string_view host) {
  std::vector<std::string> labels(1);
  for (char32_t code_point : to_code_points(host)) {
    if (is_label_dot(code_point)) {
      labels.emplace_back();
    } else {
      append_utf8(labels.back(), code_point);
    }
  }
  return labels;
}

std::string_view idna_failure_reason(UErrorCode status) {
  switch (status) {
    case U_IDNA_PROHIBITED_ERROR:
    case U_IDNA_UNASSIGNED_ERROR:
      return "Invalid character";
    case U_IDNA_CHECK_BIDI_ERROR:
      return "Violation of BIDI requirement";
    case U_IDNA_ACE_PREFIX_ERROR:
      return "Label starts with ACE prefix";
    default:
      return "label empty or too long";
  }
}

// One label of a name outside ASCII: nameprep, then Punycode behind the ACE prefix (IDNA 2003).
std::string label_to_ascii(const std::string& label) {
  if (is_ascii(label)) {
    if (label.empty() || label.size() >= LABEL_LIMIT) refuse_name("label empty or too long");
    return label;
  }
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(label);
  UChar encoded[256];
  UParseError parse_error;
  UErrorCode status = U_ZERO_ERROR;
  // Host names go to the resolver in the IDNA 2003 form, which ICU keeps only behind a deprecated call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  const int32_t length = uidna_toASCII(source.getBuffer(), source.length(), encoded, 256, UIDNA_ALLOW_UNASSIGNED,
                                       &parse_error, &status);
#pragma GCC diagnostic pop
  if (U_FAILURE(status)) refuse_name(idna_failure_reason(status));
  std::string ascii;
  icu::UnicodeString(encoded, length).toUTF8String(ascii);
  if (ascii.empty() || ascii.size() >= LABEL_LIMIT) refuse_name("label empty or too long");
  return ascii;
}

[[noreturn]] void refuse_port_range() { throw_invalid_value("port must be 0-65535"); }

std::int64_t whole_port(const Json& port) {
  if (port.is_number_integer()) return port.get<std::int64_t>();
  if (port.is_number_unsigned()) refuse_port_range();
  if (port.is_number_float()) {
    const double value = port.get<double>();
    if (std::isnan(value)) throw_invalid_value("cannot convert float NaN to integer");
    if (std::isinf(value)) throw_invalid_value("cannot convert float infinity to integer");
    const double whole = std::trunc(value);
    if (whole < 0.0 || whole > 65535.0) refuse_port_range();
    return static_cast<std::int64_t>(whole);
  }
  // A text must hold the number; true, an array or an object is never read as one.
  const std::string text = text_form(port);
  const IntegerText reading = port.is_string() ? parse_integer_text(text) : IntegerText{};
  switch (reading.status) {
    case IntegerText::Status::ok: return reading.value;
    case IntegerText::Status::too_large:
    case IntegerText::Status::too_small: refuse_port_range();
    case IntegerText::Status::invalid: break;
  }
  throw_invalid_value(not_an_integer_message(text));
}

Json member_or_null(const Json& object, const char* name) {
  auto found = object.find(name);
  return found == object.end() ? Json() : *found;
}

// Every worker is joined before the request goes on, whatever happens.
using WorkerPool = CompletionPool<Json, ProbeResult>;

}  // namespace

ServerCheckFacilities system_server_check() {
  ServerCheckFacilities facilities;
  facilities.resolve = [](const std::string& name) {
    return platform::resolve_stream_addresses(name, platform::AddressFamily::any);
  };
  facilities.connect = [](const std::string& address, int port, std::chrono::milliseconds timeout) {
    return platform::tcp_connection_accepted(address, port, timeout);
  };
  facilities.wall_clock = platform::wall_now;
  facilities.monotonic_clock = platform::monotonic_seconds;
  return facilities;
}

std::string encode_domain_name(std::string_view host) {
  if (host.empty()) return {};
  if (is_ascii(host)) {
    // An ASCII name is only checked for its label lengths; a single dot may end it.
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', start)) {
      labels.push_back(host.substr(start, dot - start));
      start = dot + 1;
    }
    const std::string_view last = host.substr(start);
    for (std::string_view label : labels) {
      if (label.empty() || label.size() >= LABEL_LIMIT) refuse_name("label empty or too long");
    }
    if (last.size() >= LABEL_LIMIT) refuse_name("label too long");
    return std::string(host);
  }
  std::vector<std::string> labels = split_labels(host);
  const bool trailing_dot = labels.size() > 1 && labels.back().empty();
  if (trailing_dot) labels.pop_back();
  std::string encoded;
  for (const std::string& label : labels) {
    if (!encoded.empty()) encoded += '.';
    encoded += label_to_ascii(label);
  }
  if (trailing_dot) encoded += '.';
  return encoded;
}

int entry_port(const Json& entry) {
  const Json port = member_or_null(entry, "port");
  if (counts_as_empty(port)) return SERVER_CHECK_DEFAULT_PORT;
  const std::int64_t value = whole_port(port);
  if (value < 0 || value > 65535) refuse_port_range();
  return static_cast<int>(value);
}

std::size_t server_check_workers(const Json& servers) {
  const std::size_t size = servers.is_array() ? servers.size() : 0;
  return std::min(SERVER_CHECK_MAX_WORKERS, std::max<std::size_t>(1, size));
}

std::string utc_offset_iso(const platform::WallTime& time) {
  std::string text = config::utc_iso(time);
  text.pop_back();
  return text + "+00:00";
}

ProbeResult probe(const Json& entry, const ServerCheckFacilities& facilities) {
  ProbeResult result;
  result.host = cut_code_points(text_form(member_or_null(entry, "host")), SERVER_CHECK_HOST_LENGTH);
  const int port = entry_port(entry);

  const double start = facilities.monotonic_clock();
  bool available = false;
  const std::string name = encode_domain_name(result.host);
  // A NUL would cut the name short at the resolver, which would then look up another name.
  if (name.find('\0') == std::string::npos) {
    if (std::optional<std::vector<std::string>> addresses = facilities.resolve(name)) {
      for (const std::string& address : *addresses) {
        if (facilities.connect(address, port, facilities.connection_timeout)) {
          available = true;
          break;
        }
      }
    }
  }
  const platform::WallTime ended = facilities.wall_clock();
  const double elapsed_ms = (facilities.monotonic_clock() - start) * 1000.0;

  result.health = Json::object();
  result.health["available"] = available;
  result.health["checked_at"] = utc_offset_iso(ended);
  result.health["latency_ms"] = round_half_even(elapsed_ms, 1);
  return result;
}

Json validate_public_servers(const Json& body, const ServerCheckFacilities& facilities) {
  Json servers = member_or_null(body, "servers");
  if (counts_as_empty(servers)) servers = Json::array();
  if (!servers.is_array()) throw_other_failure("The public server list must be an array");

  std::vector<Json> tasks;
  std::optional<Error> refusal;
  const std::size_t considered = std::min(servers.size(), SERVER_CHECK_MAX_ENTRIES);
  for (std::size_t index = 0; index < considered; ++index) {
    const Json& entry = servers[index];
    if (!entry.is_object()) {
      // The entries before it are still probed to the end before the request fails.
      refusal.emplace(ErrorKind::other_failure, "Each public server entry must be an object");
      break;
    }
    if (counts_as_empty(member_or_null(entry, "host"))) continue;
    tasks.push_back(entry);
  }

  std::vector<WorkerPool::Outcome> outcomes;
  {
    WorkerPool pool(
        tasks, server_check_workers(servers), [&facilities](const Json& entry) { return probe(entry, facilities); },
        [] { platform::name_current_thread(SERVER_CHECK_THREAD_NAME); });
    outcomes = pool.finish();
  }
  if (refusal) throw *refusal;

  Json health = Json::object();
  for (WorkerPool::Outcome& outcome : outcomes) {
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    ProbeResult& result = outcome.value;
    // A host already present keeps its place; the probe that finished last gives the record.
    health[result.host] = std::move(result.health);
  }
  Json reply = Json::object();
  reply["health"] = std::move(health);
  return reply;
}

}  // namespace skymeter::web
