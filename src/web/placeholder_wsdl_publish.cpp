// Placeholder until the WSDL publisher exists: the part that builds it defines
// CreateWSDLPublishComponent itself and deletes this file.
#include <memory>

#include "web/placeholder_dispatch.h"
#include "web/soap_web_module.h"

namespace skiff {

void CreateWSDLPublishComponent(TwmSOAPHTTP &module) {
  module.InsertComponent(std::make_unique<TPlaceholderDispatch>("WSDLPublish", mtAny, "wsdl*"));
}

} // namespace skiff
