/*
 * Turns JSON text into a tree that keeps numbers as written and texts as code points, and turns
 * that tree back into the one byte sequence that a signature covers. Text passes the system's
 * reader first and then Reader, a recursive descent parser that moves a single cursor over it.
 * write_canonical walks the finished tree and appends to one output string, while to_json and
 * from_json_at convert to and from the system's Json type. Errors found on the way are thrown, so
 * a caller never receives a half-built tree.
 */
#include "updater/exact_json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>

#include "common/errors.hpp"
#include "common/numbers.hpp"
#include "common/unicode.hpp"

namespace skymeter::updater {

namespace {

// The outermost value is at depth 0 and a value at depth 513 is refused. The limit bounds the
// recursion, and so the stack use, of both read_value and from_json_at.
constexpr int max_depth = 512;

[[noreturn]] void fail_too_deep() { throw_invalid_value("JSON text is nested too deeply"); }

bool is_surrogate(char32_t code_point) { return code_point >= 0xD800 && code_point <= 0xDFFF; }

// Surrogates have no UTF-8 form, so each becomes U+FFFD to keep the result valid. Different texts
// can therefore come out alike, which is why write_text works on the code points instead of this
// result.
std::string utf8_of(const std::u32string& code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t code_point : code_points) append_utf8(out, is_surrogate(code_point) ? U'\uFFFD' : code_point);
  return out;
}

// Reads the grammar of the system's JSON reader, which has already accepted the text; a failure
// here means the two disagree and is still reported rather than guessed around.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Only white space may follow the value: "{} x" stops at the x and fails.
  ExactJson document() {
    ExactJson value = read_value(0);
    skip_space();
    if (position_ != text_.size()) fail();
    return value;
  }

 private:
  [[noreturn]] void fail() const {
    throw_invalid_value("Malformed JSON text at character " + std::to_string(position_));
  }

  void skip_space() {
    while (position_ < text_.size()) {
      const char c = text_[position_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++position_;
    }
  }

  // Moves the cursor only on a match, so read_value can try one word after another. Near the end
  // substr yields a shorter piece that compares unequal, so no length check is needed. What
  // follows the word is left to the caller: in "nullx" the x is neither a separator nor the end,
  // and fails there.
  bool take(std::string_view word) {
    if (text_.substr(position_, word.size()) != word) return false;
    position_ += word.size();
    return true;
  }

  void expect(char c) {
    skip_space();
    if (position_ >= text_.size() || text_[position_] != c) fail();
    ++position_;
  }

  ExactJson read_value(int depth) {
    if (depth > max_depth) fail_too_deep();
    skip_space();
    if (position_ >= text_.size()) fail();
    ExactJson value;
    const char c = text_[position_];
    if (c == '{') {
      read_object(value, depth);
    } else if (c == '[') {
      read_array(value, depth);
    } else if (c == '"') {
      value.kind = ExactJson::Kind::text;
      value.text = read_text();
    } else if (take("null")) {
      value.kind = ExactJson::Kind::null;
    } else if (take("true")) {
      value.kind = ExactJson::Kind::boolean;
      value.boolean = true;
    } else if (take("false")) {
      value.kind = ExactJson::Kind::boolean;
    } else if (take("NaN")) {
      value.kind = ExactJson::Kind::real;
      value.number = "NaN";
    } else if (take("Infinity")) {
      value.kind = ExactJson::Kind::real;
      value.number = "Infinity";
    } else if (take("-Infinity")) {
      value.kind = ExactJson::Kind::real;
      value.number = "-Infinity";
    } else {
      // "-Infinity" had to be tried first because it shares its minus sign with numbers; "-5"
      // fails that comparison without moving the cursor and is read here. A character that starts
      // no value also arrives here and fails in read_digits.
      read_number(value);
    }
    return value;
  }

  void read_object(ExactJson& value, int depth) {
    value.kind = ExactJson::Kind::object;
    ++position_;
    skip_space();
    if (position_ < text_.size() && text_[position_] == '}') {
      ++position_;
      return;
    }
    for (;;) {
      skip_space();
      // This check also runs after each comma, so a trailing comma as in {"a":1,} is refused.
      if (position_ >= text_.size() || text_[position_] != '"') fail();
      std::u32string name = read_text();
      expect(':');
      ExactJson member_value = read_value(depth + 1);
      // Overwriting in place keeps the names unique, so member() finds the last value given and
      // the canonical text prints the name once. {"a":1,"b":2,"a":3} ends as a = 3, b = 2.
      auto existing = std::find_if(value.members.begin(), value.members.end(),
                                   [&name](const ExactMember& member) { return member.name == name; });
      if (existing != value.members.end()) {
        existing->value = std::move(member_value);
      } else {
        value.members.push_back(ExactMember{std::move(name), std::move(member_value)});
      }
      skip_space();
      if (position_ >= text_.size()) fail();
      if (text_[position_] == '}') {
        ++position_;
        return;
      }
      if (text_[position_] != ',') fail();
      ++position_;
    }
  }

  void read_array(ExactJson& value, int depth) {
    value.kind = ExactJson::Kind::array;
    ++position_;
    skip_space();
    if (position_ < text_.size() && text_[position_] == ']') {
      ++position_;
      return;
    }
    for (;;) {
      // After a comma a value must follow: in "[1,]" read_value meets the bracket, takes it for a
      // number and fails for want of a digit.
      value.items.push_back(read_value(depth + 1));
      skip_space();
      if (position_ >= text_.size()) fail();
      if (text_[position_] == ']') {
        ++position_;
        return;
      }
      if (text_[position_] != ',') fail();
      ++position_;
    }
  }

  // At least one digit is required, which is what refuses "-", "1." and "1e".
  void read_digits() {
    const std::size_t start = position_;
    while (position_ < text_.size() && text_[position_] >= '0' && text_[position_] <= '9') ++position_;
    if (position_ == start) fail();
  }

  // The spelling alone decides the kind: a point or an exponent makes a real, even where the value
  // is whole, so "1E2" is real and "100" is an integer. The characters are kept unconverted, so no
  // size or precision limit applies at this stage.
  void read_number(ExactJson& value) {
    const std::size_t start = position_;
    bool whole = true;
    if (position_ < text_.size() && text_[position_] == '-') ++position_;
    // A leading zero stands alone. For "01" the number ends after the 0, and the caller then fails
    // on the 1.
    if (position_ < text_.size() && text_[position_] == '0') {
      ++position_;
    } else {
      read_digits();
    }
    if (position_ < text_.size() && text_[position_] == '.') {
      whole = false;
      ++position_;
      read_digits();
    }
    if (position_ < text_.size() && (text_[position_] == 'e' || text_[position_] == 'E')) {
      whole = false;
      ++position_;
      if (position_ < text_.size() && (text_[position_] == '+' || text_[position_] == '-')) ++position_;
      read_digits();
    }
    value.kind = whole ? ExactJson::Kind::integer : ExactJson::Kind::real;
    value.number = std::string(text_.substr(start, position_ - start));
  }

  // Expects the cursor just after the "u" and leaves it after the fourth digit. The length is
  // checked once up front, so the loop can index freely.
  unsigned hex_quad() {
    if (position_ + 4 > text_.size()) fail();
    unsigned out = 0;
    for (int index = 0; index < 4; ++index) {
      const char c = text_[position_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        fail();
      }
    }
    return out;
  }

  // Decodes one multi-byte character and moves the cursor past it. The lead byte gives the length
  // and the top bits, and each following byte adds six more: C3 A9 gives 3, then (3 << 6) | 0x29 =
  // 0xE9. Leads C0, C1 and those above F4 can begin no valid character and fail at once.
  char32_t utf8_code_point() {
    const auto lead = static_cast<unsigned char>(text_[position_]);
    std::size_t length = 0;
    char32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code_point = lead & 0x07;
    } else {
      fail();
    }
    if (position_ + length > text_.size()) fail();
    for (std::size_t index = 1; index < length; ++index) {
      const auto follow = static_cast<unsigned char>(text_[position_ + index]);
      if ((follow & 0xC0) != 0x80) fail();
      code_point = (code_point << 6) | (follow & 0x3F);
    }
    const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code_point < smallest || code_point > 0x10FFFF || is_surrogate(code_point)) fail();
    position_ += length;
    return code_point;
  }

  // Starts with the cursor on the opening quote and leaves it after the closing one. Serves both
  // member names and text values.
  std::u32string read_text() {
    ++position_;
    std::u32string out;
    for (;;) {
      if (position_ >= text_.size()) fail();
      const auto c = static_cast<unsigned char>(text_[position_]);
      if (c == '"') {
        ++position_;
        return out;
      }
      // Raw control characters are not allowed inside a text; they have to be written as escapes.
      if (c < 0x20) fail();
      if (c >= 0x80) {
        out.push_back(utf8_code_point());
        continue;
      }
      ++position_;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (position_ >= text_.size()) fail();
      const char escape = text_[position_++];
      switch (escape) {
        case '"':
          out.push_back(U'"');
          break;
        case '\\':
          out.push_back(U'\\');
          break;
        case '/':
          out.push_back(U'/');
          break;
        case 'b':
          out.push_back(U'\b');
          break;
        case 'f':
          out.push_back(U'\f');
          break;
        case 'n':
          out.push_back(U'\n');
          break;
        case 'r':
          out.push_back(U'\r');
          break;
        case 't':
          out.push_back(U'\t');
          break;
        case 'u': {
          char32_t code_point = hex_quad();
          // A high surrogate escape followed by a low one is one character; alone, each stays itself.
          if (code_point >= 0xD800 && code_point <= 0xDBFF && text_.substr(position_, 2) == "\\u") {
            const std::size_t before = position_;
            position_ += 2;
            const char32_t low = hex_quad();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
            } else {
              position_ = before;
            }
          }
          out.push_back(code_point);
          break;
        }
        default:
          fail();
      }
    }
  }

  // A view, not a copy: the caller's text must stay alive while the reader is in use.
  std::string_view text_;
  // Byte offset of the next unread character. It never passes text_.size(), which take() relies
  // on, because substr throws for a start beyond the end.
  std::size_t position_ = 0;
};

void write_text(std::string& out, const std::u32string& text) {
  static constexpr char hex[] = "0123456789abcdef";
  auto escape_unit = [&out](unsigned unit) {
    out += "\\u";
    out.push_back(hex[(unit >> 12) & 0xF]);
    out.push_back(hex[(unit >> 8) & 0xF]);
    out.push_back(hex[(unit >> 4) & 0xF]);
    out.push_back(hex[unit & 0xF]);
  };
  out.push_back('"');
  for (char32_t code_point : text) {
    switch (code_point) {
      case U'"':
        out += "\\\"";
        // Inside the switch, continue belongs to the for loop and skips the general output below;
        // a break would write the character a second time.
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (code_point >= 0x20 && code_point < 0x7F) {
      out.push_back(static_cast<char>(code_point));
    } else if (code_point > 0xFFFF) {
      const char32_t offset = code_point - 0x10000;
      escape_unit(0xD800 + (offset >> 10));
      escape_unit(0xDC00 + (offset & 0x3FF));
    } else {
      // A lone surrogate lands here too and is written as its own single escape, so it survives
      // into the signed text.
      escape_unit(static_cast<unsigned>(code_point));
    }
  }
  out.push_back('"');
}

double real_value(const std::string& number) {
  const std::optional<double> value = parse_float_text(number);
  if (!value) throw_invalid_value("Malformed JSON number " + number);
  return *value;
}

// Values that are not finite get the same words that read_value accepts, so the output can be read
// back.
std::string real_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Infinity" : "Infinity";
  return float_repr(value);
}

// Meant for integer text, where it needs no conversion and so works at any length. "0" and "-0"
// pass; "0.0" does not because of its point, so reals are compared by value instead.
bool all_zero_digits(const std::string& number) {
  return std::all_of(number.begin(), number.end(), [](char c) { return c == '0' || c == '-'; });
}

void write_canonical(std::string& out, const ExactJson& value) {
  switch (value.kind) {
    case ExactJson::Kind::null:
      out += "null";
      return;
    case ExactJson::Kind::boolean:
      out += value.boolean ? "true" : "false";
      return;
    case ExactJson::Kind::integer:
      // Minus zero is the integer zero.
      out += all_zero_digits(value.number) ? std::string("0") : value.number;
      return;
    // Unlike integers, reals go through a double, so different spellings of one value give the
    // same bytes: "1E2" and "100.0" both become "100.0".
    case ExactJson::Kind::real:
      out += real_text(real_value(value.number));
      return;
    case ExactJson::Kind::text:
      write_text(out, value.text);
      return;
    case ExactJson::Kind::array: {
      out.push_back('[');
      bool first = true;
      for (const ExactJson& item : value.items) {
        if (!first) out.push_back(',');
        first = false;
        write_canonical(out, item);
      }
      out.push_back(']');
      return;
    }
    case ExactJson::Kind::object: {
      // Pointers are sorted rather than the members, which leaves the const value untouched and
      // copies no subtree. Comparing char32_t strings orders by code point: "Z" comes before "a",
      // and U+FF5E before U+1F600, which UTF-16 order would reverse.
      std::vector<const ExactMember*> sorted;
      sorted.reserve(value.members.size());
      for (const ExactMember& member : value.members) sorted.push_back(&member);
      std::sort(sorted.begin(), sorted.end(),
                [](const ExactMember* left, const ExactMember* right) { return left->name < right->name; });
      out.push_back('{');
      bool first = true;
      for (const ExactMember* member : sorted) {
        if (!first) out.push_back(',');
        first = false;
        write_text(out, member->name);
        out.push_back(':');
        write_canonical(out, member->value);
      }
      out.push_back('}');
      return;
    }
  }
}

// Takes the first type that holds the whole number: signed, then unsigned, then double.
// 9223372036854775808 overflows the first and fits the second; 18446744073709551616 fits neither
// and becomes a double, losing exact digits.
Json integer_json(const std::string& number) {
  const char* begin = number.data();
  const char* end = number.data() + number.size();
  std::int64_t signed_value = 0;
  if (auto result = std::from_chars(begin, end, signed_value); result.ec == std::errc() && result.ptr == end) {
    return Json(signed_value);
  }
  std::uint64_t unsigned_value = 0;
  if (auto result = std::from_chars(begin, end, unsigned_value); result.ec == std::errc() && result.ptr == end) {
    return Json(unsigned_value);
  }
  return Json(real_value(number));
}

// Applies the same depth limit as the reader. The integer cases read the value with its stored
// signedness, so 18446744073709551615 does not turn negative.
ExactJson from_json_at(const Json& value, int depth) {
  if (depth > max_depth) fail_too_deep();
  ExactJson out;
  switch (value.type()) {
    case Json::value_t::null:
      break;
    case Json::value_t::boolean:
      out.kind = ExactJson::Kind::boolean;
      out.boolean = value.get<bool>();
      break;
    case Json::value_t::number_integer:
      out.kind = ExactJson::Kind::integer;
      out.number = std::to_string(value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out.kind = ExactJson::Kind::integer;
      out.number = std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      out.kind = ExactJson::Kind::real;
      // The original spelling is gone by now, so the shortest text stands in for it.
      out.number = real_text(value.get<double>());
      break;
    case Json::value_t::string:
      out.kind = ExactJson::Kind::text;
      out.text = to_code_points(value.get_ref<const std::string&>());
      break;
    case Json::value_t::array:
      out.kind = ExactJson::Kind::array;
      for (const Json& item : value) out.items.push_back(from_json_at(item, depth + 1));
      break;
    case Json::value_t::object:
      out.kind = ExactJson::Kind::object;
      for (const auto& [name, member_value] : value.items()) {
        out.members.push_back(ExactMember{to_code_points(name), from_json_at(member_value, depth + 1)});
      }
      break;
    default:
      throw_invalid_value("JSON value of an unsupported type");
  }
  return out;
}

}  // namespace

// The pointer leads into this tree and is valid only while the tree lives unchanged. A member
// holding null gives a pointer, not nullptr, so callers can tell null from absent.
const ExactJson* ExactJson::member(std::string_view name) const {
  if (kind != Kind::object) return nullptr;
  const std::u32string wanted = to_code_points(name);
  for (const ExactMember& candidate : members) {
    if (candidate.name == wanted) return &candidate.value;
  }
  return nullptr;
}

ExactJson parse_exact_json(std::string_view text) {
  (void)parse_json(text);
  // The reader borrows the text only during this expression; the returned tree owns its strings
  // and may outlive it.
  return Reader(text).document();
}

std::string canonical(const ExactJson& value) {
  std::string out;
  write_canonical(out, value);
  return out;
}

// Keeps only what Json kept: an integer beyond 64 bits is already a float there and is written as
// one.
std::string canonical(const Json& value) { return canonical(from_json(value)); }

Json to_json(const ExactJson& value) {
  switch (value.kind) {
    case ExactJson::Kind::null:
      return Json(nullptr);
    case ExactJson::Kind::boolean:
      return Json(value.boolean);
    case ExactJson::Kind::integer:
      return integer_json(value.number);
    case ExactJson::Kind::real:
      return Json(real_value(value.number));
    case ExactJson::Kind::text:
      return Json(utf8_of(value.text));
    case ExactJson::Kind::array: {
      Json out = Json::array();
      for (const ExactJson& item : value.items) out.push_back(to_json(item));
      return out;
    }
    case ExactJson::Kind::object: {
      Json out = Json::object();
      for (const ExactMember& member : value.members) out[utf8_of(member.name)] = to_json(member.value);
      return out;
    }
  }
  return Json(nullptr);
}

ExactJson from_json(const Json& value) { return from_json_at(value, 0); }

bool counts_as_empty(const ExactJson& value) {
  switch (value.kind) {
    case ExactJson::Kind::null:
      return true;
    case ExactJson::Kind::boolean:
      return !value.boolean;
    case ExactJson::Kind::integer:
      return all_zero_digits(value.number);
    case ExactJson::Kind::real:
      // Compared by value, so "-0.0" and "0e5" count as empty, while NaN equals nothing and does
      // not.
      return real_value(value.number) == 0.0;
    case ExactJson::Kind::text:
      return value.text.empty();
    case ExactJson::Kind::array:
      return value.items.empty();
    case ExactJson::Kind::object:
      return value.members.empty();
  }
  return false;
}

}  // namespace skymeter::updater
