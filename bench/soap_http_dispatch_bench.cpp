// One SOAP call through the web module as the front end makes it: a web request routed to the
// SOAP dispatcher, bound by its action, run on a fresh TMySOAPDM and answered. The baseline runs
// the same call straight through the invoker, so the ratio is what routing, binding and the
// HTTP side of dispatch add.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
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

void Setup() { RegisterStartupServices(); }

struct TCall {
  std::string_view Action;
  const std::string &Request;
};
const TCall GetValue{"\"urn:uIntf-IMyInterface#GetValue\"", GetValueRequest};
const TCall SetValue{"\"urn:uIntf-IMyInterface#SetValue\"", SetValueRequest};

void BM_InvokerAlone(benchmark::State &state, const TCall &call) {
  Setup();
  THTTPSoapPascalInvoker invoker("SOAPInvoker");
  invoker.Converter().SetOptions(TSOAPConvertOptions{soSendMultiRefObj, soTryAllSchema});
  const TResolvedIntf target = *IntfRegistry().ResolveActionOrPath("/soap/IMyInterface", "");
  for (auto _ : state) {
    std::string response;
    TWebServiceBindingType binding = btSoap;
    invoker.DispatchCall(target.ImplClass, target.IntfType, "", call.Request, response, binding);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK_CAPTURE(BM_InvokerAlone, GetValue, GetValue);
BENCHMARK_CAPTURE(BM_InvokerAlone, SetValue, SetValue);

void BM_RoutedThroughWebModule(benchmark::State &state, const TCall &call) {
  Setup();
  TwmSOAPHTTP module;
  for (auto _ : state) {
    std::vector<THeaderField> headers{{"Host", "127.0.0.1"},
                                      {"Content-Type", "text/xml"},
                                      {"SOAPAction", std::string(call.Action)},
                                      {"Connection", "close"}};
    TWebRequest request("POST", "/soap/IMyInterface", "HTTP/1.1", std::move(headers), call.Request,
                        5101);
    TWebResponse response;
    benchmark::DoNotOptimize(module.RouteRequest(request, response));
  }
}
BENCHMARK_CAPTURE(BM_RoutedThroughWebModule, GetValue, GetValue);
BENCHMARK_CAPTURE(BM_RoutedThroughWebModule, SetValue, SetValue);

// A SetValue of `state.range(0)` bytes and the GetValue that reads it back, routed as above: the
// CPU per KB should stay flat from small values to large ones.
void BM_RoutedSetGetPair(benchmark::State &state) {
  Setup();
  TwmSOAPHTTP module;
  const auto size = static_cast<std::size_t>(state.range(0));
  const std::string pattern = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-_";
  std::string value;
  while (value.size() < size)
    value += pattern;
  value.resize(size);
  const std::string setRequest =
      Head + R"(<NS1:SetValue xmlns:NS1="urn:uIntf-IMyInterface"><aValue xsi:type="xsd:string">)" +
      value + "</aValue></NS1:SetValue>" + Tail;
  const auto route = [&](const TCall &call, const std::string &body) {
    std::vector<THeaderField> headers{{"Host", "127.0.0.1"},
                                      {"Content-Type", "text/xml"},
                                      {"SOAPAction", std::string(call.Action)}};
    TWebRequest request("POST", "/soap/IMyInterface", "HTTP/1.1", std::move(headers), body, 5101);
    TWebResponse response;
    module.RouteRequest(request, response);
    return response.Content().size();
  };
  if (route(SetValue, setRequest) == 0 || route(GetValue, GetValueRequest) < size) {
    state.SkipWithError("no answer carrying the value");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(route(SetValue, setRequest));
    benchmark::DoNotOptimize(route(GetValue, GetValueRequest));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_RoutedSetGetPair)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);

} // namespace
} // namespace skiff
