#pragma once
// TRemotableTypeRegistry: which native type (class or other descriptor) corresponds to which XML
// namespace and type name. Filled at start-up (built-in table first), read by every request.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <skiff/platform/exception.h>
#include <skiff/platform/variant.h>
#include <skiff/registry/type_info.h>

namespace skiff {

class ETypeRegistryException : public Exception {
public:
  using Exception::Exception;
};

// A pair of names: the native one and the one on the wire.
struct ExtNameMapItem {
  std::string InternalName;
  std::u16string PublicName;
};
using ExtNameMapArray = std::vector<ExtNameMapItem>;

// How objects of a class are referenced in messages.
enum TObjMultiOptions : std::uint8_t { ocDefault, ocMultiRef, ocNoMultiRef };

// Serialisation options of a class, one bit each (their meanings belong to the object writer).
using TSerializationOptions = std::uint32_t;
// The options a program sets with TypeRegistry().SetSerializationOptions(cls, ...):
// no xsi:type on the class's elements (the WSDL alone tells their type; useful for headers whose
// contract names another type than the class), and a class of one published property written as
// that property's text (<h:Token>abc</h:Token>, declared as a simple type in the WSDL).
inline constexpr TSerializationOptions xoNoTypeAttr = 1u << 3;
inline constexpr TSerializationOptions xoSimpleContent = 1u << 4;

struct TRemRegEntry {
  TClass MappedClass = nullptr;
  PTypeInfo MappedType = nullptr;
  std::u16string XmlNamespace;
  std::u16string XmlName;
  std::u16string XmlExternalName;
  bool IsScalar = false;
  std::uint8_t MultiRefOption = ocDefault;
  TSerializationOptions SerializationWord = 0;
  ExtNameMapArray PropertyNameMap;
};

// The namespace and name a type is written with.
struct TXmlTypeName {
  std::u16string Namespace;
  std::u16string Name;
  bool IsScalar = false;
};

// The process-wide prefix inserted into every default namespace ("urn:" prefix "-" unit);
// empty unless set.
std::string NamespacePrefix();
void SetNamespacePrefix(std::string prefix);

class TRemotableTypeRegistry {
public:
  // Creates the registry with AutoRegister on and the built-in table.
  TRemotableTypeRegistry();
  TRemotableTypeRegistry(const TRemotableTypeRegistry &) = delete;
  TRemotableTypeRegistry &operator=(const TRemotableTypeRegistry &) = delete;
  virtual ~TRemotableTypeRegistry();

  bool AutoRegister() const { return FAutoRegister; }
  void SetAutoRegister(bool value) { FAutoRegister = value; }

  // Registration: a type already registered under the same name (or at all, when no name is
  // given) is not added again. Empty namespace and name take the defaults.
  void AddClassType(TClass cls, std::u16string_view ns = {}, std::u16string_view name = {},
                    std::u16string_view externalName = {}, bool isScalar = false,
                    std::uint8_t multiRef = ocDefault);
  void AddTypeInfo(PTypeInfo type, std::u16string_view ns = {}, std::u16string_view name = {},
                   std::u16string_view externalName = {});

  // Lookups never throw. XmlTypeOf and XmlTypeOfClass register what they do not know when
  // AutoRegister is on.
  std::optional<TXmlTypeName> XmlTypeOf(PTypeInfo type);
  std::optional<TXmlTypeName> XmlTypeOfClass(TClass cls);
  PTypeInfo TypeForXml(std::u16string_view ns, std::u16string_view name) const;
  // The class registered under the name (nullptr for a non-class entry or no entry).
  TClass ClassForXml(std::u16string_view ns, std::u16string_view name,
                     bool *isScalar = nullptr) const;
  PTypeInfo InfoForXml(std::u16string_view ns, std::u16string_view name) const;
  // The native type of a variant's value; throws ETypeRegistryException for value types that
  // have none.
  PTypeInfo TypeOfVariant(const TVariant &value) const;
  bool IsScalarClass(TClass cls) const;
  std::uint8_t ClassMultiRefOption(TClass cls) const;
  void SetSerializationOptions(PTypeInfo type, TSerializationOptions options);
  void SetSerializationOptions(TClass cls, TSerializationOptions options) {
    SetSerializationOptions(&cls->Type, options);
  }
  TSerializationOptions SerializationOptions(PTypeInfo type) const;
  TSerializationOptions SerializationOptions(TClass cls) const {
    return SerializationOptions(&cls->Type);
  }
  // Property name pairs of a type (no module of this server registers any).
  void RegisterExternalPropName(PTypeInfo type, std::string_view internalName,
                                std::u16string_view publicName);
  std::u16string ExternalPropertyName(PTypeInfo type, std::string_view name) const;
  std::string InternalPropertyName(PTypeInfo type, std::u16string_view name) const;

  int TypeCount() const;
  TRemRegEntry TypeAt(int index) const;

  virtual void EnterLock() { FLock.lock(); }
  virtual void LeaveLock() { FLock.unlock(); }

private:
  const TRemRegEntry *FindByXml(std::u16string_view ns, std::u16string_view name) const;
  std::optional<TXmlTypeName> FindClass(TClass cls) const;
  std::optional<TXmlTypeName> FindType(PTypeInfo type) const;
  void AddEntry(TRemRegEntry entry);
  void RegisterBuiltIns();
  friend void SetBuiltInClassRows(void (*rows)(TRemotableTypeRegistry &));
  void AddBuiltInClassRows(void (*rows)(TRemotableTypeRegistry &));

  mutable std::recursive_mutex FLock;
  std::atomic<bool> FAutoRegister{true};
  std::vector<TRemRegEntry> FTypes; // guarded by FLock
  // Guarded by FLock: where the built-in class rows of higher layers go, and while they are
  // being added, where the next one goes (otherwise npos: rows are appended).
  std::size_t FClassRowsAt = 0;
  std::size_t FInsertAt = static_cast<std::size_t>(-1);
};

// The one type registry of the process; created on first use (after the invokable registry
// when that is used first).
TRemotableTypeRegistry &TypeRegistry();

// The built-in table names classes of higher layers (the attachment class, the XML Schema
// wrappers), which this layer cannot see: their layer hands over the function that adds those
// rows by an explicit call (RegisterSOAPBuiltInTypes). Every registry then places them between
// its own built-in rows, where lookups that answer the first match expect them; a process
// registry made before the hand-over gets them at that moment, in the same place.
void SetBuiltInClassRows(void (*rows)(TRemotableTypeRegistry &));

// Publishes T (a class, dynamic array or enumeration) under an XML namespace and type name of
// the program's choosing instead of "urn:<unit>" and its C++ name: the WSDL, the answers and the
// reading of requests all use them. Call it in the registrations, before anything uses T.
template <class T> void RegisterXmlType(std::u16string_view ns, std::u16string_view name) {
  if constexpr (std::is_base_of_v<TObject, T>)
    TypeRegistry().AddClassType(T::StaticClassInfo(), ns, name);
  else
    TypeRegistry().AddTypeInfo(TypeInfoOf<T>(), ns, name);
}

} // namespace skiff
