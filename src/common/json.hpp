#pragma once
// The one JSON value type of the system and its one reader and writer.
//
// nlohmann's own dump() and parser do not follow the system's rules (float text, NaN words,
// escapes, repeated names) and are never used for text that leaves the process or is read back.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace skymeter {

using Json = nlohmann::ordered_json;

// Compact form of the wire: separators "," and ":" without spaces, non-ASCII characters as they are.
std::string to_wire_json(const Json& value);

// File form: indented by 2 spaces, ": " after keys, every character outside ASCII written as a
// lowercase \u escape (surrogate pairs beyond U+FFFF). No line end after the last character.
std::string to_file_json(const Json& value);

// Canonical form used for signatures: keys sorted by code point, compact, non-ASCII escaped.
std::string to_canonical_json(const Json& value);

// Floats are written as their shortest repr ("1.0", "1e-05"); non-finite floats as the bare words
// NaN, Infinity and -Infinity. Strings are escaped as Python's json.dumps does (\" \\ \n \r \t \b \f,
// other control characters as \u00XX); the file and canonical forms also escape DEL. Bytes that
// are not well-formed UTF-8 in a string are written as U+FFFD. The file form writes an empty list or record as
// "[]" or "{}" (as json.dumps with indent=2).

// Reads one JSON text. Accepts NaN, Infinity and -Infinity, keeps member order, lets the last of
// repeated names win (in the place of the first), and does not skip a byte-order mark. Invalid UTF-8
// and malformed text fail as an invalid value with a message naming the line and column
// ("Expecting value: line 1 column 1 (char 0)"). Integers that do not fit 64 bits are read as floats.
//
// In detail: an integer that fits int64 is number_integer, one that only fits uint64 is
// number_unsigned, a larger one a double (an infinity beyond the double range). A number with a
// fraction or an exponent is the correctly rounded double (overflow gives an infinity, underflow
// zero, as Python's float() does). White space is space, tab, CR and LF only. A \u escape of a
// lone surrogate is kept as U+FFFD, so that every text stays well-formed UTF-8. Containers nested
// deeper than 1000 levels fail as an invalid value ("Nesting too deep: ..."). Invalid UTF-8 fails
// with the message of Python's UTF-8 codec ("'utf-8' codec can't decode byte 0xff in position 0:
// invalid start byte"). All failures throw skymeter::Error of kind invalid_value.
Json parse_json(std::string_view text);

// The member under `key`, or a null value when `record` is not an object or has no such member.
const Json& json_member(const Json& record, std::string_view key);

}  // namespace skymeter
