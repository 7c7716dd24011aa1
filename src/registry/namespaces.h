#pragma once
// Namespace URIs. The platform types namespace, the root-part URI and the placeholder target
// namespace of generated documents share one host of our own, set here once.
#include <string_view>

namespace skiff {

#define SKIFF_NAMESPACE_HOST "http://skiff.example.org"

// Host of the namespaces this server defines itself.
constexpr std::string_view SkiffNamespaceHost = SKIFF_NAMESPACE_HOST;
// Platform types: built-in arrays, variant array markers, the WSDL port class.
constexpr std::string_view TypesNamespace = SKIFF_NAMESPACE_HOST "/namespaces/Types";
constexpr std::u16string_view TypesNamespaceW = u"" SKIFF_NAMESPACE_HOST "/namespaces/Types";
// Content-ID of the SOAP part of a multipart message.
constexpr std::string_view RootPartUri = SKIFF_NAMESPACE_HOST "/rootpart.xml";
// Target namespace of generated WSDL documents when none is configured.
constexpr std::string_view PlaceholderTargetNamespace = SKIFF_NAMESPACE_HOST "/";
constexpr std::u16string_view PlaceholderTargetNamespaceW = u"" SKIFF_NAMESPACE_HOST "/";

#undef SKIFF_NAMESPACE_HOST

// Published standard namespaces.
constexpr std::u16string_view XMLSchemaNamespace = u"http://www.w3.org/2001/XMLSchema";
constexpr std::u16string_view XMLSchemaNamespace1999 = u"http://www.w3.org/1999/XMLSchema";
constexpr std::u16string_view XMLSchemaNamespace2000 = u"http://www.w3.org/2000/10/XMLSchema";
constexpr std::u16string_view SOAPEncodingNamespace = u"http://schemas.xmlsoap.org/soap/encoding/";

} // namespace skiff
