// Reading a request whose array items are all multi-references (`href="#id"` to elements beside
// the method). With the per-request id index the time per reference stays flat as the count
// grows; the complexity fit over the sizes should come out as O(N).
#include <benchmark/benchmark.h>

#include <string>

#include <skiff/platform/text.h>
#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/converter.h>
#include <skiff/soap/invocation.h>
#include <skiff/soap/invoker.h>

namespace skiff {

struct IHrefBench : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{3E9B7D14-2C6A-4F80-B5D1-8A47C2E09F36}");
  virtual TWideStringDynArray Strings(const TWideStringDynArray &list) = 0;
};
SKIFF_INTERFACE(IHrefBench, IInvokable, "uHrefBench",
                Method<&IHrefBench::Strings>("Strings", ccStdCall, "list"));

namespace {

// N items in reverse order of their targets, so no lookup finds its element early.
std::string RequestWithHrefs(int count) {
  std::string items;
  std::string targets;
  for (int i = 0; i < count; ++i) {
    items += "<item href=\"#r" + std::to_string(count - 1 - i) + "\"/>";
    targets += "<s id=\"r" + std::to_string(i) + "\">v" + std::to_string(i) + "</s>";
  }
  return R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">)"
         "<SOAP-ENV:Body><Strings><list>" +
         items + "</list></Strings>" + targets + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

void BM_ReadRequestHrefs(benchmark::State &state) {
  const int count = static_cast<int>(state.range(0));
  const std::string request = RequestWithHrefs(count);
  TIntfMetaData md;
  DescribeInterface(TypeInfoOf<IHrefBench>(), md, true);
  TOPToSoapDomConvert converter;
  THeaderList headers;
  {
    // Checks once that every reference was resolved.
    TSOAPConvState convState({soTryAllSchema});
    TInvContext ctx;
    int index = -1;
    converter.ReadRequest(convState, request, md, headers, ctx, index);
    const auto &list = ctx.Arg<TWideStringDynArray>(0);
    if (static_cast<int>(list.size()) != count ||
        list[0] != Utf8ToUtf16("v" + std::to_string(count - 1))) {
      state.SkipWithError("references not resolved");
      return;
    }
  }
  for (auto _ : state) {
    TSOAPConvState convState({soTryAllSchema});
    TInvContext ctx;
    int index = -1;
    converter.ReadRequest(convState, request, md, headers, ctx, index);
    benchmark::DoNotOptimize(ctx.ArgSlot(0));
  }
  state.SetComplexityN(count);
  state.counters["hrefs/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * count,
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadRequestHrefs)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(32000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

} // namespace
} // namespace skiff
