#pragma once
// Namespace URIs. The platform types namespace, the root-part URI and the placeholder target
// namespace of generated documents share one host of our own: "http://skiff.example.org" unless
// the program names another (TServerSettings::NamespaceHost) before anything is registered.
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

// Published standard namespaces.
constexpr std::u16string_view XMLSchemaNamespace = u"http://www.w3.org/2001/XMLSchema";
constexpr std::u16string_view XMLSchemaNamespace1999 = u"http://www.w3.org/1999/XMLSchema";
constexpr std::u16string_view XMLSchemaNamespace2000 = u"http://www.w3.org/2000/10/XMLSchema";
constexpr std::u16string_view SOAPEncodingNamespace = u"http://schemas.xmlsoap.org/soap/encoding/";

} // namespace skiff
