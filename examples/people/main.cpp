// people: the People service (IPeople, and ISecure for callers with a UsernameToken: the
// example user alice, password wonderland) as a Skiff server. Run it, then open
// http://localhost:5102/wsdl (the port is people.INI's [Main] Port).
#include <skiff/skiff.h>

#include "people.h"

int main(int argc, char **argv) {
  skiff::TServerSettings settings;
  settings.ServiceName = "svrPeople";
  settings.DisplayName = "People";
  settings.MultiRefObjects = false; // objects inline: what zeep and suds read
  // Also the document/literal binding, for JAX-WS, .NET and the other generated clients:
  // /wsdl/literal/IPeople, endpoint /soap/literal/IPeople.
  settings.LiteralBinding = true;
  settings.Register = people::RegisterPeople;
  // Calls of ISecure must prove their caller with a UsernameToken; IPeople stays open.
  settings.UsernameToken.Verifier = people::VerifyUser;
  settings.UsernameToken.RequireUsernameTokenFor = {"ISecure"};
  return skiff::RunServer(argc, argv, settings);
}
