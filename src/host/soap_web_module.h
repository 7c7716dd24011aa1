#pragma once
// TwmSOAPHTTP: the one web module of this server, built from its stored settings and the
// operator's [SOAP] settings.
#include <functional>
#include <memory>
#include <string>

#include <skiff/host/message_trace.h>
#include <skiff/soap/converter.h>
#include <skiff/soap/ws_security.h>
#include <skiff/web/web_module.h>
#include <skiff/wsdl/wsdl_publish.h>

namespace skiff {

// What the module takes from the program's INI file.
struct TSOAPWebModuleSettings {
  bool AdminEnabled = true;           // [Admin] Enabled
  TAdminCredentials AdminCredentials; // [Admin] User, PasswordHash
  TMessageTraceSettings Trace;        // [Log] Trace, TraceFile, TraceMaxBytes
  // The program's choices: remotable objects as multi-reference elements (href), else inline
  // ([SOAP] MultiRefObjects overrides); the WSDL target namespace (empty: the placeholder).
  bool MultiRefObjects = true;
  // The publisher's own SOAP encoding schema, imported by the WSDL documents
  // ([SOAP] LocalEncodingSchema overrides).
  bool LocalEncodingSchema = false;
  // The document/literal binding beside the rpc/encoded one ([SOAP] LiteralBinding overrides).
  bool LiteralBinding = false;
  std::u16string TargetNamespace;
  int FaultStatus = 200; // [SOAP] FaultStatus: status of a fault of the call
  // MTOM replies for every caller ([SOAP] MTOM), and the size above which a binary value goes
  // out as a part ([SOAP] MTOMThreshold, bytes).
  bool Mtom = false;
  int MtomThreshold = 1024;
  // What one request's decoded values may take, bytes ([Main] MaxDecodedBytes).
  std::int64_t MaxDecodedBytes = DefaultMaxDecodedBytes;
  // The program's UsernameToken settings ([Security] UserFile overrides the file), and the
  // checker made from them at the start, shared by every module of the server.
  TUsernameTokenSettings UsernameToken;
  std::shared_ptr<TUsernameTokenChecker> TokenChecker;
};

class TIniFile;

// [SOAP] FaultStatus: 200 or 500; another value is reported to `onBad` (a whole sentence) and
// gives 200.
int ReadFaultStatus(const TIniFile &ini, const std::function<void(const std::string &)> &onBad);

// Items in stored order: WebActionItem1 (the default item, no producer, no OnAction), then the
// components SOAPDispatcher, SOAPInvoker and WSDLPublish, so the auto-dispatch list is
// [SOAPDispatcher, WSDLPublish]. Owned by the front end.
//
// Beyond the routing rules it answers "GET <path>?wsdl" (any letter case of "wsdl") for a path
// that names an interface with that interface's WSDL document, and, with the trace on, records
// every routed request.
class TwmSOAPHTTP : public TWebModule {
public:
  explicit TwmSOAPHTTP(const TSOAPWebModuleSettings &settings = {});
  ~TwmSOAPHTTP() override;

  bool RouteRequest(TWebRequest &request, TWebResponse &response) override;

private:
  bool ServeWSDLQuery(const TWebRequest &request, TWebResponse &response);
  bool Route(TWebRequest &request, TWebResponse &response);

  TWSDLHTMLPublish *FPublisher = nullptr; // owned as a component of the module
  std::unique_ptr<TMessageTrace> FTrace;  // none while the trace is off
};

// The web module class handed to the front end.
std::unique_ptr<TWebModule> CreateSOAPWebModule(const TSOAPWebModuleSettings &settings = {});

} // namespace skiff
