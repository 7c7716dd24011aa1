// SOAP headers over HTTP against built programs: a header class travels into a method and back
// out (header_service, a program of one's own), and a header nobody understands but that must be
// understood is refused (header_service and skiff1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/server_fixture.h"
#include "support/loopback_client.h"

namespace skiff::test {
namespace {

// Sends hand-built SOAP requests with header blocks to two programs and compares the whole reply
// bodies. Request joins headers and a call into an envelope, and Post sends it with an empty
// action, so the path alone chooses the service. One test follows a header into a method and back
// out; the other two send a header marked mustUnderstand that no class takes and expect the same
// MustUnderstandFault bytes from both programs. The string constants build on one another, so
// their order matters during static initialization.
const std::string EnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";

// The header text is a complete Header element, placed before the Body. Its fragments can use the
// SOAP-ENV prefix without declaring it, since the envelope around them does.
std::string Request(const std::string &headers, const std::string &call) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + EnvelopeNs + "\">" +
         headers + "<SOAP-ENV:Body>" + call + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const std::string HelloCall =
    "<NS1:Hello xmlns:NS1=\"urn:uHeaders-IHeaderEcho\"><Name>Bo</Name></NS1:Hello>";

// The opening of the reply envelopes. It declares more prefixes than Request does, so the two
// cannot be exchanged.
const std::string EnvelopeStart = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" +
                                  EnvelopeNs +
                                  "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                                  "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                  "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">";

// The fault names the header by its local name, Tx, without the prefix. The Body has no
// encodingStyle attribute here, unlike the Body of a successful reply.
const std::string MustUnderstandFault =
    EnvelopeStart +
    "<SOAP-ENV:Body><SOAP-ENV:Fault><faultactor></faultactor><faultcode>SOAP-ENV:MustUnderstand"
    "</faultcode><faultstring>Soap header Tx with attribute 'mustUnderstand' set to true was not "
    "handled</faultstring><detail><NS1:ERemotableException xmlns:NS1=\"urn:SOAPFault\" "
    "xsi:type=\"NS1:ERemotableException\"/></detail></SOAP-ENV:Fault></SOAP-ENV:Body>"
    "</SOAP-ENV:Envelope>";

// Well-formed only inside an envelope from Request, which declares the SOAP-ENV prefix used on the
// attribute.
const std::string UnknownRequiredHeader =
    "<t:Tx xmlns:t=\"urn:tx\" SOAP-ENV:mustUnderstand=\"1\">42</t:Tx>";

TSplitReply Post(int port, const std::string &path, const std::string &body) {
  return SplitReply(Exchange(port, "POST " + path +
                                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                       "text/xml\r\nSOAPAction: \"\"\r\nContent-Length: " +
                                       std::to_string(body.size()) +
                                       "\r\nConnection: close\r\n\r\n" + body));
}

class SoapHeaderE2ETest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(FServer.Start()) << FServer.Stderr(); }
  void TearDown() override { EXPECT_EQ(FServer.Stop(), 0) << FServer.Stderr(); }

  // The first argument is the extra settings text, empty here, and the last selects header_service
  // in place of the default program.
  TServerProcess FServer{"", true, SKIFF_HEADER_SERVICE};
};

TEST_F(SoapHeaderE2ETest, AHeaderTravelsIntoTheMethodAndBackOutWithAnother) {
  // Required and understood: the registered class takes it.
  const TSplitReply reply =
      Post(FServer.Port(), "/soap/IHeaderEcho",
           Request("<SOAP-ENV:Header><a:Auth xmlns:a=\"urn:auth\" SOAP-ENV:mustUnderstand=\"1\">"
                   "<User>ann</User></a:Auth></SOAP-ENV:Header>",
                   HelloCall));
  EXPECT_EQ(reply.Status, 200);
  // The Auth header returns with its user, followed by a Session header whose Id is made from that
  // user: ann gives s-ann. The same name appears in the method's result, "Hello, Bo (ann)", which
  // shows that the method saw the header. Prefixes are numbered across the reply, NS1 to NS3 on
  // the Header and NS4 on the response, so another header namespace would shift the later numbers.
  EXPECT_EQ(reply.Body,
            EnvelopeStart +
                "<SOAP-ENV:Header SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/"
                "encoding/\" xmlns:NS1=\"urn:auth\" xmlns:NS2=\"urn:uHeaders\" "
                "xmlns:NS3=\"urn:session\"><NS1:Auth xsi:type=\"NS2:TAuthHeader\" "
                "SOAP-ENV:mustUnderstand=\"1\"><User xsi:type=\"xsd:string\">ann</User></NS1:Auth>"
                "<NS3:Session xsi:type=\"NS2:TSessionHeader\" SOAP-ENV:mustUnderstand=\"1\"><Id "
                "xsi:type=\"xsd:string\">s-ann</Id></NS3:Session></SOAP-ENV:Header>"
                "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/"
                "encoding/\"><NS4:HelloResponse xmlns:NS4=\"urn:uHeaders-IHeaderEcho\"><return "
                "xsi:type=\"xsd:string\">Hello, Bo (ann)</return></NS4:HelloResponse>"
                "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// Auth is a header this service knows, yet one required header it does not know is enough to
// refuse the call.
TEST_F(SoapHeaderE2ETest, AHeaderThatMustBeUnderstoodAndIsNotFaultsBeforeTheCall) {
  const TSplitReply reply =
      Post(FServer.Port(), "/soap/IHeaderEcho",
           Request("<SOAP-ENV:Header><a:Auth xmlns:a=\"urn:auth\"><User>ann</User></a:Auth>" +
                       UnknownRequiredHeader + "</SOAP-ENV:Header>",
                   HelloCall));
  EXPECT_EQ(reply.Status, 200);
  // Comparing the whole body also proves that the reply has neither a HelloResponse nor any
  // returned header.
  EXPECT_EQ(reply.Body, MustUnderstandFault);
}

// The header as zeep, suds and PHP's SoapClient send it from the WSDL, each the way its users
// write it; zeep and PHP also read the Session header that comes back.
TEST_F(SoapHeaderE2ETest, ClientsSendTheHeaderFromTheWSDLAndReadTheAnswers) {
  const std::string wsdl =
      "http://127.0.0.1:" + std::to_string(FServer.Port()) + "/wsdl/IHeaderEcho";
  const TSplitReply document =
      SplitReply(Exchange(FServer.Port(), "GET /wsdl/IHeaderEcho HTTP/1.1\r\nHost: 127.0.0.1:" +
                                              std::to_string(FServer.Port()) + "\r\n\r\n"));
  // Session is registered for answers only: the request declares Auth alone.
  EXPECT_NE(document.Body.find("<message name=\"Hello0headerRequest\">\r\n    <part name=\"Auth\" "
                               "type=\"ns1:TAuthHeader\"/>\r\n  </message>"),
            std::string::npos)
      << document.Body;

  const std::filesystem::path dir =
      std::filesystem::path(SKIFF_TEST_DATA_DIR).parent_path() / "e2e" / "wsdl_client";
  const struct {
    const char *name;
    const char *tool;
    std::string command;
    const char *output;
  } clients[] = {
      {"zeep", "/usr/lib/python3/dist-packages/zeep",
       "/usr/bin/python3 '" + (dir / "header_client.py").string() + "' zeep",
       "Hello, Bo (ann) s-ann\n"},
      {"suds", "/usr/lib/python3/dist-packages/suds",
       "/usr/bin/python3 '" + (dir / "header_client.py").string() + "' suds", "Hello, Bo (ann)\n"},
      {"PHP", "/usr/bin/php", "php '" + (dir / "header_client.php").string() + "'",
       "Hello, Bo (ann) s-ann\n"},
  };
  for (const auto &c : clients) {
    SCOPED_TRACE(c.name);
    if (!std::filesystem::exists(c.tool)) {
      ADD_FAILURE() << c.name << " is not installed (scripts/setup.sh installs it)";
      continue;
    }
    const std::filesystem::path out = FServer.Dir() / "client.txt";
    const std::string command =
        "timeout 60 " + c.command + " " + wsdl + " > '" + out.string() + "' 2>&1";
    const int rc = std::system(command.c_str());
    const std::string text = ReadFile(out);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_EQ(text, c.output);
  }
}

// Starts the default program itself, because the fixture above runs header_service. The GetValue
// call is valid on its own, so the refusal can come only from the Tx header.
TEST(SoapHeaderSkiff1E2ETest, TheValueServiceRefusesAHeaderThatMustBeUnderstood) {
  TServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::string getValue = "<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>";
  const TSplitReply reply =
      Post(server.Port(), "/soap/IMyInterface",
           Request("<SOAP-ENV:Header>" + UnknownRequiredHeader + "</SOAP-ENV:Header>", getValue));
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, MustUnderstandFault);
  EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

} // namespace
} // namespace skiff::test
