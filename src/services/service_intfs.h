#pragma once
// The invokable interfaces this server offers: the value service, the data-module interfaces
// and the directory inquiry client. Their implementation classes live with the services.
#include <cstdint>
#include <string>

#include <skiff/platform/interface.h>
#include <skiff/platform/variant.h>
#include <skiff/registry/type_info.h>

namespace skiff {

// The value service: one text value held for the whole process. GetValue shares the text (a
// large value is read by many calls without a copy each).
struct IMyInterface : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{5878A373-4F55-4D1D-86B0-B1465DA0BF30}");
  virtual TSharedText GetValue() = 0;
  virtual void SetValue(std::string aValue) = 0;
};

// The member pointer picks the method, while the quoted texts are separate data that do not follow
// a rename in C++. GetValue takes nothing and so lists no parameter name; SetValue takes one value
// and lists one.
SKIFF_INTERFACE(IMyInterface, IInvokable, "uIntf",
                Method<&IMyInterface::GetValue>("GetValue", ccStdCall),
                Method<&IMyInterface::SetValue>("SetValue", ccStdCall, "aValue"));

// The provider protocol in its SOAP form.
struct IAppServerSOAP : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{C99F4735-D6D2-495C-8CA2-E53E5A439E61}");
  // ErrorCount only carries a result back, while OwnerData travels in both directions: the
  // implementation may read the caller's value and replace it. Delta is passed by value and is not
  // handed back.
  virtual OleVariant SAS_ApplyUpdates(const std::u16string &ProviderName, OleVariant Delta,
                                      std::int32_t MaxErrors, TOut<std::int32_t> ErrorCount,
                                      TVar<OleVariant> OwnerData) = 0;
  // Three results come back besides the returned data: RecsOut is written, and Params and
  // OwnerData may be changed in place. Count and Options are plain input.
  virtual OleVariant SAS_GetRecords(const std::u16string &ProviderName, std::int32_t Count,
                                    TOut<std::int32_t> RecsOut, std::int32_t Options,
                                    const std::u16string &CommandText, TVar<OleVariant> Params,
                                    TVar<OleVariant> OwnerData) = 0;
  virtual OleVariant SAS_DataRequest(const std::u16string &ProviderName, OleVariant Data) = 0;
  // A module with nothing to list gives an empty array here, whereas AS_GetProviderNames has to
  // express that case inside a variant.
  virtual TWideStringDynArray SAS_GetProviderNames() = 0;
  virtual OleVariant SAS_GetParams(const std::u16string &ProviderName,
                                   TVar<OleVariant> OwnerData) = 0;
  virtual OleVariant SAS_RowRequest(const std::u16string &ProviderName, OleVariant Row,
                                    std::int32_t RequestType, TVar<OleVariant> OwnerData) = 0;
  // With no return value, whatever a command produces for the caller must come back through Params
  // or OwnerData.
  virtual void SAS_Execute(const std::u16string &ProviderName, const std::u16string &CommandText,
                           TVar<OleVariant> Params, TVar<OleVariant> OwnerData) = 0;
};

// Parameter names stand in declaration order, one for each parameter: SAS_GetRecords has seven
// parameters and seven names, "ProviderName" first and "OwnerData" last. Adding or moving a
// parameter above means making the same change here.
SKIFF_INTERFACE(
    IAppServerSOAP, IInvokable, "uSOAPDM",
    Method<&IAppServerSOAP::SAS_ApplyUpdates>("SAS_ApplyUpdates", ccStdCall, "ProviderName",
                                              "Delta", "MaxErrors", "ErrorCount", "OwnerData"),
    Method<&IAppServerSOAP::SAS_GetRecords>("SAS_GetRecords", ccStdCall, "ProviderName", "Count",
                                            "RecsOut", "Options", "CommandText", "Params",
                                            "OwnerData"),
    Method<&IAppServerSOAP::SAS_DataRequest>("SAS_DataRequest", ccStdCall, "ProviderName", "Data"),
    Method<&IAppServerSOAP::SAS_GetProviderNames>("SAS_GetProviderNames", ccStdCall),
    Method<&IAppServerSOAP::SAS_GetParams>("SAS_GetParams", ccStdCall, "ProviderName", "OwnerData"),
    Method<&IAppServerSOAP::SAS_RowRequest>("SAS_RowRequest", ccStdCall, "ProviderName", "Row",
                                            "RequestType", "OwnerData"),
    Method<&IAppServerSOAP::SAS_Execute>("SAS_Execute", ccStdCall, "ProviderName", "CommandText",
                                         "Params", "OwnerData"));

// The provider protocol in its automation form; every method is SAFECALL.
struct IAppServer : IDispatch {
  static constexpr TGUID IID = GuidLiteral("{1AEFCC20-7A24-11D2-98B0-C69BEB4B5B6D}");
  virtual OleVariant AS_ApplyUpdates(const std::u16string &ProviderName, OleVariant Delta,
                                     std::int32_t MaxErrors, TOut<std::int32_t> ErrorCount,
                                     TVar<OleVariant> OwnerData) = 0;
  virtual OleVariant AS_GetRecords(const std::u16string &ProviderName, std::int32_t Count,
                                   TOut<std::int32_t> RecsOut, std::int32_t Options,
                                   const std::u16string &CommandText, TVar<OleVariant> Params,
                                   TVar<OleVariant> OwnerData) = 0;
  virtual OleVariant AS_DataRequest(const std::u16string &ProviderName, OleVariant Data) = 0;
  // The one operation whose result type differs from the SOAP form: the names travel inside a
  // variant, because automation callers have no TWideStringDynArray.
  virtual OleVariant AS_GetProviderNames() = 0;
  virtual OleVariant AS_GetParams(const std::u16string &ProviderName,
                                  TVar<OleVariant> OwnerData) = 0;
  virtual OleVariant AS_RowRequest(const std::u16string &ProviderName, OleVariant Row,
                                   std::int32_t RequestType, TVar<OleVariant> OwnerData) = 0;
  virtual void AS_Execute(const std::u16string &ProviderName, const std::u16string &CommandText,
                          TVar<OleVariant> Params, TVar<OleVariant> OwnerData) = 0;
};

// ccSafeCall must stay in step with how these methods are called: their failures cross the
// boundary as result codes, unlike those of the ccStdCall entries above.
SKIFF_INTERFACE(
    IAppServer, IDispatch, "uSOAPDM",
    Method<&IAppServer::AS_ApplyUpdates>("AS_ApplyUpdates", ccSafeCall, "ProviderName", "Delta",
                                         "MaxErrors", "ErrorCount", "OwnerData"),
    Method<&IAppServer::AS_GetRecords>("AS_GetRecords", ccSafeCall, "ProviderName", "Count",
                                       "RecsOut", "Options", "CommandText", "Params", "OwnerData"),
    Method<&IAppServer::AS_DataRequest>("AS_DataRequest", ccSafeCall, "ProviderName", "Data"),
    Method<&IAppServer::AS_GetProviderNames>("AS_GetProviderNames", ccSafeCall),
    Method<&IAppServer::AS_GetParams>("AS_GetParams", ccSafeCall, "ProviderName", "OwnerData"),
    Method<&IAppServer::AS_RowRequest>("AS_RowRequest", ccSafeCall, "ProviderName", "Row",
                                       "RequestType", "OwnerData"),
    Method<&IAppServer::AS_Execute>("AS_Execute", ccSafeCall, "ProviderName", "CommandText",
                                    "Params", "OwnerData"));

// The data module's own interface: the provider operations it inherits, nothing more.
struct IMySOAPDM : IAppServerSOAP {
  // A separate identifier lets a class list this interface beside IAppServerSOAP and be asked for
  // either one, although both have the same methods.
  static constexpr TGUID IID = GuidLiteral("{716A16F3-D8EC-472D-B082-6AEF1DAEC557}");
};

// No methods are listed because the inherited ones are described by the IAppServerSOAP entry,
// which is named here as the parent.
SKIFF_INTERFACE(IMySOAPDM, IAppServerSOAP, "uSOAPDM");

// The directory inquiry client interface. It is registered so that listings show it; this
// server calls none of its operations and serves none of them.
struct InquireSoap : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{804AB2C7-8051-45A0-B4A1-77FFC4101AEA}");
};

SKIFF_INTERFACE(InquireSoap, IInvokable, "uInquire");

} // namespace skiff
