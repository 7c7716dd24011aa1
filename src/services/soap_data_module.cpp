/*
 * Implements a data module that finds a provider by name and passes the call on to it. Each SAS_
 * operation takes FLock, looks the provider up and forwards while still holding the lock, so calls
 * on one instance run one at a time. The AS_ operations go through their SAS_ counterparts, except
 * for the name listing, which reads the list directly. The lock is not recursive, so a provider
 * must not call back into the same module from within an operation. The module's lifetime depends
 * on its owner: without one, it ends with the last interface reference.
 */
#include <skiff/services/soap_data_module.h>

#include <algorithm>

#include <skiff/platform/com_error.h>
#include <skiff/platform/format.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {
constexpr std::string_view MsgProviderNotExported = "Provider not exported: %s";

// Orders names by code unit after folding case, so "alpha" comes before "Zeta"; a plain comparison
// would put "Zeta" first, since 'Z' is 0x5A and 'a' is 0x61. A name that is a prefix of another
// sorts before it.
bool LessIgnoringCase(const std::u16string &a, const std::u16string &b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](char16_t x, char16_t y) { return AsciiLower(x) < AsciiLower(y); });
}
} // namespace

// The description is a function-local static: it is built once, on first use, even with several
// threads, and the returned pointer stays valid afterwards.
PTypeInfo TTypeOf<IProviderHost>::Info() {
  // Not invokable: its two operations carry no descriptions.
  static const TIntfInfo info("IProviderHost", "Provider", &TypeInfoOf<IInterface>,
                              IProviderHost::IID, 2, false, {});
  return &info.Type;
}

TSoapDataModule::TSoapDataModule(TObject *owner) : FOwner(owner) {}

TSoapDataModule::~TSoapDataModule() = default;

void TSoapDataModule::AfterConstruction() {
  TObject::AfterConstruction();
  // Runs last, once the whole object is built. Until then the constructor's reference keeps a
  // temporary interface reference from taking the count to zero and freeing a half-built module.
  EndConstruction();
}

HResult TSoapDataModule::SafeCallException(const Exception &e) {
  return HandleSafeCallException(e, IAppServer::IID, "", "");
}

void TSoapDataModule::LastReleased() const noexcept {
  // With an owner, reaching zero has no effect, and new references may be taken later. Freeing
  // here as well would destroy the module twice.
  if (FOwner == nullptr)
    TRefCounted::LastReleased();
}

// ---- Providers -------------------------------------------------------------------------------

void TSoapDataModule::AddProvider(IDataProvider *provider) {
  std::scoped_lock lock(FLock);
  // The pointer must not be null, since lookups dereference it unchecked. Duplicates are kept, so
  // a provider added twice is also listed twice.
  FProviders.push_back(provider);
}

void TSoapDataModule::RemoveProvider(IDataProvider *provider) {
  std::scoped_lock lock(FLock);
  // Removes every entry for this pointer and does nothing if there is none. A provider must be
  // removed before it is destroyed; taking the lock also makes this wait for an operation still
  // running in it.
  std::erase(FProviders, provider);
}

// Names are compared exactly, case included, unlike the sorting in ProviderNames. If two providers
// are called "Orders" and the first is not exported, the lookup fails even when the second is. The
// caller must keep the lock for as long as it uses the returned reference.
IDataProvider &TSoapDataModule::Provider(const std::u16string &name) const {
  const std::string wanted = Utf16ToUtf8(name);
  for (IDataProvider *provider : FProviders)
    if (provider->Name() == wanted) {
      if (provider->Exported())
        return *provider;
      break; // the first provider of that name decides
    }
  throw Exception(Format(MsgProviderNotExported, wanted));
}

OleVariant TSoapDataModule::ProviderNames() const {
  std::vector<std::u16string> names;
  for (const IDataProvider *provider : FProviders)
    if (provider->Exported())
      names.push_back(Utf8ToUtf16(provider->Name()));
  // An empty list has no usable bounds (they would be 0 to -1), so null stands for it.
  // SAS_GetProviderNames relies on this by testing IsArray.
  if (names.empty())
    return OleVariant(TVariant::Null());
  // A stable sort keeps names that differ only in case, such as "Orders" and "ORDERS", in the
  // order in which they were added.
  std::stable_sort(names.begin(), names.end(), LessIgnoringCase);
  // Bounds are inclusive: three names give 0 to 2.
  TVariant list = TVariant::CreateArray({{0, static_cast<int>(names.size()) - 1}}, varOleStr);
  for (std::size_t i = 0; i < names.size(); ++i)
    list.Array().Items()[i] = TVariant(std::move(names[i]));
  return OleVariant(std::move(list));
}

// ---- IAppServerSOAP --------------------------------------------------------------------------

OleVariant TSoapDataModule::SAS_ApplyUpdates(const std::u16string &ProviderName, OleVariant Delta,
                                             std::int32_t MaxErrors, TOut<std::int32_t> ErrorCount,
                                             TVar<OleVariant> OwnerData) {
  std::scoped_lock lock(FLock);
  // The provider writes straight into the caller's ErrorCount and OwnerData. If the lookup throws,
  // neither has been touched.
  return Provider(ProviderName).ApplyUpdates(Delta, MaxErrors, *ErrorCount, *OwnerData);
}

OleVariant TSoapDataModule::SAS_GetRecords(const std::u16string &ProviderName, std::int32_t Count,
                                           TOut<std::int32_t> RecsOut, std::int32_t Options,
                                           const std::u16string &CommandText,
                                           TVar<OleVariant> Params, TVar<OleVariant> OwnerData) {
  std::scoped_lock lock(FLock);
  return Provider(ProviderName)
      .GetRecords(Count, *RecsOut, Options, CommandText, *Params, *OwnerData);
}

OleVariant TSoapDataModule::SAS_DataRequest(const std::u16string &ProviderName, OleVariant Data) {
  std::scoped_lock lock(FLock);
  return Provider(ProviderName).DataRequest(Data);
}

TWideStringDynArray TSoapDataModule::SAS_GetProviderNames() {
  OleVariant names;
  {
    // The lock covers only the reading of the provider list; the conversion below works on a local
    // variant.
    std::scoped_lock lock(FLock);
    names = ProviderNames();
  }
  TWideStringDynArray result;
  if (names.IsArray())
    for (const TVariant &name : names.Array().Items())
      result.push_back(name.OleStrValue());
  return result;
}

OleVariant TSoapDataModule::SAS_GetParams(const std::u16string &ProviderName,
                                          TVar<OleVariant> OwnerData) {
  std::scoped_lock lock(FLock);
  return Provider(ProviderName).GetParams(*OwnerData);
}

OleVariant TSoapDataModule::SAS_RowRequest(const std::u16string &ProviderName, OleVariant Row,
                                           std::int32_t RequestType, TVar<OleVariant> OwnerData) {
  std::scoped_lock lock(FLock);
  return Provider(ProviderName).RowRequest(Row, RequestType, *OwnerData);
}

void TSoapDataModule::SAS_Execute(const std::u16string &ProviderName,
                                  const std::u16string &CommandText, TVar<OleVariant> Params,
                                  TVar<OleVariant> OwnerData) {
  std::scoped_lock lock(FLock);
  Provider(ProviderName).Execute(CommandText, *Params, *OwnerData);
}

// ---- IAppServer ------------------------------------------------------------------------------
// The same forwarding; the call boundary turns what they raise into a failure code.

OleVariant TSoapDataModule::AS_ApplyUpdates(const std::u16string &ProviderName, OleVariant Delta,
                                            std::int32_t MaxErrors, TOut<std::int32_t> ErrorCount,
                                            TVar<OleVariant> OwnerData) {
  // Takes no lock, because SAS_ApplyUpdates locks the same mutex and a second lock on this thread
  // would hang. The call is virtual, so a derived class that overrides the SAS_ method changes
  // this one too.
  return SAS_ApplyUpdates(ProviderName, std::move(Delta), MaxErrors, ErrorCount, OwnerData);
}

OleVariant TSoapDataModule::AS_GetRecords(const std::u16string &ProviderName, std::int32_t Count,
                                          TOut<std::int32_t> RecsOut, std::int32_t Options,
                                          const std::u16string &CommandText,
                                          TVar<OleVariant> Params, TVar<OleVariant> OwnerData) {
  return SAS_GetRecords(ProviderName, Count, RecsOut, Options, CommandText, Params, OwnerData);
}

OleVariant TSoapDataModule::AS_DataRequest(const std::u16string &ProviderName, OleVariant Data) {
  return SAS_DataRequest(ProviderName, std::move(Data));
}

OleVariant TSoapDataModule::AS_GetProviderNames() {
  // Locks here because ProviderNames expects it. Overriding SAS_GetProviderNames therefore does
  // not change this result.
  std::scoped_lock lock(FLock);
  return ProviderNames();
}

OleVariant TSoapDataModule::AS_GetParams(const std::u16string &ProviderName,
                                         TVar<OleVariant> OwnerData) {
  return SAS_GetParams(ProviderName, OwnerData);
}

OleVariant TSoapDataModule::AS_RowRequest(const std::u16string &ProviderName, OleVariant Row,
                                          std::int32_t RequestType, TVar<OleVariant> OwnerData) {
  return SAS_RowRequest(ProviderName, std::move(Row), RequestType, OwnerData);
}

void TSoapDataModule::AS_Execute(const std::u16string &ProviderName,
                                 const std::u16string &CommandText, TVar<OleVariant> Params,
                                 TVar<OleVariant> OwnerData) {
  SAS_Execute(ProviderName, CommandText, Params, OwnerData);
}

// ---- IDispatch -------------------------------------------------------------------------------

HResult TSoapDataModule::GetTypeInfoCount(int &count) {
  // The out value is set even on failure, so a caller that ignores the code sees no type
  // information.
  count = 0;
  return E_NOTIMPL;
}

HResult TSoapDataModule::GetTypeInfo(int, int, IInterface **typeInfo) {
  *typeInfo = nullptr;
  return E_NOTIMPL;
}

HResult TSoapDataModule::GetIDsOfNames(const TGUID &, const char16_t *const *, int, int,
                                       std::int32_t *) {
  return E_NOTIMPL;
}

HResult TSoapDataModule::Invoke(std::int32_t, const TGUID &, int, std::uint16_t, void *, void *,
                                void *, unsigned *) {
  return E_NOTIMPL;
}

} // namespace skiff
