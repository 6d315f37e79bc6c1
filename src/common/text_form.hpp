#pragma once
// How a JSON value reads as text, whether it counts as empty, and its truth value.

#include <string>

#include "common/json.hpp"

namespace skymeter {

// The text itself; "None" for null; "True"/"False"; integers in decimal; floats as float_repr;
// lists and records in a printed form in brackets (['a', 1], {'k': None}).
std::string text_form(const Json& value);

// Empty: null, false, a number equal to zero, the empty text, an empty list or record.
bool counts_as_empty(const Json& value);

// False exactly when the value counts as empty.
inline bool truth_value(const Json& value) { return !counts_as_empty(value); }

// The text form, or the empty text when the value counts as empty.
std::string text_or_empty(const Json& value);

}  // namespace skymeter
