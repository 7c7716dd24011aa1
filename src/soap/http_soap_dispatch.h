#pragma once
// The HTTP side of SOAP: the dispatcher that the web module routes POST requests to, and the
// HTTP-bound invoker that picks the interface from the SOAP action or the path and runs the call.
#include <string>
#include <string_view>

#include <skiff/platform/ref_counted.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/converter.h>
#include <skiff/soap/invoker.h>
#include <skiff/web/web_module.h>

namespace skiff {

class TSoapDataList;

// What the dispatcher hands a SOAP call to. `path` and `soapAction` are the request's, in UTF-8
// as they came (names never need UTF-16); `request` is the envelope, `response` receives the
// response envelope; `attachments` holds the request's parts on entry and the parts to send when
// `bindingType` comes back as btMime. `faulted` (may be null) is set when `response` is a fault,
// `faultStatus` (may be null) to the HTTP status that fault demands, or 0 for the dispatcher's own.
// `requestBytes` (may be null) is the string `request` views when the dispatcher no longer needs
// it: the call may take it and change it.
class IHTTPSoapDispatch {
public:
  virtual void HandleSoapRequest(std::string_view path, std::string_view soapAction,
                                 std::string_view request, std::string &response,
                                 TWebServiceBindingType &bindingType, TSoapDataList *attachments,
                                 bool *faulted, int *faultStatus = nullptr,
                                 std::string *requestBytes = nullptr) = 0;

protected:
  ~IHTTPSoapDispatch() = default;
};

// Offered by an invoker whose converter settings the dispatcher follows.
class IConverterAccess {
public:
  virtual TOPToSoapDomConvert &Converter() const = 0;

protected:
  ~IConverterAccess() = default;
};

// The binding of one request: finds the interface and its class by SOAP action or by path. The
// method name is never filled here; the request body names the method.
class THTTPSOAPToPasBind : public TRefCounted {
public:
  static TRef<THTTPSOAPToPasBind> Create();
  // The path only tells apart interfaces that share the action.
  bool BindByAction(std::string_view action, TClass &implClass, PTypeInfo &intf,
                    std::string &methodName, std::string_view path = {}) const;
  bool BindByPath(std::string_view path, TClass &implClass, PTypeInfo &intf,
                  std::string &methodName) const;

private:
  THTTPSOAPToPasBind() = default;
};

// The web module's "SOAPInvoker": the SOAP invoker bound to HTTP.
class THTTPSoapPascalInvoker : public TComponent,
                               public TSoapPascalInvoker,
                               public IHTTPSoapDispatch,
                               public IConverterAccess {
public:
  explicit THTTPSoapPascalInvoker(std::string name);

  // Throws "No interface  registered for soap action '%s'" / "... for URL '%s'" and "No
  // invokable class registered that implements interface %s of (soap action/path) %s"; every
  // failure of the call itself is answered with a fault in `response`.
  void HandleSoapRequest(std::string_view path, std::string_view soapAction,
                         std::string_view request, std::string &response,
                         TWebServiceBindingType &bindingType, TSoapDataList *attachments,
                         bool *faulted, int *faultStatus = nullptr,
                         std::string *requestBytes = nullptr) override;
  TOPToSoapDomConvert &Converter() const override { return TSoapPascalInvoker::Converter(); }

  // Whether calls on /soap/literal/<Interface> use the document/literal binding (off: they are
  // rpc/encoded calls like on any other path). Set before the first call.
  bool LiteralBinding() const noexcept { return FLiteralBinding; }
  void SetLiteralBinding(bool on) noexcept { FLiteralBinding = on; }

private:
  bool FLiteralBinding = false;
};

// The path of the document/literal endpoints ("/soap/literal/<Interface>"), ASCII case ignored.
inline constexpr std::string_view LiteralSoapPath = "/soap/literal/";
bool IsLiteralSoapPath(std::string_view path);

// Holds the reference to the component that runs the calls; the reference is dropped when that
// component goes away.
class THTTPSoapDispatchNode : public TComponent {
public:
  using TComponent::TComponent;

  IHTTPSoapDispatch *Dispatcher() const noexcept { return FDispatcher; }
  // The same component's converter settings, when it offers them; nullptr otherwise.
  IConverterAccess *ConverterAccess() const noexcept { return FConverterAccess; }
  // `component` offers IHTTPSoapDispatch (nullptr clears the reference).
  void SetDispatcher(TComponent *component);
  void Notification(TComponent &component, TOperation operation) override;

private:
  TComponent *FDispatcherComponent = nullptr;
  IHTTPSoapDispatch *FDispatcher = nullptr;
  IConverterAccess *FConverterAccess = nullptr; // found once, not on every request
};

// The web module's "SOAPDispatcher": serves POST requests as SOAP calls. Shared by all
// connection threads; everything it makes for a request is local to that request.
class THTTPSoapDispatcher : public THTTPSoapDispatchNode, public IAutoDispatch {
public:
  explicit THTTPSoapDispatcher(std::string name);

  const TWebDispatch &WebDispatch() const noexcept { return FWebDispatch; }
  // Copies the settings into the dispatcher's own object.
  void SetWebDispatch(const TWebDispatch &settings) { FWebDispatch.Assign(settings); }
  TWebDispatch &WebDispatchSettings() noexcept { return FWebDispatch; }

  // The HTTP status of a fault the call itself answered with: 200 unless set (500 is what SOAP
  // 1.1 over HTTP asks for). Failures before the call keep their own status.
  int FaultStatus() const noexcept { return FFaultStatus; }
  void SetFaultStatus(int status) noexcept { FFaultStatus = status; }
  // Faults of calls on the literal endpoints always go out with 500, as the Basic Profile
  // asks; FaultStatus applies to the rpc binding only.
  bool LiteralBinding() const noexcept { return FLiteralBinding; }
  void SetLiteralBinding(bool on) noexcept { FLiteralBinding = on; }

  bool IsEnabled() override { return true; }
  TMethodType GetMethodType() override { return FWebDispatch.MethodType(); }
  bool ServeRequest(TWebDispatcher &sender, TWebRequest &request, TWebResponse &response) override;
  const TMask &GetPathMask() override { return FWebDispatch.Mask(); }

private:
  TWebDispatch FWebDispatch;
  int FFaultStatus = 200;
  bool FLiteralBinding = false;
};

// The fault document sent for failures on the HTTP level, with `message` as its fault string
// (escaped as XML character data).
std::string FixedFaultDocument(std::string_view message);

// The two components CreateSOAPComponents inserts; the module owns them.
struct TSOAPComponents {
  THTTPSoapDispatcher &Dispatcher;
  THTTPSoapPascalInvoker &Invoker;
};

// Inserts SOAPDispatcher (WebDispatch.PathInfo "*", MethodType mtPost, Dispatcher = SOAPInvoker)
// and then SOAPInvoker (converter options soSendMultiRefObj, soTryAllSchema; without
// soSendMultiRefObj when multiRefObjects is false) into the module; `literalBinding` turns the
// document/literal endpoints on in both.
TSOAPComponents CreateSOAPComponents(TWebModule &module, bool multiRefObjects = true,
                                     bool literalBinding = false);

} // namespace skiff
