#include <skiff/host/registrations.h>

#include <gtest/gtest.h>

#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/services/service_intfs.h>
#include <skiff/wsdl/wsdl_publish.h>
#include <skiff/wsdl/wsdl_publish_intf.h>

namespace skiff {
namespace {

TEST(RegistrationsTest, StartupRegistersInTheFinalOrder) {
  TInvokableClassRegistry registry;
  RegisterStartupServicesInto(registry, true);

  const TClass publisher = TWSDLPublish::StaticClassInfo();
  const TClass dataModule = TMySOAPDM::StaticClassInfo();
  const struct {
    const char *name;
    const char *ns;
    const char *action; // own action, or "-" for none
    TClass impl;
  } want[] = {
      {"InquireSoap", "urn:uddi-org:api", "", nullptr},
      {"IWSDLPublish", "http://skiff.example.org/namespaces/Types",
       "http://skiff.example.org/namespaces/Types-IWSDLPublish", publisher},
      {"IMyInterface", "urn:uIntf-IMyInterface", "-", dataModule},
      {"IAppServer", "urn:Tavor-IAppServer", "-", dataModule},
      {"IAppServerSOAP", "http://skiff.example.org/namespaces/Types",
       "http://skiff.example.org/namespaces/Types-IAppServerSOAP", dataModule},
      {"IMySOAPDM", "urn:uSOAPDM-IMySOAPDM", "-", dataModule},
  };
  ASSERT_EQ(registry.InterfaceCount(), static_cast<int>(std::size(want)));
  for (int i = 0; i < registry.InterfaceCount(); ++i) {
    SCOPED_TRACE(want[i].name);
    const InvRegIntfEntry e = registry.InterfaceAt(i);
    EXPECT_EQ(e.IntfName, want[i].name);
    EXPECT_EQ(Utf16ToUtf8(e.IntfNamespace), want[i].ns);
    EXPECT_EQ(e.OptionSet.Contains(optOwnAction) ? e.ActionText : "-", want[i].action);
    EXPECT_EQ(e.ImplClass, want[i].impl);
  }

  const InvRegIntfEntry inquire = registry.InterfaceAt(0);
  EXPECT_EQ(inquire.WsdlEncoding, u"UTF-8");
  EXPECT_TRUE(inquire.OptionSet.Contains(optDocumentStyle));
  EXPECT_TRUE(inquire.OptionSet.Contains(optLiteral));
  EXPECT_EQ(registry.InterfaceAt(1).DocText, "Lists all the PortTypes published by this Service");
  EXPECT_EQ(registry.ActionFor(TypeInfoOf<IAppServerSOAP>(), u"SAS_Execute", 6),
            "http://skiff.example.org/namespaces/Types-IAppServerSOAP");
}

TEST(RegistrationsTest, WithoutTheDemoServicesOnlyThePublisher) {
  TInvokableClassRegistry registry;
  RegisterStartupServicesInto(registry, false);
  ASSERT_EQ(registry.InterfaceCount(), 1);
  EXPECT_EQ(registry.InterfaceAt(0).IntfName, "IWSDLPublish");
  EXPECT_EQ(registry.InterfaceAt(0).ImplClass, TWSDLPublish::StaticClassInfo());
}

} // namespace
} // namespace skiff
