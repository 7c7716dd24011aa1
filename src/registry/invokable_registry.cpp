#include <skiff/registry/invokable_registry.h>

#include <cstring>

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>
#include <skiff/registry/intf_metadata.h>

namespace skiff {

namespace {
constexpr std::string_view MsgNoInterfaces = "Invokable Class %s implements no interfaces";

// What follows the last "/" of a path (all of it when there is none).
// memrchr, not rfind: rfind steps back a byte at a time, and this runs on every call.
std::string_view LastSegment(std::string_view path) {
  const void *slash = path.empty() ? nullptr : ::memrchr(path.data(), '/', path.size());
  if (slash == nullptr)
    return path;
  return path.substr(static_cast<std::size_t>(static_cast<const char *>(slash) - path.data()) + 1);
}

constexpr std::string_view OperationNamePlaceholder = "%operationName%";
constexpr std::string_view DefaultResultNames = "Result;Return";

// The interfaces a class declares itself, or, when it declares none, those of its direct parent.
const std::vector<TImplementedIntf> &ListedInterfaces(TClass cls) {
  // Only one step up is taken: a grandparent's list is not consulted, so a class that inherits
  // through two empty levels yields an empty list.
  if (cls->Interfaces.empty() && cls->Parent != nullptr)
    return cls->Parent->Interfaces;
  return cls->Interfaces;
}

bool ListsGuid(TClass cls, const TGUID &guid) {
  for (const TImplementedIntf &intf : ListedInterfaces(cls))
    if (intf.IID == guid)
      return true;
  return false;
}

// A SOAP action or a registered key without what follows its first "#".
std::string_view BeforeHash(std::string_view text) { return text.substr(0, text.find('#')); }

// Whether UTF-16 text up to its first "#" reads as `key`, which holds no "#". ASCII, the usual
// case for namespaces, is compared unit by unit without converting or measuring the text first,
// so most namespaces that differ are told apart within a few units.
bool SameKeyBeforeHash(std::u16string_view wide, std::string_view key) {
  std::size_t i = 0;
  while (i < wide.size() && i < key.size() && wide[i] < 0x80 &&
         wide[i] == static_cast<unsigned char>(key[i]))
    ++i;
  if (i == key.size() && (i == wide.size() || wide[i] == u'#'))
    return true;
  if (i == wide.size() || wide[i] < 0x80)
    return false;
  return Utf16ToUtf8(wide.substr(0, wide.find(u'#'))) == key;
}
// Generations of every registry come from one counter, so a registry made where another was
// destroyed never matches what a thread kept of the old one.
std::atomic<std::uint64_t> NextGeneration{1};
} // namespace

namespace {
// What one thread remembers of the answers of one registry at one generation; a call looks
// there first, without the lock. Few entries: a server's clients use its few interfaces.
struct TResolvedAction {
  std::string Action;
  std::string PathName;
  TResolvedIntf Found;
};
struct TThreadAnswers {
  const void *Registry = nullptr;
  std::uint64_t Generation = 0;
  std::vector<TResolvedAction> Resolved;
  std::vector<TInvokableClassRegistry::TIntfFacts> Facts;
};
constexpr std::size_t MaxThreadAnswers = 32;
// The path's last segment comes from the client: a longer one is answered but not kept, so a
// thread's answers stay small however long the targets it is sent.
constexpr std::size_t MaxKeptPathName = 256;
thread_local TThreadAnswers Answers;

// The answers kept for `registry` at `generation`, emptied first when they were for another.
TThreadAnswers &AnswersFor(const void *registry, std::uint64_t generation) {
  if (Answers.Registry != registry || Answers.Generation != generation) {
    Answers.Registry = registry;
    Answers.Generation = generation;
    Answers.Resolved.clear();
    Answers.Facts.clear();
  }
  return Answers;
}

template <class T> void KeepBounded(std::vector<T> &list, T item) {
  if (list.size() >= MaxThreadAnswers)
    list.clear();
  list.push_back(std::move(item));
}
} // namespace

// The two header interfaces are served from the member FSOAPHeaders, and the casts choose which of
// its bases is handed out. The reference is counted before obj is set, so the caller owns one
// reference and has to release it.
bool TInvokableClass::GetInterface(const TGUID &iid, IInterface **obj) {
  IInterface *own = nullptr;
  if (iid == HeaderAccess::IID) {
    own = static_cast<HeaderAccess *>(&FSOAPHeaders);
  } else if (iid == IHeadersSetter::IID) {
    own = static_cast<IHeadersSetter *>(&FSOAPHeaders);
  } else {
    if (TInterfacedObject::GetInterface(iid, obj))
      return true;
    // An object whose class lists no interface still counts references through its header
    // access, so whoever holds it as IInterface frees it.
    if (iid != IInterface::IID)
      return false;
    own = static_cast<HeaderAccess *>(&FSOAPHeaders);
  }
  own->AddRef();
  *obj = own;
  return true;
}

TInvokableClassRegistry::TInvokableClassRegistry() : FGeneration(NextGeneration++) {
  TypeRegistry(); // created right after this registry, so it outlives it
}

void TInvokableClassRegistry::ForgetResolved() noexcept {
  FGeneration.store(NextGeneration++, std::memory_order_release);
}

TInvokableClassRegistry::TIntfFacts TInvokableClassRegistry::FactsOf(PTypeInfo intf) const {
  {
    TThreadAnswers &kept = AnswersFor(this, Generation());
    for (const TIntfFacts &facts : kept.Facts)
      if (facts.Intf == intf)
        return facts;
  }
  std::scoped_lock lock(FLock);
  TIntfFacts facts;
  facts.Intf = intf;
  if (const InvRegIntfEntry *entry = FindEntry(intf)) {
    facts.Options = entry->OptionSet;
    facts.MapsMethodNames = !entry->MethodNameMap.empty();
    facts.MapsParamNames = !entry->ParamNameMap.empty();
  }
  // Read under the lock: a change made meanwhile has moved the generation on.
  KeepBounded(AnswersFor(this, FGeneration.load(std::memory_order_relaxed)).Facts, facts);
  return facts;
}

TInvokableClassRegistry::~TInvokableClassRegistry() = default;

InvRegIntfEntry *TInvokableClassRegistry::FindEntry(PTypeInfo intf) {
  ForgetResolved(); // the caller may change the entry
  for (InvRegIntfEntry &entry : FIntfs)
    if (entry.IntfType == intf) // descriptors are unique, so identity is equality
      return &entry;
  return nullptr;
}

const InvRegIntfEntry *TInvokableClassRegistry::FindEntry(PTypeInfo intf) const {
  for (const InvRegIntfEntry &entry : FIntfs)
    if (entry.IntfType == intf)
      return &entry;
  return nullptr;
}

void TInvokableClassRegistry::AddInterface(PTypeInfo intf, std::u16string_view ns,
                                           std::u16string_view wsdlEncoding,
                                           std::string_view docText,
                                           std::u16string_view publicName) {
  std::scoped_lock lock(FLock);
  if (FindEntry(intf) != nullptr)
    return;
  // Described before anything is appended: an interface that cannot be described leaves no
  // half-made entry behind.
  TIntfMetaData md;
  DescribeInterface(intf, md, true);
  InvRegIntfEntry entry;
  entry.IntfName = md.IntfName;
  entry.DeclaringUnit = md.DeclaringUnit;
  entry.IntfGuid = md.IntfGuid;
  entry.IntfType = intf;
  entry.PublicName = publicName;
  entry.DocText = docText;
  entry.WsdlEncoding = wsdlEncoding;
  if (!ns.empty()) {
    entry.IntfNamespace = ns;
    entry.OptionSet.Include(optOwnNamespace);
  } else {
    std::string prefix = NamespacePrefix();
    entry.IntfNamespace = Utf8ToUtf16("urn:" + (prefix.empty() ? "" : prefix + "-") +
                                      entry.DeclaringUnit + "-" + entry.IntfName);
  }
  for (const InvRegClassEntry &cls : FClasses)
    if (ListsGuid(cls.ImplClass, entry.IntfGuid)) {
      entry.ImplClass = cls.ImplClass;
      break;
    }
  ForgetResolved();
  FIntfs.push_back(std::move(entry));
}

void TInvokableClassRegistry::AddImplementation(TClass cls, ImplementationFactory factory) {
  std::scoped_lock lock(FLock);
  const std::vector<TImplementedIntf> &listed = ListedInterfaces(cls);
  if (listed.empty())
    throw ETypeRegistryException(Format(MsgNoInterfaces, cls->Name()));
  FClasses.push_back(InvRegClassEntry{cls, factory});
  ForgetResolved();
  // The first class registered for an interface keeps it.
  for (const TImplementedIntf &intf : listed)
    for (InvRegIntfEntry &entry : FIntfs)
      if (entry.IntfGuid == intf.IID && entry.ImplClass == nullptr)
        entry.ImplClass = cls;
}

// Once optOwnAction is set, ResolveActionOrPath matches this interface by ActionText instead of
// its namespace, and ActionFor returns that text. An interface that is not registered yet is
// skipped without an error, as in the setters below.
void TInvokableClassRegistry::SetInterfaceAction(PTypeInfo intf, std::u16string_view action) {
  std::scoped_lock lock(FLock);
  if (InvRegIntfEntry *entry = FindEntry(intf)) {
    entry->ActionText = Utf16ToUtf8(action);
    entry->OptionSet.Include(optOwnAction);
  }
}

void TInvokableClassRegistry::AddInterfaceOption(PTypeInfo intf, TIntfInvokeOption option) {
  std::scoped_lock lock(FLock);
  if (InvRegIntfEntry *entry = FindEntry(intf))
    entry->OptionSet.Include(option);
}

TIntfInvokeOptions TInvokableClassRegistry::InterfaceOptions(PTypeInfo intf) const {
  return FactsOf(intf).Options;
}

TIntfInvokeOptions TInvokableClassRegistry::InterfaceOptions(const TGUID &guid) const {
  std::scoped_lock lock(FLock);
  for (const InvRegIntfEntry &entry : FIntfs)
    if (entry.IntfGuid == guid)
      return entry.OptionSet;
  return {};
}

// Replaces the whole set, including flags that other setters turned on. Leaving out optOwnAction,
// for example, sends ActionFor back to the action list or the namespace although ActionText is
// still stored.
void TInvokableClassRegistry::SetInterfaceOptions(PTypeInfo intf, TIntfInvokeOptions options) {
  std::scoped_lock lock(FLock);
  if (InvRegIntfEntry *entry = FindEntry(intf))
    entry->OptionSet = options;
}

void TInvokableClassRegistry::RegisterExternalMethName(PTypeInfo intf,
                                                       std::string_view internalName,
                                                       std::u16string_view publicName) {
  std::scoped_lock lock(FLock);
  if (InvRegIntfEntry *entry = FindEntry(intf))
    entry->MethodNameMap.push_back(
        ExtNameMapItem{std::string(internalName), std::u16string(publicName)});
}

void TInvokableClassRegistry::RegisterExternalParamName(PTypeInfo intf, std::string_view method,
                                                        std::string_view internalName,
                                                        std::u16string_view publicName) {
  std::scoped_lock lock(FLock);
  InvRegIntfEntry *entry = FindEntry(intf);
  if (entry == nullptr)
    return;
  // Each method has a single group, found without regard to case. ExternalParamName relies on this
  // when it stops at the first group that fits.
  for (MethParamNameMapItem &item : entry->ParamNameMap)
    if (SameTextIgnoreCase(item.MethodKey, method)) {
      item.ParamMap.push_back(
          ExtNameMapItem{std::string(internalName), std::u16string(publicName)});
      return;
    }
  entry->ParamNameMap.push_back(MethParamNameMapItem{
      std::string(method),
      {ExtNameMapItem{std::string(internalName), std::u16string(publicName)}}});
}

void TInvokableClassRegistry::RegisterHeaderClass(PTypeInfo intf, IntfHeaderItem item) {
  std::scoped_lock lock(FLock);
  if (InvRegIntfEntry *entry = FindEntry(intf))
    entry->HeaderItems.push_back(std::move(item));
}

void TInvokableClassRegistry::RegisterException(PTypeInfo intf, IntfExceptionItem item) {
  std::scoped_lock lock(FLock);
  if (InvRegIntfEntry *entry = FindEntry(intf))
    entry->FaultItems.push_back(std::move(item));
}

void TInvokableClassRegistry::SetResultNames(PTypeInfo intf, std::string_view names) {
  std::scoped_lock lock(FLock);
  if (InvRegIntfEntry *entry = FindEntry(intf)) {
    entry->ResultNames = names;
    entry->OptionSet.Include(optResultNames);
  }
}

void TInvokableClassRegistry::SetDirectoryEntry(PTypeInfo intf, std::string_view op,
                                                std::string_view bindingKey) {
  std::scoped_lock lock(FLock);
  if (InvRegIntfEntry *entry = FindEntry(intf)) {
    entry->DirectoryOperator = op;
    entry->DirectoryBindingKey = bindingKey;
    entry->OptionSet.Include(optDirectoryEntry);
  }
}

std::optional<TResolvedIntf> TInvokableClassRegistry::ResolveAction(std::string_view action,
                                                                    std::string_view path) const {
  // Clients quote the action; the quotes and the method after "#" are not part of the key.
  std::string_view prepared = action;
  if (!prepared.empty() && prepared.front() == '"')
    prepared.remove_prefix(1);
  if (!prepared.empty() && prepared.back() == '"')
    prepared.remove_suffix(1);
  prepared = BeforeHash(prepared);
  // An action that is nothing but quotes names no interface, not one with an empty key.
  if (prepared.empty())
    return std::nullopt;
  // Interfaces may share an action; the path then picks among them.
  const std::string_view pathName = path.empty() ? std::string_view() : LastSegment(path);
  for (const TResolvedAction &known : AnswersFor(this, Generation()).Resolved)
    if (known.Action == prepared && known.PathName == pathName)
      return known.Found;
  std::scoped_lock lock(FLock);
  const auto remember = [&](const InvRegIntfEntry &entry) {
    const TResolvedIntf found{entry.IntfType, entry.ImplClass};
    if (pathName.size() <= MaxKeptPathName)
      KeepBounded(AnswersFor(this, FGeneration.load(std::memory_order_relaxed)).Resolved,
                  TResolvedAction{std::string(prepared), std::string(pathName), found});
    return found;
  };
  const InvRegIntfEntry *first = nullptr;
  for (const InvRegIntfEntry &entry : FIntfs) {
    const bool matches = entry.OptionSet.Contains(optOwnAction)
                             ? BeforeHash(entry.ActionText) == prepared
                             : SameKeyBeforeHash(entry.IntfNamespace, prepared);
    if (!matches)
      continue;
    if (!path.empty() && SameTextIgnoreCase(entry.IntfName, pathName))
      return remember(entry);
    if (first == nullptr)
      first = &entry;
  }
  if (first == nullptr)
    return std::nullopt;
  return remember(*first);
}

std::optional<TResolvedIntf>
TInvokableClassRegistry::ResolveActionOrPath(std::string_view path, std::string_view action) const {
  std::scoped_lock lock(FLock);
  if (!action.empty())
    if (auto found = ResolveAction(action, path))
      return found;
  if (!path.empty()) {
    const std::string_view name = LastSegment(path);
    for (const InvRegIntfEntry &entry : FIntfs)
      if (SameTextIgnoreCase(entry.IntfName, name))
        return TResolvedIntf{entry.IntfType, entry.ImplClass};
  }
  return std::nullopt;
}

TObject *TInvokableClassRegistry::CreateImplementation(TClass cls) const {
  std::scoped_lock lock(FLock);
  TObject *made = nullptr;
  bool factoryRan = false;
  for (const InvRegClassEntry &entry : FClasses)
    if (entry.ImplClass == cls && entry.Factory != nullptr) {
      TObject *obj = nullptr;
      entry.Factory(obj);
      made = obj;
      factoryRan = true;
    }
  // factoryRan rather than made is tested: a factory that leaves its object null still rules out
  // the fallback. Without a factory, the class needs both TInvokableClass as an ancestor and a
  // Create, or the result is null.
  if (!factoryRan && cls->InheritsFrom(TInvokableClass::StaticClassInfo()) &&
      cls->Create != nullptr)
    made = cls->Create();
  return made;
}

// Three sources are tried in a fixed order: the interface's own action, its action list, then the
// namespace joined to the method. The first one whose option is set decides, even when it gives an
// empty string.
std::string TInvokableClassRegistry::ActionFor(PTypeInfo intf, std::u16string_view methodName,
                                               int index) const {
  std::scoped_lock lock(FLock);
  const InvRegIntfEntry *entry = FindEntry(intf);
  if (entry == nullptr)
    return {};
  const std::string method = Utf16ToUtf8(methodName);
  if (entry->OptionSet.Contains(optOwnAction)) {
    std::string action = entry->ActionText;
    if (!method.empty()) {
      // Only the first placeholder is replaced, so urn:x#%operationName% becomes urn:x#Add for the
      // method Add. With an empty method name the placeholder is left as it is.
      std::size_t at = action.find(OperationNamePlaceholder);
      if (at != std::string::npos)
        action.replace(at, OperationNamePlaceholder.size(), method);
    }
    return action;
  }
  if (entry->OptionSet.Contains(optActionList)) {
    // The list's first character is its separator: "|a|b" lists a and b.
    const std::string &text = entry->ActionText;
    if (text.empty() || index < 0)
      return {};
    const char separator = text.front();
    // For |a|b and index 1, the first pass ends at position 2 and moves start to 3; the second
    // finds no further separator and returns b, the rest of the text. Index 2 runs out of items
    // and returns an empty string.
    std::size_t start = 1;
    for (int i = 0;; ++i) {
      std::size_t end = text.find(separator, start);
      if (i == index)
        return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (end == std::string::npos)
        return {};
      start = end + 1;
    }
  }
  return Utf16ToUtf8(entry->IntfNamespace) + "#" + method;
}

std::string TInvokableClassRegistry::NamespaceForGuid(const TGUID &guid) const {
  std::scoped_lock lock(FLock);
  for (const InvRegIntfEntry &entry : FIntfs)
    if (entry.IntfGuid == guid)
      return Utf16ToUtf8(entry.IntfNamespace);
  return {};
}

PTypeInfo TInvokableClassRegistry::InterfaceTypeForGuid(const TGUID &guid) const {
  std::scoped_lock lock(FLock);
  for (const InvRegIntfEntry &entry : FIntfs)
    if (entry.IntfGuid == guid)
      return entry.IntfType;
  return nullptr;
}

// An empty unitName accepts every unit. guid may be null and is written only when an interface is
// found.
PTypeInfo TInvokableClassRegistry::FindInterfaceByName(std::string_view unitName,
                                                       std::string_view name, TGUID *guid) const {
  std::scoped_lock lock(FLock);
  const InvRegIntfEntry *found = nullptr;
  for (const InvRegIntfEntry &entry : FIntfs)
    if (SameTextIgnoreCase(entry.IntfName, name) &&
        (unitName.empty() || SameTextIgnoreCase(entry.DeclaringUnit, unitName)))
      found = &entry; // the last match wins
  if (found == nullptr)
    return nullptr;
  if (guid)
    *guid = found->IntfGuid;
  return found->IntfType;
}

std::u16string TInvokableClassRegistry::ExternalInterfaceName(PTypeInfo intf,
                                                              std::string_view internalName) const {
  std::scoped_lock lock(FLock);
  // Type and name both have to agree, the name with its exact case; otherwise the internal name
  // comes back, changed only by its conversion to UTF-16.
  for (const InvRegIntfEntry &entry : FIntfs)
    if (entry.IntfType == intf && entry.IntfName == internalName && !entry.PublicName.empty())
      return entry.PublicName;
  return Utf8ToUtf16(internalName);
}

std::u16string TInvokableClassRegistry::ExternalMethodName(PTypeInfo intf,
                                                           std::string_view methodName) const {
  if (!FactsOf(intf).MapsMethodNames)
    return Utf8ToUtf16(methodName);
  std::scoped_lock lock(FLock);
  if (const InvRegIntfEntry *entry = FindEntry(intf))
    for (const ExtNameMapItem &item : entry->MethodNameMap)
      if (SameTextIgnoreCase(item.InternalName, methodName)) {
        if (!item.PublicName.empty())
          return item.PublicName;
        break;
      }
  return Utf8ToUtf16(methodName);
}

// The reverse of ExternalMethodName: it compares the public side of the same map. An external name
// without a mapping is taken to be the internal name too.
std::string TInvokableClassRegistry::InternalMethodName(PTypeInfo intf,
                                                        std::u16string_view externalName) const {
  std::scoped_lock lock(FLock);
  if (const InvRegIntfEntry *entry = FindEntry(intf))
    for (const ExtNameMapItem &item : entry->MethodNameMap)
      if (SameTextIgnoreCase(item.PublicName, externalName)) {
        if (!item.InternalName.empty())
          return item.InternalName;
        break;
      }
  return Utf16ToUtf8(externalName);
}

std::string TInvokableClassRegistry::InternalMethodName(PTypeInfo intf,
                                                        std::string_view externalName) const {
  if (!FactsOf(intf).MapsMethodNames)
    return std::string(externalName);
  return InternalMethodName(intf, Utf8ToUtf16(externalName));
}

std::string TInvokableClassRegistry::ExternalParamName(PTypeInfo intf, std::string_view methodName,
                                                       std::string_view paramName) const {
  if (!FactsOf(intf).MapsParamNames)
    return std::string(paramName);
  std::scoped_lock lock(FLock);
  if (const InvRegIntfEntry *entry = FindEntry(intf))
    for (const MethParamNameMapItem &method : entry->ParamNameMap)
      if (SameTextIgnoreCase(method.MethodKey, methodName)) {
        for (const ExtNameMapItem &item : method.ParamMap)
          if (SameTextIgnoreCase(item.InternalName, paramName)) {
            if (!item.PublicName.empty())
              return Utf16ToUtf8(item.PublicName);
            break;
          }
        break;
      }
  return std::string(paramName);
}

std::u16string TInvokableClassRegistry::InterfaceWsdlEncoding(PTypeInfo intf,
                                                              std::string_view intfName) const {
  std::scoped_lock lock(FLock);
  for (const InvRegIntfEntry &entry : FIntfs)
    if (entry.IntfType == intf && entry.IntfName == intfName)
      return entry.WsdlEncoding;
  return {};
}

std::string TInvokableClassRegistry::ResultElementNames(PTypeInfo intf) const {
  std::scoped_lock lock(FLock);
  const InvRegIntfEntry *entry = FindEntry(intf);
  // The option is tested, not the text, so an empty string given to SetResultNames still replaces
  // the default pair.
  if (entry != nullptr && entry->OptionSet.Contains(optResultNames))
    return entry->ResultNames;
  return std::string(DefaultResultNames);
}

THeaderItemArray TInvokableClassRegistry::HeaderItemsFor(PTypeInfo intf,
                                                         eHeaderMethodType filter) const {
  std::scoped_lock lock(FLock);
  THeaderItemArray items;
  const InvRegIntfEntry *entry = FindEntry(intf);
  if (entry == nullptr)
    return items;
  // A filter of hmtAll takes every item. Otherwise a non-empty Directions list decides alone, and
  // DefaultDirection is read only when that list is empty; hmtAll on the item's side fits any
  // filter.
  for (const IntfHeaderItem &item : entry->HeaderItems) {
    bool take = filter == hmtAll;
    if (!take && !item.Directions.empty()) {
      for (eHeaderMethodType d : item.Directions)
        if (d == hmtAll || d == filter)
          take = true;
    } else if (!take) {
      take = item.DefaultDirection == hmtAll || item.DefaultDirection == filter;
    }
    if (take)
      items.push_back(item);
  }
  return items;
}

TExceptionItemArray TInvokableClassRegistry::ExceptionItemsFor(PTypeInfo intf) const {
  std::scoped_lock lock(FLock);
  const InvRegIntfEntry *entry = FindEntry(intf);
  return entry ? entry->FaultItems : TExceptionItemArray{};
}

// A name given with the item wins over that of the class's XML type, and a class for which the
// type registry returns nothing yields an empty string. FLock is not taken here, so callers can
// use this with or without holding it.
std::u16string TInvokableClassRegistry::HeaderName(const IntfHeaderItem &item) const {
  if (!item.ElemName.empty())
    return item.ElemName;
  auto xml = TypeRegistry().XmlTypeOfClass(item.HeaderClass);
  return xml ? xml->Name : std::u16string();
}

std::u16string TInvokableClassRegistry::HeaderNs(const IntfHeaderItem &item) const {
  if (!item.ElemNamespace.empty())
    return item.ElemNamespace;
  auto xml = TypeRegistry().XmlTypeOfClass(item.HeaderClass);
  return xml ? xml->Namespace : std::u16string();
}

std::u16string TInvokableClassRegistry::HeaderElementName(PTypeInfo intf,
                                                          TClass headerClass) const {
  std::scoped_lock lock(FLock);
  if (const InvRegIntfEntry *entry = FindEntry(intf))
    for (const IntfHeaderItem &item : entry->HeaderItems)
      if (item.HeaderClass == headerClass)
        return HeaderName(item);
  return {};
}

std::u16string TInvokableClassRegistry::HeaderNamespace(PTypeInfo intf, TClass headerClass) const {
  std::scoped_lock lock(FLock);
  if (const InvRegIntfEntry *entry = FindEntry(intf))
    for (const IntfHeaderItem &item : entry->HeaderItems)
      if (item.HeaderClass == headerClass)
        return HeaderNs(item);
  return {};
}

std::u16string TInvokableClassRegistry::HeaderElementName(TClass headerClass) const {
  std::scoped_lock lock(FLock);
  for (const InvRegIntfEntry &entry : FIntfs)
    for (const IntfHeaderItem &item : entry.HeaderItems)
      if (item.HeaderClass == headerClass)
        return HeaderName(item);
  return {};
}

std::u16string TInvokableClassRegistry::HeaderNamespace(TClass headerClass) const {
  // Read without the lock: only used once start-up is over.
  for (const InvRegIntfEntry &entry : FIntfs)
    for (const IntfHeaderItem &item : entry.HeaderItems)
      if (item.HeaderClass == headerClass)
        return HeaderNs(item);
  return {};
}

// Names come from HeaderName and HeaderNs, so an item registered without its own element name is
// matched by the name of its XML type. Both comparisons respect case, and the first match in
// registration order is returned.
TClass TInvokableClassRegistry::HeaderClassFor(std::u16string_view name,
                                               std::u16string_view ns) const {
  // Read without the lock: only used once start-up is over.
  for (const InvRegIntfEntry &entry : FIntfs)
    for (const IntfHeaderItem &item : entry.HeaderItems)
      if (HeaderName(item) == name && HeaderNs(item) == ns)
        return item.HeaderClass;
  return nullptr;
}

TClass TInvokableClassRegistry::HeaderClassForLocalName(std::u16string_view name) const {
  // Read without the lock: only used once start-up is over.
  TClass found = nullptr;
  for (const InvRegIntfEntry &entry : FIntfs)
    for (const IntfHeaderItem &item : entry.HeaderItems)
      if (HeaderName(item) == name) {
        if (found != nullptr && found != item.HeaderClass)
          return nullptr; // ambiguous
        found = item.HeaderClass;
      }
  return found;
}

bool TInvokableClassRegistry::IsHeaderClass(TClass cls) const {
  // Read without the lock: only used once start-up is over.
  for (const InvRegIntfEntry &entry : FIntfs)
    for (const IntfHeaderItem &item : entry.HeaderItems)
      if (item.HeaderClass == cls)
        return true;
  return false;
}

bool TInvokableClassRegistry::DirectoryEntryFor(PTypeInfo intf, std::string &op,
                                                std::string &bindingKey) const {
  std::scoped_lock lock(FLock);
  const InvRegIntfEntry *entry = FindEntry(intf);
  if (entry == nullptr || !entry->OptionSet.Contains(optDirectoryEntry))
    return false;
  op = entry->DirectoryOperator;
  bindingKey = entry->DirectoryBindingKey;
  return true;
}

bool TInvokableClassRegistry::DirectoryEntryFor(const TGUID &guid, std::string &op,
                                                std::string &bindingKey) const {
  // The call below locks FLock again on the same thread, so FLock has to be a recursive mutex.
  std::scoped_lock lock(FLock);
  for (const InvRegIntfEntry &entry : FIntfs)
    if (entry.IntfGuid == guid)
      return DirectoryEntryFor(entry.IntfType, op, bindingKey);
  return false;
}

int TInvokableClassRegistry::InterfaceCount() const { return static_cast<int>(FIntfs.size()); }

// Returns a copy, so changing it does not touch the registry. A bad index makes at throw
// std::out_of_range; a negative one turns into a huge unsigned value and fails the same check.
InvRegIntfEntry TInvokableClassRegistry::InterfaceAt(int index) const {
  return FIntfs.at(static_cast<std::size_t>(index));
}

bool TInvokableClassRegistry::HasImplementationAt(int index) const {
  return FIntfs.at(static_cast<std::size_t>(index)).ImplClass != nullptr;
}

// The registry is built at the first call, so registrations made during static initialisation can
// reach it from any source file in any order.
TInvokableClassRegistry &IntfRegistry() {
  static TInvokableClassRegistry registry;
  return registry;
}

} // namespace skiff
