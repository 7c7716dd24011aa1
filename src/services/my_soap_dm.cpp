#include <skiff/services/my_soap_dm.h>

#include <utility>

#include <skiff/registry/invokable_registry.h>

namespace skiff {

TSharedText TSharedValue::Get() const {
  std::scoped_lock lock(FLock);
  return FValue;
}

void TSharedValue::Set(std::string value) {
  TSharedText next(std::move(value));
  {
    std::scoped_lock lock(FLock);
    std::swap(FValue, next);
  }
  // the old text is freed outside the lock (or by its last reader)
}

TSharedValue &SharedValue() {
  static TSharedValue value;
  return value;
}

std::atomic<int> TMySOAPDM::FLiveInstances{0};

TMySOAPDM::TMySOAPDM(TObject *owner) : TSoapDataModule(owner) {
  FLiveInstances.fetch_add(1, std::memory_order_relaxed);
}

TMySOAPDM::~TMySOAPDM() { FLiveInstances.fetch_sub(1, std::memory_order_relaxed); }

int TMySOAPDM::LiveInstances() noexcept { return FLiveInstances.load(std::memory_order_acquire); }

TSharedText TMySOAPDM::GetValue() { return SharedValue().Get(); }

void TMySOAPDM::SetValue(std::string aValue) { SharedValue().Set(std::move(aValue)); }

OleVariant TMySOAPDM::SAS_ApplyUpdates(const std::u16string &ProviderName, OleVariant Delta,
                                       std::int32_t MaxErrors, TOut<std::int32_t> ErrorCount,
                                       TVar<OleVariant> OwnerData) {
  // The qualified name calls the base version directly; a plain SAS_ApplyUpdates would enter this
  // method again without end. The other SAS_ methods forward the same way.
  return TSoapDataModule::SAS_ApplyUpdates(ProviderName, std::move(Delta), MaxErrors, ErrorCount,
                                           OwnerData);
}

OleVariant TMySOAPDM::SAS_GetRecords(const std::u16string &ProviderName, std::int32_t Count,
                                     TOut<std::int32_t> RecsOut, std::int32_t Options,
                                     const std::u16string &CommandText, TVar<OleVariant> Params,
                                     TVar<OleVariant> OwnerData) {
  return TSoapDataModule::SAS_GetRecords(ProviderName, Count, RecsOut, Options, CommandText, Params,
                                         OwnerData);
}

OleVariant TMySOAPDM::SAS_DataRequest(const std::u16string &ProviderName, OleVariant Data) {
  return TSoapDataModule::SAS_DataRequest(ProviderName, std::move(Data));
}

TWideStringDynArray TMySOAPDM::SAS_GetProviderNames() {
  return TSoapDataModule::SAS_GetProviderNames();
}

OleVariant TMySOAPDM::SAS_GetParams(const std::u16string &ProviderName,
                                    TVar<OleVariant> OwnerData) {
  return TSoapDataModule::SAS_GetParams(ProviderName, OwnerData);
}

OleVariant TMySOAPDM::SAS_RowRequest(const std::u16string &ProviderName, OleVariant Row,
                                     std::int32_t RequestType, TVar<OleVariant> OwnerData) {
  return TSoapDataModule::SAS_RowRequest(ProviderName, std::move(Row), RequestType, OwnerData);
}

void TMySOAPDM::SAS_Execute(const std::u16string &ProviderName, const std::u16string &CommandText,
                            TVar<OleVariant> Params, TVar<OleVariant> OwnerData) {
  TSoapDataModule::SAS_Execute(ProviderName, CommandText, Params, OwnerData);
}

void NewMySOAPDM(TObject *&obj) {
  auto *module = new TMySOAPDM();
  // This runs on the fully constructed object, and obj is set last, so the caller receives a
  // module that has finished both steps. No pointer is kept here; the caller gets it through obj.
  module->AfterConstruction();
  obj = module;
}

void RegisterMySOAPDM(TInvokableClassRegistry &registry) {
  registry.AddImplementation(TMySOAPDM::StaticClassInfo(), &NewMySOAPDM);
}

} // namespace skiff
