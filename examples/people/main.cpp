// people: the People service (IPeople) as a Skiff server. Run it, then open
// http://localhost:5102/wsdl (the port is people.INI's [Main] Port).
#include <skiff/skiff.h>

#include "people.h"

int main(int argc, char **argv) {
  skiff::TServerSettings settings;
  settings.ServiceName = "svrPeople";
  settings.DisplayName = "People";
  settings.MultiRefObjects = false; // objects inline: what zeep and suds read
  settings.Register = people::RegisterPeople;
  return skiff::RunServer(argc, argv, settings);
}
