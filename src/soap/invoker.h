#pragma once
// The SOAP invoker: one request envelope in, one method call, one response or fault envelope
// out. The call's SOAP headers reach the implementation object through its header access
// (registry/soap_header.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/interface.h>
#include <skiff/registry/soap_header.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/binding_type.h>
#include <skiff/soap/converter.h>

namespace skiff {

class TSoapDataList;
class TUsernameTokenChecker;
struct TIntfMethEntry;

// Calls one method from one SOAP request. Shared by all requests of a web module: it keeps no
// per-request state, so DispatchCall may run on several threads at once. Configure the
// converter and the events before the first call.
class TSoapPascalInvoker {
public:
  using TBeforeDispatchEvent =
      std::function<void(std::string_view methodName, std::string_view request)>;
  using TBeforeDispatchEvent2 = std::function<void(
      std::string_view methodName, std::string_view request, std::string &response,
      TWebServiceBindingType &bindingType, bool &handled)>;
  using TAfterDispatchEvent =
      std::function<void(std::string_view methodName, std::string &response)>;
  using TOnExceptionEvent = std::function<void(
      std::string_view methodName, std::string_view request, std::string_view response)>;

  TSoapPascalInvoker();
  virtual ~TSoapPascalInvoker();
  TSoapPascalInvoker(const TSoapPascalInvoker &) = delete;
  TSoapPascalInvoker &operator=(const TSoapPascalInvoker &) = delete;

  // Runs one call: `request` is the envelope, `response` receives the response or fault
  // envelope. `bindingType` comes in as the request's (btMime for a multipart request) and
  // goes out as the response's: btMime means `attachments` holds the attachments to send.
  // `attachments` (may be null) holds the request's attachments on entry. Errors of the
  // Exception family become faults in `response`; nothing of that family leaves. `faulted` (may
  // be null) tells whether `response` holds a fault; `faultStatus` (may be null) gets the HTTP
  // status a fault demands (500 for a refused UsernameToken), else 0.
  // `literal` reads and writes the call by the document/literal binding's rules; everything
  // else is the same. `requestBytes` (may be null) is the string `request` views when the caller
  // no longer needs it: the call may take it and parse it in place (it does not while an
  // exception event, which reads the request after a failure, is set).
  virtual void DispatchCall(const TClassInfo *implClass, PTypeInfo intf,
                            std::string_view methodName, std::string_view request,
                            std::string &response, TWebServiceBindingType &bindingType,
                            TSoapDataList *attachments = nullptr, bool *faulted = nullptr,
                            int *faultStatus = nullptr, bool literal = false,
                            std::string *requestBytes = nullptr);

  // The converter all calls use (created with the invoker unless replaced).
  TOPToSoapDomConvert &Converter() const { return *FConverter; }
  // Uses a converter owned elsewhere, which must outlive the invoker; nullptr goes back to an
  // own converter.
  void SetConverter(TOPToSoapDomConvert *converter);

  void SetBeforeDispatchEvent(TBeforeDispatchEvent handler) {
    FBeforeDispatch = std::move(handler);
  }
  void SetBeforeDispatchEvent2(TBeforeDispatchEvent2 handler) {
    FBeforeDispatch2 = std::move(handler);
  }
  void SetAfterDispatchEvent(TAfterDispatchEvent handler) { FAfterDispatch = std::move(handler); }
  void SetOnExceptionEvent(TOnExceptionEvent handler) { FOnException = std::move(handler); }
  // Checks the UsernameToken of every call (nullptr: no check, and a wsse:Security header is a
  // header like any other).
  void SetUsernameTokenChecker(std::shared_ptr<TUsernameTokenChecker> checker) {
    FTokenChecker = std::move(checker);
  }

private:
  // True when the call's failure was written as a fault into `response`.
  bool RunCall(TSOAPConvState &state, const TClassInfo *implClass, PTypeInfo intf,
               std::string_view methodName, std::string_view request, std::string &response,
               TWebServiceBindingType &bindingType);

  std::unique_ptr<TOPToSoapDomConvert> FOwnConverter;
  TOPToSoapDomConvert *FConverter;
  TBeforeDispatchEvent FBeforeDispatch;
  TBeforeDispatchEvent2 FBeforeDispatch2;
  TAfterDispatchEvent FAfterDispatch;
  TOnExceptionEvent FOnException;
  std::shared_ptr<TUsernameTokenChecker> FTokenChecker;
};

// btMime when the method sends a class derived from TSOAPAttachment back (as result, var or out
// argument), else btSoap.
TWebServiceBindingType OutputBindingType(const TIntfMethEntry &entry);

} // namespace skiff
