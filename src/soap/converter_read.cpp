// The request reader half of the converter: envelope, headers, method selection, parameters.
#include <skiff/soap/converter.h>
#include <skiff/soap/converter_values.h>

#include <algorithm>
#include <utility>

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/soap_header.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/invocation.h>
#include <skiff/soap/type_translator.h>
#include <skiff/soap/ws_security.h>

namespace skiff {

namespace {

constexpr std::string_view MsgInvalidRequest = "Invalid SOAP request";
constexpr std::string_view MsgMultipleBodies = "Multiple body elements not supported";
constexpr std::string_view MsgBadEncodingStyle = "Unsupported SOAP encodingStyle %s";
constexpr std::string_view MsgNoMethod = "No method named '%s' is supported by interface '%s'";
// Filled with the namespace URI and then the local name, so an aborted header Auth in urn:x ends
// the message with "(urn:x)Auth".
constexpr std::string_view MsgHeaderAbort = "Error Processing Header (%s)%s";

// Serialisation option of a class that stands for the whole parameter list.
constexpr std::uint32_t HolderClassOption = 1u << 0;

// A string argument this long, and at least half the request, takes the request's bytes
// instead of a copy of its text.
constexpr std::size_t TakeTextAfterBytes = 64 * 1024;

// Clears what the reader notes about objects when it leaves, also by an exception.
class TReadCleanup {
public:
  explicit TReadCleanup(TSOAPConvState &state) : FState(state) {}
  ~TReadCleanup() {
    FState.RefMap.clear();
    FState.ObjectsWriting.clear();
    FState.HrefIndex.Clear();
    FState.ReadingArgSlot = nullptr;
    FState.TakenSlot = nullptr; // a failed read leaves the argument empty
  }
  TReadCleanup(const TReadCleanup &) = delete;
  TReadCleanup &operator=(const TReadCleanup &) = delete;

private:
  TSOAPConvState &FState;
};

// Text and other non-element nodes are skipped, so whitespace between the parameters does not
// change the count that ReadMethod passes to the method lookup.
std::size_t ElementChildCount(TXmlNode node) {
  std::size_t count = 0;
  for (TXmlNode child = node.FirstElementChild(); child; child = child.NextElementSibling())
    ++count;
  return count;
}

// Scalars are read only for parameters whose value travels in; the text sent for a scalar out
// parameter is ignored.
bool TranslateFlag(const TIntfParamEntry &arg, CallingConvention convention) {
  const TParamFlags flags = arg.ArgFlags;
  if (!flags.Contains(pfVar) && !flags.Contains(pfConst) && !flags.Contains(pfOut) &&
      !flags.Contains(pfReference))
    return true;
  if (flags.Contains(pfVar) || flags.Contains(pfConst))
    return true;
  // Reached by parameters flagged pfOut or pfReference without pfVar or pfConst. An out integer
  // gives false, while an out tkString that the convention passes by reference gives true.
  // ReadValue consults the result in its scalar branch; variants, arrays and objects are read
  // regardless.
  return PassedByReference(flags, arg.ArgType, convention) &&
         (arg.ArgType->Kind == tkVariant || arg.ArgType->Kind == tkString);
}

} // namespace

void TOPToSoapDomConvert::CheckEncodingStyle(TXmlNode element) const {
  // A missing attribute is accepted. One that is present must equal the encoding namespace
  // exactly, so a list of several URIs is refused.
  const TXmlAttr style = element.AttributeNS(SoapEnvelopeNamespace, "encodingStyle");
  if (style && style.Value() != SoapEncodingNamespace)
    throw ESOAPDomConvertError(Format(MsgBadEncodingStyle, style.Value()));
}

void TOPToSoapDomConvert::ReadRequest(TSOAPConvState &state, std::string_view request,
                                      const TIntfMetaData &md, THeaderList &headers,
                                      TInvContext &ctx, int &methodIndex) const {
  TReadCleanup cleanup(state);
  TXmlDocument doc;
  if (state.RequestBytes != nullptr)
    doc.LoadInPlace(std::move(*std::exchange(state.RequestBytes, nullptr)));
  else
    doc.Load(request);
  const TXmlNode envelope = doc.DocumentElement();
  if (!envelope || envelope.LocalName() != "Envelope" ||
      envelope.NamespaceURI() != SoapEnvelopeNamespace || !envelope.HasChildNodes())
    throw ESOAPDomConvertError(std::string(MsgInvalidRequest));

  bool bodySeen = false;
  for (TXmlNode child = envelope.FirstElementChild(); child; child = child.NextElementSibling()) {
    const std::string_view name = child.LocalName();
    if (name == "Header") {
      for (TXmlNode header = child.FirstElementChild(); header;
           header = header.NextElementSibling())
        ReadHeader(state, envelope, header, headers);
    } else if (name == "Body") {
      if (bodySeen)
        throw ESOAPDomConvertError(std::string(MsgMultipleBodies));
      CheckEncodingStyle(envelope);
      bodySeen = true;
      const TXmlNode method = child.FirstElementChild();
      if (!method)
        continue;
      if (state.Literal) {
        ReadLiteralMethod(state, method, md, ctx, methodIndex);
        continue;
      }
      CheckEncodingStyle(method);
      ReadMethod(state, method, md, ctx, methodIndex);
    }
  }
  if (state.TakenSlot != nullptr)
    *std::exchange(state.TakenSlot, nullptr) = doc.TakeInPlace(state.TakenText);
}

void TOPToSoapDomConvert::ReadHeader(TSOAPConvState &state, TXmlNode envelope, TXmlNode header,
                                     THeaderList &headers) const {
  header = ResolveHref(state, envelope, header, nullptr);
  // A header addressed to another actor is not ours: it is neither read nor checked, whatever
  // its mustUnderstand says. We are the ultimate recipient (no actor) and "next".
  if (const TXmlAttr actor = header.AttributeNS(SoapEnvelopeNamespace, "actor"))
    if (!actor.Value().empty() && actor.Value() != SoapActorNext)
      return;
  const std::string_view localName = header.LocalName();
  const std::string_view namespaceURI = header.NamespaceURI();
  if (state.Security != nullptr && localName == "Security" && namespaceURI == WsseNamespace) {
    ReadSecurityHeader(header, *state.Security);
    return;
  }

  TClass headerClass =
      IntfRegistry().HeaderClassFor(Utf8ToUtf16(localName), Utf8ToUtf16(namespaceURI));
  // zeep sends a header element unqualified, suds with an xsi:type naming its class.
  if (headerClass == nullptr && namespaceURI.empty())
    headerClass = IntfRegistry().HeaderClassForLocalName(Utf8ToUtf16(localName));
  if (std::string typeNs, typeName;
      headerClass == nullptr && ReadTypeAttribute(state, header, typeNs, typeName)) {
    const TClass typed = TypeRegistry().ClassForXml(Utf8ToUtf16(typeNs), Utf8ToUtf16(typeName));
    if (typed != nullptr && IntfRegistry().IsHeaderClass(typed))
      headerClass = typed;
  }
  if (headerClass != nullptr) {
    if (headerClass->Create == nullptr)
      throw ESOAPDomConvertError(
          Format("Cannot create an object of class %s", headerClass->Name()));
    TObject *created = headerClass->Create();
    TObject *read = ReadObject(state, envelope, header, created, headerClass);
    if (read == nullptr) // an empty header element still gives its object
      read = created;
    if (read != nullptr && read->InheritsFrom(TSOAPHeader::StaticClassInfo()))
      headers.Add(static_cast<TSOAPHeader *>(read));
    return;
  }

  bool handled = false;
  bool abort = false;
  if (IDOMHeaderProcessor *processor = FindHeaderProcessor(namespaceURI, localName, {})) {
    processor->ProcessHeader(header, handled, abort);
  } else {
    if (OnUnhandledNode()) {
      std::string name(namespaceURI);
      name += ':';
      name += localName;
      OnUnhandledNode()(name, header.Xml());
    }
    // The default handling belongs to the shared component; it only reads the element.
    const_cast<TOPToSoapDomConvert *>(this)->DefaultProcessHeader(header, handled, abort);
  }
  if (abort)
    throw ESOAPDomConvertError(Format(MsgHeaderAbort, namespaceURI, localName));
}

void TOPToSoapDomConvert::ReadMethod(TSOAPConvState &state, TXmlNode method,
                                     const TIntfMetaData &md, TInvContext &ctx,
                                     int &methodIndex) const {
  const std::string_view methodName = method.LocalName();
  const std::string internalName = IntfRegistry().InternalMethodName(md.IntfType, methodName);
  methodIndex = LookupMethodIndex(md, internalName, static_cast<int>(ElementChildCount(method)));
  if (methodIndex < 0)
    throw ESOAPDomConvertError(Format(MsgNoMethod, methodName, md.IntfName));
  const TIntfMethEntry &entry = md.MethodEntries[static_cast<std::size_t>(methodIndex)];
  ctx.PrepareFor(entry);
  ctx.AllocateSlots(entry);

  int namedCount = 0;
  for (const TIntfParamEntry &arg : entry.Args)
    if (!arg.ArgName.empty())
      ++namedCount;

  for (std::size_t i = 0; i < entry.Args.size(); ++i) {
    const TIntfParamEntry &arg = entry.Args[i];
    if (arg.ArgName.empty())
      continue;
    const std::string externalName =
        IntfRegistry().ExternalParamName(md.IntfType, entry.EntryName, arg.ArgName);
    const TSerializationOptions serialization =
        arg.ArgType->Kind == tkClass ? TypeRegistry().SerializationOptions(arg.ArgType) : 0;
    for (TXmlNode child = method.FirstElementChild(); child; child = child.NextElementSibling()) {
      if (SameTextIgnoreCase(child.LocalName(), externalName)) {
        CheckEncodingStyle(child);
        state.ReadingArgSlot = ctx.ArgSlot(static_cast<int>(i));
        ReadValue(state, ctx.ArgSlot(static_cast<int>(i)), arg.ArgType, method, child,
                  TranslateFlag(arg, entry.Convention));
        state.ReadingArgSlot = nullptr;
        break;
      }
      if ((serialization & HolderClassOption) != 0 && namedCount == 1) {
        ReadValue(state, ctx.ArgSlot(static_cast<int>(i)), arg.ArgType, method, method, true);
        break;
      }
      if (OnUnhandledNode())
        OnUnhandledNode()(methodName, child.Xml());
    }
  }
}

TXmlNode THrefIndex::Find(TXmlNode parent, std::string_view id) {
  auto [at, added] = FScopes.try_emplace(parent.Pugi().internal_object());
  TScope &scope = at->second;
  if (added) {
    // Sized exactly first: growing by doubling would hold up to three times the index at once.
    std::size_t count = 0;
    for (TXmlNode child = parent.FirstElementChild(); child; child = child.NextElementSibling())
      count += child.Attribute("id") ? 1 : 0;
    scope.reserve(count);
    for (TXmlNode child = parent.FirstElementChild(); child; child = child.NextElementSibling())
      if (const TXmlAttr own = child.Attribute("id"))
        scope.emplace_back(own.Value(), child);
    std::stable_sort(scope.begin(), scope.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
  }
  const auto found =
      std::lower_bound(scope.begin(), scope.end(), id,
                       [](const auto &entry, std::string_view key) { return entry.first < key; });
  return found != scope.end() && found->first == id ? found->second : TXmlNode();
}

TXmlNode TSOAPDomConv::ResolveHref(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                                   std::string *id) {
  // Follows one reference at most: an href on the element found is not followed further. When
  // nothing is found the element itself comes back, so a caller can compare the two to notice a
  // dangling reference.
  const TXmlAttr href = element.Attribute("href");
  if (!href) {
    if (id != nullptr) {
      const TXmlAttr own = element.Attribute("id");
      id->assign(own ? own.Value() : std::string_view());
    }
    return element;
  }
  const std::string_view target = href.Value();
  // An href such as "cid:part1" does not name an element of this document. The element is returned
  // as it is and id is left unchanged.
  if (!target.starts_with('#'))
    return element;
  // Candidates are the element children of the root node and of its ancestors, nearest first;
  // elements nested deeper are never found.
  for (TXmlNode node = root; node && node.IsElement(); node = node.Parent())
    if (const TXmlNode found = state.HrefIndex.Find(node, target.substr(1))) {
      if (id != nullptr)
        id->assign(target.substr(1));
      return found;
    }
  return element;
}

bool TSOAPDomConv::IsNilElement(TXmlNode element) {
  if (!element)
    return true;
  TXmlAttr marker = element.AttributeNS(XmlSchemaInstanceNamespace, "NULL");
  // "nil" is consulted when "NULL" is absent, so NULL="0" hides a nil="true" on the same element.
  if (!marker)
    marker = element.AttributeNS(XmlSchemaInstanceNamespace, "nil");
  if (marker) {
    const std::string_view value = marker.Value();
    if (value == "1" || SameTextIgnoreCase(value, "true"))
      return true;
  }
  // An element without content counts as nil even with nil="false", so an empty string and a nil
  // look the same here. One with an href is exempt, since its value is elsewhere.
  return !element.HasChildNodes() && !element.Attribute("href");
}

std::string_view TSOAPDomConv::ValueTextView(TXmlNode element, std::string &scratch) {
  // For a single text node the view points into the document, otherwise into scratch. It is valid
  // while the document lives and scratch is unchanged.
  const TXmlNode first = element.FirstChild();
  if (first && !first.NextSibling() && first.NodeType() == ntText)
    return first.Value();
  scratch = ValueText(element);
  return scratch;
}

void TSOAPDomConv::ReadScalarText(TSOAPConvState &state, TXmlNode element, PTypeInfo type, bool nil,
                                  void *storage) {
  std::string scratch;
  const std::string_view text = ValueTextView(element, scratch);
  state.ChargeText(text);
  // Text of an ASCII document needs no UTF-8 check.
  const TXmlDocument *doc = element.OwnerDocument();
  const bool wellFormed = doc != nullptr && doc->LoadedAscii();
  if (wellFormed && type->Kind == tkLString && storage == state.ReadingArgSlot &&
      state.TakenSlot == nullptr && text.size() >= TakeTextAfterBytes &&
      doc->CanTakeInPlace(text)) {
    state.TakenSlot = static_cast<std::string *>(storage);
    state.TakenText = text;
    return;
  }
  TypeTranslator().TextToNative(type, text, nil, storage, wellFormed);
}

std::string TSOAPDomConv::ValueText(TXmlNode element) {
  const TXmlNode first = element.FirstChild();
  if (first && !first.NextSibling() && first.NodeType() == ntText)
    return std::string(first.Value());
  // A CDATA section is only another way to write text: text and CDATA together are one value.
  bool onlyText = true;
  for (TXmlNode child = first; child && onlyText; child = child.NextSibling())
    onlyText = child.NodeType() == ntText || child.NodeType() == ntCData;
  std::string text;
  // Text "a" followed by a CDATA section "b" gives "ab". As soon as another kind of node is
  // present, each child is appended as XML, so embedded markup is kept. An element without
  // children gives an empty string.
  for (TXmlNode child = first; child; child = child.NextSibling()) {
    if (onlyText)
      text += child.Value();
    else
      child.AppendXml(text);
  }
  return text;
}

bool TSOAPDomConv::ReadTypeAttribute(const TSOAPConvState &state, TXmlNode element,
                                     std::string &typeNamespace, std::string &typeName) const {
  // The element name alone settles the type here, so an xsi:type on such an array is not looked
  // at.
  if (element.LocalName() == "Array" && element.NamespaceURI() == SoapEncodingNamespace) {
    typeNamespace = SoapEncodingNamespace;
    typeName = "Array";
    return true;
  }
  TXmlAttr type = element.AttributeNS(XmlSchemaInstanceNamespace, "type");
  if (!type && state.Options.Contains(soTryAllSchema)) {
    for (std::string_view ns : {XmlSchemaInstanceNamespace1999, XmlSchemaInstanceNamespace2000,
                                XmlSchemaInstanceNamespace}) {
      type = element.AttributeNS(ns, "type");
      if (type)
        break;
    }
  }
  // Last resort: a type attribute without a namespace.
  if (!type)
    type = element.Attribute("type");
  if (!type)
    return false;
  const std::string_view value = type.Value();
  // "xsd:int" splits into the namespace bound to xsd at this element and the name "int". Without a
  // colon the namespace is left empty; the default namespace is not applied.
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) {
    typeNamespace.clear();
    typeName = value;
  } else {
    typeNamespace = element.LookupNamespaceURI(value.substr(0, colon));
    typeName = value.substr(colon + 1);
  }
  return true;
}

void TSOAPDomConv::ReadValue(TSOAPConvState &state, void *storage, PTypeInfo type, TXmlNode root,
                             TXmlNode element, bool translate) const {
  const TXmlNode given = element;
  element = ResolveHref(state, root, element, nullptr);
  const bool nil = IsNilElement(element);
  switch (type->Kind) {
  case tkVariant:
    if (nil) {
      *static_cast<TVariant *>(storage) = TVariant::Null();
      return;
    }
    ReadVariantElement(state, element, *static_cast<TVariant *>(storage));
    return;
  case tkDynArray:
    CheckHrefResolved(given, element);
    ReadDynArray(state, storage, type, element, root);
    return;
  case tkClass: {
    CheckHrefResolved(given, element);
    TObject *&ref = *static_cast<TObject **>(storage);
    ref = ReadObject(state, root, given, ref, type->Class);
    return;
  }
  case tkUnknown:
  case tkInteger:
  case tkChar:
  case tkEnumeration:
  case tkFloat:
  case tkString:
  case tkSet:
  case tkMethod:
  case tkWChar:
  case tkLString:
  case tkWString:
  case tkArray:
  case tkRecord:
  case tkInterface:
  case tkInt64:
    if (translate)
      ReadScalarText(state, element, type, nil, storage);
    return;
  }
}

} // namespace skiff
