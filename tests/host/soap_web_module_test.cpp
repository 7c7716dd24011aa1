#include <skiff/host/soap_web_module.h>

#include <gtest/gtest.h>

#include <skiff/soap/http_soap_dispatch.h>
#include <skiff/wsdl/wsdl_publish.h>

using namespace skiff;

namespace {

TWebRequest Request(const char *method, const char *target) {
  return TWebRequest(method, target, "HTTP/1.1", {}, {}, 5101);
}

} // namespace

TEST(SOAPWebModuleTest, SOAPModuleTakesTheProgramsSettings) {
  // skiff1's module: multi-reference objects and the placeholder namespace; a program's module
  // may write objects inline and name its own target namespace.
  TSOAPWebModuleSettings people;
  people.MultiRefObjects = false;
  people.TargetNamespace = u"urn:people-service";
  const struct {
    TSOAPWebModuleSettings settings;
    bool multiRef;
    std::u16string targetNamespace;
  } cases[] = {
      {{}, true, u"http://skiff.example.org/"},
      {people, false, u"urn:people-service"},
  };
  for (const auto &c : cases) {
    TwmSOAPHTTP module(c.settings);
    auto *invoker = dynamic_cast<THTTPSoapPascalInvoker *>(module.FindComponent("SOAPInvoker"));
    auto *publisher = dynamic_cast<TWSDLHTMLPublish *>(module.FindComponent("WSDLPublish"));
    ASSERT_NE(invoker, nullptr);
    ASSERT_NE(publisher, nullptr);
    EXPECT_EQ(invoker->Converter().Options().Contains(soSendMultiRefObj), c.multiRef);
    EXPECT_TRUE(invoker->Converter().Options().Contains(soTryAllSchema));
    EXPECT_EQ(publisher->TargetNamespace(), c.targetNamespace);
  }
}

TEST(SOAPWebModuleTest, SOAPModuleRoutesAsStored) {
  TwmSOAPHTTP module;
  ASSERT_EQ(module.Actions().Count(), 1u);
  EXPECT_EQ(module.Actions()[0].Name(), "WebActionItem1");
  EXPECT_TRUE(module.Actions()[0].Default());
  ASSERT_EQ(module.AutoDispatchList().size(), 2u);
  EXPECT_EQ(dynamic_cast<TComponent *>(module.AutoDispatchList()[0])->Name(), "SOAPDispatcher");
  EXPECT_EQ(dynamic_cast<TComponent *>(module.AutoDispatchList()[1])->Name(), "WSDLPublish");
  EXPECT_NE(module.FindComponent("SOAPInvoker"), nullptr);

  const struct {
    const char *method;
    const char *path;
    const char *target; // the component whose mask and method accept it, or ""
  } cases[] = {
      {"POST", "/", "SOAPDispatcher"},
      {"POST", "/any/other/path", "SOAPDispatcher"},
      {"POST", "/wsdl", "SOAPDispatcher"},
      {"GET", "/wsdl", "WSDLPublish"},
      {"GET", "/WSDL", "WSDLPublish"},
      {"HEAD", "/wsdl/IMyInterface", "WSDLPublish"},
      {"GET", "/", ""},
      {"GET", "*", ""},
      {"POST", "*", ""},
      {"GET", "/soap/IMyInterface", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    TWebRequest request = Request(c.method, c.path);
    std::string accepted;
    for (IAutoDispatch *d : module.AutoDispatchList()) {
      if (d->IsEnabled() &&
          (d->GetMethodType() == mtAny || d->GetMethodType() == request.MethodType()) &&
          d->GetPathMask().Matches(request.PathInfo())) {
        accepted = dynamic_cast<TComponent *>(d)->Name();
        break;
      }
    }
    EXPECT_EQ(accepted, c.target);
  }
}
