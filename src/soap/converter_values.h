#pragma once
// Helpers shared by the array, variant, object and fault halves of the converter.
#include <cstddef>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/xml_dom.h>
#include <skiff/registry/type_info.h>
#include <skiff/registry/type_registry.h>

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

// The text of a variant that holds no array, and the XML type it goes out with. Raises for a
// variant type no XML type stands for.
std::string VariantScalarText(const TVariant &value, TXmlTypeName &xmlType);

// Published properties of the class and its ancestors, by declaration number; numbers no
// record fills are left out.
std::vector<const TPropInfo *> AllPublishedProperties(const TClassInfo *cls);

// The text of a scalar property, as objects and faults write their properties. Raises
// "Internal error: data type kind %s not expected in this context" for other kinds.
std::string PropertyText(PTypeInfo type, const void *storage);

// A class with the simple-content option and one property is written as that property's text
// in `element`; false (nothing written) for other classes.
bool WriteSimpleContent(const TObject &obj, const std::vector<const TPropInfo *> &props,
                        TSerializationOptions options, TXmlNode element);

} // namespace skiff
