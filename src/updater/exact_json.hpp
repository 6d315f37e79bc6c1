#pragma once
// A JSON value exactly as it was received, for the bytes that a publisher signs: numbers keep the
// text they were written with, so an integer of any size keeps all its digits, and texts keep every
// code point, lone surrogates included. The system's Json type reads integers beyond 64 bits as
// floats, which would change the signed bytes.

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace skymeter::updater {

struct ExactMember;

struct ExactJson {
  enum class Kind { null, boolean, integer, real, text, array, object };

  Kind kind = Kind::null;
  bool boolean = false;
  // integer and real: the number as written ("12345678901234567890123", "1E2", "NaN", "-Infinity").
  std::string number;
  std::u32string text;
  std::vector<ExactJson> items;
  // In order of first appearance; a repeated name keeps its first place and takes the last value.
  std::vector<ExactMember> members;

  // The member of that name, or nullptr (also when this is no object).
  const ExactJson* member(std::string_view name) const;
};

struct ExactMember {
  std::u32string name;
  ExactJson value;
};

// Reads one JSON text. It is first read by the system's JSON reader, so a malformed text fails with
// that reader's message (invalid value); nesting deeper than 512 levels is refused the same way.
ExactJson parse_exact_json(std::string_view text);

// The signed form: members sorted by code point, no white space, every character outside printable
// ASCII escaped as \u and four lowercase hexadecimal digits, integers with all their digits, other
// numbers as the shortest text that reads back as the same double ("100.0", "1e+16", "1e-05").
std::string canonical(const ExactJson& value);
std::string canonical(const Json& value);

// The value in the system's Json type, as its reader would have given it: integers beyond 64 bits
// become floats, lone surrogates become U+FFFD.
Json to_json(const ExactJson& value);
ExactJson from_json(const Json& value);

// Null, false, a number equal to zero, the empty text, an empty array or an empty object.
bool counts_as_empty(const ExactJson& value);

}  // namespace skymeter::updater
