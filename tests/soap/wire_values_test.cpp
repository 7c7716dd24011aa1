// Values of every wire type through the real web module, dispatcher, invoker and converter:
// what a client sends comes back unchanged, byte for byte where the text is ours to choose.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <skiff/host/registrations.h>
#include <skiff/host/soap_web_module.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_info.h>
#include <skiff/registry/type_registry.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/soap/http_soap_dispatch.h>
#include <skiff/soap/xs_types.h>
#include <skiff/wsdl/wsdl_publish.h>

#include "soap/conv_test_services.h" // TConvColor
#include "support/time_zone.h"

namespace skiff {

// A remotable class with a date-time property among others.
class TWirePerson : public TRemotable {
  // The strings are the element names EchoPerson's tests use: a request carries Name and Born
  // inside v, and the reply is searched for a Born element.
  SKIFF_CLASS(TWirePerson, TRemotable, "uWireValues", Property<&TWirePerson::Name>("Name"),
              Property<&TWirePerson::Born>("Born"))
public:
  // Leaves Born alone. Deleting it here would free an object that the call's context also owns.
  ~TWirePerson() override = default;
  std::u16string Name;
  TXSDateTime *Born = nullptr; // belongs to the call's context, as the person does
};

// Each method gives back what it was given.
struct IWireValues : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6E0C2B7D-93A1-4F5E-8C44-1D2B3A4F5E60}");
  virtual double EchoDouble(double v) = 0;
  virtual float EchoSingle(float v) = 0;
  virtual long double EchoExtended(long double v) = 0;
  virtual TCurrency EchoCurrency(TCurrency v) = 0;
  virtual TComp EchoComp(TComp v) = 0;
  virtual TDateTime EchoDateTime(TDateTime v) = 0;
  virtual TXSDateTime *EchoXSDateTime(TXSDateTime *v) = 0;
  virtual TWirePerson *EchoPerson(TWirePerson *v) = 0;
  virtual TVariant EchoVariant(TVariant v) = 0;
  virtual TConvColor EchoColor(TConvColor v) = 0;
  virtual std::int8_t EchoShortint(std::int8_t v) = 0;
  virtual std::uint8_t EchoByte(std::uint8_t v) = 0;
  virtual std::int16_t EchoSmallint(std::int16_t v) = 0;
  virtual std::uint16_t EchoWord(std::uint16_t v) = 0;
  virtual std::int32_t EchoInteger(std::int32_t v) = 0;
  virtual std::uint32_t EchoCardinal(std::uint32_t v) = 0;
  virtual std::int64_t EchoInt64(std::int64_t v) = 0;
  virtual std::u16string EchoText(std::u16string v) = 0;
  // Text holding characters XML cannot carry.
  virtual std::u16string ControlText() = 0;
};
// The strings are part of the wire contract. Call builds its namespace from the unit and interface
// names, urn:uWireValues-IWireValues, and the tests wrap each argument in an element called v, so
// renaming anything here means changing the requests too.
SKIFF_INTERFACE(IWireValues, IInvokable, "uWireValues",
                Method<&IWireValues::EchoDouble>("EchoDouble", ccStdCall, "v"),
                Method<&IWireValues::EchoSingle>("EchoSingle", ccStdCall, "v"),
                Method<&IWireValues::EchoExtended>("EchoExtended", ccStdCall, "v"),
                Method<&IWireValues::EchoCurrency>("EchoCurrency", ccStdCall, "v"),
                Method<&IWireValues::EchoComp>("EchoComp", ccStdCall, "v"),
                Method<&IWireValues::EchoDateTime>("EchoDateTime", ccStdCall, "v"),
                Method<&IWireValues::EchoXSDateTime>("EchoXSDateTime", ccStdCall, "v"),
                Method<&IWireValues::EchoPerson>("EchoPerson", ccStdCall, "v"),
                Method<&IWireValues::EchoVariant>("EchoVariant", ccStdCall, "v"),
                Method<&IWireValues::EchoColor>("EchoColor", ccStdCall, "v"),
                Method<&IWireValues::EchoShortint>("EchoShortint", ccStdCall, "v"),
                Method<&IWireValues::EchoByte>("EchoByte", ccStdCall, "v"),
                Method<&IWireValues::EchoSmallint>("EchoSmallint", ccStdCall, "v"),
                Method<&IWireValues::EchoWord>("EchoWord", ccStdCall, "v"),
                Method<&IWireValues::EchoInteger>("EchoInteger", ccStdCall, "v"),
                Method<&IWireValues::EchoCardinal>("EchoCardinal", ccStdCall, "v"),
                Method<&IWireValues::EchoInt64>("EchoInt64", ccStdCall, "v"),
                Method<&IWireValues::EchoText>("EchoText", ccStdCall, "v"),
                Method<&IWireValues::ControlText>("ControlText", ccStdCall));

// The Echo methods do no conversion of their own, so any difference between the text sent and the
// text received arises while the request is read or the reply is written.
class TWireValuesImpl : public TInvokableClass, public IWireValues {
  SKIFF_CLASS(TWireValuesImpl, TInvokableClass, "uWireValues", Implements<IWireValues>())
  SKIFF_IINTERFACE_IMPL
public:
  double EchoDouble(double v) override { return v; }
  float EchoSingle(float v) override { return v; }
  long double EchoExtended(long double v) override { return v; }
  TCurrency EchoCurrency(TCurrency v) override { return v; }
  TComp EchoComp(TComp v) override { return v; }
  TDateTime EchoDateTime(TDateTime v) override { return v; }
  // Parameter and result are one and the same object here and in EchoPerson, so whatever cleans up
  // after the call must release it only once.
  TXSDateTime *EchoXSDateTime(TXSDateTime *v) override { return v; }
  TWirePerson *EchoPerson(TWirePerson *v) override { return v; }
  TVariant EchoVariant(TVariant v) override { return v; }
  TConvColor EchoColor(TConvColor v) override { return v; }
  std::int8_t EchoShortint(std::int8_t v) override { return v; }
  std::uint8_t EchoByte(std::uint8_t v) override { return v; }
  std::int16_t EchoSmallint(std::int16_t v) override { return v; }
  std::uint16_t EchoWord(std::uint16_t v) override { return v; }
  std::int32_t EchoInteger(std::int32_t v) override { return v; }
  std::uint32_t EchoCardinal(std::uint32_t v) override { return v; }
  std::int64_t EchoInt64(std::int64_t v) override { return v; }
  std::u16string EchoText(std::u16string v) override { return v; }
  std::u16string ControlText() override { return u"a\u0001b\uFFFEc\u001Fd"; }
};

namespace {

// Wraps params in a SOAP 1.1 envelope as the children of the method element. The params go in
// unescaped, which lets a test send CDATA, attributes or malformed references; ordinary text must
// already be valid XML. The xsd and xsi prefixes are declared here because params may carry
// xsi:type attributes.
std::string Call(const std::string &method, const std::string &params) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<SOAP-ENV:Body><NS1:" +
         method + " xmlns:NS1=\"urn:uWireValues-IWireValues\">" + params + "</NS1:" + method +
         "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

class WireValuesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    RegisterStartupServices();
    static std::once_flag once;
    std::call_once(once, [] {
      IntfRegistry().AddInterface(TypeInfoOf<IWireValues>());
      IntfRegistry().AddImplementation(TWireValuesImpl::StaticClassInfo());
      TypeRegistry().AddClassType(TWirePerson::StaticClassInfo());
    });
  }

  // The whole response body of a call.
  std::string Post(const std::string &method, const std::string &params) {
    TWebRequest request("POST", "/soap/IWireValues", "HTTP/1.1",
                        {{"Content-Type", "text/xml"}, {"SOAPAction", "\"\""}},
                        Call(method, params), 5101);
    TWebResponse response;
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a string. After a failure the body is still read, and the caller's
    // comparison shows it.
    EXPECT_TRUE(FModule.RouteRequest(request, response));
    // Holds for faults as well: the tests that expect a fault string also pass through here, so a
    // fault must arrive with status 200.
    EXPECT_EQ(response.StatusCode(), 200);
    // The reply may be held as a stream or as a string; the stream is preferred when there is one.
    if (TStream *stream = response.BodyStream())
      return stream->ReadAll();
    return response.Content();
  }

  // What the Body holds inside the response element, or the fault string.
  std::string Answer(const std::string &method, const std::string &params) {
    const std::string body = Post(method, params);
    // Faults are looked for first, since such a reply has no response element. The 13 is the
    // length of the opening faultstring tag. The text is cut out as it stands on the wire, so XML
    // escapes remain in it and expected strings must contain them.
    if (const std::size_t fault = body.find("<faultstring>"); fault != std::string::npos)
      return "fault: " + body.substr(fault + 13, body.find("</faultstring>") - fault - 13);
    // The blank after Response means the opening tag must carry at least one attribute. If either
    // tag is missing, the whole body is returned, so the failed comparison prints what really came
    // back.
    const std::size_t open = body.find("<NS1:" + method + "Response ");
    const std::size_t end = body.find("</NS1:" + method + "Response>");
    if (open == std::string::npos || end == std::string::npos)
      return "unexpected: " + body;
    // Skips the attributes of the response element: the answer starts just after the bracket that
    // closes its opening tag.
    const std::size_t start = body.find('>', open) + 1;
    return body.substr(start, end - start);
  }

  // The test framework builds a new fixture for each test, so a module is shared only by the calls
  // within one test.
  TwmSOAPHTTP FModule;
};

TEST_F(WireValuesTest, FloatsComeBackExactly) {
  const struct {
    const char *method;
    const char *sent;
    const char *want; // the return element
  } cases[] = {
      {"EchoDouble", "1.0000000000000002",
       "<return xsi:type=\"xsd:double\">1.0000000000000002</return>"},
      {"EchoDouble", "0.1", "<return xsi:type=\"xsd:double\">0.1</return>"},
      {"EchoDouble", "1.5", "<return xsi:type=\"xsd:double\">1.5</return>"},
      {"EchoDouble", "3.14", "<return xsi:type=\"xsd:double\">3.14</return>"},
      {"EchoDouble", "12345678901234567",
       "<return xsi:type=\"xsd:double\">1.2345678901234568E16</return>"},
      {"EchoDouble", "1e-5", "<return xsi:type=\"xsd:double\">1E-5</return>"},
      {"EchoSingle", "0.1", "<return xsi:type=\"xsd:float\">0.1</return>"},
      {"EchoSingle", "3.4028234663852886E38",
       "<return xsi:type=\"xsd:float\">3.4028235E38</return>"},
      {"EchoExtended", "1.0000000000000000001",
       "<return xsi:type=\"xsd:double\">1.0000000000000000001</return>"},
      {"EchoExtended", "1E4000", "<return xsi:type=\"xsd:double\">1E4000</return>"},
      {"EchoCurrency", "922337203685477.5807",
       "<return xsi:type=\"xsd:double\">922337203685477.5807</return>"},
      {"EchoComp", "1234567890123456789",
       "<return xsi:type=\"xsd:double\">1.234567890123456789E18</return>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.sent);
    EXPECT_EQ(Answer(c.method, std::string("<v>") + c.sent + "</v>"), c.want);
  }
}

// A date-time keeps its milliseconds; a TXSDateTime also keeps the zone offset the sender wrote,
// as a parameter, a result and a property.
TEST_F(WireValuesTest, DateTimesKeepMillisecondsAndTheSendersOffset) {
  test::TZoneGuard utc("UTC0");
  EXPECT_EQ(Answer("EchoDateTime", "<v>2024-03-05T14:07:09.123Z</v>"),
            "<return xsi:type=\"xsd:dateTime\">2024-03-05T14:07:09.123Z</return>");
  EXPECT_EQ(Answer("EchoDateTime", "<v>2024-03-05T14:07:09.5+01:00</v>"),
            "<return xsi:type=\"xsd:dateTime\">2024-03-05T13:07:09.500Z</return>");
  const char *texts[] = {"2024-03-05T14:07:09.123+05:30", "1999-12-31T23:59:59.999-08:00",
                         "2024-03-05T14:07:09Z", "2024-03-05T14:07:09.1234567"};
  for (const char *text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(
        Answer("EchoXSDateTime", std::string("<v xsi:type=\"xsd:dateTime\">") + text + "</v>"),
        std::string("<return xsi:type=\"xsd:dateTime\">") + text + "</return>");
    // The whole body: the person is a multi-ref element beside the response element.
    const std::string person =
        Post("EchoPerson", std::string("<v><Name>Ann</Name><Born>") + text + "</Born></v>");
    EXPECT_LT(person.find("</NS1:EchoPersonResponse>"), person.find(" id=\"1\"")) << person;
    EXPECT_NE(person.find(std::string("<Born xsi:type=\"xsd:dateTime\">") + text + "</Born>"),
              std::string::npos)
        << person;
  }
  EXPECT_EQ(Answer("EchoXSDateTime", "<v>2024-02-30T00:00:00Z</v>"),
            "fault: '2024-02-30T00:00:00Z' is not a valid date and time");
}

TEST_F(WireValuesTest, IntegersOfEveryWidthComeBack) {
  // Mostly the extremes of each width. An unsigned 32-bit parameter accepts -1 and wraps it to
  // 2^32 - 1, or 4294967295, while 2147483648 shows that a set top bit does not turn negative.
  // 4294967296 is 2^32, which needs 33 bits, so for a signed 32-bit parameter it faults instead of
  // being cut down to 0.
  const struct {
    const char *method;
    const char *sent;
    const char *want;
  } cases[] = {
      {"EchoShortint", "-128", "<return xsi:type=\"xsd:byte\">-128</return>"},
      {"EchoByte", "255", "<return xsi:type=\"xsd:unsignedByte\">255</return>"},
      {"EchoSmallint", "-32768", "<return xsi:type=\"xsd:short\">-32768</return>"},
      {"EchoWord", "65535", "<return xsi:type=\"xsd:unsignedShort\">65535</return>"},
      {"EchoInteger", "-2147483648", "<return xsi:type=\"xsd:int\">-2147483648</return>"},
      {"EchoCardinal", "4294967295", "<return xsi:type=\"xsd:unsignedInt\">4294967295</return>"},
      {"EchoCardinal", "-1", "<return xsi:type=\"xsd:unsignedInt\">4294967295</return>"},
      {"EchoCardinal", "2147483648", "<return xsi:type=\"xsd:unsignedInt\">2147483648</return>"},
      {"EchoInt64", "-9223372036854775808",
       "<return xsi:type=\"xsd:long\">-9223372036854775808</return>"},
      {"EchoInteger", "4294967296", "fault: '4294967296' is not a valid integer value"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.sent);
    EXPECT_EQ(Answer(c.method, std::string("<v>") + c.sent + "</v>"), c.want);
  }
}

// A variant comes back with the type and the text it was sent with; none turns into nil.
TEST_F(WireValuesTest, VariantsKeepTheirTypeAndText) {
  // A variant has no fixed type, so the xsi:type of each request decides how its text is read. The
  // decimal has 39 digits, far more than a double holds, and the hex text mixes cases to show that
  // neither is normalised. Two cases do change: anyType comes back as a string, and the duration
  // P1D is written out with all its parts.
  const struct {
    const char *type;
    const char *sent;
    const char *want; // the return element; empty: as sent
  } cases[] = {
      {"xsd:decimal", "123456789012345678901234567890.123456789", ""},
      {"xsd:date", "2024-03-05", ""},
      {"xsd:time", "14:07:09.5+01:00", ""},
      {"xsd:duration", "P1Y2M3DT4H5M6.5S", ""},
      {"xsd:hexBinary", "0A1bFF", ""},
      {"xsd:byte", "-5", ""},
      {"xsd:unsignedByte", "200", ""},
      {"xsd:short", "-300", ""},
      {"xsd:unsignedShort", "65535", ""},
      {"xsd:int", "-7", ""},
      {"xsd:unsignedInt", "4294967295", ""},
      {"xsd:long", "-9223372036854775808", ""},
      {"xsd:double", "1.0000000000000002", ""},
      {"xsd:boolean", "true", ""},
      {"xsd:string", " a b ", ""},
      {"xsd:anyType", "text", "<return xsi:type=\"xsd:string\">text</return>"},
      {"xsd:duration", "P1D", "<return xsi:type=\"xsd:duration\">P0Y0M1DT0H0M0S</return>"},
      {"xsd:hexBinary", "0G", "fault: 0G is not a valid hex string"},
      {"xsd:boolean", "maybe", "fault: 'maybe' is not a valid enumeration value of Boolean"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.sent);
    const std::string asSent =
        std::string("<return xsi:type=\"") + c.type + "\">" + c.sent + "</return>";
    // Tests the first character of want: when it is the terminating null, the reply must equal the
    // request's own type and text.
    EXPECT_EQ(
        Answer("EchoVariant", std::string("<v xsi:type=\"") + c.type + "\">" + c.sent + "</v>"),
        *c.want ? std::string(c.want) : asSent);
  }
}

TEST_F(WireValuesTest, AnEnumerationTextNamingNoMemberFaults) {
  // Only the end of the element is matched, so the xsi:type given to the enumeration is not fixed
  // by this test.
  EXPECT_NE(Answer("EchoColor", "<v>ccoBlue</v>").find(">ccoBlue</return>"), std::string::npos);
  EXPECT_EQ(Answer("EchoColor", "<v>purple</v>"),
            "fault: 'purple' is not a valid enumeration value of TConvColor");
}

// CDATA is text; characters XML cannot hold never reach or leave the wire.
TEST_F(WireValuesTest, TextStaysTextAndTheXmlStaysWellFormed) {
  // Markup inside CDATA must not be parsed as elements. It reaches the method as plain characters
  // and leaves with its angle brackets escaped.
  EXPECT_EQ(Answer("EchoText", "<v><![CDATA[<x>1</x>]]></v>"),
            "<return xsi:type=\"xsd:string\">&lt;x&gt;1&lt;/x&gt;</return>");
  // Text on either side of a CDATA section joins with it into one value: a, then <b>, then c.
  EXPECT_EQ(Answer("EchoText", "<v>a<![CDATA[<b>]]>c</v>"),
            "<return xsi:type=\"xsd:string\">a&lt;b&gt;c</return>");
  // The method never sees this attribute, yet the call still faults, because a forbidden character
  // anywhere makes the whole document ill-formed. Writing it as a reference does not make it
  // legal.
  EXPECT_EQ(Answer("EchoText", "<v a=\"&#x1;\">x</v>"),
            "fault: XML document is not well-formed: character U+0001 is not allowed");
  EXPECT_EQ(Answer("EchoText", "<v>&#xFFFF;</v>"),
            "fault: XML document is not well-formed: character U+FFFF is not allowed");
  // The same rule for a raw byte in the text rather than a reference.
  EXPECT_EQ(Answer("EchoText", "<v>\x1B</v>"),
            "fault: XML document is not well-formed: character U+001B is not allowed");
  // A reference with no digits. The message itself says '&#;'; the ampersand appears escaped
  // because Answer returns the fault text as sent.
  EXPECT_EQ(Answer("EchoText", "<v>&#;</v>"),
            "fault: XML document is not well-formed: bad reference '&amp;#;'");
  // A method's text that XML cannot hold goes out with U+FFFD in place of each such character.
  EXPECT_EQ(Answer("ControlText", ""), "<return xsi:type=\"xsd:string\">a\xEF\xBF\xBD"
                                       "b\xEF\xBF\xBD"
                                       "c\xEF\xBF\xBD"
                                       "d</return>");
  // Calls the fault builder directly, without the module. The control character becomes the three
  // UTF-8 bytes of U+FFFD and the bracket becomes an entity. The whole document is compared, so
  // even the blanks between its elements are fixed.
  EXPECT_EQ(FixedFaultDocument("a\x01<"),
            "<?xml version=\"1.0\" encoding='UTF-8'?> <SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" ><SOAP-ENV:Body> "
            "<SOAP-ENV:Fault> <faultcode>SOAP-ENV:Server</faultcode><faultstring>a\xEF\xBF\xBD"
            "&lt;</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

} // namespace
} // namespace skiff
