#pragma once
// TMySOAPDM: this server's data module. It serves the value service (IMyInterface) and carries
// the provider interfaces, with no providers of its own. One instance is made per call.
#include <atomic>
#include <mutex>
#include <string>

#include <skiff/services/service_intfs.h>
#include <skiff/services/soap_data_module.h>

namespace skiff {

// The one text value behind GetValue and SetValue, shared by every call for the whole process.
// A reader sees either the whole old or the whole new value: Set makes a new text, and a text
// handed out stays as it was.
class TSharedValue {
public:
  TSharedText Get() const;
  void Set(std::string value);

private:
  mutable std::mutex FLock;
  TSharedText FValue; // guarded by FLock
};

TSharedValue &SharedValue();

class TMySOAPDM : public TSoapDataModule, public IMyInterface, public IMySOAPDM {
  SKIFF_CLASS(TMySOAPDM, TSoapDataModule, "uSOAPDM", Implements<IMyInterface>(),
              Implements<IAppServer>(), Implements<IAppServerSOAP, IMySOAPDM>(),
              Implements<IMySOAPDM>())
  SKIFF_IINTERFACE_IMPL

public:
  explicit TMySOAPDM(TObject *owner = nullptr);
  ~TMySOAPDM() override;
  // Instances alive in the process right now.
  static int LiveInstances() noexcept;

  // IMyInterface
  TSharedText GetValue() override;
  void SetValue(std::string aValue) override;

  // IMySOAPDM inherits the provider operations; they are the module's.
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

private:
  static std::atomic<int> FLiveInstances;
};

// The registry's factory for TMySOAPDM: a new instance without owner.
void NewMySOAPDM(TObject *&obj);

class TInvokableClassRegistry;

// Registers TMySOAPDM with its factory into `registry`; the start-up order calls it after
// IMyInterface, IAppServer and IAppServerSOAP and before IMySOAPDM.
void RegisterMySOAPDM(TInvokableClassRegistry &registry);

} // namespace skiff
