#include <skiff/host/server.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include <skiff/host/skiff_service.h>
#include <skiff/host/startup.h>
#include <skiff/platform/allocator.h>
#include <skiff/platform/service.h>
#include <skiff/registry/namespaces.h>

namespace skiff {

int RunServer(int argc, char **argv, const TServerSettings &settings) {
  try {
    // Few allocator arenas, and large blocks mapped apart: a thread that served one large request
    // does not keep its peak for the life of the process.
    SetServerAllocatorPolicy();
    // The host goes into the built-in registrations, so it is set before them.
    if (!settings.NamespaceHost.empty())
      SetNamespaceHost(settings.NamespaceHost);
    InitializeRegistrations(settings.DemoServices);
    if (settings.Register)
      settings.Register();
    TSOAPWebModuleSettings module;
    module.MultiRefObjects = settings.MultiRefObjects;
    module.LocalEncodingSchema = settings.LocalEncodingSchema;
    module.Mtom = settings.Mtom;
    module.MtomThreshold = settings.MtomThreshold;
    module.MaxDecodedBytes = settings.MaxDecodedBytes;
    module.LiteralBinding = settings.LiteralBinding;
    module.TargetNamespace = settings.TargetNamespace;
    module.UsernameToken = settings.UsernameToken;
    TSkiffService service(settings.ServiceName, settings.DisplayName, module);
    TServiceApplication application;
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

} // namespace skiff
