#pragma once
// Namespace URIs. The platform types namespace, the root-part URI and the placeholder target
// namespace of generated documents share one host of our own: "http://skiff.example.org" unless
// the program names another (TServerSettings::NamespaceHost) before anything is registered.
#include <array>
#include <cstddef>
#include <string_view>

namespace skiff {

inline constexpr std::string_view DefaultNamespaceHost = "http://skiff.example.org";

// Sets the host of the namespaces below. Call once, before any registration and before the
// server starts: registrations and running calls read the namespaces without a lock.
void SetNamespaceHost(std::string_view host);
// Host of the namespaces this server defines itself.
std::string_view NamespaceHost();
// Platform types: built-in arrays, variant array markers, the WSDL port class
// ("<host>/namespaces/Types").
std::string_view TypesNamespace();
std::u16string_view TypesNamespaceW();
// Content-ID of the SOAP part of a multipart message ("<host>/rootpart.xml").
std::string_view RootPartUri();
// Target namespace of generated WSDL documents when none is configured ("<host>/").
std::string_view PlaceholderTargetNamespace();
std::u16string_view PlaceholderTargetNamespaceW();

// The standard namespaces, each spelled here only.
inline constexpr std::string_view SoapEnvelopeNamespace =
    "http://schemas.xmlsoap.org/soap/envelope/";
// The actor of a header meant for whichever node reads it next (the server included).
inline constexpr std::string_view SoapActorNext = "http://schemas.xmlsoap.org/soap/actor/next";
inline constexpr std::string_view SoapEncodingNamespace =
    "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr std::string_view SoapHttpTransportNamespace =
    "http://schemas.xmlsoap.org/soap/http";
inline constexpr std::string_view XmlSchemaNamespace = "http://www.w3.org/2001/XMLSchema";
inline constexpr std::string_view XmlSchemaNamespace1999 = "http://www.w3.org/1999/XMLSchema";
inline constexpr std::string_view XmlSchemaNamespace2000 = "http://www.w3.org/2000/10/XMLSchema";
inline constexpr std::string_view XmlSchemaInstanceNamespace =
    "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view XmlSchemaInstanceNamespace1999 =
    "http://www.w3.org/1999/XMLSchema-instance";
inline constexpr std::string_view XmlSchemaInstanceNamespace2000 =
    "http://www.w3.org/2000/10/XMLSchema-instance";
inline constexpr std::string_view WsdlNamespace = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr std::string_view WsdlSoapNamespace = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr std::string_view WsdlMimeNamespace = "http://schemas.xmlsoap.org/wsdl/mime/";

// The prefixes an envelope we write binds (the qualified names written with them, such as
// "SOAP-ENV:Body", are texts of the wire), and those of a generated WSDL document.
inline constexpr std::string_view SoapEnvelopePrefix = "SOAP-ENV";
inline constexpr std::string_view SoapEncodingPrefix = "SOAP-ENC";
inline constexpr std::string_view XmlSchemaPrefix = "xsd";
inline constexpr std::string_view XmlSchemaInstancePrefix = "xsi";
inline constexpr std::string_view WsdlSchemaPrefix = "xs";
inline constexpr std::string_view WsdlSoapPrefix = "soap";
inline constexpr std::string_view WsdlSoapEncodingPrefix = "soapenc";
inline constexpr std::string_view WsdlMimePrefix = "mime";

namespace namespaces_detail {
// The UTF-16 form of an ASCII constant, made by the compiler.
template <const std::string_view &Ascii>
inline constexpr auto WideOf = [] {
  std::array<char16_t, Ascii.size()> wide{};
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(Ascii[i]);
  return wide;
}();
template <const std::string_view &Ascii>
inline constexpr std::u16string_view WideView{WideOf<Ascii>.data(), WideOf<Ascii>.size()};
} // namespace namespaces_detail

// UTF-16 forms for the type registry, which keeps XML names in UTF-16.
inline constexpr std::u16string_view XmlSchemaNamespaceW =
    namespaces_detail::WideView<XmlSchemaNamespace>;
inline constexpr std::u16string_view XmlSchemaNamespace1999W =
    namespaces_detail::WideView<XmlSchemaNamespace1999>;
inline constexpr std::u16string_view XmlSchemaNamespace2000W =
    namespaces_detail::WideView<XmlSchemaNamespace2000>;
inline constexpr std::u16string_view SoapEncodingNamespaceW =
    namespaces_detail::WideView<SoapEncodingNamespace>;

} // namespace skiff
