#pragma once
// TSoapDataModule: base of data modules called over SOAP. It holds data providers and forwards
// the provider operations of IAppServerSOAP and IAppServer to them by provider name.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/interface.h>
#include <skiff/platform/variant.h>
#include <skiff/registry/type_info.h>
#include <skiff/services/service_intfs.h>

namespace skiff {

// A data provider: a component that packages a data set and applies changes to it. This server
// holds none; the module only looks them up, locks around them and forwards to them.
class IDataProvider {
public:
  virtual std::string_view Name() const = 0;
  // Only exported providers can be reached through a module.
  virtual bool Exported() const = 0;

  virtual OleVariant ApplyUpdates(const OleVariant &Delta, std::int32_t MaxErrors,
                                  std::int32_t &ErrorCount, OleVariant &OwnerData) = 0;
  virtual OleVariant GetRecords(std::int32_t Count, std::int32_t &RecsOut, std::int32_t Options,
                                const std::u16string &CommandText, OleVariant &Params,
                                OleVariant &OwnerData) = 0;
  virtual OleVariant DataRequest(const OleVariant &Data) = 0;
  virtual OleVariant GetParams(OleVariant &OwnerData) = 0;
  virtual OleVariant RowRequest(const OleVariant &Row, std::int32_t RequestType,
                                OleVariant &OwnerData) = 0;
  virtual void Execute(const std::u16string &CommandText, OleVariant &Params,
                       OleVariant &OwnerData) = 0;

protected:
  ~IDataProvider() = default;
};

// How providers announce themselves to the module that holds them.
struct IProviderHost : IInterface {
  static constexpr TGUID IID = GuidLiteral("{EEE9FFD4-752F-11D4-80DD-00C04F6BB88C}");
  virtual void AddProvider(IDataProvider *provider) = 0;
  virtual void RemoveProvider(IDataProvider *provider) = 0;
};
SKIFF_DECLARE_TYPE_INFO(IProviderHost);

// Made without owner it lives while interface references to it exist and frees itself when the
// last one is released; made with an owner it is freed by that owner only. Every provider
// operation holds the instance's lock.
class TSoapDataModule : public TObject,
                        public TRefCounted,
                        public IProviderHost,
                        public IAppServerSOAP,
                        public IAppServer {
  SKIFF_CLASS(TSoapDataModule, TObject, "SOAPMidas", Implements<IProviderHost>(),
              Implements<IAppServerSOAP>(), Implements<IAppServer>())
  SKIFF_IINTERFACE_IMPL

public:
  // The owner frees an owned module itself; nullptr makes the module free itself at zero.
  explicit TSoapDataModule(TObject *owner = nullptr);
  ~TSoapDataModule() override;
  // Gives back the reference the constructor ran with.
  void AfterConstruction() override;
  // Failures of the automation operations carry IAppServer's identifier.
  HResult SafeCallException(const Exception &e) override;

  // IProviderHost
  void AddProvider(IDataProvider *provider) override;
  void RemoveProvider(IDataProvider *provider) override;

  // IAppServerSOAP
  OleVariant SAS_ApplyUpdates(const std::u16string &ProviderName, OleVariant Delta,
                              std::int32_t MaxErrors, TOut<std::int32_t> ErrorCount,
                              TVar<OleVariant> OwnerData) override;
  OleVariant SAS_GetRecords(const std::u16string &ProviderName, std::int32_t Count,
                            TOut<std::int32_t> RecsOut, std::int32_t Options,
                            const std::u16string &CommandText, TVar<OleVariant> Params,
                            TVar<OleVariant> OwnerData) override;
  OleVariant SAS_DataRequest(const std::u16string &ProviderName, OleVariant Data) override;
  TWideStringDynArray SAS_GetProviderNames() override;
  OleVariant SAS_GetParams(const std::u16string &ProviderName, TVar<OleVariant> OwnerData) override;
  OleVariant SAS_RowRequest(const std::u16string &ProviderName, OleVariant Row,
                            std::int32_t RequestType, TVar<OleVariant> OwnerData) override;
  void SAS_Execute(const std::u16string &ProviderName, const std::u16string &CommandText,
                   TVar<OleVariant> Params, TVar<OleVariant> OwnerData) override;

  // IAppServer (SAFECALL: what they raise becomes a failure code at the call boundary)
  OleVariant AS_ApplyUpdates(const std::u16string &ProviderName, OleVariant Delta,
                             std::int32_t MaxErrors, TOut<std::int32_t> ErrorCount,
                             TVar<OleVariant> OwnerData) override;
  OleVariant AS_GetRecords(const std::u16string &ProviderName, std::int32_t Count,
                           TOut<std::int32_t> RecsOut, std::int32_t Options,
                           const std::u16string &CommandText, TVar<OleVariant> Params,
                           TVar<OleVariant> OwnerData) override;
  OleVariant AS_DataRequest(const std::u16string &ProviderName, OleVariant Data) override;
  OleVariant AS_GetProviderNames() override;
  OleVariant AS_GetParams(const std::u16string &ProviderName, TVar<OleVariant> OwnerData) override;
  OleVariant AS_RowRequest(const std::u16string &ProviderName, OleVariant Row,
                           std::int32_t RequestType, TVar<OleVariant> OwnerData) override;
  void AS_Execute(const std::u16string &ProviderName, const std::u16string &CommandText,
                  TVar<OleVariant> Params, TVar<OleVariant> OwnerData) override;

  // IDispatch: this module is not scriptable.
  HResult GetTypeInfoCount(int &count) override;
  HResult GetTypeInfo(int index, int localeId, IInterface **typeInfo) override;
  HResult GetIDsOfNames(const TGUID &iid, const char16_t *const *names, int nameCount, int localeId,
                        std::int32_t *dispIds) override;
  HResult Invoke(std::int32_t dispId, const TGUID &iid, int localeId, std::uint16_t flags,
                 void *params, void *varResult, void *excepInfo, unsigned *argErr) override;

protected:
  // An owned module outlives its last reference: its owner frees it.
  void LastReleased() const noexcept override;

private:
  // Expects FLock held. Throws "Provider not exported: %s".
  IDataProvider &Provider(const std::u16string &name) const;
  // Expects FLock held. Exported names sorted without regard to case, or the null variant.
  OleVariant ProviderNames() const;

  TObject *FOwner;
  mutable std::mutex FLock;
  std::vector<IDataProvider *> FProviders; // guarded by FLock; not owned
};

} // namespace skiff
