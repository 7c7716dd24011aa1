#pragma once
// The document/literal WSDL of an interface: the same operations as its rpc/encoded WSDL, as a
// WS-I Basic Profile 1.1 binding in the wrapped convention, which JAX-WS, .NET and the other
// generators that refuse rpc/encoded take.
//
// Each operation's input is one element named after it, its output one named "<op>Response"
// (both in the interface's namespace, a sequence of the parameters and "return"); a class is a
// complexType of its published properties, a dynamic array a complexType of "item" elements
// (an array parameter or result is its items repeated under the part's name), an enumeration a
// string restriction, a Variant xs:anyType. Faults a method declares with Raises<E>() (or that
// are registered for the interface) get an element of E's name whose type holds E's properties.
#include <string>
#include <string_view>
#include <vector>

#include <skiff/registry/type_info.h>
#include <skiff/wsdl/wsdl_document.h>

namespace skiff {

// Fills the activated, empty `document`; port i is portNames[i] at locations[i].
void BuildLiteralServiceDescription(PTypeInfo interfaceType, TWSDLDocument &document,
                                    const std::string &targetNamespace,
                                    const std::vector<std::string> &portNames,
                                    const std::vector<std::string> &locations);

// The literal port's address for an rpc/encoded port address: "/soap/" becomes
// "/soap/literal/" (the first occurrence); an address without "/soap/" gets "literal/" before
// its last path segment.
std::string LiteralPortAddress(std::string_view address);

} // namespace skiff
