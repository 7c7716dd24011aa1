#pragma once
// TwmSOAPHTTP: the one web module of this server, built from its stored settings.
#include <memory>

#include <skiff/web/web_module.h>

namespace skiff {

// Items in stored order: WebActionItem1 (the default item, no producer, no OnAction), then the
// components SOAPDispatcher, SOAPInvoker and WSDLPublish, so the auto-dispatch list is
// [SOAPDispatcher, WSDLPublish]. Owned by the front end.
class TwmSOAPHTTP : public TWebModule {
public:
  TwmSOAPHTTP();
};

// The web module class handed to the front end.
std::unique_ptr<TWebModule> CreateSOAPWebModule();

} // namespace skiff
