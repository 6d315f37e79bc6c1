#pragma once
// The fixed texts of HTTP replies: reason phrases, the HTTP date, the standard error page, and the
// quoted form in which the service shows a text that came from the client.

#include <cstdint>
#include <string>
#include <string_view>

namespace skymeter::web {

// The standard reason phrase of a status code ("Not Found"); empty for a code the service never sends.
std::string_view reason_phrase(int status);

// An IMF-fixdate in GMT: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::int64_t seconds_since_epoch);

// The HTML of a standard error page; message and explanation are escaped here.
std::string error_page_html(int status, std::string_view message, std::string_view explanation);

// A text between single quotes (double quotes when it holds a single quote and no double quote),
// with backslashes, the quote, control characters and C1 controls escaped, so that it stays on one
// line whatever the client sent.
std::string quoted_text(std::string_view text);

// Control characters (below 0x20 and 0x7f) written as \xNN, so that a log line stays one line.
std::string escape_control_characters(std::string_view text);

// The message of a text that does not read as a whole number, as the integer reader gives it.
std::string not_an_integer_message(std::string_view text);

}  // namespace skymeter::web
