// Dynamic arrays and variants of the converter, both directions.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include <skiff/platform/base64.h>
#include <skiff/platform/format.h>
#include <skiff/platform/text.h>
#include <skiff/registry/namespaces.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/converter.h>
#include <skiff/soap/converter_values.h>
#include <skiff/soap/type_translator.h>
#include <skiff/soap/xop.h>
#include <skiff/soap/xs_types.h>

namespace skiff {

namespace {

constexpr std::string_view MsgNoRtti = "Element of Array type %s has no RTTI";
constexpr std::string_view MsgTooManyElements = "Array Node: %s has too many elements";
constexpr std::string_view MsgNestedTooDeep = "Values nested deeper than %d levels";
constexpr std::string_view MsgHrefNotFound = "Referenced element %s not found";

// One counter per thread, because requests on different threads convert values at the same time.
// TNestingGuard raises it for each open array or variant, in both directions, so deeply nested
// input ends in an exception rather than an exhausted stack.
thread_local int ValueNesting = 0;

// One bracket group of an arrayType size suffix.
struct TSOAPArrayElemDesc {
  // Set by a comma, not by the size count being above one at run time: "[,]" is multi-dimensional
  // with the sizes 0 and 0, while "[3]" is not.
  bool MultiDimensional = false;
  std::vector<std::int64_t> Dims;
};
using TSOAPArrayDesc = std::vector<TSOAPArrayElemDesc>;

// Drops everything up to and including the space character from both ends. The cast matters where
// char is signed: the bytes of a multi-byte UTF-8 character would otherwise compare as negative
// and be stripped as well.
std::string_view StripBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return text;
}

// "[2,3]" gives one multi-dimensional group; "[][3]" two groups with the sizes 0 and 3.
TSOAPArrayDesc ParseArrayDesc(std::string_view suffix) {
  TSOAPArrayDesc desc;
  std::size_t pos = suffix.find('[');
  while (pos != std::string_view::npos) {
    const std::size_t close = suffix.find(']', pos + 1);
    // A group without its closing bracket runs to the end of the text and is the last one, because
    // the search for the next '[' needs the position of the close.
    const std::string_view group = suffix.substr(
        pos + 1, close == std::string_view::npos ? std::string_view::npos : close - pos - 1);
    TSOAPArrayElemDesc entry;
    entry.MultiDimensional = group.find(',') != std::string_view::npos;
    std::size_t start = 0;
    while (true) {
      const std::size_t comma = group.find(',', start);
      // For the last size comma is npos, and substr cuts the oversized count down to what is left
      // of the group. Blanks around a number are allowed, so "[2, 3]" reads like "[2,3]"; a
      // missing number counts as 0.
      const std::string_view size = StripBlanks(group.substr(start, comma - start));
      entry.Dims.push_back(size.empty() ? 0 : ParseXmlInt64(Utf8ToUtf16(size)));
      if (comma == std::string_view::npos)
        break;
      start = comma + 1;
    }
    desc.push_back(std::move(entry));
    if (close == std::string_view::npos)
      break;
    pos = suffix.find('[', close + 1);
  }
  return desc;
}

// Leading zeros become empty brackets, but the last size is always written inside brackets: {2, 3}
// gives "[2,3]", {0, 3} gives "[][3]", {0, 0} gives "[][0]" and {0} gives "[0]". WriteNested
// relies on this by passing zeros for the levels below the current one.
std::string SizeSuffix(const std::vector<std::size_t> &sizes) {
  std::string suffix;
  std::size_t i = 0;
  if (!sizes.empty() && sizes[0] == 0)
    for (; i + 1 < sizes.size() && sizes[i] == 0; ++i)
      suffix += "[]";
  suffix += '[';
  for (std::size_t k = i; k < sizes.size(); ++k) {
    if (k > i)
      suffix += ',';
    suffix += std::to_string(sizes[k]);
  }
  suffix += ']';
  return suffix;
}

struct TArrayShape {
  int Dims = 0;
  PTypeInfo Elem = nullptr;
};

// Follows the element types down until one is not a dynamic array: an array of arrays of int gives
// Dims 2 and Elem int. The error names the outermost type, whichever level lacks its type
// information. Later code may call ElType2 on each array level without checking, since that was
// done here.
TArrayShape ShapeOf(PTypeInfo type) {
  TArrayShape shape;
  PTypeInfo level = type;
  while (level != nullptr && level->Kind == tkDynArray) {
    ++shape.Dims;
    if (level->ElType2 == nullptr || level->ElType2() == nullptr)
      throw ESOAPDomConvertError(Format(MsgNoRtti, type->Name));
    level = level->ElType2();
  }
  shape.Elem = level;
  return shape;
}

std::size_t LengthOf(const void *array, PTypeInfo type) { return type->Array->Length(array); }
const void *ElementOf(const void *array, PTypeInfo type, std::size_t index) {
  return type->Array->Element(const_cast<void *>(array), index);
}

// The length of the array, of its first element, of that one's first element, ...
std::vector<std::size_t> FirstPathSizes(const void *array, PTypeInfo type, int dims) {
  std::vector<std::size_t> sizes;
  for (int level = 0; level < dims; ++level) {
    // Once a level is empty there is no first element to follow, so array becomes null and the
    // remaining levels count as 0. An empty two-dimensional array therefore gives {0, 0}, and the
    // result has dims entries in every case.
    const std::size_t length = array != nullptr ? LengthOf(array, type) : 0;
    sizes.push_back(length);
    array = length > 0 ? ElementOf(array, type, 0) : nullptr;
    type = type->ElType2();
  }
  return sizes;
}

// Every array at one depth has the length the first path gives.
bool IsRectangular(const void *array, PTypeInfo type, int dims,
                   const std::vector<std::size_t> &sizes, int level = 0) {
  // Compares each level with the lengths FirstPathSizes found. For {{1, 2}, {3}} these are {2, 2};
  // the second row has length 1, so the array counts as jagged.
  if (LengthOf(array, type) != sizes[static_cast<std::size_t>(level)])
    return false;
  if (level + 1 == dims)
    return true;
  for (std::size_t i = 0; i < LengthOf(array, type); ++i)
    if (!IsRectangular(ElementOf(array, type, i), type->ElType2(), dims, sizes, level + 1))
      return false;
  return true;
}

TXmlTypeName XmlTypeOrRaise(PTypeInfo type) {
  std::optional<TXmlTypeName> xmlType = TypeRegistry().XmlTypeOf(type);
  if (!xmlType)
    throw ESOAPDomConvertError(Format(MsgRemotableTypeNotRegistered, type->Name));
  return *xmlType;
}

// WriteVariantElement puts the attribute in the types namespace; a sender that writes it without a
// namespace is accepted as well.
bool HasVarArrayType(TXmlNode element) {
  return element.AttributeNS(TypesNamespace(), "VarArrayType") || element.Attribute("VarArrayType");
}

// These two types are compared by the address of their type information. Variants of them are
// parsed with ParseXmlDateTime instead of going through the type translator.
bool IsDateTimeType(PTypeInfo type) {
  return type == TypeInfoOf<TDateTime>() || type == &TXSDateTime::StaticClassInfo()->Type;
}

} // namespace

// ---- Shared helpers ---------------------------------------------------------------------------

TNestingGuard::TNestingGuard() {
  // The check comes before the increment: when a constructor throws, its destructor does not run,
  // so a refused level must not have been counted or the thread's counter would stay too high for
  // later requests.
  if (ValueNesting >= MaxValueNesting)
    throw ESOAPDomConvertError(Format(MsgNestedTooDeep, MaxValueNesting));
  ++ValueNesting;
}

TNestingGuard::~TNestingGuard() { --ValueNesting; }

std::vector<TXmlNode> ElementChildren(TXmlNode element) {
  std::vector<TXmlNode> children;
  for (TXmlNode child = element.FirstElementChild(); child; child = child.NextElementSibling())
    children.push_back(child);
  return children;
}

std::size_t CountElementChildren(TXmlNode element) {
  std::size_t count = 0;
  for (TXmlNode child = element.FirstElementChild(); child; child = child.NextElementSibling())
    ++count;
  return count;
}

// To be called right after ResolveHref, which answers the element itself when it found no target.
// Getting the same element back therefore means either that there was no href at all, which is
// fine, or that a "#" reference leads nowhere, which raises.
void CheckHrefResolved(TXmlNode original, TXmlNode resolved) {
  if (!(original == resolved))
    return;
  // Only "#" references point into the envelope; "cid:" ones name attachments.
  const TXmlAttr href = original.Attribute("href");
  if (href && href.Value().starts_with('#'))
    throw ESOAPDomConvertError(Format(MsgHrefNotFound, href.Value()));
}

// ---- Writing arrays ---------------------------------------------------------------------------

namespace {

struct TArrayWriter {
  const TSOAPDomConv &Conv;
  TSOAPConvState &State;
  TXmlNode Root;
  PTypeInfo Elem;
  TXmlTypeName ElemXml;
};

} // namespace

// Writes one dynamic array of `type`: the array elements with their type attributes (or their
// multi-reference targets), the items, and the nested levels of jagged arrays.
class TSOAPDomConv::TArrayWriter {
public:
  TArrayWriter(const TSOAPDomConv &conv, TSOAPConvState &state, TXmlNode root, PTypeInfo type)
      : FConv(conv), FState(state), FRoot(root), FShape(ShapeOf(type)) {
    // The item type's XML name is looked up once, here, so an unregistered item type raises before
    // any element of this array has been added to the document.
    const TXmlTypeName elemXml = XmlTypeOrRaise(FShape.Elem);
    FElemNs = Utf16ToUtf8(elemXml.Namespace);
    FElemName = Utf16ToUtf8(elemXml.Name);
    FDocument = state.Options.Contains(soDocument);
  }

  const TArrayShape &Shape() const { return FShape; }

  // The array element with its type attributes, under `under`.
  TXmlNode AddArrayElement(TXmlNode under, std::string_view elementName,
                           const std::vector<std::size_t> &sizes) const {
    TXmlNode element;
    // Without multi-reference arrays, and always in document style, the array element sits
    // directly under its parent. Otherwise the parent gets only a small element with an href, and
    // the array itself is created under the root.
    if (!FState.Options.Contains(soSendMultiRefArray) || FDocument) {
      element = FDocument ? under.AddChild(elementName) : under.AddChild(elementName, {}, false);
    } else {
      std::string refName = FConv.PrefixFor(FState, FRoot, FElemNs, true);
      if (!refName.empty())
        refName += ':';
      refName += elementName;
      TXmlNode ref = under.AddChild(refName);
      std::string id;
      // From here on element is the referenced target, not ref, so the type attributes below and
      // the items the caller adds land in the target.
      element = FConv.AddMultiRefElement(FState, FRoot, SoapEncodingNamespace, "Array", id);
      ref.SetAttribute("href", "#" + id);
    }
    FConv.SetTypeAttribute(FState, FRoot, element, SoapEncodingNamespace, "Array");
    if (!FState.Options.Contains(soSendUntyped) && !FDocument) {
      // With the prefix p, the item type name int and the sizes {2, 3} the value is "p:int[2,3]".
      // The colon is left out when there is no prefix.
      std::string arrayType = FConv.PrefixFor(FState, FRoot, FElemNs, true);
      if (!arrayType.empty())
        arrayType += ':';
      arrayType += FElemName;
      arrayType += SizeSuffix(sizes);
      element.SetAttributeNS("arrayType", SoapEncodingNamespace, arrayType);
    }
    return element;
  }

  // Every item of a rectangular array, level by level, into one element.
  void WriteFlat(TXmlNode element, const void *level, PTypeInfo levelType, int dimsLeft) const {
    // The last dimension varies fastest: {{1, 2}, {3, 4}} becomes the four items 1, 2, 3, 4 side
    // by side. The row boundaries survive only in the arrayType sizes, so this is for rectangular
    // arrays.
    const std::size_t length = LengthOf(level, levelType);
    for (std::size_t i = 0; i < length; ++i) {
      const void *item = ElementOf(level, levelType, i);
      if (dimsLeft == 1)
        WriteItem(element, item);
      else
        WriteFlat(element, item, levelType->ElType2(), dimsLeft - 1);
    }
  }

  // One element per level: an empty level is nil, a byte level Base64 text.
  void WriteNested(TXmlNode under, std::string_view elementName, const void *level,
                   PTypeInfo levelType, int dims) const {
    const std::size_t length = LengthOf(level, levelType);
    if (length == 0) {
      FConv.WriteNilElement(under, elementName);
      return;
    }
    if (dims == 1 && IsByteOrdinal(FShape.Elem)) {
      const auto *bytes = static_cast<const std::uint8_t *>(ElementOf(level, levelType, 0));
      if (XopWanted(FState, length)) {
        TXmlNode element =
            FDocument ? under.AddChild(elementName) : under.AddChild(elementName, {}, false);
        FConv.SetTypeAttribute(FState, FRoot, element, XmlSchemaNamespace, "base64Binary");
        WriteXopByteArray(element, level, levelType, *FState.Attachments);
        return;
      }
      FConv.WriteScalarElement(FState, FRoot, under, elementName, XmlSchemaNamespace,
                               "base64Binary",
                               Base64Encode(std::span<const std::uint8_t>(bytes, length)));
      return;
    }
    std::vector<std::size_t> levelSizes(static_cast<std::size_t>(dims - 1), 0);
    levelSizes.push_back(length);
    TXmlNode element = AddArrayElement(under, elementName, levelSizes);
    for (std::size_t i = 0; i < length; ++i) {
      const void *item = ElementOf(level, levelType, i);
      if (dims == 1)
        WriteItem(element, item);
      else
        WriteNested(element, ItemName(levelType->ElType2()), item, levelType->ElType2(), dims - 1);
    }
  }

private:
  // In document style the tag is the registered XML name of the item type, which for a jagged
  // array is itself an array type. An inner type without a registration therefore raises here,
  // though the innermost item type was found in the constructor.
  std::string ItemName(PTypeInfo itemType) const {
    if (!FDocument)
      return "item";
    return Utf16ToUtf8(XmlTypeOrRaise(itemType).Name);
  }

  void WriteItem(TXmlNode arrayElement, const void *item) const {
    const std::string itemTag = ItemName(FShape.Elem);
    switch (FShape.Elem->Kind) {
    case tkClass:
      FConv.WriteObject(FState, FRoot, arrayElement, itemTag, *static_cast<TObject *const *>(item));
      return;
    case tkVariant:
      FConv.WriteVariantElement(FState, FRoot, arrayElement, itemTag,
                                *static_cast<const TVariant *>(item));
      return;
    case tkEnumeration:
      AddItemElement(arrayElement, itemTag).SetText(Utf16ToUtf8(EnumToText(FShape.Elem, item)));
      return;
    default: {
      // Working space for the translator, declared outside the call so that it is still alive
      // while SetText reads the text.
      std::string scratch;
      AddItemElement(arrayElement, itemTag)
          .SetText(TypeTranslator().NativeToUtf8(FShape.Elem, item, scratch));
      return;
    }
    }
  }

  TXmlNode AddItemElement(TXmlNode arrayElement, std::string_view itemTag) const {
    return FDocument ? arrayElement.AddChild(itemTag) : arrayElement.AddChild(itemTag, {}, false);
  }

  const TSOAPDomConv &FConv;
  TSOAPConvState &FState;
  TXmlNode FRoot;
  TArrayShape FShape;
  std::string FElemNs;
  std::string FElemName;
  bool FDocument = false;
};

void TSOAPDomConv::WriteDynArray(TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                                 std::string_view name, const void *array, PTypeInfo type,
                                 bool inlineItems) const {
  TNestingGuard nesting;
  const TArrayWriter writer(*this, state, root, type);
  const int dims = writer.Shape().Dims;
  const PTypeInfo elem = writer.Shape().Elem;
  const std::vector<std::size_t> sizes = FirstPathSizes(array, type, dims);
  // Jagged arrays, byte items, untyped output and arrays of arrays in documents go level by
  // level; the rest as one element holding every item.
  const bool empty = sizes[0] == 0;
  const bool nested = !empty && (!IsRectangular(array, type, dims, sizes) ||
                                 (state.Options.Contains(soDocument) && dims >= 2) ||
                                 IsByteOrdinal(elem) || state.Options.Contains(soSendUntyped));
  if (nested) {
    writer.WriteNested(parent, name, array, type, dims);
    return;
  }
  // No bytes in an MTOM reply: an empty base64Binary, which MTOM clients read as no bytes (the
  // empty array skiff1 writes elsewhere is refused by some of them).
  if (empty && dims == 1 && IsByteOrdinal(elem) && state.XopThreshold >= 0 && !inlineItems) {
    TXmlNode element = state.Options.Contains(soDocument) ? parent.AddChild(name)
                                                          : parent.AddChild(name, {}, false);
    SetTypeAttribute(state, root, element, XmlSchemaNamespace, "base64Binary");
    return;
  }
  TXmlNode element = inlineItems ? parent : writer.AddArrayElement(parent, name, sizes);
  writer.WriteFlat(element, array, type, dims);
  if (!inlineItems && state.Options.Contains(soDontSendEmptyNodes) && !element.HasChildNodes())
    element.Parent().RemoveChild(element);
}

// ---- Reading arrays ---------------------------------------------------------------------------

namespace {

// Decides whether the content for a byte array is one Base64 text. No declared type counts as
// Base64; "base64Binary" is accepted in any namespace, "base64" only in the SOAP encoding one.
// With any other declared type the bytes are read as separate item elements.
bool DeclaresBase64(bool declared, const std::string &typeNamespace, const std::string &typeName) {
  return !declared || typeName == "base64Binary" ||
         (typeName == "base64" && typeNamespace == SoapEncodingNamespace);
}

std::int64_t SaturatingProduct(const std::vector<std::int64_t> &sizes, std::size_t count) {
  constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max();
  std::int64_t product = 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int64_t size = std::max<std::int64_t>(sizes[i], 0);
    if (size == 0)
      return 0;
    // Tests by division before multiplying, since overflow of a signed integer is undefined. For
    // 10000000000 times 10000000000, limit / size is 922337203, which is less than the product so
    // far, so the result stays at the limit.
    product = product > limit / size ? limit : product * size;
  }
  return product;
}

} // namespace

void TSOAPDomConv::ReadDynArray(TSOAPConvState &state, void *array, PTypeInfo type,
                                TXmlNode element, TXmlNode root) const {
  TNestingGuard nesting;
  const TArrayShape shape = ShapeOf(type);

  auto readItem = [&](TXmlNode child, void *slot) {
    const TXmlNode resolved = ResolveHref(state, root, child, nullptr);
    CheckHrefResolved(child, resolved);
    switch (shape.Elem->Kind) {
    case tkClass: {
      TObject *&ref = *static_cast<TObject **>(slot);
      ref = ReadObject(state, root, resolved, ref, shape.Elem->Class);
      return;
    }
    case tkVariant:
      ReadVariantItem(state, resolved, false, *static_cast<TVariant *>(slot));
      return;
    default:
      state.ChargeText(resolved.Text());
      TypeTranslator().TextToNative(shape.Elem, resolved.Text(), false, slot);
      return;
    }
  };

  // Reads one level; `dims` dimensions are left, `descIndex` is the descriptor for this level.
  auto readLevel = [&](auto &self, TXmlNode levelElement, void *levelArray, PTypeInfo levelType,
                       int dims, const TSOAPArrayDesc &desc, std::size_t descIndex) -> void {
    TNestingGuard levelNesting;
    levelType->Array->SetLength(levelArray, 0);
    if (dims == 1 && IsByteOrdinal(shape.Elem)) {
      if (ReadXopByteArray(state, levelElement, levelArray, levelType))
        return;
      std::string typeNamespace;
      std::string typeName;
      const bool declared = ReadTypeAttribute(state, levelElement, typeNamespace, typeName);
      if (DeclaresBase64(declared, typeNamespace, typeName)) {
        state.ChargeDecoded(levelElement.Text().size() / 4 * 3);
        const std::vector<std::uint8_t> bytes = Base64Decode(levelElement.Text());
        levelType->Array->SetLength(levelArray, bytes.size());
        if (!bytes.empty())
          std::memcpy(levelType->Array->Element(levelArray, 0), bytes.data(), bytes.size());
        return;
      }
    }
    const std::vector<TXmlNode> children = ElementChildren(levelElement);
    if (dims >= 2 && descIndex < desc.size() && desc[descIndex].MultiDimensional) {
      const std::vector<std::int64_t> &sizes = desc[descIndex].Dims;
      const std::size_t levels = std::min(sizes.size(), static_cast<std::size_t>(dims));
      // Checked before anything is allocated, so a declared size cannot outgrow the request.
      if (SaturatingProduct(sizes, levels) > static_cast<std::int64_t>(children.size()))
        throw ESOAPDomConvertError(Format(MsgTooManyElements, levelElement.Xml()));
      std::size_t next = 0;
      auto fill = [&](auto &fillSelf, void *at, PTypeInfo atType, std::size_t level) -> void {
        const auto length = static_cast<std::size_t>(std::max<std::int64_t>(sizes[level], 0));
        state.ChargeDecoded(length * atType->ElSize);
        atType->Array->SetLength(at, length);
        for (std::size_t i = 0; i < length; ++i) {
          void *item = atType->Array->Element(at, i);
          if (level + 1 < levels) {
            fillSelf(fillSelf, item, atType->ElType2(), level + 1);
          } else if (static_cast<std::size_t>(dims) > levels) {
            const TXmlNode child = children[next++];
            const TXmlNode resolved = ResolveHref(state, root, child, nullptr);
            CheckHrefResolved(child, resolved);
            self(self, resolved, item, atType->ElType2(), dims - static_cast<int>(levels), desc,
                 descIndex + 1);
          } else {
            readItem(children[next++], item);
          }
        }
      };
      fill(fill, levelArray, levelType, 0);
      return;
    }
    state.ChargeDecoded(children.size() * levelType->ElSize);
    levelType->Array->SetLength(levelArray, children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      void *item = levelType->Array->Element(levelArray, i);
      if (dims >= 2) {
        const TXmlNode resolved = ResolveHref(state, root, children[i], nullptr);
        CheckHrefResolved(children[i], resolved);
        self(self, resolved, item, levelType->ElType2(), dims - 1, desc, descIndex + 1);
      } else {
        readItem(children[i], item);
      }
    }
  };

  TSOAPArrayDesc desc;
  if (const TXmlAttr arrayType = element.AttributeNS(SoapEncodingNamespace, "arrayType")) {
    const std::string_view text = arrayType.Value();
    const std::size_t bracket = text.find('[');
    if (bracket != std::string_view::npos)
      desc = ParseArrayDesc(text.substr(bracket));
  }
  readLevel(readLevel, element, array, type, shape.Dims, desc, 0);
}

// ---- Writing variants -------------------------------------------------------------------------

std::string VariantScalarText(const TVariant &value, TXmlTypeName &xmlType) {
  const PTypeInfo type = TypeRegistry().TypeOfVariant(value);
  xmlType = XmlTypeOrRaise(type);
  std::u16string text;
  switch (value.VarType() & varTypeMask) {
  case varDate:
    text = FormatXmlDateTime(TDateTime{value.RealValue()});
    break;
  case varSingle:
    text = FormatXmlSingle(static_cast<float>(value.RealValue()));
    break;
  case varDouble:
    text = FormatXmlFloat(value.RealValue());
    break;
  case varCurrency:
    text = FormatXmlCurrency(value.CurrencyValue());
    break;
  case varBoolean:
    text = value.BoolValue() ? u"true" : u"false";
    break;
  case varOleStr:
  case varDecimal:
  case varXSDate:
  case varXSTime:
  case varXSDuration:
  case varXSHexBinary:
    text = value.OleStrValue();
    break;
  case varString:
    text = Utf8ToUtf16(value.StringValue());
    break;
  default:
    text = FormatXmlInt(value.IntValue());
    break;
  }
  return Utf16ToUtf8(text);
}

void TSOAPDomConv::WriteVariantElement(TSOAPConvState &state, TXmlNode root, TXmlNode parent,
                                       std::string_view name, const TVariant &value) const {
  TNestingGuard nesting;
  if (value.IsNull() || value.IsEmpty()) {
    WriteNilElement(parent, name);
    return;
  }
  if (value.IsArray()) {
    const TVarArray &array = value.Array();
    if (array.ElemType() == varByte) {
      std::vector<std::uint8_t> bytes = array.Bytes();
      const int dims = array.DimCount();
      if (dims > 0) {
        const int last = array.HighBound(dims) - array.LowBound(dims) + 1;
        bytes.resize(std::min(bytes.size(), static_cast<std::size_t>(std::max(last, 0))));
      }
      if (XopWanted(state, bytes.size())) {
        TXmlNode element = state.Options.Contains(soDocument) ? parent.AddChild(name)
                                                              : parent.AddChild(name, {}, false);
        SetTypeAttribute(state, root, element, XmlSchemaNamespace, "base64Binary");
        WriteXopBytes(element, std::string(bytes.begin(), bytes.end()), *state.Attachments);
        return;
      }
      WriteScalarElement(state, root, parent, name, XmlSchemaNamespace, "base64Binary",
                         Base64Encode(bytes));
      return;
    }
    // An array without elements is written as an empty element rather than failing. The type
    // code goes on first so nested arrays find the namespace declared above them.
    TXmlNode element = parent.AddChild(name);
    if (!array.Items().empty())
      element.SetAttributeNS("VarArrayType", TypesNamespace(), std::to_string(value.VarType()));
    for (const TVariant &item : array.Items())
      WriteVariantElement(state, root, element, "V", item);
    return;
  }

  TXmlTypeName xmlType;
  const std::string text = VariantScalarText(value, xmlType);
  WriteScalarElement(state, root, parent, name, Utf16ToUtf8(xmlType.Namespace),
                     Utf16ToUtf8(xmlType.Name), text);
}

// ---- Reading variants -------------------------------------------------------------------------

namespace {

// The native type an element's declared type selects for a variant; UTF-16 text without one.
PTypeInfo VariantNativeType(const TSOAPDomConv &conv, const TSOAPConvState &state, TXmlNode element,
                            bool (TSOAPDomConv::*readType)(const TSOAPConvState &, TXmlNode,
                                                           std::string &, std::string &) const) {
  // The reader arrives as a member pointer because ReadTypeAttribute is protected: this free
  // function may not name it, but the members calling it may. A missing, unknown or variant type
  // all end at UTF-16 text, so such content is kept as text.
  std::string typeNamespace;
  std::string typeName;
  if ((conv.*readType)(state, element, typeNamespace, typeName))
    if (PTypeInfo type =
            TypeRegistry().InfoForXml(Utf8ToUtf16(typeNamespace), Utf8ToUtf16(typeName)))
      if (type->Kind != tkVariant) // anyType names no narrower type: the text is the value
        return type;
  return TypeInfoOf<std::u16string>();
}

} // namespace

void TSOAPDomConv::ReadVariantElement(const TSOAPConvState &state, TXmlNode element,
                                      TVariant &value) const {
  if (const TXmlNode include = state.XopRequest ? XopIncludeOf(element) : TXmlNode()) {
    std::vector<std::uint8_t> bytes =
        ReadXopPartBytes(ResolveXopInclude(include, *state.Attachments, state.XopTaken));
    state.ChargeDecoded(bytes.size());
    value = TVariant::ByteArray(bytes);
    return;
  }
  const TXmlNode first = element.FirstChild();
  const bool firstIsTextElement = first && first.IsElement() && first.FirstChild() &&
                                  !first.FirstChild().NextSibling() &&
                                  first.FirstChild().NodeType() == ntText;
  if (CountElementChildren(element) > 1 || HasVarArrayType(element) || firstIsTextElement) {
    value = ReadVariantArray(state, element);
    return;
  }
  const PTypeInfo type = VariantNativeType(*this, state, element, &TSOAPDomConv::ReadTypeAttribute);
  const std::u16string text = Utf8ToUtf16(ValueText(element));
  state.ChargeDecoded(text.size() * sizeof(char16_t));
  if (IsDateTimeType(type))
    value = TVariant(ParseXmlDateTime(text));
  else
    TypeTranslator().TextToVariantBasic(type, text, value);
}

TVariant TSOAPDomConv::ReadVariantArray(const TSOAPConvState &state, TXmlNode element) const {
  TNestingGuard nesting;
  const std::size_t count = CountElementChildren(element);
  if (count == 0)
    return TVariant::Null();
  // Charged as variants even while packed: whoever reads the items unpacks them.
  state.ChargeDecoded(count * sizeof(TVariant) + sizeof(TVarArray));
  // Items are kept as packed integers while every one so far is a varInteger, the common shape
  // of a large array; the first other item turns the array into variants.
  std::vector<std::int32_t> integers;
  TVariant result;
  std::vector<TVariant> *items = nullptr;
  std::size_t k = 0;
  for (TXmlNode child = element.FirstElementChild(); child;
       child = child.NextElementSibling(), ++k) {
    TVariant scratch;
    TVariant &item = items != nullptr ? (*items)[k] : scratch;
    if (HasVarArrayType(child) || CountElementChildren(child) >= 2) {
      item = ReadVariantArray(state, child);
    } else if (IsNilElement(child)) {
      item = TVariant::Null();
    } else {
      const PTypeInfo type =
          VariantNativeType(*this, state, child, &TSOAPDomConv::ReadTypeAttribute);
      const std::u16string text = Utf8ToUtf16(child.Text());
      state.ChargeDecoded(text.size() * sizeof(char16_t));
      if (IsDateTimeType(type))
        item = TVariant(ParseXmlDateTime(text));
      else
        TypeTranslator().TextToVariant(type, text, item);
    }
    if (items == nullptr) {
      if (item.VarType() == varInteger) {
        if (integers.empty())
          integers.reserve(count);
        integers.push_back(static_cast<std::int32_t>(item.IntValue()));
        continue;
      }
      result = TVariant::CreateArray({{0, static_cast<int>(count) - 1}}, varVariant);
      items = &result.Array().Items();
      for (std::size_t i = 0; i < integers.size(); ++i)
        (*items)[i] = TVariant(integers[i]);
      std::vector<std::int32_t>().swap(integers);
      (*items)[k] = std::move(scratch);
    }
  }
  if (items != nullptr)
    return result;
  return TVariant::IntegerItems(std::move(integers));
}

void TSOAPDomConv::ReadVariantItem(const TSOAPConvState &state, TXmlNode element, bool isProperty,
                                   TVariant &value) const {
  if (element.ChildCount() >= 2) {
    value = ReadVariantArray(state, element);
    return;
  }
  if (isProperty && IsNilElement(element)) {
    value = TVariant::Null();
    return;
  }
  const PTypeInfo type = VariantNativeType(*this, state, element, &TSOAPDomConv::ReadTypeAttribute);
  const std::u16string text =
      Utf8ToUtf16(isProperty ? std::string(element.Text()) : ValueText(element));
  state.ChargeDecoded(text.size() * sizeof(char16_t));
  if (IsDateTimeType(type))
    value = TVariant(ParseXmlDateTime(text));
  else
    TypeTranslator().TextToVariant(type, text, value);
}

} // namespace skiff
