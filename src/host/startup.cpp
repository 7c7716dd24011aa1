#include <skiff/host/startup.h>

#include <skiff/host/registrations.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/wsdl/wsdl_publish.h>

namespace skiff {

void InitializeRegistrations(bool demoServices) {
  // Each part that registers interfaces or types adds its call here, in the start-up order.
  TStartupHooks hooks{&RegisterWSDLPublishClasses, &RegisterMySOAPDM};
  hooks.DemoServices = demoServices;
  RegisterStartupServices(hooks);
}

} // namespace skiff
