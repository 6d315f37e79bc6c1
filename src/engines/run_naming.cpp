#include "engines/run_naming.hpp"

#include "common/digest.hpp"

#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <initializer_list>

#include "common/errors.hpp"
#include "common/text_form.hpp"
#include "common/unicode.hpp"
#include "config/validators.hpp"
#include "engines/payload.hpp"
#include "platform/clock.hpp"

namespace skymeter::engines {

namespace {

constexpr std::size_t NAME_BASE_LENGTH = 211;
constexpr std::string_view PERMIT_KEY_PREFIX = "--permit-key=";

// The first value that does not count as empty, or null.
Json first_set(const Json& request, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (const Json* value = non_empty_member(request, key)) return *value;
  }
  return Json();
}

std::string time_stamp(const std::tm& time) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", time.tm_year + 1900, time.tm_mon + 1, time.tm_mday,
                time.tm_hour, time.tm_min, time.tm_sec);
  return text;
}

std::string flow_part(const Json& request) {
  if (text_or(request, "run_type", "") == "server") {
    return config::safe_slug(first_set(request, {"node_name"}), "Node") + "-listener";
  }
  return config::safe_slug(first_set(request, {"source_node"}), "Source") + "-to-" +
         config::safe_slug(first_set(request, {"destination_node"}), "Destination");
}

// The first 8 hexadecimal digits of a version-4 UUID: its first four bytes, which carry neither
// the version nor the variant bits.
std::string uuid4_prefix(const RandomSource& random) {
  unsigned char bytes[16] = {};
  random(bytes, sizeof bytes);
  return lowercase_hex(bytes, 4);
}

std::string quoted_argument(const std::string& argument) {
  const bool quote = argument.empty() || argument.find_first_of(" \t") != std::string::npos;
  std::string out;
  if (quote) out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes, '\\');
      out += "\\\"";
    } else {
      out.append(backslashes, '\\');
      out.push_back(c);
    }
    backslashes = 0;
  }
  // Backslashes before the closing quote are doubled, or they would escape it.
  out.append(quote ? 2 * backslashes : backslashes, '\\');
  if (quote) out.push_back('"');
  return out;
}

}  // namespace

std::tm local_clock_now() { return platform::local_time(platform::wall_now().seconds); }

void system_random_bytes(unsigned char* buffer, std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX) || RAND_bytes(buffer, static_cast<int>(size)) != 1) {
    throw_other_failure("The random number generator is unavailable");
  }
}

std::string make_run_name(const Json& request) { return make_run_name(request, local_clock_now, system_random_bytes); }

std::string make_run_name(const Json& request, const LocalClock& clock, const RandomSource& random) {
  std::vector<std::string> parts;
  parts.push_back(time_stamp(clock()));
  parts.push_back(config::safe_slug(first_set(request, {"engine_label", "engine"}), "iPerf"));
  parts.push_back(config::safe_slug(first_set(request, {"domain_name", "test_mode"}), "Test-Mode"));
  parts.push_back(config::safe_slug(first_set(request, {"transport"}), ""));
  parts.push_back(flow_part(request));
  parts.push_back(config::safe_slug(first_set(request, {"profile_name"}), "Custom"));
  parts.push_back(config::safe_slug(Json(to_upper_full(text_or(request, "protocol", "unknown")))));
  parts.push_back(config::safe_slug(first_set(request, {"mode"}), "mode"));

  std::string base;
  for (const std::string& part : parts) {
    if (part.empty()) continue;
    if (!base.empty()) base.push_back('_');
    base += part;
  }
  return cut_code_points(base, NAME_BASE_LENGTH) + "_" + uuid4_prefix(random);
}

std::string command_display(const std::vector<std::string>& arguments) {
  std::string line;
  for (std::size_t index = 0; index < arguments.size(); ++index) {
    if (index != 0) line.push_back(' ');
    const std::string& argument = arguments[index];
    if (argument.starts_with(PERMIT_KEY_PREFIX)) {
      line += quoted_argument(std::string(PERMIT_KEY_PREFIX) + PERMIT_KEY_MASK);
    } else {
      line += quoted_argument(argument);
    }
  }
  return line;
}

std::string mask_permit_key(std::string_view text, const std::vector<std::string>& arguments) {
  std::string result(text);
  for (const std::string& argument : arguments) {
    if (!argument.starts_with(PERMIT_KEY_PREFIX)) continue;
    const std::string key = argument.substr(PERMIT_KEY_PREFIX.size());
    if (key.empty()) continue;
    std::string masked;
    std::size_t start = 0;
    for (std::size_t found = result.find(key); found != std::string::npos; found = result.find(key, start)) {
      masked.append(result, start, found - start);
      masked += PERMIT_KEY_MASK;
      start = found + key.size();
    }
    masked.append(result, start, std::string::npos);
    result = std::move(masked);
  }
  return result;
}

}  // namespace skymeter::engines
