#include <skiff/host/soap_web_module.h>

#include <skiff/soap/http_soap_dispatch.h>
#include <skiff/wsdl/wsdl_publish.h>

namespace skiff {

TwmSOAPHTTP::TwmSOAPHTTP() : TWebModule("wmSOAPHTTP") {
  TWebActionItem &item = Actions().Add(); // named WebActionItem1
  item.SetDefault(true);
  CreateSOAPComponents(*this);
  CreateWSDLPublishComponent(*this);
}

std::unique_ptr<TWebModule> CreateSOAPWebModule() { return std::make_unique<TwmSOAPHTTP>(); }

} // namespace skiff
