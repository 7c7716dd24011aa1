// The document/literal binding of the converter: wrapped requests, responses and faults whose
// elements are qualified by the namespace of the schema that declares them and carry no type
// attributes (variants and derived classes excepted).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include <skiff/platform/base64.h>
#include <skiff/platform/format.h>
#include <skiff/platform/scope_exit.h>
#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/soap_header.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/converter.h>
#include <skiff/soap/converter_values.h>
#include <skiff/soap/invocation.h>
#include <skiff/soap/soap_fault.h>
#include <skiff/soap/type_translator.h>
#include <skiff/soap/ws_security.h>
#include <skiff/soap/xop.h>
#include <skiff/soap/xs_types.h>

namespace skiff {

namespace {

constexpr std::string_view MsgLiteralNotDirect = "The response cannot be written directly";
constexpr std::string_view MsgNoMethod = "No method named '%s' is supported by interface '%s'";
constexpr std::string_view MsgKindNotSupported =
    "Datatype of TypeKind: %s not supported as argument for remote invocation";
constexpr std::string_view MsgNotRemotable = "Conversion from class %s to SOAP is not supported - "
                                             "SOAP classes must derive from TRemotable";
constexpr std::string_view MsgGraph =
    "Must enable multiref output for objects when serializing a graph of objects - (%s)";

constexpr TSerializationOptions SimpleContentOption = 1u << 4;

std::string NamespaceOfType(PTypeInfo type) {
  const std::optional<TXmlTypeName> xml = TypeRegistry().XmlTypeOf(type);
  return xml ? Utf16ToUtf8(xml->Namespace) : std::string();
}

bool ExplicitNil(TXmlNode element) {
  TXmlAttr marker = element.AttributeNS(XmlSchemaInstanceNamespace, "nil");
  if (!marker)
    return false;
  const std::string_view value = marker.Value();
  return value == "1" || value == "true";
}

bool IsOutArg(const TIntfParamEntry &arg) {
  return arg.ArgFlags.Contains(pfVar) || arg.ArgFlags.Contains(pfOut);
}

// Clears what the reader notes about objects when it leaves, also by an exception.
class TLiteralCleanup {
public:
  explicit TLiteralCleanup(TSOAPConvState &state) : FState(state) {}
  ~TLiteralCleanup() {
    FState.RefMap.clear();
    FState.ObjectsWriting.clear();
    FState.Prefixes.clear();
  }
  TLiteralCleanup(const TLiteralCleanup &) = delete;
  TLiteralCleanup &operator=(const TLiteralCleanup &) = delete;

private:
  TSOAPConvState &FState;
};

// The start tag (without its closing ">") and the end tag of a literal response's wrapper,
// under the envelope's first generated prefix.
struct TLiteralWrapperTags {
  PTypeInfo Intf = nullptr;
  std::string Method;
  std::string Open;
  std::string Close;
};

// The wrapper tags of `entry`, made from the registry once per thread while its generation
// stands; nullptr when the interface has no namespace.
const TLiteralWrapperTags *WrapperTagsFor(const TIntfMetaData &md, const TIntfMethEntry &entry,
                                          std::string_view prefix) {
  thread_local std::vector<TLiteralWrapperTags> kept;
  thread_local std::uint64_t keptGeneration = 0;
  const std::uint64_t generation = IntfRegistry().Generation();
  if (generation != keptGeneration) {
    kept.clear();
    keptGeneration = generation;
  }
  for (const TLiteralWrapperTags &tags : kept)
    if (tags.Intf == md.IntfType && tags.Method == entry.EntryName)
      return &tags;
  const std::string ns = IntfRegistry().NamespaceForGuid(md.IntfGuid);
  if (ns.empty())
    return nullptr;
  const std::string wrapper =
      Utf16ToUtf8(IntfRegistry().ExternalMethodName(md.IntfType, entry.EntryName)) + "Response";
  TLiteralWrapperTags tags{md.IntfType, entry.EntryName, "<", "</"};
  for (std::string *tag : {&tags.Open, &tags.Close})
    tag->append(prefix).append(1, ':').append(wrapper);
  tags.Open.append(" xmlns:").append(prefix).append("=\"");
  AppendXmlEscaped(tags.Open, ns, emAttribute);
  tags.Open += '"';
  tags.Close += '>';
  // Read after the lookups: a change made meanwhile leaves these to be made again.
  if (IntfRegistry().Generation() != keptGeneration)
    return nullptr;
  if (kept.size() >= 64)
    kept.clear();
  kept.push_back(std::move(tags));
  return &kept.back();
}

} // namespace

bool IsWrapperArrayPart(PTypeInfo type) {
  return type != nullptr && type->Kind == tkDynArray && !IsByteOrdinal(type->ElType2());
}

// ---- Writing ----------------------------------------------------------------------------------

TXmlNode TSOAPDomConv::AddLiteralElement(const TSOAPConvState &state, TXmlNode root,
                                         TXmlNode parent, std::string_view ns,
                                         std::string_view name) const {
  if (ns.empty())
    return parent.AddChild(name, {}, false);
  std::string qualified = PrefixFor(state, root, ns, true);
  if (qualified.empty())
    return parent.AddChild(name, ns, true);
  qualified += ':';
  qualified += name;
  return parent.AddChild(qualified);
}

void TSOAPDomConv::WriteLiteralValue(TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                                     std::string_view ns, std::string_view name,
                                     const void *storage, PTypeInfo type,
                                     std::string_view rowItemsNs) const {
  TNestingGuard nesting;
  switch (type->Kind) {
  case tkSet:
  case tkMethod:
  case tkArray:
  case tkRecord:
  case tkInterface:
    throw ESOAPDomConvertError(Format(MsgKindNotSupported, TypeKindName(type->Kind)));
  case tkClass: {
    TObject *obj = *static_cast<TObject *const *>(storage);
    TXmlNode element = AddLiteralElement(state, root, parent, ns, name);
    if (obj == nullptr)
      element.SetAttribute("xsi:nil", "true");
    else
      WriteLiteralObject(state, root, element, *obj, type->Class);
    return;
  }
  case tkVariant:
    WriteLiteralVariant(state, root, AddLiteralElement(state, root, parent, ns, name),
                        *static_cast<const TVariant *>(storage));
    return;
  case tkDynArray: {
    TXmlNode element = AddLiteralElement(state, root, parent, ns, name);
    const PTypeInfo item = type->ElType2 ? type->ElType2() : nullptr;
    if (item == nullptr)
      throw ESOAPDomConvertError(Format("Element of Array type %s has no RTTI", type->Name));
    const std::size_t length = type->Array->Length(storage);
    void *array = const_cast<void *>(storage);
    if (IsByteOrdinal(item) && XopWanted(state, length)) {
      WriteXopByteArray(element, storage, type, *state.Attachments);
      return;
    }
    if (IsByteOrdinal(item)) {
      std::vector<std::uint8_t> bytes(length);
      if (length > 0)
        std::memcpy(bytes.data(), type->Array->Element(array, 0), length);
      element.SetText(Base64Encode(bytes));
      return;
    }
    // Items of an unnamed inner array belong to the schema of the outermost one.
    std::string itemNs = type->Name.starts_with('.')
                             ? std::string(rowItemsNs.empty() ? ns : rowItemsNs)
                             : NamespaceOfType(type);
    if (itemNs.empty())
      itemNs = ns;
    for (std::size_t i = 0; i < length; ++i)
      WriteLiteralValue(state, root, element, itemNs, "item", type->Array->Element(array, i), item,
                        itemNs);
    return;
  }
  case tkEnumeration:
    AddLiteralElement(state, root, parent, ns, name)
        .SetText(Utf16ToUtf8(EnumToText(type, storage)));
    return;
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
    AddLiteralElement(state, root, parent, ns, name)
        .SetText(TypeTranslator().NativeToUtf8(type, storage, scratch));
    return;
  }
  }
}

void TSOAPDomConv::WriteLiteralObject(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                                      TObject &obj, TClass declared) const {
  if (!obj.InheritsFrom(TRemotable::StaticClassInfo()))
    throw ESOAPDomConvertError(Format(MsgNotRemotable, obj.ClassName()));
  const TClass cls = obj.ClassType();
  TRemotableTypeRegistry &registry = TypeRegistry();
  const std::optional<TXmlTypeName> xmlType = registry.XmlTypeOfClass(cls);
  if (!xmlType)
    throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, cls->Name()));
  const std::string ns = Utf16ToUtf8(xmlType->Namespace);
  // A derived object says what it is; the schema's own class needs no type attribute.
  if (declared != nullptr && cls != declared) {
    std::string value = PrefixFor(state, root, ns, true);
    value += ':';
    value += Utf16ToUtf8(xmlType->Name);
    element.SetAttribute("xsi:type", value);
  }
  if (obj.InheritsFrom(TSOAPAttachment::StaticClassInfo())) {
    if (state.Attachments == nullptr)
      throw ESOAPDomConvertError(Format("No attachment list for class %s", cls->Name()));
    WriteAttachmentValue(state, element, static_cast<TSOAPAttachment &>(obj));
    return;
  }
  if (obj.InheritsFrom(TRemotableXS::StaticClassInfo())) {
    element.SetText(Utf16ToUtf8(static_cast<const TRemotableXS &>(obj).NativeToXS()));
    return;
  }
  auto &writing = state.ObjectsWriting;
  if (std::find(writing.begin(), writing.end(), &obj) != writing.end())
    throw ESOAPDomConvertError(Format(MsgGraph, cls->Name()));
  writing.push_back(&obj);
  const TScopeExit written([&] { writing.erase(std::find(writing.begin(), writing.end(), &obj)); });

  const std::vector<const TPropInfo *> props = AllPublishedProperties(cls);
  if (WriteSimpleContent(obj, props, registry.SerializationOptions(cls), element))
    return;
  for (const TPropInfo *prop : props) {
    const PTypeInfo type = prop->Type();
    if (type == nullptr)
      throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, prop->Name));
    TValueBuffer value(type);
    prop->Read(obj, value.Data());
    WriteLiteralValue(state, root, element, ns,
                      Utf16ToUtf8(registry.ExternalPropertyName(&cls->Type, prop->Name)),
                      value.Data(), type);
  }
}

void TSOAPDomConv::WriteLiteralVariant(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                                       const TVariant &value) const {
  TNestingGuard nesting;
  if (value.IsNull() || value.IsEmpty()) {
    element.SetAttribute("xsi:nil", "true");
    return;
  }
  if (value.IsArray()) {
    // anyType holds any content: an array goes out as its items, each typed.
    const std::string ns(element.NamespaceURI());
    for (const TVariant &item : value.Array().Items())
      WriteLiteralVariant(state, root, AddLiteralElement(state, root, element, ns, "item"), item);
    return;
  }
  TXmlTypeName xmlType;
  const std::string text = VariantScalarText(value, xmlType);
  std::string type = PrefixFor(state, root, Utf16ToUtf8(xmlType.Namespace), true);
  if (!type.empty())
    type += ':';
  type += Utf16ToUtf8(xmlType.Name);
  element.SetAttribute("xsi:type", type);
  element.SetText(text);
}

// Most calls answer with scalars only: their bytes are written as the tree would write them,
// without building it (the envelope's once per thread). False, with `response` to be dropped,
// where the tree could write anything else.
bool TOPToSoapDomConvert::AppendScalarLiteralResponse(const TIntfMetaData &md, int methodIndex,
                                                      std::string &response,
                                                      TInvContext &ctx) const {
  thread_local std::string head;
  thread_local std::string tail;
  thread_local std::string prefix;
  if (head.empty()) {
    TXmlDocument doc;
    const TXmlNode envelope = BuildEnvelope(doc, TSOAPConvertOptions{soDocument});
    const TXmlNode body = AddBody(envelope);
    prefix = doc.GeneratePrefix(body);
    const std::string whole = doc.SaveXml();
    const std::string envelopeEnd = "</" + std::string(envelope.NodeName()) + ">";
    if (!whole.ends_with("/>" + envelopeEnd))
      return false;
    head = whole.substr(0, whole.size() - 2 - envelopeEnd.size()) + ">";
    tail = "</" + std::string(body.NodeName()) + ">" + envelopeEnd;
  }
  const TIntfMethEntry &entry = md.MethodEntries[static_cast<std::size_t>(methodIndex)];
  const TLiteralWrapperTags *tags = WrapperTagsFor(md, entry, prefix);
  if (tags == nullptr)
    return false;
  response.clear();
  response += head;
  // Every element here is in the interface's namespace, under `prefix`.
  const auto appendName = [&](std::string_view local) {
    response += prefix;
    response += ':';
    response += local;
  };
  response += tags->Open;
  bool empty = true;
  const auto append = [&](std::string_view name, const void *storage, PTypeInfo type) {
    if (!IsScalarKind(type->Kind))
      return false;
    std::string scratch;
    std::string enumText;
    std::string_view text;
    if (type->Kind == tkEnumeration) {
      enumText = Utf16ToUtf8(EnumToText(type, storage));
      text = enumText;
    } else {
      text = TypeTranslator().NativeToUtf8(type, storage, scratch);
    }
    // The tree's text ends at a NUL.
    if (text.find('\0') != std::string_view::npos)
      return false;
    if (empty)
      response += '>';
    empty = false;
    response += '<';
    appendName(name);
    response += '>';
    AppendXmlEscaped(response, text, emText);
    response += "</";
    appendName(name);
    response += '>';
    return true;
  };
  if (entry.ResultType != nullptr && !append("return", ctx.ResultSlot(), entry.ResultType))
    return false;
  for (std::size_t i = 0; i < entry.Args.size(); ++i) {
    const TIntfParamEntry &arg = entry.Args[i];
    if (IsOutArg(arg) &&
        !append(IntfRegistry().ExternalParamName(md.IntfType, entry.EntryName, arg.ArgName),
                ctx.ArgSlot(static_cast<int>(i)), arg.ArgType))
      return false;
  }
  response += empty ? std::string_view("/>") : std::string_view(tags->Close);
  response += tail;
  return true;
}

void TOPToSoapDomConvert::WriteLiteralResponse(TSOAPConvState &state, const TIntfMetaData &md,
                                               int methodIndex, THeaderList *headers,
                                               std::string &response, TInvContext &ctx) const {
  const TLiteralCleanup cleanup(state);
  state.Prefixes.clear();
  if (state.Attachments != nullptr)
    state.Attachments->Clear();
  TSOAPConvertOptions options = state.Options;
  options.Include(soDocument); // no encoding namespace on the envelope
  const int headerCount = headers != nullptr ? headers->Count() : 0;
  if (FScalarWriting != swTree && headerCount == 0 && FEncoding.empty() &&
      AppendScalarLiteralResponse(md, methodIndex, response, ctx))
    return;
  if (FScalarWriting == swDirectOnly)
    throw Exception(std::string(MsgLiteralNotDirect));
  TXmlDocument doc;
  NewDocument(doc);
  TXmlNode envelope = BuildEnvelope(doc, options);
  if (headerCount > 0) {
    TXmlNode header = AddHeader(envelope);
    for (int i = 0; i < headerCount; ++i) {
      TSOAPHeader *item = headers->Items(i);
      const TClass cls = item->ClassType();
      std::u16string name = IntfRegistry().HeaderElementName(cls);
      std::u16string ns = IntfRegistry().HeaderNamespace(cls);
      if (name.empty() || ns.empty()) {
        const std::optional<TXmlTypeName> xmlType = TypeRegistry().XmlTypeOfClass(cls);
        if (name.empty())
          name = xmlType ? xmlType->Name : Utf8ToUtf16(cls->Name());
        if (ns.empty() && xmlType)
          ns = xmlType->Namespace;
      }
      // Each header element declares its own prefix, as the wrapper does.
      TXmlNode element = header.AddChild(Utf16ToUtf8(name), Utf16ToUtf8(ns), true);
      WriteLiteralObject(state, element, element, *item, cls);
      if (item->MustUnderstand)
        element.SetAttributeNS("mustUnderstand", SoapEnvelopeNamespace, "1");
      if (!item->Actor.empty())
        element.SetAttributeNS("actor", SoapEnvelopeNamespace, Utf16ToUtf8(item->Actor));
    }
  }
  TXmlNode body = AddBody(envelope);
  const TIntfMethEntry &entry = md.MethodEntries[static_cast<std::size_t>(methodIndex)];
  const std::string ns = IntfRegistry().NamespaceForGuid(md.IntfGuid);
  const std::string external =
      Utf16ToUtf8(IntfRegistry().ExternalMethodName(md.IntfType, entry.EntryName));
  // The wrapper declares its own prefix and is the root of every declaration below it.
  TXmlNode wrapper = body.AddChild(external + "Response", ns, true);
  const auto writePart = [&](std::string_view name, const void *storage, PTypeInfo type) {
    if (!IsWrapperArrayPart(type)) {
      WriteLiteralValue(state, wrapper, wrapper, ns, name, storage, type);
      return;
    }
    // An array part is its items repeated under the part's name.
    void *array = const_cast<void *>(storage);
    for (std::size_t i = 0, n = type->Array->Length(storage); i < n; ++i)
      WriteLiteralValue(state, wrapper, wrapper, ns, name, type->Array->Element(array, i),
                        type->ElType2(), NamespaceOfType(type));
  };
  if (entry.ResultType != nullptr)
    writePart("return", ctx.ResultSlot(), entry.ResultType);
  for (std::size_t i = 0; i < entry.Args.size(); ++i) {
    const TIntfParamEntry &arg = entry.Args[i];
    if (IsOutArg(arg))
      writePart(IntfRegistry().ExternalParamName(md.IntfType, entry.EntryName, arg.ArgName),
                ctx.ArgSlot(static_cast<int>(i)), arg.ArgType);
  }
  SaveDocument(doc, options, response);
}

void TOPToSoapDomConvert::WriteLiteralFault(const TSOAPConvState &state, const Exception &error,
                                            std::string &response) const {
  // Writing a value notes the objects on its way, even for a state the caller holds as const.
  auto &writable = const_cast<TSOAPConvState &>(state);
  const TLiteralCleanup cleanup(writable);
  TSOAPConvertOptions options = state.Options;
  options.Include(soDocument);
  TXmlDocument doc;
  NewDocument(doc);
  TXmlNode fault = AddFault(AddBody(BuildEnvelope(doc, options)));
  TXmlNode code = fault.AddChild("faultcode", {}, false);
  fault.AddChild("faultstring", {}, false).SetText(FaultStringText(error.Message()));
  const auto *remotable = dynamic_cast<const ERemotableException *>(&error);
  if (remotable == nullptr) {
    if (!SetSecurityFaultCode(code, error))
      code.SetText("SOAP-ENV:Server");
    SaveDocument(doc, options, response);
    return;
  }
  const std::u16string &faultCode = remotable->FaultCode();
  code.SetText("SOAP-ENV:" + (faultCode.empty() ? std::string("Server") : Utf16ToUtf8(faultCode)));
  if (!remotable->FaultActor().empty())
    fault.AddChild("faultactor", {}, false).SetText(Utf16ToUtf8(remotable->FaultActor()));
  const TClass cls = remotable->ClassType();
  // The base class carries nothing of its own: its faults need no detail.
  if (cls == ERemotableException::StaticClassInfo()) {
    SaveDocument(doc, options, response);
    return;
  }
  const std::optional<TXmlTypeName> xmlType = TypeRegistry().XmlTypeOfClass(cls);
  const std::string ns = xmlType ? Utf16ToUtf8(xmlType->Namespace) : std::string();
  const std::string name = xmlType ? Utf16ToUtf8(xmlType->Name) : std::string(cls->Name());
  TXmlNode detail = fault.AddChild("detail", {}, false);
  TXmlNode content = AddLiteralElement(state, detail, detail, ns, name);
  for (const TPropInfo *prop : AllPublishedProperties(cls)) {
    const PTypeInfo type = prop->Type();
    if (type == nullptr)
      throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, prop->Name));
    TValueBuffer value(type);
    prop->Read(*remotable, value.Data());
    WriteLiteralValue(writable, content, content, ns,
                      Utf16ToUtf8(TypeRegistry().ExternalPropertyName(&cls->Type, prop->Name)),
                      value.Data(), type);
  }
  SaveDocument(doc, options, response);
}

// ---- Reading ----------------------------------------------------------------------------------

void TSOAPDomConv::ReadLiteralValue(TSOAPConvState &state, void *storage, PTypeInfo type,
                                    TXmlNode element) const {
  TNestingGuard nesting;
  const bool nil = ExplicitNil(element);
  switch (type->Kind) {
  case tkVariant:
    if (nil)
      *static_cast<TVariant *>(storage) = TVariant::Null();
    else
      ReadVariantElement(state, element, *static_cast<TVariant *>(storage));
    return;
  case tkDynArray: {
    const PTypeInfo item = type->ElType2 ? type->ElType2() : nullptr;
    if (item == nullptr)
      throw ESOAPDomConvertError(Format("Element of Array type %s has no RTTI", type->Name));
    type->Array->SetLength(storage, 0);
    if (nil)
      return;
    if (IsByteOrdinal(item) && ReadXopByteArray(state, element, storage, type))
      return;
    if (IsByteOrdinal(item)) {
      const std::string text = ValueText(element);
      state.ChargeDecoded(text.size() / 4 * 3);
      const std::vector<std::uint8_t> bytes = Base64Decode(text);
      type->Array->SetLength(storage, bytes.size());
      if (!bytes.empty())
        std::memcpy(type->Array->Element(storage, 0), bytes.data(), bytes.size());
      return;
    }
    const std::vector<TXmlNode> children = ElementChildren(element);
    state.ChargeDecoded(children.size() * type->ElSize);
    type->Array->SetLength(storage, children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
      ReadLiteralValue(state, type->Array->Element(storage, i), item, children[i]);
    return;
  }
  case tkClass: {
    TObject *&ref = *static_cast<TObject **>(storage);
    if (nil) {
      ref = nullptr;
      return;
    }
    TObject *obj = ObjectToRead(state, element, ref, type->Class);
    ref = obj;
    if (obj != nullptr)
      ReadLiteralObject(state, element, *obj);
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
    ReadScalarText(state, element, type, nil, storage);
    return;
  }
}

void TSOAPDomConv::ReadLiteralObject(TSOAPConvState &state, TXmlNode element, TObject &obj) const {
  if (obj.InheritsFrom(TSOAPAttachment::StaticClassInfo())) {
    ReadAttachmentValue(state, element, static_cast<TSOAPAttachment &>(obj));
    return;
  }
  if (obj.InheritsFrom(TRemotableXS::StaticClassInfo())) {
    static_cast<TRemotableXS &>(obj).XSToNative(Utf8ToUtf16(ValueText(element)));
    return;
  }
  const TClass cls = obj.ClassType();
  const std::vector<const TPropInfo *> props = AllPublishedProperties(cls);
  if ((TypeRegistry().SerializationOptions(cls) & SimpleContentOption) != 0 && props.size() == 1) {
    const PTypeInfo type = props[0]->Type();
    if (type != nullptr && props[0]->Write != nullptr) {
      TValueBuffer value(type);
      ReadScalarText(state, element, type, false, value.Data());
      props[0]->Write(obj, value.Data());
    }
    return;
  }
  const std::vector<TXmlNode> children = ElementChildren(element);
  std::vector<bool> taken(children.size(), false);
  for (const TPropInfo *prop : props) {
    const PTypeInfo type = prop->Type();
    if (type == nullptr || prop->Write == nullptr)
      continue;
    const std::string name =
        Utf16ToUtf8(TypeRegistry().ExternalPropertyName(&cls->Type, prop->Name));
    std::size_t index = 0;
    while (index < children.size() && (taken[index] || children[index].LocalName() != name))
      ++index;
    if (index == children.size()) {
      if (OnMemberDataNotReceived())
        OnMemberDataNotReceived()(cls->Name(), prop->Name);
      continue;
    }
    taken[index] = true;
    TValueBuffer value(type);
    prop->Read(obj, value.Data());
    ReadLiteralValue(state, value.Data(), type, children[index]);
    prop->Write(obj, value.Data());
  }
  if (OnUnhandledNode())
    for (std::size_t i = 0; i < children.size(); ++i)
      if (!taken[i])
        OnUnhandledNode()(cls->Name(), children[i].Xml());
}

void TOPToSoapDomConvert::ReadLiteralMethod(TSOAPConvState &state, TXmlNode method,
                                            const TIntfMetaData &md, TInvContext &ctx,
                                            int &methodIndex) const {
  const std::string_view methodName = method.LocalName();
  const std::string internalName = IntfRegistry().InternalMethodName(md.IntfType, methodName);
  methodIndex = LookupMethodIndex(md, internalName, -1);
  if (methodIndex < 0)
    throw ESOAPDomConvertError(Format(MsgNoMethod, methodName, md.IntfName));
  const TIntfMethEntry &entry = md.MethodEntries[static_cast<std::size_t>(methodIndex)];
  ctx.PrepareFor(entry);
  ctx.AllocateSlots(entry);
  const std::vector<TXmlNode> children = ElementChildren(method);
  for (std::size_t i = 0; i < entry.Args.size(); ++i) {
    const TIntfParamEntry &arg = entry.Args[i];
    if (arg.ArgName.empty() || arg.ArgFlags.Contains(pfOut))
      continue;
    const std::string name =
        IntfRegistry().ExternalParamName(md.IntfType, entry.EntryName, arg.ArgName);
    void *slot = ctx.ArgSlot(static_cast<int>(i));
    if (IsWrapperArrayPart(arg.ArgType)) {
      // The items of an array part, repeated under the part's name.
      std::vector<TXmlNode> items;
      for (const TXmlNode child : children)
        if (SameTextIgnoreCase(child.LocalName(), name))
          items.push_back(child);
      state.ChargeDecoded(items.size() * arg.ArgType->ElSize);
      arg.ArgType->Array->SetLength(slot, items.size());
      for (std::size_t k = 0; k < items.size(); ++k)
        ReadLiteralValue(state, arg.ArgType->Array->Element(slot, k), arg.ArgType->ElType2(),
                         items[k]);
      continue;
    }
    for (const TXmlNode child : children)
      if (SameTextIgnoreCase(child.LocalName(), name)) {
        ReadLiteralValue(state, slot, arg.ArgType, child);
        break;
      }
  }
}

} // namespace skiff
