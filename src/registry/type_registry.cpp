/*
 * Keeps an ordered table that pairs native type descriptors with XML namespaces and names, and
 * answers lookups in both directions by scanning it from the front. The constructor fills the
 * table, registration calls append to it, and the class rows of a higher layer are slotted in at a
 * remembered position. Since the first matching row answers, row order is part of the behaviour.
 * One recursive mutex guards the table, because public lookups call one another while holding it.
 * A separate lock guards the process-wide namespace prefix, which is read when a row without a
 * namespace is added.
 */
#include <skiff/registry/type_registry.h>

#include <atomic>
#include <cstddef>

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>
#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/namespaces.h>

namespace skiff {

namespace {
constexpr std::string_view MsgVarDispatch = "varDispatch type not supported";
constexpr std::string_view MsgVarError = "varError type not supported";
constexpr std::string_view MsgBadVariantType = "Unsuppported variant type %d";

// Set once by the layer that owns the classes; the process registry, once made.
constinit std::atomic<void (*)(TRemotableTypeRegistry &)> BuiltInClassRows{nullptr};
// Both pointers are constant-initialised, so they already hold null when a static initializer in
// another translation unit calls SetBuiltInClassRows, whatever order the initializers run in.
constinit std::atomic<TRemotableTypeRegistry *> ProcessRegistry{nullptr};

std::mutex PrefixLock;
std::string PrefixValue; // guarded by PrefixLock

// "urn:" [prefix "-"] unit: the namespace of a type registered without one.
std::u16string DefaultNamespace(std::string_view unit) {
  // With prefix "App" and unit "XSTypes" this gives "urn:App-XSTypes", without a prefix
  // "urn:XSTypes", and with neither prefix nor unit just "urn:".
  std::string ns = "urn:";
  std::string prefix = NamespacePrefix();
  if (!prefix.empty())
    ns += prefix + "-";
  ns += unit;
  return Utf8ToUtf16(ns);
}

// The unit whose name goes into a type's default namespace; none for most kinds.
std::string_view DefaultUnitOf(PTypeInfo type) {
  switch (type->Kind) {
  case tkClass:
  case tkDynArray:
    return type->UnitName;
  case tkEnumeration: {
    // A derived enumeration takes the unit of its base type, so both land in one namespace. When
    // BaseType is unset the type is its own base, and when it returns null the type's own unit is
    // used.
    PTypeInfo base = type->BaseType ? type->BaseType() : type;
    return base ? base->UnitName : type->UnitName;
  }
  default:
    return {};
  }
}
} // namespace

std::string NamespacePrefix() {
  std::scoped_lock lock(PrefixLock);
  return PrefixValue;
}

void SetNamespacePrefix(std::string prefix) {
  std::scoped_lock lock(PrefixLock);
  PrefixValue = std::move(prefix);
}

TRemotableTypeRegistry::TRemotableTypeRegistry() { RegisterBuiltIns(); }

TRemotableTypeRegistry::~TRemotableTypeRegistry() { SetNamespacePrefix(""); }

void TRemotableTypeRegistry::AddEntry(TRemRegEntry entry) {
  std::scoped_lock lock(FLock);
  // The check runs before the defaults are filled in, so an empty name here means the caller gave
  // none, and any row of the type counts as a duplicate. std::int64_t under "long" and then
  // "unsignedLong" makes two rows, while adding it again with no name makes none. The namespace is
  // not compared.
  for (const TRemRegEntry &e : FTypes)
    if (e.MappedType == entry.MappedType && (entry.XmlName.empty() || e.XmlName == entry.XmlName))
      return; // one type, each name once
  // The default is computed once and stored, so a later SetNamespacePrefix does not change rows
  // already in the table.
  if (entry.XmlNamespace.empty())
    entry.XmlNamespace = DefaultNamespace(DefaultUnitOf(entry.MappedType));
  if (entry.XmlName.empty())
    entry.XmlName = Utf8ToUtf16(entry.MappedType->Name);
  // FInsertAt is normally the largest size_t, which no table size reaches, so rows are appended.
  // While class rows are being added it is a real index and moves on by one per row, which keeps
  // them in the order given.
  if (FInsertAt <= FTypes.size())
    FTypes.insert(FTypes.begin() + static_cast<std::ptrdiff_t>(FInsertAt++), std::move(entry));
  else
    FTypes.push_back(std::move(entry));
}

void TRemotableTypeRegistry::AddBuiltInClassRows(void (*rows)(TRemotableTypeRegistry &)) {
  // The lock has to be recursive: rows calls back into the registration methods, which lock again
  // in AddEntry. Holding it throughout also keeps other threads' rows from landing at FInsertAt.
  // If FClassRowsAt is 50 and three rows are new, they take 50 to 52 and FClassRowsAt ends at 53;
  // skipped duplicates do not advance it.
  std::scoped_lock lock(FLock);
  FInsertAt = FClassRowsAt;
  rows(*this);
  FClassRowsAt = FInsertAt;
  FInsertAt = static_cast<std::size_t>(-1);
}

void SetBuiltInClassRows(void (*rows)(TRemotableTypeRegistry &)) {
  BuiltInClassRows.store(rows);
  if (TRemotableTypeRegistry *made = ProcessRegistry.load())
    made->AddBuiltInClassRows(rows);
}

void TRemotableTypeRegistry::AddClassType(TClass cls, std::u16string_view ns,
                                          std::u16string_view name,
                                          std::u16string_view externalName, bool isScalar,
                                          std::uint8_t multiRef) {
  TRemRegEntry entry;
  entry.MappedClass = cls;
  entry.MappedType = &cls->Type;
  entry.XmlNamespace = ns;
  entry.XmlName = name;
  entry.XmlExternalName = externalName;
  entry.IsScalar = isScalar;
  entry.MultiRefOption = multiRef;
  AddEntry(std::move(entry));
}

void TRemotableTypeRegistry::AddTypeInfo(PTypeInfo type, std::u16string_view ns,
                                         std::u16string_view name,
                                         std::u16string_view externalName) {
  TRemRegEntry entry;
  entry.MappedType = type;
  if (type->Kind == tkClass)
    entry.MappedClass = type->Class;
  entry.XmlNamespace = ns;
  entry.XmlName = name;
  entry.XmlExternalName = externalName;
  AddEntry(std::move(entry));
}

std::optional<TXmlTypeName> TRemotableTypeRegistry::FindClass(TClass cls) const {
  std::scoped_lock lock(FLock);
  // The external name wins over XmlName when a class is written, but FindByXml compares XmlName
  // alone, so the way back from XML to the class goes by XmlName.
  for (const TRemRegEntry &e : FTypes)
    if (e.MappedClass == cls)
      return TXmlTypeName{e.XmlNamespace, e.XmlExternalName.empty() ? e.XmlName : e.XmlExternalName,
                          e.IsScalar};
  return std::nullopt;
}

std::optional<TXmlTypeName> TRemotableTypeRegistry::FindType(PTypeInfo type) const {
  std::scoped_lock lock(FLock);
  // The identical descriptor is tried across the whole table before TypesMatch, so an exact row
  // near the end still beats a merely matching one near the front.
  for (const TRemRegEntry &e : FTypes)
    if (e.MappedType == type)
      return TXmlTypeName{e.XmlNamespace, e.XmlName, e.IsScalar};
  for (const TRemRegEntry &e : FTypes)
    if (TypesMatch(e.MappedType, type))
      return TXmlTypeName{e.XmlNamespace, e.XmlName, e.IsScalar};
  return std::nullopt;
}

std::optional<TXmlTypeName> TRemotableTypeRegistry::XmlTypeOf(PTypeInfo type) {
  if (type == nullptr)
    return std::nullopt;
  if (type->Kind == tkClass)
    return XmlTypeOfClass(type->Class);
  if (auto found = FindType(type))
    return found;
  if (!FAutoRegister)
    return std::nullopt;
  // Registration happens outside the lookup's lock, then the lookup runs once more.
  AddTypeInfo(type);
  // If another thread registered the type in between, AddEntry drops the second row and this
  // lookup returns the existing one.
  return FindType(type);
}

std::optional<TXmlTypeName> TRemotableTypeRegistry::XmlTypeOfClass(TClass cls) {
  if (cls == nullptr)
    return std::nullopt;
  if (auto found = FindClass(cls))
    return found;
  if (!FAutoRegister)
    return std::nullopt;
  AddClassType(cls);
  return FindClass(cls);
}

// The caller must hold FLock. The pointer refers into FTypes, whose insertions may move the
// elements, so it must not be used after the lock is released.
const TRemRegEntry *TRemotableTypeRegistry::FindByXml(std::u16string_view ns,
                                                      std::u16string_view name) const {
  for (const TRemRegEntry &e : FTypes)
    if (e.XmlNamespace == ns && e.XmlName == name)
      return &e;
  return nullptr;
}

TClass TRemotableTypeRegistry::ClassForXml(std::u16string_view ns, std::u16string_view name,
                                           bool *isScalar) const {
  std::scoped_lock lock(FLock);
  const TRemRegEntry *e = FindByXml(ns, name);
  if (isScalar)
    *isScalar = e ? e->IsScalar : false;
  return e ? e->MappedClass : nullptr;
}

PTypeInfo TRemotableTypeRegistry::InfoForXml(std::u16string_view ns,
                                             std::u16string_view name) const {
  std::scoped_lock lock(FLock);
  const TRemRegEntry *e = FindByXml(ns, name);
  return e ? e->MappedType : nullptr;
}

PTypeInfo TRemotableTypeRegistry::TypeForXml(std::u16string_view ns,
                                             std::u16string_view name) const {
  std::scoped_lock lock(FLock);
  if (TClass cls = ClassForXml(ns, name))
    return &cls->Type;
  if (PTypeInfo type = InfoForXml(ns, name))
    return type;
  // The two spellings stand in for each other. Asking for "bin.base64" when no row has that name
  // returns the type of the "base64Binary" row, which is TByteDynArray in the built-in table.
  if (ns == XmlSchemaNamespaceW && (name == u"base64Binary" || name == u"bin.base64")) {
    if (PTypeInfo type = InfoForXml(ns, u"base64Binary"))
      return type;
    return InfoForXml(ns, u"bin.base64");
  }
  return nullptr;
}

PTypeInfo TRemotableTypeRegistry::TypeOfVariant(const TVariant &value) const {
  // Dropping the array and by-reference flags means an array of varInteger reports std::int32_t,
  // its element type, not an array type.
  const int type = value.VarType() & ~(varArray | varByRef);
  switch (type) {
  case varSmallint:
    return TypeInfoOf<std::int16_t>();
  case varInteger:
    return TypeInfoOf<std::int32_t>();
  case varSingle:
    return TypeInfoOf<float>();
  case varDouble:
  case varCurrency:
    return TypeInfoOf<double>();
  case varDate: {
    for (std::u16string_view ns : {XmlSchemaNamespaceW, XmlSchemaNamespace1999W,
                                   XmlSchemaNamespace2000W, XmlSchemaNamespaceW})
      if (PTypeInfo found = InfoForXml(ns, u"dateTime"))
        return found;
    return nullptr;
  }
  case varOleStr:
  case varString:
    return TypeInfoOf<std::u16string>();
  // Text-held values: the type registered under their XML Schema name (the wrapper class).
  case varDecimal:
    // This is null until a row with that name is registered, since the table's own rows contain no
    // "decimal", "date", "time", "duration" or "hexBinary". Callers have to allow for that.
    return InfoForXml(XmlSchemaNamespaceW, u"decimal");
  case varXSDate:
    return InfoForXml(XmlSchemaNamespaceW, u"date");
  case varXSTime:
    return InfoForXml(XmlSchemaNamespaceW, u"time");
  case varXSDuration:
    return InfoForXml(XmlSchemaNamespaceW, u"duration");
  case varXSHexBinary:
    return InfoForXml(XmlSchemaNamespaceW, u"hexBinary");
  case varBoolean:
    return TypeInfoOf<bool>();
  case varVariant:
    return TypeInfoOf<TVariant>();
  case varShortInt:
    return TypeInfoOf<std::int8_t>();
  case varByte:
    return TypeInfoOf<std::uint8_t>();
  case varWord:
    return TypeInfoOf<std::uint16_t>();
  case varLongWord:
    return TypeInfoOf<std::uint32_t>();
  case varInt64:
    return TypeInfoOf<std::int64_t>();
  case varDispatch:
    throw ETypeRegistryException(std::string(MsgVarDispatch));
  case varError:
    throw ETypeRegistryException(std::string(MsgVarError));
  default:
    throw ETypeRegistryException(Format(MsgBadVariantType, type));
  }
}

bool TRemotableTypeRegistry::IsScalarClass(TClass cls) const {
  std::scoped_lock lock(FLock);
  for (const TRemRegEntry &e : FTypes)
    if (e.MappedClass == cls)
      return e.IsScalar;
  return false;
}

std::uint8_t TRemotableTypeRegistry::ClassMultiRefOption(TClass cls) const {
  std::scoped_lock lock(FLock);
  for (const TRemRegEntry &e : FTypes)
    if (e.MappedClass == cls)
      return e.MultiRefOption;
  return ocDefault;
}

void TRemotableTypeRegistry::SetSerializationOptions(PTypeInfo type,
                                                     TSerializationOptions options) {
  std::scoped_lock lock(FLock);
  // Only the first row of the type is changed, which is also the row SerializationOptions reads.
  // The word is replaced, not merged with the old bits, and a type without a row is ignored, so
  // register it before calling this.
  for (TRemRegEntry &e : FTypes)
    if (e.MappedType == type) {
      e.SerializationWord = options;
      return;
    }
}

TSerializationOptions TRemotableTypeRegistry::SerializationOptions(PTypeInfo type) const {
  std::scoped_lock lock(FLock);
  for (const TRemRegEntry &e : FTypes)
    if (e.MappedType == type)
      return e.SerializationWord;
  return 0;
}

void TRemotableTypeRegistry::RegisterExternalPropName(PTypeInfo type, std::string_view internalName,
                                                      std::u16string_view publicName) {
  std::scoped_lock lock(FLock);
  for (TRemRegEntry &e : FTypes)
    if (e.MappedType == type) {
      e.PropertyNameMap.push_back(
          ExtNameMapItem{std::string(internalName), std::u16string(publicName)});
      return;
    }
}

std::u16string TRemotableTypeRegistry::ExternalPropertyName(PTypeInfo type,
                                                            std::string_view name) const {
  std::scoped_lock lock(FLock);
  for (const TRemRegEntry &e : FTypes)
    if (e.MappedType == type) {
      for (const ExtNameMapItem &item : e.PropertyNameMap)
        if (item.InternalName == name)
          return item.PublicName;
      break;
    }
  return Utf8ToUtf16(name);
}

std::string TRemotableTypeRegistry::InternalPropertyName(PTypeInfo type,
                                                         std::u16string_view name) const {
  std::scoped_lock lock(FLock);
  for (const TRemRegEntry &e : FTypes)
    if (e.MappedType == type) {
      for (const ExtNameMapItem &item : e.PropertyNameMap)
        if (item.PublicName == name)
          return item.InternalName;
      break;
    }
  return Utf16ToUtf8(name);
}

int TRemotableTypeRegistry::TypeCount() const {
  std::scoped_lock lock(FLock);
  return static_cast<int>(FTypes.size());
}

TRemRegEntry TRemotableTypeRegistry::TypeAt(int index) const {
  std::scoped_lock lock(FLock);
  // The result is a copy, so it stays valid when the table grows. An index out of range throws
  // std::out_of_range; a negative one becomes a huge size_t and throws too. To walk a stable
  // table, hold EnterLock across TypeCount and the TypeAt calls.
  return FTypes.at(static_cast<std::size_t>(index));
}

void TRemotableTypeRegistry::RegisterBuiltIns() {
  const std::u16string_view xsd = XmlSchemaNamespaceW;
  auto add = [&](PTypeInfo type, std::u16string_view name, std::u16string_view ns) {
    AddTypeInfo(type, ns, name);
  };
  // Order matters: lookups answer with the first match (Int64 is "long", the class for
  // "dateTime" is the XML Schema wrapper class, whose row comes before TDateTime's).
  add(TypeInfoOf<bool>(), u"boolean", xsd);
  add(TypeInfoOf<std::int8_t>(), u"byte", xsd);
  add(TypeInfoOf<std::uint8_t>(), u"unsignedByte", xsd);
  add(TypeInfoOf<std::int16_t>(), u"short", xsd);
  add(TypeInfoOf<std::uint16_t>(), u"unsignedShort", xsd);
  add(TypeInfoOf<std::uint32_t>(), u"unsignedInt", xsd);
  add(TypeInfoOf<std::int32_t>(), u"int", xsd);
  add(TypeInfoOf<std::int64_t>(), u"long", xsd);
  add(TypeInfoOf<std::int64_t>(), u"unsignedLong", xsd);
  add(TypeInfoOf<float>(), u"float", xsd);
  // Real is Double here; its row adds nothing.
  for (PTypeInfo type : {TypeInfoOf<double>(), TypeInfoOf<long double>(), TypeInfoOf<TCurrency>(),
                         TypeInfoOf<TComp>(), TypeInfoOf<double>()})
    add(type, u"double", xsd);
  add(TypeInfoOf<std::string>(), u"string", xsd);
  add(TypeInfoOf<std::u16string>(), u"string", xsd);
  // These rows work in one direction: each name leads to std::string, but std::string itself is
  // still written as "string" because that row comes first.
  for (std::u16string_view name :
       {u"anyURI",           u"ENTITY",   u"ENTITIES",   u"gDay",    u"gMonth",
        u"gMonthDay",        u"gYear",    u"gYearMonth", u"ID",      u"IDREF",
        u"IDREFS",           u"language", u"Name",       u"NMTOKEN", u"NMTOKENS",
        u"normalizedString", u"NOTATION", u"NCName",     u"QName",   u"token"})
    add(TypeInfoOf<std::string>(), name, xsd);
  add(TypeInfoOf<TShortString>(), u"string", xsd);
  add(TypeInfoOf<char>(), u"string", xsd);
  add(TypeInfoOf<char16_t>(), u"string", xsd);
  add(TypeInfoOf<TByteDynArray>(), u"base64Binary", xsd);
  add(TypeInfoOf<TVariant>(), u"anyType", xsd);
  add(TypeInfoOf<TVariant>(), u"anySimpleType", xsd);
  add(TypeInfoOf<TVariant>(), u"ur-type", xsd);
  add(TypeInfoOf<OleVariant>(), u"anyType", xsd);
  add(TypeInfoOf<TByteDynArray>(), u"base64", SoapEncodingNamespaceW);
  for (PTypeInfo type :
       {TypeInfoOf<TIntegerDynArray>(), TypeInfoOf<TCardinalDynArray>(),
        TypeInfoOf<TWordDynArray>(), TypeInfoOf<TSmallIntDynArray>(), TypeInfoOf<TByteDynArray>(),
        TypeInfoOf<TShortIntDynArray>(), TypeInfoOf<TInt64DynArray>(),
        TypeInfoOf<TLongWordDynArray>(), TypeInfoOf<TSingleDynArray>(),
        TypeInfoOf<TDoubleDynArray>(), TypeInfoOf<TBooleanDynArray>(),
        TypeInfoOf<TStringDynArray>(), TypeInfoOf<TWideStringDynArray>()})
    add(type, Utf8ToUtf16(type->Name), TypesNamespaceW());
  // Marks the spot after the shared rows and before TDateTime's. Later registrations are appended
  // behind it, so the index stays right for class rows that arrive after construction.
  FClassRowsAt = FTypes.size();
  if (auto rows = BuiltInClassRows.load())
    AddBuiltInClassRows(rows);

  add(TypeInfoOf<TDateTime>(), u"dateTime", xsd);
  add(TypeInfoOf<TByteBool>(), u"boolean", xsd);
  add(TypeInfoOf<TWordBool>(), u"boolean", xsd);
  add(TypeInfoOf<TLongBool>(), u"boolean", xsd);
}

TRemotableTypeRegistry &TypeRegistry() {
  // The pointer is published only after the constructor has finished, so SetBuiltInClassRows
  // cannot reach a half-filled registry. A rows function handed over earlier runs inside this
  // construction, so it must use the reference it receives and not call TypeRegistry(), whose
  // static is still being initialised.
  static TRemotableTypeRegistry registry;
  [[maybe_unused]] static const bool known = (ProcessRegistry.store(&registry), true);
  return registry;
}

} // namespace skiff
