// Placeholder until the SOAP dispatcher and invoker exist: the part that builds them defines
// CreateSOAPComponents itself and deletes this file.
#include <memory>

#include "web/placeholder_dispatch.h"
#include "web/soap_web_module.h"

namespace skiff {

void CreateSOAPComponents(TwmSOAPHTTP &module) {
  module.InsertComponent(std::make_unique<TPlaceholderDispatch>("SOAPDispatcher", mtPost, "*"));
  module.InsertComponent(std::make_unique<TComponent>("SOAPInvoker"));
}

} // namespace skiff
