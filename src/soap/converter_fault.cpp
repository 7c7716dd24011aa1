// The fault writer of the converter.
#include "soap/converter.h"

#include <cstddef>
#include <new>
#include <optional>
#include <vector>

#include "platform/format.h"
#include "platform/text.h"
#include "registry/type_registry.h"
#include "soap/soap_fault.h"
#include "soap/type_translator.h"

namespace skiff {

namespace {

constexpr std::string_view MsgTypeNotRegistered = "Remotable Type %s not registered";
constexpr std::string_view MsgKindNotExpected =
    "Internal error: data type kind %s not expected in this context";

// Native storage for one value of a described type, for reading a property into.
class TValueBuffer {
public:
  explicit TValueBuffer(PTypeInfo type) : FOps(type->Value) {
    FData = static_cast<std::byte *>(::operator new(FOps.Size, std::align_val_t(FOps.Align)));
    FOps.Construct(FData);
  }
  ~TValueBuffer() {
    FOps.Destroy(FData);
    ::operator delete(FData, std::align_val_t(FOps.Align));
  }
  TValueBuffer(const TValueBuffer &) = delete;
  TValueBuffer &operator=(const TValueBuffer &) = delete;
  void *Data() const { return FData; }

private:
  const TValueOps &FOps;
  std::byte *FData;
};

// Published properties of the class and its ancestors, by declaration number.
std::vector<const TPropInfo *> AllPublishedProperties(const TClassInfo *cls) {
  std::vector<const TPropInfo *> props(static_cast<std::size_t>(cls->PropCount), nullptr);
  for (const TClassInfo *c = cls; c != nullptr; c = c->Parent)
    for (const TPropInfo &prop : c->Properties) {
      const auto index = static_cast<std::size_t>(prop.NameIndex);
      if (index < props.size() && props[index] == nullptr)
        props[index] = &prop;
    }
  return props;
}

// The text of a scalar property, as objects write their properties.
std::string PropertyText(PTypeInfo type, const void *storage) {
  switch (type->Kind) {
  case tkEnumeration:
    return Utf16ToUtf8(EnumToText(type, storage));
  case tkInteger:
  case tkChar:
  case tkFloat:
  case tkString:
  case tkWChar:
  case tkLString:
  case tkWString:
  case tkInt64:
    return Utf16ToUtf8(TypeTranslator().NativeToText(type, storage));
  case tkUnknown:
  case tkSet:
  case tkClass:
  case tkMethod:
  case tkVariant:
  case tkArray:
  case tkRecord:
  case tkInterface:
  case tkDynArray:
    break;
  }
  throw ESOAPDomConvertError(Format(MsgKindNotExpected, TypeKindName(type->Kind)));
}

} // namespace

void TOPToSoapDomConvert::WriteExceptionProperties(const TSOAPConvState &state, TXmlNode content,
                                                   const ERemotableException &error) const {
  for (const TPropInfo *prop : AllPublishedProperties(error.ClassType())) {
    if (prop == nullptr)
      continue;
    const PTypeInfo type = prop->Type();
    const std::optional<TXmlTypeName> xmlType =
        type != nullptr ? TypeRegistry().XmlTypeOf(type) : std::nullopt;
    if (!xmlType)
      throw ESOAPDomConvertError(
          Format(MsgTypeNotRegistered, type != nullptr ? type->Name : prop->Name));
    TValueBuffer value(type);
    prop->Read(error, value.Data());
    WriteScalarElement(state, content, content, prop->Name, Utf16ToUtf8(xmlType->Namespace),
                       Utf16ToUtf8(xmlType->Name), PropertyText(type, value.Data()));
  }
}

void TOPToSoapDomConvert::WriteFault(const TSOAPConvState &state, const Exception &error,
                                     std::string &response) const {
  TXmlDocument doc;
  NewDocument(doc);
  const TSOAPConvertOptions options = state.Options;
  state.Prefixes.clear();
  TXmlNode envelope = BuildEnvelope(doc, options);
  TXmlNode fault = AddFault(AddBody(envelope));
  TXmlNode actor = fault.AddChild("faultactor", {}, false);
  TXmlNode code = fault.AddChild("faultcode", {}, false);
  TXmlNode text = fault.AddChild("faultstring", {}, false);
  text.SetText(error.Message());

  const auto *remotable = dynamic_cast<const ERemotableException *>(&error);
  if (remotable == nullptr) {
    actor.SetText({});
    code.SetText("SOAP-ENV:Server");
  } else {
    actor.SetText(Utf16ToUtf8(remotable->FaultActor()));
    code.SetText("SOAP-ENV:" + Utf16ToUtf8(remotable->FaultCode()));

    // With auto-registration the class always gets a namespace and name.
    const std::optional<TXmlTypeName> xmlType =
        TypeRegistry().XmlTypeOfClass(remotable->ClassType());
    const std::string ns = xmlType ? Utf16ToUtf8(xmlType->Namespace) : std::string();
    const std::string name =
        xmlType ? Utf16ToUtf8(xmlType->Name) : std::string(remotable->ClassName());
    TXmlNode content = options.Contains(soCustomFaultAtDetailsNode)
                           ? fault.AddChild("detail", ns, true)
                           : fault.AddChild("detail", {}, false).AddChild(name, ns, true);
    std::string type(content.Prefix());
    if (!type.empty())
      type += ':';
    type += name;
    content.SetAttribute("xsi:type", type);
    WriteExceptionProperties(state, content, *remotable);
  }
  SaveDocument(doc, options, response);
}

} // namespace skiff
