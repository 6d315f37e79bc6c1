/*
 * Turns a Json value into text in three forms and turns text back into a Json value. The writing
 * functions share one recursive walk, which picks the text for each type and passes the chosen
 * form down to strings and containers. Reading first checks the whole text as UTF-8, then descends
 * recursively with a byte position that each step moves past what it has consumed. A problem found
 * while reading ends the parse by throwing, so no partial value comes back. Neither direction
 * keeps state between calls.
 */
#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/unicode.hpp"

namespace skymeter {

namespace {

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------

enum class Form { wire, file, canonical };

constexpr char hex_digits[] = "0123456789abcdef";

void append_u_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  out.push_back(hex_digits[(unit >> 12) & 0xF]);
  out.push_back(hex_digits[(unit >> 8) & 0xF]);
  out.push_back(hex_digits[(unit >> 4) & 0xF]);
  out.push_back(hex_digits[unit & 0xF]);
}

// The escapes of Python's json.dumps that both modes share: quote, backslash, the five short
// control escapes, other control characters as \u00XX. Returns false for characters it leaves alone.
bool append_common_escape(std::string& out, char32_t character) {
  switch (character) {
    case U'"': out += "\\\""; return true;
    case U'\\': out += "\\\\"; return true;
    case U'\n': out += "\\n"; return true;
    case U'\r': out += "\\r"; return true;
    case U'\t': out += "\\t"; return true;
    case U'\b': out += "\\b"; return true;
    case U'\f': out += "\\f"; return true;
    default: break;
  }
  if (character < 0x20) {
    append_u_escape(out, static_cast<std::uint32_t>(character));
    return true;
  }
  return false;
}

// ensure_ascii=False: non-ASCII characters (and DEL) are written as they are; invalid bytes as U+FFFD.
void append_string_raw(std::string& out, std::string_view text) {
  // Declared outside the if because text may be pointed at it, and the loop below still reads
  // through that view.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = repair_utf8(text);
    text = repaired;
  }
  out.push_back('"');
  for (const char byte : text) {
    const auto unit = static_cast<unsigned char>(byte);
    // Bytes from 0x80 up are parts of multi-byte characters and are copied one by one, which keeps
    // each sequence whole. Only ASCII bytes go to the escape function, since it expects a complete
    // character.
    if (unit >= 0x80 || !append_common_escape(out, unit)) out.push_back(byte);
  }
  out.push_back('"');
}

// ensure_ascii=True: everything outside " " to "~" is escaped; beyond U+FFFF as a surrogate pair.
void append_string_ascii(std::string& out, std::string_view text) {
  out.push_back('"');
  for (const char32_t character : to_code_points(text)) {
    if (append_common_escape(out, character)) continue;
    if (character < 0x7F) {
      out.push_back(static_cast<char>(character));
    } else if (character < 0x10000) {
      append_u_escape(out, static_cast<std::uint32_t>(character));
    } else {
      const std::uint32_t offset = static_cast<std::uint32_t>(character) - 0x10000;
      append_u_escape(out, 0xD800 + (offset >> 10));
      append_u_escape(out, 0xDC00 + (offset & 0x3FF));
    }
  }
  out.push_back('"');
}

// The file and canonical forms share the ASCII path, so a change to it alters both of them.
void append_string(std::string& out, std::string_view text, Form form) {
  if (form == Form::wire) {
    append_string_raw(out, text);
  } else {
    append_string_ascii(out, text);
  }
}

// NaN and the infinities are sorted out first, so float_repr is given finite values only. The sign
// of a NaN is not written.
void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    out += float_repr(value);
  }
}

// Instantiated for the signed and the unsigned type separately, so values above the int64 range
// are written without wrapping to negative.
template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // A 64-bit integer takes at most 20 characters, sign included, so the conversion cannot run out
  // of room and its error code needs no check.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_newline_indent(std::string& out, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// Declared ahead because the array and object writers call it for their members while it calls
// them for containers.
void write_value(std::string& out, const Json& value, Form form, int depth);

// The depth is that of the brackets themselves, with items one level deeper. In the file form
// [1,2] at depth 0 puts each number on its own line after two spaces and the closing bracket at
// the margin.
void write_array_items(std::string& out, const Json& value, Form form, int depth) {
  // Without this early return the file form would put a line break between the two brackets.
  if (value.empty()) {
    out += "[]";
    return;
  }
  out.push_back('[');
  bool first = true;
  for (const Json& item : value) {
    if (!first) out.push_back(',');
    first = false;
    if (form == Form::file) append_newline_indent(out, depth + 1);
    write_value(out, item, form, depth + 1);
  }
  if (form == Form::file) append_newline_indent(out, depth);
  out.push_back(']');
}

void write_object(std::string& out, const Json& value, Form form, int depth) {
  if (value.empty()) {
    out += "{}";
    return;
  }
  // Keys are copied because they may be repaired, but values are only pointed to, so sorting never
  // copies a nested value. The pointers hold because the object is not changed during the walk.
  std::vector<std::pair<std::string, const Json*>> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  // The wire and file forms skip this block and keep the member order of the value.
  if (form == Form::canonical) {
    // Code-point order is the byte order of well-formed UTF-8; repaired keys compare as written.
    for (auto& member : members) {
      // Repair has to precede the sort, otherwise keys would be ordered by bytes that never reach
      // the output.
      if (!is_valid_utf8(member.first)) member.first = repair_utf8(member.first);
    }
    // Stable because two different ill-formed keys can become equal once repaired. Both are still
    // written, in their original order, so the same value gives the same text.
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
  }
  out.push_back('{');
  bool first = true;
  for (const auto& [key, member_value] : members) {
    if (!first) out.push_back(',');
    first = false;
    if (form == Form::file) append_newline_indent(out, depth + 1);
    append_string(out, key, form);
    out += form == Form::file ? ": " : ":";
    write_value(out, *member_value, form, depth + 1);
  }
  if (form == Form::file) append_newline_indent(out, depth);
  out.push_back('}');
}

// The form decides strings, separators and key order; the depth affects nothing but the
// indentation of the file form.
void write_value(std::string& out, const Json& value, Form form, int depth) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: append_integer(out, value.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: append_integer(out, value.get<std::uint64_t>()); return;
    case Json::value_t::number_float: append_float(out, value.get<double>()); return;
    // Taken by reference so that long strings are not copied before they are escaped.
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>(), form); return;
    case Json::value_t::array: write_array_items(out, value, form, depth); return;
    case Json::value_t::object: write_object(out, value, form, depth); return;
    case Json::value_t::binary: {
      // Never produced by the reader; written as the list of its byte values.
      Json bytes = Json::array();
      for (const std::uint8_t byte : value.get_binary()) bytes.push_back(byte);
      write_array_items(out, bytes, form, depth);
      return;
    }
  }
  // Each case above returns, so this is reached only by a type value outside the enumeration.
  out += "null";
}

// ---------------------------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------------------------

constexpr int max_depth = 1000;

std::string byte_hex(unsigned char byte) {
  std::string out = "0x";
  out.push_back(hex_digits[byte >> 4]);
  out.push_back(hex_digits[byte & 0xF]);
  return out;
}

// The first ill-formed UTF-8 sequence, described as Python's UTF-8 codec does, or nothing.
std::optional<std::string> utf8_problem(std::string_view text) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
  // checks below.
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  std::size_t position = 0;
  while (position < text.size()) {
    const unsigned char lead = byte_at(position);
    if (lead < 0x80) {
      ++position;
      continue;
    }
    // The lead byte fixes how many bytes must follow and, for some leads, a narrower range for the
    // second byte. The range 0x80 to 0xBF is the default.
    std::size_t continuation_count = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms and leads above 0xF4 would pass U+10FFFF, so
    // these end in the last branch together with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation_count = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation_count = 2;
      // After 0xE0 a second byte below 0xA0 would be an overlong form; after 0xED one above 0x9F
      // would encode a surrogate.
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation_count = 3;
      // After 0xF0 a second byte below 0x90 would be overlong; after 0xF4 one above 0x8F would
      // pass U+10FFFF.
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    } else {
      return "'utf-8' codec can't decode byte " + byte_hex(lead) + " in position " + std::to_string(position) +
             ": invalid start byte";
    }
    // Counts the bytes accepted so far, lead included. The error text uses it to name the span,
    // and it is the step to the next character when the sequence is complete.
    std::size_t length = 1;
    const char* reason = nullptr;
    for (std::size_t index = 0; index < continuation_count; ++index) {
      const std::size_t at = position + length;
      if (at >= text.size()) {
        reason = "unexpected end of data";
        break;
      }
      const unsigned char byte = byte_at(at);
      const unsigned char low = index == 0 ? second_low : 0x80;
      const unsigned char high = index == 0 ? second_high : 0xBF;
      if (byte < low || byte > high) {
        reason = "invalid continuation byte";
        break;
      }
      ++length;
    }
    if (reason != nullptr) {
      // A text of just 0xE2 0x82 has two good bytes before it ends and reports "bytes in position
      // 0-1". 0xE2 followed by "A" has one and reports "byte 0xe2 in position 0". The offending
      // byte is not part of the span.
      std::string where = length == 1 ? "byte " + byte_hex(lead) + " in position " + std::to_string(position)
                                      : "bytes in position " + std::to_string(position) + "-" +
                                            std::to_string(position + length - 1);
      return "'utf-8' codec can't decode " + where + ": " + reason;
    }
    position += length;
  }
  return std::nullopt;
}

// A fixed set instead of std::isspace, which depends on the locale and also accepts vertical tab
// and form feed.
bool is_json_space(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

bool is_ascii_digit(char character) { return character >= '0' && character <= '9'; }

// Returns -1 for anything that is no hexadecimal digit, which read_hex4 turns into its own failure
// value.
int hex_value(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return -1;
}

// A recursive-descent parser over a view, so the text must outlive the reader. The value methods
// expect the position at the first character of their item and leave it just after the last; white
// space between items is skipped by the surrounding code. A failure throws from wherever it is
// found.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Json read_document() {
    // Runs before any syntax check, so an ill-formed byte is reported even when a syntax error
    // precedes it. read_string relies on it to copy bytes from 0x80 up unchecked. Positions in
    // this message count bytes, unlike those of fail.
    if (const auto problem = utf8_problem(text_)) throw_invalid_value(*problem);
    // The mark is well-formed UTF-8 and passes the check above; without this test it would be
    // reported as a missing value.
    if (text_.substr(0, 3) == "\xEF\xBB\xBF") fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    std::size_t position = skip_space(0);
    Json value = read_value(position, 0);
    position = skip_space(position);
    if (position != text_.size()) fail("Extra data", position);
    return value;
  }

 private:
  std::string_view text_;

  // Python's JSONDecodeError text; line, column and char count characters, not bytes.
  [[noreturn]] void fail(std::string_view message, std::size_t position) const {
    std::size_t line = 1;
    std::size_t characters = 0;
    std::size_t characters_at_last_newline = 0;
    bool seen_newline = false;
    // The position may equal the text size when the text ended too early, so the whole text is
    // then counted.
    for (std::size_t index = 0; index < position && index < text_.size(); ++index) {
      const auto byte = static_cast<unsigned char>(text_[index]);
      if ((byte & 0xC0) == 0x80) continue;  // continuation byte
      if (byte == '\n') {
        ++line;
        seen_newline = true;
        characters_at_last_newline = characters;
      }
      ++characters;
    }
    const std::size_t column = seen_newline ? characters - characters_at_last_newline : characters + 1;
    throw_invalid_value(std::string(message) + ": line " + std::to_string(line) + " column " + std::to_string(column) +
                        " (char " + std::to_string(characters) + ")");
  }

  std::size_t skip_space(std::size_t position) const {
    while (position < text_.size() && is_json_space(text_[position])) ++position;
    return position;
  }

  // substr shortens the piece at the end of the text, so a cut-off word simply compares unequal.
  // The position must not lie beyond the end, where substr throws.
  bool starts_with(std::size_t position, std::string_view word) const {
    return text_.substr(position, word.size()) == word;
  }

  // The depth is that of the enclosing container, 0 at the top, so the outermost list or record is
  // level 1. Scalars do not count as levels.
  Json read_value(std::size_t& position, int depth) {
    if (position >= text_.size()) fail("Expecting value", position);
    const char character = text_[position];
    switch (character) {
      case '"': return Json(read_string(position));
      case '{': return read_object(position, depth + 1);
      case '[': return read_array(position, depth + 1);
      case 'n':
        // Only the prefix is compared. For "nullx" the value is null, and the x is then rejected
        // by whoever expects the end or a delimiter.
        if (starts_with(position, "null")) {
          position += 4;
          return Json(nullptr);
        }
        break;
      case 't':
        if (starts_with(position, "true")) {
          position += 4;
          return Json(true);
        }
        break;
      case 'f':
        if (starts_with(position, "false")) {
          position += 5;
          return Json(false);
        }
        break;
      case 'N':
        if (starts_with(position, "NaN")) {
          position += 3;
          return Json(std::numeric_limits<double>::quiet_NaN());
        }
        break;
      case 'I':
        if (starts_with(position, "Infinity")) {
          position += 8;
          return Json(std::numeric_limits<double>::infinity());
        }
        break;
      case '-':
        // Has to be tried before read_number, which fails on a minus sign without a digit after
        // it.
        if (starts_with(position, "-Infinity")) {
          position += 9;
          return Json(-std::numeric_limits<double>::infinity());
        }
        return read_number(position);
      default:
        if (is_ascii_digit(character)) return read_number(position);
        break;
    }
    fail("Expecting value", position);
  }

  // Takes the longest prefix that is a valid number and leaves the rest to the caller. "01" is
  // read as 0 with "1" left over, and "1." as 1 with "." left over, so both fail later as extra
  // data or a missing delimiter.
  Json read_number(std::size_t& position) {
    const std::size_t start = position;
    std::size_t index = position;
    const std::size_t size = text_.size();
    if (text_[index] == '-') ++index;
    if (index < size && text_[index] >= '1' && text_[index] <= '9') {
      ++index;
      while (index < size && is_ascii_digit(text_[index])) ++index;
    } else if (index < size && text_[index] == '0') {
      ++index;
    } else {
      fail("Expecting value", start);
    }
    bool is_float = false;
    // The point belongs to the number only if a digit follows; the step of two passes both.
    if (index + 1 < size && text_[index] == '.' && is_ascii_digit(text_[index + 1])) {
      is_float = true;
      index += 2;
      while (index < size && is_ascii_digit(text_[index])) ++index;
    }
    if (index < size && (text_[index] == 'e' || text_[index] == 'E')) {
      // Scanned with its own index and taken over only once a digit is found, so "1e+" stays the
      // integer 1 with "e+" left over.
      std::size_t exponent_index = index + 1;
      if (exponent_index < size && (text_[exponent_index] == '+' || text_[exponent_index] == '-')) ++exponent_index;
      if (exponent_index < size && is_ascii_digit(text_[exponent_index])) {
        while (exponent_index < size && is_ascii_digit(text_[exponent_index])) ++exponent_index;
        is_float = true;
        index = exponent_index;
      }
    }
    position = index;
    const std::string_view number = text_.substr(start, index - start);
    const char* first = number.data();
    const char* last = number.data() + number.size();
    // Tried from narrow to wide: 9223372036854775807 is signed, 9223372036854775808 unsigned, and
    // 18446744073709551616 falls through to the double below. "-0" becomes the integer 0 and loses
    // its sign.
    if (!is_float) {
      std::int64_t signed_value = 0;
      if (std::from_chars(first, last, signed_value).ec == std::errc()) return Json(signed_value);
      // from_chars accepts no minus sign for unsigned types, so a negative number below the int64
      // range goes straight to the double.
      if (number.front() != '-') {
        std::uint64_t unsigned_value = 0;
        if (std::from_chars(first, last, unsigned_value).ec == std::errc()) return Json(unsigned_value);
      }
    }
    double value = 0.0;
    const auto result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
      // Overflow gives an infinity and underflow zero, as Python's float() does; parse_float_text
      // tells the two apart (a JSON number is also a float() text).
      return Json(parse_float_text(number).value_or(0.0));
    }
    return Json(value);
  }

  // Returns 0 to 0xFFFF, or the largest size_t on a bad digit or the end of the text. Callers
  // therefore test for a result above 0xFFFF before using it.
  std::size_t read_hex4(std::size_t at) const {
    std::uint32_t unit = 0;
    for (std::size_t index = at; index < at + 4; ++index) {
      const int digit = index < text_.size() ? hex_value(text_[index]) : -1;
      if (digit < 0) return std::numeric_limits<std::size_t>::max();
      unit = (unit << 4) | static_cast<std::uint32_t>(digit);
    }
    return unit;
  }

  // `position` is at the opening quote; on return it is just after the closing one.
  std::string read_string(std::size_t& position) {
    // Kept so that an unterminated string is reported at its opening quote and not at the end of
    // the text.
    const std::size_t begin = position;
    std::size_t index = position + 1;
    const std::size_t size = text_.size();
    std::string out;
    while (true) {
      // Everything up to the next quote or backslash is appended in one piece. Raw control
      // characters, line feeds included, are refused on the way, whereas DEL is accepted.
      std::size_t run = index;
      while (run < size) {
        const auto byte = static_cast<unsigned char>(text_[run]);
        if (byte == '"' || byte == '\\') break;
        if (byte < 0x20) fail("Invalid control character at", run);
        ++run;
      }
      out.append(text_.substr(index, run - index));
      if (run >= size) fail("Unterminated string starting at", begin);
      if (text_[run] == '"') {
        position = run + 1;
        return out;
      }
      // A backslash.
      const std::size_t backslash = run;
      if (backslash + 1 >= size) fail("Unterminated string starting at", begin);
      const char escape = text_[backslash + 1];
      if (escape != 'u') {
        switch (escape) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          default: fail("Invalid \\escape", backslash);
        }
        index = backslash + 2;
        continue;
      }
      const std::size_t u_at = backslash + 1;
      std::size_t end = u_at + 5;  // just after the four hex digits
      // At least one character must follow the four digits, if only the closing quote. A text
      // ending right after them is thus reported as a bad escape, not as an unterminated string.
      if (end >= size) fail("Invalid \\uXXXX escape", u_at);
      const std::size_t unit = read_hex4(u_at + 1);
      if (unit > 0xFFFF) fail("Invalid \\uXXXX escape", u_at);
      char32_t code_point = static_cast<char32_t>(unit);
      if (unit >= 0xD800 && unit <= 0xDBFF && end + 6 < size && text_[end] == '\\' && text_[end + 1] == 'u') {
        const std::size_t low = read_hex4(end + 2);
        if (low > 0xFFFF) fail("Invalid \\uXXXX escape", end + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code_point = static_cast<char32_t>(0x10000 + (((unit - 0xD800) << 10) | (low - 0xDC00)));
          end += 6;
        }
      }
      // A lone surrogate has no UTF-8 form: it becomes U+FFFD (append_utf8 does so).
      append_utf8(out, code_point);
      index = end;
    }
  }

  Json read_array(std::size_t& position, int depth) {
    // Checked on entry, before any further recursion, which bounds the stack that nested input can
    // use.
    if (depth > max_depth) fail("Nesting too deep", position);
    Json result = Json::array();
    std::size_t index = skip_space(position + 1);
    // The empty list is recognised only here. After a comma a value is required, so "[1,]" fails
    // with "Expecting value" at the bracket.
    if (index < text_.size() && text_[index] == ']') {
      position = index + 1;
      return result;
    }
    while (true) {
      result.push_back(read_value(index, depth));
      index = skip_space(index);
      if (index < text_.size() && text_[index] == ']') {
        position = index + 1;
        return result;
      }
      if (index >= text_.size() || text_[index] != ',') fail("Expecting ',' delimiter", index);
      index = skip_space(index + 1);
    }
  }

  Json read_object(std::size_t& position, int depth) {
    if (depth > max_depth) fail("Nesting too deep", position);
    std::vector<std::pair<std::string, Json>> members;
    // Index of the members by name, built once the object grows, so repeated names stay cheap.
    std::unordered_map<std::string, std::size_t> by_name;
    constexpr std::size_t index_from = 16;
    // Gives the place of the name, or members.size() when it is new. Below 16 members it compares
    // one by one; the first lookup at 16 or more fills the map, and an empty map means it has not
    // been built yet.
    const auto find_member = [&](const std::string& name) -> std::size_t {
      if (members.size() < index_from) {
        for (std::size_t at = 0; at < members.size(); ++at) {
          if (members[at].first == name) return at;
        }
        return members.size();
      }
      if (by_name.empty()) {
        for (std::size_t at = 0; at < members.size(); ++at) by_name.emplace(members[at].first, at);
      }
      const auto found = by_name.find(name);
      return found == by_name.end() ? members.size() : found->second;
    };

    std::size_t index = skip_space(position + 1);
    if (!(index < text_.size() && text_[index] == '}')) {
      while (true) {
        // Also catches a trailing comma, since a closing brace is accepted only directly after the
        // opening one or after a value.
        if (index >= text_.size() || text_[index] != '"') {
          fail("Expecting property name enclosed in double quotes", index);
        }
        std::string name = read_string(index);
        index = skip_space(index);
        if (index >= text_.size() || text_[index] != ':') fail("Expecting ':' delimiter", index);
        index = skip_space(index + 1);
        Json value = read_value(index, depth);
        const std::size_t at = find_member(name);
        if (at < members.size()) {
          // So {"a":1,"b":2,"a":3} is read as a = 3 followed by b = 2.
          members[at].second = std::move(value);  // the last value wins, in the place of the first
        } else {
          // Keeps a built map in step with the list; otherwise a later repeat of this name would
          // be added twice. It must run before the next line, which moves the name away and
          // changes the size used as its place.
          if (!by_name.empty()) by_name.emplace(name, members.size());
          members.emplace_back(std::move(name), std::move(value));
        }
        index = skip_space(index);
        if (index < text_.size() && text_[index] == '}') break;
        if (index >= text_.size() || text_[index] != ',') fail("Expecting ',' delimiter", index);
        index = skip_space(index + 1);
      }
    }
    // Both the empty and the filled object arrive here with the index at the closing brace.
    position = index + 1;
    Json result = Json::object();
    auto& object = result.get_ref<Json::object_t&>();
    object.reserve(members.size());
    // The names are already unique: append without ordered_map's linear search for each one.
    for (auto& member : members) object.Container::emplace_back(std::move(member.first), std::move(member.second));
    return result;
  }
};

}  // namespace

std::string to_wire_json(const Json& value) {
  std::string out;
  write_value(out, value, Form::wire, 0);
  return out;
}

std::string to_file_json(const Json& value) {
  std::string out;
  write_value(out, value, Form::file, 0);
  return out;
}

// The text depends on number types as well as values: the integer 1 is written "1" and the float
// 1.0 "1.0", so they do not give the same signature input.
std::string to_canonical_json(const Json& value) {
  std::string out;
  write_value(out, value, Form::canonical, 0);
  return out;
}

// The reader exists only for this call and the result owns its strings, so the text may be
// released afterwards.
Json parse_json(std::string_view text) { return Reader(text).read_document(); }

// The result refers into the record, which must stay alive and unchanged while it is used. A
// member that holds null cannot be told from an absent one.
const Json& json_member(const Json& record, std::string_view key) {
  // Static because a reference to it is returned; every miss shares this one null.
  static const Json absent;
  if (!record.is_object()) return absent;
  auto found = record.find(key);
  return found == record.end() ? absent : *found;
}

}  // namespace skymeter
