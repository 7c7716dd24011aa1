#include <skiff/wsdl/wsdl_publish.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <skiff/host/registrations.h>
#include <skiff/platform/text.h>
#include <skiff/registry/type_registry.h>

#include "support/files.h"

using namespace skiff;

namespace {

// The style sheet lines, spelled out: with body margins (listing) and without (other pages); only
// the body line differs.
const std::string StyleRest =
    "h1         {color: #333333; font-size: 18pt; font-style: normal; font-weight: bold; }\r\n"
    "h2         {color: #333333; font-size: 14pt; font-style: normal; font-weight: bold; }\r\n"
    "h3         {color: #333333; font-size: 12pt; font-style: normal; font-weight: bold; }\r\n"
    ".h1Style   {color: #333333; font-size: 18pt; font-style: normal; font-weight: bold; }\r\n"
    ".TblRow    {color: #333333; font-family: Verdana, Arial, Helvetica, sans-serif; font-size: "
    "10pt; font-weight: normal; }\r\n"
    ".TblRow1   {color: #333333; background-color: #f5f5dc; font-family: Verdana, Arial, "
    "Helvetica, sans-serif; font-size: 9pt; font-weight: normal; }\r\n"
    ".TblRow0   {color: #333333; background-color: #d9d4aa; font-family: Verdana, Arial, "
    "Helvetica, sans-serif; font-size: 9pt; font-weight: normal; }\r\n"
    ".TblHdr    {color: #CCCC99; background-color: #333333; font-family: Verdana, Arial, "
    "Helvetica, sans-serif; font-size: 10pt; font-weight: bold; text-align: center;}\r\n"
    ".IntfName  {color: #660000; font-family: Verdana, Arial, Helvetica, sans-serif; font-size: "
    "10pt; font-weight: bold; }\r\n"
    ".MethName  {color: #333333; font-family: Verdana, Arial, Helvetica, sans-serif; font-size: "
    "8pt; font-weight: bold; text-decoration: none; }\r\n"
    ".ParmName  {color: #333333; font-family: Verdana, Arial, Helvetica, sans-serif; font-size: "
    "8pt; text-decoration: none; }\r\n"
    ".Namespace {color: #333333; font-family: Verdana, Arial, Helvetica, sans-serif; font-size: "
    "9pt; font-style: italic; }\r\n"
    ".WSDL      {color: #990000; font-family: Verdana, Arial, Helvetica, sans-serif; font-size: "
    "8pt; font-weight: bold; }\r\n"
    ".MainBkgnd {background-color : #d9d4aa; }\r\n"
    ".Info      {font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 12pt; font-weight: "
    "bold; }\r\n"
    ".NavBar    {color: #660000; background-color: #f5f5dc; font-family: Verdana, Arial, "
    "Helvetica, sans-serif; font-size: 8pt; font-weight: bold;text-decoration: none; }\r\n"
    ".Off       {color: #A0A0A0; }\r\n"
    ".Tip \t    {color: #666666; font-family : Verdana, Arial, Helvetica, sans-serif; font-weight "
    ": normal; font-size : 9pt; }\r\n";
// Both style texts read StyleRest while they are initialised, so they have to stay below it in
// this file; namespace-scope objects are initialised in the order of their definition.
const std::string StyleWithMargins =
    "body       {font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 9pt; margin-left: "
    "0px; margin-top: 0px; margin-right: 0px; }\r\n" +
    StyleRest;
const std::string StyleWithoutMargins =
    "body       {font-family: Verdana, Arial, Helvetica, sans-serif; font-size: 9pt; }\r\n" +
    StyleRest;

// The parts of a response that the tests compare, copied out because the response object ends with
// the request.
struct TReply {
  int Status;
  std::string ContentType;
  std::string Content;
};

class WSDLPublishTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterStartupServices();
    FPublisher.SetAdminEnabled(true);
    FPublisher.SetAdminFileName(FIni);
    FPublisher.SetExeBaseName("skiff1");
  }

  TReply Get(const std::string &target, const std::string &host = "localhost:5101") {
    return Send(target, host, "127.0.0.1");
  }
  // A request from `client`, with `authorization` as its Authorization header when not empty.
  TReply Send(const std::string &target, const std::string &host, const std::string &client,
              const std::string &authorization = "", std::string *wwwAuthenticate = nullptr,
              const std::vector<THeaderField> &extra = {}) {
    std::vector<THeaderField> headers = {{"Host", host}};
    headers.insert(headers.end(), extra.begin(), extra.end());
    if (!authorization.empty())
      headers.push_back({"Authorization", authorization});
    TWebRequest request("GET", target, "HTTP/1.1", std::move(headers), "", 5101);
    request.SetRemoteAddr(client);
    TWebResponse response;
    TWebDispatcher sender("dispatcher");
    EXPECT_TRUE(FPublisher.ServeRequest(sender, request, response));
    if (wwwAuthenticate != nullptr)
      for (const THeaderField &field : response.CustomHeaders())
        if (field.Name == "WWW-Authenticate")
          *wwwAuthenticate = field.Value;
    return {response.StatusCode(), response.ContentType(), response.Content()};
  }
  std::string FileText() const { return test::ReadFile(FIni); }

  test::TTempDir FDir{"skiff-publish"};
  // Built from FDir, which therefore has to be declared first.
  std::string FIni = (FDir / "skiff1_WSDLADMIN.INI").string();
  TWSDLHTMLPublish FPublisher{"WSDLPublish"};
};

const std::string AdminHeadStart =
    "<html><head><title>WSDL Ports for PortType</title></head><style type=\"text/css\"><!--\r\n";

// The full port page for one interface. `rows` is the text of the PortRow calls in file order and
// goes in unescaped, so callers pass names and addresses as they should look in HTML. The form
// address is fixed to localhost:5101, so this fits just requests with the default host.
std::string PortPage(const std::string &name, const std::string &rows) {
  return AdminHeadStart + StyleWithoutMargins + "--></style>\r\n<body>\r\n" +
         "<h1>WSDL Ports for PortType " + name + "</h1><p>\r\n" +
         "<table border=1 cellspacing=1 cellpadding=2 >\r\n"
         "<tr>\r\n"
         "<td class=\"TblHdr\">PortName</td>\r\n"
         "<td class=\"TblHdr\">address</td>\r\n"
         "</tr>\r\n" +
         rows +
         "</table>\r\n"
         "<p>\r\n"
         "<FORM NAME=\"admin\" METHOD=\"GET\" ACTION=\"http://localhost:5101/wsdl/admin/" +
         name +
         "\" accept-charset=\"utf-8\">\r\n"
         "<table border=1 cellspacing=1 cellpadding=2 >\r\n"
         "<tr>\r\n"
         "<td class=\"TblHdr\">PortName</td>\r\n"
         "<td class=\"TblHdr\">address</td>\r\n"
         "</tr>\r\n"
         "<tr>\r\n"
         "<td class=\"TblRow\"><INPUT TYPE=\"TEXT\" NAME=\"PortName\" SIZE=\"20\" VALUE=\"\" "
         "MAXLENGTH=\"4096\"></td>\r\n"
         "<td class=\"TblRow\"><INPUT TYPE=\"TEXT\" NAME=\"address\" SIZE=\"40\" VALUE=\"\" "
         "MAXLENGTH=\"4096\"></td>\r\n"
         "</tr>\r\n"
         "</table>\r\n"
         "<p>\r\n"
         "<INPUT TYPE=\"SUBMIT\" VALUE=\"Add\" NAME=\"COMMAND_ADD\">\r\n"
         "<INPUT TYPE=\"SUBMIT\" VALUE=\"Remove\" NAME=\"COMMAND_REMOVE\">\r\n"
         "</FORM>\r\n"
         "</body></html>\r\n";
}

std::string PortRow(const std::string &name, const std::string &address) {
  return "<tr>\r\n<td class=\"TblRow\">" + name + "</td>\r\n<td class=\"TblRow\">" + address +
         "</td>\r\n</tr>\r\n";
}

} // namespace

TEST_F(WSDLPublishTest, ListingPageHeadTableAndAdminButton) {
  // The request also creates the settings file, but the page is built from the registered
  // interfaces.
  TReply reply = Get("/wsdl/");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.ContentType, "text/html; charset=utf-8");
  const std::string head =
      "<html><head><title>skiff1</title></head><style type=\"text/css\"><!--\r\n" +
      StyleWithMargins +
      "--></style>\r\n<body><table class=\"MainBkgnd\" border=0 cellpadding=0 cellspacing=0 "
      "width=\"100%\"><tr><td>&nbsp;</td></tr><tr><td class=\"h1Style\" align=\"center\">skiff1 "
      "- WebService Listing</td></tr></table>\r\n"
      "<center><br>\r\n"
      "<table border=1 cellspacing=1 cellpadding=2 >\r\n"
      "<tr>\r\n"
      "<td class=\"TblHdr\">Port Type</td>\r\n"
      "<td class=\"TblHdr\">Namespace URI</td>\r\n"
      "<td class=\"TblHdr\">Documentation</td>\r\n"
      "<td class=\"TblHdr\">WSDL</td>\r\n"
      "</tr>\r\n";
  const std::string tail =
      "</table>\r\n"
      "<FORM NAME=\"admin\" METHOD=\"GET\" "
      "ACTION=\"http://localhost:5101/wsdl/admin\" accept-charset=\"utf-8\">\r\n"
      "<INPUT TYPE=\"SUBMIT\" VALUE=\"Administrator\">\r\n"
      "</FORM>\r\n"
      "</center>\r\n"
      "</body></html>\r\n";
  // Asserted instead of expected: when head or tail differ, the comparisons below would add
  // nothing but noise.
  ASSERT_TRUE(reply.Content.starts_with(head)) << reply.Content;
  ASSERT_TRUE(reply.Content.ends_with(tail)) << reply.Content;
  // The publisher's own interface has a class, so it is listed, and always as the last row.
  const std::string lastRow =
      "<tr>\r\n"
      "<td class=\"TblRow\">IWSDLPublish</td>\r\n"
      "<td class=\"TblRow\">http://skiff.example.org/namespaces/Types</td>\r\n"
      "<td class=\"TblRow\">Lists all the PortTypes published by this Service</td>\r\n"
      "<td class=\"TblRow\"><a "
      "href=\"http://localhost:5101/wsdl/IWSDLPublish\">IWSDLPublish</a></td>\r\n"
      "</tr>\r\n";
  // The last row is joined with the tail before the comparison, which proves that no other row
  // comes between them.
  EXPECT_TRUE(reply.Content.ends_with(lastRow + tail)) << reply.Content;
  // Interfaces without a class (the directory inquiry client) are not published.
  EXPECT_EQ(reply.Content.find("InquireSoap"), std::string::npos);
  // The address without the final slash must give the same page.
  EXPECT_EQ(Get("/wsdl").Content, reply.Content);
}

// Checks the beginning and the end and leaves the rows between open, because the registered
// interfaces decide them. The links go to /wsdl/admin/ plus the name, not to the WSDL as in the
// listing.
TEST_F(WSDLPublishTest, AdministrationPage) {
  TReply reply = Get("/wsdl/admin");
  EXPECT_EQ(reply.Status, 200);
  const std::string head =
      "<html><head><title>WebService Listing Administrator</title></head><style "
      "type=\"text/css\"><!--\r\n" +
      StyleWithoutMargins +
      "--></style>\r\n<body>\r\n<h1>WebService Listing Administrator</h1><p>\r\n"
      "<table border=1 cellspacing=1 cellpadding=2 >\r\n";
  EXPECT_TRUE(reply.Content.starts_with(head)) << reply.Content;
  EXPECT_TRUE(reply.Content.ends_with("<td class=\"TblRow\"><a "
                                      "href=\"http://localhost:5101/wsdl/admin/"
                                      "IWSDLPublish\">IWSDLPublish</a></td>\r\n"
                                      "</tr>\r\n</table>\r\n</body></html>\r\n"))
      << reply.Content;
}

TEST_F(WSDLPublishTest, FirstRequestWritesDefaultsWithThePublisherLast) {
  // In capitals the path gives an empty answer, yet the request has already written the default
  // file. The defaults come with the first request of whatever kind, not with a certain page.
  EXPECT_EQ(Get("/WSDL").Content, "");
  const std::string text = FileText();
  EXPECT_TRUE(text.ends_with("[IWSDLPublish]\nIWSDLPublishPort="
                             "http://localhost:5101/soap/IWSDLPublish\n"))
      << text;
  EXPECT_EQ(text.find("InquireSoap"), std::string::npos);
}

// The publisher's own copy of the SOAP encoding schema: served and imported by location only
// when the option asks for it.
TEST_F(WSDLPublishTest, TheLocalEncodingSchemaIsOptIn) {
  const std::string import = "<xs:import namespace=\"http://schemas.xmlsoap.org/soap/encoding/\"";
  EXPECT_NE(Get("/wsdl/IWSDLPublish").Content.find(import + "/>"), std::string::npos);
  EXPECT_EQ(Get("/wsdl/soap-encoding.xsd").ContentType, "text/html; charset=utf-8");

  FPublisher.SetPublishOptions({poLocalEncodingSchema});
  EXPECT_NE(
      Get("/wsdl/IWSDLPublish", "example.org:8080")
          .Content.find(import +
                        " schemaLocation=\"http://example.org:8080/wsdl/soap-encoding.xsd\"/>"),
      std::string::npos);
  const TReply schema = Get("/wsdl/soap-encoding.xsd");
  EXPECT_EQ(schema.Status, 200);
  EXPECT_EQ(schema.ContentType, "text/xml; charset=\"utf-8\"");
  EXPECT_NE(schema.Content.find("targetNamespace=\"http://schemas.xmlsoap.org/soap/encoding/\""),
            std::string::npos);
  EXPECT_NE(schema.Content.find("<xs:complexType name=\"Array\">"), std::string::npos);
}

TEST_F(WSDLPublishTest, WSDLDocumentsAndTheirPorts) {
  TReply reply = Get("/wsdl/IWSDLPublish");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.ContentType, "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(reply.Content, test::DataFile("wsdl_IWSDLPublish.xml"));

  // Case-blind lookup of interface and section; without a section the port is named after the
  // path.
  reply = Get("/wsdl/iwsdlpublish");
  EXPECT_NE(reply.Content.find("<port name=\"IWSDLPublishPort\""), std::string::npos);
  test::WriteFile(FIni, "[Other]\nA=b\n");
  reply = Get("/wsdl/iwsdlpublish");
  EXPECT_NE(reply.Content.find(
                "<port name=\"iwsdlpublishPort\" binding=\"tns:IWSDLPublishbinding\">\r\n"
                "      <soap:address location=\"http://localhost:5101/soap/iwsdlpublish\"/>"),
            std::string::npos)
      << reply.Content;

  reply = Get("/wsdl/NoSuch<b>");
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.ContentType, "text/html; charset=utf-8");
  EXPECT_EQ(reply.Content, "<html><head></head><body><h1>Error Encountered</h1><P>Interface "
                           "NoSuch&lt;b&gt; not found</P></body></html>\r\n");
}

TEST_F(WSDLPublishTest, BaseAddressRules) {
  const struct {
    const char *host;
    bool secure;
    const char *location;
  } cases[] = {
      {"example.org:8080", false, "http://example.org:8080/soap/IWSDLPublish"},
      {"example.org:80", false, "http://example.org/soap/IWSDLPublish"},
      {"example.org:443", false, "https://example.org/soap/IWSDLPublish"},
      {"example.org:8080", true, "https://example.org/soap/IWSDLPublish"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host);
    // The first request of a round stores the address it computed. If the file stayed, the next
    // round would publish the stored address and not the one under test.
    std::filesystem::remove(FIni);
    // Set in both cases, because the publisher is shared by all rounds and would keep the option
    // otherwise.
    FPublisher.SetPublishOptions(c.secure ? TSOAPPublishOptions{poPublishLocationAsSecure}
                                          : TSOAPPublishOptions{});
    TReply reply = Get("/wsdl/IWSDLPublish", c.host);
    EXPECT_NE(reply.Content.find(std::string("<soap:address location=\"") + c.location + "\"/>"),
              std::string::npos)
        << reply.Content;
  }
}

TEST_F(WSDLPublishTest, AddAndRemovePorts) {
  const std::string defaultRow =
      PortRow("IWSDLPublishPort", "http://localhost:5101/soap/IWSDLPublish");
  EXPECT_EQ(Get("/wsdl/admin/IWSDLPublish").Content, PortPage("IWSDLPublish", defaultRow));

  TReply reply = Get("/wsdl/admin/IWSDLPublish?PortName=P2&address=http%3A%2F%2Fother%3A81%2Fx+y"
                     "&COMMAND_ADD=Add");
  const std::string addedRow = PortRow("P2", "http://other:81/x y");
  EXPECT_EQ(reply.Content, PortPage("IWSDLPublish", defaultRow + addedRow));
  reply = Get("/wsdl/IWSDLPublish");
  EXPECT_NE(reply.Content.find(
                "  <service name=\"IWSDLPublishservice\">\r\n"
                "    <port name=\"IWSDLPublishPort\" binding=\"tns:IWSDLPublishbinding\">\r\n"
                "      <soap:address location=\"http://localhost:5101/soap/IWSDLPublish\"/>\r\n"
                "    </port>\r\n"
                "    <port name=\"P2\" binding=\"tns:IWSDLPublishbinding\">\r\n"
                "      <soap:address location=\"http://other:81/x y\"/>\r\n"
                "    </port>\r\n"
                "  </service>\r\n"),
            std::string::npos)
      << reply.Content;

  // A command without a port name changes nothing; Remove deletes the entry.
  const std::string before = FileText();
  Get("/wsdl/admin/IWSDLPublish?address=x&COMMAND_ADD=Add");
  EXPECT_EQ(FileText(), before);
  reply = Get("/wsdl/admin/IWSDLPublish?PortName=p2&COMMAND_REMOVE=Remove");
  EXPECT_EQ(reply.Content, PortPage("IWSDLPublish", defaultRow));

  // Only a registered interface takes ports (any name would grow the file); what a port holds
  // is escaped on the page.
  const std::string kept = FileText();
  reply = Get("/wsdl/admin/New?PortName=P&address=a&COMMAND_ADD=Add");
  EXPECT_NE(reply.Content.find("<h1>Error: Interface New is not registered/Exception</h1>"),
            std::string::npos);
  EXPECT_EQ(FileText(), kept);
  reply = Get("/wsdl/admin/iwsdlpublish?PortName=%3Cb%3E&address=a%26b&COMMAND_ADD=Add");
  EXPECT_NE(reply.Content.find(PortRow("&lt;b&gt;", "a&amp;b")), std::string::npos);
}

TEST_F(WSDLPublishTest, ErrorsBecomeTheErrorPageAndLeaveTheFileAlone) {
  // Creates the file first, so that the comparison with its text below means something for each
  // case.
  Get("/wsdl");
  const std::string before = FileText();
  // Unlike the other pages this one has no title, and its text goes straight on from the opening
  // h1.
  const std::string errorHead = "<html><head></head><style type=\"text/css\"><!--\r\n" +
                                StyleWithoutMargins + "--></style>\r\n<body><h1>";
  const struct {
    const char *target;
    const char *message;
  } cases[] = {
      {"/wsdl/admin/IWSDLPublish?PortName=%zz&COMMAND_ADD=Add",
       "Error: Invalid URL encoded character (%zz) at position 10/Exception</h1></body></html>"},
      {"/wsdl/admin/IWSDLPublish?PortName=P%0D%0A%5BEvil%5D&address=x&COMMAND_ADD=Add",
       "Error: Port name P\r\n[Evil] cannot be stored in the settings file/Exception</h1></body>"
       "</html>"},
      {"/wsdl/admin/IWSDLPublish?PortName=P&address=x%0AEvil%3D1&COMMAND_ADD=Add",
       "Error: Address x\nEvil=1 cannot be stored in the settings file/Exception</h1></body>"
       "</html>"},
      {"/wsdl/admin/IWSDLPublish?PortName=a%3Db&address=x&COMMAND_ADD=Add",
       "Error: Port name a=b cannot be stored in the settings file/Exception</h1></body></html>"},
      {"/wsdl/admin/%5BEvil?PortName=P&address=x&COMMAND_ADD=Add",
       "Error: Interface name [Evil cannot be stored in the settings file/Exception</h1></body>"
       "</html>"},
  };
  // All errors are answered with status 200, and the message shows up in the page alone. The first
  // case fails while the query is decoded, the others when the store refuses the name or the
  // address.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    TReply reply = Get(c.target);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.ContentType, "text/html; charset=utf-8");
    EXPECT_EQ(reply.Content, errorHead + c.message);
    EXPECT_EQ(FileText(), before);
  }
}

// The switch covers the pages and the commands alike and comes before any other rule: even a
// loopback client gets 403. The listing and the WSDL still work but lose the administration
// button.
TEST_F(WSDLPublishTest, AdministrationOffForbidsAndWritesNothing) {
  FPublisher.SetAdminEnabled(false);
  const std::string forbidden =
      "<html><head></head><body><h1>Forbidden (403)</h1><P>Access Forbidden</P></body></html>\r\n";
  for (const char *target :
       {"/wsdl/admin", "/wsdl/admin/IWSDLPublish?PortName=P&COMMAND_ADD=Add"}) {
    SCOPED_TRACE(target);
    TReply reply = Get(target);
    EXPECT_EQ(reply.Status, 403);
    EXPECT_EQ(reply.ContentType, "text/html; charset=utf-8");
    EXPECT_EQ(reply.Content, forbidden);
  }
  TReply listing = Get("/wsdl");
  EXPECT_EQ(listing.Content.find("Administrator"), std::string::npos);
  // The default address is published although it is not stored anywhere; it is computed from the
  // request.
  EXPECT_NE(Get("/wsdl/IWSDLPublish").Content.find("http://localhost:5101/soap/IWSDLPublish"),
            std::string::npos);
  // With administration off, the default file is not written either, even though several requests
  // have come in.
  EXPECT_FALSE(std::filesystem::exists(FIni));
}

// `openssl passwd -6 -salt skiffsalt 's3cret pass'`
const std::string AdminHash = "$6$skiffsalt$s7siwaroszUt4iYlHwE6samWql98u2GkVkT4ksWHX8exfwndUG4e7r"
                              "yK/NEkbwjZbNPDSp2NQwQceE0SQURUd0";
const std::string Forbidden =
    "<html><head></head><body><h1>Forbidden (403)</h1><P>Access Forbidden</P></body></html>\r\n";
const std::string Unauthorized = "<html><head></head><body><h1>Unauthorized (401)</h1><P>"
                                 "Credentials Required</P></body></html>\r\n";
// The command that the permission tests send again and again. It changes the file if it is
// allowed, so an unchanged file proves the refusal.
const std::string AddP2 = "/wsdl/admin/IWSDLPublish?PortName=P2&address=x&COMMAND_ADD=Add";

// Without credentials set, only loopback clients change the file; reading stays open to all.
TEST_F(WSDLPublishTest, WithoutCredentialsOnlyLoopbackClientsWrite) {
  // Sent from a loopback client, so the file exists and has its defaults before the refused
  // requests begin.
  Get("/wsdl");
  const std::string before = FileText();
  // Includes a private network address, an IPv4 address mapped into IPv6, and an empty string: an
  // unknown client address counts as remote.
  for (const char *client : {"192.0.2.7", "10.0.0.1", "::ffff:192.0.2.7", "2001:db8::1", ""}) {
    SCOPED_TRACE(client);
    TReply reply = Send(AddP2, "localhost:5101", client);
    EXPECT_EQ(reply.Status, 403);
    EXPECT_EQ(reply.Content, Forbidden);
    EXPECT_EQ(FileText(), before);
    // Removing is tested beside adding, since both write to the file.
    reply = Send("/wsdl/admin/IWSDLPublish?PortName=IWSDLPublishPort&COMMAND_REMOVE=Remove",
                 "localhost:5101", client);
    EXPECT_EQ(reply.Status, 403);
    EXPECT_EQ(FileText(), before);
    // The pages themselves, and the port page without a command, stay readable.
    EXPECT_EQ(Send("/wsdl/admin/IWSDLPublish", "localhost:5101", client).Status, 200);
    EXPECT_EQ(Send("/wsdl/IWSDLPublish", "localhost:5101", client).Status, 200);
  }
  for (const char *client : {"127.0.0.1", "127.3.2.1", "::1", "::ffff:127.0.0.1"}) {
    SCOPED_TRACE(client);
    // Starts each round without a file. Otherwise P2 from the round before would satisfy the
    // check, even if this client's write were lost.
    std::filesystem::remove(FIni);
    EXPECT_EQ(Send(AddP2, "localhost:5101", client).Status, 200);
    EXPECT_NE(FileText().find("P2=x\n"), std::string::npos);
  }
}

// Another host's first request must not write its address into the file as the defaults.
TEST_F(WSDLPublishTest, OnlyAClientThatMayWriteCreatesTheFile) {
  // The answer may carry the address from the request's Host header, because it goes back to the
  // same client. What must not happen is that it is stored and shown to others.
  TReply reply = Send("/wsdl/IWSDLPublish", "attacker.invalid:80", "192.0.2.7");
  EXPECT_NE(reply.Content.find("<soap:address location=\"http://attacker.invalid/soap/"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(FIni));
  // The next request comes from a loopback client and writes the defaults with its own host, which
  // shows that the earlier request left nothing behind.
  Get("/wsdl");
  EXPECT_NE(FileText().find("http://localhost:5101/soap/IWSDLPublish"), std::string::npos);
}

TEST_F(WSDLPublishTest, AProxiedOrHostlessClientNeverWrites) {
  // Behind a local proxy every client is a loopback client: the proxy's headers say otherwise.
  const THeaderField proxied[] = {
      {"Forwarded", "for=192.0.2.7"}, {"X-Forwarded-For", "192.0.2.7"}, {"X-Real-IP", "192.0.2.7"}};
  for (const THeaderField &header : proxied) {
    SCOPED_TRACE(header.Name);
    EXPECT_EQ(Send(AddP2, "localhost:5101", "127.0.0.1", "", nullptr, {header}).Status, 403);
    Send("/wsdl", "localhost:5101", "127.0.0.1", "", nullptr, {header});
    EXPECT_FALSE(std::filesystem::exists(FIni));
  }
  // No address is made from an empty Host (a balancer's health check sends none).
  Get("/wsdl", "");
  EXPECT_FALSE(std::filesystem::exists(FIni));
  EXPECT_EQ(Send(AddP2, "", "127.0.0.1").Status, 200);
  EXPECT_NE(FileText().find("P2=x"), std::string::npos);
  EXPECT_EQ(FileText().find("http://:"), std::string::npos);
}

TEST_F(WSDLPublishTest, WithCredentialsEveryWriteNeedsThem) {
  FPublisher.SetAdminCredentials({"admin", AdminHash});
  Get("/wsdl");
  EXPECT_FALSE(std::filesystem::exists(FIni)); // not even a loopback client writes without them
  const std::string good = "Basic YWRtaW46czNjcmV0IHBhc3M="; // admin:s3cret pass
  // Reads never check credentials, so not even the right ones make a read write; a change does.
  Send("/wsdl", "localhost:5101", "192.0.2.7", good);
  EXPECT_FALSE(std::filesystem::exists(FIni));
  Send("/wsdl/admin/IWSDLPublish?PortName=none&COMMAND_REMOVE=Remove", "localhost:5101",
       "192.0.2.7", good);
  const std::string before = FileText();
  ASSERT_FALSE(before.empty());

  const struct {
    const char *client;
    const char *authorization;
  } refused[] = {
      {"127.0.0.1", ""},
      {"127.0.0.1", "Basic YWRtaW46d3Jvbmc="},         // admin:wrong
      {"127.0.0.1", "Basic QWRtaW46czNjcmV0IHBhc3M="}, // Admin: the user is matched exactly
      {"127.0.0.1", "Bearer YWRtaW46czNjcmV0IHBhc3M="},
      {"127.0.0.1", "Basic !!!"},
      {"192.0.2.7", "Basic YWRtaW4="}, // "admin", no colon
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.authorization);
    std::string challenge;
    TReply reply = Send(AddP2, "localhost:5101", c.client, c.authorization, &challenge);
    EXPECT_EQ(reply.Status, 401);
    EXPECT_EQ(reply.ContentType, "text/html; charset=utf-8");
    EXPECT_EQ(reply.Content, Unauthorized);
    EXPECT_EQ(challenge, "Basic realm=\"skiff1 administration\", charset=\"UTF-8\"");
    EXPECT_EQ(FileText(), before);
  }
  EXPECT_EQ(Get("/wsdl/admin/IWSDLPublish").Status, 200);

  for (const char *client : {"192.0.2.7", "127.0.0.1"}) {
    SCOPED_TRACE(client);
    TReply reply = Send(AddP2, "localhost:5101", client, "basic  " + good.substr(6));
    EXPECT_EQ(reply.Status, 200);
    EXPECT_NE(reply.Content.find(PortRow("P2", "x")), std::string::npos) << reply.Content;
  }
}

// A setting that cannot be checked refuses every write, with or without credentials.
TEST_F(WSDLPublishTest, UnusableCredentialsRefuseEveryWrite) {
  const TAdminCredentials unusable[] = {
      {"admin", "s3cret pass"},                        // the password in clear
      {"admin", "$1$skiffsal$wWWdb4dBjZbJj7qfrxh6k/"}, // MD5, not SHA-512
      {"admin", AdminHash.substr(0, AdminHash.size() - 1)},
      {"", AdminHash},
      {"admin", ""},
  };
  // The request carries a valid user and password in each round, so the refusal comes from the
  // setting alone. The answer is 403 without a challenge, since no password could succeed.
  for (const TAdminCredentials &credentials : unusable) {
    SCOPED_TRACE(credentials.User + " " + credentials.PasswordHash);
    EXPECT_FALSE(credentials.Usable());
    FPublisher.SetAdminCredentials(credentials);
    TReply reply = Send(AddP2, "localhost:5101", "127.0.0.1", "Basic YWRtaW46czNjcmV0IHBhc3M=");
    EXPECT_EQ(reply.Status, 403);
    EXPECT_EQ(reply.Content, Forbidden);
    // The default file is not written either, although the client is loopback: a setting that
    // cannot be used does not fall back to the rule for no credentials.
    EXPECT_FALSE(std::filesystem::exists(FIni));
  }
  // The counterpart to the loop: the full hash with a user name is accepted, so the refusals above
  // are due to what was altered in each entry.
  EXPECT_TRUE((TAdminCredentials{"admin", AdminHash}.Usable()));
}

// Names and addresses must be UTF-8 an XML document can carry, of bounded length, and an
// interface holds a bounded number of ports; past that the error page, the file untouched.
TEST_F(WSDLPublishTest, WhatTheFileTakesIsBounded) {
  Get("/wsdl");
  const std::string errorHead = "<html><head></head><style type=\"text/css\"><!--\r\n" +
                                StyleWithoutMargins + "--></style>\r\n<body><h1>Error: ";
  const std::string longText(MaxAdminTextLength + 1, 'a');
  const struct {
    std::string target;
    std::string message;
  } cases[] = {
      {"/wsdl/admin/IWSDLPublish?PortName=Zo%EB&address=x&COMMAND_ADD=Add",
       "Port name is not UTF-8 text"},
      {"/wsdl/admin/IWSDLPublish?PortName=Zo%EB&COMMAND_REMOVE=Remove",
       "Port name is not UTF-8 text"},
      {"/wsdl/admin/IWSDLPublish?PortName=P&address=%C3%28&COMMAND_ADD=Add",
       "Address is not UTF-8 text"},
      {"/wsdl/admin/IWSDLPublish?PortName=P&address=%ED%A0%80&COMMAND_ADD=Add", // a surrogate
       "Address is not UTF-8 text"},
      {"/wsdl/admin/IWSDLPublish?PortName=P%01&address=x&COMMAND_ADD=Add",
       "Port name holds a character XML does not allow"},
      {"/wsdl/admin/IWSDLPublish?PortName=P&address=%EF%BF%BF&COMMAND_ADD=Add",
       "Address holds a character XML does not allow"},
      {"/wsdl/admin/IWSDLPublish?PortName=" + longText + "&address=x&COMMAND_ADD=Add",
       "Port name is longer than 2048 bytes"},
      {"/wsdl/admin/IWSDLPublish?PortName=P&address=" + longText + "&COMMAND_ADD=Add",
       "Address is longer than 2048 bytes"},
      {"/wsdl/admin/" + longText + "?PortName=P&address=x&COMMAND_ADD=Add",
       "Interface name is longer than 2048 bytes"},
  };
  const std::string before = FileText();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target.substr(0, 80));
    TReply reply = Get(c.target);
    EXPECT_EQ(reply.Content, errorHead + c.message + "/Exception</h1></body></html>");
    EXPECT_EQ(FileText(), before);
  }

  // Exactly at the length limit is fine.
  const std::string longest(MaxAdminTextLength, 'b');
  Get("/wsdl/admin/IWSDLPublish?PortName=" + longest + "&address=" + longest + "&COMMAND_ADD=Add");
  EXPECT_NE(FileText().find(longest + "=" + longest + "\n"), std::string::npos);
  // With the default port, the interface is full at P62.
  for (std::size_t i = 1; i + 1 < MaxPortsPerInterface; ++i)
    Get("/wsdl/admin/IWSDLPublish?PortName=P" + std::to_string(i) + "&address=a&COMMAND_ADD=Add");
  const std::string full = FileText();
  TReply reply = Get("/wsdl/admin/IWSDLPublish?PortName=One+more&address=a&COMMAND_ADD=Add");
  EXPECT_EQ(reply.Content, errorHead +
                               "Interface IWSDLPublish already has 64 ports/Exception</h1></body>"
                               "</html>");
  EXPECT_EQ(FileText(), full);
  // A full interface still takes a new address for a port it has, and gives ports up.
  Get("/wsdl/admin/iwsdlpublish?PortName=p1&address=changed&COMMAND_ADD=Add");
  EXPECT_NE(FileText().find("P1=changed\n"), std::string::npos);
  Get("/wsdl/admin/IWSDLPublish?PortName=P1&COMMAND_REMOVE=Remove");
  Get("/wsdl/admin/IWSDLPublish?PortName=One+more&address=a&COMMAND_ADD=Add");
  EXPECT_NE(FileText().find("One more=a\n"), std::string::npos);
}

// Non-ASCII names and addresses arrive as UTF-8 and go out as the same characters.
TEST_F(WSDLPublishTest, UTF8PortsAreStoredShownPublishedAndRemoved) {
  // The percent-encoded bytes are UTF-8: %C3%AB is one character of two bytes and %E6%97%A5 one of
  // three. The file, the page and the WSDL must contain these same bytes and no character
  // references.
  Get("/wsdl/admin/IWSDLPublish?PortName=Zo%C3%AB&address=http%3A%2F%2Fh%2F%E6%97%A5&"
      "COMMAND_ADD=Add");
  EXPECT_NE(FileText().find("Zo\xC3\xAB=http://h/\xE6\x97\xA5\n"), std::string::npos);
  EXPECT_NE(
      Get("/wsdl/admin/IWSDLPublish").Content.find(PortRow("Zo\xC3\xAB", "http://h/\xE6\x97\xA5")),
      std::string::npos);
  EXPECT_NE(Get("/wsdl/IWSDLPublish")
                .Content.find("<port name=\"Zo\xC3\xAB\" binding=\"tns:IWSDLPublishbinding\">\r\n"
                              "      <soap:address location=\"http://h/\xE6\x97\xA5\"/>"),
            std::string::npos);
  // Removal works with a different case in the ASCII letters; the other character is sent
  // unchanged.
  Get("/wsdl/admin/IWSDLPublish?PortName=zo%C3%AB&COMMAND_REMOVE=Remove");
  EXPECT_EQ(FileText().find("Zo\xC3\xAB"), std::string::npos);
}

// The Host header goes into links and into the form's address, so its quote and angle bracket must
// be escaped there or they would end the attribute.
TEST_F(WSDLPublishTest, RequestTextIsEscapedInPages) {
  TReply reply = Get("/wsdl", "a\"b<c:5101");
  EXPECT_NE(reply.Content.find("<a href=\"http://a&quot;b&lt;c:5101/wsdl/IWSDLPublish\">"),
            std::string::npos)
      << reply.Content;
  EXPECT_NE(reply.Content.find("ACTION=\"http://a&quot;b&lt;c:5101/wsdl/admin\" "),
            std::string::npos);
  // Searches the whole page for the raw text, so a place that the two checks above do not name is
  // covered too.
  EXPECT_EQ(reply.Content.find("a\"b<c"), std::string::npos);
}

// Six threads add five ports each through full requests, and all 30 must be in the file. This
// covers the way from request to file, where the store's own test covers just the update.
TEST_F(WSDLPublishTest, ConcurrentAddsAreAllKept) {
  // Creates the file before the threads start, so they compete over updates alone and not over the
  // first write of the defaults.
  Get("/wsdl");
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 5; ++i)
        Get("/wsdl/admin/IWSDLPublish?PortName=T" + std::to_string(t) + "_" + std::to_string(i) +
            "&address=x&COMMAND_ADD=Add");
    });
  for (std::thread &thread : threads)
    thread.join();
  const std::string text = FileText();
  for (int t = 0; t < 6; ++t)
    for (int i = 0; i < 5; ++i)
      EXPECT_NE(text.find("T" + std::to_string(t) + "_" + std::to_string(i) + "=x\n"),
                std::string::npos);
}

TEST_F(WSDLPublishTest, SoapOperations) {
  // The object is called directly, without a request, so there is no host from which ports and
  // addresses could be taken.
  TRef<TWSDLPublish> publish = TRef<TWSDLPublish>::Adopt(new TWSDLPublish());
  // Every registered interface, with a class or without, in registration order.
  TWideStringDynArray intfs = publish->GetPortTypeList();
  std::vector<std::u16string> names(intfs.begin(), intfs.end());
  auto at = [&](const char16_t *name) { return std::find(names.begin(), names.end(), name); };
  EXPECT_NE(at(u"InquireSoap"), names.end());
  // InquireSoap is on this list although the HTML listing leaves it out, as it has no class. The
  // order is that of registration, whereas the listing puts the publisher last.
  EXPECT_LT(at(u"InquireSoap"), at(u"IWSDLPublish"));
  EXPECT_LT(at(u"IWSDLPublish"), at(u"IMyInterface"));
  TWideStringDynArray namespaces = publish->GetTypeSystemsList();
  ASSERT_GE(namespaces.size(), 2u);
  EXPECT_EQ(namespaces[0], u"http://www.w3.org/2001/XMLSchema");
  // Compares each pair once: several types share a namespace, but it may be listed just one time.
  for (std::size_t i = 0; i < namespaces.size(); ++i)
    for (std::size_t j = i + 1; j < namespaces.size(); ++j)
      EXPECT_NE(namespaces[i], namespaces[j]);

  // Without target namespace and ports: the placeholder namespace and a service without port.
  std::string wsdl = Utf16ToUtf8(publish->GetWSDLForPortType(u"iwsdlpublish"));
  EXPECT_NE(wsdl.find("targetNamespace=\"http://skiff.example.org/\" "
                      "xmlns:tns=\"http://skiff.example.org/\""),
            std::string::npos);
  EXPECT_TRUE(wsdl.ends_with("  <service name=\"IWSDLPublishservice\"/>\r\n</definitions>"));
  // An unknown name gives an empty text here, where the HTTP side makes an error page.
  EXPECT_EQ(publish->GetWSDLForPortType(u"NoSuch"), u"");

  // The hook can supply the document itself. It sets the text for any name but reports it as
  // handled for "Mine" alone, and this is how a name that is not registered gets an answer.
  publish->OnBeforePublishingWSDL = [](const std::u16string &name, std::u16string &text,
                                       bool &handled) {
    handled = name == u"Mine";
    text = u"custom";
  };
  EXPECT_EQ(publish->GetWSDLForPortType(u"Mine"), u"custom");

  const std::string xsd =
      Utf16ToUtf8(publish->GetXSDForTypeSystem(u"http://skiff.example.org/namespaces/Types"));
  // TWideStringDynArray belongs to the same namespace, so the reference to it uses ns1, the prefix
  // that the schema declares for itself.
  EXPECT_NE(xsd.find("  <xs:complexType name=\"TWSDLSOAPPort\">\r\n"
                     "    <xs:sequence>\r\n"
                     "      <xs:element name=\"PortName\" type=\"xs:string\"/>\r\n"
                     "      <xs:element name=\"Addresses\" type=\"ns1:TWideStringDynArray\"/>\r\n"
                     "    </xs:sequence>\r\n"
                     "  </xs:complexType>\r\n"),
            std::string::npos)
      << xsd;
  EXPECT_EQ(publish->GetXSDForTypeSystem(u"urn:none"), u"");
}

// Runs over whatever is registered in this process, including interfaces added by other tests, so
// it also covers kinds of parameters that the exact comparisons do not.
TEST_F(WSDLPublishTest, EveryRegisteredInterfaceGivesAWellFormedDocument) {
  TRef<TWSDLPublish> publish = TRef<TWSDLPublish>::Adopt(new TWSDLPublish());
  for (const std::u16string &name : publish->GetPortTypeList()) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    const std::string text = Utf16ToUtf8(publish->GetWSDLForPortType(name));
    pugi::xml_document doc;
    // Asserted because a text that does not parse leaves no tree for the checks that follow.
    ASSERT_TRUE(doc.load_string(text.c_str())) << text;
    pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "definitions");
    // The name of the document is the interface name plus "service", in the registered spelling.
    EXPECT_EQ(root.attribute("name").as_string(), Utf16ToUtf8(name) + "service");
    // Every qualified name in a type, message, base or binding attribute has its prefix
    // declared on the root (a MIME part's type is a media type, not a name).
    for (pugi::xpath_node ref : doc.select_nodes(
             "//*[local-name() != 'content']/@type | //@message | //@base | //@binding")) {
      std::string value = ref.attribute().value();
      std::size_t colon = value.find(':');
      // Asserted before the split below. A reference without a prefix would otherwise pass its
      // whole text on as the prefix.
      ASSERT_NE(colon, std::string::npos) << value;
      // For a value such as tns:Ping1Request this looks for xmlns:tns on the root. An attribute
      // that is missing converts to false in pugixml.
      EXPECT_TRUE(root.attribute(("xmlns:" + value.substr(0, colon)).c_str())) << value;
    }
  }
}
