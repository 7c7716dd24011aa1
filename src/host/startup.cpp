#include "host/startup.h"

namespace skiff {

void InitializeRegistrations() {
  // Each part that registers interfaces or types adds its call here, in the start-up order.
}

} // namespace skiff
