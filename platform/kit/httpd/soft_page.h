// The soft-page parser: a text/html page's variables replaced by their
// values before the page goes.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace httpd {

// The values a page asks for: `name` of a "<!--sp:NAME-->" variable, or
// `index` >= 0 (name empty) of a "<!--sp#N-->" indexed string. The answer is
// written HTML-escaped.
using SoftPageValue = std::function<std::string(std::string_view name, long index)>;

// `page` with each variable replaced; anything that is no well-formed
// variable (no end, an empty or over-long name, an index that is no number)
// is copied as it stands.
std::string RenderSoftPage(std::string_view page, const SoftPageValue& value);

// `text` with "&", '"', "<" and ">" written as entities.
std::string EscapeSoftPageValue(std::string_view text);

}  // namespace httpd
