#include <skiff/host/registrations.h>

#include <mutex>
#include <string>

#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/namespaces.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/services/service_intfs.h>
#include <skiff/soap/xs_types.h>
#include <skiff/wsdl/wsdl_publish.h>
#include <skiff/wsdl/wsdl_publish_intf.h>

namespace skiff {

namespace {

// With `publisherClass` false the publisher's class is taken as registered already.
void Register(TInvokableClassRegistry &registry, bool demoServices, bool publisherClass) {
  const std::u16string types(TypesNamespaceW());

  if (demoServices) {
    PTypeInfo inquire = TypeInfoOf<InquireSoap>();
    registry.AddInterface(inquire, u"urn:uddi-org:api", u"UTF-8");
    registry.AddInterfaceOption(inquire, optDocumentStyle);
    registry.AddInterfaceOption(inquire, optLiteral);
    registry.SetInterfaceAction(inquire, u"");
  }

  PTypeInfo publish = TypeInfoOf<IWSDLPublish>();
  registry.AddInterface(publish, types, u"", "Lists all the PortTypes published by this Service");
  registry.SetInterfaceAction(publish, types + u"-IWSDLPublish");
  if (publisherClass)
    RegisterWSDLPublishClasses(registry);
  if (!demoServices)
    return;

  registry.AddInterface(TypeInfoOf<IMyInterface>());
  registry.AddInterface(TypeInfoOf<IAppServer>(), u"urn:Tavor-IAppServer");
  PTypeInfo appServerSoap = TypeInfoOf<IAppServerSOAP>();
  registry.AddInterface(appServerSoap, types);
  registry.SetInterfaceAction(appServerSoap, types + u"-IAppServerSOAP");
  RegisterMySOAPDM(registry);
  registry.AddInterface(TypeInfoOf<IMySOAPDM>());
}

} // namespace

void RegisterStartupServicesInto(TInvokableClassRegistry &registry, bool demoServices) {
  Register(registry, demoServices, true);
}

void RegisterStartupServices(bool demoServices) {
  RegisterSOAPBuiltInTypes();
  static std::mutex lock;
  static bool publisher = false; // guarded by lock
  static bool demo = false;      // guarded by lock
  std::scoped_lock guard(lock);
  // A class registered twice would be created twice per call: the publisher's set, then the
  // demo set, each goes in once; a class that comes after its interfaces still becomes their
  // implementation.
  if (!demo && (demoServices || !publisher))
    Register(IntfRegistry(), demoServices, !publisher);
  publisher = true;
  demo = demo || demoServices;
}

} // namespace skiff
