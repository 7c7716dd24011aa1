#pragma once
// The SOAP invoker: one request envelope in, one method call, one response or fault envelope
// out. TSOAPHeaders hands the SOAP headers of one call (soap_header.h) to the implementation
// object.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/interface.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/binding_type.h>
#include <skiff/soap/converter.h>
#include <skiff/soap/soap_header.h>

namespace skiff {

class TSoapDataList;
struct TIntfMethEntry;

// Given by an implementation object that wants the SOAP headers of the call it serves.
struct IHeadersSetter : IInterface {
  static constexpr TGUID IID = GuidLiteral("{4E9B7F21-3C6D-4A8E-B5F0-2D7A9C1E6B34}");
  virtual void BindHeaderLists(THeaderList *inbound, THeaderList *outbound) = 0;
};

// The header access object an implementation object carries: the object hands it out when
// asked for IHeadersSetter, and its methods use it to take request headers and send response
// headers. References count on the owner object.
class TSOAPHeaders : public IHeadersSetter {
public:
  explicit TSOAPHeaders(IInterface *owner = nullptr) : FOwner(owner) {}
  TSOAPHeaders(const TSOAPHeaders &) = delete;
  TSOAPHeaders &operator=(const TSOAPHeaders &) = delete;

  HResult QueryInterface(const TGUID &iid, IInterface **obj) override;
  int AddRef() override { return FOwner != nullptr ? FOwner->AddRef() : 1; }
  int Release() override { return FOwner != nullptr ? FOwner->Release() : 1; }

  void BindHeaderLists(THeaderList *inbound, THeaderList *outbound) override;
  // Appends the header to the response's headers unless it is there already; returns its
  // position plus one when it was there, else its new position.
  int SendHeader(TSOAPHeader *header);
  TSOAPHeader *OutboundHeaderAt(int index) const;
  // The first request header of the class or one derived from it, taken out of the inbound list
  // and handed to the caller; nullptr when there is none.
  TSOAPHeader *TakeHeader(const TClassInfo *cls);
  TSOAPHeader *TakeHeaderByName(std::u16string_view name, std::u16string_view namespaceURI);

private:
  IInterface *FOwner;
  THeaderList *FInbound = nullptr;
  THeaderList *FOutbound = nullptr;
};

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
  // be null) tells whether `response` holds a fault.
  virtual void DispatchCall(const TClassInfo *implClass, PTypeInfo intf,
                            std::string_view methodName, std::string_view request,
                            std::string &response, TWebServiceBindingType &bindingType,
                            TSoapDataList *attachments = nullptr, bool *faulted = nullptr);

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
};

// btMime when the method sends a class derived from TSOAPAttachment back (as result, var or out
// argument), else btSoap.
TWebServiceBindingType OutputBindingType(const TIntfMethEntry &entry);

} // namespace skiff
