// skiff1: the Skiff SOAP server as a systemd service, with the demo services.
#include <skiff/host/server.h>

int main(int argc, char **argv) {
  skiff::TServerSettings settings;
  settings.ServiceName = "svrSkiff1";
  settings.DisplayName = "Skiff 1";
  settings.DemoServices = true;
  return skiff::RunServer(argc, argv, settings);
}
