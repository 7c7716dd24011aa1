// interop: the SOAPBuilders interoperability services (round 2 base, group B and the echo
// headers of group C) as a Skiff server. Run it, then open http://localhost:5103/wsdl (the port
// is interop.INI's [Main] Port).
#include <skiff/skiff.h>

#include "interop.h"

int main(int argc, char **argv) {
  skiff::TServerSettings settings;
  settings.ServiceName = "svrInterop";
  settings.DisplayName = "SOAP interop";
  // Objects inline; every client the tests run reads the multi-reference form as well
  // ([SOAP] MultiRefObjects=1 in interop.INI).
  settings.MultiRefObjects = false;
  // Base and group B restated as document/literal too: /wsdl/literal/InteropTestPortType,
  // endpoint /soap/literal/InteropTestPortType (and ...B).
  settings.LiteralBinding = true;
  settings.Register = interop::RegisterInterop;
  return skiff::RunServer(argc, argv, settings);
}
