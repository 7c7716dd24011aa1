/*
 * Builds the SOAP web module: a default action item first, then whatever the two creation
 * functions insert.
 */
#include "web/soap_web_module.h"

namespace skiff {

TwmSOAPHTTP::TwmSOAPHTTP() : TWebModule("wmSOAPHTTP") {
  TWebActionItem &item = Actions().Add(); // named WebActionItem1
  item.SetDefault(true);
  CreateSOAPComponents(*this);
  CreateWSDLPublishComponent(*this);
}

std::unique_ptr<TWebModule> CreateSOAPWebModule() { return std::make_unique<TwmSOAPHTTP>(); }

} // namespace skiff
