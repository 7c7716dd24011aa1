#pragma once
// The entry point of a program of one's own: a SOAP server that runs as a systemd service,
// publishes the WSDL publisher (listing, WSDL documents, administration pages, IWSDLPublish)
// and the interfaces the program registers. A whole main():
//
//   int main(int argc, char **argv) {
//     skiff::TServerSettings settings;
//     settings.ServiceName = "svrPeople";
//     settings.DisplayName = "People";
//     settings.MultiRefObjects = false;
//     settings.Register = [] {
//       skiff::RegisterInterface<people::IPeople>();
//       skiff::RegisterImplementation<people::TPeople>();
//     };
//     return skiff::RunServer(argc, argv, settings);
//   }
//
// The program behaves as skiff1 does, under its own service name: started without switches it
// is the service (foreground until SIGTERM or SIGINT, SIGUSR1 re-reports the status, systemd
// hears of it through NOTIFY_SOCKET); /install and /uninstall (with /silent) write and remove the
// systemd unit <ServiceName>.service. It reads <executable>.INI beside itself ([Main] Port,
// ListenQueue, MaxContentLength, ReadTimeout; [SOAP] MultiRefObjects, LiteralBinding), keeps the
// publisher's addresses in <executable>_WSDLADMIN.INI and logs under the service name. See
// docs/guide.md.
//
// Threads: Register runs once, on the main thread, before the first request; the registries are
// only read after it. Calls then run concurrently, several at a time on the server's threads,
// each with an implementation object of its own (RegisterImplementation), so state that calls
// share needs its own lock (TInvokableClass in registry/invokable_registry.h says how).
#include <cstdint>
#include <functional>
#include <string>

#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/decode_limit.h>
#include <skiff/soap/ws_security.h>

namespace skiff {

struct TServerSettings {
  // The system service: the unit's name and the event log's source, and its description.
  std::string ServiceName = "svrSkiff";
  std::string DisplayName = "Skiff";
  // The program's registrations (RegisterInterface, RegisterImplementation, ...); run once,
  // after the built-in ones and before the service starts.
  std::function<void()> Register;
  // Also publish the built-in demo services: the value service IMyInterface and the data-module
  // interfaces (and the directory inquiry interface skiff1 lists).
  bool DemoServices = false;
  // Remotable objects in answers: true writes each as a multi-reference element the result
  // points to (href), a child of the Body after the response element; false writes it inline,
  // inside the element that holds it. zeep, suds, gSOAP, node-soap, PHP, SOAP::Lite, Axis 1.4
  // and .NET (Mono) read both. The INI key [SOAP] MultiRefObjects=0/1 overrides it.
  bool MultiRefObjects = true;
  // Serve the parts of the SOAP encoding schema the WSDL documents use at
  // /wsdl/soap-encoding.xsd, and import it from there in the documents, for clients that fetch
  // the schema (zeep does whenever a WSDL has arrays) on networks that cannot reach its public
  // address. The INI key [SOAP] LocalEncodingSchema=0/1 overrides it.
  bool LocalEncodingSchema = false;
  // MTOM replies for every caller: binary results and out parameters longer than MtomThreshold
  // bytes go out as XOP parts. Off, only a caller that sent MTOM gets MTOM back. The INI keys
  // [SOAP] MTOM=0/1 and MTOMThreshold override them.
  bool Mtom = false;
  int MtomThreshold = 1024;
  // What the values decoded from one request (arrays, strings, variants, objects) may take in
  // memory, in bytes; a request past it gets the fault "Request values exceed the decoding
  // budget". The INI key [Main] MaxDecodedBytes overrides it.
  std::int64_t MaxDecodedBytes = DefaultMaxDecodedBytes;
  // Also serve every interface by a document/literal (WS-I Basic Profile, wrapped) binding, for
  // clients that refuse rpc/encoded ones (JAX-WS, .NET's current clients): its WSDL at
  // /wsdl/literal/<Interface> (and GET /soap/literal/<Interface>?wsdl), its endpoint
  // /soap/literal/<Interface>. The rpc/encoded binding stays as it is. The INI key
  // [SOAP] LiteralBinding=0/1 overrides it.
  bool LiteralBinding = false;
  // Target namespace of the generated WSDL documents; empty: the placeholder
  // "http://skiff.example.org/".
  std::u16string TargetNamespace;
  void SetTargetNamespace(std::string_view utf8) { TargetNamespace = Utf8ToUtf16(utf8); }
  // Host of the namespaces the platform defines itself (its types, the SOAP part's Content-ID,
  // the placeholder target namespace); empty: "http://skiff.example.org".
  std::string NamespaceHost;
  // Who is calling: WS-Security UsernameTokens checked by a verifier or a user file, required
  // for all interfaces or some (soap/ws_security.h). Off by default: a wsse:Security header is
  // then a header like any other. The INI key [Security] UserFile overrides the user file.
  TUsernameTokenSettings UsernameToken;
};

// Runs the program as the service settings describe, with the command-line switches of skiff1;
// returns the process exit code (0 after a clean stop, 1 when it could not start).
int RunServer(int argc, char **argv, const TServerSettings &settings);

// Makes C (a TInvokableClass deriving from the interfaces it declares with Implements<I>()) the
// class that serves those interfaces; each call gets a new object.
template <class C> void RegisterImplementation() {
  IntfRegistry().AddImplementation(C::StaticClassInfo());
}

// RegisterInterface<I>() (registry/invokable_registry.h) publishes interface I under the
// namespace "urn:<unit>-<I>"; its SOAP actions are that namespace, "#" and the method name. The
// classes, arrays and enumerations its methods use need no registration: each is published
// under "urn:<its unit>" when first used.

} // namespace skiff
