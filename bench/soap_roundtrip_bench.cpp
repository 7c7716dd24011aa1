// The in-process SOAP round trip: request bytes -> DispatchCall -> response bytes, for the value
// service's GetValue and SetValue. The baseline parses the same request and serialises a
// document of the response's size with the DOM alone, so the ratio shows what the converter
// and the call add on top of XML work that cannot be avoided.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include <skiff/host/registrations.h>
#include <skiff/platform/xml_dom.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/services/service_intfs.h>
#include <skiff/soap/invoker.h>

namespace skiff {
namespace {

const std::string GetValueRequest =
    R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:GetValue xmlns:NS1="urn:uIntf-IMyInterface"/></SOAP-ENV:Body></SOAP-ENV:Envelope>)";
const std::string SetValueRequest =
    R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:SetValue xmlns:NS1="urn:uIntf-IMyInterface"><aValue xsi:type="xsd:string">abc</aValue></NS1:SetValue></SOAP-ENV:Body></SOAP-ENV:Envelope>)";
const std::string GetValueResponse =
    R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:GetValueResponse xmlns:NS1="urn:uIntf-IMyInterface"><return xsi:type="xsd:string">abc</return></NS1:GetValueResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)";

TSoapPascalInvoker &Invoker() {
  static TSoapPascalInvoker *invoker = [] {
    RegisterStartupServices();
    // The web module's stored options.
    auto *result = new TSoapPascalInvoker();
    result->Converter().SetOptions({soSendMultiRefObj, soTryAllSchema});
    return result;
  }();
  return *invoker;
}

// The class the registry binds to IMyInterface, as the HTTP binding finds it.
TClass ValueClass() {
  Invoker(); // registers the services
  static const TClass cls =
      IntfRegistry().ResolveActionOrPath("", "urn:uIntf-IMyInterface#GetValue")->ImplClass;
  return cls;
}

void RoundTrip(benchmark::State &state, const std::string &request) {
  TSoapPascalInvoker &invoker = Invoker();
  std::string response;
  for (auto _ : state) {
    TWebServiceBindingType binding = btSoap;
    invoker.DispatchCall(ValueClass(), TypeInfoOf<IMyInterface>(), "", request, response, binding);
    benchmark::DoNotOptimize(response.data());
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GetValue(benchmark::State &state) {
  SharedValue().Set("abc");
  std::string response;
  TWebServiceBindingType binding = btSoap;
  Invoker().DispatchCall(ValueClass(), TypeInfoOf<IMyInterface>(), "", GetValueRequest, response,
                         binding);
  if (response != GetValueResponse) {
    state.SkipWithError("unexpected GetValue response");
    return;
  }
  RoundTrip(state, GetValueRequest);
}
BENCHMARK(BM_GetValue);

void BM_SetValue(benchmark::State &state) { RoundTrip(state, SetValueRequest); }
BENCHMARK(BM_SetValue);

// Baseline: the XML work alone (parse the request, parse and save the response document).
void BM_DomOnlyBaseline(benchmark::State &state) {
  for (auto _ : state) {
    TXmlDocument request;
    request.Load(GetValueRequest);
    TXmlDocument response;
    response.Load(GetValueResponse);
    std::string out;
    response.SaveXml(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DomOnlyBaseline);

} // namespace
} // namespace skiff
