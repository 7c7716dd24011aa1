// Remotable objects of the converter, both directions.
#include <algorithm>
#include <optional>
#include <vector>

#include <skiff/platform/convert.h>
#include <skiff/platform/format.h>
#include <skiff/platform/scope_exit.h>
#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/soap_header.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/converter.h>
#include <skiff/soap/converter_values.h>
#include <skiff/soap/type_translator.h>
#include <skiff/soap/xop.h>
#include <skiff/soap/xs_types.h>

namespace skiff {

namespace {

// Converts remotable objects to XML elements and back by walking their published properties.
// Writing starts in WriteObject, which settles between a multi-reference element and one in place,
// then goes through WriteObjectContent to the single properties and returns to WriteObject for
// nested objects. Reading mirrors this: ReadObject follows an href, picks or creates the object
// and fills it through ReadObjectContent and ReadObjectProperty. Both directions use state.RefMap,
// pairs of object address and id, and an object must be entered there before its content is
// handled, or references back to it would not be found.
constexpr std::string_view MsgNotRemotable = "Conversion from class %s to SOAP is not supported - "
                                             "SOAP classes must derive from TRemotable";
constexpr std::string_view MsgGraph =
    "Must enable multiref output for objects when serializing a graph of objects - (%s)";
constexpr std::string_view MsgKindNotExpected =
    "Internal error: data type kind %s not expected in this context";
constexpr std::string_view MsgInvalidProperty = "Invalid property element: %s";
constexpr std::string_view MsgCannotCreate = "Cannot create an object of class %s";
constexpr std::string_view MsgNoAttachmentList = "No attachment list for class %s";

// What a new object is counted as against the decoding budget; its properties count apart.
constexpr std::size_t ObjectCharge = 128;

// Serialisation options of a class, by bit.
constexpr TSerializationOptions HolderOption = 1u << 0;
constexpr TSerializationOptions AttrOnLastMemberOption = 1u << 1;
constexpr TSerializationOptions InlineArraysOption = 1u << 2;
constexpr TSerializationOptions NoTypeAttrOption = xoNoTypeAttr;
constexpr TSerializationOptions SimpleContentOption = xoSimpleContent;

// Stores the text into scalar storage as object properties take it.
void SetScalarFromText(PTypeInfo type, std::string_view text, void *storage) {
  if (type->Kind == tkString || type->Kind == tkLString) {
    TypeTranslator().TextToNative(type, text, false, storage);
    return;
  }
  // Past this point the translator gets UTF-16 text; the two string kinds above were handed the
  // UTF-8 text unchanged.
  const std::u16string wide = Utf8ToUtf16(text);
  switch (type->Kind) {
  case tkChar:
  case tkWChar:
    // Empty text leaves the storage untouched. The callers load the current property value into it
    // first, so the property keeps its character.
    if (wide.empty())
      return;
    // Only the first UTF-16 unit counts: "Yes" stores 'Y'.
    TypeTranslator().TextToNative(type, wide.substr(0, 1), false, storage);
    return;
  case tkEnumeration: {
    if (IsBooleanType(type)) {
      // Only the two words are accepted, in any case; "1" or "0" is rejected here before the
      // translator sees it.
      if (!SameTextIgnoreCase(wide, u"true") && !SameTextIgnoreCase(wide, u"false"))
        throw Exception(Format(MsgInvalidProperty, text));
      TypeTranslator().TextToNative(type, wide, false, storage);
      return;
    }
    // The text may be an external name, so it is mapped to the internal one first. The match
    // ignores case, and the translator then receives the spelling from EnumNames rather than the
    // one that was sent.
    const std::string internal = TypeRegistry().InternalPropertyName(type, wide);
    for (std::string_view name : type->EnumNames)
      if (SameTextIgnoreCase(name, internal)) {
        TypeTranslator().TextToNative(type, Utf8ToUtf16(name), false, storage);
        return;
      }
    throw Exception(Format(MsgInvalidProperty, text));
  }
  case tkInteger:
  case tkInt64:
    // Object properties take integers as sent, blanks included.
    if (TrimBlanks(text).size() != text.size())
      throw EConvertError(Format("'%s' is not a valid integer value", text));
    TypeTranslator().TextToNative(type, wide, false, storage);
    return;
  case tkFloat:
  case tkWString:
    TypeTranslator().TextToNative(type, wide, false, storage);
    return;
  default:
    throw ESOAPDomConvertError(Format(MsgKindNotExpected, TypeKindName(type->Kind)));
  }
}

// Writing looks up by address, so two equal but distinct objects get separate ids. The returned
// pointer refers into RefMap and is good only until the map changes; callers copy the string at
// once.
const std::string *FindRefId(const TSOAPConvState &state, const void *obj) {
  for (const auto &[ref, id] : state.RefMap)
    if (ref == obj)
      return &id;
  return nullptr;
}

// The reading counterpart searches by id. The map holds const void pointers for both directions,
// hence the casts back to TObject.
TObject *FindRefObject(const TSOAPConvState &state, std::string_view id) {
  for (const auto &[ref, refId] : state.RefMap)
    if (refId == id)
      return static_cast<TObject *>(const_cast<void *>(ref));
  return nullptr;
}

std::string NextId(TSOAPConvState &state) { return std::to_string(state.NextMultiRefId++); }

} // namespace

std::vector<const TPropInfo *> AllPublishedProperties(const TClassInfo *cls) {
  // One slot per property index, so the result follows NameIndex whatever class declares the
  // property. A negative PropCount counts as zero.
  std::vector<const TPropInfo *> props(static_cast<std::size_t>(std::max(cls->PropCount, 0)),
                                       nullptr);
  for (const TClassInfo *c = cls; c != nullptr; c = c->Parent)
    for (const TPropInfo &prop : c->Properties) {
      // The walk goes from the class up to its ancestors and the first entry for an index stays,
      // so a redeclared property wins over the inherited one. A negative index turns into a huge
      // unsigned value and fails the range check.
      const auto index = static_cast<std::size_t>(prop.NameIndex);
      if (index < props.size() && props[index] == nullptr)
        props[index] = &prop;
    }
  // Indexes that no class filled are closed up: with slots 0 and 2 filled out of three, the result
  // has two entries and no null pointers.
  props.erase(std::remove(props.begin(), props.end(), nullptr), props.end());
  return props;
}

std::string PropertyText(PTypeInfo type, const void *storage) {
  // Enumerations have their own conversion and must be handled before the check for scalar kinds.
  if (type->Kind == tkEnumeration)
    return Utf16ToUtf8(EnumToText(type, storage));
  if (!IsScalarKind(type->Kind))
    throw ESOAPDomConvertError(Format(MsgKindNotExpected, TypeKindName(type->Kind)));
  std::string scratch;
  const std::string_view text = TypeTranslator().NativeToUtf8(type, storage, scratch);
  // The translator may return a view of scratch or of other memory. Scratch can be moved out,
  // anything else has to be copied because the view may not outlive the storage.
  return text.data() == scratch.data() ? std::move(scratch) : std::string(text);
}

bool WriteSimpleContent(const TObject &obj, const std::vector<const TPropInfo *> &props,
                        TSerializationOptions options, TXmlNode element) {
  if ((options & SimpleContentOption) == 0 || props.size() != 1)
    return false;
  const PTypeInfo type = props[0]->Type();
  if (type == nullptr)
    throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, props[0]->Name));
  TValueBuffer value(type);
  props[0]->Read(obj, value.Data());
  element.SetText(PropertyText(type, value.Data()));
  return true;
}

// ---- Writing ----------------------------------------------------------------------------------

void TSOAPDomConv::WriteObject(TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                               std::string_view name, TObject *obj,
                               std::string_view propertyName) const {
  TNestingGuard nesting;
  if (obj == nullptr) {
    WriteNilElement(parent, name);
    return;
  }
  // Must come before the registry lookups, so that a class outside the TRemotable family is
  // reported as such and not as merely unregistered.
  if (!obj->InheritsFrom(TRemotable::StaticClassInfo()))
    throw ESOAPDomConvertError(Format(MsgNotRemotable, obj->ClassName()));
  const TClass cls = obj->ClassType();
  TRemotableTypeRegistry &registry = TypeRegistry();
  const std::optional<TXmlTypeName> xmlType = registry.XmlTypeOfClass(cls);
  if (!xmlType)
    throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, cls->Name()));
  const std::string ns = Utf16ToUtf8(xmlType->Namespace);
  const std::string xmlName = Utf16ToUtf8(xmlType->Name);
  const TSerializationOptions classOptions = registry.SerializationOptions(cls);
  const bool document = state.Options.Contains(soDocument);

  // All conditions must hold. Document style, header output, scalar classes, classes that opted
  // out and simple content are written in place instead, even when the sending option is on.
  const bool multiRef = state.Options.Contains(soSendMultiRefObj) && !document &&
                        !state.Options.Contains(soXXXXHdr) && !registry.IsScalarClass(cls) &&
                        registry.ClassMultiRefOption(cls) != ocNoMultiRef &&
                        (classOptions & SimpleContentOption) == 0;
  if (multiRef) {
    std::string id;
    if (const std::string *known = FindRefId(state, obj)) {
      id = *known;
    } else {
      // The shared element takes the property's external name when the object is reached through a
      // property, and the XML type name otherwise.
      TXmlNode element =
          AddMultiRefElement(state, root, ns, propertyName.empty() ? xmlName : propertyName, id);
      // Entered before the content is written: if A refers to B and B back to A, the second visit
      // to A finds this id and writes only an href, which ends the recursion.
      state.RefMap.emplace_back(obj, id);
      if ((classOptions & NoTypeAttrOption) == 0)
        SetTypeAttribute(state, root, element, ns, xmlName);
      WriteObjectContent(state, root, element, *obj, classOptions);
    }
    TXmlNode ref = parent.AddChild(name, {}, false);
    // Both the first and later occurrences leave just this reference in the parent; an id of 3
    // gives href="#3".
    ref.SetAttribute("href", "#" + id);
    return;
  }

  // Without multi-references an object met again while it is being written is a cycle.
  auto &writing = state.ObjectsWriting;
  if (std::find(writing.begin(), writing.end(), obj) != writing.end())
    throw ESOAPDomConvertError(Format(MsgGraph, cls->Name()));
  writing.push_back(obj);
  // The entry goes away on a throw as well, so the list keeps only objects still in progress. The
  // same object in two sibling properties is therefore no cycle and is written out twice.
  const TScopeExit written([&] {
    if (auto it = std::find(writing.begin(), writing.end(), obj); it != writing.end())
      writing.erase(it);
  });
  NextId(state);

  const bool header =
      state.Options.Contains(soXXXXHdr) && obj->InheritsFrom(TSOAPHeader::StaticClassInfo());
  TXmlNode element = AddObjectElement(state, root, parent, name, *obj, ns, header, classOptions);
  // A holder has no element of its own, so a type attribute would land on the parent's element.
  if ((classOptions & (HolderOption | NoTypeAttrOption)) == 0)
    SetTypeAttribute(state, root, element, ns, xmlName);
  WriteObjectContent(state, root, element, *obj, classOptions);
  if (header) {
    const auto &headerObj = static_cast<const TSOAPHeader &>(*obj);
    if (headerObj.MustUnderstand)
      element.SetAttributeNS("mustUnderstand", SoapEnvelopeNamespace, "1");
    if (!headerObj.Actor.empty())
      element.SetAttributeNS("actor", SoapEnvelopeNamespace, Utf16ToUtf8(headerObj.Actor));
  }
}

TXmlNode TSOAPDomConv::AddObjectElement(const TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                                        std::string_view name, const TObject &obj,
                                        const std::string &ns, bool header,
                                        TSerializationOptions classOptions) const {
  // The properties of a holder become direct children of the parent element.
  if ((classOptions & HolderOption) != 0)
    return parent;
  if (header) {
    const std::u16string headerNs = IntfRegistry().HeaderNamespace(obj.ClassType());
    // The namespace registered for the header takes precedence; the namespace of the class is used
    // only when there is none.
    const std::string headerUri = headerNs.empty() ? ns : Utf16ToUtf8(headerNs);
    std::string qualified = PrefixFor(state, root, headerUri, true);
    // Prefix NS1 and name Login give "NS1:Login". With an empty prefix no colon may be added, as
    // ":Login" is not a valid qualified name.
    if (!qualified.empty())
      qualified += ':';
    qualified += name;
    return parent.AddChild(qualified);
  }
  // Document style puts the element into the namespace of its class, except for classes of the XML
  // Schema namespace, which are added by name alone. Other styles leave the element unqualified.
  if (state.Options.Contains(soDocument))
    return ns == XmlSchemaNamespace ? parent.AddChild(name) : parent.AddChild(name, ns, true);
  return parent.AddChild(name, {}, false);
}

void TSOAPDomConv::WriteObjectContent(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                                      TObject &obj, TSerializationOptions classOptions) const {
  const TClass cls = obj.ClassType();
  if (obj.InheritsFrom(TSOAPAttachment::StaticClassInfo())) {
    if (state.Attachments == nullptr)
      throw ESOAPDomConvertError(Format(MsgNoAttachmentList, cls->Name()));
    WriteAttachmentValue(state, element, static_cast<TSOAPAttachment &>(obj));
    return;
  }
  if (obj.InheritsFrom(TRemotableXS::StaticClassInfo())) {
    element.SetText(Utf16ToUtf8(static_cast<const TRemotableXS &>(obj).NativeToXS()));
    return;
  }
  const std::vector<const TPropInfo *> props = AllPublishedProperties(cls);
  if (WriteSimpleContent(obj, props, classOptions, element))
    return;
  for (const TPropInfo *prop : props)
    WriteObjectProperty(state, root, element, obj, *prop, classOptions);
}

void TSOAPDomConv::WriteObjectProperty(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                                       const TObject &obj, const TPropInfo &prop,
                                       TSerializationOptions classOptions) const {
  const PTypeInfo type = prop.Type();
  if (type == nullptr)
    throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, prop.Name));
  TRemotableTypeRegistry &registry = TypeRegistry();
  const std::string extName =
      Utf16ToUtf8(registry.ExternalPropertyName(&obj.ClassType()->Type, prop.Name));
  TValueBuffer value(type);
  prop.Read(obj, value.Data());
  switch (type->Kind) {
  case tkClass: {
    // For a class property the buffer holds the object pointer, not the object, hence the double
    // indirection.
    TObject *child = *static_cast<TObject *const *>(value.Data());
    if (child == nullptr && state.Options.Contains(soDontSendEmptyNodes))
      return;
    // The name is passed twice: once for the element or reference in this parent, once to name a
    // shared multi-reference element. A null child that was not dropped above becomes a nil
    // element.
    WriteObject(state, root, element, extName, child, extName);
    return;
  }
  case tkDynArray:
    WriteDynArray(state, root, element, extName, value.Data(), type,
                  (classOptions & InlineArraysOption) != 0);
    return;
  case tkVariant:
    WriteVariantElement(state, root, element, extName,
                        *static_cast<const TVariant *>(value.Data()));
    return;
  default:
    break;
  }
  // Checked for attributes too, although only the element form uses the namespace and name.
  const std::optional<TXmlTypeName> propType = registry.XmlTypeOf(type);
  if (!propType)
    throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, type->Name));
  const std::string text = PropertyText(type, value.Data());
  // Applies to elements and attributes alike, so an empty string property vanishes instead of
  // being sent empty.
  if (text.empty() && state.Options.Contains(soDontSendEmptyNodes))
    return;
  if (IsPropertyStored(prop)) {
    WriteScalarElement(state, root, element, extName, Utf16ToUtf8(propType->Namespace),
                       Utf16ToUtf8(propType->Name), text);
    return;
  }
  // A property that is not stored is written as an attribute: of the object's element, or of
  // its last child element when the class asks so.
  TXmlNode target = element;
  if ((classOptions & AttrOnLastMemberOption) != 0) {
    TXmlNode last;
    // Finds the last child written so far. If the properties are A, then b not stored, then C, b
    // goes onto A. Without a child yet, the attribute stays on the object's element.
    for (TXmlNode c = element.FirstElementChild(); c; c = c.NextElementSibling())
      last = c;
    if (last)
      target = last;
  }
  target.SetAttribute(extName, text);
}

// ---- Reading ----------------------------------------------------------------------------------

TObject *TSOAPDomConv::ReadObject(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                                  TObject *existing, TClass expected) const {
  TNestingGuard nesting;
  const bool document = state.Options.Contains(soDocument);
  if (!document && IsNilElement(element))
    return nullptr;
  std::string id;
  const TXmlNode resolved = ResolveHref(state, root, element, &id);
  CheckHrefResolved(element, resolved);
  const bool attachment = expected->InheritsFrom(TSOAPAttachment::StaticClassInfo());
  if (!id.empty() && !attachment)
    if (TObject *known = FindRefObject(state, id))
      return known;

  TObject *obj = ObjectToRead(state, resolved, existing, expected);
  if (!id.empty())
    state.RefMap.emplace_back(obj, id);

  if (obj->InheritsFrom(TSOAPAttachment::StaticClassInfo())) {
    ReadAttachmentValue(state, resolved, static_cast<TSOAPAttachment &>(*obj));
    return obj;
  }
  if (obj->InheritsFrom(TRemotableXS::StaticClassInfo())) {
    static_cast<TRemotableXS &>(*obj).XSToNative(Utf8ToUtf16(ValueText(resolved)));
    return obj;
  }

  ReadObjectContent(state, root, resolved, *obj);

  if (obj->InheritsFrom(TSOAPHeader::StaticClassInfo())) {
    auto &header = static_cast<TSOAPHeader &>(*obj);
    if (const TXmlAttr must = resolved.AttributeNS(SoapEnvelopeNamespace, "mustUnderstand")) {
      const std::string_view text = must.Value();
      header.MustUnderstand = text == "1" || SameTextIgnoreCase(text, "true");
    }
    if (const TXmlAttr actor = resolved.AttributeNS(SoapEnvelopeNamespace, "actor"))
      header.Actor = Utf8ToUtf16(actor.Value());
  }
  return obj;
}

TObject *TSOAPDomConv::ObjectToRead(const TSOAPConvState &state, TXmlNode element,
                                    TObject *existing, TClass expected) const {
  TClass declared = nullptr;
  std::string typeNamespace;
  std::string typeName;
  if (ReadTypeAttribute(state, element, typeNamespace, typeName))
    declared = TypeRegistry().ClassForXml(Utf8ToUtf16(typeNamespace), Utf8ToUtf16(typeName));
  // A declared class outside the expected one would put an object of the wrong class into a
  // typed slot; it is not taken.
  if (declared != nullptr && !declared->InheritsFrom(expected))
    declared = nullptr;

  TClass create = nullptr;
  if (existing != nullptr) {
    if (declared != nullptr && declared != existing->ClassType())
      create = declared;
  } else {
    create = declared != nullptr ? declared : expected;
  }
  if (create == nullptr)
    return existing;
  if (create->Create == nullptr)
    throw ESOAPDomConvertError(Format(MsgCannotCreate, create->Name()));
  state.ChargeDecoded(ObjectCharge);
  return create->Create();
}

void TSOAPDomConv::ReadObjectContent(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                                     TObject &obj) const {
  const TClass cls = obj.ClassType();
  const TSerializationOptions classOptions = TypeRegistry().SerializationOptions(cls);
  const std::vector<const TPropInfo *> props = AllPublishedProperties(cls);
  if ((classOptions & SimpleContentOption) != 0 && props.size() == 1) {
    const PTypeInfo type = props[0]->Type();
    if (type != nullptr && props[0]->Write != nullptr) {
      TValueBuffer value(type);
      props[0]->Read(obj, value.Data());
      const std::string text = ValueText(element);
      state.ChargeText(text);
      SetScalarFromText(type, text, value.Data());
      props[0]->Write(obj, value.Data());
    }
    return;
  }

  TObjectChildren children;
  for (TXmlNode child = element.FirstChild(); child; child = child.NextSibling())
    children.Nodes.push_back(child);
  children.Taken.assign(children.Nodes.size(), false);
  for (const TPropInfo *prop : props)
    if (prop->Type() != nullptr && prop->Write != nullptr &&
        !ReadObjectProperty(state, root, element, obj, *prop, children, classOptions) &&
        OnMemberDataNotReceived())
      OnMemberDataNotReceived()(cls->Name(), prop->Name);

  if (OnUnhandledNode())
    for (std::size_t i = 0; i < children.Nodes.size(); ++i)
      if (!children.Taken[i])
        OnUnhandledNode()(cls->Name(), children.Nodes[i].Xml());
}

bool TSOAPDomConv::ReadObjectProperty(TSOAPConvState &state, TXmlNode root, TXmlNode element,
                                      TObject &obj, const TPropInfo &prop,
                                      TObjectChildren &children,
                                      TSerializationOptions classOptions) const {
  const PTypeInfo type = prop.Type();
  const std::string extName =
      Utf16ToUtf8(TypeRegistry().ExternalPropertyName(&obj.ClassType()->Type, prop.Name));
  const bool structured =
      type->Kind == tkClass || type->Kind == tkDynArray || type->Kind == tkVariant;
  TValueBuffer value(type);
  prop.Read(obj, value.Data());

  if (!IsPropertyStored(prop) && !structured) {
    const TXmlAttr attr = element.Attribute(extName);
    if (!attr)
      return false;
    state.ChargeText(attr.Value());
    SetScalarFromText(type, attr.Value(), value.Data());
    prop.Write(obj, value.Data());
    return true;
  }
  if (type->Kind == tkDynArray && (classOptions & InlineArraysOption) != 0) {
    ReadDynArray(state, value.Data(), type, element, root);
    prop.Write(obj, value.Data());
    return true;
  }

  // The first element of the property's name that no earlier property took.
  std::size_t index = 0;
  while (index < children.Nodes.size() &&
         (children.Taken[index] || !children.Nodes[index].IsElement() ||
          children.Nodes[index].LocalName() != extName))
    ++index;
  if (index == children.Nodes.size())
    return false;
  children.Taken[index] = true;
  const TXmlNode child = children.Nodes[index];
  switch (type->Kind) {
  case tkClass: {
    TObject *&ref = *static_cast<TObject **>(value.Data());
    ref = ReadObject(state, root, child, ref, type->Class);
    break;
  }
  case tkVariant: {
    const TXmlNode target = ResolveHref(state, root, child, nullptr);
    CheckHrefResolved(child, target);
    ReadVariantItem(state, target, true, *static_cast<TVariant *>(value.Data()));
    break;
  }
  case tkDynArray: {
    if (!state.Options.Contains(soDocument) && IsNilElement(child))
      return true; // a nil array leaves the property as it was
    const TXmlNode target = ResolveHref(state, root, child, nullptr);
    CheckHrefResolved(child, target);
    ReadDynArray(state, value.Data(), type, target, root);
    break;
  }
  default: {
    const TXmlNode target = ResolveHref(state, root, child, nullptr);
    CheckHrefResolved(child, target);
    const std::string text = ValueText(target);
    state.ChargeText(text);
    SetScalarFromText(type, text, value.Data());
    break;
  }
  }
  prop.Write(obj, value.Data());
  return true;
}

} // namespace skiff
