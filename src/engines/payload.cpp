#include "engines/payload.hpp"

#include "common/text_form.hpp"
#include "common/unicode.hpp"

namespace skymeter::engines {

const Json* payload_member(const Json& record, std::string_view key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(std::string(key));
  return found == record.end() ? nullptr : &*found;
}

const Json* non_empty_member(const Json& record, std::string_view key) {
  const Json* value = payload_member(record, key);
  return value != nullptr && !counts_as_empty(*value) ? value : nullptr;
}

Json value_or(const Json& record, std::string_view key, const Json& fallback) {
  const Json* value = payload_member(record, key);
  return value != nullptr ? *value : fallback;
}

std::string text_or(const Json& record, std::string_view key, std::string_view fallback) {
  const Json* value = payload_member(record, key);
  return value != nullptr ? text_form(*value) : std::string(fallback);
}

std::string trimmed_text_or(const Json& record, std::string_view key, std::string_view fallback) {
  return trim_unicode(text_or(record, key, fallback));
}

bool flag(const Json& record, std::string_view key) {
  const Json* value = payload_member(record, key);
  return value != nullptr && truth_value(*value);
}

bool one_of(const std::string& value, std::initializer_list<const char*> accepted) {
  for (const char* choice : accepted) {
    if (value == choice) return true;
  }
  return false;
}

}  // namespace skymeter::engines
