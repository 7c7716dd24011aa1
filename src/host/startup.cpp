#include <skiff/host/startup.h>

#include <skiff/host/registrations.h>

namespace skiff {

void InitializeRegistrations(bool demoServices) {
  // Each part that registers interfaces or types adds its call here, in the start-up order.
  RegisterStartupServices(demoServices);
}

} // namespace skiff
