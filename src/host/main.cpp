// skiff1: the Skiff SOAP server as a systemd service.
#include <cstdlib>
#include <exception>
#include <iostream>

#include <skiff/host/skiff_service.h>
#include <skiff/host/startup.h>
#include <skiff/platform/allocator.h>
#include <skiff/platform/service.h>

int main(int argc, char **argv) {
  try {
    // Few allocator arenas, and large blocks mapped apart: a thread that served one large request
    // does not keep its peak for the life of the process.
    skiff::SetServerAllocatorPolicy();
    skiff::InitializeRegistrations();
    skiff::TsvrSkiff1 service;
    skiff::TServiceApplication application;
    const int code = application.Run(argc, argv, service);
    if (service.AbandonedConnections()) {
      // Connection threads still run in the module and the registries: end here, before any
      // destructor pulls them away.
      std::cout.flush();
      std::_Exit(code);
    }
    return code;
  } catch (const std::exception &e) {
    // The run time's last word on an error nobody caught.
    std::cerr << "Application Error: " << e.what() << std::endl;
    return 1;
  }
}
