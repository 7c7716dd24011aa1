/*
 * Registers the program's interfaces and, through the hooks, their implementation classes, once
 * per process. The sequence matters: a hook's class is matched with interfaces registered around
 * it, so moving a line can change which class serves an interface.
 */
#include "registry/startup.h"

#include <mutex>
#include <string>

#include "registry/invokable_registry.h"
#include "registry/namespaces.h"
#include "registry/service_intfs.h"
#include "wsdl/wsdl_publish_intf.h"

namespace skiff {

namespace {
void RegisterAll(const TStartupHooks &hooks) {
  TInvokableClassRegistry &registry = IntfRegistry();
  const std::u16string types(TypesNamespaceW);

  PTypeInfo inquire = TypeInfoOf<InquireSoap>();
  registry.AddInterface(inquire, u"urn:uddi-org:api", u"UTF-8");
  registry.AddInterfaceOption(inquire, optDocumentStyle);
  registry.AddInterfaceOption(inquire, optLiteral);
  registry.SetInterfaceAction(inquire, u"");

  PTypeInfo publish = TypeInfoOf<IWSDLPublish>();
  registry.AddInterface(publish, types, u"", "Lists all the PortTypes published by this Service");
  registry.SetInterfaceAction(publish, types + u"-IWSDLPublish");
  // An unset hook is skipped; the interfaces are registered all the same.
  if (hooks.RegisterPublisher)
    hooks.RegisterPublisher();

  registry.AddInterface(TypeInfoOf<IMyInterface>());
  registry.AddInterface(TypeInfoOf<IAppServer>(), u"urn:Tavor-IAppServer");
  PTypeInfo appServerSoap = TypeInfoOf<IAppServerSOAP>();
  registry.AddInterface(appServerSoap, types);
  registry.SetInterfaceAction(appServerSoap, types + u"-IAppServerSOAP");
  if (hooks.RegisterDataModule)
    hooks.RegisterDataModule();
  registry.AddInterface(TypeInfoOf<IMySOAPDM>());
}
} // namespace

void RegisterStartupServices(const TStartupHooks &hooks) {
  static std::once_flag once;
  // Concurrent callers wait for the first to finish. If it throws, the flag stays unset and the
  // next call runs the whole sequence again.
  std::call_once(once, [&hooks] { RegisterAll(hooks); });
}

} // namespace skiff
