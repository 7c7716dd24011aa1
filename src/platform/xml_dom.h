#pragma once
// The XML DOM the SOAP converter and the WSDL generator work on: a thin layer over pugixml that
// adds what pugixml leaves out (namespaces in scope, generated prefixes, a safe parser front, our
// own serialiser).
//
// Text at this API is UTF-8 (std::string_view in, std::string_view or std::string out), because
// that is what pugixml stores: no conversion happens on the hot path. Callers that hold UTF-16
// texts convert at their edge with Utf8ToUtf16 / Utf16ToUtf8 (platform/text.h). Views returned by
// the layer point into the document and stay valid until that node or attribute is changed or the
// document is cleared or destroyed.
//
// TXmlNode and TXmlAttr are small handles (copy them freely); a null handle tests false and every
// query on it answers empty. They refer to their TXmlDocument, which must outlive them and is
// neither copied nor moved.
//
// A loaded document keeps the text that opens an element in the element itself (a node less per
// value, which is most of a SOAP body's nodes); TXmlNode shows that text as the element's first
// child, a text node like any other, so callers see the same tree either way.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include <skiff/platform/exception.h>

namespace skiff {

// A document that could not be parsed; the message says why and where.
class EXmlParseError : public Exception {
public:
  using Exception::Exception;
};

// Raised by TXmlNode::Text on an element whose content is not one text node.
class EXmlNodeError : public Exception {
public:
  using Exception::Exception;
};

enum TXmlNodeType : std::uint8_t {
  ntNone,
  ntDocument,
  ntElement,
  ntText,
  ntCData,
  ntComment,
  ntProcessingInstruction,
  ntDeclaration,
  ntDocType
};

inline constexpr std::string_view XmlnsNamespace = "http://www.w3.org/2000/xmlns/";
inline constexpr std::string_view XmlNamespace = "http://www.w3.org/XML/1998/namespace";

// Splits a qualified name at its first ":".
std::string_view LocalNameOf(std::string_view qualifiedName) noexcept;
std::string_view PrefixOf(std::string_view qualifiedName) noexcept;

// Where escaped text goes. Element content: &, < and > are escaped, and CR, which a parser
// would fold into LF. An attribute value in double quotes: the quote too, and the blanks a
// parser would normalise. The text of an HTML page: &, <, >, " and ', so it stays text in
// content and in attribute values in either quote. Control characters XML cannot hold become
// U+FFFD in every mode; U+FFFE and U+FFFF too, except on a page.
enum TEscapeMode : std::uint8_t { emText, emAttribute, emHtml };

// Appends text so that it reads back the same where `mode` places it.
void AppendXmlEscaped(std::string &out, std::string_view text, TEscapeMode mode);
// The same for text that should be well-formed UTF-8 without a NUL, checked in the same pass:
// false, with nothing appended, when it is not.
bool AppendXmlEscapedUtf8(std::string &out, std::string_view text, TEscapeMode mode);
std::string XmlEscaped(std::string_view text, TEscapeMode mode);

class TXmlDocument;
struct TXmlKeptScope; // the declarations TXmlDocument::KeepScope remembers (xml_dom.cpp)

class TXmlAttr {
public:
  TXmlAttr() = default;
  explicit TXmlAttr(pugi::xml_attribute attr) : FAttr(attr) {}

  explicit operator bool() const noexcept { return static_cast<bool>(FAttr); }
  std::string_view Name() const noexcept; // qualified name
  std::string_view LocalName() const noexcept { return LocalNameOf(Name()); }
  std::string_view Prefix() const noexcept { return PrefixOf(Name()); }
  std::string_view Value() const noexcept;
  void SetValue(std::string_view value);
  // The prefix that a namespace declaration binds: "p" for xmlns:p, "" for xmlns.
  std::string_view DeclaredPrefix() const noexcept;

  pugi::xml_attribute Pugi() const noexcept { return FAttr; }

private:
  pugi::xml_attribute FAttr;
};

class TXmlNode {
public:
  TXmlNode() = default;
  TXmlNode(pugi::xml_node node, TXmlDocument *doc) : FNode(node), FDoc(doc) {}

  explicit operator bool() const noexcept { return static_cast<bool>(FNode); }
  bool operator==(const TXmlNode &other) const noexcept {
    return FNode == other.FNode && FText == other.FText;
  }

  TXmlNodeType NodeType() const noexcept;
  bool IsElement() const noexcept { return !FText && FNode.type() == pugi::node_element; }
  std::string_view NodeName() const noexcept; // qualified name of an element, else empty
  std::string_view LocalName() const noexcept { return LocalNameOf(NodeName()); }
  std::string_view Prefix() const noexcept { return PrefixOf(NodeName()); }
  // The namespace of an element, from its prefix (or the default namespace) in scope.
  std::string_view NamespaceURI() const noexcept;
  // The URI bound to a prefix ("" = the default namespace) on this element or an ancestor;
  // empty when unbound. "xml" and "xmlns" answer their fixed namespaces.
  std::string_view LookupNamespaceURI(std::string_view prefix) const noexcept;
  // The xmlns attribute in scope that binds a prefix to this URI and is not shadowed by a
  // nearer declaration of the same prefix; a null handle when there is none.
  TXmlAttr FindNamespaceDecl(std::string_view uri) const noexcept;
  // The content of a text, CDATA, comment or processing-instruction node.
  std::string_view Value() const noexcept;

  TXmlNode Parent() const noexcept; // the document node above the document element
  // The document the node belongs to, when it came from one (null for a bare handle).
  const TXmlDocument *OwnerDocument() const noexcept { return FDoc; }
  bool HasChildNodes() const noexcept { return !FText && (FNode.first_child() || HoldsOwnText()); }
  TXmlNode FirstChild() const noexcept;
  TXmlNode NextSibling() const noexcept;
  TXmlNode FirstElementChild() const noexcept;
  TXmlNode NextElementSibling() const noexcept;
  std::size_t ChildCount() const noexcept;
  TXmlNode ChildAt(std::size_t index) const noexcept; // null past the end
  int IndexOfChild(TXmlNode child) const noexcept;    // -1 when not a child
  void RemoveChild(TXmlNode child);

  TXmlAttr Attribute(std::string_view qualifiedName) const noexcept;
  TXmlAttr AttributeNS(std::string_view uri, std::string_view localName) const noexcept;
  TXmlAttr FirstAttribute() const noexcept { return TXmlAttr(Own().first_attribute()); }
  TXmlAttr NextAttribute(TXmlAttr attr) const noexcept {
    return TXmlAttr(attr.Pugi().next_attribute());
  }

  // The text of an element: empty without children, the value of its one text or CDATA child,
  // EXmlNodeError "Element does not contain a single text node" otherwise.
  std::string_view Text() const;
  // The node serialised compactly, without inherited namespace declarations.
  std::string Xml() const;
  void AppendXml(std::string &out) const;

  // A child element by tag name. A prefixed name keeps its prefix (and so the namespace bound to
  // it in scope); an unprefixed one takes this element's prefix.
  TXmlNode AddChild(std::string_view tagName);
  // A child element in a namespace. A prefix declared for the URI in scope wins (a default
  // declaration gives no prefix); else the name's own prefix; else a generated one when asked
  // for. Without a declaration in scope the child declares its prefix itself. An empty URI with
  // no prefix gives an element in no namespace (declaring xmlns="" under a default namespace).
  TXmlNode AddChild(std::string_view name, std::string_view uri, bool generatePrefix);
  // Appends an xmlns:prefix (or xmlns for an empty prefix) attribute.
  void DeclareNamespace(std::string_view prefix, std::string_view uri);
  // Sets (replacing) an attribute by qualified name.
  void SetAttribute(std::string_view qualifiedName, std::string_view value);
  // Sets an attribute in a namespace: it takes the prefix declared for the URI in scope; without
  // one, its own prefix or a generated one, declared on this element.
  void SetAttributeNS(std::string_view name, std::string_view uri, std::string_view value);
  // Replaces the children by one text node (also for an empty text).
  void SetText(std::string_view text);
  // Moves a node (with its subtree) of the same document to the end of this node's children.
  void AppendChild(TXmlNode node);

  TXmlDocument *Document() const noexcept { return FDoc; }
  // The pugixml node; null for a text that its element holds itself.
  pugi::xml_node Pugi() const noexcept { return Own(); }

private:
  TXmlNode Wrap(pugi::xml_node node) const noexcept { return TXmlNode(node, FDoc); }
  const TXmlKeptScope *Kept() const noexcept;
  // The node this handle is; a held text has no node of its own.
  pugi::xml_node Own() const noexcept { return FText ? pugi::xml_node() : FNode; }
  // An element that holds its leading text (only a loaded document's elements do).
  bool HoldsOwnText() const noexcept {
    return !FText && FNode.type() == pugi::node_element && *FNode.value() != '\0';
  }
  TXmlNode OwnText() const noexcept {
    TXmlNode text(FNode, FDoc);
    text.FText = true;
    return text;
  }

  pugi::xml_node FNode; // for a held text, the element holding it
  TXmlDocument *FDoc = nullptr;
  bool FText = false;
};

// One XML document with version "1.0". Owned by whoever parses or builds it; not thread-safe.
class TXmlDocument {
public:
  TXmlDocument();
  ~TXmlDocument();
  TXmlDocument(const TXmlDocument &) = delete;
  TXmlDocument &operator=(const TXmlDocument &) = delete;

  // Parses bytes in UTF-8, UTF-16 (LE or BE) or ISO-8859-1, taken from a byte-order mark or the
  // XML declaration. Only the predefined entities and character references are expanded; nothing
  // external is loaded, and a document type declaration is refused. A document with no element
  // parses into an empty document. Raises EXmlParseError.
  void Load(std::string_view bytes);
  // The same, parsing `bytes` where they lie instead of copying them: the document keeps the
  // string (its bytes changed) until it is loaded again or cleared.
  void LoadInPlace(std::string &&bytes);
  void Clear();
  // The last load read 8-bit input that was ASCII only: every text and name the load gave is
  // well-formed UTF-8 (what was changed or added since is not looked at).
  bool LoadedAscii() const noexcept { return FAscii; }
  // After LoadInPlace: whether `text` (a view the tree gave) lies in the bytes it parsed and is
  // at least half of them, so a string made of them holds at most twice the text. UTF-16 or
  // ISO-8859-1 input was converted into a buffer of the parser's own, so never.
  bool CanTakeInPlace(std::string_view text) const noexcept;
  // Moves those bytes out as a string that holds just `text` (for which CanTakeInPlace is
  // true), instead of copying the text; the document is cleared.
  std::string TakeInPlace(std::string_view text);

  TXmlNode Root() noexcept { return TXmlNode(FDoc, this); } // the document node
  TXmlNode DocumentElement() noexcept { return TXmlNode(FDoc.document_element(), this); }
  // Creates the document element (by qualified name, no namespace) in place of any old one.
  TXmlNode CreateDocumentElement(std::string_view qualifiedName);

  // The encoding named in the declaration of saved documents; empty names none.
  const std::string &Encoding() const noexcept { return FEncoding; }
  void SetEncoding(std::string_view encoding) { FEncoding = encoding; }

  // Generated prefixes are this base ("NS" unless set) followed by a per-document counter that
  // is incremented before each use; a candidate bound in the scope of `scope` is skipped.
  void SetPrefixBase(std::string_view base) { FPrefixBase = base; }
  std::string GeneratePrefix(TXmlNode scope);
  // Counts the generated prefixes from the first again, for a document kept for reuse once the
  // elements that declared them are removed.
  void RestartPrefixes() noexcept { FPrefixCounter = 0; }

  // Remembers the namespace declarations in scope at `node`, an element of this document, so
  // that namespace lookups from it or from below it stop there instead of walking up to the
  // document element: for a document kept and reused with the same skeleton. Forgotten when
  // this layer adds a declaration on the node or an ancestor, removes or moves one of them,
  // gives the document a new document element, loads or clears it. Changes made through Pugi()
  // are not seen; a declaration's value is read where it stands, so a changed one is.
  void KeepScope(TXmlNode node);

  // Compact serialisation: <?xml version="1.0"?> (with encoding="…" when set) and the document
  // element, nothing added between nodes.
  std::string SaveXml() const;
  void SaveXml(std::string &out) const; // appends
  // Indented serialisation: declaration, then each element on its own line with two spaces per
  // level, lines ended by CR LF; elements holding text keep their content on their line.
  std::string SaveIndented() const;

  pugi::xml_document &Pugi() noexcept { return FDoc; }

private:
  friend class TXmlNode;
  const TXmlKeptScope *KeptScope() const noexcept { return FKeptScope.get(); }
  // Forgets the kept scope when `node` is the kept element or one of its ancestors.
  void ForgetScopeAt(pugi::xml_node node) noexcept;
  // `bytes` stays alive and unchanged for the document when `inPlace` is false.
  void Parse(std::string_view bytes, bool inPlace);

  std::string FOwnedBytes; // what an in-place load parsed; outlives FDoc's strings into it
  pugi::xml_document FDoc;
  std::unique_ptr<TXmlKeptScope> FKeptScope;
  std::string FEncoding;
  std::string FPrefixBase = "NS";
  int FPrefixCounter = 0;
  bool FAscii = false;
};

} // namespace skiff
