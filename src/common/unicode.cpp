/*
 * Decodes, checks, repairs, measures, trims and case-maps UTF-8 text. The functions that walk a
 * text do so with decode_one, which reports the code point, the bytes taken and whether they were
 * well-formed, so they all agree on where an ill-formed sequence ends. Case mapping goes through
 * ICU's UTF-16 strings instead: to_icu repairs the input on the way in and from_icu turns the
 * result back into UTF-8.
 */
#include "common/unicode.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace skymeter {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// The length is at least 1, even for ill-formed bytes, and never reaches past the text; the loops
// below rely on this to advance and to end.
struct Decoded {
  char32_t code_point;  // replacement_character when the bytes are ill-formed
  std::size_t length;   // bytes taken: the whole sequence, or its maximal ill-formed subpart
  bool valid;
};

// Decodes one sequence at `position`; an ill-formed one ends at the first byte that cannot continue it,
// so each maximal ill-formed subsequence becomes exactly one replacement.
Decoded decode_one(std::string_view text, std::size_t position) {
  // The position must lie inside the text, as the lead byte is read without a size check. The cast
  // keeps bytes from 0x80 up from turning negative where char is signed.
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte_at(position);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t continuation_count = 0;
  // Range of the second byte alone: some leads narrow it, while later bytes use the full 0x80 to
  // 0xBF.
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  char32_t code_point = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation_count = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation_count = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;   // no overlong forms
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation_count = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;   // no overlong forms
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    // Continuation bytes without a lead, C0 and C1 (which could start nothing but overlong forms)
    // and F5 to FF each make one ill-formed byte.
    return {replacement_character, 1, false};
  }

  std::size_t length = 1;
  for (std::size_t index = 0; index < continuation_count; ++index) {
    const std::size_t at = position + length;
    if (at >= text.size()) return {replacement_character, length, false};
    const unsigned char byte = byte_at(at);
    const unsigned char low = index == 0 ? second_low : 0x80;
    const unsigned char high = index == 0 ? second_high : 0xBF;
    // The offending byte is not counted, so it is decoded afresh: E2 82 41 gives one replacement
    // of length 2 and then the letter A.
    if (byte < low || byte > high) return {replacement_character, length, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte & 0x3F);
    ++length;
  }
  return {code_point, length, true};
}

// ICU works on UTF-16; ill-formed input is repaired first so it can never reach ICU as garbage.
icu::UnicodeString to_icu(std::string_view text) {
  if (is_valid_utf8(text)) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  }
  const std::string repaired = repair_utf8(text);
  return icu::UnicodeString::fromUTF8(icu::StringPiece(repaired.data(), static_cast<std::int32_t>(repaired.size())));
}

std::string from_icu(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

}  // namespace

std::size_t ascii_prefix_length(std::string_view text) {
  constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
  const auto high_bits_at = [&](std::size_t at) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    return word & high_bits;
  };
  std::size_t position = 0;
  // The lowest bits of a little-endian word are its first byte in memory, so counting trailing
  // zeros finds the first match: if the third byte is not ASCII, the lowest set bit is 23, and 23
  // / 8 gives index 2.
  if constexpr (std::endian::native == std::endian::little) {
    // Eight bytes at a time, as most text here is ASCII; the first high bit of a word is its first
    // byte beyond ASCII.
    for (; position + 8 <= text.size(); position += 8) {
      if (const std::uint64_t found = high_bits_at(position)) return position + std::countr_zero(found) / 8;
    }
    // The last bytes, in a word that ends with the text and overlaps the bytes already passed.
    if (text.size() >= 8 && position < text.size()) {
      // For 11 bytes the loop stops at 8 and this word starts at 3, so a shift by 40 bits drops
      // the five bytes already passed. Requiring a position short of the end keeps the shift below
      // 64, where it would be undefined.
      const std::uint64_t found = high_bits_at(text.size() - 8) >> ((position - (text.size() - 8)) * 8);
      return found != 0 ? position + std::countr_zero(found) / 8 : text.size();
    }
  }
  while (position < text.size() && static_cast<unsigned char>(text[position]) < 0x80) ++position;
  return position;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    position += ascii_prefix_length(text.substr(position));
    // The ASCII run may reach the end, where decode_one must not be called.
    if (position >= text.size()) break;
    const Decoded decoded = decode_one(text, position);
    if (!decoded.valid) return false;
    position += decoded.length;
  }
  return true;
}

std::string repair_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) {
    const Decoded decoded = decode_one(bytes, position);
    if (decoded.valid) {
      out.append(bytes.substr(position, decoded.length));
    } else {
      append_utf8(out, replacement_character);
    }
    position += decoded.length;
  }
  return out;
}

std::size_t code_point_length(std::string_view text) {
  std::size_t count = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    position += decode_one(text, position).length;
    ++count;
  }
  return count;
}

std::string cut_code_points(std::string_view text, std::size_t count) {
  std::size_t position = 0;
  std::size_t taken = 0;
  bool valid = true;
  while (position < text.size() && taken < count) {
    const Decoded decoded = decode_one(text, position);
    valid = valid && decoded.valid;
    position += decoded.length;
    ++taken;
  }
  // The position is on a sequence boundary, so no character is split, and ill-formed bytes beyond
  // the cut cannot force a repair. Two code points of "aéb" keep three bytes.
  const std::string_view kept = text.substr(0, position);
  return valid ? std::string(kept) : repair_utf8(kept);
}

bool is_unicode_space(char32_t code_point) { return u_isUWhiteSpace(static_cast<UChar32>(code_point)) != 0; }

std::string trim_unicode(std::string_view text) {
  // Declared outside the branch because `text` may view it until the function returns.
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = repair_utf8(text);
    text = repaired;
  }
  // `first` stays at the text's size until something other than white space is seen. Inner space
  // survives because `last` moves on with each such character: "  a b " gives first 2, last 5 and
  // the result "a b".
  std::size_t first = text.size();
  std::size_t last = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const Decoded decoded = decode_one(text, position);
    if (!is_unicode_space(decoded.code_point)) {
      if (first == text.size()) first = position;
      last = position + decoded.length;
    }
    position += decoded.length;
  }
  if (first == text.size()) return {};
  return std::string(text.substr(first, last - first));
}

std::string to_lower_full(std::string_view text) {
  icu::UnicodeString value = to_icu(text);
  // The root locale keeps the result independent of the machine's language settings, such as the
  // Turkish rules for the letter i.
  value.toLower(icu::Locale::getRoot());
  return from_icu(value);
}

std::string to_upper_full(std::string_view text) {
  icu::UnicodeString value = to_icu(text);
  value.toUpper(icu::Locale::getRoot());
  return from_icu(value);
}

// Folding is for comparing texts: "Straße" and "STRASSE" both become "strasse".
std::string case_fold_full(std::string_view text) {
  icu::UnicodeString value = to_icu(text);
  value.foldCase(U_FOLD_CASE_DEFAULT);
  return from_icu(value);
}

int decimal_digit_value(char32_t code_point) {
  const auto character = static_cast<UChar32>(code_point);
  // Superscript two is not in category Nd and gives -1; the Arabic-Indic five, U+0665, gives 5.
  if (u_charType(character) != U_DECIMAL_DIGIT_NUMBER) return -1;
  return u_charDigitValue(character);
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t position = 0;
  while (position < text.size()) {
    const Decoded decoded = decode_one(text, position);
    out.push_back(decoded.code_point);
    position += decoded.length;
  }
  return out;
}

std::string from_code_points(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (const char32_t code_point : code_points) append_utf8(out, code_point);
  return out;
}

void append_utf8(std::string& out, char32_t code_point) {
  // Surrogates and values beyond U+10FFFF have no UTF-8 form; writing them would make the text ill-formed.
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = replacement_character;
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    // Values above U+10FFFF are replaced by now, so the shift leaves at most 4 and the lead byte
    // is at most F4.
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

}  // namespace skymeter
