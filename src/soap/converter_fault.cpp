// The fault writer of the converter.
#include <skiff/soap/converter.h>
#include <skiff/soap/converter_values.h>

#include <optional>

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/soap_fault.h>
#include <skiff/soap/ws_security.h>

namespace skiff {

// Builds a complete SOAP fault document from an exception and saves it into the response string.
// WriteFault lays out the envelope, body and fault, and FaultStringText limits the length of the
// message. Only an ERemotableException gets a detail part: its registered XML type names the
// content element, and WriteExceptionProperties then adds one child per published property.
void TOPToSoapDomConvert::WriteExceptionProperties(const TSOAPConvState &state, TXmlNode content,
                                                   const ERemotableException &error) const {
  for (const TPropInfo *prop : AllPublishedProperties(error.ClassType())) {
    const PTypeInfo type = prop->Type();
    const std::optional<TXmlTypeName> xmlType =
        type != nullptr ? TypeRegistry().XmlTypeOf(type) : std::nullopt;
    // A property without type information ends here too, so the code below can rely on a type that
    // is present and registered.
    if (!xmlType)
      throw ESOAPDomConvertError(
          Format(MsgRemotableTypeNotRegistered, type != nullptr ? type->Name : prop->Name));
    TValueBuffer value(type);
    prop->Read(error, value.Data());
    WriteScalarElement(state, content, content, prop->Name, Utf16ToUtf8(xmlType->Namespace),
                       Utf16ToUtf8(xmlType->Name), PropertyText(type, value.Data()));
  }
}

std::string FaultStringText(std::string_view raw) {
  // Messages quote request text (an action, a path, a method name) in any bytes; a reply that
  // is not UTF-8 is no XML document at all.
  const std::string message = WellFormedUtf8(raw);
  if (message.size() <= MaxFaultStringLength)
    return message;
  std::size_t cut = MaxFaultStringLength;
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80)
    --cut; // not inside a UTF-8 sequence
  return Format("%s... (cut from %s bytes)", std::string_view(message).substr(0, cut),
                std::to_string(message.size()));
}

void TOPToSoapDomConvert::WriteFault(const TSOAPConvState &state, const Exception &error,
                                     std::string &response) const {
  if (state.Literal) {
    WriteLiteralFault(state, error, response);
    return;
  }
  TXmlDocument doc;
  NewDocument(doc);
  const TSOAPConvertOptions options = state.Options;
  state.Prefixes.clear();
  TXmlNode envelope = BuildEnvelope(doc, options);
  TXmlNode fault = AddFault(AddBody(envelope));
  TXmlNode actor = fault.AddChild("faultactor", {}, false);
  TXmlNode code = fault.AddChild("faultcode", {}, false);
  TXmlNode text = fault.AddChild("faultstring", {}, false);
  text.SetText(FaultStringText(error.Message()));

  const auto *remotable = dynamic_cast<const ERemotableException *>(&error);
  if (SetSecurityFaultCode(code, error)) {
    actor.SetText({});
  } else if (remotable == nullptr) {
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
