#pragma once
// The fixed parts of the publisher's HTML pages: heads with the style sheet, cells. Outside text
// on a page is escaped with XmlEscaped(text, emHtml) (platform/xml_dom.h).
#include <string>
#include <string_view>

namespace skiff {

// Head of the listing page, ending in "<body>"; `title` is placed as given.
std::string ListingHead(std::string_view title);
// Head of the administration and port pages: the body rule has no margins.
std::string AdminHead(std::string_view title);
// Head of the error page: no title, ends in "<body><h1>".
std::string ErrorHead();

// "<td class=\"cls\">text</td>"; `text` is placed as given.
std::string Cell(std::string_view cls, std::string_view text);

} // namespace skiff
