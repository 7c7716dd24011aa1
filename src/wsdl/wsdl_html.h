#pragma once
// The fixed parts of the publisher's HTML pages: heads with the style sheet, cells, escaping.
#include <string>
#include <string_view>

namespace skiff {

// Escapes &, <, >, " and ' so outside text stays text in element content and attribute values.
std::string HtmlEscape(std::string_view text);

// Head of the listing page, ending in "<body>"; `title` is placed as given.
std::string ListingHead(std::string_view title);
// Head of the administration and port pages: the body rule has no margins.
std::string AdminHead(std::string_view title);
// Head of the error page: no title, ends in "<body><h1>".
std::string ErrorHead();

// "<td class=\"cls\">text</td>"; `text` is placed as given.
std::string Cell(std::string_view cls, std::string_view text);

} // namespace skiff
