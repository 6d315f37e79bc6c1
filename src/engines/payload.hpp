#pragma once
// Reading a request payload: a default applies only when a key is absent; a key present with null
// or another type is converted like any other value.

#include <initializer_list>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace skymeter::engines {

// The member under the key, or nullptr when the record has none (or is no record).
const Json* payload_member(const Json& record, std::string_view key);

// The member under the key when it is there and does not count as empty.
const Json* non_empty_member(const Json& record, std::string_view key);

// The key's value, or `fallback` when the key is absent.
Json value_or(const Json& record, std::string_view key, const Json& fallback);

// The text form of the key's value, or `fallback` when the key is absent.
std::string text_or(const Json& record, std::string_view key, std::string_view fallback);

// The same text with white space removed at both ends.
std::string trimmed_text_or(const Json& record, std::string_view key, std::string_view fallback);

// On when the key is there and its value does not count as empty (so the text "false" is on).
bool flag(const Json& record, std::string_view key);

// Whether a choice text is one of the accepted words (compared exactly).
bool one_of(const std::string& value, std::initializer_list<const char*> accepted);

}  // namespace skymeter::engines
