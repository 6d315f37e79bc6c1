#pragma once
// Escaping of text placed into HTML markup, in text and in quoted attribute values alike.

#include <string>
#include <string_view>

namespace skymeter {

// "&" first (so an entity already in the text is escaped again), then "<", ">", the double quote
// and the apostrophe: &amp; &lt; &gt; &quot; &#x27;. Every other byte is kept.
std::string html_escape(std::string_view text);

}  // namespace skymeter
