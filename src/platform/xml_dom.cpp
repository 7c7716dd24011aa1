#include <skiff/platform/xml_dom.h>

#include <cstring>

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {

constexpr std::string_view MsgNotWellFormed = "XML document is not well-formed: %s at offset %d";
constexpr std::string_view MsgDocType = "XML document type declarations (DOCTYPE) are not allowed";
constexpr std::string_view MsgManyRoots = "XML document has more than one top level element";
constexpr std::string_view MsgEncoding = "XML encoding '%s' is not supported";
constexpr std::string_view MsgNotSingleText = "Element does not contain a single text node";
constexpr std::string_view MsgBadMove = "Node cannot be moved to this place";

constexpr std::string_view XmlnsPrefix = "xmlns";

std::string_view View(const char *s) noexcept { return std::string_view(s); }

// pugixml takes names as NUL-terminated strings; most names fit the buffer.
class TCName {
public:
  TCName(std::string_view prefix, std::string_view local) {
    const std::size_t size = prefix.empty() ? local.size() : prefix.size() + 1 + local.size();
    char *p = FBuf;
    if (size >= sizeof(FBuf)) {
      FLong.resize(size);
      p = FLong.data();
    }
    if (!prefix.empty()) {
      std::memcpy(p, prefix.data(), prefix.size());
      p[prefix.size()] = ':';
      std::memcpy(p + prefix.size() + 1, local.data(), local.size());
    } else if (!local.empty()) {
      std::memcpy(p, local.data(), local.size());
    }
    p[size] = '\0';
    FPtr = size >= sizeof(FBuf) ? FLong.c_str() : FBuf;
  }
  explicit TCName(std::string_view name) : TCName({}, name) {}
  const char *c_str() const noexcept { return FPtr; }

private:
  char FBuf[128];
  std::string FLong;
  const char *FPtr;
};

// Compares a NUL-terminated pugixml string with a view without measuring the whole string.
// Names and URIs are short: a plain loop beats a library call here.
bool NameEquals(const char *s, std::string_view v) noexcept {
  for (const char c : v)
    if (*s++ != c) // also stops at the terminator of a shorter s
      return false;
  return *s == '\0';
}

bool IsXmlns(const char *s) noexcept {
  return s[0] == 'x' && s[1] == 'm' && s[2] == 'l' && s[3] == 'n' && s[4] == 's';
}

// True when the attribute is a namespace declaration; `prefix` receives the prefix it binds.
bool IsNamespaceDecl(const char *attrName, std::string_view &prefix) noexcept {
  if (!IsXmlns(attrName))
    return false;
  if (attrName[5] == '\0') {
    prefix = {};
    return true;
  }
  if (attrName[5] != ':')
    return false;
  prefix = View(attrName + 6);
  return true;
}

bool DeclaresPrefix(const char *attrName, std::string_view prefix) noexcept {
  if (!IsXmlns(attrName))
    return false;
  if (prefix.empty())
    return attrName[5] == '\0';
  return attrName[5] == ':' && NameEquals(attrName + 6, prefix);
}

std::string_view LookupUri(pugi::xml_node node, std::string_view prefix) noexcept {
  if (prefix == "xml")
    return XmlNamespace;
  if (prefix == XmlnsPrefix)
    return XmlnsNamespace;
  for (; node && node.type() == pugi::node_element; node = node.parent())
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
      if (DeclaresPrefix(a.name(), prefix))
        return View(a.value());
  return {};
}

pugi::xml_attribute FindDecl(pugi::xml_node scope, std::string_view uri,
                             bool allowDefault) noexcept {
  if (uri.empty())
    return {};
  for (pugi::xml_node node = scope; node && node.type() == pugi::node_element;
       node = node.parent()) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
      std::string_view prefix;
      if (!IsNamespaceDecl(a.name(), prefix) || !NameEquals(a.value(), uri))
        continue;
      if (prefix.empty() && !allowDefault)
        continue;
      // A nearer declaration of the same prefix hides this one.
      bool hidden = false;
      for (pugi::xml_node below = scope; below != node && !hidden; below = below.parent())
        for (pugi::xml_attribute b = below.first_attribute(); b && !hidden; b = b.next_attribute())
          hidden = DeclaresPrefix(b.name(), prefix);
      if (!hidden)
        return a;
    }
  }
  return {};
}

// The namespace of an attribute whose name is `prefix`:`local` (an empty prefix: none).
std::string_view AttrNamespace(pugi::xml_node owner, std::string_view prefix,
                               std::string_view local) noexcept {
  if (prefix.empty())
    return local == XmlnsPrefix ? XmlnsNamespace : std::string_view();
  return LookupUri(owner, prefix);
}

// ---- encoding detection ---------------------------------------------------------------------

bool StartsWith(std::string_view s, std::string_view head) noexcept {
  return s.size() >= head.size() && s.compare(0, head.size(), head) == 0;
}

// The value of the encoding pseudo-attribute of an 8-bit XML declaration, or empty.
std::string_view DeclaredEncoding(std::string_view bytes) {
  if (!StartsWith(bytes, "<?xml"))
    return {};
  const std::size_t end = bytes.find("?>");
  std::string_view decl = bytes.substr(0, end);
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos)
    return {};
  std::size_t i = at + 8;
  while (i < decl.size() && (decl[i] == ' ' || decl[i] == '\t' || decl[i] == '\r' ||
                             decl[i] == '\n' || decl[i] == '='))
    ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\''))
    return {};
  const char quote = decl[i];
  const std::size_t close = decl.find(quote, i + 1);
  if (close == std::string_view::npos)
    return {};
  return decl.substr(i + 1, close - i - 1);
}

pugi::xml_encoding DetectEncoding(std::string_view bytes) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2) {
    // Byte-order marks and UTF-16 text without one are recognised by pugixml itself.
    if ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0xFF && b(1) == 0xFE) ||
        (b(0) == 0 && b(1) != 0) || (b(0) != 0 && b(1) == 0))
      return pugi::encoding_auto;
  }
  if (bytes.size() >= 3 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
    return pugi::encoding_utf8;
  const std::string_view declared = DeclaredEncoding(bytes);
  if (declared.empty())
    return pugi::encoding_utf8;
  for (std::string_view name : {"utf-8", "utf8", "us-ascii", "ascii"})
    if (SameTextIgnoreCase(declared, name))
      return pugi::encoding_utf8;
  for (std::string_view name : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "l1"})
    if (SameTextIgnoreCase(declared, name))
      return pugi::encoding_latin1;
  throw EXmlParseError(Format(MsgEncoding, std::string(declared)));
}

// ---- serialisation --------------------------------------------------------------------------

// Characters that text (1) and attribute values (2) cannot hold as they are.
constexpr auto EscapeTable = [] {
  struct {
    unsigned char Kind[256] = {};
  } t;
  t.Kind[static_cast<unsigned char>('&')] = 3;
  t.Kind[static_cast<unsigned char>('<')] = 3;
  t.Kind[static_cast<unsigned char>('>')] = 3;
  t.Kind[static_cast<unsigned char>('\r')] = 3; // the parser would fold it into a line feed
  t.Kind[static_cast<unsigned char>('"')] = 2;
  t.Kind[static_cast<unsigned char>('\n')] = 2; // in attributes the parser makes it a blank
  t.Kind[static_cast<unsigned char>('\t')] = 2;
  return t;
}();

std::string_view Replacement(char c) noexcept {
  switch (c) {
  case '&':
    return "&amp;";
  case '<':
    return "&lt;";
  case '>':
    return "&gt;";
  case '"':
    return "&quot;";
  case '\r':
    return "&#13;";
  case '\n':
    return "&#10;";
  case '\t':
    return "&#9;";
  default:
    return {};
  }
}

} // namespace

void AppendXmlEscaped(std::string &out, std::string_view s, bool attribute) {
  const unsigned char mask = attribute ? 2 : 1;
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((EscapeTable.Kind[static_cast<unsigned char>(s[i])] & mask) == 0)
      continue;
    out.append(s.data() + run, i - run);
    out.append(Replacement(s[i]));
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

namespace {

// The same for a NUL-terminated pugixml string: the library's vectorised scan finds the next
// character to escape and measures the runs in one pass.
void AppendEscaped(std::string &out, const char *s, bool attribute) {
  const char *special = attribute ? "&<>\"\r\n\t" : "&<>\r";
  for (;;) {
    const std::size_t run = std::strcspn(s, special);
    out.append(s, run);
    s += run;
    if (*s == '\0')
      return;
    out.append(Replacement(*s));
    ++s;
  }
}

void AppendStartTag(std::string &out, pugi::xml_node node) {
  out += '<';
  out += node.name();
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    out += ' ';
    out += a.name();
    out += "=\"";
    AppendEscaped(out, a.value(), true);
    out += '"';
  }
}

// Writes one node that has no element children to write in turn.
void AppendLeaf(std::string &out, pugi::xml_node node) {
  switch (node.type()) {
  case pugi::node_pcdata:
    AppendEscaped(out, node.value(), false);
    break;
  case pugi::node_cdata:
    out += "<![CDATA[";
    out += node.value();
    out += "]]>";
    break;
  case pugi::node_comment:
    out += "<!--";
    out += node.value();
    out += "-->";
    break;
  case pugi::node_pi:
    out += "<?";
    out += node.name();
    if (*node.value()) {
      out += ' ';
      out += node.value();
    }
    out += "?>";
    break;
  case pugi::node_element:
    AppendStartTag(out, node);
    out += "/>";
    break;
  case pugi::node_null:
  case pugi::node_document:
  case pugi::node_declaration:
  case pugi::node_doctype:
    break; // never written: the declaration is our own, a DOCTYPE cannot be loaded
  }
}

bool HoldsText(pugi::xml_node element) noexcept {
  for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      return true;
  return false;
}

void AppendIndent(std::string &out, int depth) {
  out += "\r\n";
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// A node and its subtree, compact or indented: then every node starts a line of its own, two
// blanks deeper than its parent, but an element that holds text stays on one line. Iterative,
// so a deeply nested document cannot exhaust the stack.
void AppendTree(std::string &out, pugi::xml_node top, bool indented) {
  if (top.type() == pugi::node_document) {
    for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling())
      AppendTree(out, child, indented);
    return;
  }
  pugi::xml_node node = top;
  int depth = 0;
  for (;;) {
    if (indented)
      AppendIndent(out, depth);
    const bool opens = node.type() == pugi::node_element && node.first_child();
    if (opens && !(indented && HoldsText(node))) {
      AppendStartTag(out, node);
      out += '>';
      node = node.first_child();
      ++depth;
      continue;
    }
    if (opens)
      AppendTree(out, node, false);
    else
      AppendLeaf(out, node);
    // Close every element whose last child is done.
    while (node != top && !node.next_sibling()) {
      node = node.parent();
      --depth;
      if (indented)
        AppendIndent(out, depth);
      out += "</";
      out += node.name();
      out += '>';
    }
    if (node == top)
      return;
    node = node.next_sibling();
  }
}

void AppendDeclaration(std::string &out, std::string_view encoding) {
  out += "<?xml version=\"1.0\"";
  if (!encoding.empty()) {
    out += " encoding=\"";
    AppendXmlEscaped(out, encoding, true);
    out += '"';
  }
  out += "?>";
}

} // namespace

std::string_view LocalNameOf(std::string_view qualifiedName) noexcept {
  const std::size_t colon = qualifiedName.find(':');
  return colon == std::string_view::npos ? qualifiedName : qualifiedName.substr(colon + 1);
}

std::string_view PrefixOf(std::string_view qualifiedName) noexcept {
  const std::size_t colon = qualifiedName.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualifiedName.substr(0, colon);
}

// ---- TXmlAttr ---------------------------------------------------------------------------------

std::string_view TXmlAttr::Name() const noexcept { return View(FAttr.name()); }

std::string_view TXmlAttr::Value() const noexcept { return View(FAttr.value()); }

void TXmlAttr::SetValue(std::string_view value) { FAttr.set_value(value.data(), value.size()); }

std::string_view TXmlAttr::DeclaredPrefix() const noexcept {
  std::string_view prefix;
  return IsNamespaceDecl(FAttr.name(), prefix) ? prefix : std::string_view();
}

// ---- TXmlNode ---------------------------------------------------------------------------------

TXmlNodeType TXmlNode::NodeType() const noexcept {
  switch (FNode.type()) {
  case pugi::node_null:
    return ntNone;
  case pugi::node_document:
    return ntDocument;
  case pugi::node_element:
    return ntElement;
  case pugi::node_pcdata:
    return ntText;
  case pugi::node_cdata:
    return ntCData;
  case pugi::node_comment:
    return ntComment;
  case pugi::node_pi:
    return ntProcessingInstruction;
  case pugi::node_declaration:
    return ntDeclaration;
  case pugi::node_doctype:
    return ntDocType;
  }
  return ntNone;
}

std::string_view TXmlNode::NodeName() const noexcept {
  return IsElement() ? View(FNode.name()) : std::string_view();
}

std::string_view TXmlNode::NamespaceURI() const noexcept {
  return IsElement() ? LookupUri(FNode, Prefix()) : std::string_view();
}

std::string_view TXmlNode::LookupNamespaceURI(std::string_view prefix) const noexcept {
  return LookupUri(FNode, prefix);
}

TXmlAttr TXmlNode::FindNamespaceDecl(std::string_view uri) const noexcept {
  return TXmlAttr(FindDecl(FNode, uri, true));
}

std::string_view TXmlNode::Value() const noexcept { return View(FNode.value()); }

TXmlNode TXmlNode::Parent() const noexcept { return Wrap(FNode.parent()); }

TXmlNode TXmlNode::FirstElementChild() const noexcept {
  pugi::xml_node child = FNode.first_child();
  while (child && child.type() != pugi::node_element)
    child = child.next_sibling();
  return Wrap(child);
}

TXmlNode TXmlNode::NextElementSibling() const noexcept {
  pugi::xml_node next = FNode.next_sibling();
  while (next && next.type() != pugi::node_element)
    next = next.next_sibling();
  return Wrap(next);
}

std::size_t TXmlNode::ChildCount() const noexcept {
  std::size_t count = 0;
  for (pugi::xml_node child = FNode.first_child(); child; child = child.next_sibling())
    ++count;
  return count;
}

TXmlNode TXmlNode::ChildAt(std::size_t index) const noexcept {
  pugi::xml_node child = FNode.first_child();
  for (; child && index > 0; --index)
    child = child.next_sibling();
  return Wrap(child);
}

int TXmlNode::IndexOfChild(TXmlNode child) const noexcept {
  int index = 0;
  for (pugi::xml_node c = FNode.first_child(); c; c = c.next_sibling(), ++index)
    if (c == child.FNode)
      return index;
  return -1;
}

void TXmlNode::RemoveChild(TXmlNode child) { FNode.remove_child(child.FNode); }

TXmlAttr TXmlNode::Attribute(std::string_view qualifiedName) const noexcept {
  for (pugi::xml_attribute a = FNode.first_attribute(); a; a = a.next_attribute())
    if (NameEquals(a.name(), qualifiedName))
      return TXmlAttr(a);
  return {};
}

TXmlAttr TXmlNode::AttributeNS(std::string_view uri, std::string_view localName) const noexcept {
  for (pugi::xml_attribute a = FNode.first_attribute(); a; a = a.next_attribute()) {
    const char *name = a.name();
    const char *colon = std::strchr(name, ':');
    const char *local = colon ? colon + 1 : name;
    if (!NameEquals(local, localName))
      continue;
    const std::string_view prefix =
        colon ? std::string_view(name, static_cast<std::size_t>(colon - name)) : std::string_view();
    if (AttrNamespace(FNode, prefix, localName) == uri)
      return TXmlAttr(a);
  }
  return {};
}

std::string_view TXmlNode::Text() const {
  if (!IsElement())
    return Value();
  const pugi::xml_node child = FNode.first_child();
  if (!child)
    return {};
  if (!child.next_sibling() &&
      (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata))
    return View(child.value());
  throw EXmlNodeError(std::string(MsgNotSingleText));
}

std::string TXmlNode::Xml() const {
  std::string out;
  AppendXml(out);
  return out;
}

void TXmlNode::AppendXml(std::string &out) const {
  if (FNode)
    AppendTree(out, FNode, false);
}

TXmlNode TXmlNode::AddChild(std::string_view tagName) {
  pugi::xml_node child;
  if (PrefixOf(tagName).empty())
    child = FNode.append_child(TCName(Prefix(), tagName).c_str());
  else
    child = FNode.append_child(TCName(tagName).c_str());
  return Wrap(child);
}

TXmlNode TXmlNode::AddChild(std::string_view name, std::string_view uri, bool generatePrefix) {
  const std::string_view local = LocalNameOf(name);
  if (uri.empty()) {
    TXmlNode child = Wrap(FNode.append_child(TCName(name).c_str()));
    if (PrefixOf(name).empty() && !LookupUri(FNode, {}).empty())
      child.DeclareNamespace({}, {}); // step out of the default namespace in scope
    return child;
  }
  if (const pugi::xml_attribute decl = FindDecl(FNode, uri, true)) {
    std::string_view prefix;
    IsNamespaceDecl(decl.name(), prefix);
    return Wrap(FNode.append_child(TCName(prefix, local).c_str()));
  }
  std::string generated;
  std::string_view prefix = PrefixOf(name);
  if (prefix.empty() && generatePrefix) {
    generated = FDoc->GeneratePrefix(*this);
    prefix = generated;
  }
  TXmlNode child = Wrap(FNode.append_child(TCName(prefix, local).c_str()));
  child.DeclareNamespace(prefix, uri);
  return child;
}

void TXmlNode::DeclareNamespace(std::string_view prefix, std::string_view uri) {
  pugi::xml_attribute a = FNode.append_attribute(
      TCName(prefix.empty() ? "" : "xmlns", prefix.empty() ? "xmlns" : prefix).c_str());
  a.set_value(uri.data(), uri.size());
}

void TXmlNode::SetAttribute(std::string_view qualifiedName, std::string_view value) {
  TXmlAttr attr = Attribute(qualifiedName);
  if (!attr)
    attr = TXmlAttr(FNode.append_attribute(TCName(qualifiedName).c_str()));
  attr.SetValue(value);
}

void TXmlNode::SetAttributeNS(std::string_view name, std::string_view uri, std::string_view value) {
  if (uri.empty() || uri == XmlnsNamespace) {
    SetAttribute(name, value);
    return;
  }
  const std::string_view local = LocalNameOf(name);
  if (const pugi::xml_attribute decl = FindDecl(FNode, uri, false)) {
    std::string_view prefix;
    IsNamespaceDecl(decl.name(), prefix);
    SetAttribute(TCName(prefix, local).c_str(), value);
    return;
  }
  // Attributes cannot use a default namespace, so they always need a prefix.
  std::string prefix(PrefixOf(name));
  if (prefix.empty())
    prefix = FDoc->GeneratePrefix(*this);
  DeclareNamespace(prefix, uri);
  SetAttribute(TCName(prefix, local).c_str(), value);
}

void TXmlNode::SetText(std::string_view text) {
  while (pugi::xml_node child = FNode.first_child())
    FNode.remove_child(child);
  FNode.append_child(pugi::node_pcdata).set_value(text.data(), text.size());
}

void TXmlNode::AppendChild(TXmlNode node) {
  if (!FNode.append_move(node.FNode))
    throw Exception(std::string(MsgBadMove));
}

// ---- TXmlDocument -----------------------------------------------------------------------------

void TXmlDocument::Load(std::string_view bytes) {
  Clear();
  const pugi::xml_encoding encoding = DetectEncoding(bytes);
  // Whitespace-only text is kept where it is an element's whole content (a value of blanks),
  // dropped between elements. Without parse_doctype pugixml would skip a DOCTYPE silently; with
  // it we see it and refuse it. pugixml never expands entities beyond the predefined ones.
  constexpr unsigned options =
      pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_doctype;
  const pugi::xml_parse_result result =
      FDoc.load_buffer(bytes.data(), bytes.size(), options, encoding);
  if (result.status == pugi::status_no_document_element) {
    Clear();
    return;
  }
  if (!result) {
    Clear();
    throw EXmlParseError(
        Format(MsgNotWellFormed, result.description(), static_cast<int>(result.offset)));
  }
  int elements = 0;
  for (pugi::xml_node child = FDoc.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_doctype) {
      Clear();
      throw EXmlParseError(std::string(MsgDocType));
    }
    if (child.type() == pugi::node_element && ++elements > 1) {
      Clear();
      throw EXmlParseError(std::string(MsgManyRoots));
    }
  }
}

void TXmlDocument::Clear() {
  FDoc.reset();
  FPrefixCounter = 0;
}

TXmlNode TXmlDocument::CreateDocumentElement(std::string_view qualifiedName) {
  while (pugi::xml_node old = FDoc.document_element())
    FDoc.remove_child(old);
  return TXmlNode(FDoc.append_child(TCName(qualifiedName).c_str()), this);
}

std::string TXmlDocument::GeneratePrefix(TXmlNode scope) {
  for (;;) {
    std::string candidate = FPrefixBase + std::to_string(++FPrefixCounter);
    if (scope.LookupNamespaceURI(candidate).empty())
      return candidate;
  }
}

std::string TXmlDocument::SaveXml() const {
  std::string out;
  SaveXml(out);
  return out;
}

void TXmlDocument::SaveXml(std::string &out) const {
  out.reserve(out.size() + 1024); // a typical envelope, without growing step by step
  AppendDeclaration(out, FEncoding);
  AppendTree(out, FDoc, false);
}

std::string TXmlDocument::SaveIndented() const {
  std::string out;
  AppendDeclaration(out, FEncoding);
  AppendTree(out, FDoc, true);
  out += "\r\n";
  return out;
}

} // namespace skiff
