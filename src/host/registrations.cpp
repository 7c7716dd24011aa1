/*
 * Fills an interface registry in a fixed order. RegisterStartupServices works under a process-wide
 * lock: it copies only the hooks that have not run yet and passes them on.
 * RegisterStartupServicesInto then registers the interfaces and calls each hook it was given
 * between them, keeping no record of its own.
 */
#include <skiff/host/registrations.h>

#include <mutex>
#include <set>
#include <string>

#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/namespaces.h>
#include <skiff/services/service_intfs.h>
#include <skiff/wsdl/wsdl_publish_intf.h>

namespace skiff {

void RegisterStartupServicesInto(TInvokableClassRegistry &registry, const TStartupHooks &hooks) {
  const std::u16string types(TypesNamespaceW());

  if (hooks.DemoServices) {
    PTypeInfo inquire = TypeInfoOf<InquireSoap>();
    registry.AddInterface(inquire, u"urn:uddi-org:api", u"UTF-8");
    registry.AddInterfaceOption(inquire, optDocumentStyle);
    registry.AddInterfaceOption(inquire, optLiteral);
    registry.SetInterfaceAction(inquire, u"");
  }

  PTypeInfo publish = TypeInfoOf<IWSDLPublish>();
  registry.AddInterface(publish, types, u"", "Lists all the PortTypes published by this Service");
  registry.SetInterfaceAction(publish, types + u"-IWSDLPublish");
  if (hooks.RegisterPublisher)
    hooks.RegisterPublisher();
  if (!hooks.DemoServices)
    return;

  registry.AddInterface(TypeInfoOf<IMyInterface>());
  registry.AddInterface(TypeInfoOf<IAppServer>(), u"urn:Tavor-IAppServer");
  PTypeInfo appServerSoap = TypeInfoOf<IAppServerSOAP>();
  registry.AddInterface(appServerSoap, types);
  registry.SetInterfaceAction(appServerSoap, types + u"-IAppServerSOAP");
  if (hooks.RegisterDataModule)
    hooks.RegisterDataModule();
  registry.AddInterface(TypeInfoOf<IMySOAPDM>());
}

void RegisterStartupServices(const TStartupHooks &hooks) {
  static std::mutex lock;
  static std::set<void (*)()> ran; // guarded by lock
  // Held until the registering below is done, so a concurrent caller returns only when the
  // registrations are in. A hook must not call this function: the mutex is not recursive.
  std::scoped_lock guard(lock);
  // A class registered twice would be created twice per call, so each hook runs once; a class
  // that comes after its interfaces still becomes their implementation.
  TStartupHooks fresh;
  fresh.DemoServices = hooks.DemoServices;
  if (hooks.RegisterPublisher && ran.insert(hooks.RegisterPublisher).second)
    fresh.RegisterPublisher = hooks.RegisterPublisher;
  // DemoServices is tested before the insert, so a call without the demo services does not use the
  // hook up: a later call with them still runs it.
  if (hooks.DemoServices && hooks.RegisterDataModule && ran.insert(hooks.RegisterDataModule).second)
    fresh.RegisterDataModule = hooks.RegisterDataModule;
  RegisterStartupServicesInto(IntfRegistry(), fresh);
}

} // namespace skiff
