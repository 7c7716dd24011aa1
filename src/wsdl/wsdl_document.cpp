/*
 * Builds a tree of XML elements in memory and writes it out as indented text. MakeChild settles a
 * child's prefix from the declarations in scope before the child is linked in, so a namespace that
 * several children are to share must be declared on an ancestor first. Declarations are stored as
 * ordinary attributes, and the lookups climb the parent pointers over them. The document owns the
 * root and the prefix counter, and SaveToXML starts the recursive writing there.
 */
#include <skiff/wsdl/wsdl_document.h>

#include <set>

#include <skiff/platform/xml_dom.h>

namespace skiff {

namespace {

// Splits "xmlns" / "xmlns:p" into the declared prefix; other attributes are no declarations.
std::optional<std::string_view> DeclaredPrefix(std::string_view attrName) {
  if (attrName == "xmlns")
    return std::string_view();
  // The six characters of "xmlns:" are cut off, so "xmlns:xs" yields "xs".
  if (attrName.starts_with("xmlns:"))
    return attrName.substr(6);
  return std::nullopt;
}

} // namespace

bool IsXMLSchemaNs(std::string_view ns) noexcept {
  return ns == XmlSchemaNamespace || ns == XmlSchemaNamespace1999 || ns == XmlSchemaNamespace2000;
}

TXmlElement::TXmlElement(TWSDLDocument &doc, TXmlElement *parent, std::string_view ns,
                         std::string_view localName)
    : FDocument(&doc), FParent(parent), FNamespace(ns), FLocalName(localName) {}

std::string TXmlElement::QualifiedName() const {
  return FPrefix.empty() ? FLocalName : FPrefix + ":" + FLocalName;
}

std::unique_ptr<TXmlElement> TXmlElement::MakeChild(std::string_view ns, std::string_view localName,
                                                    bool generatePrefix) {
  // The constructor is private, so std::make_unique cannot reach it and the pointer is wrapped by
  // hand.
  std::unique_ptr<TXmlElement> child(new TXmlElement(*FDocument, this, ns, localName));
  // An empty prefix is a hit as well: it means the default namespace is already ns, and the child
  // needs no declaration of its own.
  if (std::optional<std::string> prefix = LookupPrefix(ns)) {
    child->FPrefix = *prefix;
  } else if (generatePrefix) {
    child->FPrefix = FDocument->GeneratePrefix(*this);
    child->DeclarePrefix(child->FPrefix, ns);
  } else {
    // FPrefix stays empty here. The new default covers this child and its descendants and hides
    // the outer default for them.
    child->DeclarePrefix("", ns);
  }
  return child;
}

TXmlElement &TXmlElement::AddElement(std::string_view ns, std::string_view localName) {
  // Children are held by pointer, so the returned reference stays valid when the vector grows or
  // InsertFirst shifts it.
  FChildren.push_back(MakeChild(ns, localName, false));
  return *FChildren.back();
}

TXmlElement &TXmlElement::AddElementWithPrefix(std::string_view ns, std::string_view localName) {
  FChildren.push_back(MakeChild(ns, localName, true));
  return *FChildren.back();
}

TXmlElement &TXmlElement::InsertFirst(std::string_view ns, std::string_view localName) {
  FChildren.insert(FChildren.begin(), MakeChild(ns, localName, false));
  return *FChildren.front();
}

void TXmlElement::SetAttribute(std::string_view name, std::string_view value) {
  for (TAttribute &attr : FAttributes)
    if (attr.first == name) {
      attr.second = value;
      return;
    }
  FAttributes.emplace_back(std::string(name), std::string(value));
}

std::optional<std::string> TXmlElement::Attribute(std::string_view name) const {
  for (const TAttribute &attr : FAttributes)
    if (attr.first == name)
      return attr.second;
  return std::nullopt;
}

std::vector<TXmlElement *> TXmlElement::Children(std::string_view localName) const {
  std::vector<TXmlElement *> result;
  for (const auto &child : FChildren)
    if (localName.empty() || child->FLocalName == localName)
      result.push_back(child.get());
  return result;
}

std::optional<std::string> TXmlElement::LookupPrefix(std::string_view ns) const {
  // A prefix declared nearer shadows the same prefix further up.
  std::set<std::string, std::less<>> shadowed;
  // If this element binds p to A and its parent binds p to B, a search for B from here must pass
  // over the parent's p, since p means A at this point.
  for (const TXmlElement *e = this; e; e = e->FParent)
    for (const TAttribute &attr : e->FAttributes) {
      std::optional<std::string_view> prefix = DeclaredPrefix(attr.first);
      if (!prefix)
        continue;
      if (attr.second == ns && !shadowed.contains(*prefix))
        return std::string(*prefix);
      shadowed.emplace(*prefix);
    }
  return std::nullopt;
}

std::optional<std::string> TXmlElement::LookupNamespace(std::string_view prefix) const {
  // The walk goes outwards, so the nearest declaration wins.
  for (const TXmlElement *e = this; e; e = e->FParent)
    for (const TAttribute &attr : e->FAttributes)
      if (DeclaredPrefix(attr.first) == prefix)
        return attr.second;
  return std::nullopt;
}

void TXmlElement::DeclarePrefix(std::string_view prefix, std::string_view ns) {
  // Declaring the same prefix again on one element replaces its namespace. Children added earlier
  // keep the prefix they were given.
  SetAttribute(prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix), ns);
}

void TXmlElement::Write(std::string &out, int depth) const {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += '<';
  out += QualifiedName();
  for (const TAttribute &attr : FAttributes) {
    out += ' ';
    out += attr.first;
    out += "=\"";
    AppendXmlEscaped(out, attr.second, emAttribute);
    out += '"';
  }
  if (FChildren.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto &child : FChildren) {
    out += "\r\n";
    child->Write(out, depth + 1);
  }
  out += "\r\n";
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += "</";
  out += QualifiedName();
  out += '>';
}

void TWSDLDocument::Activate() {
  // Replacing the root frees the previous tree, so references into it must not be used after this
  // call or after CreateRoot.
  FRoot.reset(new TXmlElement(*this, nullptr, WsdlNamespace, "definitions"));
  FRoot->DeclarePrefix("", WsdlNamespace);
  FRoot->DeclarePrefix(WsdlSchemaPrefix, XmlSchemaNamespace);
}

TXmlElement &TWSDLDocument::CreateRoot(std::string_view prefix, std::string_view ns,
                                       std::string_view localName) {
  FRoot.reset(new TXmlElement(*this, nullptr, ns, localName));
  FRoot->FPrefix = prefix;
  FRoot->DeclarePrefix(prefix, ns);
  return *FRoot;
}

std::string TWSDLDocument::GeneratePrefix(const TXmlElement &at) {
  // The counter belongs to the document and also moves past skipped names: with ns1 already bound
  // at this place, the result is ns2 and the next try is ns3.
  for (;;) {
    std::string candidate = FPrefixBase + std::to_string(FPrefixCounter++);
    if (!at.LookupNamespace(candidate))
      return candidate;
  }
}

std::string TWSDLDocument::SaveToXML() const {
  std::string out = "<?xml version=\"1.0\"";
  if (!FEncoding.empty())
    out += " encoding=\"" + FEncoding + "\"";
  out += "?>";
  // Without a root the result is the XML declaration alone.
  if (FRoot) {
    out += "\r\n";
    FRoot->Write(out, 0);
  }
  return out;
}

} // namespace skiff
