// SOAP headers reaching a method and going back out, through the HTTP dispatcher and the real
// invoker, as a client sees them; and the header access a method uses.
#include <skiff/registry/soap_header.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_info.h>
#include <skiff/registry/type_registry.h>
#include <skiff/soap/http_soap_dispatch.h>
#include <skiff/soap/invocation.h>
#include <skiff/web/web_module.h>

namespace skiff {

// The request's credentials.
class THdrAuth : public TSOAPHeader {
  SKIFF_CLASS(THdrAuth, TSOAPHeader, "uHdrTest", Property<&THdrAuth::User>("User"))
public:
  std::u16string User;
};

// A kind of credentials: taken by TakeHeader for its base class.
class THdrTicket : public THdrAuth {
  SKIFF_CLASS(THdrTicket, THdrAuth, "uHdrTest")
};

// Sent back by the method.
class THdrSession : public TSOAPHeader {
  SKIFF_CLASS(THdrSession, TSOAPHeader, "uHdrTest", Property<&THdrSession::Id>("Id"))
public:
  std::u16string Id;
};

// A header of one value, written as the element's text without a type of its own.
class THdrToken : public TSOAPHeader {
  SKIFF_CLASS(THdrToken, TSOAPHeader, "uHdrTest", Property<&THdrToken::Value>("Value"))
public:
  std::u16string Value;
};

struct IHdrTest : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6A1F3C85-92D4-4B7E-8C0A-5E2B7D4F1A93}");
  // "name, hello from USER" when an Auth header came (it goes back out, with a Session header
  // after it); "name, hello" without one.
  virtual std::string Greet(std::string name) = 0;
  // Keeps the serving object alive past the call (in Kept).
  virtual void Keep() = 0;
};
SKIFF_INTERFACE(IHdrTest, IInvokable, "uHdrTest",
                Method<&IHdrTest::Greet>("Greet", ccStdCall, "name"),
                Method<&IHdrTest::Keep>("Keep", ccStdCall));

class THdrTestImpl : public TInvokableClass, public IHdrTest {
  SKIFF_CLASS(THdrTestImpl, TInvokableClass, "uHdrTest", Implements<IHdrTest>())
  SKIFF_IINTERFACE_IMPL
public:
  std::string Greet(std::string name) override {
    THdrAuth *auth = SOAPHeaders().TakeHeader<THdrAuth>();
    // Taken means gone from the request's headers.
    SecondTakeFound = SOAPHeaders().TakeHeader(THdrAuth::StaticClassInfo()) != nullptr;
    if (THdrToken *token = SOAPHeaders().TakeHeader<THdrToken>())
      SOAPHeaders().SendHeader(token); // a token goes back as it came
    if (auth == nullptr)
      return name + ", hello";
    auth->MustUnderstand = false;
    FirstSendResult = SOAPHeaders().SendHeader(auth);
    SecondSendResult = SOAPHeaders().SendHeader(auth); // queued already: its position plus one
    auto *session = new THdrSession; // belongs to the call, like every object made in it
    session->Id = u"s-" + auth->User;
    session->MustUnderstand = true;
    SOAPHeaders().SendHeader(session);
    return name + ", hello from " + Utf16ToUtf8(auth->User);
  }
  void Keep() override { Kept = QueryAs<IHdrTest>(static_cast<IHdrTest *>(this)); }

  static inline bool SecondTakeFound = true;
  static inline int FirstSendResult = -2;
  static inline int SecondSendResult = -2;
  static inline TRef<IHdrTest> Kept;
};

} // namespace skiff

using namespace skiff;

namespace {

const std::string EnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";

std::string Request(const std::string &headers, const std::string &call) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + EnvelopeNs + "\">" +
         headers + "<SOAP-ENV:Body>" + call + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string GreetCall(const std::string &name) {
  return "<NS1:Greet xmlns:NS1=\"urn:uHdrTest-IHdrTest\"><name>" + name + "</name></NS1:Greet>";
}

const std::string EnvelopeStart = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" +
                                  EnvelopeNs +
                                  "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                  "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">";

std::string Body(const std::string &responseElement) {
  return "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
         responseElement + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string GreetResponse(const std::string &prefix, const std::string &text) {
  return "<" + prefix + ":GreetResponse xmlns:" + prefix +
         "=\"urn:uHdrTest-IHdrTest\"><return xsi:type=\"xsd:string\">" + text + "</return></" +
         prefix + ":GreetResponse>";
}

void RegisterHdrTest() {
  static std::once_flag once;
  std::call_once(once, [] {
    IntfRegistry().AddInterface(TypeInfoOf<IHdrTest>());
    IntfRegistry().AddImplementation(THdrTestImpl::StaticClassInfo());
    RegisterHeaderClass<IHdrTest, THdrAuth>(u"urn:auth", u"Auth");
    RegisterHeaderClass<IHdrTest, THdrSession>(u"urn:session", u"Session");
    RegisterHeaderClass<IHdrTest, THdrToken>(u"urn:token", u"Token");
    TypeRegistry().AddClassType(THdrToken::StaticClassInfo());
    TypeRegistry().SetSerializationOptions(THdrToken::StaticClassInfo(),
                                           xoSimpleContent | xoNoTypeAttr);
    // A second class under the element name Session: an unqualified Session is ambiguous.
    RegisterHeaderClass<IHdrTest, THdrTicket>(u"urn:ticket", u"Session");
  });
}

class SOAPHeaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterHdrTest();
    FInvoker.Converter().SetOptions(TSOAPConvertOptions{soSendMultiRefObj, soTryAllSchema});
    FDispatcher.SetDispatcher(&FInvoker);
  }

  std::unique_ptr<TWebResponse> Post(const std::string &body) {
    auto response = std::make_unique<TWebResponse>();
    TWebRequest request("POST", "/soap/IHdrTest", "HTTP/1.1", {{"Content-Type", "text/xml"}}, body,
                        5101);
    EXPECT_TRUE(FDispatcher.ServeRequest(FModule, request, *response));
    return response;
  }

  TWebModule FModule{"m"};
  THTTPSoapDispatcher &FDispatcher =
      FModule.InsertComponent(std::make_unique<THTTPSoapDispatcher>("SOAPDispatcher"));
  THTTPSoapPascalInvoker &FInvoker =
      FModule.InsertComponent(std::make_unique<THTTPSoapPascalInvoker>("SOAPInvoker"));
};

TEST_F(SOAPHeaderTest, AHeaderReachesTheMethodAndGoesBackOutWithAnother) {
  // mustUnderstand is honoured: the registered class understands the header.
  auto response = Post(Request("<SOAP-ENV:Header><a:Auth xmlns:a=\"urn:auth\" "
                               "SOAP-ENV:mustUnderstand=\"1\"><User>ann</User></a:Auth>"
                               "</SOAP-ENV:Header>",
                               GreetCall("Bo")));
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(response->Content(),
            EnvelopeStart +
                "<SOAP-ENV:Header SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/"
                "encoding/\" xmlns:NS1=\"urn:auth\" xmlns:NS2=\"urn:uHdrTest\" "
                "xmlns:NS3=\"urn:session\"><NS1:Auth xsi:type=\"NS2:THdrAuth\"><User "
                "xsi:type=\"xsd:string\">ann</User></NS1:Auth><NS3:Session "
                "xsi:type=\"NS2:THdrSession\" SOAP-ENV:mustUnderstand=\"1\"><Id "
                "xsi:type=\"xsd:string\">s-ann</Id></NS3:Session></SOAP-ENV:Header>" +
                Body(GreetResponse("NS4", "Bo, hello from ann")));
  EXPECT_FALSE(THdrTestImpl::SecondTakeFound);
  EXPECT_EQ(THdrTestImpl::FirstSendResult, 0);
  EXPECT_EQ(THdrTestImpl::SecondSendResult, 1);
}

TEST_F(SOAPHeaderTest, WithoutHeadersToSendTheAnswerHasNoHeader) {
  for (const std::string &headers :
       {std::string(), std::string("<SOAP-ENV:Header/>"),
        // Not understood, but not required either: ignored.
        std::string(
            "<SOAP-ENV:Header><t:Tx xmlns:t=\"urn:tx\" SOAP-ENV:mustUnderstand=\"0\">1</t:Tx>"
            "<t:Ty xmlns:t=\"urn:tx\" mustUnderstand=\"1\"/></SOAP-ENV:Header>"),
        // The element name decides, not the class's XML type name.
        std::string("<SOAP-ENV:Header><a:THdrAuth xmlns:a=\"urn:uHdrTest\"><User>ann</User>"
                    "</a:THdrAuth></SOAP-ENV:Header>")}) {
    SCOPED_TRACE(headers);
    auto response = Post(Request(headers, GreetCall("Bo")));
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(response->Content(), EnvelopeStart + Body(GreetResponse("NS1", "Bo, hello")));
  }
}

TEST_F(SOAPHeaderTest, AHeaderThatMustBeUnderstoodAndIsNotFaults) {
  const std::string fault =
      EnvelopeStart +
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode>SOAP-ENV:"
      "MustUnderstand</faultcode><faultstring>Soap header Tx with attribute 'mustUnderstand' set "
      "to true was not handled</faultstring><detail><NS1:ERemotableException "
      "xmlns:NS1=\"urn:SOAPFault\" xsi:type=\"NS1:ERemotableException\"/></detail>"
      "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  struct {
    const char *mustUnderstand;
    int faultStatus;
  } const cases[] = {{"1", 200}, {"true", 200}, {"TRUE", 500}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mustUnderstand);
    FDispatcher.SetFaultStatus(c.faultStatus);
    // An understood header beside it changes nothing: the call is not made.
    auto response =
        Post(Request("<SOAP-ENV:Header><a:Auth xmlns:a=\"urn:auth\"><User>ann</User></a:Auth>"
                     "<t:Tx xmlns:t=\"urn:tx\" SOAP-ENV:mustUnderstand=\"" +
                         std::string(c.mustUnderstand) + "\">1</t:Tx></SOAP-ENV:Header>",
                     GreetCall("Bo")));
    EXPECT_EQ(response->StatusCode(), c.faultStatus);
    EXPECT_EQ(response->Content(), fault);
  }
}

TEST_F(SOAPHeaderTest, AHeaderOfOneValueIsItsElementsText) {
  auto response =
      Post(Request("<SOAP-ENV:Header><t:Token xmlns:t=\"urn:token\" "
                   "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                   "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                   "xsi:type=\"xsd:string\">a &amp; \xC3\xA9</t:Token></SOAP-ENV:Header>",
                   GreetCall("Bo")));
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(response->Content(),
            EnvelopeStart +
                "<SOAP-ENV:Header SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/"
                "encoding/\" xmlns:NS1=\"urn:token\"><NS1:Token>a &amp; \xC3\xA9</NS1:Token>"
                "</SOAP-ENV:Header>" +
                Body(GreetResponse("NS2", "Bo, hello")));
}

// zeep sends a header unqualified, suds with an xsi:type naming its class: either finds the
// class when the name or type says which.
TEST_F(SOAPHeaderTest, HeadersAsClientsSendThemFindTheirClass) {
  const std::string xsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
  const struct {
    const char *what;
    std::string header;
    const char *answer; // nullptr: the MustUnderstand fault
  } cases[] = {
      {"unqualified", "<Auth><User>ann</User></Auth>", "Bo, hello from ann"},
      {"unqualified with the class as xsi:type",
       "<Auth xsi:type=\"t:THdrAuth\" xmlns:t=\"urn:uHdrTest\"" + xsi + "><User>ann</User></Auth>",
       "Bo, hello from ann"},
      {"any element whose xsi:type is a header class",
       "<x:Cred xmlns:x=\"urn:elsewhere\" xsi:type=\"t:THdrAuth\" xmlns:t=\"urn:uHdrTest\"" + xsi +
           "><User>ann</User></x:Cred>",
       "Bo, hello from ann"},
      {"the name in another namespace",
       "<x:Auth xmlns:x=\"urn:elsewhere\" SOAP-ENV:mustUnderstand=\"1\"><User>ann</User></x:Auth>",
       nullptr},
      {"an xsi:type that is no header class",
       "<Cred xsi:type=\"xsd:string\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"" + xsi +
           " SOAP-ENV:mustUnderstand=\"1\">ann</Cred>",
       nullptr},
      {"unqualified, but two classes have the name",
       "<Session SOAP-ENV:mustUnderstand=\"1\"><Id>s</Id></Session>", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto response =
        Post(Request("<SOAP-ENV:Header>" + c.header + "</SOAP-ENV:Header>", GreetCall("Bo")));
    const std::string &content = response->Content();
    if (c.answer == nullptr) {
      EXPECT_NE(content.find("<faultcode>SOAP-ENV:MustUnderstand</faultcode>"), std::string::npos)
          << content;
    } else {
      EXPECT_NE(content.find(c.answer), std::string::npos) << content;
    }
  }
}

TEST_F(SOAPHeaderTest, OnlyHeadersForUsAreReadOrMustBeUnderstood) {
  const std::string next = "http://schemas.xmlsoap.org/soap/actor/next";
  const struct {
    std::string actor; // "" for no actor attribute
    bool ours;
  } cases[] = {{"", true}, {next, true}, {"http://example.org/gateway", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.actor);
    const std::string actor =
        c.actor.empty() ? std::string() : " SOAP-ENV:actor=\"" + c.actor + "\"";
    // A registered header for us reaches the method; one for another actor does not.
    auto read = Post(Request("<SOAP-ENV:Header><a:Auth xmlns:a=\"urn:auth\"" + actor +
                                 "><User>ann</User></a:Auth></SOAP-ENV:Header>",
                             GreetCall("Bo")));
    EXPECT_EQ(read->StatusCode(), 200);
    EXPECT_EQ(read->Content().find("Bo, hello from ann") != std::string::npos, c.ours);
    // An unknown one that must be understood faults only when it is for us.
    auto must = Post(Request("<SOAP-ENV:Header><t:Tx xmlns:t=\"urn:tx\"" + actor +
                                 " SOAP-ENV:mustUnderstand=\"1\">1</t:Tx></SOAP-ENV:Header>",
                             GreetCall("Bo")));
    EXPECT_EQ(must->Content().find("SOAP-ENV:MustUnderstand") != std::string::npos, c.ours);
    EXPECT_EQ(must->Content().find("Bo, hello") != std::string::npos, !c.ours);
  }
}

TEST_F(SOAPHeaderTest, AnObjectThatOutlivesItsCallNoLongerReachesTheCallsHeaders) {
  Post(Request("<SOAP-ENV:Header><a:Auth xmlns:a=\"urn:auth\"><User>ann</User></a:Auth>"
               "</SOAP-ENV:Header>",
               "<NS1:Keep xmlns:NS1=\"urn:uHdrTest-IHdrTest\"/>"));
  ASSERT_TRUE(THdrTestImpl::Kept);
  TRef<HeaderAccess> access = QueryAs<HeaderAccess>(THdrTestImpl::Kept.Get());
  THdrTestImpl::Kept = {};
  ASSERT_TRUE(access);
  // The call's lists are gone; a bound object would reach into freed memory here.
  EXPECT_EQ(access->TakeHeader(THdrAuth::StaticClassInfo()), nullptr);
  EXPECT_EQ(access->OutboundHeaderAt(0), nullptr);
  THdrSession session;
  EXPECT_EQ(access->SendHeader(&session), -1);
}

TEST(SOAPHeadersTest, TheObjectHandsOutItsOwnHeaderAccessCountedOnItself) {
  auto *impl = static_cast<THdrTestImpl *>(THdrTestImpl::StaticClassInfo()->Create());
  TRef<IHdrTest> object = QueryAs<IHdrTest>(static_cast<IHdrTest *>(impl));
  TRef<HeaderAccess> access = QueryAs<HeaderAccess>(object.Get());
  ASSERT_TRUE(access);
  EXPECT_EQ(access.Get(), static_cast<HeaderAccess *>(&impl->SOAPHeaders()));
  EXPECT_EQ(impl->RefCount(), 2);
  EXPECT_TRUE(QueryAs<IHeadersSetter>(access.Get()));
  EXPECT_EQ(QueryAs<IHdrTest>(access.Get()).Get(), object.Get());
  object = {};
  EXPECT_EQ(impl->RefCount(), 1); // the header access alone keeps the object
}

TEST(SOAPHeadersTest, TakeFindsByClassElementNameOrTypeNameAndSendQueuesOnce) {
  RegisterHdrTest();
  TInvContext ctx;
  TCurrentInvContextGuard current(&ctx); // the header objects belong to it
  THeaderList inbound;
  THeaderList outbound;
  auto *ticket = new THdrTicket;
  auto *session = new THdrSession;
  TSOAPHeaders headers;
  headers.BindHeaderLists(&inbound, &outbound);
  // A class is known by its XML type name once the type registry has it.
  ASSERT_TRUE(TypeRegistry().XmlTypeOfClass(THdrTicket::StaticClassInfo()));
  struct {
    const char *what;
    std::u16string name, ns; // empty name: TakeHeader<THdrAuth>
    bool found;
  } const cases[] = {
      {"a derived class, by its base", u"", u"", true},
      {"by registered element name", u"Session", u"urn:session", true},
      {"by XML type name", u"THdrTicket", u"urn:uHdrTest", true},
      {"an element name in another namespace", u"Auth", u"urn:other", false},
      {"nothing of that name", u"Nobody", u"urn:auth", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    inbound.Clear();
    inbound.Add(session);
    inbound.Add(ticket);
    TSOAPHeader *taken =
        c.name.empty() ? headers.TakeHeader<THdrAuth>() : headers.TakeHeaderByName(c.name, c.ns);
    EXPECT_EQ(taken != nullptr, c.found);
    EXPECT_EQ(inbound.Count(), c.found ? 1 : 2);
    EXPECT_EQ(inbound.IndexOf(taken), -1);
  }
  EXPECT_EQ(headers.SendHeader(session), 0);
  EXPECT_EQ(headers.SendHeader(ticket), 1);
  EXPECT_EQ(headers.SendHeader(session), 1);
  EXPECT_EQ(headers.OutboundHeaderAt(1), ticket);
  EXPECT_EQ(outbound.Count(), 2);
}

} // namespace
