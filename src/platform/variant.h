#pragma once
// Tagged values compatible with OLE automation variants, including variant arrays with
// per-dimension bounds, and the automation value types they carry.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <skiff/platform/exception.h>
#include <skiff/platform/interface.h>

namespace skiff {

// Days since 1899-12-30, fraction = time of day.
struct TDateTime {
  double Value = 0;
  friend bool operator==(const TDateTime &, const TDateTime &) = default;
};
// Fixed point with four decimals: 1.5 is stored as 15000.
struct TCurrency {
  std::int64_t Value = 0;
  friend bool operator==(const TCurrency &, const TCurrency &) = default;
};
// A float type whose values are whole 64-bit numbers.
struct TComp {
  std::int64_t Value = 0;
  friend bool operator==(const TComp &, const TComp &) = default;
};

using TVarType = std::uint16_t;
enum : TVarType {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,
  varDispatch = 9,
  varError = 10,
  varBoolean = 11,
  varVariant = 12,
  varUnknown = 13,
  // A decimal number of any precision, held as its text (OleStrValue).
  varDecimal = 14,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varString = 256,
  // Values of XML Schema types that no automation type holds exactly, held as their text
  // (OleStrValue), so that they are written back with their type and text.
  varXSDate = 0x0110,
  varXSTime = 0x0111,
  varXSDuration = 0x0112,
  varXSHexBinary = 0x0113,
  varTypeMask = 0x0FFF,
  varArray = 0x2000,
  varByRef = 0x4000,
};

// Wrong variant type for an operation, or an array index outside the bounds.
class EVariantError : public Exception {
public:
  using Exception::Exception;
};

class TVarArray;

class TVariant {
public:
  TVariant() = default;
  TVariant(bool v) : FType(varBoolean), FValue(std::int64_t{v}) {}
  TVariant(std::int8_t v) : FType(varShortInt), FValue(std::int64_t{v}) {}
  TVariant(std::uint8_t v) : FType(varByte), FValue(std::int64_t{v}) {}
  TVariant(std::int16_t v) : FType(varSmallint), FValue(std::int64_t{v}) {}
  TVariant(std::uint16_t v) : FType(varWord), FValue(std::int64_t{v}) {}
  TVariant(std::int32_t v) : FType(varInteger), FValue(std::int64_t{v}) {}
  TVariant(std::uint32_t v) : FType(varLongWord), FValue(std::int64_t{v}) {}
  TVariant(std::int64_t v) : FType(varInt64), FValue(v) {}
  TVariant(float v) : FType(varSingle), FValue(double{v}) {}
  TVariant(double v) : FType(varDouble), FValue(v) {}
  TVariant(TCurrency v) : FType(varCurrency), FValue(v.Value) {}
  TVariant(TDateTime v) : FType(varDate), FValue(v.Value) {}
  TVariant(std::string v) : FType(varString), FValue(std::move(v)) {}
  TVariant(const char *v) : TVariant(std::string(v)) {}
  TVariant(std::u16string v) : FType(varOleStr), FValue(std::move(v)) {}
  TVariant(const char16_t *v) : TVariant(std::u16string(v)) {}

  static TVariant Null();
  // A variant of one of the text-held types: varDecimal, varXSDate, varXSTime, varXSDuration,
  // varXSHexBinary (the text is not checked here).
  static TVariant TypedText(TVarType type, std::u16string text);
  static TVariant Error(std::int32_t code);
  // varDispatch when `dispatch`, else varUnknown; holds a reference.
  static TVariant Interface(IInterface *intf, bool dispatch = false);
  // bounds: one (low, high) pair per dimension; every element starts as the empty value of
  // elemType (varVariant elements start Empty).
  static TVariant CreateArray(std::span<const std::pair<int, int>> bounds, TVarType elemType);
  static TVariant CreateArray(std::initializer_list<std::pair<int, int>> bounds,
                              TVarType elemType) {
    return CreateArray(std::span<const std::pair<int, int>>(bounds.begin(), bounds.size()),
                       elemType);
  }
  // A one-dimensional varByte array, bounds 0..size-1.
  static TVariant ByteArray(std::span<const std::uint8_t> bytes);
  // A one-dimensional array of variants, bounds 0..size-1, each the varInteger of its value; held
  // as 4 bytes a value until an element is reached.
  static TVariant IntegerItems(std::vector<std::int32_t> values);

  TVarType VarType() const noexcept { return FType; }
  bool IsEmpty() const noexcept { return FType == varEmpty; }
  bool IsNull() const noexcept { return FType == varNull; }
  bool IsArray() const noexcept { return (FType & varArray) != 0; }

  // Raw values by storage; each throws EVariantError "Invalid variant type conversion" when the
  // variant holds another kind of value.
  // Integer types, varBoolean (0 or 1) and varError.
  std::int64_t IntValue() const;
  bool BoolValue() const;
  // varSingle, varDouble, varDate.
  double RealValue() const;
  TCurrency CurrencyValue() const;
  const std::string &StringValue() const; // varString
  // varOleStr and the text-held types.
  const std::u16string &OleStrValue() const;
  IInterface *InterfaceValue() const; // varDispatch, varUnknown
  const TVarArray &Array() const;
  TVarArray &Array();

  friend bool operator==(const TVariant &a, const TVariant &b);

private:
  // Deep-copying holder: variant arrays copy with the variant, as automation variants do.
  class TArrayBox {
  public:
    explicit TArrayBox(std::unique_ptr<TVarArray> p);
    TArrayBox(const TArrayBox &other);
    TArrayBox(TArrayBox &&) noexcept;
    TArrayBox &operator=(const TArrayBox &other);
    TArrayBox &operator=(TArrayBox &&) noexcept;
    ~TArrayBox();
    TVarArray *Get() const noexcept { return FPtr.get(); }

  private:
    std::unique_ptr<TVarArray> FPtr;
  };

  TVarType FType = varEmpty;
  // Integers, booleans, error codes and currency share the int64; single, double and date the
  // double.
  std::variant<std::monostate, std::int64_t, double, std::string, std::u16string, TRef<IInterface>,
               TArrayBox>
      FValue;
};

// Dimension bounds of a variant array.
struct TVarBound {
  int LowBound = 0;
  int HighBound = -1;
  friend bool operator==(const TVarBound &, const TVarBound &) = default;
};

// The elements of a variant array, row-major (last index fastest). A byte array made from bytes
// keeps them packed, a byte each, until an element is reached as a variant (then each becomes
// one); Bytes and ElementCount never unpack. A few integer items are held inside the array itself,
// and so are the bounds of one dimension: a small array costs one block. Like any variant, an
// array is not for several threads at once.
class TVarArray {
public:
  TVarArray(TVarType elemType, std::vector<TVarBound> bounds);
  // A one-dimensional varByte array of `bytes`, bounds 0..size-1, held packed.
  explicit TVarArray(std::vector<std::uint8_t> bytes);
  // A one-dimensional varVariant array of varInteger items, bounds 0..size-1, held packed.
  explicit TVarArray(std::vector<std::int32_t> integers);
  TVarArray(const TVarArray &other);
  TVarArray &operator=(const TVarArray &other);
  TVarArray(TVarArray &&) noexcept = default;
  TVarArray &operator=(TVarArray &&) noexcept = default;
  ~TVarArray();

  TVarType ElemType() const noexcept { return FElemType; }
  int DimCount() const noexcept { return FDimCount; }
  // Dimensions are numbered from 1; a dimension outside the array throws EVariantError.
  int LowBound(int dim) const;
  int HighBound(int dim) const;
  std::span<const TVarBound> Bounds() const noexcept {
    return {FBounds ? FBounds.get() : &FBound, static_cast<std::size_t>(FDimCount)};
  }
  std::size_t ElementCount() const noexcept;

  // One index per dimension; an index outside its bounds throws EVariantError
  // "Variant or safe array index out of bounds".
  const TVariant &Get(std::span<const int> indices) const;
  TVariant &At(std::span<const int> indices);
  void Put(std::span<const int> indices, TVariant value) { At(indices) = std::move(value); }
  const TVariant &Get(std::initializer_list<int> indices) const {
    return Get(std::span<const int>(indices.begin(), indices.size()));
  }
  void Put(std::initializer_list<int> indices, TVariant value) {
    Put(std::span<const int>(indices.begin(), indices.size()), std::move(value));
  }
  // Row-major walk over all elements.
  std::vector<TVariant> &Items() { return Unpacked(); }
  const std::vector<TVariant> &Items() const { return Unpacked(); }
  // The element values as bytes (for varByte arrays).
  std::vector<std::uint8_t> Bytes() const;

  friend bool operator==(const TVarArray &a, const TVarArray &b);

private:
  // As many values as a vector's own size holds.
  static constexpr std::size_t FewIntegers = 6;
  using TFewIntegers = std::array<std::int32_t, FewIntegers>;

  std::size_t FlatIndex(std::span<const int> indices) const;
  std::vector<TVariant> &Unpacked() const;
  bool HoldsIntegers() const noexcept;
  std::span<const std::int32_t> Integers() const noexcept; // when HoldsIntegers

  TVarType FElemType;
  int FDimCount = 0;
  TVarBound FBound;                     // the dimension of a one-dimensional array
  std::unique_ptr<TVarBound[]> FBounds; // every dimension, when there are several
  // The elements as variants, or a byte array's bytes, or the values of varInteger items (the
  // few of a small array inline, their count from the bound).
  mutable std::variant<std::vector<TVariant>, std::vector<std::uint8_t>, std::vector<std::int32_t>,
                       TFewIntegers>
      FStore;
};

// The variant type used by automation interfaces: the same value with a type of its own, so
// that it has its own type descriptor.
class OleVariant : public TVariant {
public:
  using TVariant::TVariant;
  OleVariant() = default;
  OleVariant(const TVariant &v) : TVariant(v) {}
  OleVariant(TVariant &&v) : TVariant(std::move(v)) {}
};

} // namespace skiff
