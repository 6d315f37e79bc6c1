/*
 * Writes chart rows as script-ready JSON and records which tracked keys hold data. script_json
 * re-escapes the wire text byte by byte, while ChartRowText appends each row to its own text or a
 * sink and marks the keys the row holds. The answer of available comes from those marks and the
 * row count, so it covers only rows added since the last clear.
 */
#include "report/chart_rows.hpp"

#include "common/text_form.hpp"
#include "common/unicode.hpp"

namespace skymeter::report {
namespace {

std::string _hex4(unsigned value) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) text += digits[(value >> shift) & 0xF];
  return text;
}

// Decodes one UTF-8 sequence starting at `index`; an ill-formed one reads as U+FFFD.
char32_t _decode_utf8(std::string_view text, std::size_t& index) {
  const unsigned char lead = static_cast<unsigned char>(text[index]);
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Length 1 here is a stray continuation byte, 0x80 to 0xBF, since script_json calls this only
  // for bytes from 0x80 up.
  if (length == 1 || lead > 0xF4 || index + length > text.size()) {
    ++index;
    return 0xFFFD;
  }
  // The lead keeps 5, 4 or 3 bits for lengths 2, 3 and 4: E2 82 AC starts as 2, then becomes 0x82,
  // then 0x20AC.
  char32_t code_point = lead & (0x3F >> (length - 1));
  for (std::size_t offset = 1; offset < length; ++offset) {
    const unsigned char next = static_cast<unsigned char>(text[index + offset]);
    if ((next & 0xC0) != 0x80) {
      // Skipping just the lead leaves the byte that broke the sequence to be read on its own, so
      // an ASCII character there is not lost.
      ++index;
      return 0xFFFD;
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  index += length;
  static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  // Overlong forms (C0 80 for 0), surrogates and values past U+10FFFF are refused after the whole
  // sequence was consumed.
  if (code_point < smallest[length] || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return 0xFFFD;
  }
  return code_point;
}

}  // namespace

std::string script_json(const Json& value) {
  const std::string wire = to_wire_json(value);
  std::string out;
  out.reserve(wire.size() + wire.size() / 16);
  for (std::size_t index = 0; index < wire.size();) {
    const unsigned char byte = static_cast<unsigned char>(wire[index]);
    if (byte >= 0x80) {
      char32_t code_point = _decode_utf8(wire, index);
      if (code_point > 0xFFFF) {
        code_point -= 0x10000;
        out += _hex4(0xD800 + static_cast<unsigned>(code_point >> 10));
        out += _hex4(0xDC00 + static_cast<unsigned>(code_point & 0x3FF));
      } else {
        out += _hex4(static_cast<unsigned>(code_point));
      }
      continue;
    }
    ++index;
    switch (byte) {
      case '<': case '>': case '&': case 0x7F: out += _hex4(byte); break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) out += _hex4(byte);
        else out += static_cast<char>(byte);
        break;
    }
  }
  return out;
}

bool is_sum_stream(const Json& stream) {
  if (stream.is_null()) return false;
  if (stream.is_string()) return is_sum_stream_text(stream.get_ref<const std::string&>());
  return is_sum_stream_text(text_form(stream));
}

bool is_sum_stream_text(std::string_view stream) {
  bool ascii = true;
  for (char character : stream) ascii = ascii && static_cast<unsigned char>(character) < 0x80;
  if (ascii) {
    if (stream.size() != 3) return false;
    std::string text(stream);
    for (char& character : text) character = static_cast<char>(character >= 'a' && character <= 'z' ? character - 32 : character);
    return text == "SUM";
  }
  // Letters outside ASCII can upper-case into these three: U+017F, the long s, becomes S.
  return to_upper_full(stream) == "SUM";
}

std::vector<std::string> split_key_expression(const std::string& key_expression) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t bar = key_expression.find('|', start);
    // An empty expression gives one empty piece, and "a|" gives "a" and an empty one.
    pieces.push_back(key_expression.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) return pieces;
    start = bar + 1;
  }
}

void ChartRowText::add(const MetricView& row) {
  if (sink_ != nullptr) {
    row_text_.clear();
    if (count_ > 0) row_text_ += ",";
    row.append_script_json(row_text_);
    *sink_ += row_text_;
  } else if (rows_ == RowText::kept) {
    items_ += count_ == 0 ? "" : ",";
    row.append_script_json(items_);
  }
  ++count_;
  // Sizes the marks at the first row and again after clear, which empties them.
  if (present_.size() != tracked_keys_->size()) present_.assign(tracked_keys_->size(), false);
  for (std::size_t index = 0; index < present_.size(); ++index) {
    if (!present_[index] && row.has((*tracked_keys_)[index])) present_[index] = true;
  }
}

void ChartRowText::clear() {
  items_.clear();
  count_ = 0;
  present_.clear();
}

bool ChartRowText::available(const std::string& key_expression) const {
  if (key_expression.find("__") != std::string::npos) return count_ > 0;
  for (const auto& piece : split_key_expression(key_expression)) {
    for (std::size_t index = 0; index < present_.size(); ++index) {
      if (present_[index] && (*tracked_keys_)[index] == piece) return true;
    }
  }
  return false;
}

}  // namespace skymeter::report
