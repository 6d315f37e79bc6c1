#include "instance_manager/instance_record.hpp"

#include <cmath>

#include "common/numbers.hpp"
#include "platform/files.hpp"

namespace skymeter::instance {

std::string instance_record_text(std::int64_t pid, std::string_view host, std::int64_t port, std::string_view token) {
  // A lone text value has no indentation in the file form, which escapes it as the record needs.
  return "{\"pid\": " + integer_text(pid) + ", \"host\": " + to_file_json(Json(std::string(host))) +
         ", \"port\": " + integer_text(port) + ", \"token\": " + to_file_json(Json(std::string(token))) + "}";
}

std::string recorded_host(std::string_view host) {
  if (host == "0.0.0.0" || host == "::") return "127.0.0.1";
  return std::string(host);
}

std::optional<Json> read_instance_record(const std::filesystem::path& path) {
  try {
    Json record = parse_json(platform::read_file(path));
    if (!record.is_object()) return std::nullopt;
    return record;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> record_integer(const Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // The bounds are exact doubles: -2^63 fits, 2^63 does not.
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) {
    const IntegerText parsed = parse_integer_text(value.get_ref<const std::string&>());
    if (parsed.status != IntegerText::Status::ok) return std::nullopt;
    return parsed.value;
  }
  return std::nullopt;
}

std::optional<std::int64_t> record_integer_member(const Json& record, std::string_view name, std::int64_t absent) {
  const auto member = record.find(std::string(name));
  if (member == record.end()) return absent;
  return record_integer(*member);
}

std::string record_text_member(const Json& record, std::string_view name) {
  const auto member = record.find(std::string(name));
  if (member == record.end() || !member->is_string()) return {};
  return member->get<std::string>();
}

}  // namespace skymeter::instance
