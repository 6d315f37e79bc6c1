#include "web/reply_texts.hpp"

#include <array>
#include <ctime>

#include "common/html.hpp"
#include "common/unicode.hpp"
#include "platform/clock.hpp"

namespace skymeter::web {

namespace {

constexpr std::array<const char*, 7> WEEKDAYS = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> MONTHS = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string two_digits(int value) {
  std::string text(2, '0');
  text[0] = static_cast<char>('0' + value / 10 % 10);
  text[1] = static_cast<char>('0' + value % 10);
  return text;
}

void append_hex_escape(std::string& out, char32_t code_point) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\x";
  out.push_back(HEX[(code_point >> 4) & 0x0f]);
  out.push_back(HEX[code_point & 0x0f]);
}

}  // namespace

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 202: return "Accepted";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "";
  }
}

std::string http_date(std::int64_t seconds_since_epoch) {
  const std::tm time = platform::utc_time(seconds_since_epoch);
  std::string text;
  text += WEEKDAYS[static_cast<std::size_t>(time.tm_wday) % 7];
  text += ", " + two_digits(time.tm_mday) + " " + MONTHS[static_cast<std::size_t>(time.tm_mon) % 12] + " ";
  text += std::to_string(time.tm_year + 1900) + " ";
  text += two_digits(time.tm_hour) + ":" + two_digits(time.tm_min) + ":" + two_digits(time.tm_sec) + " GMT";
  return text;
}

std::string error_page_html(int status, std::string_view message, std::string_view explanation) {
  const std::string code = std::to_string(status);
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<title>Error response</title>\n</head>\n<body>\n<h1>Error response</h1>\n";
  page += "<p>Error code: " + code + "</p>\n";
  page += "<p>Message: " + html_escape(message) + ".</p>\n";
  page += "<p>Error code explanation: " + code + " - " + html_escape(explanation) + ".</p>\n";
  page += "</body>\n</html>\n";
  return page;
}

std::string quoted_text(std::string_view text) {
  const std::string repaired = repair_utf8(text);
  const bool has_single = repaired.find('\'') != std::string::npos;
  const bool has_double = repaired.find('"') != std::string::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char32_t code_point : to_code_points(repaired)) {
    switch (code_point) {
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (code_point == static_cast<char32_t>(quote)) {
      out.push_back('\\');
      out.push_back(quote);
    } else if (code_point < 0x20 || (code_point >= 0x7f && code_point < 0xa0)) {
      append_hex_escape(out, code_point);
    } else {
      append_utf8(out, code_point);
    }
  }
  out.push_back(quote);
  return out;
}

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      append_hex_escape(out, byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string not_an_integer_message(std::string_view text) {
  return "invalid literal for int() with base 10: " + quoted_text(text);
}

}  // namespace skymeter::web
