#pragma once
// Type descriptors: the static description of every type that crosses the wire and of every
// invokable interface. The SOAP machinery reads these instead of compiled glue. Descriptors
// live for the whole process and are compared by identity (PTypeInfo). How to declare them:
// docs/types.md.
//
// Descriptors refer to other types through getters (TTypeInfoGetter), so a descriptor can name
// a type that is declared later, or itself, without any order of initialisation.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <skiff/platform/dyn_array.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/guid.h>
#include <skiff/platform/interface.h>
#include <skiff/platform/set.h>
#include <skiff/platform/variant.h>

namespace skiff {

enum TTypeKind : std::uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray
};
// "Unknown", "Integer", ... "DynArray": the names messages print.
std::string_view TypeKindName(TTypeKind kind);
// Numbers, characters, enumerations and strings: the kinds whose value is one text.
bool IsScalarKind(TTypeKind kind) noexcept;

enum TOrdType : std::uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
enum TFloatType : std::uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };

enum CallingConvention : std::uint8_t { ccReg, ccCdecl, ccPascal, ccStdCall, ccSafeCall };
// "REGISTER", "CDECL", "PASCAL", "STDCALL", "SAFECALL"; other values print as their number.
std::string CallingConventionName(std::uint8_t cc);

enum TParamFlag : std::uint8_t { pfVar, pfConst, pfArray, pfAddress, pfReference, pfOut };
using TParamFlags = TSet<TParamFlag, 8>;

enum TMethodKind : std::uint8_t { mkProcedure, mkFunction };

enum TIntfFlag : std::uint8_t { ifHasGuid, ifDispInterface, ifDispatch };
using TIntfFlags = TSet<TIntfFlag, 8>;

struct TTypeInfo;
using PTypeInfo = const TTypeInfo *;
using TTypeInfoGetter = PTypeInfo (*)();

class TObject;
struct TClassInfo;
struct TIntfInfo;

// How a value of a type is held in native storage (argument slots, fields, array elements).
struct TValueOps {
  std::size_t Size = 0;
  std::size_t Align = 1;
  bool Trivial = true;                   // no destruction needed
  void (*Construct)(void *at) = nullptr; // default value
  void (*Destroy)(void *at) = nullptr;   // ends the value's life
  void (*Assign)(void *to, const void *from) = nullptr;
};

template <class T> constexpr TValueOps ValueOpsOf() {
  return TValueOps{
      sizeof(T),
      alignof(T),
      std::is_trivially_destructible_v<T>,
      [](void *at) { ::new (at) T(); },
      [](void *at) { static_cast<T *>(at)->~T(); },
      [](void *to, const void *from) { *static_cast<T *>(to) = *static_cast<const T *>(from); },
  };
}

// Run-time access to a dynamic array held in native storage.
struct TDynArrayOps {
  std::size_t (*Length)(const void *array);
  void (*SetLength)(void *array, std::size_t length);
  void *(*Element)(void *array, std::size_t index);
};

struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::string_view Name;
  // tkInteger, tkChar, tkEnumeration, tkWChar
  TOrdType OrdType = otSLong;
  std::int64_t MinValue = 0;
  std::int64_t MaxValue = 0;
  // tkEnumeration: the base type (the type itself for a declared enumeration) and the value
  // names in ordinal order.
  TTypeInfoGetter BaseType = nullptr;
  std::span<const std::string_view> EnumNames;
  // tkFloat
  TFloatType FloatType = ftDouble;
  // tkEnumeration, tkClass, tkInterface, tkDynArray
  std::string_view UnitName;
  // tkDynArray: ElType only when the element needs finalisation, ElType2 always (when the
  // element has a descriptor).
  std::size_t ElSize = 0;
  TTypeInfoGetter ElType = nullptr;
  TTypeInfoGetter ElType2 = nullptr;
  TVarType VarType = 0;
  const TDynArrayOps *Array = nullptr;
  const TClassInfo *Class = nullptr; // tkClass
  const TIntfInfo *Intf = nullptr;   // tkInterface
  TValueOps Value;
};

// ---- Descriptors by C++ type -------------------------------------------------------------

// The declaration macros (SKIFF_ENUM, SKIFF_DYNARRAY, SKIFF_INTERFACE, SKIFF_NO_TYPE_INFO)
// define a function SkiffTypeInfo(TTypeTag<T>) beside the type, in the type's own namespace,
// where argument-dependent lookup finds it; so they work in any namespace, the global one too.
template <class T> struct TTypeTag {};

// Specialised for the built-in wire types; any other type is found through its SkiffTypeInfo.
// A type without either cannot appear in a method or property declaration; SKIFF_NO_TYPE_INFO
// declares one that exists without a descriptor.
template <class T>
concept THasTypeInfo = requires {
  SkiffTypeInfo(TTypeTag<T>{});
};
template <class T> struct TIsStdVector : std::false_type {};
template <class E, class A> struct TIsStdVector<std::vector<E, A>> : std::true_type {};

template <class T> struct TTypeOf {
  static PTypeInfo Info() {
    static_assert(!TIsStdVector<T>::value,
                  "std::vector has no descriptor: declare the array as a dynamic array, "
                  "using TItems = skiff::TDynArray<TItem *, struct TItemsTag>; "
                  "SKIFF_DYNARRAY(TItems, \"unit\"); and use TItems");
    static_assert(TIsStdVector<T>::value || THasTypeInfo<T>,
                  "this type has no descriptor: declare it beside the type (SKIFF_CLASS, "
                  "SKIFF_ENUM, SKIFF_DYNARRAY, SKIFF_INTERFACE) or, for a type that never "
                  "crosses the wire, SKIFF_NO_TYPE_INFO");
    return SkiffTypeInfo(TTypeTag<T>{});
  }
};

template <class T> PTypeInfo TypeInfoOf() { return TTypeOf<T>::Info(); }

#define SKIFF_DECLARE_TYPE_INFO(T)                                                                 \
  template <> struct TTypeOf<T> { static PTypeInfo Info(); }

// An immutable text shared by reference count. A method declared to return one is published
// as returning a String, and lends its text to the call's answer instead of copying it: for a
// large value that many calls read. Copies share the text; changing the value means making a
// new one.
class TSharedText {
public:
  TSharedText() = default;
  TSharedText(std::string text) // NOLINT: a text converts as it is
      : FText(std::make_shared<const std::string>(std::move(text))) {}
  const std::string &Str() const noexcept { return FText ? *FText : Empty(); }
  operator const std::string &() const noexcept { return Str(); } // NOLINT
  // The shared text itself (null for an empty one made by default).
  const std::shared_ptr<const std::string> &Share() const noexcept { return FText; }
  friend bool operator==(const TSharedText &a, std::string_view b) noexcept { return a.Str() == b; }

private:
  static const std::string &Empty() noexcept {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> FText;
};

// Wire types with the same representation as another get a type of their own.
struct TShortString {
  std::string Value;
  friend bool operator==(const TShortString &, const TShortString &) = default;
};
struct TByteBool {
  std::uint8_t Value = 0;
  friend bool operator==(const TByteBool &, const TByteBool &) = default;
};
struct TWordBool {
  std::uint16_t Value = 0;
  friend bool operator==(const TWordBool &, const TWordBool &) = default;
};
struct TLongBool {
  std::int32_t Value = 0;
  friend bool operator==(const TLongBool &, const TLongBool &) = default;
};

SKIFF_DECLARE_TYPE_INFO(bool);          // Boolean
SKIFF_DECLARE_TYPE_INFO(std::int8_t);   // Shortint
SKIFF_DECLARE_TYPE_INFO(std::uint8_t);  // Byte
SKIFF_DECLARE_TYPE_INFO(std::int16_t);  // Smallint
SKIFF_DECLARE_TYPE_INFO(std::uint16_t); // Word
SKIFF_DECLARE_TYPE_INFO(std::int32_t);  // Integer
SKIFF_DECLARE_TYPE_INFO(std::uint32_t); // Cardinal
SKIFF_DECLARE_TYPE_INFO(std::int64_t);  // Int64
SKIFF_DECLARE_TYPE_INFO(float);         // Single
SKIFF_DECLARE_TYPE_INFO(double);        // Double (also Real)
SKIFF_DECLARE_TYPE_INFO(long double);   // Extended
SKIFF_DECLARE_TYPE_INFO(TCurrency);     // Currency
SKIFF_DECLARE_TYPE_INFO(TComp);         // Comp
SKIFF_DECLARE_TYPE_INFO(TDateTime);     // TDateTime
SKIFF_DECLARE_TYPE_INFO(char);          // Char
SKIFF_DECLARE_TYPE_INFO(char16_t);      // WideChar
SKIFF_DECLARE_TYPE_INFO(std::string);   // String
template <> struct TTypeOf<TSharedText> {
  static PTypeInfo Info() { return TypeInfoOf<std::string>(); } // a String on the wire
};
SKIFF_DECLARE_TYPE_INFO(std::u16string); // WideString
SKIFF_DECLARE_TYPE_INFO(TShortString);   // ShortString
SKIFF_DECLARE_TYPE_INFO(TVariant);       // Variant
SKIFF_DECLARE_TYPE_INFO(OleVariant);     // OleVariant
SKIFF_DECLARE_TYPE_INFO(TByteBool);      // ByteBool
SKIFF_DECLARE_TYPE_INFO(TWordBool);      // WordBool
SKIFF_DECLARE_TYPE_INFO(TLongBool);      // LongBool

// A type that exists in declarations but has no descriptor (its TypeInfoOf is nullptr). Use in
// the type's namespace.
#define SKIFF_NO_TYPE_INFO(T)                                                                      \
  [[maybe_unused]] inline ::skiff::PTypeInfo SkiffTypeInfo(::skiff::TTypeTag<T>) {                 \
    return nullptr;                                                                                \
  }                                                                                                \
  static_assert(true)

// ---- Enumerations --------------------------------------------------------------------------

template <class E>
TTypeInfo MakeEnumInfo(std::string_view name, std::string_view unit,
                       std::span<const std::string_view> names) {
  static_assert(std::is_enum_v<E>, "an enumeration is expected");
  using U = std::underlying_type_t<E>;
  static_assert(sizeof(U) <= 4);
  TTypeInfo info;
  info.Kind = tkEnumeration;
  info.Name = name;
  info.OrdType = sizeof(U) == 1   ? (std::is_signed_v<U> ? otSByte : otUByte)
                 : sizeof(U) == 2 ? (std::is_signed_v<U> ? otSWord : otUWord)
                                  : (std::is_signed_v<U> ? otSLong : otULong);
  info.MinValue = 0;
  info.MaxValue = static_cast<std::int64_t>(names.size()) - 1;
  info.BaseType = &TypeInfoOf<E>;
  info.EnumNames = names;
  info.UnitName = unit;
  info.Value = ValueOpsOf<E>();
  return info;
}

// Declares the descriptor of an unscoped enumeration with a fixed underlying type; the names
// are given in ordinal order. Use in the enumeration's namespace, after it; its XML name is E.
#define SKIFF_ENUM(E, Unit, ...)                                                                   \
  [[maybe_unused]] inline ::skiff::PTypeInfo SkiffTypeInfo(::skiff::TTypeTag<E>) {                 \
    static constexpr ::std::string_view Names[] = {__VA_ARGS__};                                   \
    static const ::skiff::TTypeInfo info = ::skiff::MakeEnumInfo<E>(#E, Unit, Names);              \
    return &info;                                                                                  \
  }                                                                                                \
  static_assert(true)

// ---- Dynamic arrays ------------------------------------------------------------------------

template <class E> constexpr TVarType VarTypeOfElement() {
  if constexpr (std::is_same_v<E, bool>)
    return varBoolean;
  else if constexpr (std::is_same_v<E, std::int8_t>)
    return varShortInt;
  else if constexpr (std::is_same_v<E, std::uint8_t>)
    return varByte;
  else if constexpr (std::is_same_v<E, std::int16_t>)
    return varSmallint;
  else if constexpr (std::is_same_v<E, std::uint16_t>)
    return varWord;
  else if constexpr (std::is_same_v<E, std::int32_t>)
    return varInteger;
  else if constexpr (std::is_same_v<E, std::uint32_t>)
    return varLongWord;
  else if constexpr (std::is_same_v<E, std::int64_t>)
    return varInt64;
  else if constexpr (std::is_same_v<E, float>)
    return varSingle;
  else if constexpr (std::is_same_v<E, double>)
    return varDouble;
  else if constexpr (std::is_same_v<E, TDateTime>)
    return varDate;
  else if constexpr (std::is_same_v<E, TCurrency>)
    return varCurrency;
  else if constexpr (std::is_same_v<E, std::u16string>)
    return varOleStr;
  else if constexpr (std::is_same_v<E, std::string>)
    return varString;
  else if constexpr (std::is_base_of_v<TVariant, E>)
    return varVariant;
  else
    return varEmpty;
}

template <class A> TTypeInfo MakeDynArrayInfo(std::string_view name, std::string_view unit) {
  using E = typename A::value_type;
  static constexpr TDynArrayOps Ops{
      [](const void *a) { return static_cast<const A *>(a)->size(); },
      [](void *a, std::size_t n) { static_cast<A *>(a)->resize(n); },
      [](void *a, std::size_t i) -> void * { return &(*static_cast<A *>(a))[i]; },
  };
  TTypeInfo info;
  info.Kind = tkDynArray;
  info.Name = name;
  info.UnitName = unit;
  info.ElSize = sizeof(E);
  info.ElType = std::is_trivially_destructible_v<E> ? nullptr : &TypeInfoOf<E>;
  info.ElType2 = &TypeInfoOf<E>;
  info.VarType = VarTypeOfElement<E>();
  info.Array = &Ops;
  info.Value = ValueOpsOf<A>();
  return info;
}

// Declares the descriptor of a dynamic array type (a TDynArray with its own tag). Use in the
// namespace of the tag (or of the element type); the XML name is A.
#define SKIFF_DYNARRAY(A, Unit)                                                                    \
  [[maybe_unused]] inline ::skiff::PTypeInfo SkiffTypeInfo(::skiff::TTypeTag<A>) {                 \
    static const ::skiff::TTypeInfo info = ::skiff::MakeDynArrayInfo<A>(#A, Unit);                 \
    return &info;                                                                                  \
  }                                                                                                \
  static_assert(true)

// A multi-dimensional (rank-n) SOAP array: TDynArray<TArrayDim<E>, Tag> is E[,], and each further
// TArrayDim adds a dimension (TDynArray<TArrayDim<TArrayDim<E>>, Tag> is E[,,]). On the wire it
// is one array element, SOAP-ENC:arrayType="xsd:string[2,3]", the items in row-major order; the
// WSDL declares it "xsd:string[,]". Every row must have the same length: a ragged one is written
// as an array of arrays. A TDynArray of a declared array type stays an array of arrays.
template <class E> struct TArrayDimTag {};
template <class E> using TArrayDim = TDynArray<E, TArrayDimTag<E>>;
template <class E> PTypeInfo SkiffTypeInfo(TTypeTag<TArrayDim<E>>) {
  static const TTypeInfo info = MakeDynArrayInfo<TArrayDim<E>>(".Dimension", "");
  return &info;
}

using TIntegerDynArray = TDynArray<std::int32_t, struct TIntegerDynArrayTag>;
using TCardinalDynArray = TDynArray<std::uint32_t, struct TCardinalDynArrayTag>;
using TWordDynArray = TDynArray<std::uint16_t, struct TWordDynArrayTag>;
using TSmallIntDynArray = TDynArray<std::int16_t, struct TSmallIntDynArrayTag>;
using TByteDynArray = TDynArray<std::uint8_t, struct TByteDynArrayTag>;
using TShortIntDynArray = TDynArray<std::int8_t, struct TShortIntDynArrayTag>;
using TInt64DynArray = TDynArray<std::int64_t, struct TInt64DynArrayTag>;
using TLongWordDynArray = TDynArray<std::uint32_t, struct TLongWordDynArrayTag>;
using TSingleDynArray = TDynArray<float, struct TSingleDynArrayTag>;
using TDoubleDynArray = TDynArray<double, struct TDoubleDynArrayTag>;
using TBooleanDynArray = TDynArray<bool, struct TBooleanDynArrayTag>;
using TStringDynArray = TDynArray<std::string, struct TStringDynArrayTag>;
using TWideStringDynArray = TDynArray<std::u16string, struct TWideStringDynArrayTag>;

SKIFF_DECLARE_TYPE_INFO(TIntegerDynArray);
SKIFF_DECLARE_TYPE_INFO(TCardinalDynArray);
SKIFF_DECLARE_TYPE_INFO(TWordDynArray);
SKIFF_DECLARE_TYPE_INFO(TSmallIntDynArray);
SKIFF_DECLARE_TYPE_INFO(TByteDynArray);
SKIFF_DECLARE_TYPE_INFO(TShortIntDynArray);
SKIFF_DECLARE_TYPE_INFO(TInt64DynArray);
SKIFF_DECLARE_TYPE_INFO(TLongWordDynArray);
SKIFF_DECLARE_TYPE_INFO(TSingleDynArray);
SKIFF_DECLARE_TYPE_INFO(TDoubleDynArray);
SKIFF_DECLARE_TYPE_INFO(TBooleanDynArray);
SKIFF_DECLARE_TYPE_INFO(TStringDynArray);
SKIFF_DECLARE_TYPE_INFO(TWideStringDynArray);

// ---- Classes -------------------------------------------------------------------------------

enum TStoredKind : std::uint8_t { skConstant, skField, skMethod };

// A published property. Values are read and written through the native storage of PropType.
struct TPropInfo {
  std::string_view Name;
  TTypeInfoGetter PropType = nullptr;
  void (*Read)(const TObject &obj, void *to) = nullptr;
  void (*Write)(TObject &obj, const void *from) = nullptr; // nullptr: read-only
  void *(*FieldAddress)(TObject &obj) = nullptr;           // set for field properties
  TStoredKind StoredKind = skConstant;
  bool StoredConstant = true;
  std::int16_t NameIndex = 0; // position among all published properties, inherited first

  PTypeInfo Type() const { return PropType ? PropType() : nullptr; }
  // Declared as never stored.
  TPropInfo &NotStored() {
    StoredConstant = false;
    return *this;
  }
};

// An interface a class declares itself; Get yields the object's IInterface base for it.
struct TImplementedIntf {
  TGUID IID;
  TTypeInfoGetter Intf = nullptr;
  IInterface *(*Get)(TObject &obj) = nullptr;
};

// The class descriptor: a class reference in the registries' sense.
struct TClassInfo {
  TTypeInfo Type; // Kind tkClass; Type.Class is this record
  const TClassInfo *Parent = nullptr;
  TObject *(*Create)() = nullptr; // the overridable constructor; nullptr for abstract classes
  std::vector<TImplementedIntf> Interfaces;
  std::vector<TPropInfo> Properties; // own published properties, declaration order
  int PropCount = 0;                 // inherited ones included

  TClassInfo(std::string_view name, std::string_view unit, const TClassInfo *parent,
             TObject *(*create)(), std::vector<TImplementedIntf> interfaces,
             std::vector<TPropInfo> properties);
  TClassInfo(const TClassInfo &) = delete;
  TClassInfo &operator=(const TClassInfo &) = delete;

  std::string_view Name() const { return Type.Name; }
  std::string_view UnitName() const { return Type.UnitName; }
  bool InheritsFrom(const TClassInfo *other) const;
  // The first entry for iid in this class or its ancestors, nearest first.
  const TImplementedIntf *FindInterface(const TGUID &iid) const;
};
using TClass = const TClassInfo *;

// Root of every class that has a descriptor.
class TObject {
public:
  virtual ~TObject() = default;
  static const TClassInfo *StaticClassInfo();
  virtual const TClassInfo *ClassType() const { return StaticClassInfo(); }
  std::string_view ClassName() const { return ClassType()->Name(); }
  bool InheritsFrom(const TClassInfo *cls) const { return ClassType()->InheritsFrom(cls); }
  // Runs once construction is complete (the class descriptor's constructor calls it).
  virtual void AfterConstruction() {}
  // Finds iid in the class's interface tables; on success *obj holds an added reference. A class
  // whose objects carry interfaces of their own (as members) answers for those first.
  virtual bool GetInterface(const TGUID &iid, IInterface **obj);
  // Callee side of SAFECALL methods: turns an exception into a failure code (by default
  // E_UNEXPECTED without error information).
  virtual HResult SafeCallException(const Exception &e);

protected:
  // QueryInterface as every class with interfaces answers it: from the class's tables.
  HResult ObjQueryInterface(const TGUID &iid, IInterface **obj) {
    *obj = nullptr;
    return GetInterface(iid, obj) ? S_OK : E_NOINTERFACE;
  }

  TObject() = default;
  TObject(const TObject &) = default;
  TObject &operator=(const TObject &) = default;
};

template <class C>
requires std::is_base_of_v<TObject, C>
struct TTypeOf<C *> {
  static PTypeInfo Info() { return &C::StaticClassInfo()->Type; }
};

// Objects reached through interfaces: the reference count of TRefCounted, freed at zero. The
// constructor runs holding one reference (so interfaces taken while constructing cannot free the
// object); AfterConstruction gives it back.
class TInterfacedObject : public TObject, public TRefCounted {
public:
  static const TClassInfo *StaticClassInfo();
  const TClassInfo *ClassType() const override { return StaticClassInfo(); }
  void AfterConstruction() override { EndConstruction(); }
};

// In a class deriving from TObject and TRefCounted (TInterfacedObject is both) and from
// interfaces: implements IInterface once for all of them. Put it right after SKIFF_CLASS: its
// members are public, and like SKIFF_CLASS it leaves the body private.
#define SKIFF_IINTERFACE_IMPL                                                                      \
public:                                                                                            \
  ::skiff::HResult QueryInterface(const ::skiff::TGUID &iid, ::skiff::IInterface **obj) override { \
    return ObjQueryInterface(iid, obj);                                                            \
  }                                                                                                \
  int AddRef() override { return ::skiff::TRefCounted::AddRef(); }                                 \
  int Release() override { return ::skiff::TRefCounted::Release(); }                               \
                                                                                                   \
private:

template <class I, class Via = I> struct TImplementsDecl {};
// Declares that the class implements I. Via names the interface through which I is reached when
// I is an ancestor of another implemented interface (IAppServerSOAP through IMySOAPDM).
template <class I, class Via = I> constexpr TImplementsDecl<I, Via> Implements() { return {}; }

template <class M> struct TMemberTraits;
template <class C, class F> struct TMemberTraits<F C::*> {
  using Class = C;
  using Field = F;
};

// A published property held in a field: Property<&TWSDLSOAPPort::PortName>("PortName").
template <auto Member> TPropInfo Property(std::string_view name) {
  using C = typename TMemberTraits<decltype(Member)>::Class;
  using F = typename TMemberTraits<decltype(Member)>::Field;
  TPropInfo p;
  p.Name = name;
  p.PropType = &TypeInfoOf<F>;
  p.Read = [](const TObject &obj, void *to) {
    *static_cast<F *>(to) = static_cast<const C &>(obj).*Member;
  };
  p.Write = [](TObject &obj, const void *from) {
    static_cast<C &>(obj).*Member = *static_cast<const F *>(from);
  };
  p.FieldAddress = [](TObject &obj) -> void * { return &(static_cast<C &>(obj).*Member); };
  return p;
}

template <class M> struct TGetterTraits;
template <class C, class R> struct TGetterTraits<R (C::*)() const> {
  using Class = C;
  using Value = std::remove_cvref_t<R>;
};

// A published property read and written through member functions:
// Property<&C::GetName, &C::SetName>("Name"); pass nullptr as setter for a read-only one.
template <auto Getter, auto Setter> TPropInfo Property(std::string_view name) {
  using C = typename TGetterTraits<decltype(Getter)>::Class;
  using V = typename TGetterTraits<decltype(Getter)>::Value;
  TPropInfo p;
  p.Name = name;
  p.PropType = &TypeInfoOf<V>;
  p.Read = [](const TObject &obj, void *to) {
    *static_cast<V *>(to) = (static_cast<const C &>(obj).*Getter)();
  };
  if constexpr (!std::is_same_v<decltype(Setter), std::nullptr_t>)
    p.Write = [](TObject &obj, const void *from) {
      (static_cast<C &>(obj).*Setter)(*static_cast<const V *>(from));
    };
  return p;
}

namespace class_detail {
template <class C>
void AddClassItem(std::vector<TImplementedIntf> &, std::vector<TPropInfo> &props, TPropInfo p) {
  props.push_back(std::move(p));
}
template <class C, class I, class Via>
void AddClassItem(std::vector<TImplementedIntf> &intfs, std::vector<TPropInfo> &,
                  TImplementsDecl<I, Via>) {
  static_assert(std::is_base_of_v<I, Via> && std::is_base_of_v<Via, C>);
  intfs.push_back(TImplementedIntf{I::IID, &TypeInfoOf<I>, [](TObject &obj) -> IInterface * {
                                     return static_cast<I *>(
                                         static_cast<Via *>(&static_cast<C &>(obj)));
                                   }});
}
} // namespace class_detail

template <class C, class Parent, class... Items>
TClassInfo MakeClassInfo(std::string_view name, std::string_view unit, Items... items) {
  static_assert(std::is_base_of_v<Parent, C>);
  std::vector<TImplementedIntf> intfs;
  std::vector<TPropInfo> props;
  (class_detail::AddClassItem<C>(intfs, props, std::move(items)), ...);
  TObject *(*create)() = nullptr;
  if constexpr (std::is_default_constructible_v<C> && !std::is_abstract_v<C>)
    create = []() -> TObject * {
      TObject *obj = new C();
      obj->AfterConstruction();
      return obj;
    };
  return TClassInfo(name, unit, Parent::StaticClassInfo(), create, std::move(intfs),
                    std::move(props));
}

// Inside a class body: gives the class its descriptor, with its published properties and the
// interfaces it declares itself, in any order; the XML name is C. Works in any namespace (the
// arguments see the names of namespace skiff). Put it first in the body, before any access
// specifier: its own members are public, and the body goes on private, as a class body starts.
//   SKIFF_CLASS(TWSDLSOAPPort, TRemotable, "uPublish",
//               Property<&TWSDLSOAPPort::PortName>("PortName"));
#define SKIFF_CLASS(C, ParentClass, Unit, ...)                                                     \
public:                                                                                            \
  static const ::skiff::TClassInfo *StaticClassInfo() {                                            \
    using namespace ::skiff;                                                                       \
    static const TClassInfo info =                                                                 \
        MakeClassInfo<C, ParentClass>(#C, Unit __VA_OPT__(, ) __VA_ARGS__);                        \
    return &info;                                                                                  \
  }                                                                                                \
  const ::skiff::TClassInfo *ClassType() const override { return StaticClassInfo(); }              \
                                                                                                   \
private:

// Fills a list with the published properties of a class (inherited included, by declaration
// number); only the class's own records are filled, other slots stay nullptr.
int ListPublishedProperties(const TClassInfo *cls, std::vector<const TPropInfo *> &props);
bool IsPropertyStored(const TPropInfo &prop);

// ---- Remotable objects ---------------------------------------------------------------------

// What owns the remotable objects made on a thread while it is that thread's current owner: a
// call's invocation context. Declared here, below the SOAP layer that implements it, so that
// TRemotable needs nothing from above.
class TRemotableOwner {
public:
  virtual void AdoptObject(TObject *obj) = 0;
  virtual void DisownObject(TObject *obj) = 0;

protected:
  TRemotableOwner() = default;
  TRemotableOwner(const TRemotableOwner &) = default;
  TRemotableOwner &operator=(const TRemotableOwner &) = default;
  ~TRemotableOwner() = default;
};

// The owner this thread's new remotable objects go to, or nullptr.
TRemotableOwner *CurrentRemotableOwner() noexcept;

// Makes an owner the thread's current one for its lifetime; restores the previous one.
class TCurrentRemotableOwnerGuard {
public:
  explicit TCurrentRemotableOwnerGuard(TRemotableOwner *owner) noexcept;
  ~TCurrentRemotableOwnerGuard();
  TCurrentRemotableOwnerGuard(const TCurrentRemotableOwnerGuard &) = delete;
  TCurrentRemotableOwnerGuard &operator=(const TCurrentRemotableOwnerGuard &) = delete;

private:
  TRemotableOwner *FPrevious;
};

// Base of every class whose objects cross the wire as elements with their published
// properties. Created during a call, an object belongs to the thread's current invocation
// context and is destroyed with it.
class TRemotable : public TObject {
  SKIFF_CLASS(TRemotable, TObject, "System")
public:
  TRemotable();
  // A copy is a new object: it belongs to the current context, not to the original's.
  TRemotable(const TRemotable &) : TRemotable() {}
  TRemotable &operator=(const TRemotable &) { return *this; }
  ~TRemotable() override;
  TRemotableOwner *DataContext() const noexcept { return FDataContext; }
  // Moves the object to another owning context (nullptr: free-standing).
  void SetDataContext(TRemotableOwner *context);

private:
  TRemotableOwner *FDataContext = nullptr;
};

// ---- Interfaces ----------------------------------------------------------------------------

// Where a method's result goes: into Slot, its native storage (unused for procedures). A
// method that returns a TSharedText leaves Slot alone and puts the text into Lent; the caller
// then reads the result from there (a String's storage, not to be changed).
struct TCallResult {
  void *Slot = nullptr;
  std::shared_ptr<const std::string> Lent;
};

// Calls one method from argument slots: args[i] is the address of argument i's slot.
using TMethodAdapter = void (*)(IInterface &self, void *const *args, TCallResult &result);

struct TParamDesc {
  TParamFlags Flags;
  std::string_view Name;
  TTypeInfoGetter Type = nullptr; // nullptr: the parameter's type has no descriptor
};

struct TMethodDesc {
  std::string_view Name;
  TMethodKind Kind = mkProcedure;
  CallingConvention CC = ccStdCall;
  std::vector<TParamDesc> Params; // the receiver first, then the declared parameters
  TTypeInfoGetter ResultType = nullptr;
  TMethodAdapter Adapter = nullptr;
  // The fault classes the method declares it raises (see Raises); typed faults of the
  // document/literal binding.
  std::vector<TTypeInfoGetter> Faults;

  // Declares that the method raises E (an ERemotableException class), so that the literal
  // binding describes its fault with E's properties as the detail:
  //   Method<&IPeople::List>("List", ccStdCall, "Count").Raises<EPeopleFault>()
  template <class E> TMethodDesc Raises() && {
    Faults.push_back(&TypeInfoOf<E *>);
    return std::move(*this);
  }
};

struct TIntfInfo {
  TTypeInfo Type; // Kind tkInterface; Type.Intf is this record
  TTypeInfoGetter Parent = nullptr;
  TIntfFlags Flags;
  TGUID Guid;
  int MethodCount = 0;        // methods the interface declares itself
  bool HasMethodInfo = false; // per-method descriptions present
  std::vector<TMethodDesc> Methods;

  TIntfInfo(std::string_view name, std::string_view unit, TTypeInfoGetter parent, const TGUID &guid,
            int methodCount, bool hasMethodInfo, std::vector<TMethodDesc> methods);
  TIntfInfo(const TIntfInfo &) = delete;
  TIntfInfo &operator=(const TIntfInfo &) = delete;
};

// Parameter passing markers: a var parameter is read and written, an out parameter written
// only (its slot is reset before the call). Both refer to the argument's slot.
template <class T> class TVar {
public:
  explicit TVar(T &ref) noexcept : FRef(ref) {}
  T &operator*() const noexcept { return FRef; }
  T *operator->() const noexcept { return &FRef; }

private:
  T &FRef;
};
template <class T> class TOut {
public:
  explicit TOut(T &ref) noexcept : FRef(ref) {}
  T &operator*() const noexcept { return FRef; }
  T *operator->() const noexcept { return &FRef; }

private:
  T &FRef;
};

namespace method_detail {
template <class A> struct TArg {
  static_assert(!std::is_lvalue_reference_v<A>,
                "use const T& for const, TVar<T> for var and TOut<T> for out parameters");
  static_assert(!std::is_same_v<std::remove_cvref_t<A>, TSharedText>,
                "a TSharedText is a result only; parameters take std::string");
  static_assert(!std::is_base_of_v<TObject, A>, "objects are passed as pointers");
  using Value = A;
  static constexpr TParamFlags Flags{};
  // A value parameter only travels in: nothing reads its slot after the call, so the callee
  // takes the value over (a large text is not copied).
  static A Get(void *slot) { return std::move(*static_cast<A *>(slot)); }
};
template <class T> struct TArg<const T &> {
  static_assert(!std::is_same_v<T, TSharedText>, "a TSharedText is a result only");
  using Value = T;
  static constexpr TParamFlags Flags{pfConst};
  static const T &Get(void *slot) { return *static_cast<const T *>(slot); }
};
template <class T> struct TArg<TVar<T>> {
  static_assert(!std::is_same_v<T, TSharedText>, "a TSharedText is a result only");
  using Value = T;
  static constexpr TParamFlags Flags{pfVar};
  static TVar<T> Get(void *slot) { return TVar<T>(*static_cast<T *>(slot)); }
};
template <class T> struct TArg<TOut<T>> {
  static_assert(!std::is_same_v<T, TSharedText>, "a TSharedText is a result only");
  using Value = T;
  static constexpr TParamFlags Flags{pfOut};
  static TOut<T> Get(void *slot) {
    *static_cast<T *>(slot) = T(); // out: the callee never sees an old value
    return TOut<T>(*static_cast<T *>(slot));
  }
};

template <class M> struct TMethodTraits;
template <class I, class R, class... Args> struct TMethodTraits<R (I::*)(Args...)> {
  using Intf = I;
  using Result = R;
  using Sig = R (*)(Args...);
  static constexpr std::size_t Arity = sizeof...(Args);
};

template <auto F, class R, class... Args>
void Call(IInterface &self, void *const *args, TCallResult &result, R (*)(Args...)) {
  using I = typename TMethodTraits<decltype(F)>::Intf;
  I &target = static_cast<I &>(self);
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    if constexpr (std::is_void_v<R>)
      (target.*F)(TArg<Args>::Get(args[Is])...);
    else if constexpr (std::is_same_v<R, TSharedText>)
      result.Lent = (target.*F)(TArg<Args>::Get(args[Is])...).Share();
    else
      *static_cast<R *>(result.Slot) = (target.*F)(TArg<Args>::Get(args[Is])...);
  }
  (std::index_sequence_for<Args...>{});
}
} // namespace method_detail

// One line per method declares both its description and its call adapter:
//   Method<&IMyInterface::SetValue>("SetValue", ccStdCall, "aValue")
// Parameter names are given in declaration order; their number is checked at compile time.
template <auto F, class... Names>
TMethodDesc Method(std::string_view name, CallingConvention cc, Names... paramNames) {
  using Tr = method_detail::TMethodTraits<decltype(F)>;
  using I = typename Tr::Intf;
  using R = typename Tr::Result;
  static_assert(sizeof...(Names) == Tr::Arity, "one name per parameter");
  static_assert(std::is_void_v<R> || !std::is_reference_v<R>, "results are returned by value");
  TMethodDesc m;
  m.Name = name;
  m.CC = cc;
  m.Kind = std::is_void_v<R> ? mkProcedure : mkFunction;
  m.Params.push_back(TParamDesc{TParamFlags{pfAddress}, "Self", &TypeInfoOf<I>});
  const std::string_view names[] = {std::string_view(paramNames)..., std::string_view()};
  [&]<class... Args>(R (*)(Args...)) {
    std::size_t i = 0;
    ((m.Params.push_back(TParamDesc{method_detail::TArg<Args>::Flags, names[i++],
                                    &TypeInfoOf<typename method_detail::TArg<Args>::Value>})),
     ...);
  }(typename Tr::Sig{});
  if constexpr (!std::is_void_v<R>)
    m.ResultType = &TypeInfoOf<R>;
  m.Adapter = [](IInterface &self, void *const *args, TCallResult &result) {
    method_detail::Call<F>(self, args, result,
                           typename method_detail::TMethodTraits<decltype(F)>::Sig{});
  };
  return m;
}

// The same in the usual convention, STDCALL: Method<&IMyInterface::SetValue>("SetValue", "aValue").
template <auto F, class... Names>
requires(std::is_convertible_v<Names, std::string_view> &&...) TMethodDesc
    Method(std::string_view name, Names... paramNames) {
  return Method<F>(name, ccStdCall, paramNames...);
}

// Declares the descriptor of a described interface (one that carries method descriptions).
// I must derive from Parent and carry `static constexpr TGUID IID`. Use in the interface's
// namespace, after it (the arguments see the names of namespace skiff); the XML name is I:
//   SKIFF_INTERFACE(IMyInterface, IInvokable, "uIntf",
//                   Method<&IMyInterface::GetValue>("GetValue", ccStdCall), ...);
#define SKIFF_INTERFACE(I, ParentIntf, Unit, ...)                                                  \
  [[maybe_unused]] inline ::skiff::PTypeInfo SkiffTypeInfo(::skiff::TTypeTag<I>) {                 \
    using namespace ::skiff;                                                                       \
    static_assert(::std::is_base_of_v<ParentIntf, I>);                                             \
    static const TIntfInfo info = [] {                                                             \
      ::std::vector<TMethodDesc> methods{__VA_ARGS__};                                             \
      int count = static_cast<int>(methods.size());                                                \
      return TIntfInfo(#I, Unit, &TypeInfoOf<ParentIntf>, I::IID, count, true,                     \
                       ::std::move(methods));                                                      \
    }();                                                                                           \
    return &info.Type;                                                                             \
  }                                                                                                \
  static_assert(true)

// The root interface and the automation interface carry no method descriptions.
SKIFF_DECLARE_TYPE_INFO(IInterface);
SKIFF_DECLARE_TYPE_INFO(IInvokable);
SKIFF_DECLARE_TYPE_INFO(IDispatch);
template <class I>
requires std::is_base_of_v<IInterface, I>
struct TTypeOf<I *> {
  static PTypeInfo Info() { return TypeInfoOf<I>(); }
};

} // namespace skiff
