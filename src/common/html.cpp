/*
 * Replaces five markup characters by entities in one pass over the input, so the "&" of an entity
 * just written is not escaped again.
 */
#include "common/html.hpp"

namespace skymeter {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char character : text) {
    switch (character) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#x27;"; break;
      default: out += character; break;
    }
  }
  return out;
}

}  // namespace skymeter
