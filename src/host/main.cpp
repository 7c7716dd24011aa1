// skiff1: the Skiff SOAP server as a systemd service.
#include <exception>
#include <iostream>

#include <skiff/host/skiff_service.h>
#include <skiff/host/startup.h>
#include <skiff/platform/service.h>

int main(int argc, char **argv) {
  try {
    skiff::InitializeRegistrations();
    skiff::TsvrSkiff1 service;
    skiff::TServiceApplication application;
    return application.Run(argc, argv, service);
  } catch (const std::exception &e) {
    // The run time's last word on an error nobody caught.
    std::cerr << "Application Error: " << e.what() << std::endl;
    return 1;
  }
}
