// One SOAP call through the web module as the front end makes it: a web request routed to the
// SOAP dispatcher, bound by its action, run on a fresh TMySOAPDM and answered. The baseline runs
// the same call straight through the invoker, so the ratio is what routing, binding and the
// HTTP side of dispatch add.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <skiff/host/registrations.h>
#include <skiff/host/soap_web_module.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/services/service_intfs.h>
#include <skiff/soap/http_soap_dispatch.h>
#include <skiff/wsdl/wsdl_publish.h>

namespace skiff {
namespace {

const std::string Head =
    R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)";
const std::string Tail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
const std::string GetValueRequest =
    Head + R"(<NS1:GetValue xmlns:NS1="urn:uIntf-IMyInterface"/>)" + Tail;
const std::string SetValueRequest =
    Head +
    R"(<NS1:SetValue xmlns:NS1="urn:uIntf-IMyInterface"><aValue xsi:type="xsd:string">bench-value-0123456789</aValue></NS1:SetValue>)" +
    Tail;

void Setup() {
  RegisterStartupServices(TStartupHooks{&RegisterWSDLPublishClasses, &RegisterMySOAPDM});
}

void BM_InvokerAlone(benchmark::State &state) {
  Setup();
  THTTPSoapPascalInvoker invoker("SOAPInvoker");
  invoker.Converter().SetOptions(TSOAPConvertOptions{soSendMultiRefObj, soTryAllSchema});
  const TResolvedIntf target = *IntfRegistry().ResolveActionOrPath("/soap/IMyInterface", "");
  bool set = false;
  for (auto _ : state) {
    std::string response;
    TWebServiceBindingType binding = btSoap;
    invoker.DispatchCall(target.ImplClass, target.IntfType, "",
                         (set = !set) ? SetValueRequest : GetValueRequest, response, binding);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(BM_InvokerAlone);

void BM_RoutedThroughWebModule(benchmark::State &state) {
  Setup();
  TwmSOAPHTTP module;
  bool set = false;
  for (auto _ : state) {
    set = !set;
    std::vector<THeaderField> headers{{"Host", "127.0.0.1"},
                                      {"Content-Type", "text/xml"},
                                      {"SOAPAction", set ? "\"urn:uIntf-IMyInterface#SetValue\""
                                                         : "\"urn:uIntf-IMyInterface#GetValue\""},
                                      {"Connection", "close"}};
    TWebRequest request("POST", "/soap/IMyInterface", "HTTP/1.1", std::move(headers),
                        set ? SetValueRequest : GetValueRequest, 5101);
    TWebResponse response;
    benchmark::DoNotOptimize(module.RouteRequest(request, response));
  }
}
BENCHMARK(BM_RoutedThroughWebModule);

} // namespace
} // namespace skiff
