#pragma once
// TInvokableClassRegistry: which interfaces are invokable, under which namespace and SOAP action
// each is published, which class implements each and how its objects are made.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <skiff/platform/exception.h>
#include <skiff/platform/guid.h>
#include <skiff/platform/set.h>
#include <skiff/platform/text.h>
#include <skiff/registry/soap_header.h>
#include <skiff/registry/type_info.h>
#include <skiff/registry/type_registry.h>

namespace skiff {

// Creates an implementation object and hands it back through its single output argument.
using ImplementationFactory = void (*)(TObject *&obj);

struct InvRegClassEntry {
  TClass ImplClass = nullptr;
  ImplementationFactory Factory = nullptr;
};

// Bit numbers of an interface's option set; bits 0 and 6 have no member.
enum TIntfInvokeOption : std::uint8_t {
  optDocumentStyle = 1,
  optLiteral = 2,
  optOwnAction = 3,
  optResultNames = 4,
  optOwnNamespace = 5,
  optDirectoryEntry = 7,
  optActionList = 8,
};
using TIntfInvokeOptions = TSet<TIntfInvokeOption, 16>;

enum eHeaderMethodType : std::uint8_t { hmtAll, hmtRequest, hmtResponse };
using THeaderMethodTypeArray = std::vector<eHeaderMethodType>;
using TRequiredArray = std::vector<bool>;

struct IntfHeaderItem {
  PTypeInfo HeaderType = nullptr;
  TClass HeaderClass = nullptr;
  std::u16string ElemNamespace;
  std::u16string ElemName;
  eHeaderMethodType DefaultDirection = hmtAll;
  bool DefaultRequired = false;
  std::string MethodList;
  THeaderMethodTypeArray Directions;
  TRequiredArray RequiredFlags;
};
using THeaderItemArray = std::vector<IntfHeaderItem>;

struct IntfExceptionItem {
  TClass FaultClass = nullptr;
  std::string MethodList;
};
using TExceptionItemArray = std::vector<IntfExceptionItem>;

struct MethParamNameMapItem {
  std::string MethodKey;
  ExtNameMapArray ParamMap;
};

struct InvRegIntfEntry {
  std::string IntfName;
  std::u16string PublicName;
  std::string DeclaringUnit;
  TGUID IntfGuid;
  PTypeInfo IntfType = nullptr;
  TClass ImplClass = nullptr;
  std::u16string IntfNamespace;
  std::u16string WsdlEncoding;
  std::string DocText;
  std::string ActionText;
  std::string ResultNames;
  TIntfInvokeOptions OptionSet;
  ExtNameMapArray MethodNameMap;
  std::vector<MethParamNameMapItem> ParamNameMap;
  THeaderItemArray HeaderItems;
  TExceptionItemArray FaultItems;
  std::string DirectoryOperator;
  std::string DirectoryBindingKey;
};
using TInvRegIntfEntryArray = std::deque<InvRegIntfEntry>;

// Base of implementation classes that the registry can create without a factory: made through
// the class's constructor, counted through their interfaces, freed at zero. It carries the
// headers of the call it serves: asked for HeaderAccess or IHeadersSetter it hands out
// SOAPHeaders(); every other interface comes from its class's interface table.
//
// Threads: every call gets an object of its own, made for it and freed after it, so the
// object's members need no lock. Calls run at the same time on the server's threads: state they
// share (statics, globals, a store the objects point to) needs a lock of its own, as the value
// service's TSharedValue has (services/my_soap_dm.h in the source tree): a mutex beside the value,
// held only while it is read or replaced, never across a call out.
class TInvokableClass : public TInterfacedObject {
  SKIFF_CLASS(TInvokableClass, TInterfacedObject, "System")
public:
  TInvokableClass() : FSOAPHeaders(*this) {}
  TInvokableClass(const TInvokableClass &) = delete;
  TInvokableClass &operator=(const TInvokableClass &) = delete;

  // While one of the object's methods serves a call: the request's headers to take and the
  // response's to add.
  TSOAPHeaders &SOAPHeaders() noexcept { return FSOAPHeaders; }
  bool GetInterface(const TGUID &iid, IInterface **obj) override;

private:
  // References to the header access count on the object that carries it.
  class TOwnHeaders final : public TSOAPHeaders {
  public:
    explicit TOwnHeaders(TInvokableClass &object) : FObject(object) {}
    HResult QueryInterface(const TGUID &iid, IInterface **obj) override {
      return FObject.ObjQueryInterface(iid, obj);
    }
    int AddRef() override { return FObject.AddRef(); }
    int Release() override { return FObject.Release(); }

  private:
    TInvokableClass &FObject;
  };
  TOwnHeaders FSOAPHeaders;
};

// Where a request is sent: the interface and its implementation class (which may be none).
struct TResolvedIntf {
  PTypeInfo IntfType = nullptr;
  TClass ImplClass = nullptr;
};

class TInvokableClassRegistry {
public:
  // Creating the invokable registry also creates the type registry, after it.
  TInvokableClassRegistry();
  TInvokableClassRegistry(const TInvokableClassRegistry &) = delete;
  TInvokableClassRegistry &operator=(const TInvokableClassRegistry &) = delete;
  virtual ~TInvokableClassRegistry();

  // ---- Registration (each holds the lock for its whole work) ----
  // A second registration of the same interface is ignored.
  void AddInterface(PTypeInfo intf, std::u16string_view ns = {},
                    std::u16string_view wsdlEncoding = {}, std::string_view docText = {},
                    std::u16string_view publicName = {});
  // Throws ETypeRegistryException "Invokable Class %s implements no interfaces".
  void AddImplementation(TClass cls, ImplementationFactory factory = nullptr);
  void SetInterfaceAction(PTypeInfo intf, std::u16string_view action);
  void AddInterfaceOption(PTypeInfo intf, TIntfInvokeOption option);
  TIntfInvokeOptions InterfaceOptions(PTypeInfo intf) const;
  TIntfInvokeOptions InterfaceOptions(const TGUID &guid) const;
  void SetInterfaceOptions(PTypeInfo intf, TIntfInvokeOptions options);
  // Name maps, header and fault items: no module of this server registers any, but the
  // lookups read them.
  void RegisterExternalMethName(PTypeInfo intf, std::string_view internalName,
                                std::u16string_view publicName);
  void RegisterExternalParamName(PTypeInfo intf, std::string_view method,
                                 std::string_view internalName, std::u16string_view publicName);
  void RegisterHeaderClass(PTypeInfo intf, IntfHeaderItem item);
  void RegisterException(PTypeInfo intf, IntfExceptionItem item);
  void SetResultNames(PTypeInfo intf, std::string_view names);
  void SetDirectoryEntry(PTypeInfo intf, std::string_view op, std::string_view bindingKey);

  // ---- Lookups (never throw) ----
  // Finds the interface by SOAP action, else by the last segment of the path.
  std::optional<TResolvedIntf> ResolveActionOrPath(std::string_view path,
                                                   std::string_view action) const;
  // Finds the interface by SOAP action alone; when several share it, the one the last segment
  // of the path names, else the first of them.
  std::optional<TResolvedIntf> ResolveAction(std::string_view action,
                                             std::string_view path = {}) const;
  // A new object of the class (through its factories, else its constructor when it derives
  // from TInvokableClass), or nullptr. The registry keeps no reference to it.
  TObject *CreateImplementation(TClass cls) const;
  std::string ActionFor(PTypeInfo intf, std::u16string_view methodName, int index) const;
  std::string NamespaceForGuid(const TGUID &guid) const;
  PTypeInfo InterfaceTypeForGuid(const TGUID &guid) const;
  // The last entry with that name (and unit, when given); both ignore ASCII case.
  PTypeInfo FindInterfaceByName(std::string_view unitName, std::string_view name,
                                TGUID *guid = nullptr) const;
  std::u16string ExternalInterfaceName(PTypeInfo intf, std::string_view internalName) const;
  std::u16string ExternalMethodName(PTypeInfo intf, std::string_view methodName) const;
  std::string InternalMethodName(PTypeInfo intf, std::u16string_view externalName) const;
  // The same for a UTF-8 name, as the request names the method.
  std::string InternalMethodName(PTypeInfo intf, std::string_view externalName) const;
  // In UTF-8, as the converter and the WSDL generator write it.
  std::string ExternalParamName(PTypeInfo intf, std::string_view methodName,
                                std::string_view paramName) const;
  std::u16string InterfaceWsdlEncoding(PTypeInfo intf, std::string_view intfName) const;
  std::string ResultElementNames(PTypeInfo intf) const;
  THeaderItemArray HeaderItemsFor(PTypeInfo intf, eHeaderMethodType filter) const;
  TExceptionItemArray ExceptionItemsFor(PTypeInfo intf) const;
  std::u16string HeaderElementName(PTypeInfo intf, TClass headerClass) const;
  std::u16string HeaderNamespace(PTypeInfo intf, TClass headerClass) const;
  std::u16string HeaderElementName(TClass headerClass) const;
  std::u16string HeaderNamespace(TClass headerClass) const;
  TClass HeaderClassFor(std::u16string_view name, std::u16string_view ns) const;
  // The header class registered under element name `name` in whatever namespace, when exactly
  // one class is (clients send headers unqualified); else nullptr.
  TClass HeaderClassForLocalName(std::u16string_view name) const;
  // Whether `cls` is registered as a header class of some interface.
  bool IsHeaderClass(TClass cls) const;
  bool DirectoryEntryFor(PTypeInfo intf, std::string &op, std::string &bindingKey) const;
  bool DirectoryEntryFor(const TGUID &guid, std::string &op, std::string &bindingKey) const;
  // Read without the lock: only used once start-up is over.
  int InterfaceCount() const;
  InvRegIntfEntry InterfaceAt(int index) const;
  bool HasImplementationAt(int index) const;

  // Moves on with every change to what the lookups answer, and differs between registries: an
  // answer derived from lookups may be kept while the generation it was made at stands.
  std::uint64_t Generation() const noexcept { return FGeneration.load(std::memory_order_acquire); }

  // What a call asks of an interface's entry every time (kept per thread by the registry).
  struct TIntfFacts {
    PTypeInfo Intf = nullptr;
    TIntfInvokeOptions Options;
    bool MapsMethodNames = false; // some method has a registered external name
    bool MapsParamNames = false;  // some parameter has one
  };

  virtual void EnterLock() { FLock.lock(); }
  virtual void LeaveLock() { FLock.unlock(); }

private:
  InvRegIntfEntry *FindEntry(PTypeInfo intf);
  const InvRegIntfEntry *FindEntry(PTypeInfo intf) const;
  std::u16string HeaderName(const IntfHeaderItem &item) const;
  std::u16string HeaderNs(const IntfHeaderItem &item) const;

  // Any change to an entry may change what a lookup answers: the answers threads keep for
  // themselves are given up with the old generation.
  void ForgetResolved() noexcept;
  // What the entry of `intf` says on every call, from this thread's answers when the registry
  // has not changed since.
  TIntfFacts FactsOf(PTypeInfo intf) const;

  mutable std::recursive_mutex FLock; // registering may call back into lookups
  // Unique across every registry of the process and every change of one; read without the lock.
  std::atomic<std::uint64_t> FGeneration;
  // Guarded by FLock. Deques, so entries keep their address while start-up appends more.
  std::deque<InvRegClassEntry> FClasses;
  TInvRegIntfEntryArray FIntfs;
};

// The one invokable registry of the process; created on first use.
TInvokableClassRegistry &IntfRegistry();

// Registers the interface I with its descriptor.
template <class I>
void RegisterInterface(std::u16string_view ns = {}, std::u16string_view wsdlEncoding = {},
                       std::string_view docText = {}, std::u16string_view publicName = {}) {
  IntfRegistry().AddInterface(TypeInfoOf<I>(), ns, wsdlEncoding, docText, publicName);
}

// Gives every method of interface I the SOAP action `action` (instead of "<namespace>#<method>");
// a "%operationName%" in it stands for the method's name. Register I first. Interfaces may share
// an action: a request with it goes to the one its path names (else the first registered).
template <class I> void SetInterfaceAction(std::u16string_view action) {
  IntfRegistry().SetInterfaceAction(TypeInfoOf<I>(), action);
}

// Registers header class H (derived from TSOAPHeader) for interface I, for every method, under
// the element name and namespace given (empty: the class's XML type name and namespace).
// `direction`: where the WSDL declares it, on requests (hmtRequest), on responses (hmtResponse)
// or both (hmtAll). Register I first.
template <class I, class H>
void RegisterHeaderClass(std::u16string_view ns = {}, std::u16string_view elementName = {},
                         eHeaderMethodType direction = hmtAll) {
  static_assert(std::is_base_of_v<TSOAPHeader, H>, "a header class derives from TSOAPHeader");
  IntfHeaderItem item;
  item.HeaderType = &H::StaticClassInfo()->Type;
  item.HeaderClass = H::StaticClassInfo();
  item.ElemNamespace = ns;
  item.ElemName = elementName;
  item.DefaultDirection = direction;
  IntfRegistry().RegisterHeaderClass(TypeInfoOf<I>(), std::move(item));
}

// The same with the namespace and element name in UTF-8: RegisterHeaderClass<I, H>("urn:auth").
template <class I, class H>
void RegisterHeaderClass(std::string_view ns, std::string_view elementName = {},
                         eHeaderMethodType direction = hmtAll) {
  RegisterHeaderClass<I, H>(std::u16string_view(Utf8ToUtf16(ns)),
                            std::u16string_view(Utf8ToUtf16(elementName)), direction);
}

} // namespace skiff
