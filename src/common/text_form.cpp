/*
 * Turns a JSON value into text and decides whether it counts as empty. text_form hands lists,
 * records and binary values to append_printed, which prints strings and containers itself and
 * hands the remaining types back to text_form. A string therefore reads bare at the top level but
 * quoted and escaped inside a container. Neither function hands back a type it was given, so the
 * recursion goes just as deep as the value is nested.
 */
#include "common/text_form.hpp"

#include <unicode/uchar.h>

#include <cstdint>

#include "common/numbers.hpp"
#include "common/unicode.hpp"

namespace skymeter {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Writes exactly `width` digits, highest first and zero-padded, since the escapes below have a
// fixed length: 0xA with width 2 is shifted by 4, then by 0, and gives "0a".
void append_hex(std::string& out, std::uint32_t value, int width) {
  for (int shift = (width - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex_digits[(value >> shift) & 0xF]);
}

// Python's str.isprintable for one character: everything but the categories Cc, Cf, Cs, Co, Cn,
// Zl, Zp and Zs, the space itself excepted.
bool is_printable(char32_t character) {
  // The space has category Zs itself, so it must be let through before the switch turns that
  // category away.
  if (character == U' ') return true;
  switch (u_charType(static_cast<UChar32>(character))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Python's repr of a str: single quotes unless the text holds a single quote and no double quote.
void append_string_repr(std::string& out, const std::string& text) {
  // Ill-formed bytes arrive here as U+FFFD. The quote search can stay on bytes, as an ASCII byte
  // never occurs inside a longer UTF-8 sequence.
  const std::u32string characters = to_code_points(text);
  const bool has_single = text.find('\'') != std::string::npos;
  const bool has_double = text.find('"') != std::string::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  out.push_back(quote);
  for (const char32_t character : characters) {
    // Just the quote in use is escaped: it's is wrapped in double quotes with nothing escaped,
    // while a text with both kinds gets single quotes and a backslash before each single one.
    if (character == static_cast<char32_t>(quote) || character == U'\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(character));
    } else if (character == U'\t') {
      out += "\\t";
    } else if (character == U'\n') {
      out += "\\n";
    } else if (character == U'\r') {
      out += "\\r";
    } else if (character < 0x20 || character == 0x7F) {
      out += "\\x";
      append_hex(out, static_cast<std::uint32_t>(character), 2);
    } else if (character < 0x7F || is_printable(character)) {
      append_utf8(out, character);
    } else if (character <= 0xFF) {
      out += "\\x";
      append_hex(out, static_cast<std::uint32_t>(character), 2);
    } else if (character <= 0xFFFF) {
      out += "\\u";
      append_hex(out, static_cast<std::uint32_t>(character), 4);
    } else {
      out += "\\U";
      append_hex(out, static_cast<std::uint32_t>(character), 8);
    }
  }
  out.push_back(quote);
}

void append_printed(std::string& out, const Json& value);

// The printed form of a value inside a list or record: Python's repr.
void append_printed(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: append_string_repr(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value) {
        if (!first) out += ", ";
        first = false;
        append_printed(out, item);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        append_string_repr(out, it.key());
        out += ": ";
        append_printed(out, it.value());
      }
      out.push_back('}');
      return;
    }
    // Bytes print as a list of numbers: the bytes 1 and 255 give [1, 255].
    case Json::value_t::binary: {
      out.push_back('[');
      bool first = true;
      for (const std::uint8_t byte : value.get_binary()) {
        if (!first) out += ", ";
        first = false;
        out += integer_text(byte);
      }
      out.push_back(']');
      return;
    }
    default: out += text_form(value); return;
  }
}

}  // namespace

std::string text_form(const Json& value) {
  // Booleans first: nothing here may read a boolean as a number.
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    case Json::value_t::null:
    case Json::value_t::discarded: return "None";
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::number_integer: return integer_text(value.get<std::int64_t>());
    // Kept apart from the signed case, as values above the int64 maximum would not fit there.
    case Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case Json::value_t::number_float: return float_repr(value.get<double>());
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary: {
      std::string out;
      append_printed(out, value);
      return out;
    }
  }
  return "None";
}

// Emptiness goes by the typed value, not by its text: the strings "0" and " " are not empty, while
// the numbers 0 and -0.0 are.
bool counts_as_empty(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return !value.get<bool>();
    case Json::value_t::null:
    case Json::value_t::discarded: return true;
    case Json::value_t::string: return value.get_ref<const std::string&>().empty();
    case Json::value_t::number_integer: return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float: return value.get<double>() == 0.0;  // NaN is not empty
    case Json::value_t::array:
    case Json::value_t::object: return value.empty();
    case Json::value_t::binary: return value.get_binary().empty();
  }
  return true;
}

// The emptiness test must come first, since text_form would give "0", "False" or "None" for values
// that are to read as nothing here.
std::string text_or_empty(const Json& value) { return counts_as_empty(value) ? std::string() : text_form(value); }

}  // namespace skymeter
