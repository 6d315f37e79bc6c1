// Arbitrary JSON through the settings validation: it either builds a complete record or fails with
// an invalid value; nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/errors.hpp"
#include "common/json.hpp"
#include "config/config_validation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  skymeter::Json payload;
  try {
    payload = skymeter::parse_json(text);
  } catch (const skymeter::Error&) {
    return 0;
  }
  if (!payload.is_object()) return 0;
  try {
    skymeter::Json config = skymeter::config::validate_config(payload);
    if (config.size() != 14) std::abort();
    (void)skymeter::to_file_json(config);
  } catch (const skymeter::Error& error) {
    if (error.kind() != skymeter::ErrorKind::invalid_value) std::abort();
  }
  return 0;
}
