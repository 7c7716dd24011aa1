#include <skiff/registry/type_info.h>

#include <limits>

namespace skiff {

namespace {

// The range comes from T, not from the described type's name: char is built with unsigned char, so
// its range is 0 to 255 even where plain char is signed.
template <class T> TTypeInfo Ordinal(TTypeKind kind, std::string_view name, TOrdType ordType) {
  TTypeInfo info;
  info.Kind = kind;
  info.Name = name;
  info.OrdType = ordType;
  info.MinValue = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  // The signed 64-bit field holds the limits of the types used here, such as 4294967295 for
  // Cardinal; an unsigned 64-bit T would not fit.
  info.MaxValue = static_cast<std::int64_t>(std::numeric_limits<T>::max());
  info.Value = ValueOpsOf<T>();
  return info;
}

// For kinds without an ordinal range: OrdType, MinValue and MaxValue keep their TTypeInfo defaults
// unless the caller fills them in, as BooleanLike does.
template <class T> TTypeInfo Simple(TTypeKind kind, std::string_view name) {
  TTypeInfo info;
  info.Kind = kind;
  info.Name = name;
  info.Value = ValueOpsOf<T>();
  return info;
}

// The kind is tkFloat even for types such as TCurrency and TDateTime. FloatType tells the storage
// format, but TDateTime shares ftDouble with double, so only the name or the descriptor's address
// separates those two.
template <class T> TTypeInfo Float(std::string_view name, TFloatType floatType) {
  TTypeInfo info = Simple<T>(tkFloat, name);
  info.FloatType = floatType;
  return info;
}

// In ordinal order, matching the range 0 to 1 set below: 0 is False and 1 is True.
constexpr std::string_view BooleanNames[] = {"False", "True"};

// Describes a boolean as a two-value enumeration. The width of the storage shows only in ordType;
// the range stays 0 to 1 even for the four-byte LongBool.
template <class T>
TTypeInfo BooleanLike(std::string_view name, TOrdType ordType, TTypeInfoGetter base) {
  TTypeInfo info = Simple<T>(tkEnumeration, name);
  info.OrdType = ordType;
  info.MinValue = 0;
  info.MaxValue = 1;
  // Kept as a getter, not called here: a boolean names itself as its base, and calling the getter
  // now would re-enter the initialisation of the very static being built.
  info.BaseType = base;
  info.EnumNames = BooleanNames;
  info.UnitName = "System";
  return info;
}

// These constants need no run-time initialisation, so a descriptor requested while other globals
// are still being constructed can already use them.
constexpr std::string_view SystemUnit = "System";
constexpr std::string_view TypesUnit = "Types";

} // namespace

// Strings count as scalars; sets, variants and the structured kinds do not. The switch has no
// default, so a compiler that checks enum switches can report a newly added kind.
bool IsScalarKind(TTypeKind kind) noexcept {
  switch (kind) {
  case tkInteger:
  case tkChar:
  case tkEnumeration:
  case tkFloat:
  case tkString:
  case tkWChar:
  case tkLString:
  case tkWString:
  case tkInt64:
    return true;
  case tkUnknown:
  case tkSet:
  case tkClass:
  case tkMethod:
  case tkVariant:
  case tkArray:
  case tkRecord:
  case tkInterface:
  case tkDynArray:
    return false;
  }
  // Reached only by a value that matches no enumerator, which is treated as not scalar.
  return false;
}

// The views refer to string literals, so callers may keep them. A value outside the enumeration
// gives the same text as tkUnknown.
std::string_view TypeKindName(TTypeKind kind) {
  switch (kind) {
  case tkUnknown:
    return "Unknown";
  case tkInteger:
    return "Integer";
  case tkChar:
    return "Char";
  case tkEnumeration:
    return "Enumeration";
  case tkFloat:
    return "Float";
  case tkString:
    return "String";
  case tkSet:
    return "Set";
  case tkClass:
    return "Class";
  case tkMethod:
    return "Method";
  case tkWChar:
    return "WChar";
  case tkLString:
    return "LString";
  case tkWString:
    return "WString";
  case tkVariant:
    return "Variant";
  case tkArray:
    return "Array";
  case tkRecord:
    return "Record";
  case tkInterface:
    return "Interface";
  case tkInt64:
    return "Int64";
  case tkDynArray:
    return "DynArray";
  }
  return "Unknown";
}

std::string CallingConventionName(std::uint8_t cc) {
  switch (cc) {
  case ccReg:
    return "REGISTER";
  case ccCdecl:
    return "CDECL";
  case ccPascal:
    return "PASCAL";
  case ccStdCall:
    return "STDCALL";
  case ccSafeCall:
    return "SAFECALL";
  default:
    // The code is promoted to int, so it is written as a decimal number and not as a character: an
    // unlisted 200 gives "200".
    return std::to_string(cc);
  }
}

// ---- Built-in scalar descriptors -------------------------------------------------------------

#define SKIFF_DEFINE_TYPE_INFO(T, ...)                                                             \
  PTypeInfo TTypeOf<T>::Info() {                                                                   \
    static const TTypeInfo info = __VA_ARGS__;                                                     \
    return &info;                                                                                  \
  }

SKIFF_DEFINE_TYPE_INFO(bool, BooleanLike<bool>("Boolean", otUByte, &TypeInfoOf<bool>))
SKIFF_DEFINE_TYPE_INFO(TByteBool,
                       BooleanLike<TByteBool>("ByteBool", otUByte, &TypeInfoOf<TByteBool>))
SKIFF_DEFINE_TYPE_INFO(TWordBool,
                       BooleanLike<TWordBool>("WordBool", otUWord, &TypeInfoOf<TWordBool>))
SKIFF_DEFINE_TYPE_INFO(TLongBool,
                       BooleanLike<TLongBool>("LongBool", otSLong, &TypeInfoOf<TLongBool>))
SKIFF_DEFINE_TYPE_INFO(std::int8_t, Ordinal<std::int8_t>(tkInteger, "Shortint", otSByte))
SKIFF_DEFINE_TYPE_INFO(std::uint8_t, Ordinal<std::uint8_t>(tkInteger, "Byte", otUByte))
SKIFF_DEFINE_TYPE_INFO(std::int16_t, Ordinal<std::int16_t>(tkInteger, "Smallint", otSWord))
SKIFF_DEFINE_TYPE_INFO(std::uint16_t, Ordinal<std::uint16_t>(tkInteger, "Word", otUWord))
SKIFF_DEFINE_TYPE_INFO(std::int32_t, Ordinal<std::int32_t>(tkInteger, "Integer", otSLong))
SKIFF_DEFINE_TYPE_INFO(std::uint32_t, Ordinal<std::uint32_t>(tkInteger, "Cardinal", otULong))
SKIFF_DEFINE_TYPE_INFO(std::int64_t, Ordinal<std::int64_t>(tkInt64, "Int64", otSLong))
SKIFF_DEFINE_TYPE_INFO(char, Ordinal<unsigned char>(tkChar, "Char", otUByte))
SKIFF_DEFINE_TYPE_INFO(char16_t, Ordinal<char16_t>(tkWChar, "WideChar", otUWord))
SKIFF_DEFINE_TYPE_INFO(float, Float<float>("Single", ftSingle))
SKIFF_DEFINE_TYPE_INFO(double, Float<double>("Double", ftDouble))
SKIFF_DEFINE_TYPE_INFO(long double, Float<long double>("Extended", ftExtended))
SKIFF_DEFINE_TYPE_INFO(TCurrency, Float<TCurrency>("Currency", ftCurr))
SKIFF_DEFINE_TYPE_INFO(TComp, Float<TComp>("Comp", ftComp))
SKIFF_DEFINE_TYPE_INFO(TDateTime, Float<TDateTime>("TDateTime", ftDouble))
SKIFF_DEFINE_TYPE_INFO(std::string, Simple<std::string>(tkLString, "String"))
SKIFF_DEFINE_TYPE_INFO(std::u16string, Simple<std::u16string>(tkWString, "WideString"))
SKIFF_DEFINE_TYPE_INFO(TShortString, Simple<TShortString>(tkString, "ShortString"))
SKIFF_DEFINE_TYPE_INFO(TVariant, Simple<TVariant>(tkVariant, "Variant"))
SKIFF_DEFINE_TYPE_INFO(OleVariant, Simple<OleVariant>(tkVariant, "OleVariant"))

// The built-in arrays, named as their types are.
#define SKIFF_DEFINE_ARRAY_TYPE_INFO(A)                                                            \
  SKIFF_DEFINE_TYPE_INFO(A, MakeDynArrayInfo<A>(#A, TypesUnit))
SKIFF_DEFINE_ARRAY_TYPE_INFO(TIntegerDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TCardinalDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TWordDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TSmallIntDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TByteDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TShortIntDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TInt64DynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TLongWordDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TSingleDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TDoubleDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TBooleanDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TStringDynArray)
SKIFF_DEFINE_ARRAY_TYPE_INFO(TWideStringDynArray)
#undef SKIFF_DEFINE_ARRAY_TYPE_INFO

// ---- Root interfaces -------------------------------------------------------------------------

PTypeInfo TTypeOf<IInterface>::Info() {
  static const TIntfInfo info("IInterface", SystemUnit, nullptr, IInterface::IID, 3, false, {});
  return &info.Type;
}

PTypeInfo TTypeOf<IInvokable>::Info() {
  // The method-information flag is passed explicitly and is not derived from the list: this
  // interface adds no methods, yet is marked as having the information.
  static const TIntfInfo info("IInvokable", SystemUnit, &TypeInfoOf<IInterface>, IInvokable::IID, 0,
                              true, {});
  return &info.Type;
}

PTypeInfo TTypeOf<IDispatch>::Info() {
  // The count covers the interface's own methods only: 4 here, without the 3 of its parent
  // IInterface.
  static const TIntfInfo info("IDispatch", SystemUnit, &TypeInfoOf<IInterface>, IDispatch::IID, 4,
                              false, {});
  return &info.Type;
}

// The GUID flag is set for every interface, whatever GUID is passed.
TIntfInfo::TIntfInfo(std::string_view name, std::string_view unit, TTypeInfoGetter parent,
                     const TGUID &guid, int methodCount, bool hasMethodInfo,
                     std::vector<TMethodDesc> methods)
    : Parent(parent), Flags{ifHasGuid}, Guid(guid), MethodCount(methodCount),
      HasMethodInfo(hasMethodInfo), Methods(std::move(methods)) {
  Type.Kind = tkInterface;
  Type.Name = name;
  Type.UnitName = unit;
  // The back pointer ties the object to its address: a copy would still point to the original, so
  // a descriptor must stay where it was built.
  Type.Intf = this;
  Type.Value = ValueOpsOf<IInterface *>();
}

// ---- Classes ---------------------------------------------------------------------------------

TClassInfo::TClassInfo(std::string_view name, std::string_view unit, const TClassInfo *parent,
                       TObject *(*create)(), std::vector<TImplementedIntf> interfaces,
                       std::vector<TPropInfo> properties)
    : Parent(parent), Create(create), Interfaces(std::move(interfaces)),
      Properties(std::move(properties)) {
  Type.Kind = tkClass;
  Type.Name = name;
  Type.UnitName = unit;
  Type.Class = this;
  Type.Value = ValueOpsOf<TObject *>();
  // Own properties are numbered after the inherited ones: with 2 inherited and 3 own, the own ones
  // get 2, 3 and 4 and PropCount becomes 5. The parent must therefore be fully built first, and
  // the numbers must fit in 16 signed bits.
  const int inherited = parent ? parent->PropCount : 0;
  for (std::size_t i = 0; i < Properties.size(); ++i)
    Properties[i].NameIndex = static_cast<std::int16_t>(inherited + static_cast<int>(i));
  PropCount = inherited + static_cast<int>(Properties.size());
}

// A class inherits from itself, and a null argument gives false. Classes are compared by
// descriptor address, so each needs exactly one descriptor.
bool TClassInfo::InheritsFrom(const TClassInfo *other) const {
  for (const TClassInfo *c = this; c != nullptr; c = c->Parent)
    if (c == other)
      return true;
  return false;
}

// The nearest class wins: an entry in a derived class hides a parent's entry with the same id. The
// result points into the descriptor's own table and must not be freed.
const TImplementedIntf *TClassInfo::FindInterface(const TGUID &iid) const {
  for (const TClassInfo *c = this; c != nullptr; c = c->Parent)
    for (const TImplementedIntf &entry : c->Interfaces)
      if (entry.IID == iid)
        return &entry;
  return nullptr;
}

const TClassInfo *TObject::StaticClassInfo() {
  // With no parent, this descriptor ends every climb up the chain; with no creator, it offers no
  // way to make an object.
  static const TClassInfo info("TObject", SystemUnit, nullptr, nullptr, {}, {});
  return &info;
}

bool TObject::GetInterface(const TGUID &iid, IInterface **obj) {
  *obj = nullptr;
  // ClassType() gives the object's actual class, so interfaces added by derived classes are found
  // even through a TObject reference.
  const TImplementedIntf *entry = ClassType()->FindInterface(iid);
  // Every interface of an object is also its root interface: the first one answers for it.
  if (entry == nullptr && iid == IInterface::IID)
    for (TClass c = ClassType(); c != nullptr && entry == nullptr; c = c->Parent)
      if (!c->Interfaces.empty())
        entry = &c->Interfaces.front();
  if (entry == nullptr)
    return false;
  IInterface *intf = entry->Get(*this);
  // The reference is counted before it is handed out, so the caller must release it. On failure
  // the output stays null and nothing is counted.
  intf->AddRef();
  *obj = intf;
  return true;
}

// The exception's details are dropped; the caller learns only the general failure code.
HResult TObject::SafeCallException(const Exception &) { return E_UNEXPECTED; }

const TClassInfo *TInterfacedObject::StaticClassInfo() {
  // Asking for the parent's descriptor here makes sure it is built first. The interface table is
  // empty, so a class that adds no interface and inherits none answers not even for the root
  // interface.
  static const TClassInfo info("TInterfacedObject", SystemUnit, TObject::StaticClassInfo(), nullptr,
                               {}, {});
  return &info;
}

int ListPublishedProperties(const TClassInfo *cls, std::vector<const TPropInfo *> &props) {
  props.clear();
  // A null class or one without properties gives an empty list and 0, never the previous contents
  // of props.
  if (cls == nullptr || cls->PropCount <= 0)
    return 0;
  props.assign(static_cast<std::size_t>(cls->PropCount), nullptr);
  for (const TPropInfo &prop : cls->Properties) {
    // A negative index turns into a huge unsigned number, so the one bounds check below rejects it
    // too.
    auto slot = static_cast<std::size_t>(prop.NameIndex);
    if (slot < props.size() && props[slot] == nullptr) // the first record for a slot stays
      props[slot] = &prop;
  }
  return cls->PropCount;
}

bool IsPropertyStored(const TPropInfo &prop) {
  switch (prop.StoredKind) {
  case skConstant:
    return prop.StoredConstant;
  case skField:
  case skMethod:
    return true;
  }
  return true;
}

// ---- TRemotable ownership ------------------------------------------------------------------

namespace {
thread_local TRemotableOwner *ThreadOwner = nullptr;
}

TRemotableOwner *CurrentRemotableOwner() noexcept { return ThreadOwner; }

TCurrentRemotableOwnerGuard::TCurrentRemotableOwnerGuard(TRemotableOwner *owner) noexcept
    : FPrevious(std::exchange(ThreadOwner, owner)) {}

TCurrentRemotableOwnerGuard::~TCurrentRemotableOwnerGuard() { ThreadOwner = FPrevious; }

TRemotable::TRemotable() {
  if (TRemotableOwner *owner = CurrentRemotableOwner()) {
    owner->AdoptObject(this);
    FDataContext = owner;
  }
}

TRemotable::~TRemotable() {
  if (TRemotableOwner *owner = CurrentRemotableOwner()) {
    owner->DisownObject(this);
    FDataContext = nullptr;
  }
}

void TRemotable::SetDataContext(TRemotableOwner *context) {
  TRemotableOwner *current = CurrentRemotableOwner();
  if (current != nullptr && current == FDataContext)
    current->DisownObject(this);
  FDataContext = context;
}

} // namespace skiff
