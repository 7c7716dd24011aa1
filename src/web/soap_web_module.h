#pragma once
// TwmSOAPHTTP: the one web module of this server, built from its stored settings.
#include <memory>

#include "web/web_module.h"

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

// The components are made by the parts that own them, through these two functions, called in
// this order by the TwmSOAPHTTP constructor.
//
// Inserts SOAPDispatcher (WebDispatch.PathInfo "*", MethodType mtPost, Dispatcher = SOAPInvoker)
// and then SOAPInvoker (converter options soSendMultiRefObj, soTryAllSchema).
void CreateSOAPComponents(TwmSOAPHTTP &module);
// Inserts WSDLPublish (WebDispatch.MethodType mtAny, WebDispatch.PathInfo "wsdl*", AdminEnabled
// true, a placeholder TargetNamespace).
void CreateWSDLPublishComponent(TwmSOAPHTTP &module);

} // namespace skiff
