#include <skiff/host/soap_web_module.h>

#include <chrono>

#include <skiff/platform/format.h>
#include <skiff/platform/ini_file.h>
#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/soap/http_soap_dispatch.h>

namespace skiff {

namespace {
constexpr std::string_view MsgBadFaultStatus =
    "Setting [SOAP] FaultStatus=%d is neither 200 nor 500; 200 is used";
} // namespace

int ReadFaultStatus(const TIniFile &ini, const std::function<void(const std::string &)> &onBad) {
  const int status = ini.ReadInteger("SOAP", "FaultStatus", 200);
  if (status == 200 || status == 500)
    return status;
  // The callback may be empty; a value such as 404 then becomes 200 without a report.
  if (onBad)
    onBad(Format(MsgBadFaultStatus, status));
  return 200;
}

TwmSOAPHTTP::TwmSOAPHTTP(const TSOAPWebModuleSettings &settings) : TWebModule("wmSOAPHTTP") {
  TWebActionItem &item = Actions().Add(); // named WebActionItem1
  item.SetDefault(true);
  const TSOAPComponents soap =
      CreateSOAPComponents(*this, settings.MultiRefObjects, settings.LiteralBinding);
  soap.Dispatcher.SetFaultStatus(settings.FaultStatus);
  soap.Invoker.Converter().SetMtom(settings.Mtom);
  soap.Invoker.Converter().SetMtomThreshold(settings.MtomThreshold);
  soap.Invoker.Converter().SetMaxDecodedBytes(settings.MaxDecodedBytes);
  soap.Invoker.SetUsernameTokenChecker(settings.TokenChecker);
  FPublisher = &CreateWSDLPublishComponent(*this, settings.TargetNamespace);
  FPublisher->SetAdminEnabled(settings.AdminEnabled);
  FPublisher->SetAdminCredentials(settings.AdminCredentials);
  FPublisher->SetLiteralBinding(settings.LiteralBinding);
  if (settings.LocalEncodingSchema)
    FPublisher->SetPublishOptions(FPublisher->PublishOptions().Include(poLocalEncodingSchema));
  FPublisher->SetMtomAttachments(settings.Mtom);
  if (settings.Trace.Enabled)
    FTrace = std::make_unique<TMessageTrace>(settings.Trace.FileName, settings.Trace.MaxBytes,
                                             settings.Trace.MaxFileBytes);
}

TwmSOAPHTTP::~TwmSOAPHTTP() = default;

bool TwmSOAPHTTP::RouteRequest(TWebRequest &request, TWebResponse &response) {
  // The trace and an after-dispatch hook read the body after its handler; else the handler
  // may consume it.
  request.SetContentConsumable(!FTrace && !HasAfterDispatch());
  if (!FTrace)
    return Route(request, response);
  const auto started = std::chrono::system_clock::now();
  const auto clock = std::chrono::steady_clock::now();
  const bool handled = Route(request, response);
  FTrace->Record(request, response, started, std::chrono::steady_clock::now() - clock);
  return handled;
}

bool TwmSOAPHTTP::Route(TWebRequest &request, TWebResponse &response) {
  // The order matters: a query answered here never reaches the base class's dispatch.
  return ServeWSDLQuery(request, response) || TWebModule::RouteRequest(request, response);
}

// Toolkits ask for a service's description at its own address with "?wsdl".
bool TwmSOAPHTTP::ServeWSDLQuery(const TWebRequest &request, TWebResponse &response) {
  if ((request.MethodType() != mtGet && request.MethodType() != mtHead) ||
      !SameTextIgnoreCase(request.Query(), "wsdl") || FPublisher == nullptr)
    return false;
  const std::optional<TResolvedIntf> resolved =
      IntfRegistry().ResolveActionOrPath(request.PathInfo(), "");
  if (!resolved || resolved->IntfType == nullptr)
    return false;
  FPublisher->ServeInterfaceWSDL(request, response, std::string(resolved->IntfType->Name),
                                 IsLiteralSoapPath(request.PathInfo()));
  return true;
}

std::unique_ptr<TWebModule> CreateSOAPWebModule(const TSOAPWebModuleSettings &settings) {
  return std::make_unique<TwmSOAPHTTP>(settings);
}

} // namespace skiff
