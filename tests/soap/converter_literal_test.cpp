// Calls on the document/literal binding through the invoker: wrapped requests in, qualified and
// untyped responses and faults out.
#include <cstdint>
#include <mutex>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <skiff/registry/intf_metadata.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/soap_header.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/invoker.h>
#include <skiff/soap/soap_fault.h>
#include <skiff/wsdl/literal_wsdl.h>

namespace skiff {
namespace {

enum TLitShade : std::uint8_t { lsLight, lsDark };
SKIFF_ENUM(TLitShade, "uLitTest", "lsLight", "lsDark");

class TLitItem : public TRemotable {
  SKIFF_CLASS(TLitItem, TRemotable, "uLitTest", Property<&TLitItem::Name>("Name"),
              Property<&TLitItem::Shade>("Shade"), Property<&TLitItem::Tags>("Tags"),
              Property<&TLitItem::Child>("Child"), Property<&TLitItem::Any>("Any"))
public:
  std::string Name;
  TLitShade Shade = lsLight;
  TStringDynArray Tags;
  TLitItem *Child = nullptr;
  TVariant Any;
};
// A derived class: sent where a TLitItem is declared, it says what it is.
class TLitBigItem : public TLitItem {
  SKIFF_CLASS(TLitBigItem, TLitItem, "uLitTest", Property<&TLitBigItem::Size>("Size"))
public:
  std::int32_t Size = 0;
};
// Registered with the simple-content option: its one property is the element's text.
class TLitCode : public TRemotable {
  SKIFF_CLASS(TLitCode, TRemotable, "uLitTest", Property<&TLitCode::Text>("Text"))
public:
  std::string Text;
};
using TLitItemArray = TDynArray<TLitItem *, struct TLitItemArrayTag>;
SKIFF_DYNARRAY(TLitItemArray, "uLitTest");

class ELitFault : public ERemotableException {
  SKIFF_CLASS(ELitFault, ERemotableException, "uLitTest", Property<&ELitFault::Code>("Code"))
public:
  using ERemotableException::ERemotableException;
  std::int32_t Code = 0;
};

// A header that travels both ways.
class TLitTicket : public TSOAPHeader {
  SKIFF_CLASS(TLitTicket, TSOAPHeader, "uLitTest", Property<&TLitTicket::Id>("Id"))
public:
  std::string Id;
};

struct ILitTest : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{5C2E8A17-9B3D-4F60-8E1A-7D4B2C9F6A31}");
  virtual TLitItem *EchoItem(TLitItem *Item) = 0;
  virtual TLitItemArray EchoItems(TLitItemArray Items) = 0;
  virtual TByteDynArray EchoBytes(TByteDynArray Bytes) = 0;
  // Adds one to A and answers the sum with B its text.
  virtual std::int32_t Bump(TVar<std::int32_t> A, TOut<std::string> B) = 0;
  virtual void Fail(std::int32_t Code) = 0;
  // Answers the request's ticket id and sends a ticket with "!" appended back.
  virtual std::string Stamp() = 0;
  virtual TLitCode *EchoCode(TLitCode *Code) = 0;
};
SKIFF_INTERFACE(ILitTest, IInvokable, "uLitTest",
                Method<&ILitTest::EchoItem>("EchoItem", ccStdCall, "Item"),
                Method<&ILitTest::EchoItems>("EchoItems", ccStdCall, "Items"),
                Method<&ILitTest::EchoBytes>("EchoBytes", ccStdCall, "Bytes"),
                Method<&ILitTest::Bump>("Bump", ccStdCall, "A", "B"),
                Method<&ILitTest::Fail>("Fail", ccStdCall, "Code").Raises<ELitFault>(),
                Method<&ILitTest::Stamp>("Stamp", ccStdCall),
                Method<&ILitTest::EchoCode>("EchoCode", ccStdCall, "Code"));

class TLitTestImpl : public TInvokableClass, public ILitTest {
  SKIFF_CLASS(TLitTestImpl, TInvokableClass, "uLitTest", Implements<ILitTest>())
  SKIFF_IINTERFACE_IMPL
public:
  TLitItem *EchoItem(TLitItem *Item) override { return Item; }
  TLitItemArray EchoItems(TLitItemArray Items) override { return Items; }
  TByteDynArray EchoBytes(TByteDynArray Bytes) override { return Bytes; }
  std::int32_t Bump(TVar<std::int32_t> A, TOut<std::string> B) override {
    ++*A;
    *B = std::to_string(*A);
    return *A + 1;
  }
  void Fail(std::int32_t Code) override {
    ELitFault fault("refused", u"Client");
    fault.Code = Code;
    throw fault;
  }
  std::string Stamp() override {
    auto *ticket =
        static_cast<TLitTicket *>(SOAPHeaders().TakeHeader(TLitTicket::StaticClassInfo()));
    if (ticket == nullptr)
      return "none";
    auto *back = new TLitTicket();
    back->Id = ticket->Id + "!";
    SOAPHeaders().SendHeader(back);
    return ticket->Id;
  }
  TLitCode *EchoCode(TLitCode *Code) override { return Code; }
};

std::string Request(std::string_view body, std::string_view header = {}) {
  return std::string(R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" )"
                     R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
                     R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
                     R"(xmlns:p="urn:uLitTest-ILitTest" xmlns:t="urn:uLitTest">)") +
         (header.empty() ? std::string() : "<s:Header>" + std::string(header) + "</s:Header>") +
         "<s:Body>" + std::string(body) + "</s:Body></s:Envelope>";
}

class LiteralConverterTest : public ::testing::Test {
protected:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      RegisterInterface<ILitTest>();
      RegisterHeaderClass<ILitTest, TLitTicket>(u"urn:lit-headers", u"Ticket");
      IntfRegistry().AddImplementation(TLitTestImpl::StaticClassInfo());
      TypeRegistry().AddClassType(TLitCode::StaticClassInfo(), u"urn:uLitTest");
      TypeRegistry().SetSerializationOptions(TLitCode::StaticClassInfo(), xoSimpleContent);
    });
  }

  std::string Call(std::string_view body, bool *faulted = nullptr, std::string_view header = {}) {
    std::string response;
    TWebServiceBindingType binding = btSoap;
    FInvoker.DispatchCall(TLitTestImpl::StaticClassInfo(), TypeInfoOf<ILitTest>(), "",
                          Request(body, header), response, binding, nullptr, faulted, nullptr,
                          true);
    return response;
  }

  // The response wrapper of a call, parsed.
  pugi::xml_node Wrapper(std::string_view body) {
    FDoc.reset();
    const std::string response = Call(body);
    EXPECT_TRUE(FDoc.load_string(response.c_str())) << response;
    return FDoc.document_element().first_child().first_child();
  }

  TSoapPascalInvoker FInvoker;
  pugi::xml_document FDoc;
};

// The exact bytes: the wrapper and its parts in the interface's namespace, the members in their
// class's, an array's items in the array type's (the built-in string array's is the platform
// types namespace); no type attributes but the variant's, no encoding style; nil is xsi:nil.
TEST_F(LiteralConverterTest, WritesQualifiedUntypedElements) {
  EXPECT_EQ(
      Call("<p:EchoItem><p:Item><t:Name>a &amp; b</t:Name><t:Shade>lsDark</t:Shade>"
           "<t:Tags><t:item>x</t:item><t:item>y</t:item></t:Tags>"
           "<t:Child xsi:nil=\"true\"/><t:Any xsi:type=\"xsd:int\">7</t:Any></p:Item>"
           "</p:EchoItem>"),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      R"(<SOAP-ENV:Body><NS1:EchoItemResponse xmlns:NS1="urn:uLitTest-ILitTest" xmlns:NS2="urn:uLitTest" xmlns:NS3="http://skiff.example.org/namespaces/Types">)"
      R"(<NS1:return><NS2:Name>a &amp; b</NS2:Name><NS2:Shade>lsDark</NS2:Shade>)"
      R"(<NS2:Tags><NS3:item>x</NS3:item><NS3:item>y</NS3:item></NS2:Tags>)"
      R"(<NS2:Child xsi:nil="true"/><NS2:Any xsi:type="xsd:int">7</NS2:Any></NS1:return>)"
      R"(</NS1:EchoItemResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)");
}

TEST_F(LiteralConverterTest, ReadsWhatItWritesBack) {
  struct TCase {
    const char *name;
    std::string body;
    const char *xpath;  // in the response wrapper (prefixes: local names only)
    const char *expect; // the text there, or "nil"
  };
  const TCase cases[] = {
      {"nested object",
       "<p:EchoItem><p:Item><t:Name>outer</t:Name><t:Child><t:Name>inner</t:Name>"
       "<t:Shade>lsDark</t:Shade></t:Child></p:Item></p:EchoItem>",
       "*[local-name()='return']/*[local-name()='Child']/*[local-name()='Shade']", "lsDark"},
      {"absent members keep their defaults",
       "<p:EchoItem><p:Item><t:Child><t:Name>c</t:Name></t:Child></p:Item></p:EchoItem>",
       "*[local-name()='return']/*[local-name()='Shade']", "lsLight"},
      {"nil part", "<p:EchoItem><p:Item xsi:nil=\"true\"/></p:EchoItem>",
       "*[local-name()='return']", "nil"},
      {"absent part is nil", "<p:EchoItem/>", "*[local-name()='return']", "nil"},
      {"array part as repeated elements",
       "<p:EchoItems><p:Items><t:Name>1</t:Name></p:Items><p:Items xsi:nil=\"true\"/>"
       "<p:Items><t:Name>3</t:Name></p:Items></p:EchoItems>",
       "*[local-name()='return'][3]/*[local-name()='Name']", "3"},
      {"nil item of an array part",
       "<p:EchoItems><p:Items><t:Name>1</t:Name></p:Items><p:Items xsi:nil=\"true\"/>"
       "</p:EchoItems>",
       "*[local-name()='return'][2]", "nil"},
      {"byte array as base64", "<p:EchoBytes><p:Bytes>AAEC/w==</p:Bytes></p:EchoBytes>",
       "*[local-name()='return']", "AAEC/w=="},
      {"variant with its type",
       "<p:EchoItem><p:Item><t:Any xsi:type=\"xsd:boolean\">true</t:Any>"
       "</p:Item></p:EchoItem>",
       "*[local-name()='return']/*[local-name()='Any'][@*[local-name()='type']='xsd:boolean']",
       "true"},
      {"var part in and out", "<p:Bump><p:A>41</p:A></p:Bump>", "*[local-name()='A']", "42"},
      {"out part", "<p:Bump><p:A>1</p:A></p:Bump>", "*[local-name()='B']", "2"},
      {"result first", "<p:Bump><p:A>1</p:A></p:Bump>", "*[1][local-name()='return']", "3"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.name);
    const pugi::xml_node wrapper = Wrapper(c.body);
    const pugi::xml_node found = wrapper.select_node(c.xpath).node();
    ASSERT_TRUE(found) << c.xpath;
    if (std::string_view(c.expect) == "nil") {
      EXPECT_STREQ(found.attribute("xsi:nil").value(), "true");
      EXPECT_FALSE(found.first_child());
    } else {
      EXPECT_STREQ(found.text().get(), c.expect);
    }
  }
}

// The literal reader charges the same budget: many items of an array part, each an object
// with a name, are refused past it and served within it.
TEST_F(LiteralConverterTest, DecodedValuesCountAgainstTheBudget) {
  FInvoker.Converter().SetMaxDecodedBytes(16 * 1024);
  const auto items = [](int count) {
    std::string body = "<p:EchoItems>";
    for (int i = 0; i < count; ++i)
      body += "<p:Items><t:Name>" + std::string(100, 'n') + "</t:Name></p:Items>";
    return body + "</p:EchoItems>";
  };
  bool faulted = false;
  EXPECT_NE(Call(items(200), &faulted).find("Request values exceed the decoding budget"),
            std::string::npos);
  EXPECT_TRUE(faulted);
  const pugi::xml_node wrapper = Wrapper(items(10));
  EXPECT_EQ(wrapper.select_nodes("*[local-name()='return']").size(), 10u);
  EXPECT_EQ(std::string(wrapper.select_node("*[local-name()='return'][10]/*").node().text().get()),
            std::string(100, 'n'));
}

// Answers of scalars only are written without the tree: the same bytes as it would write.
TEST_F(LiteralConverterTest, ScalarAnswersAreWrittenAsTheTreeWouldWriteThem) {
  const std::string head =
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><SOAP-ENV:Body>)";
  const std::string tail = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  EXPECT_EQ(Call("<p:Bump><p:A>41</p:A></p:Bump>"),
            head +
                R"(<NS1:BumpResponse xmlns:NS1="urn:uLitTest-ILitTest"><NS1:return>43</NS1:return>)"
                R"(<NS1:A>42</NS1:A><NS1:B>42</NS1:B></NS1:BumpResponse>)" +
                tail);
  EXPECT_EQ(
      Call("<p:Stamp/>"),
      head +
          R"(<NS1:StampResponse xmlns:NS1="urn:uLitTest-ILitTest"><NS1:return>none</NS1:return></NS1:StampResponse>)" +
          tail);
}

// xsi:type is read to make the derived object and written back for it, and only for it.
TEST_F(LiteralConverterTest, DerivedObjectsCarryTheirType) {
  TypeRegistry().AddClassType(TLitBigItem::StaticClassInfo(), u"urn:uLitTest");
  const pugi::xml_node back =
      Wrapper("<p:EchoItem><p:Item xsi:type=\"t:TLitBigItem\"><t:Name>big</t:Name>"
              "<t:Child><t:Name>plain</t:Name></t:Child><t:Size>7</t:Size></p:Item></p:EchoItem>")
          .child("NS1:return");
  ASSERT_TRUE(back);
  EXPECT_STREQ(back.attribute("xsi:type").value(), "NS2:TLitBigItem");
  EXPECT_STREQ(back.child("NS2:Size").text().get(), "7");
  EXPECT_FALSE(back.child("NS2:Child").attribute("xsi:type"));
  TWSDLDocument document;
  BuildLiteralServiceDescription(TypeInfoOf<ILitTest>(), document, "urn:lit-wsdl", {}, {});
  EXPECT_NE(document.SaveToXML().find(R"(<xs:extension base="ns2:TLitItem">)"), std::string::npos);
}

// A simple-content object is read from and written as its element's text.
TEST_F(LiteralConverterTest, SimpleContentObjectIsItsElementsText) {
  EXPECT_EQ(
      Call("<p:EchoCode><p:Code>X &lt; 9</p:Code></p:EchoCode>"),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      R"(<SOAP-ENV:Body><NS1:EchoCodeResponse xmlns:NS1="urn:uLitTest-ILitTest"><NS1:return>X &lt; 9</NS1:return>)"
      R"(</NS1:EchoCodeResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)");
}

TEST_F(LiteralConverterTest, EmptyArrayPartHasNoElement) {
  const pugi::xml_node wrapper = Wrapper("<p:EchoItems/>");
  EXPECT_STREQ(wrapper.name(), "NS1:EchoItemsResponse");
  EXPECT_FALSE(wrapper.first_child());
}

// A declared fault carries its element in the detail, children in the SOAP 1.1 order.
TEST_F(LiteralConverterTest, FaultDetailHoldsTheFaultElement) {
  bool faulted = false;
  EXPECT_EQ(
      Call("<p:Fail><p:Code>7</p:Code></p:Fail>", &faulted),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      R"(<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode><faultstring>refused</faultstring>)"
      R"(<detail xmlns:NS1="urn:uLitTest"><NS1:ELitFault><NS1:Code>7</NS1:Code></NS1:ELitFault></detail>)"
      R"(</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>)");
  EXPECT_TRUE(faulted);
  // A failure before the call (no such operation) is a plain fault on this binding too.
  EXPECT_EQ(
      Call("<p:Nope/>"),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      R"(<SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>)"
      R"(<faultstring>No method named 'Nope' is supported by interface 'ILitTest'</faultstring>)"
      R"(</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>)");
}

// A registered header is read from the request and a sent one goes out under its element name,
// qualified by its registered namespace, its content by the class's.
TEST_F(LiteralConverterTest, HeadersTravelBothWays) {
  EXPECT_EQ(
      Call("<p:Stamp/>", nullptr,
           R"(<h:Ticket xmlns:h="urn:lit-headers"><t:Id>T-1</t:Id></h:Ticket>)"),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
      R"(<SOAP-ENV:Header><NS1:Ticket xmlns:NS1="urn:lit-headers" xmlns:NS2="urn:uLitTest"><NS2:Id>T-1!</NS2:Id></NS1:Ticket></SOAP-ENV:Header>)"
      R"(<SOAP-ENV:Body><NS3:StampResponse xmlns:NS3="urn:uLitTest-ILitTest"><NS3:return>T-1</NS3:return></NS3:StampResponse>)"
      R"(</SOAP-ENV:Body></SOAP-ENV:Envelope>)");
}

TEST_F(LiteralConverterTest, RaisesIsKeptInTheMetadata) {
  TIntfMetaData md;
  DescribeInterface(TypeInfoOf<ILitTest>(), md, false);
  ASSERT_EQ(md.MethodEntries.size(), 7u);
  EXPECT_TRUE(md.MethodEntries[0].Faults.empty());
  ASSERT_EQ(md.MethodEntries[4].Faults.size(), 1u);
  EXPECT_EQ(md.MethodEntries[4].Faults[0], &ELitFault::StaticClassInfo()->Type);
}

// The WSDL describes what the calls above send: the header both ways by element, the declared
// fault once with its element, the enumeration, the array parts as repeated elements.
TEST_F(LiteralConverterTest, WsdlDescribesTheSameMessages) {
  TWSDLDocument document;
  BuildLiteralServiceDescription(TypeInfoOf<ILitTest>(), document, "urn:lit-wsdl", {"P"},
                                 {"http://h/soap/literal/ILitTest"});
  const std::string wsdl = document.SaveToXML();
  for (
      const char *expected : {
          R"(<xs:element name="Ticket" type="ns2:TLitTicket"/>)",
          R"(<soap:header message="tns:Stamp5headerRequest" part="Ticket" use="literal"/>)",
          R"(<soap:header message="tns:Stamp5headerResponse" part="Ticket" use="literal"/>)",
          R"(<part name="Ticket" element="ns4:Ticket"/>)",
          R"(<xs:element name="ELitFault" type="ns2:ELitFault"/>)",
          R"(<soap:fault name="ELitFault" use="literal"/>)",
          R"(<xs:enumeration value="lsDark"/>)",
          R"(<xs:element name="Items" type="ns2:TLitItem" minOccurs="0" maxOccurs="unbounded" nillable="true"/>)",
          R"(<xs:element name="A" type="xs:int"/>)",
          R"(<part name="parameters" element="ns1:Bump"/>)",
      })
    EXPECT_NE(wsdl.find(expected), std::string::npos) << expected << "\n" << wsdl;
  // One fault message, however many operations raise it.
  EXPECT_EQ(wsdl.find("<message name=\"ELitFault\">"), wsdl.rfind("<message name=\"ELitFault\">"));
}

} // namespace
} // namespace skiff
