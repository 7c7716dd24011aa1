#include <skiff/platform/variant.h>

#include <algorithm>

namespace skiff {

namespace {
constexpr std::string_view MsgInvalidConversion = "Invalid variant type conversion";
constexpr std::string_view MsgBadIndex = "Variant or safe array index out of bounds";

// The noreturn mark lets IntValue end its default case with this call and no return value.
[[noreturn]] void InvalidConversion() { throw EVariantError(std::string(MsgInvalidConversion)); }

// The value an element of a fresh typed array starts with.
TVariant EmptyOf(TVarType type) {
  switch (type) {
  case varSmallint:
    return TVariant(std::int16_t{0});
  case varInteger:
    return TVariant(std::int32_t{0});
  case varSingle:
    return TVariant(0.0f);
  case varDouble:
    return TVariant(0.0);
  case varCurrency:
    return TVariant(TCurrency{});
  case varDate:
    return TVariant(TDateTime{});
  case varOleStr:
    return TVariant(std::u16string());
  case varError:
    // Goes through the factory because the int32 constructor would tag the zero as varInteger.
    return TVariant::Error(0);
  case varBoolean:
    return TVariant(false);
  case varShortInt:
    return TVariant(std::int8_t{0});
  case varByte:
    return TVariant(std::uint8_t{0});
  case varWord:
    return TVariant(std::uint16_t{0});
  case varLongWord:
    return TVariant(std::uint32_t{0});
  case varInt64:
    return TVariant(std::int64_t{0});
  case varString:
    return TVariant(std::string());
  default:
    // Covers varVariant, and also the interface and text-held types, whose elements start Empty
    // rather than carrying the array's element type.
    return TVariant();
  }
}
} // namespace

TVariant::TArrayBox::TArrayBox(std::unique_ptr<TVarArray> p) : FPtr(std::move(p)) {}
TVariant::TArrayBox::TArrayBox(const TArrayBox &other)
    : FPtr(other.FPtr ? std::make_unique<TVarArray>(*other.FPtr) : nullptr) {}
// Moving leaves a null box while the source variant keeps its array tag, so a moved-from array
// variant must be assigned again before Array() is called on it.
TVariant::TArrayBox::TArrayBox(TArrayBox &&) noexcept = default;
TVariant::TArrayBox &TVariant::TArrayBox::operator=(const TArrayBox &other) {
  // The check spares a needless deep copy. The new array is complete before the old one is
  // released, so a copy that throws leaves this box as it was.
  if (this != &other)
    FPtr = other.FPtr ? std::make_unique<TVarArray>(*other.FPtr) : nullptr;
  return *this;
}
TVariant::TArrayBox &TVariant::TArrayBox::operator=(TArrayBox &&) noexcept = default;
TVariant::TArrayBox::~TArrayBox() = default;

TVariant TVariant::Null() {
  TVariant v;
  v.FType = varNull;
  return v;
}

TVariant TVariant::Error(std::int32_t code) {
  TVariant v;
  v.FType = varError;
  v.FValue = std::int64_t{code};
  return v;
}

TVariant TVariant::Interface(IInterface *intf, bool dispatch) {
  TVariant v;
  v.FType = dispatch ? varDispatch : varUnknown;
  v.FValue = TRef<IInterface>(intf);
  return v;
}

TVariant TVariant::CreateArray(std::span<const std::pair<int, int>> bounds, TVarType elemType) {
  std::vector<TVarBound> b;
  for (const auto &[low, high] : bounds)
    b.push_back(TVarBound{low, high});
  TVariant v;
  // The mask strips flag bits such as varByRef from the element type before varArray is added:
  // varByte (17, 0x11) gives the tag 0x2011.
  v.FType = static_cast<TVarType>(varArray | (elemType & varTypeMask));
  v.FValue = TArrayBox(std::make_unique<TVarArray>(elemType & varTypeMask, std::move(b)));
  return v;
}

TVariant TVariant::ByteArray(std::span<const std::uint8_t> bytes) {
  TVariant v;
  v.FType = varArray | varByte;
  v.FValue =
      TArrayBox(std::make_unique<TVarArray>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  return v;
}

TVariant TVariant::IntegerItems(std::vector<std::int32_t> values) {
  TVariant v;
  v.FType = varArray | varVariant;
  v.FValue = TArrayBox(std::make_unique<TVarArray>(std::move(values)));
  return v;
}

std::int64_t TVariant::IntValue() const {
  // varCurrency also sits in the int64 but is left out, since its raw number is scaled: 1.5 would
  // read as 15000.
  switch (FType) {
  case varSmallint:
  case varInteger:
  case varError:
  case varBoolean:
  case varShortInt:
  case varByte:
  case varWord:
  case varLongWord:
  case varInt64:
    return std::get<std::int64_t>(FValue);
  default:
    InvalidConversion();
  }
}

bool TVariant::BoolValue() const {
  if (FType != varBoolean)
    InvalidConversion();
  return std::get<std::int64_t>(FValue) != 0;
}

double TVariant::RealValue() const {
  if (FType != varSingle && FType != varDouble && FType != varDate)
    InvalidConversion();
  return std::get<double>(FValue);
}

TCurrency TVariant::CurrencyValue() const {
  if (FType != varCurrency)
    InvalidConversion();
  return TCurrency{std::get<std::int64_t>(FValue)};
}

const std::string &TVariant::StringValue() const {
  if (FType != varString)
    InvalidConversion();
  return std::get<std::string>(FValue);
}

TVariant TVariant::TypedText(TVarType type, std::u16string text) {
  // The constructor tags the text varOleStr and the next line replaces the tag. The type must be a
  // text-held one, or tag and storage would disagree and the other readers would fail in std::get.
  TVariant v(std::move(text));
  v.FType = type;
  return v;
}

const std::u16string &TVariant::OleStrValue() const {
  // Tests the storage instead of the tag, so varOleStr, varDecimal and the XML Schema types all
  // pass without being listed.
  if (!std::holds_alternative<std::u16string>(FValue) || IsArray())
    InvalidConversion();
  return std::get<std::u16string>(FValue);
}

IInterface *TVariant::InterfaceValue() const {
  if (FType != varDispatch && FType != varUnknown)
    InvalidConversion();
  return std::get<TRef<IInterface>>(FValue).Get();
}

const TVarArray &TVariant::Array() const {
  if (!IsArray())
    InvalidConversion();
  return *std::get<TArrayBox>(FValue).Get();
}

TVarArray &TVariant::Array() {
  if (!IsArray())
    InvalidConversion();
  return *std::get<TArrayBox>(FValue).Get();
}

bool operator==(const TVariant &a, const TVariant &b) {
  // Tags must match exactly, so a varInteger 1 and a varInt64 1 are unequal.
  if (a.FType != b.FType)
    return false;
  if (a.IsArray())
    return a.Array() == b.Array();
  // Interfaces are equal only when both hold the same pointer.
  if (a.FType == varDispatch || a.FType == varUnknown)
    return a.InterfaceValue() == b.InterfaceValue();
  return a.FValue.index() == b.FValue.index() &&
         std::visit(
             [&](const auto &x) {
               using T = std::decay_t<decltype(x)>;
               // The visitor is instantiated for each storage kind, so this branch must be
               // discarded at compile time: the array box has no operator== to call.
               if constexpr (std::is_same_v<T, TVariant::TArrayBox> ||
                             std::is_same_v<T, TRef<IInterface>>)
                 return false; // handled above
               else
                 return x == std::get<T>(b.FValue);
             },
             a.FValue);
}

TVarArray::TVarArray(TVarType elemType, std::vector<TVarBound> bounds)
    : FElemType(elemType), FDimCount(static_cast<int>(bounds.size())) {
  std::size_t count = bounds.empty() ? 0 : 1;
  for (const TVarBound &b : bounds)
    count *= b.HighBound >= b.LowBound ? static_cast<std::size_t>(b.HighBound - b.LowBound + 1) : 0;
  if (bounds.size() == 1) {
    FBound = bounds[0];
  } else if (bounds.size() > 1) {
    FBounds = std::make_unique<TVarBound[]>(bounds.size());
    std::copy(bounds.begin(), bounds.end(), FBounds.get());
  }
  FStore.emplace<std::vector<TVariant>>(count, EmptyOf(elemType));
}

TVarArray::TVarArray(std::vector<std::uint8_t> bytes)
    : FElemType(varByte), FDimCount(1), FBound{0, static_cast<int>(bytes.size()) - 1},
      FStore(std::move(bytes)) {}

TVarArray::TVarArray(std::vector<std::int32_t> integers)
    : FElemType(varVariant), FDimCount(1), FBound{0, static_cast<int>(integers.size()) - 1} {
  if (integers.size() <= FewIntegers) {
    TFewIntegers few{};
    std::copy(integers.begin(), integers.end(), few.begin());
    FStore = few;
  } else {
    FStore = std::move(integers);
  }
}

TVarArray::TVarArray(const TVarArray &other)
    : FElemType(other.FElemType), FDimCount(other.FDimCount), FBound(other.FBound),
      FStore(other.FStore) {
  if (other.FBounds) {
    FBounds = std::make_unique<TVarBound[]>(static_cast<std::size_t>(FDimCount));
    std::copy_n(other.FBounds.get(), FDimCount, FBounds.get());
  }
}

TVarArray &TVarArray::operator=(const TVarArray &other) {
  if (this != &other)
    *this = TVarArray(other);
  return *this;
}

TVarArray::~TVarArray() = default;

bool TVarArray::HoldsIntegers() const noexcept {
  return std::holds_alternative<std::vector<std::int32_t>>(FStore) ||
         std::holds_alternative<TFewIntegers>(FStore);
}

std::span<const std::int32_t> TVarArray::Integers() const noexcept {
  if (const auto *few = std::get_if<TFewIntegers>(&FStore))
    return std::span<const std::int32_t>(few->data(), ElementCount());
  return std::get<std::vector<std::int32_t>>(FStore);
}

std::size_t TVarArray::ElementCount() const noexcept {
  if (std::holds_alternative<TFewIntegers>(FStore))
    return static_cast<std::size_t>(FBound.HighBound + 1);
  return std::visit([](const auto &store) { return store.size(); }, FStore);
}

namespace {

// Variants of packed values.
template <class T> std::vector<TVariant> UnpackedItems(std::span<const T> packed) {
  std::vector<TVariant> items;
  items.reserve(packed.size());
  for (const T value : packed) {
    // Through a named value: GCC 12 at -O3 takes the moved-from temporary's string for unset.
    const TVariant item(value);
    items.push_back(item);
  }
  return items;
}

} // namespace

std::vector<TVariant> &TVarArray::Unpacked() const {
  if (auto *items = std::get_if<std::vector<TVariant>>(&FStore))
    return *items;
  // The packed store goes when the variants replace it.
  if (const auto *bytes = std::get_if<std::vector<std::uint8_t>>(&FStore))
    FStore = UnpackedItems(std::span<const std::uint8_t>(*bytes));
  else
    FStore = UnpackedItems(Integers());
  return std::get<std::vector<TVariant>>(FStore);
}

bool operator==(const TVarArray &a, const TVarArray &b) {
  if (a.FElemType != b.FElemType || !std::ranges::equal(a.Bounds(), b.Bounds()))
    return false;
  if (a.HoldsIntegers() && b.HoldsIntegers())
    return std::ranges::equal(a.Integers(), b.Integers());
  const bool aBytes = std::holds_alternative<std::vector<std::uint8_t>>(a.FStore);
  const bool bBytes = std::holds_alternative<std::vector<std::uint8_t>>(b.FStore);
  if (aBytes || bBytes)
    return a.ElementCount() == b.ElementCount() && a.Bytes() == b.Bytes();
  return a.Unpacked() == b.Unpacked();
}

int TVarArray::LowBound(int dim) const {
  if (dim < 1 || dim > DimCount())
    throw EVariantError(std::string(MsgBadIndex));
  return Bounds()[static_cast<std::size_t>(dim - 1)].LowBound;
}

int TVarArray::HighBound(int dim) const {
  if (dim < 1 || dim > DimCount())
    throw EVariantError(std::string(MsgBadIndex));
  return Bounds()[static_cast<std::size_t>(dim - 1)].HighBound;
}

std::size_t TVarArray::FlatIndex(std::span<const int> indices) const {
  const std::span<const TVarBound> bounds = Bounds();
  if (indices.size() != bounds.size())
    throw EVariantError(std::string(MsgBadIndex));
  std::size_t flat = 0;
  for (std::size_t d = 0; d < bounds.size(); ++d) {
    const TVarBound &b = bounds[d];
    if (indices[d] < b.LowBound || indices[d] > b.HighBound)
      throw EVariantError(std::string(MsgBadIndex));
    flat = flat * static_cast<std::size_t>(b.HighBound - b.LowBound + 1) +
           static_cast<std::size_t>(indices[d] - b.LowBound);
  }
  return flat;
}

const TVariant &TVarArray::Get(std::span<const int> indices) const {
  const std::size_t flat = FlatIndex(indices);
  return Unpacked()[flat];
}

TVariant &TVarArray::At(std::span<const int> indices) {
  const std::size_t flat = FlatIndex(indices);
  return Unpacked()[flat];
}

std::vector<std::uint8_t> TVarArray::Bytes() const {
  if (const auto *bytes = std::get_if<std::vector<std::uint8_t>>(&FStore))
    return *bytes;
  const std::vector<TVariant> &items = Unpacked();
  std::vector<std::uint8_t> out;
  out.reserve(items.size());
  for (const TVariant &item : items)
    out.push_back(static_cast<std::uint8_t>(item.IntValue()));
  return out;
}

} // namespace skiff
