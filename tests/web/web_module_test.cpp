#include <skiff/web/web_module.h>

#include <gtest/gtest.h>

#include "support/raises.h"

using namespace skiff;

namespace {

TWebRequest Request(const char *method, const char *target) {
  return TWebRequest(method, target, "HTTP/1.1", {}, {}, 5101);
}

// An auto-dispatching component that records the requests it serves.
class TRecordingDispatch : public TComponent, public IAutoDispatch {
public:
  TRecordingDispatch(std::string name, TMethodType methodType, std::string path, bool answer,
                     std::vector<std::string> &log)
      : TComponent(name), FWebDispatch(name), FAnswer(answer), FLog(log) {
    FWebDispatch.SetMethodType(methodType);
    FWebDispatch.SetPathInfo(std::move(path));
  }
  bool IsEnabled() override { return FEnabled; }
  TMethodType GetMethodType() override { return FWebDispatch.MethodType(); }
  bool ServeRequest(TWebDispatcher &, TWebRequest &, TWebResponse &response) override {
    FLog.push_back(Name());
    if (FAnswer)
      response.SetContent(Name());
    return FAnswer;
  }
  const TMask &GetPathMask() override { return FWebDispatch.Mask(); }

  bool FEnabled = true;
  TWebDispatch FWebDispatch;

private:
  bool FAnswer;
  std::vector<std::string> &FLog;
};

class TFixedProducer : public TContentProducer {
public:
  using TContentProducer::TContentProducer;
  std::string Content() override { return "produced by " + Name(); }
};

} // namespace

TEST(WebModuleTest, RouteTriesItemsThenComponentsThenDefault) {
  std::vector<std::string> log;
  TWebModule module("m");
  TWebActionItem &def = module.Actions().Add();
  def.SetDefault(true);
  def.SetPathInfo("never");
  def.SetOnAction([&](TWebActionItem &item, TWebRequest &, TWebResponse &, bool &) {
    log.push_back(item.Name());
  });
  TWebActionItem &disabled = module.Actions().Add();
  disabled.SetEnabled(false);
  disabled.SetPathInfo("*");
  disabled.SetOnAction(
      [&](TWebActionItem &, TWebRequest &, TWebResponse &, bool &) { log.push_back("disabled"); });
  auto &first = module.InsertComponent(
      std::make_unique<TRecordingDispatch>("First", mtPost, "*", false, log));
  module.InsertComponent(std::make_unique<TRecordingDispatch>("Second", mtAny, "x*", true, log));

  TWebResponse r1;
  TWebRequest post = Request("POST", "/xyz");
  EXPECT_TRUE(module.RouteRequest(post, r1));
  EXPECT_EQ(log, (std::vector<std::string>{"First", "Second"}));
  EXPECT_EQ(r1.Content(), "Second");

  // Nothing matches: the default item runs in the default pass whatever its path and method.
  log.clear();
  TWebResponse r2;
  TWebRequest get = Request("GET", "/other");
  EXPECT_TRUE(module.RouteRequest(get, r2)); // OnAction leaves Handled true
  EXPECT_EQ(log, (std::vector<std::string>{"WebActionItem1"}));

  // A disabled component is skipped.
  log.clear();
  first.FEnabled = false;
  TWebResponse r3;
  EXPECT_TRUE(module.RouteRequest(post, r3));
  EXPECT_EQ(log, (std::vector<std::string>{"Second"}));
}

TEST(WebModuleTest, DefaultItemIsAlsoTriedInTheNormalPass) {
  TWebModule module("m");
  int calls = 0;
  TWebActionItem &item = module.Actions().Add();
  item.SetPathInfo("/a");
  item.SetDefault(true);
  item.SetOnAction([&](TWebActionItem &, TWebRequest &, TWebResponse &, bool &handled) {
    ++calls;
    handled = false; // declines both times
  });
  TWebResponse response;
  TWebRequest request = Request("GET", "/a");
  EXPECT_FALSE(module.RouteRequest(request, response));
  EXPECT_EQ(calls, 2);
}

TEST(WebModuleTest, HooksDecideTheOutcome) {
  std::vector<std::string> log;
  TWebModule module("m");
  module.InsertComponent(std::make_unique<TRecordingDispatch>("D", mtAny, "*", true, log));
  TWebRequest request = Request("GET", "/");

  module.SetBeforeDispatch([&](TWebDispatcher &, TWebRequest &, TWebResponse &, bool &handled) {
    EXPECT_FALSE(handled);
    handled = true;
  });
  TWebResponse r1;
  EXPECT_TRUE(module.RouteRequest(request, r1));
  EXPECT_TRUE(log.empty()); // BeforeDispatch took it

  module.SetBeforeDispatch(nullptr);
  module.SetAfterDispatch([&](TWebDispatcher &, TWebRequest &, TWebResponse &, bool &handled) {
    EXPECT_TRUE(handled);
    handled = false;
  });
  TWebResponse r2;
  EXPECT_FALSE(module.RouteRequest(request, r2));
  EXPECT_EQ(log, (std::vector<std::string>{"D"}));

  TWebResponse sent;
  sent.MarkSent();
  EXPECT_TRUE(module.RouteRequest(request, sent));
  EXPECT_EQ(log.size(), 1u);
}

TEST(WebModuleTest, ProducersFillTheContent) {
  TWebModule module("m");
  auto &producer = module.InsertComponent(std::make_unique<TFixedProducer>("Page"));
  TWebActionItem &item = module.Actions().Add();
  item.SetProducer(&producer);
  EXPECT_EQ(item.PathInfo(), "/Page");
  TWebResponse response;
  TWebRequest request = Request("GET", "/page");
  EXPECT_TRUE(module.RouteRequest(request, response));
  EXPECT_EQ(response.Content(), "produced by Page");

  // A freed producer leaves the item, and a freed component leaves the auto-dispatch list.
  std::vector<std::string> log;
  auto &d = module.InsertComponent(std::make_unique<TRecordingDispatch>("D", mtAny, "*", 1, log));
  EXPECT_EQ(module.AutoDispatchList().size(), 1u);
  module.FreeComponent(producer);
  EXPECT_EQ(item.Producer(), nullptr);
  EXPECT_EQ(item.PathInfo(), "");
  module.FreeComponent(d);
  EXPECT_TRUE(module.AutoDispatchList().empty());
  TWebResponse r2;
  EXPECT_FALSE(module.RouteRequest(request, r2));
}

TEST(WebModuleTest, ActionNamesAndDefaults) {
  TWebModule module("m");
  TWebActionItem &a = module.Actions().Add();
  TWebActionItem &b = module.Actions().Add();
  EXPECT_EQ(a.Name(), "WebActionItem1");
  EXPECT_EQ(b.Name(), "WebActionItem2");
  a.SetName("Other");
  EXPECT_EQ(module.Actions().Add().Name(), "WebActionItem1"); // lowest free number
  EXPECT_EQ(test::MessageOf<Exception>([&] { b.SetName("webactionitem1"); }),
            "Duplicate action name");
  a.SetDefault(true);
  b.SetDefault(true);
  EXPECT_FALSE(a.Default());
  EXPECT_TRUE(b.Default());
  b.SetPathInfo("x\\y");
  EXPECT_EQ(b.PathInfo(), "/x/y");
}

TEST(WebModuleTest, WebDispatchPathDefaultsToTheName) {
  TWebDispatch dispatch("WSDLPublish");
  EXPECT_EQ(dispatch.MethodType(), mtPost);
  EXPECT_TRUE(dispatch.Enabled());
  EXPECT_EQ(dispatch.PathInfo(), "WSDLPublish");
  EXPECT_TRUE(dispatch.Mask().Matches("/wsdlpublish"));
  dispatch.SetPathInfo("wsdl*");
  EXPECT_EQ(dispatch.PathInfo(), "wsdl*");
  dispatch.SetPathInfo("WSDLPublish"); // stored as empty
  dispatch.SetPathInfo("");
  EXPECT_EQ(dispatch.PathInfo(), "WSDLPublish");
  EXPECT_THROW(dispatch.SetPathInfo("[x"), EMaskException);
}

TEST(WebModuleTest, OnlyOneDispatcherPerModule) {
  TWebModule module("m");
  EXPECT_EQ(test::MessageOf<Exception>([&] {
              module.InsertComponent(std::make_unique<TWebDispatcher>("WebDispatcher1"));
            }),
            "Only one WebDispatcher per form/data module");
  TComponent dataModule("DataModule1");
  dataModule.InsertComponent(std::make_unique<TWebDispatcher>("WebDispatcher1"));
  EXPECT_THROW(dataModule.InsertComponent(std::make_unique<TWebDispatcher>("WebDispatcher2")),
               Exception);
}
