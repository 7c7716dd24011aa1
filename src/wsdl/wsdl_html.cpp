/*
 * Supplies the opening markup and the table cells from which the pages are put together. The three
 * head functions pass their title, body rule and closing tags to one shared builder, so the other
 * style rules are the same on every page. The caller appends the content and must close the
 * elements the head leaves open.
 */
#include <skiff/wsdl/wsdl_html.h>

#include <skiff/platform/format.h>

namespace skiff {

namespace {

// The zero margins let a full-width table at the top of the page reach the left, top and right
// edges of the window.
constexpr std::string_view BodyRuleWithMargins =
    "body       {font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 9pt; "
    "margin-left: 0px; margin-top: 0px; margin-right: 0px; }\r\n";
constexpr std::string_view BodyRule =
    "body       {font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 9pt; }\r\n";

// Every rule after the body rule; each selector is padded to eleven characters.
constexpr std::string_view OtherRules =
    "h1         {color: #333333; font-size: 18pt; font-style: normal; font-weight: bold; }\r\n"
    "h2         {color: #333333; font-size: 14pt; font-style: normal; font-weight: bold; }\r\n"
    "h3         {color: #333333; font-size: 12pt; font-style: normal; font-weight: bold; }\r\n"
    ".h1Style   {color: #333333; font-size: 18pt; font-style: normal; font-weight: bold; }\r\n"
    ".TblRow    {color: #333333; font-family: Verdana, Arial, Helvetica, sans-serif; "
    "font-size: 10pt; font-weight: normal; }\r\n"
    ".TblRow1   {color: #333333; background-color: #f5f5dc; font-family: Verdana, Arial, "
    "Helvetica, sans-serif; font-size: 9pt; font-weight: normal; }\r\n"
    ".TblRow0   {color: #333333; background-color: #d9d4aa; font-family: Verdana, Arial, "
    "Helvetica, sans-serif; font-size: 9pt; font-weight: normal; }\r\n"
    ".TblHdr    {color: #CCCC99; background-color: #333333; font-family: Verdana, Arial, "
    "Helvetica, sans-serif; font-size: 10pt; font-weight: bold; text-align: center;}\r\n"
    ".IntfName  {color: #660000; font-family: Verdana, Arial, Helvetica, sans-serif; "
    "font-size: 10pt; font-weight: bold; }\r\n"
    ".MethName  {color: #333333; font-family: Verdana, Arial, Helvetica, sans-serif; "
    "font-size: 8pt; font-weight: bold; text-decoration: none; }\r\n"
    ".ParmName  {color: #333333; font-family: Verdana, Arial, Helvetica, sans-serif; "
    "font-size: 8pt; text-decoration: none; }\r\n"
    ".Namespace {color: #333333; font-family: Verdana, Arial, Helvetica, sans-serif; "
    "font-size: 9pt; font-style: italic; }\r\n"
    ".WSDL      {color: #990000; font-family: Verdana, Arial, Helvetica, sans-serif; "
    "font-size: 8pt; font-weight: bold; }\r\n"
    ".MainBkgnd {background-color : #d9d4aa; }\r\n"
    ".Info      {font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 12pt; "
    "font-weight: bold; }\r\n"
    ".NavBar    {color: #660000; background-color: #f5f5dc; font-family: Verdana, Arial, "
    "Helvetica, sans-serif; font-size: 8pt; font-weight: bold;text-decoration: none; }\r\n"
    ".Off       {color: #A0A0A0; }\r\n"
    ".Tip \t    {color: #666666; font-family : Verdana, Arial, Helvetica, sans-serif; "
    "font-weight : normal; font-size : 9pt; }\r\n";

// The rules sit inside an HTML comment, so a browser that does not know the style element does not
// show them as text. The title part is complete markup or empty, and bodyTag may open further
// elements after the body.
std::string Head(std::string_view titlePart, std::string_view bodyRule, std::string_view bodyTag) {
  std::string out = "<html><head>";
  out += titlePart;
  out += "</head><style type=\"text/css\"><!--\r\n";
  out += bodyRule;
  out += OtherRules;
  out += "--></style>\r\n";
  out += bodyTag;
  return out;
}

} // namespace

std::string ListingHead(std::string_view title) {
  // The title is wrapped in its element here because Head inserts the part unchanged; an empty
  // part leaves the page without a title element.
  return Head(Format("<title>%s</title>", title), BodyRuleWithMargins, "<body>");
}

std::string AdminHead(std::string_view title) {
  return Head(Format("<title>%s</title>", title), BodyRule, "<body>");
}

// The heading is left open so that the error text becomes the heading. Whoever appends the text
// must end it with the closing h1, body and html tags.
std::string ErrorHead() { return Head("", BodyRule, "<body><h1>"); }

// Cell("TblHdr", "WSDL") gives <td class="TblHdr">WSDL</td>. The text may itself be markup, such
// as a link or an input field, which is why no escaping can happen here.
std::string Cell(std::string_view cls, std::string_view text) {
  std::string out = "<td class=\"";
  out += cls;
  out += "\">";
  out += text;
  out += "</td>";
  return out;
}

} // namespace skiff
