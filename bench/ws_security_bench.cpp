// What a UsernameToken check costs. The digest check alone (SHA-1, the time window, the nonce
// cache), and whole GetValue round trips through the invoker: the baseline without any check,
// the check turned on but no token sent (what calls without WS-Security pay once a program turns
// it on), and a call carrying a fresh digest token. Compare the round trips with each other:
//   build/bench/ws_security_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <skiff/host/registrations.h>
#include <skiff/platform/base64.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/services/service_intfs.h>
#include <skiff/soap/invoker.h>
#include <skiff/soap/ws_security.h>

namespace skiff {
namespace {

TUsernameTokenSettings AliceSettings() {
  TUsernameTokenSettings settings;
  settings.Verifier = [](std::string_view user, const TUsernameToken &token) {
    return user == "alice" && UsernameTokenMatches(token, "wonderland");
  };
  return settings;
}

std::string NowText() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// A new nonce per call, as clients send them: the counter's bytes.
std::vector<std::uint8_t> NonceFor(std::uint64_t n) {
  std::vector<std::uint8_t> nonce(16);
  for (int i = 0; i < 8; ++i)
    nonce[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
  return nonce;
}

// A token made (the client's digest) and checked (the server's digest, window, nonce cache).
void BM_DigestCheck(benchmark::State &state) {
  TUsernameTokenChecker checker(AliceSettings());
  const std::string created = NowText();
  std::uint64_t n = 0;
  for (auto _ : state) {
    TSecurityHeader header;
    header.Token = TUsernameToken{"alice", {}, ptDigest, NonceFor(++n), created};
    header.Token->Password = UsernameTokenDigest(header.Token->Nonce, created, "wonderland");
    benchmark::DoNotOptimize(checker.Check(header, true, std::chrono::system_clock::now()));
  }
  state.counters["checks/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DigestCheck);

const std::string EnvelopeStart =
    R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">)";
const std::string GetValueBody =
    R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:GetValue xmlns:NS1="urn:uIntf-IMyInterface"/></SOAP-ENV:Body></SOAP-ENV:Envelope>)";

std::string DigestRequest(std::uint64_t n, const std::string &created) {
  const std::vector<std::uint8_t> nonce = NonceFor(n);
  return EnvelopeStart +
         "<SOAP-ENV:Header><wsse:Security SOAP-ENV:mustUnderstand=\"1\" "
         "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
         "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-wssecurity-utility-1.0.xsd\"><wsse:UsernameToken>"
         "<wsse:Username>alice</wsse:Username><wsse:Password "
         "Type=\"http://docs.oasis-open.org/wss/2004/01/"
         "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">" +
         UsernameTokenDigest(nonce, created, "wonderland") + "</wsse:Password><wsse:Nonce>" +
         Base64Encode(nonce) + "</wsse:Nonce><wsu:Created>" + created +
         "</wsu:Created></wsse:UsernameToken></wsse:Security></SOAP-ENV:Header>" + GetValueBody;
}

TClass ValueClass() {
  static const TClass cls = [] {
    RegisterStartupServices();
    return IntfRegistry().ResolveActionOrPath("", "urn:uIntf-IMyInterface#GetValue")->ImplClass;
  }();
  return cls;
}

// Token requests made before the run, each with its own nonce. The checker remembers half as
// many nonces, so a request comes round again only after its nonce was dropped: the cache is
// full and dropping, as on a busy server.
constexpr std::size_t TokenRequests = 1 << 14;

// One invoker per kind of run, with the web module's options.
std::unique_ptr<TSoapPascalInvoker> MakeInvoker(bool check) {
  ValueClass();
  auto invoker = std::make_unique<TSoapPascalInvoker>();
  invoker->Converter().SetOptions({soSendMultiRefObj, soTryAllSchema});
  TUsernameTokenSettings settings = AliceSettings();
  settings.MaxNonces = TokenRequests / 2;
  if (check)
    invoker->SetUsernameTokenChecker(std::make_shared<TUsernameTokenChecker>(settings));
  return invoker;
}

void RunCalls(benchmark::State &state, TSoapPascalInvoker &invoker, bool withToken) {
  SharedValue().Set("abc");
  const std::string plain = EnvelopeStart + GetValueBody;
  const std::string created = NowText();
  std::vector<std::string> requests;
  if (withToken)
    for (std::size_t i = 0; i < TokenRequests; ++i)
      requests.push_back(DigestRequest(i, created));
  std::string response;
  std::size_t n = 0;
  for (auto _ : state) {
    TWebServiceBindingType binding = btSoap;
    bool faulted = true;
    invoker.DispatchCall(ValueClass(), TypeInfoOf<IMyInterface>(), "",
                         withToken ? requests[n++ % TokenRequests] : plain, response, binding,
                         nullptr, &faulted);
    if (faulted) {
      state.SkipWithError(("the call failed: " + response).c_str());
      return;
    }
    benchmark::DoNotOptimize(response.data());
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CallWithoutCheck(benchmark::State &state) {
  const auto invoker = MakeInvoker(false);
  RunCalls(state, *invoker, false);
}
BENCHMARK(BM_CallWithoutCheck);

void BM_CallCheckOnNoToken(benchmark::State &state) {
  const auto invoker = MakeInvoker(true);
  RunCalls(state, *invoker, false);
}
BENCHMARK(BM_CallCheckOnNoToken);

void BM_CallWithDigestToken(benchmark::State &state) {
  const auto invoker = MakeInvoker(true);
  RunCalls(state, *invoker, true);
}
BENCHMARK(BM_CallWithDigestToken);

} // namespace
} // namespace skiff
