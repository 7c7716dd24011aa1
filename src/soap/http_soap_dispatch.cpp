#include <skiff/soap/http_soap_dispatch.h>

#include <memory>
#include <optional>
#include <utility>

#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>
#include <skiff/platform/stream.h>
#include <skiff/platform/text.h>
#include <skiff/platform/xml_dom.h>
#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/namespaces.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/mime_handler.h>
#include <skiff/soap/soap_fault.h>
#include <skiff/soap/xop.h>
#include <skiff/web/web_module.h>

namespace skiff {

namespace {
constexpr std::string_view MsgNoDispatcher = "No Dispatcher set";
constexpr std::string_view MsgNoIntfForAction = "No interface  registered for soap action '%s'";
constexpr std::string_view MsgNoIntfForURL = "No interface  registered for URL '%s'";
constexpr std::string_view MsgNoInvokableClass =
    "No invokable class registered that implements interface %s of (soap action/path) %s";

constexpr std::string_view TextXml = "text/xml";
constexpr std::string_view TextXmlUtf8 = "text/xml; charset=\"utf-8\"";
constexpr std::string_view ContentVersionMime = "MIME-Version: 1.0";

std::string MultipartFault(std::string_view fault, bool utf8InHeader) {
  std::string out;
  out.reserve(fault.size() + 256);
  out += "--";
  out += MimeBoundary;
  out += "\r\nContent-Type: ";
  out += utf8InHeader ? TextXmlUtf8 : TextXml;
  out += "\r\nContent-ID: <";
  out += RootPartUri();
  out += ">\r\nContent-Location: ";
  out += RootPartUri();
  out += "\r\nContent-Length: ";
  out += std::to_string(fault.size());
  out += "\r\n\r\n";
  out += fault;
  out += "\r\n\r\n--";
  out += MimeBoundary;
  out += "--";
  return out;
}

// Case-sensitive. substr stops at the end of the text, so a text shorter than the prefix compares
// unequal instead of throwing.
bool StartsWithExactly(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
} // namespace

// Joined from literals without the converter, so a fault can be built even when no dispatcher is
// set.
std::string FixedFaultDocument(std::string_view message) {
  std::string out;
  out.reserve(message.size() + 300);
  out += "<?xml version=\"1.0\" encoding='UTF-8'?> <SOAP-ENV:Envelope xmlns:SOAP-ENV=\"";
  out += SoapEnvelopeNamespace;
  out += "\" ><SOAP-ENV:Body> <SOAP-ENV:Fault> <faultcode>SOAP-ENV:Server</faultcode><faultstring>";
  // Clients may send any bytes in the action or the path, and both end up in the fault string.
  AppendXmlEscaped(out, FaultStringText(message), emText);
  out += "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  return out;
}

// ---- THTTPSOAPToPasBind ----------------------------------------------------------------------

TRef<THTTPSOAPToPasBind> THTTPSOAPToPasBind::Create() {
  auto *bind = new THTTPSOAPToPasBind();
  TRef<THTTPSOAPToPasBind> ref(bind);
  bind->EndConstruction();
  return ref;
}

bool THTTPSOAPToPasBind::BindByAction(std::string_view action, TClass &implClass, PTypeInfo &intf,
                                      std::string &methodName, std::string_view path) const {
  (void)methodName;
  std::optional<TResolvedIntf> found = IntfRegistry().ResolveAction(action, path);
  if (!found)
    return false;
  intf = found->IntfType;
  implClass = found->ImplClass;
  return true;
}

// The counterpart of BindByAction that resolves by path, with the same rules for its results.
bool THTTPSOAPToPasBind::BindByPath(std::string_view path, TClass &implClass, PTypeInfo &intf,
                                    std::string &methodName) const {
  (void)methodName;
  std::optional<TResolvedIntf> found = IntfRegistry().ResolveActionOrPath(path, "");
  if (!found)
    return false;
  intf = found->IntfType;
  implClass = found->ImplClass;
  return true;
}

// ---- THTTPSoapPascalInvoker ------------------------------------------------------------------

THTTPSoapPascalInvoker::THTTPSoapPascalInvoker(std::string name) : TComponent(std::move(name)) {}

void THTTPSoapPascalInvoker::HandleSoapRequest(std::string_view path, std::string_view soapAction,
                                               std::string_view request, std::string &response,
                                               TWebServiceBindingType &bindingType,
                                               TSoapDataList *attachments, bool *faulted,
                                               int *faultStatus, std::string *requestBytes) {
  // The binder holds nothing of a call: one serves every call on every thread.
  static const TRef<THTTPSOAPToPasBind> bind = THTTPSOAPToPasBind::Create();
  TClass implClass = nullptr;
  PTypeInfo intf = nullptr;
  std::string methodName;
  const std::string_view action = soapAction;
  const std::string_view pathText = path;
  // An action of two quotes is what clients send for "no action".
  const bool byAction = !action.empty() && action != "\"\"";
  const bool found = byAction ? bind->BindByAction(action, implClass, intf, methodName, pathText)
                              : bind->BindByPath(pathText, implClass, intf, methodName);
  if (!found)
    throw Exception(byAction ? Format(MsgNoIntfForAction, action)
                             : Format(MsgNoIntfForURL, pathText));
  if (implClass == nullptr) {
    std::string intfName = "(Unknown)";
    try {
      TIntfMetaData md;
      DescribeInterface(intf, md, false);
      intfName = md.DeclaringUnit + "." + md.IntfName;
    } catch (const Exception &) {
      // an interface without descriptions is still reported, by a placeholder name
    }
    throw Exception(Format(MsgNoInvokableClass, intfName, byAction ? action : pathText));
  }
  DispatchCall(implClass, intf, methodName, request, response, bindingType, attachments, faulted,
               faultStatus, FLiteralBinding && IsLiteralSoapPath(pathText), requestBytes);
}

bool IsLiteralSoapPath(std::string_view path) {
  return path.size() > LiteralSoapPath.size() &&
         SameTextIgnoreCase(path.substr(0, LiteralSoapPath.size()), LiteralSoapPath);
}

// ---- THTTPSoapDispatchNode -------------------------------------------------------------------

void THTTPSoapDispatchNode::SetDispatcher(TComponent *component) {
  // All three pointers refer to one object and change together. A dynamic_cast of nullptr gives
  // nullptr, so passing nullptr clears them all; a component without IHTTPSoapDispatch leaves
  // FDispatcher null, and requests are then answered with "No Dispatcher set".
  FDispatcherComponent = component;
  FDispatcher = dynamic_cast<IHTTPSoapDispatch *>(component);
  FConverterAccess = dynamic_cast<IConverterAccess *>(component);
}

void THTTPSoapDispatchNode::Notification(TComponent &component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Compared as TComponent, because the interface pointers may hold other addresses within the
  // same object. Clearing all three keeps ServeRequest from calling into a destroyed component.
  if (operation == opRemove && &component == FDispatcherComponent) {
    FDispatcherComponent = nullptr;
    FDispatcher = nullptr;
    FConverterAccess = nullptr;
  }
}

// ---- THTTPSoapDispatcher ---------------------------------------------------------------------

THTTPSoapDispatcher::THTTPSoapDispatcher(std::string name)
    : THTTPSoapDispatchNode(name), FWebDispatch(name) {
  // A default for dispatchers created on their own; CreateSOAPComponents replaces it with "*".
  FWebDispatch.SetPathInfo("soap*");
}

bool THTTPSoapDispatcher::ServeRequest(TWebDispatcher &, TWebRequest &request,
                                       TWebResponse &response) {
  TWebServiceBindingType bindingType = btSoap;
  TSOAPConvertOptions options;
  try {
    IHTTPSoapDispatch *dispatcher = Dispatcher();
    if (dispatcher == nullptr)
      throw Exception(std::string(MsgNoDispatcher));
    IConverterAccess *access = ConverterAccess();
    TOPToSoapDomConvert *converter = access ? &access->Converter() : nullptr;
    bool multipart = false;
    if (converter != nullptr) {
      options = converter->Options();
      multipart = StartsWithExactly(request.ContentType(), "multipart/related");
    }

    std::string_view soapAction = request.HeaderValue("SOAPAction");
    if (soapAction.empty())
      soapAction = request.HeaderValue("HTTP_SOAPACTION");

    // Received parts live until this request is answered; their files go with them.
    TSoapDataList attachments;
    std::string envelope;
    std::string_view requestText = request.Content();
    std::string *requestBytes = nullptr; // the envelope's own string, when the call may take it
    TWebServiceBindingType callBinding = btSoap;
    if (!multipart && request.ContentConsumable()) {
      envelope = request.TakeContent();
      requestText = envelope;
      requestBytes = &envelope;
    }
    if (multipart) {
      callBinding = IsXopContentType(request.ContentType()) ? btMtom : btMime;
      envelope = request.BodyFile() != nullptr
                     ? ReadMultipartBody(*request.BodyFile(), request.ContentType(),
                                         converter->TempDir(), attachments)
                     : ReadMultipartBody(request.Content(), request.ContentType(),
                                         converter->TempDir(), attachments);
      requestText = envelope;
      requestBytes = &envelope;
    }

    std::string responseText;
    bool faulted = false;
    int faultStatus = 0;
    dispatcher->HandleSoapRequest(request.PathInfo(), soapAction, requestText, responseText,
                                  callBinding, &attachments, &faulted, &faultStatus, requestBytes);
    bindingType = callBinding;
    if (faulted)
      response.SetStatusCode(FLiteralBinding && IsLiteralSoapPath(request.PathInfo()) ? 500
                             : faultStatus != 0                                       ? faultStatus
                                                : FFaultStatus);

    const bool utf8InHeader = options.Contains(soUTF8InHeader);
    if (bindingType == btMime || bindingType == btMtom) {
      TMultipartBody body = bindingType == btMtom
                                ? BuildXopBody(responseText, attachments)
                                : BuildMultipartBody(responseText, attachments, utf8InHeader);
      attachments.Clear();
      response.SetContentType(std::move(body.ContentType));
      response.SetContentVersion(std::string(ContentVersionMime));
      response.SetContentLength(body.ContentLength);
      response.SetBodyStream(std::move(body.Stream));
    } else {
      response.SetContentType(std::string(utf8InHeader ? TextXmlUtf8 : TextXml));
      response.SetContentLength(static_cast<std::int64_t>(responseText.size()));
      response.SetContent(std::move(responseText));
    }
    return true;
  } catch (const Exception &e) {
    response.SetStatusCode(options.Contains(soReturnSuccessForFault) ? 200 : 500);
    std::string fault = FixedFaultDocument(e.Message());
    if (bindingType == btMime) {
      std::string wrapped = MultipartFault(fault, options.Contains(soUTF8InHeader));
      response.SetContentType(MultipartContentType());
      response.SetContentVersion(std::string(ContentVersionMime));
      response.SetContentLength(static_cast<std::int64_t>(wrapped.size()));
      response.SetBodyStream(nullptr);
      response.SetContent(std::move(wrapped));
    } else {
      response.SetContentType(
          std::string(options.Contains(soUTF8InHeader) ? TextXmlUtf8 : TextXml));
      response.SetContentLength(static_cast<std::int64_t>(fault.size()));
      response.SetBodyStream(nullptr);
      response.SetContent(std::move(fault));
    }
    return true;
  }
}

// ---- The web module's SOAP components --------------------------------------------------------

TSOAPComponents CreateSOAPComponents(TWebModule &module, bool multiRefObjects,
                                     bool literalBinding) {
  auto &dispatcher =
      module.InsertComponent(std::make_unique<THTTPSoapDispatcher>("SOAPDispatcher"));
  dispatcher.WebDispatchSettings().SetPathInfo("*");
  dispatcher.WebDispatchSettings().SetMethodType(mtPost);
  auto &invoker = module.InsertComponent(std::make_unique<THTTPSoapPascalInvoker>("SOAPInvoker"));
  // text/xml without a charset is US-ASCII (RFC 3023), and .NET reads it so. Multi-ref
  // elements are independent elements of the Body (SOAP 1.1 section 5), after the response.
  TSOAPConvertOptions options{soSendMultiRefObj, soTryAllSchema, soUTF8InHeader,
                              soRootRefNodesToBody};
  if (!multiRefObjects)
    options.Exclude(soSendMultiRefObj);
  invoker.Converter().SetOptions(options);
  invoker.SetLiteralBinding(literalBinding);
  dispatcher.SetLiteralBinding(literalBinding);
  dispatcher.SetDispatcher(&invoker);
  return {dispatcher, invoker};
}

} // namespace skiff
