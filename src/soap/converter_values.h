#pragma once
// Helpers shared by the array, variant and object halves of the converter.
#include <string_view>
#include <vector>

#include "platform/xml_dom.h"
#include "registry/type_info.h"

namespace skiff {

inline constexpr std::string_view MsgRemotableTypeNotRegistered =
    "Remotable Type %s not registered";

// Values nest through the element tree; a hostile request must not run the stack out.
inline constexpr int MaxValueNesting = 256;

// Counts the nesting of values being read or written on this thread; raises past the limit.
class TNestingGuard {
public:
  TNestingGuard();
  ~TNestingGuard();
  TNestingGuard(const TNestingGuard &) = delete;
  TNestingGuard &operator=(const TNestingGuard &) = delete;
};

// The unsigned 8-bit integer and the 8-bit character: their arrays travel as Base64 text.
inline bool IsByteOrdinal(PTypeInfo type) {
  return type != nullptr && (type->Kind == tkInteger || type->Kind == tkChar) &&
         type->OrdType == otUByte;
}

// Element children in document order.
std::vector<TXmlNode> ElementChildren(TXmlNode element);
std::size_t CountElementChildren(TXmlNode element);

// A reference that points nowhere would otherwise read as an empty value and lose data.
void CheckHrefResolved(TXmlNode original, TXmlNode resolved);

} // namespace skiff
