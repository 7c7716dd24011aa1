#include <skiff/soap/invoker.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "soap/conv_test_services.h"
#include <skiff/host/registrations.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/soap/attachment.h>

// A user's service, declared in the global namespace, whose methods throw what C++ code throws.
struct IThrowing : skiff::IInvokable {
  static constexpr skiff::TGUID IID = skiff::GuidLiteral("{6C1D2E8F-3B4A-4F5E-9A7B-0C1D2E3F4A5B}");
  virtual std::int32_t At(std::int32_t index) = 0;
  virtual void ThrowNumber() = 0;
};
SKIFF_INTERFACE(IThrowing, IInvokable, "uThrowing",
                Method<&IThrowing::At>("At", ccStdCall, "index"),
                Method<&IThrowing::ThrowNumber>("ThrowNumber", ccStdCall));

class TThrowing : public skiff::TInvokableClass, public IThrowing {
  SKIFF_CLASS(TThrowing, TInvokableClass, "uThrowing", Implements<IThrowing>())
  SKIFF_IINTERFACE_IMPL
public:
  std::int32_t At(std::int32_t index) override {
    // Index 0 is the only one that succeeds. The exception comes from the standard library and not
    // from the program's own Exception class, so the invoker has to handle both.
    if (index != 0)
      throw std::out_of_range("no value at " + std::to_string(index));
    return 7;
  }
  // An int carries no message and has no exception base class, so only a catch-all handler can
  // take it, and the fault needs a fixed text.
  void ThrowNumber() override { throw 42; }
};

using namespace skiff;

namespace {

// The start of an rpc answer, with the SOAP-ENC declaration. Document style answers leave that
// declaration out, so their tests spell out the whole start themselves.
constexpr std::string_view EnvelopeStart =
    R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/">)";

// The body goes in unchanged, so callers escape their own text. SOAP-ENV is bound on the root and
// may be used inside a body; xsi is not, which is why the nil case below declares a prefix of its
// own.
std::string Request(std::string_view body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">)"
         "<SOAP-ENV:Body>" +
         std::string(body) + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// A normal answer carries encodingStyle on its Body element, whereas Fault below builds a Body
// without it.
std::string Response(std::string_view body) {
  return std::string(EnvelopeStart) +
         R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)" +
         std::string(body) + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The text must already be escaped. The detail is a complete element put in as it stands, and the
// empty default leaves it out.
std::string Fault(std::string_view actor, std::string_view code, std::string_view text,
                  std::string_view detail = {}) {
  // Empty content still gives a start and an end tag, as in <faultactor></faultactor>, never the
  // short form. The comparison is by text, so this difference matters.
  auto element = [](std::string_view name, std::string_view content) {
    return "<" + std::string(name) + ">" + std::string(content) + "</" + std::string(name) + ">";
  };
  return std::string(EnvelopeStart) + "<SOAP-ENV:Body><SOAP-ENV:Fault>" +
         element("faultactor", actor) + element("faultcode", code) + element("faultstring", text) +
         std::string(detail) + "</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

class InvokerTest : public ::testing::Test {
protected:
  // Runs before each test of the fixture, so the registration has to tolerate being repeated in
  // one process.
  void SetUp() override { RegisterConvTestServices(); }

  // The defaults select the rpc test service. FBinding is both input and output of DispatchCall,
  // so it is set back to btSoap first; a test can read afterwards what the call left in it.
  std::string Call(std::string_view request, PTypeInfo intf = TypeInfoOf<IConvTest>(),
                   TClass cls = TConvTestImpl::StaticClassInfo()) {
    std::string response;
    FBinding = btSoap;
    FInvoker.DispatchCall(cls, intf, "", request, response, FBinding);
    return response;
  }

  TSoapPascalInvoker FInvoker;
  TWebServiceBindingType FBinding = btSoap;
};

// One request with its exact answer. The name goes into SCOPED_TRACE so that a failure inside the
// loop tells which row it came from.
struct TCallCase {
  const char *name;
  std::string request;
  std::string response;
};

TEST_F(InvokerTest, CallsMethodAndWritesResponse) {
  // The web module's options: multi-reference objects, all schema versions on reading.
  FInvoker.Converter().SetOptions({soSendMultiRefObj, soTryAllSchema});
  const std::string ns = R"( xmlns:NS1="urn:uConvTest-IConvTest")";
  // In the Split row, 8589934597 is 2 * 4294967296 + 5, so the result is 2 and low is 5; the 99
  // sent for low is ignored because the parameter is out only. In the row about names, A is -3 and
  // B is 1 once its blanks are dropped, giving -2. In the row about headers, the first header says
  // mustUnderstand 0 and the second has the attribute without the envelope's namespace, so neither
  // stops the call. The odd encodingStyle on the Body is ignored there, while the one on Add is a
  // supported value.
  const TCallCase cases[] = {
      {"integers", Request(R"(<m:Add xmlns:m="urn:other"><a>2</a><b>40</b></m:Add>)"),
       Response("<NS1:AddResponse" + ns +
                R"(><return xsi:type="xsd:int">42</return></NS1:AddResponse>)")},
      {"names ignore case and order", Request("<add><B> 1 </B><A>-3</A></add>"),
       Response("<NS1:AddResponse" + ns +
                R"(><return xsi:type="xsd:int">-2</return></NS1:AddResponse>)")},
      {"floats", Request("<Scale><value>1.5</value><factor>0.5</factor></Scale>"),
       Response("<NS1:ScaleResponse" + ns +
                R"(><return xsi:type="xsd:double">0.75</return></NS1:ScaleResponse>)")},
      {"booleans", Request("<Invert><flag>TRUE</flag></Invert>"),
       Response("<NS1:InvertResponse" + ns +
                R"(><return xsi:type="xsd:boolean">false</return></NS1:InvertResponse>)")},
      {"enumerations", Request("<NextColor><color>ccogreen</color></NextColor>"),
       Response(
           "<NS1:NextColorResponse" + ns +
           R"( xmlns:NS2="urn:uConvTest"><return xsi:type="NS2:TConvColor">ccoBlue</return></NS1:NextColorResponse>)")},
      {"var and out parameters follow the result",
       Request("<Split><value>8589934597</value><text>hi</text><low>99</low></Split>"),
       Response(
           "<NS1:SplitResponse" + ns +
           R"(><return xsi:type="xsd:long">2</return><text xsi:type="xsd:string">hi!</text><low xsi:type="xsd:int">5</low></NS1:SplitResponse>)")},
      {"text is escaped and keeps its blanks",
       Request("<Echo><text> a&lt;b &amp; \xC3\xA9 </text></Echo>"),
       Response("<NS1:EchoResponse" + ns +
                R"(><return xsi:type="xsd:string"> a&lt;b &amp; )"
                "\xC3\xA9"
                R"( </return></NS1:EchoResponse>)")},
      {"no result gives an empty response element", Request("<Nothing/>"),
       Response("<NS1:NothingResponse" + ns + "/>")},
      {"href to an element beside the method",
       Request(R"(<Concat><first href="#1"/><second>b</second></Concat><part id="1">a</part>)"),
       Response("<NS1:ConcatResponse" + ns +
                R"(><return xsi:type="xsd:string">ab</return></NS1:ConcatResponse>)")},
      {"nil and empty elements read as empty text",
       Request(
           R"(<Concat><first xmlns:i="http://www.w3.org/2001/XMLSchema-instance" i:nil="true"/><second></second></Concat>)"),
       Response("<NS1:ConcatResponse" + ns +
                R"(><return xsi:type="xsd:string"></return></NS1:ConcatResponse>)")},
      {"missing and unknown parameters are no error",
       Request("<Concat><extra>1</extra><second>x</second></Concat>"),
       Response("<NS1:ConcatResponse" + ns +
                R"(><return xsi:type="xsd:string">x</return></NS1:ConcatResponse>)")},
      {"another envelope prefix, headers nobody must understand",
       R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Header>)"
       R"(<h:A xmlns:h="urn:h" soap:mustUnderstand="0"/><h:B xmlns:h="urn:h" mustUnderstand="1"/>)"
       R"(</soap:Header><soap:Body soap:encodingStyle="urn:ignored-on-body"><Add soap:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><a>1</a><b>1</b></Add></soap:Body></soap:Envelope>)",
       Response("<NS1:AddResponse" + ns +
                R"(><return xsi:type="xsd:int">2</return></NS1:AddResponse>)")},
  };
  for (const TCallCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.request), c.response);
    // The answer to a plain SOAP request keeps the plain binding.
    EXPECT_EQ(FBinding, btSoap);
  }
  // Checked after all rows, so one object left over from any of them shows up here.
  EXPECT_EQ(TConvTestImpl::Alive.load(), 0);
}

TEST_F(InvokerTest, FailuresBecomeFaults) {
  // Expected for remotable exceptions, and also for a header that was not understood. Faults from
  // plain exceptions have no detail element.
  const std::string remotableDetail =
      R"(<detail><NS1:ERemotableException xmlns:NS1="urn:SOAPFault" xsi:type="NS1:ERemotableException"/></detail>)";
  // Rows run from an unreadable envelope through method selection and parameter conversion to
  // exceptions thrown by the method. Text taken from the request is decoded and escaped again:
  // "urn:enc &amp; more" is read as "urn:enc & more" and written back with the entity. An
  // encodingStyle that is present but empty is refused too, which leaves a blank at the end of
  // that message. An empty Body selects the method named ''.
  const TCallCase cases[] = {
      {"root in another namespace",
       R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="urn:not-soap"><SOAP-ENV:Body><Nothing/></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       Fault("", "SOAP-ENV:Server", "Invalid SOAP request")},
      {"root not an envelope", "<Body/>", Fault("", "SOAP-ENV:Server", "Invalid SOAP request")},
      {"empty envelope",
       R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"/>)",
       Fault("", "SOAP-ENV:Server", "Invalid SOAP request")},
      {"no document at all", "", Fault("", "SOAP-ENV:Server", "Invalid SOAP request")},
      {"two bodies",
       R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><Nothing/></SOAP-ENV:Body><SOAP-ENV:Body/></SOAP-ENV:Envelope>)",
       Fault("", "SOAP-ENV:Server", "Multiple body elements not supported")},
      {"encodingStyle of the method",
       Request(R"(<Add SOAP-ENV:encodingStyle="urn:enc &amp; more"><a>1</a></Add>)"),
       Fault("", "SOAP-ENV:Server", "Unsupported SOAP encodingStyle urn:enc &amp; more")},
      {"encodingStyle of a parameter", Request(R"(<Add><a SOAP-ENV:encodingStyle="">1</a></Add>)"),
       Fault("", "SOAP-ENV:Server", "Unsupported SOAP encodingStyle ")},
      {"encodingStyle of the envelope",
       R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/" e:encodingStyle="http://www.w3.org/2003/05/soap-encoding"><e:Body><Nothing/></e:Body></e:Envelope>)",
       Fault("", "SOAP-ENV:Server",
             "Unsupported SOAP encodingStyle http://www.w3.org/2003/05/soap-encoding")},
      {"unknown method", Request("<Subtract><a>1</a></Subtract>"),
       Fault("", "SOAP-ENV:Server",
             "No method named 'Subtract' is supported by interface 'IConvTest'")},
      {"empty body selects nothing", Request(""),
       Fault("", "SOAP-ENV:Server", "No method named '' is supported by interface 'IConvTest'")},
      {"not a number", Request("<Add><a>abc</a><b>1</b></Add>"),
       Fault("", "SOAP-ENV:Server", "'abc' is not a valid integer value")},
      {"header that must be understood",
       R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Header><t:Tx xmlns:t="urn:tx" SOAP-ENV:mustUnderstand="true"/></SOAP-ENV:Header><SOAP-ENV:Body><Nothing/></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       Fault("", "SOAP-ENV:MustUnderstand",
             "Soap header Tx with attribute 'mustUnderstand' set to true was not handled",
             remotableDetail)},
      {"remotable exception of the method",
       Request("<FailRemotable><message>no</message></FailRemotable>"),
       Fault("urn:conv-actor", "SOAP-ENV:Client.Conv", "no", remotableDetail)},
      {"plain exception of the method, escaped",
       Request("<FailPlain><message>a &lt; b &amp;&amp; c</message></FailPlain>"),
       Fault("", "SOAP-ENV:Server", "a &lt; b &amp;&amp; c")},
      {"document type declarations are refused",
       R"(<!DOCTYPE x [<!ENTITY a "aaaa">]><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><Echo><text>&a;</text></Echo></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
       Fault("", "SOAP-ENV:Server", "XML document type declarations (DOCTYPE) are not allowed")},
  };
  for (const TCallCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.request), c.response);
  }
  // Exceptions from the method must not keep the implementation object alive.
  EXPECT_EQ(TConvTestImpl::Alive.load(), 0);
}

TEST_F(InvokerTest, HostileEnvelopesEndAsAnswers) {
  // At 100000 levels, code that recurses once per element while parsing, searching or freeing the
  // tree could exhaust the stack.
  std::string deep;
  for (int i = 0; i < 100000; ++i)
    deep += "<x>";
  for (int i = 0; i < 100000; ++i)
    deep += "</x>";
  // UTF-16 little endian with a byte-order mark.
  std::string utf16 = "\xFF\xFE";
  for (char c : Request("<Add><a>4</a><b>5</b></Add>")) {
    utf16 += c;
    utf16 += '\0';
  }
  // Both deeply nested rows expect the ordinary answer: the extra elements are skipped, not
  // refused.
  const std::string nothing =
      Response(R"(<NS1:NothingResponse xmlns:NS1="urn:uConvTest-IConvTest"/>)");
  // In the href row, element 1 refers to itself. Following the reference has to stop, and the
  // parameter then reads as empty text, as does the missing second one.
  const TCallCase cases[] = {
      {"deeply nested unknown element", Request("<Nothing>" + deep + "</Nothing>"), nothing},
      {"deeply nested header",
       R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Header>)" +
           deep + "</SOAP-ENV:Header><SOAP-ENV:Body><Nothing/></SOAP-ENV:Body></SOAP-ENV:Envelope>",
       nothing},
      {"unbound envelope prefix", "<S:Envelope><S:Body><Nothing/></S:Body></S:Envelope>",
       Fault("", "SOAP-ENV:Server", "Invalid SOAP request")},
      {"two top level elements", Request("<Nothing/>") + "<x/>",
       Fault("", "SOAP-ENV:Server", "XML document has more than one top level element")},
      {"utf-16 request", utf16,
       Response(
           R"(<NS1:AddResponse xmlns:NS1="urn:uConvTest-IConvTest"><return xsi:type="xsd:int">9</return></NS1:AddResponse>)")},
      {"href cycle", Request(R"(<Concat><first href="#1"/></Concat><v id="1" href="#1"/>)"),
       Response(
           R"(<NS1:ConcatResponse xmlns:NS1="urn:uConvTest-IConvTest"><return xsi:type="xsd:string"></return></NS1:ConcatResponse>)")},
  };
  for (const TCallCase &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.request), c.response);
  }
}

TEST_F(InvokerTest, AnyThrowOfTheMethodBecomesAServerFault) {
  // Fixes the interface and class, so the lines below differ only in the body and the expected
  // answer.
  const auto call = [this](std::string_view body) {
    return Call(Request(body), TypeInfoOf<IThrowing>(), TThrowing::StaticClassInfo());
  };
  // The response element of this interface has neither a prefix nor a namespace declaration,
  // unlike those of IConvTest.
  EXPECT_EQ(call("<At><index>0</index></At>"),
            Response(R"(<AtResponse><return xsi:type="xsd:int">7</return></AtResponse>)"));
  EXPECT_EQ(call("<At><index>3</index></At>"), Fault("", "SOAP-ENV:Server", "no value at 3"));
  // With no message available from the thrown int, the fault carries a general text.
  EXPECT_EQ(call("<ThrowNumber/>"),
            Fault("", "SOAP-ENV:Server", "Unknown exception in the called method"));
}

TEST_F(InvokerTest, ParseErrorBecomesFaultString) {
  // The request breaks off in the middle of an attribute. What follows the prefix in the fault is
  // the parser's own wording, so only the part before it is compared.
  const std::string response = Call("<SOAP-ENV:Envelope xmlns:SOAP-ENV=");
  const std::string prefix = std::string(EnvelopeStart) +
                             "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode>"
                             "SOAP-ENV:Server</faultcode><faultstring>XML document is not "
                             "well-formed: ";
  // substr shortens to what is there, so a response that is too short fails the comparison and
  // does not throw.
  EXPECT_EQ(response.substr(0, prefix.size()), prefix);
}

TEST_F(InvokerTest, ImplementationThatCannotBeCreated) {
  // The interface is document style, so its faults leave out the encoding namespace too.
  EXPECT_EQ(
      Call(Request("<Greet><name>x</name></Greet>"), TypeInfoOf<IConvDocTest>(),
           TConvNoFactory::StaticClassInfo()),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode>SOAP-ENV:Server"
      "</faultcode><faultstring>No class registered for invokable interface IConvDocTest"
      "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

TEST_F(InvokerTest, AFailureBeforeTheCallDropsTheReceivedParts) {
  // A fault must not echo what the client sent: the received parts go before it is written.
  const struct {
    const char *name;
    std::string request;
    PTypeInfo intf;
    TClass cls;
    const char *faultString;
  } cases[] = {
      {"request not readable", "<Body/>", TypeInfoOf<IConvTest>(), TConvTestImpl::StaticClassInfo(),
       "Invalid SOAP request"},
      {"no such method", Request("<Missing/>"), TypeInfoOf<IConvTest>(),
       TConvTestImpl::StaticClassInfo(),
       "No method named 'Missing' is supported by interface 'IConvTest'"},
      {"object not creatable", Request("<Greet><name>x</name></Greet>"), TypeInfoOf<IConvDocTest>(),
       TConvNoFactory::StaticClassInfo(),
       "No class registered for invokable interface IConvDocTest"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TSoapDataList parts;
    auto record = std::make_unique<TSOAPAttachmentData>();
    record->SetSourceString("client bytes");
    record->Headers().push_back("Content-ID=<p1>");
    // The list takes over the record, so nothing here may use it afterwards.
    parts.Add(std::move(record));
    std::string response;
    // Starts as btMime to stand for a request that arrived with attachments.
    TWebServiceBindingType binding = btMime;
    FInvoker.DispatchCall(c.cls, c.intf, "", c.request, response, binding, &parts);
    // Searching for the faultstring alone lets one check serve all rows, since the document style
    // row has a different envelope start from the others.
    EXPECT_NE(response.find(std::string("<faultstring>") + c.faultString + "</faultstring>"),
              std::string::npos)
        << response;
    EXPECT_EQ(binding, btMime); // still answered as the request came
    EXPECT_EQ(parts.Count(), 0u);
  }
}

// An invokable class without any interface, counted like the test implementation.
class TConvNoIntfImpl : public TInvokableClass {
  SKIFF_CLASS(TConvNoIntfImpl, TInvokableClass, "uConvTest")
public:
  TConvNoIntfImpl() { ++Alive; }
  ~TConvNoIntfImpl() override { --Alive; }
  // The table in the next test binds a std::atomic<int> reference to this counter or to
  // TConvTestImpl::Alive, so both need the same type.
  static inline std::atomic<int> Alive{0};
};

TEST_F(InvokerTest, ImplementationLackingTheInterfaceIsFreed) {
  // One class implements other interfaces and the other implements none. In both cases the object
  // is created before the missing interface is noticed, and no interface reference exists that
  // would free it.
  const struct {
    const char *name;
    TClass cls;
    // A reference, because an atomic cannot be copied and the loop needs the count as it stands
    // after the call.
    const std::atomic<int> &alive;
  } cases[] = {
      {"TConvTestImpl", TConvTestImpl::StaticClassInfo(), TConvTestImpl::Alive},
      {"TConvNoIntfImpl", TConvNoIntfImpl::StaticClassInfo(), TConvNoIntfImpl::Alive},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with the count before the call keeps this check independent of objects alive for
    // other reasons.
    const int before = c.alive.load();
    EXPECT_EQ(
        Call(Request("<Greet><name>x</name></Greet>"), TypeInfoOf<IConvDocTest>(), c.cls),
        R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
        "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode>SOAP-ENV:Server"
        "</faultcode><faultstring>Class " +
            std::string(c.name) +
            " does not implement interface GUID {3B7E9C14-2A6F-4D08-B5E1-9C4A7F2D6E85}"
            "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
    EXPECT_EQ(c.alive.load(), before);
  }
}

TEST_F(InvokerTest, DocumentStyleFollowsEachCallsInterface) {
  const std::string document =
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      R"(<SOAP-ENV:Body><GreetResponse xmlns="urn:uConvTest-IConvDocTest"><return>Hello Ann</return></GreetResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)";
  const std::string rpc = Response(
      R"(<NS1:AddResponse xmlns:NS1="urn:uConvTest-IConvTest"><return xsi:type="xsd:int">3</return></NS1:AddResponse>)");
  // The second round adds the change from rpc back to document style; one round would only show
  // the change from document to rpc.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(Call(Request("<Greet><name>Ann</name></Greet>"), TypeInfoOf<IConvDocTest>(),
                   TConvDocTestImpl::StaticClassInfo()),
              document);
    EXPECT_EQ(Call(Request("<Add><a>1</a><b>2</b></Add>")), rpc);
  }
  // The shared converter's own options never change.
  EXPECT_FALSE(FInvoker.Converter().Options().Contains(soDocument));
}

TEST_F(InvokerTest, ConverterOptionsShapeTheResponse) {
  // With soLiteralParams the return element stands directly in the Body, without the AddResponse
  // element around it.
  FInvoker.Converter().SetOptions({soSendMultiRefObj, soTryAllSchema, soLiteralParams});
  EXPECT_EQ(Call(Request("<Add><a>1</a><b>2</b></Add>")),
            Response(R"(<return xsi:type="xsd:int">3</return>)"));

  // SetOptions replaces the whole set, so soLiteralParams is off again. The NS2 declaration for
  // the enumeration type now appears on the Body; without soRootRefNodesToBody it stands on the
  // response element, as in the enumerations row above.
  FInvoker.Converter().SetOptions({soSendMultiRefObj, soTryAllSchema, soRootRefNodesToBody});
  EXPECT_EQ(
      Call(Request("<NextColor><color>ccoBlue</color></NextColor>")),
      std::string(EnvelopeStart) +
          R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" xmlns:NS2="urn:uConvTest">)"
          R"(<NS1:NextColorResponse xmlns:NS1="urn:uConvTest-IConvTest"><return xsi:type="NS2:TConvColor">ccoRed</return></NS1:NextColorResponse>)"
          "</SOAP-ENV:Body></SOAP-ENV:Envelope>");

  // The return element loses its xsi:type attribute, while the element around it and its namespace
  // stay the same.
  FInvoker.Converter().SetOptions({soSendUntyped});
  EXPECT_EQ(
      Call(Request("<Add><a>1</a><b>2</b></Add>")),
      Response(
          R"(<NS1:AddResponse xmlns:NS1="urn:uConvTest-IConvTest"><return>3</return></NS1:AddResponse>)"));
}

// A thread writes its responses from one kept envelope; none of a call's options, encoding or
// declarations may reach the next call. Each response must equal the one a new thread writes.
TEST_F(InvokerTest, ResponsesOnOneThreadMatchTheFirstOnANewThread) {
  const TSOAPConvertOptions rpc{soSendMultiRefObj, soTryAllSchema};
  const TSOAPConvertOptions toBody{soSendMultiRefObj, soTryAllSchema, soRootRefNodesToBody};
  const std::string add = Request("<Add><a>1</a><b>2</b></Add>");
  const std::string color = Request("<NextColor><color>ccoBlue</color></NextColor>");
  const std::string greet = Request("<Greet><name>Ann</name></Greet>");
  // The order of the steps is the test: each one follows a call that might leave something behind,
  // such as an encoding name, a declaration on the Body or a document style envelope. Sorting or
  // removing steps would lose those transitions.
  const struct {
    const char *name;
    TSOAPConvertOptions options;
    std::u16string encoding;
    // Refers to the strings declared above, which outlive the table.
    const std::string &request;
    PTypeInfo intf;
    TClass cls;
  } steps[] = {
      {"plain", rpc, u"", add, TypeInfoOf<IConvTest>(), TConvTestImpl::StaticClassInfo()},
      {"encoding named", rpc, u"UTF-8", add, TypeInfoOf<IConvTest>(),
       TConvTestImpl::StaticClassInfo()},
      {"encoding dropped", rpc, u"", add, TypeInfoOf<IConvTest>(),
       TConvTestImpl::StaticClassInfo()},
      {"declaration on the body", toBody, u"", color, TypeInfoOf<IConvTest>(),
       TConvTestImpl::StaticClassInfo()},
      {"after it", rpc, u"", color, TypeInfoOf<IConvTest>(), TConvTestImpl::StaticClassInfo()},
      {"document style", rpc, u"", greet, TypeInfoOf<IConvDocTest>(),
       TConvDocTestImpl::StaticClassInfo()},
      {"rpc again", rpc, u"", add, TypeInfoOf<IConvTest>(), TConvTestImpl::StaticClassInfo()},
  };
  for (const auto &step : steps) {
    SCOPED_TRACE(step.name);
    FInvoker.Converter().SetOptions(step.options);
    FInvoker.Converter().SetEncoding(step.encoding);
    std::string first;
    // A new thread has no envelope from an earlier call, so its answer is the reference. It is
    // joined before the next call because both use FBinding and the same converter.
    std::thread([&] { first = Call(step.request, step.intf, step.cls); }).join();
    EXPECT_EQ(Call(step.request, step.intf, step.cls), first);
    // Equality alone would also hold if both answers were wrong in the same way. This ties the
    // declaration to the setting: an encoding is named exactly when the step gave one.
    EXPECT_EQ(first.starts_with(R"(<?xml version="1.0" encoding="UTF-8"?>)"),
              !step.encoding.empty());
  }
}

TEST_F(InvokerTest, EarlyFailuresUseAFreshConverter) {
  // A read error is written with the options of a new converter, not the configured ones:
  // the literal-params option of the invoker's converter does not matter for it.
  FInvoker.Converter().SetOptions({soLiteralParams, soCustomFaultAtDetailsNode});
  // The request has no Body at all, yet the header is what gets reported, so headers are checked
  // first. The value "1" counts as true here, just as "true" does.
  EXPECT_EQ(
      Call(
          R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Header><t:Tx xmlns:t="urn:tx" SOAP-ENV:mustUnderstand="1"/></SOAP-ENV:Header></SOAP-ENV:Envelope>)"),
      Fault(
          "", "SOAP-ENV:MustUnderstand",
          "Soap header Tx with attribute 'mustUnderstand' set to true was not handled",
          R"(<detail><NS1:ERemotableException xmlns:NS1="urn:SOAPFault" xsi:type="NS1:ERemotableException"/></detail>)"));
  // A failing call is written by the invoker's own converter.
  EXPECT_EQ(Call(Request("<FailRemotable><message>m</message></FailRemotable>")),
            Fault("urn:conv-actor", "SOAP-ENV:Client.Conv", "m",
                  R"(<NS1:detail xmlns:NS1="urn:SOAPFault" xsi:type="NS1:ERemotableException"/>)"));
}

// Bytes handed over are parsed in place, unless the exception event will read the request.
TEST_F(InvokerTest, TakesTheRequestBytesUnlessTheExceptionEventReadsThem) {
  const std::string raising = Request("<FailPlain><message>x</message></FailPlain>");
  const std::string expected = Call(raising);
  const auto callWithBytes = [&](std::string &bytes) {
    std::string response;
    FBinding = btSoap;
    FInvoker.DispatchCall(TConvTestImpl::StaticClassInfo(), TypeInfoOf<IConvTest>(), "", bytes,
                          response, FBinding, nullptr, nullptr, nullptr, false, &bytes);
    return response;
  };
  std::string bytes = raising;
  EXPECT_EQ(callWithBytes(bytes), expected);
  EXPECT_EQ(bytes, "");

  std::string seen;
  FInvoker.SetOnExceptionEvent(
      [&](std::string_view, std::string_view request, std::string_view) { seen = request; });
  bytes = raising;
  EXPECT_EQ(callWithBytes(bytes), expected);
  EXPECT_EQ(seen, raising);
  EXPECT_EQ(bytes, raising);
}

TEST_F(InvokerTest, EventsSeeAndTakeOverTheCall) {
  std::vector<std::string> seen;
  // The handlers refer to the local vector, but FInvoker outlives this test body, so no call may
  // be dispatched with them once the body has returned.
  FInvoker.SetBeforeDispatchEvent([&](std::string_view method, std::string_view request) {
    seen.push_back("before " + std::string(method) + " " + std::to_string(request.size()));
  });
  FInvoker.SetAfterDispatchEvent([&](std::string_view, std::string &response) {
    seen.push_back("after " + std::to_string(response.size()));
  });
  // Receives the written fault as its last argument, so the recorded size can be compared with the
  // answer that the caller got.
  FInvoker.SetOnExceptionEvent([&](std::string_view, std::string_view, std::string_view response) {
    seen.push_back("exception " + std::to_string(response.size()));
  });

  const std::string ok = Request("<Nothing/>");
  const std::string okResponse = Call(ok);
  const std::string raising = Request("<FailPlain><message>x</message></FailPlain>");
  const std::string raisingResponse = Call(raising);
  Call(Request("<Unknown/>")); // fails while reading: no exception event
  // A successful call gives before and after; a method that throws gives before and exception,
  // without after. The two blanks after "before" come from an empty method name, since the event
  // fires ahead of reading the request.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"before  " + std::to_string(ok.size()),
                                      "after " + std::to_string(okResponse.size()),
                                      "before  " + std::to_string(raising.size()),
                                      "exception " + std::to_string(raisingResponse.size()),
                                      "before  " + std::to_string(Request("<Unknown/>").size())}));

  // A failing after-dispatch handler turns the written response into a fault.
  FInvoker.SetAfterDispatchEvent(
      [](std::string_view, std::string &) { throw Exception("after failed"); });
  // The method had already run and its answer was written. The fault replaces that answer
  // completely and is not appended to it.
  EXPECT_EQ(Call(ok), Fault("", "SOAP-ENV:Server", "after failed"));

  // A handler that answers itself: no conversion, no call.
  FInvoker.SetBeforeDispatchEvent2([](std::string_view, std::string_view, std::string &response,
                                      TWebServiceBindingType &binding, bool &handled) {
    // Once handled is true, the response and binding set here go to the caller as they are.
    response = "handled";
    binding = btMime;
    handled = true;
  });
  // The method name is unknown, so any attempt to read the request would have given a fault.
  EXPECT_EQ(Call(Request("<NotEvenAMethod/>")), "handled");
  EXPECT_EQ(FBinding, btMime);
  EXPECT_EQ(TConvTestImpl::Alive.load(), 0);
}

TEST_F(InvokerTest, ConcurrentCallsStayApart) {
  // 4294967303 is 4294967296 + 7, which gives 1 as the result and 7 in low.
  const std::string rpcRequest = Request("<Split><value>4294967303</value><text>t</text></Split>");
  const std::string rpcResponse = Response(
      R"(<NS1:SplitResponse xmlns:NS1="urn:uConvTest-IConvTest"><return xsi:type="xsd:long">1</return><text xsi:type="xsd:string">t!</text><low xsi:type="xsd:int">7</low></NS1:SplitResponse>)");
  const std::string docRequest = Request("<Greet><name>B</name></Greet>");
  const std::string docResponse =
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      R"(<SOAP-ENV:Body><GreetResponse xmlns="urn:uConvTest-IConvDocTest"><return>Hello B</return></GreetResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)";
  const std::string faultRequest = Request("<FailPlain><message>boom</message></FailPlain>");
  const std::string faultResponse = Fault("", "SOAP-ENV:Server", "boom");

  // Each thread goes through the three kinds of call 50 times, which makes 600 calls on the one
  // shared invoker.
  constexpr int Threads = 4;
  constexpr int Rounds = 150;
  // Each thread writes only its own element, and the vector is not resized while they run, so the
  // counting needs no lock.
  std::vector<int> mismatches(Threads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < Threads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < Rounds; ++i) {
        // Response and binding are local because the fixture's Call writes FBinding, which threads
        // must not share.
        std::string response;
        TWebServiceBindingType binding = btSoap;
        // Adding t shifts the threads against each other: in round 0 they take cases 0, 1, 2 and
        // 0. Rpc, document style and fault answers are thus mixed at any time, which would expose
        // options leaking between calls.
        switch ((i + t) % 3) {
        case 0:
          FInvoker.DispatchCall(TConvTestImpl::StaticClassInfo(), TypeInfoOf<IConvTest>(), "",
                                rpcRequest, response, binding);
          // The comparison counts as 0 or 1, so the sum is the number of wrong answers of this
          // thread.
          mismatches[t] += response != rpcResponse;
          break;
        case 1:
          FInvoker.DispatchCall(TConvDocTestImpl::StaticClassInfo(), TypeInfoOf<IConvDocTest>(), "",
                                docRequest, response, binding);
          mismatches[t] += response != docResponse;
          break;
        default:
          FInvoker.DispatchCall(TConvTestImpl::StaticClassInfo(), TypeInfoOf<IConvTest>(), "",
                                faultRequest, response, binding);
          mismatches[t] += response != faultResponse;
          break;
        }
      }
    });
  // All threads must have ended before the counts are read and before the strings and the vector
  // they refer to are destroyed.
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(Threads, 0));
  EXPECT_EQ(TConvTestImpl::Alive.load(), 0);
}

} // namespace

namespace {

// The program's own services, registered as at start-up.
class ValueServiceTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { RegisterStartupServices(); }

  // The action selects only the interface and its class; the method to run is read from the
  // request body. An action that does not resolve gives a text no SOAP answer can equal, so the
  // comparison fails and shows the cause.
  std::string Call(std::string_view action, std::string_view request) {
    const std::optional<TResolvedIntf> target = IntfRegistry().ResolveActionOrPath("", action);
    if (!target)
      return "unresolved";
    std::string response;
    TWebServiceBindingType binding = btSoap;
    FInvoker.DispatchCall(target->ImplClass, target->IntfType, "", request, response, binding);
    return response;
  }

  TSoapPascalInvoker FInvoker;
};

TEST_F(ValueServiceTest, SetValueThenGetValue) {
  // These options apply to both calls below.
  FInvoker.Converter().SetOptions({soSendMultiRefObj, soTryAllSchema});
  // The order of the two calls matters: the second reads the text "abc" that this one stores, so
  // the value has to last beyond a single call. SetValue has no result, hence the empty response
  // element.
  EXPECT_EQ(
      Call(
          "urn:uIntf-IMyInterface#SetValue",
          R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:SetValue xmlns:NS1="urn:uIntf-IMyInterface"><aValue xsi:type="xsd:string">abc</aValue></NS1:SetValue></SOAP-ENV:Body></SOAP-ENV:Envelope>)"),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:SetValueResponse xmlns:NS1="urn:uIntf-IMyInterface"/></SOAP-ENV:Body></SOAP-ENV:Envelope>)");
  // This request uses another envelope prefix and gives its namespace as a default one, and the
  // answer still has the usual prefixes.
  EXPECT_EQ(
      Call(
          "urn:uIntf-IMyInterface#GetValue",
          R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><GetValue xmlns="urn:uIntf-IMyInterface"/></soap:Body></soap:Envelope>)"),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:GetValueResponse xmlns:NS1="urn:uIntf-IMyInterface"><return xsi:type="xsd:string">abc</return></NS1:GetValueResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)");
  // The stored value survives although no TMySOAPDM object does.
  EXPECT_EQ(TMySOAPDM::LiveInstances(), 0);
}

// The stored text goes out as the tree would write it: escaped, ill-formed UTF-8 read as
// U+FFFD, U+FFFE replaced, and a NUL ending the text. A long value puts the odd bytes past the
// first blocks the writer scans at once.
TEST_F(ValueServiceTest, GetValueWritesAnyStoredText) {
  FInvoker.Converter().SetOptions({soSendMultiRefObj, soTryAllSchema});
  const std::string longRun(1000, 'x');
  const struct {
    const char *name;
    std::string stored, written;
  } cases[] = {
      {"markup and non-ASCII", "a<b&c>\r\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "a&lt;b&amp;c&gt;&#13;\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"ill-formed bytes",
       "a\xFF"
       "b\xC0\x80"
       "c\xED\xA0\x80"
       "d\xE2\x82",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD"
       "c\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "d\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"ill-formed deep in a long value", longRun + "\x80<" + longRun,
       longRun + "\xEF\xBF\xBD&lt;" + longRun},
      {"non-characters", longRun + "\xEF\xBF\xBE\xEF\xBD\xA1",
       longRun + "\xEF\xBF\xBD\xEF\xBD\xA1"},
      {"NUL", std::string("ab\0cd", 5), "ab"},
      {"NUL in a long value", longRun + std::string("\0z", 2), longRun},
  };
  const std::string request =
      R"(<?xml version="1.0"?><soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"><soap:Body><GetValue xmlns="urn:uIntf-IMyInterface"/></soap:Body></soap:Envelope>)";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SharedValue().Set(c.stored);
    EXPECT_EQ(
        Call("urn:uIntf-IMyInterface#GetValue", request),
        R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:GetValueResponse xmlns:NS1="urn:uIntf-IMyInterface"><return xsi:type="xsd:string">)" +
            c.written + "</return></NS1:GetValueResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  }
  SharedValue().Set("");
}

TEST_F(ValueServiceTest, ProviderOperationsWithoutProviders) {
  const std::string faultStart =
      std::string(EnvelopeStart) +
      "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode>SOAP-ENV:Server"
      "</faultcode><faultstring>";
  const std::string faultEnd =
      "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  // The action comes in quotation marks, as an HTTP SOAPAction header carries it, and names no
  // method. It must resolve all the same, with SAS_GetRecords taken from the body.
  EXPECT_EQ(Call("\"http://skiff.example.org/namespaces/Types-IAppServerSOAP\"",
                 Request("<SAS_GetRecords><ProviderName>orders</ProviderName><Count>-1</Count>"
                         "</SAS_GetRecords>")),
            faultStart + "Provider not exported: orders" + faultEnd);
  // This action has no quotation marks and does name a method. The empty provider name still
  // reaches the lookup, so the message ends after the colon and a blank.
  EXPECT_EQ(Call("urn:uSOAPDM-IMySOAPDM#SAS_Execute",
                 Request("<SAS_Execute><ProviderName></ProviderName></SAS_Execute>")),
            faultStart + "Provider not exported: " + faultEnd);
  // Both calls ended in faults, and neither may leave its service object behind.
  EXPECT_EQ(TMySOAPDM::LiveInstances(), 0);
}

} // namespace
