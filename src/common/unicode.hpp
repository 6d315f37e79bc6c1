#pragma once
// Unicode text rules: lengths and cuts count code points, trimming follows the White_Space
// property, and case mapping and folding are the full Unicode mappings (ICU). Ill-formed input never
// fails: it is read as if repaired with repair_utf8.

#include <cstddef>
#include <string>
#include <string_view>

namespace skymeter {

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text);

// The number of bytes before the first one that is not ASCII (the whole size for ASCII text).
std::size_t ascii_prefix_length(std::string_view text);
// Whether every byte of the text is ASCII.
inline bool is_ascii(std::string_view text) { return ascii_prefix_length(text) == text.size(); }

// Undecodable bytes replaced by U+FFFD, one replacement per maximal ill-formed subsequence.
std::string repair_utf8(std::string_view bytes);

std::size_t code_point_length(std::string_view text);

// The first `count` code points (repaired when they hold ill-formed bytes).
std::string cut_code_points(std::string_view text, std::size_t count);

bool is_unicode_space(char32_t code_point);

// White space (White_Space property) removed at both ends.
std::string trim_unicode(std::string_view text);

// Root-locale mappings: 'İ' lowers to "i̇" and 'ß' uppers to "SS".
std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);
std::string case_fold_full(std::string_view text);

// The value 0..9 of a Unicode decimal digit (general category Nd), or -1.
int decimal_digit_value(char32_t code_point);

// UTF-8 decoding helpers: the code points of a text (invalid bytes become U+FFFD).
std::u32string to_code_points(std::string_view text);
std::string from_code_points(std::u32string_view code_points);
// A surrogate or a value beyond U+10FFFF is written as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace skymeter
