// The response writer half of the converter: response envelope, values, multi-references.
#include <skiff/soap/converter.h>
#include <skiff/soap/converter_values.h>

#include <cassert>
#include <charconv>
#include <deque>
#include <optional>
#include <utility>

#include <skiff/platform/format.h>
#include <skiff/platform/scope_exit.h>
#include <skiff/platform/text.h>
#include <skiff/platform/thread_memo.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/soap_header.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/invocation.h>
#include <skiff/soap/type_translator.h>

namespace skiff {

namespace {

constexpr std::string_view MsgKindNotSupported =
    "Datatype of TypeKind: %s not supported as argument for remote invocation";
constexpr std::string_view MsgNotDirect = "The response cannot be written directly";

struct TXmlTypeNameText {
  std::string Namespace;
  std::string Name;
};

// The XML namespace and name of a type, as the type registry gives them, in UTF-8. Registering
// only appends and lookups take the first match, so an answer never changes once given; each
// thread keeps its own copy, which spares every value a registry lock and two conversions.
const TXmlTypeNameText *XmlTypeNameOf(PTypeInfo type) {
  thread_local TThreadMemo<PTypeInfo, TXmlTypeNameText> cache;
  return cache.Get(type, [type]() -> std::optional<TXmlTypeNameText> {
    const std::optional<TXmlTypeName> xmlType = TypeRegistry().XmlTypeOf(type);
    if (!xmlType)
      return std::nullopt;
    return TXmlTypeNameText{Utf16ToUtf8(xmlType->Namespace), Utf16ToUtf8(xmlType->Name)};
  });
}

// The namespace registered for an interface, remembered per thread once it is known (a
// registration is never changed); empty while it is not registered.
const std::string &InterfaceNamespace(const TIntfMetaData &md) {
  thread_local TThreadMemo<PTypeInfo, std::string> cache;
  static const std::string unregistered;
  const std::string *ns = cache.Get(md.IntfType, [&md]() -> std::optional<std::string> {
    std::string found = IntfRegistry().NamespaceForGuid(md.IntfGuid);
    if (found.empty())
      return std::nullopt;
    return found;
  });
  return ns != nullptr ? *ns : unregistered;
}

std::size_t AttributeCount(TXmlNode node) {
  std::size_t count = 0;
  for (TXmlAttr a = node.FirstAttribute(); a; a = node.NextAttribute(a))
    ++count;
  return count;
}

// The envelope and body that every response without headers starts from, kept per thread with
// the bytes of their tags, so that a call builds and writes only its own elements. A call that
// adds to the envelope or the body itself leaves it to be built anew.
struct TKeptEnvelope {
  TXmlDocument Doc;
  TXmlNode Envelope;
  TXmlNode Body;
  std::string Head; // the declaration and the start tags of envelope and body
  std::string Tail; // their end tags
  std::size_t EnvelopeAttributes = 0;
  std::size_t BodyAttributes = 0;
  std::string FirstPrefix;       // what the first generated prefix under the body is
  bool DefaultNamespace = false; // whether the body is in the scope of a default declaration
  bool Built = false;
  // The prefix the body's scope binds to a namespace (none: nullopt), as found so far; the
  // scope stays as it is while the envelope is kept. A deque: answers keep their address.
  std::deque<std::pair<std::string, std::optional<std::string>>> BodyPrefixes;
  // The type attribute a scalar response writes for a type whose namespace the body's scope
  // binds (" xsi:type=\"xsd:string\">"), made once per type while the envelope is kept; empty
  // when the scope binds none.
  std::deque<std::pair<PTypeInfo, std::string>> TypeAttributes;
  // The start (without its closing ">") and end tags of a scalar response element, made once
  // per method name and interface namespace while the envelope is kept.
  struct TResponseTags {
    std::string Method;
    std::string Namespace;
    std::string Open;
    std::string Close;
  };
  std::vector<TResponseTags> ResponseTags;
  static constexpr std::size_t MaxResponseTags = 64;
  bool InUse = false; // by the response being written on this thread
  bool DocumentStyle = false;
  std::u16string Encoding;

  bool Fits(TSOAPConvertOptions options, const std::u16string &encoding) const {
    return Built && DocumentStyle == options.Contains(soDocument) && Encoding == encoding;
  }
  // Takes the envelope just built in Doc.
  void Keep(TXmlNode envelope, TXmlNode body, TSOAPConvertOptions options,
            const std::u16string &encoding) {
    Envelope = envelope;
    Body = body;
    // An empty body is written as <Body .../>; with children its start tag ends in ">" and its
    // end tag comes before the envelope's.
    const std::string whole = Doc.SaveXml();
    const std::string envelopeEnd = "</" + std::string(envelope.NodeName()) + ">";
    assert(whole.ends_with("/>" + envelopeEnd));
    Head = whole.substr(0, whole.size() - 2 - envelopeEnd.size()) + ">";
    Tail = "</" + std::string(body.NodeName()) + ">" + envelopeEnd;
    // Every call looks namespaces up below the body; the envelope's declarations stay put.
    Doc.KeepScope(body);
    FirstPrefix = Doc.GeneratePrefix(body);
    Doc.RestartPrefixes();
    DefaultNamespace = !body.LookupNamespaceURI({}).empty();
    EnvelopeAttributes = AttributeCount(envelope);
    BodyAttributes = AttributeCount(body);
    DocumentStyle = options.Contains(soDocument);
    Encoding = encoding;
    BodyPrefixes.clear();
    TypeAttributes.clear();
    ResponseTags.clear();
    Built = true;
  }
  const std::optional<std::string> &BodyPrefix(std::string_view uri) {
    for (const auto &[known, prefix] : BodyPrefixes)
      if (known == uri)
        return prefix;
    std::optional<std::string> prefix;
    if (const TXmlAttr decl = Body.FindNamespaceDecl(uri))
      prefix = std::string(decl.DeclaredPrefix());
    BodyPrefixes.emplace_back(std::string(uri), std::move(prefix));
    return BodyPrefixes.back().second;
  }
  // The tags of the response element of `method`, or nullptr where the tree could write it
  // differently: the element would have to declare its namespace otherwise.
  const TResponseTags *ResponseTagsFor(std::string_view method, std::string_view intfNamespace) {
    for (const TResponseTags &tags : ResponseTags)
      if (tags.Method == method && tags.Namespace == intfNamespace)
        return &tags;
    if (intfNamespace.empty() || DefaultNamespace || method.find(':') != std::string_view::npos ||
        BodyPrefix(intfNamespace))
      return nullptr;
    TResponseTags tags{std::string(method), std::string(intfNamespace), "<", "</"};
    for (std::string *tag : {&tags.Open, &tags.Close})
      tag->append(FirstPrefix).append(1, ':').append(method).append("Response");
    tags.Open.append(" xmlns:").append(FirstPrefix).append("=\"");
    AppendXmlEscaped(tags.Open, intfNamespace, emAttribute);
    tags.Open += '"';
    tags.Close += '>';
    if (ResponseTags.size() >= MaxResponseTags)
      ResponseTags.clear();
    ResponseTags.push_back(std::move(tags));
    return &ResponseTags.back();
  }
  bool Untouched() const {
    return Envelope.FirstChild() == Body && !Body.NextSibling() &&
           AttributeCount(Envelope) == EnvelopeAttributes && AttributeCount(Body) == BodyAttributes;
  }
  // Back to the bare envelope after a call.
  void Empty() {
    while (const TXmlNode child = Body.FirstChild())
      Body.RemoveChild(child);
    Doc.RestartPrefixes();
  }
  void Forget() {
    Doc.Clear();
    Doc.SetEncoding({});
    Built = false;
  }
};

// Appends one scalar value element as the tree writes it; false when the tree could write
// something else for it: a type the registry does not know (the tree raises), a type namespace
// the envelope does not declare (the tree declares it), a text holding a NUL (the tree's text
// ends there).
bool AppendScalarElement(std::string &out, TKeptEnvelope &kept, std::string_view name,
                         const void *storage, PTypeInfo type, std::string_view intfNamespace,
                         bool typeOnBody) {
  if (!IsScalarKind(type->Kind) || name.empty())
    return false;
  const TXmlTypeNameText *xmlType = XmlTypeNameOf(type);
  if (xmlType == nullptr)
    return false;
  const auto typeAttribute = [&](std::string_view prefix) {
    std::string attribute = " xsi:type=\"";
    if (!prefix.empty()) {
      AppendXmlEscaped(attribute, prefix, emAttribute);
      attribute += ':';
    }
    AppendXmlEscaped(attribute, xmlType->Name, emAttribute);
    attribute += "\">";
    return attribute;
  };
  std::string ownAttribute;
  const std::string *attribute = nullptr;
  if (xmlType->Namespace.empty()) {
    ownAttribute = typeAttribute({});
    attribute = &ownAttribute;
  } else if (xmlType->Namespace == intfNamespace && !typeOnBody) {
    ownAttribute = typeAttribute(kept.FirstPrefix); // declared by the response element
    attribute = &ownAttribute;
  } else {
    for (const auto &[known, text] : kept.TypeAttributes)
      if (known == type) {
        attribute = &text;
        break;
      }
    if (attribute == nullptr) {
      const std::optional<std::string> &declared = kept.BodyPrefix(xmlType->Namespace);
      kept.TypeAttributes.emplace_back(type, declared ? typeAttribute(*declared) : std::string());
      attribute = &kept.TypeAttributes.back().second;
    }
    if (attribute->empty())
      return false;
  }
  const auto appendElement = [&](std::string_view text) {
    // Room for the whole element and the envelope's end, so a large value is not copied again
    // when the string grows after it.
    out.reserve(out.size() + text.size() + 2 * name.size() + attribute->size() + 256);
    out += '<';
    out += name;
    out += *attribute;
  };
  const auto closeElement = [&] {
    out += "</";
    out += name;
    out += '>';
  };
  // A text string is checked while it is escaped, in one pass over it; one that is not
  // well-formed or holds a NUL takes the way below.
  if (const std::optional<std::string_view> stored = TypeTranslator().StoredUtf8(type, storage)) {
    const std::size_t mark = out.size();
    appendElement(*stored);
    if (AppendXmlEscapedUtf8(out, *stored, emText)) {
      closeElement();
      return true;
    }
    out.resize(mark);
  }
  std::string scratch;
  std::string enumText;
  std::string_view text;
  if (type->Kind == tkEnumeration) {
    enumText = Utf16ToUtf8(EnumToText(type, storage));
    text = enumText;
  } else {
    text = TypeTranslator().NativeToUtf8(type, storage, scratch);
  }
  if (text.find('\0') != std::string_view::npos)
    return false;
  appendElement(text);
  AppendXmlEscaped(out, text, emText);
  closeElement();
  return true;
}

// The body of an rpc response whose result and out parameters are all scalars, written as the
// bytes the tree would give for it, without building it: the response element declares the
// interface namespace under the first generated prefix. False, with `out` to be dropped, where
// the tree could write anything else.
bool AppendScalarResponse(std::string &out, TKeptEnvelope &kept, const TIntfMethEntry &entry,
                          std::string_view intfNamespace, TSOAPConvertOptions options,
                          TInvContext &ctx) {
  const TKeptEnvelope::TResponseTags *tags = kept.ResponseTagsFor(entry.EntryName, intfNamespace);
  if (tags == nullptr)
    return false;
  const bool typeOnBody = options.Contains(soRootRefNodesToBody);
  out += tags->Open;
  bool empty = true;
  const auto append = [&](std::string_view name, const void *storage, PTypeInfo type) {
    if (empty)
      out += '>';
    empty = false;
    return AppendScalarElement(out, kept, name, storage, type, intfNamespace, typeOnBody);
  };
  if (entry.ResultType != nullptr && !append("return", ctx.ResultSlot(), entry.ResultType))
    return false;
  for (std::size_t i = 0; i < entry.Args.size(); ++i) {
    const TIntfParamEntry &arg = entry.Args[i];
    if ((arg.ArgFlags.Contains(pfVar) || arg.ArgFlags.Contains(pfOut)) &&
        !append(arg.ArgName, ctx.ArgSlot(static_cast<int>(i)), arg.ArgType))
      return false;
  }
  if (empty)
    out += "/>";
  else
    out += tags->Close;
  return true;
}

} // namespace

void TOPToSoapDomConvert::WriteResponse(TSOAPConvState &state, const TIntfMetaData &md,
                                        int methodIndex, THeaderList *headers,
                                        std::string &response, TInvContext &ctx) const {
  if (state.Literal) {
    WriteLiteralResponse(state, md, methodIndex, headers, response, ctx);
    return;
  }
  const TSOAPConvertOptions options = state.Options;
  state.NextMultiRefId = 1;
  state.Prefixes.clear();
  if (state.Attachments != nullptr)
    state.Attachments->Clear();

  const auto addBody = [&](TXmlNode envelope) {
    TXmlNode body = AddBody(envelope);
    if (!options.Contains(soDocument))
      body.SetAttribute("SOAP-ENV:encodingStyle", SoapEncodingNamespace);
    return body;
  };
  const auto writeBody = [&](TXmlNode body) {
    const TIntfMethEntry &entry = md.MethodEntries[static_cast<std::size_t>(methodIndex)];
    TXmlNode responseNode = body;
    if (!options.Contains(soLiteralParams)) {
      // Kept per thread: most such names outgrow a string's own buffer.
      thread_local std::string name;
      name.assign(entry.EntryName).append("Response");
      const std::string &intfNamespace = InterfaceNamespace(md);
      responseNode = body.AddChild(name, intfNamespace, !options.Contains(soDocument));
    }
    TXmlNode root = options.Contains(soRootRefNodesToBody) ? body : responseNode;
    try {
      if (entry.ResultType != nullptr)
        WriteValueElement(state, root, responseNode, "return", ctx.ResultSlot(), entry.ResultType);
      for (std::size_t i = 0; i < entry.Args.size(); ++i) {
        const TIntfParamEntry &arg = entry.Args[i];
        if (arg.ArgFlags.Contains(pfVar) || arg.ArgFlags.Contains(pfOut))
          WriteValueElement(state, root, responseNode, arg.ArgName,
                            ctx.ArgSlot(static_cast<int>(i)), arg.ArgType);
      }
    } catch (...) {
      FinishMultiRefs(state);
      throw;
    }
    FinishMultiRefs(state);
  };

  thread_local TKeptEnvelope kept;
  // The header goes before the body, which the kept envelope already has; and a response written
  // from inside another one's writer cannot share it.
  if ((headers != nullptr && headers->Count() > 0) || kept.InUse) {
    TXmlDocument doc;
    NewDocument(doc);
    TXmlNode envelope = BuildEnvelope(doc, options);
    const int headerCount = headers != nullptr ? headers->Count() : 0;
    TXmlNode header = headerCount > 0 ? AddHeader(envelope) : TXmlNode();
    if (header && !options.Contains(soDocument))
      header.SetAttribute("SOAP-ENV:encodingStyle", SoapEncodingNamespace);
    for (int i = 0; i < headerCount; ++i) {
      TSOAPHeader *item = headers->Items(i);
      state.Options.Include(soXXXXHdr);
      const TScopeExit headerWritten([&] { state.Options.Exclude(soXXXXHdr); });
      TObject *object = item;
      // A header class registered under an element name goes out under that name, the one the
      // request reader recognises, so a client can send back what it got.
      const std::u16string registered = IntfRegistry().HeaderElementName(item->ClassType());
      const std::string name =
          registered.empty() ? std::string(item->ClassName()) : Utf16ToUtf8(registered);
      WriteValueElement(state, header, header, name, &object, &item->ClassType()->Type);
    }
    writeBody(addBody(envelope));
    SaveDocument(doc, options, response);
    return;
  }

  if (!kept.Fits(options, FEncoding)) {
    kept.Forget();
    NewDocument(kept.Doc);
    const TXmlNode envelope = BuildEnvelope(kept.Doc, options);
    kept.Keep(envelope, addBody(envelope), options, FEncoding);
  }
  // Most calls answer with scalars only: their bytes are written without building the tree.
  if (FScalarWriting != swTree && !options.Contains(soDocument) &&
      !options.Contains(soLiteralParams) && !options.Contains(soSendUntyped)) {
    // Written in place: a body kept aside would be copied once more and hold the largest
    // answer's memory for the thread's life. The paths below start the response anew.
    const TIntfMethEntry &entry = md.MethodEntries[static_cast<std::size_t>(methodIndex)];
    response.clear();
    response.reserve(1024);
    response += kept.Head;
    if (AppendScalarResponse(response, kept, entry, InterfaceNamespace(md), options, ctx)) {
      response += kept.Tail;
      return;
    }
  }
  if (FScalarWriting == swDirectOnly)
    throw Exception(std::string(MsgNotDirect));
  bool reusable = false;
  kept.InUse = true;
  const TScopeExit emptied([&] {
    kept.InUse = false;
    if (reusable)
      kept.Empty();
    else
      kept.Forget();
  });
  writeBody(kept.Body);
  if (!kept.Untouched()) {
    // Something was declared on the envelope or the body: written whole, and built anew next time.
    SaveDocument(kept.Doc, options, response);
    return;
  }
  response.clear();
  response.reserve(1024);
  response += kept.Head;
  for (TXmlNode child = kept.Body.FirstChild(); child; child = child.NextSibling())
    child.AppendXml(response);
  response += kept.Tail;
  reusable = true;
}

void TSOAPDomConv::WriteValueElement(TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                                     std::string_view name, const void *storage,
                                     PTypeInfo type) const {
  switch (type->Kind) {
  case tkSet:
  case tkMethod:
  case tkArray:
  case tkRecord:
  case tkInterface:
    throw ESOAPDomConvertError(Format(MsgKindNotSupported, TypeKindName(type->Kind)));
  case tkClass:
    WriteObject(state, root, parent, name, *static_cast<TObject *const *>(storage));
    return;
  case tkVariant:
    WriteVariantElement(state, root, parent, name, *static_cast<const TVariant *>(storage));
    return;
  case tkDynArray:
    WriteDynArray(state, root, parent, name, storage, type, false);
    return;
  case tkEnumeration: {
    const TXmlTypeNameText *xmlType = XmlTypeNameOf(type);
    if (xmlType == nullptr)
      throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, type->Name));
    WriteScalarElement(state, root, parent, name, xmlType->Namespace, xmlType->Name,
                       Utf16ToUtf8(EnumToText(type, storage)));
    return;
  }
  case tkUnknown:
  case tkInteger:
  case tkChar:
  case tkFloat:
  case tkString:
  case tkWChar:
  case tkLString:
  case tkWString:
  case tkInt64: {
    std::string scratch;
    const std::string_view text = TypeTranslator().NativeToUtf8(type, storage, scratch);
    const TXmlTypeNameText *xmlType = XmlTypeNameOf(type);
    if (xmlType == nullptr)
      throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, type->Name));
    WriteScalarElement(state, root, parent, name, xmlType->Namespace, xmlType->Name, text);
    return;
  }
  }
}

void TSOAPDomConv::WriteScalarElement(const TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                                      std::string_view name, std::string_view typeNamespace,
                                      std::string_view typeName, std::string_view text) const {
  TXmlNode element =
      state.Options.Contains(soDocument) ? parent.AddChild(name) : parent.AddChild(name, {}, false);
  SetTypeAttribute(state, root, element, typeNamespace, typeName);
  element.SetText(text);
}

TXmlNode TSOAPDomConv::WriteNilElement(TXmlNode parent, std::string_view name) const {
  TXmlNode element = parent.AddChild(name, {}, false);
  // Every envelope this converter builds binds xsi, and generated prefixes are never "xsi".
  element.SetAttribute("xsi:nil", "true");
  return element;
}

void TSOAPDomConv::SetTypeAttribute(const TSOAPConvState &state, TXmlNode root, TXmlNode element,
                                    std::string_view typeNamespace,
                                    std::string_view typeName) const {
  if (state.Options.Contains(soSendUntyped) || state.Options.Contains(soDocument))
    return;
  std::string value;
  if (!typeNamespace.empty())
    value = PrefixFor(state, root, typeNamespace, true);
  if (!value.empty())
    value += ':';
  value += typeName;
  element.SetAttribute("xsi:type", value); // xsi is bound on every envelope we build
}

std::string TSOAPDomConv::PrefixFor(const TSOAPConvState &state, TXmlNode root,
                                    std::string_view uri, bool declare) const {
  for (const TSOAPConvState::TPrefixEntry &entry : state.Prefixes)
    if (entry.Root == root && entry.NamespaceURI == uri)
      return entry.Prefix;
  std::string prefix;
  if (const TXmlAttr decl = root.FindNamespaceDecl(uri)) {
    prefix = decl.DeclaredPrefix();
  } else {
    if (!declare)
      return {};
    prefix = root.Document()->GeneratePrefix(root);
    root.DeclareNamespace(prefix, uri);
  }
  state.Prefixes.push_back({root, std::string(uri), prefix});
  return prefix;
}

TXmlNode TSOAPDomConv::AddMultiRefElement(TSOAPConvState &state, TXmlNode root,
                                          std::string_view typeNamespace,
                                          std::string_view localName, std::string &id) const {
  std::string name = PrefixFor(state, root, typeNamespace, true);
  if (!name.empty())
    name += ':';
  name += localName;
  TXmlNode element = root.AddChild(name);
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, state.NextMultiRefId++);
  (void)ec;
  id.assign(digits, end);
  element.SetAttribute("id", id);
  auto it = state.MultiRefRoots.begin();
  while (it != state.MultiRefRoots.end() && !(it->Root == root))
    ++it;
  if (it == state.MultiRefRoots.end())
    it = state.MultiRefRoots.insert(it, {root, {}});
  it->Elements.push_back(element);
  return element;
}

void TSOAPDomConv::FinishMultiRefs(TSOAPConvState &state) const {
  for (TSOAPConvState::TMultiRefRoot &entry : state.MultiRefRoots)
    for (TXmlNode element : entry.Elements)
      if (!(element.Parent() == entry.Root))
        entry.Root.AppendChild(element);
  state.MultiRefRoots.clear();
  state.RefMap.clear();
  state.ObjectsWriting.clear();
}

} // namespace skiff
