// One call on the document/literal binding beside the same call on the rpc/encoded binding,
// in process (request bytes -> DispatchCall -> response bytes): the value service's two scalar
// calls, an object echoed, and a list of 100 objects. Objects go inline on the rpc side
// (MultiRefObjects off), as WSDL-driven clients are served.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <skiff/host/registrations.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/services/service_intfs.h>
#include <skiff/soap/invoker.h>

namespace skiff {
namespace {

class TBenchPerson : public TRemotable {
  SKIFF_CLASS(TBenchPerson, TRemotable, "uBench", Property<&TBenchPerson::Name>("Name"),
              Property<&TBenchPerson::Age>("Age"), Property<&TBenchPerson::Height>("Height"))
public:
  std::string Name;
  std::int32_t Age = 0;
  double Height = 0;
};
using TBenchPersonArray = TDynArray<TBenchPerson *, struct TBenchPersonArrayTag>;
SKIFF_DYNARRAY(TBenchPersonArray, "uBench");

struct IBenchPeople : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{2F6A9C31-7B4E-4D85-9A1C-3E5B7D9F1A24}");
  virtual TBenchPerson *Echo(TBenchPerson *Person) = 0;
  virtual TBenchPersonArray List(std::int32_t Count) = 0;
};
SKIFF_INTERFACE(IBenchPeople, IInvokable, "uBench",
                Method<&IBenchPeople::Echo>("Echo", ccStdCall, "Person"),
                Method<&IBenchPeople::List>("List", ccStdCall, "Count"));

class TBenchPeople : public TInvokableClass, public IBenchPeople {
  SKIFF_CLASS(TBenchPeople, TInvokableClass, "uBench", Implements<IBenchPeople>())
  SKIFF_IINTERFACE_IMPL
public:
  TBenchPerson *Echo(TBenchPerson *Person) override { return Person; }
  TBenchPersonArray List(std::int32_t Count) override {
    TBenchPersonArray persons;
    for (std::int32_t i = 1; i <= Count; ++i) {
      auto *person = new TBenchPerson();
      person->Name = "P" + std::to_string(i);
      person->Age = i;
      person->Height = i + 0.5;
      persons.push_back(person);
    }
    return persons;
  }
};

std::string Envelope(std::string_view body, bool literal) {
  return std::string(
             R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")") +
         (literal
              ? "><SOAP-ENV:Body>"
              : R"( xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)") +
         std::string(body) + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

struct TCall {
  TClass Impl;
  PTypeInfo Intf;
  std::string Rpc;
  std::string Literal;
};

TSoapPascalInvoker &Invoker() {
  static TSoapPascalInvoker *invoker = [] {
    RegisterStartupServices();
    RegisterInterface<IBenchPeople>();
    IntfRegistry().AddImplementation(TBenchPeople::StaticClassInfo());
    auto *result = new TSoapPascalInvoker();
    result->Converter().SetOptions({soTryAllSchema, soUTF8InHeader}); // objects inline
    return result;
  }();
  return *invoker;
}

const TCall &CallOf(int which) {
  Invoker();
  static const TCall calls[] = {
      {IntfRegistry().ResolveActionOrPath("", "urn:uIntf-IMyInterface#GetValue")->ImplClass,
       TypeInfoOf<IMyInterface>(),
       Envelope(
           R"(<NS1:SetValue xmlns:NS1="urn:uIntf-IMyInterface"><aValue xsi:type="xsd:string">abc</aValue></NS1:SetValue>)",
           false),
       Envelope(
           R"(<p:SetValue xmlns:p="urn:uIntf-IMyInterface"><p:aValue>abc</p:aValue></p:SetValue>)",
           true)},
      {TBenchPeople::StaticClassInfo(), TypeInfoOf<IBenchPeople>(),
       Envelope(
           R"(<NS1:Echo xmlns:NS1="urn:uBench-IBenchPeople"><Person xsi:type="NS2:TBenchPerson" xmlns:NS2="urn:uBench"><Name xsi:type="xsd:string">Zoë</Name><Age xsi:type="xsd:int">35</Age><Height xsi:type="xsd:double">1.75</Height></Person></NS1:Echo>)",
           false),
       Envelope(
           R"(<p:Echo xmlns:p="urn:uBench-IBenchPeople" xmlns:t="urn:uBench"><p:Person><t:Name>Zoë</t:Name><t:Age>35</t:Age><t:Height>1.75</t:Height></p:Person></p:Echo>)",
           true)},
      {TBenchPeople::StaticClassInfo(), TypeInfoOf<IBenchPeople>(),
       Envelope(
           R"(<NS1:List xmlns:NS1="urn:uBench-IBenchPeople"><Count xsi:type="xsd:int">100</Count></NS1:List>)",
           false),
       Envelope(R"(<p:List xmlns:p="urn:uBench-IBenchPeople"><p:Count>100</p:Count></p:List>)",
                true)},
      {IntfRegistry().ResolveActionOrPath("", "urn:uIntf-IMyInterface#GetValue")->ImplClass,
       TypeInfoOf<IMyInterface>(),
       Envelope(R"(<NS1:GetValue xmlns:NS1="urn:uIntf-IMyInterface"/>)", false),
       Envelope(R"(<p:GetValue xmlns:p="urn:uIntf-IMyInterface"/>)", true)},
  };
  return calls[which];
}

void Call(benchmark::State &state, int which, bool literal) {
  const TCall &call = CallOf(which);
  const std::string &request = literal ? call.Literal : call.Rpc;
  TSoapPascalInvoker &invoker = Invoker();
  std::string response;
  bool faulted = false;
  TWebServiceBindingType binding = btSoap;
  invoker.DispatchCall(call.Impl, call.Intf, "", request, response, binding, nullptr, &faulted,
                       nullptr, literal);
  if (faulted) {
    state.SkipWithError(response.c_str());
    return;
  }
  for (auto _ : state) {
    binding = btSoap;
    invoker.DispatchCall(call.Impl, call.Intf, "", request, response, binding, nullptr, nullptr,
                         nullptr, literal);
    benchmark::DoNotOptimize(response.data());
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(response.size());
}

void BM_SetValue_Rpc(benchmark::State &state) { Call(state, 0, false); }
void BM_SetValue_Literal(benchmark::State &state) { Call(state, 0, true); }
void BM_GetValue_Rpc(benchmark::State &state) { Call(state, 3, false); }
void BM_GetValue_Literal(benchmark::State &state) { Call(state, 3, true); }
void BM_EchoPerson_Rpc(benchmark::State &state) { Call(state, 1, false); }
void BM_EchoPerson_Literal(benchmark::State &state) { Call(state, 1, true); }
void BM_List100_Rpc(benchmark::State &state) { Call(state, 2, false); }
void BM_List100_Literal(benchmark::State &state) { Call(state, 2, true); }
BENCHMARK(BM_SetValue_Rpc);
BENCHMARK(BM_SetValue_Literal);
BENCHMARK(BM_GetValue_Rpc);
BENCHMARK(BM_GetValue_Literal);
BENCHMARK(BM_EchoPerson_Rpc);
BENCHMARK(BM_EchoPerson_Literal);
BENCHMARK(BM_List100_Rpc);
BENCHMARK(BM_List100_Literal);

} // namespace
} // namespace skiff
