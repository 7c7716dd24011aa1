#pragma once
// The WSDL / XML Schema document object the generator fills: a small element tree that resolves
// namespace prefixes the way the WSDL text needs them and serialises one element per line.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <skiff/registry/namespaces.h>

namespace skiff {

bool IsXMLSchemaNs(std::string_view ns) noexcept;

class TWSDLDocument;

// One element; owned by its parent (the root by the document). Attributes, prefix declarations
// included, keep the order in which they were set.
class TXmlElement {
public:
  using TAttribute = std::pair<std::string, std::string>;

  TXmlElement(const TXmlElement &) = delete;
  TXmlElement &operator=(const TXmlElement &) = delete;

  const std::string &NamespaceURI() const { return FNamespace; }
  const std::string &LocalName() const { return FLocalName; }
  const std::string &Prefix() const { return FPrefix; }
  std::string QualifiedName() const;
  TXmlElement *Parent() const { return FParent; }
  TWSDLDocument &Document() const { return *FDocument; }

  // Appends a child. Its namespace uses the prefix bound in scope; when none is, the child is
  // written unprefixed with a default-namespace declaration of its own.
  TXmlElement &AddElement(std::string_view ns, std::string_view localName);
  // Like AddElement, but a namespace without a prefix in scope gets a generated one, declared on
  // the new child.
  TXmlElement &AddElementWithPrefix(std::string_view ns, std::string_view localName);

  // Sets the attribute in place when it exists, else appends it.
  void SetAttribute(std::string_view name, std::string_view value);
  std::optional<std::string> Attribute(std::string_view name) const;
  const std::vector<TAttribute> &Attributes() const { return FAttributes; }

  // The named collection of children with the given local name (all children when empty).
  std::vector<TXmlElement *> Children(std::string_view localName = {}) const;
  std::size_t ChildCount() const { return FChildren.size(); }
  TXmlElement &ChildAt(std::size_t i) const { return *FChildren[i]; }
  // Inserts an already made child at the front (used for the schema's import of the encoding
  // namespace, which must come first).
  TXmlElement &InsertFirst(std::string_view ns, std::string_view localName);

  // The prefix bound to the namespace here or on an ancestor ("" for the default namespace).
  std::optional<std::string> LookupPrefix(std::string_view ns) const;
  // The namespace a prefix is bound to here or on an ancestor ("" prefix: default namespace).
  std::optional<std::string> LookupNamespace(std::string_view prefix) const;
  void DeclarePrefix(std::string_view prefix, std::string_view ns);

private:
  friend class TWSDLDocument;
  TXmlElement(TWSDLDocument &doc, TXmlElement *parent, std::string_view ns,
              std::string_view localName);
  std::unique_ptr<TXmlElement> MakeChild(std::string_view ns, std::string_view localName,
                                         bool generatePrefix);
  void Write(std::string &out, int depth) const;

  TWSDLDocument *FDocument;
  TXmlElement *FParent;
  std::string FNamespace;
  std::string FLocalName;
  std::string FPrefix;
  std::vector<TAttribute> FAttributes;
  std::vector<std::unique_ptr<TXmlElement>> FChildren;
};

// A document made for one run of the generator and freed after it has been serialised.
class TWSDLDocument {
public:
  TWSDLDocument() = default;
  TWSDLDocument(const TWSDLDocument &) = delete;
  TWSDLDocument &operator=(const TWSDLDocument &) = delete;

  // Makes the WSDL root: `definitions` in the WSDL namespace as the default namespace, with
  // "xs" declared for XML Schema.
  void Activate();
  // Makes a root in `ns` written with `prefix` and that prefix declared on it (an XML Schema
  // document: "xs", schema).
  TXmlElement &CreateRoot(std::string_view prefix, std::string_view ns, std::string_view localName);
  TXmlElement *Root() const { return FRoot.get(); }

  const std::string &Encoding() const { return FEncoding; }
  void SetEncoding(std::string_view encoding) { FEncoding = encoding; }
  void SetPrefixBase(std::string_view base) { FPrefixBase = base; }

  // A fresh prefix: the base and the next count, skipping prefixes bound where `at` sits.
  std::string GeneratePrefix(const TXmlElement &at);

  // The XML declaration and the indented elements, lines ended by CR LF (none after the last).
  std::string SaveToXML() const;

private:
  std::unique_ptr<TXmlElement> FRoot;
  std::string FEncoding;
  std::string FPrefixBase = "ns";
  int FPrefixCounter = 1;
};

} // namespace skiff
