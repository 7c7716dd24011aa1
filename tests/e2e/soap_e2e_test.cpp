// SOAP calls over HTTP against the built server, with raw bytes on loopback connections.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/server_fixture.h"
#include "support/loopback_client.h"

namespace skiff::test {
namespace {

// Drives a running server over loopback HTTP and checks its replies, in several places byte for
// byte. Envelope and the helpers built on it make the request bodies; Post frames one, sends it
// through Exchange and gives the raw bytes to Parse, which yields a THttpReply to inspect.
// SoapE2ETest starts a server for each test, so the stored value lasts for one test and the steps
// inside a test depend on their order. Two kinds of failure are kept apart: one before the call is
// bound to a service gives status 500 with the FixedFault bytes, while a fault of the call itself
// gives 200 unless the FaultStatus setting says otherwise.
const std::string Namespace = "urn:uIntf-IMyInterface";

// The inner text is pasted in as it is, neither escaped nor checked, so a test can send broken XML
// on purpose. GetValue replies are expected to open with the same declarations in the same order,
// but tests spell those out again rather than reuse this helper.
std::string Envelope(const std::string &inner) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
         "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Built during static initialization from Namespace, so it has to stay below it: globals of one
// source file are initialized from top to bottom, and moved above it this would read a string that
// is not yet constructed.
const std::string GetValueCall = Envelope("<NS1:GetValue xmlns:NS1=\"" + Namespace + "\"/>");

// The value goes in as raw XML. Callers escape it themselves, for example &amp; for an ampersand,
// or leave it raw to send CDATA, character references or forbidden bytes.
std::string SetValueCall(const std::string &value) {
  return Envelope("<NS1:SetValue xmlns:NS1=\"" + Namespace + "\"><aValue xsi:type=\"xsd:string\">" +
                  value + "</aValue></NS1:SetValue>");
}

// The defaults mean failure: when Parse cannot recognize a reply it returns this object untouched,
// and Status 0 then fails whatever status the test expects.
struct THttpReply {
  int Status = 0;
  std::string Head; // status line and header lines
  std::string Body;
  bool Complete = false; // a status line came and the server closed

  // Returns the value of the first header with this name, matched in exact letter case. An absent
  // header and an empty one both give an empty string. The leading CR LF in the key ties the match
  // to the start of a line, so the name cannot match inside another header's value.
  std::string Header(const std::string &name) const {
    const std::string key = "\r\n" + name + ": ";
    const std::size_t at = Head.find(key);
    if (at == std::string::npos)
      return "";
    const std::size_t from = at + key.size();
    // The search for the line end succeeds even for the last header, because Parse leaves that
    // header's CR LF in Head.
    return Head.substr(from, Head.find("\r\n", from) - from);
  }
};

// Splits the raw bytes at the first blank line. Without the HTTP/1.1 prefix or without a blank
// line the default reply comes back.
THttpReply Parse(const TRawReply &raw) {
  THttpReply reply;
  const std::size_t headEnd = raw.Bytes.find("\r\n\r\n");
  // rfind with position 0 can match only at the very start, so it works as a prefix test.
  if (raw.Bytes.rfind("HTTP/1.1 ", 0) != 0 || headEnd == std::string::npos)
    return reply;
  // The prefix "HTTP/1.1 " is 9 characters long, so the three status digits are at offsets 9 to
  // 11.
  reply.Status = std::stoi(raw.Bytes.substr(9, 3));
  // Adding 2 keeps the first CR LF of the blank line, which Header needs to find the end of the
  // last header. The body starts 4 bytes after headEnd, past both.
  reply.Head = raw.Bytes.substr(0, headEnd + 2);
  reply.Body = raw.Bytes.substr(headEnd + 4);
  reply.Complete = raw.Closed;
  return reply;
}

// One POST; `headers` are complete lines without their CR LF.
THttpReply Post(int port, const std::string &path, const std::vector<std::string> &headers,
                const std::string &body, const std::string &contentType = "text/xml") {
  // Content-Type has its own parameter and is written before the extra headers, so passing it in
  // headers as well would send it twice.
  std::string request =
      "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + contentType + "\r\n";
  for (const std::string &h : headers)
    request += h + "\r\n";
  // The length counts bytes, not characters: an e with an acute accent is two bytes in UTF-8 and
  // adds 2. Connection: close asks the server to end the connection after its reply, which is what
  // Complete reports.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  request += body;
  return Parse(Exchange(port, request));
}

// Gives a whole header line with the quotes around the value, for example SOAPAction:
// "urn:uIntf-IMyInterface#GetValue", ready for the headers argument of Post.
std::string Action(const std::string &method) {
  return "SOAPAction: \"" + Namespace + "#" + method + "\"";
}

// The text of the result element of a GetValue response.
std::string ReturnedValue(const THttpReply &reply) {
  // The name is matched without its closing bracket because the element carries an xsi:type
  // attribute. When there is no such element the body is returned inside a message, so the
  // caller's comparison fails and shows what came instead.
  const std::size_t open = reply.Body.find("<return");
  if (open == std::string::npos)
    return "(no return element in: " + reply.Body + ")";
  const std::size_t start = reply.Body.find('>', open) + 1;
  // start is one past the closing bracket, so start - 2 is the character before that bracket. A
  // slash there means a self-closed element, which has no end tag to search for and stands for an
  // empty value.
  if (reply.Body[start - 2] == '/')
    return "";
  // The text stays as it was on the wire: a stored < comes back as &lt;, so expected values have
  // to be written in escaped form.
  return reply.Body.substr(start, reply.Body.find("</return>", start) - start);
}

// The complete body sent when a request fails before any method is called. The odd spaces and the
// single quotes around UTF-8 belong to the expected bytes, since tests compare the whole body. The
// fault string is not escaped here, so callers pass it already escaped.
std::string FixedFault(const std::string &faultString) {
  return "<?xml version=\"1.0\" encoding='UTF-8'?> <SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" ><SOAP-ENV:Body> "
         "<SOAP-ENV:Fault> <faultcode>SOAP-ENV:Server</faultcode><faultstring>" +
         faultString + "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// GoogleTest builds a new fixture object for each test, so each one gets its own server process
// and no stored value passes from one test to the next.
class SoapE2ETest : public ::testing::Test {
protected:
  // A fatal failure here skips the test body, but TearDown still runs.
  void SetUp() override { ASSERT_TRUE(FServer.Start()) << FServer.Stderr(); }
  // Every test of this fixture also requires Stop to return 0, so a server that ends badly fails
  // the test even when its replies were right.
  void TearDown() override { EXPECT_EQ(FServer.Stop(), 0) << FServer.Stderr(); }

  // Reads the value over a new connection. The status check is not fatal: on a bad reply the
  // caller still gets ReturnedValue's message, and its own comparison fails too.
  std::string GetValue() {
    THttpReply reply = Post(Port(), "/soap/IMyInterface", {Action("GetValue")}, GetValueCall);
    EXPECT_EQ(reply.Status, 200) << reply.Body;
    return ReturnedValue(reply);
  }
  int Port() const { return FServer.Port(); }

  TServerProcess FServer;
};

TEST_F(SoapE2ETest, SetValueIsSeenByGetValueOnAnotherConnection) {
  EXPECT_EQ(GetValue(), ""); // a fresh process starts empty

  THttpReply set = Post(Port(), "/soap/IMyInterface", {Action("SetValue")},
                        SetValueCall("caf\xC3\xA9 &amp; cr\xC3\xA8me"));
  EXPECT_EQ(set.Status, 200);
  EXPECT_EQ(set.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_TRUE(set.Complete);
  EXPECT_NE(set.Body.find("SetValueResponse"), std::string::npos) << set.Body;

  THttpReply get = Post(Port(), "/soap/IMyInterface", {Action("GetValue")}, GetValueCall);
  EXPECT_EQ(get.Status, 200);
  EXPECT_EQ(get.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(get.Header("Content-Length"), std::to_string(get.Body.size()));
  EXPECT_EQ(
      get.Body,
      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
      "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
      "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:GetValueResponse "
      "xmlns:NS1=\"urn:uIntf-IMyInterface\"><return xsi:type=\"xsd:string\">caf\xC3\xA9 &amp; "
      "cr\xC3\xA8me</return></NS1:GetValueResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");

  Post(Port(), "/soap/IMyInterface", {Action("SetValue")}, SetValueCall(""));
  EXPECT_EQ(GetValue(), "");
}

// Each row binds SetValue to the interface in another way. Rows 1 and 2 have a path that names no
// interface, so the action decides, with or without quotes. In row 3 the action is an empty pair
// of quotes and in row 4 it is missing, so the path decides, in any letter case. Row 5 gives the
// action under the header name HTTP_SOAPACTION.
TEST_F(SoapE2ETest, TheInterfaceComesFromTheActionOrElseFromThePath) {
  const struct {
    const char *path;
    std::vector<std::string> headers;
  } cases[] = {
      {"/soap/anything", {"SOAPAction: \"urn:uIntf-IMyInterface#SetValue\""}},
      {"/", {"SOAPAction: urn:uIntf-IMyInterface#SetValue"}},
      {"/soap/IMyInterface", {"SOAPAction: \"\""}},
      {"/soap/imyinterface", {}},
      {"/soap/other", {"HTTP_SOAPACTION: \"urn:uIntf-IMyInterface#SetValue\""}},
  };
  int round = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    // Each round stores a new value, "bound 1" to "bound 5", so the read that follows cannot pass
    // on what an earlier row left behind.
    const std::string value = "bound " + std::to_string(++round);
    THttpReply set = Post(Port(), c.path, c.headers, SetValueCall(value));
    EXPECT_EQ(set.Status, 200) << set.Body;
    EXPECT_EQ(GetValue(), value);
  }
}

TEST_F(SoapE2ETest, UnresolvedCallsGetTheFixedFaultWithStatus500) {
  const struct {
    const char *path;
    std::string header;
    const char *faultString;
  } cases[] = {
      {"/soap/IMyInterface", "SOAPAction: \"urn:Unknown-Service#GetValue\"",
       "No interface  registered for soap action '\"urn:Unknown-Service#GetValue\"'"},
      {"/soap/IMyInterface", "SOAPAction: \"urn:uintf-imyinterface#GetValue\"",
       "No interface  registered for soap action '\"urn:uintf-imyinterface#GetValue\"'"},
      {"/soap/IMyInterface", "SOAPAction: \"urn:<b>&amp;#X\"",
       "No interface  registered for soap action '\"urn:&lt;b&gt;&amp;amp;#X\"'"},
      {"/wsdl", "SOAPAction: \"\"", "No interface  registered for URL '/wsdl'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.faultString);
    THttpReply reply = Post(Port(), c.path, {c.header}, GetValueCall);
    EXPECT_EQ(reply.Status, 500);
    EXPECT_EQ(reply.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(reply.Body, FixedFault(c.faultString));
  }
  EXPECT_EQ(Post(Port(), "/soap/InquireSoap", {}, GetValueCall).Body,
            FixedFault("No invokable class registered that implements interface "
                       "uInquire.InquireSoap of (soap action/path) /soap/InquireSoap"));

  // A POST under /wsdl is a SOAP call too, bound by its path.
  THttpReply underWsdl = Post(Port(), "/wsdl/IMyInterface", {}, GetValueCall);
  EXPECT_EQ(underWsdl.Status, 200);
  EXPECT_NE(underWsdl.Body.find("GetValueResponse"), std::string::npos) << underWsdl.Body;
}

// What a client sends as text arrives as text: CDATA sections are text, and text XML cannot hold
// is refused before it can reach a value that every later answer would carry.
TEST_F(SoapE2ETest, ValuesAreTextAndEveryAnswerStaysWellFormed) {
  // The middle row joins plain text, CDATA, an entity and an empty CDATA section into one value,
  // a<b>c&, which GetValue then escapes. The last row must stay last, because the refusals below
  // expect its value AB&lt; to be still stored.
  const struct {
    const char *sent;
    const char *stored; // as GetValue returns it
  } texts[] = {
      {"<![CDATA[<x>1</x>]]>", "&lt;x&gt;1&lt;/x&gt;"},
      {"a<![CDATA[<b>]]>c&amp;<![CDATA[]]>", "a&lt;b&gt;c&amp;"},
      {"&#x41;&#66;&lt;", "AB&lt;"},
  };
  for (const auto &t : texts) {
    SCOPED_TRACE(t.sent);
    THttpReply set = Post(Port(), "/soap/IMyInterface", {Action("SetValue")}, SetValueCall(t.sent));
    EXPECT_EQ(set.Status, 200);
    EXPECT_NE(set.Body.find("SetValueResponse"), std::string::npos) << set.Body;
    EXPECT_EQ(GetValue(), t.stored);
  }

  // The rows cover character references, a raw control byte, an undeclared entity and a surrogate
  // code point. In "a\x02z" the escape ends before z because z is not a hex digit; with a letter
  // from a to f there, the compiler would take it into the escape.
  const struct {
    std::string sent;
    const char *faultString;
  } refused[] = {
      {"&#x1;", "XML document is not well-formed: character U+0001 is not allowed"},
      {"&#xFFFE;", "XML document is not well-formed: character U+FFFE is not allowed"},
      {"a\x02z", "XML document is not well-formed: character U+0002 is not allowed"},
      {"&lol9;", "XML document is not well-formed: reference to undeclared entity '&amp;lol9;'"},
      {"&#xD800;", "XML document is not well-formed: character U+D800 is not allowed"},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.faultString);
    THttpReply set = Post(Port(), "/soap/IMyInterface", {Action("SetValue")}, SetValueCall(r.sent));
    // The action has already bound the interface when the XML is found to be bad, so this is a
    // fault of the call with status 200, not the fixed fault with 500.
    EXPECT_EQ(set.Status, 200);
    EXPECT_NE(set.Body.find("<faultcode>SOAP-ENV:Server</faultcode><faultstring>" +
                            std::string(r.faultString) + "</faultstring>"),
              std::string::npos)
        << set.Body;
    EXPECT_EQ(GetValue(), "AB&lt;"); // the last value that was accepted
  }
}

// Control characters a client puts into the path or the action are replaced in the fixed fault,
// and a huge name echoed in a fault string is cut.
TEST_F(SoapE2ETest, EchoedClientTextIsMadeSafeAndCut) {
  // %01 in the path is decoded to the character U+0001, which XML 1.0 does not allow. The reply
  // has U+FFFD in its place, the bytes EF BF BD, and the x after it is kept.
  THttpReply byPath = Post(Port(), "/soap/I%01x", {}, GetValueCall);
  EXPECT_EQ(byPath.Status, 500);
  EXPECT_EQ(byPath.Body, FixedFault("No interface  registered for URL '/soap/I\xEF\xBF\xBDx'"));

  // The message is 17 bytes before the name, 100000 for the name and 42 after it, 100059 in all.
  // The first 1024 bytes are therefore the 17 and 1007 letters M, followed by "... (cut from
  // 100059 bytes)".
  const std::string name(100000, 'M');
  THttpReply huge = Post(Port(), "/soap/IMyInterface", {},
                         Envelope("<NS1:" + name + " xmlns:NS1=\"" + Namespace + "\"/>"));
  EXPECT_EQ(huge.Status, 200);
  const std::string message =
      "No method named '" + name + "' is supported by interface 'IMyInterface'";
  const std::string want = "<faultstring>" + message.substr(0, 1024) + "... (cut from " +
                           std::to_string(message.size()) + " bytes)</faultstring>";
  EXPECT_NE(huge.Body.find(want), std::string::npos) << huge.Body.substr(0, 2000);
  // The cut message takes a little over 1024 bytes, so this limit leaves room for the envelope but
  // not for a second, uncut copy of the name elsewhere in the reply.
  EXPECT_LT(huge.Body.size(), 2000u);
}

// Request bytes that are not UTF-8 reach replies only as U+FFFD: each reply stays a document
// an XML (or HTML) reader takes.
TEST_F(SoapE2ETest, RequestBytesThatAreNotUtf8BecomeReplacementCharacters) {
  const std::string call = "<NS1:GetValue xmlns:NS1=\"" + Namespace + "\"/>";
  const struct {
    const char *what;
    THttpReply reply;
    int status;
    std::string text;
  } cases[] = {
      {"action", Post(Port(), "/soap", {"SOAPAction: \"urn:\xFF\""}, Envelope(call)), 500,
       "<faultstring>No interface  registered for soap action '\"urn:\xEF\xBF\xBD\"'"},
      {"path", Post(Port(), "/soap/I%E9", {}, Envelope(call)), 500,
       "<faultstring>No interface  registered for URL '/soap/I\xEF\xBF\xBD'"},
      {"declared encoding",
       Post(Port(), "/soap/IMyInterface", {}, "<?xml version=\"1.0\" encoding=\"\xFF\"?><a/>"), 200,
       "<faultstring>XML encoding '\xEF\xBF\xBD' is not supported"},
      {"method name",
       Post(Port(), "/soap/IMyInterface", {},
            Envelope("<NS1:Get\xFFValue xmlns:NS1=\"" + Namespace + "\"/>")),
       200, "<faultstring>No method named 'Get\xEF\xBF\xBDValue' is supported"},
      {"a truncated sequence in a header name",
       Post(Port(), "/soap/IMyInterface", {},
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<SOAP-ENV:Header><h\xC3 xmlns=\"urn:x\" SOAP-ENV:mustUnderstand=\"1\"/>"
            "</SOAP-ENV:Header><SOAP-ENV:Body>" +
                call + "</SOAP-ENV:Body></SOAP-ENV:Envelope>"),
       200, "<faultstring>Soap header h\xEF\xBF\xBD with attribute"},
      {"publisher page", Parse(Exchange(Port(), "GET /wsdl/I%E9 HTTP/1.1\r\nHost: x\r\n\r\n")), 200,
       "Interface I\xEF\xBF\xBD not found"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.reply.Status, c.status);
    EXPECT_NE(c.reply.Body.find(c.text), std::string::npos) << c.reply.Body;
    EXPECT_EQ(c.reply.Body.find_first_of("\xFF\xE9"), std::string::npos) << c.reply.Body;
  }
}

TEST_F(SoapE2ETest, FaultsOfTheCallAreAnsweredWithStatus200) {
  const struct {
    const char *name;
    std::string body;
  } cases[] = {
      {"not XML", "this is not XML at all"},
      {"truncated envelope", GetValueCall.substr(0, GetValueCall.size() / 2)},
      {"unknown method", Envelope("<NS1:NoSuchMethod xmlns:NS1=\"" + Namespace + "\"/>")},
      {"empty body", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    THttpReply reply = Post(Port(), "/soap/IMyInterface", {Action("GetValue")}, c.body);
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_NE(reply.Body.find("<faultcode>"), std::string::npos) << reply.Body;
    EXPECT_NE(reply.Body.find("<faultstring>"), std::string::npos) << reply.Body;
  }
}

// Wraps an envelope as the root part and adds a second part with control bytes, which would be
// refused if the whole body were read as XML. The boundary is fixed, so callers have to name
// MIME_boundary in the content type they pass to Post.
std::string Multipart(const std::string &envelope) {
  return "\r\n--MIME_boundary\r\n"
         "Content-Type: text/xml\r\n"
         "Content-ID: <root@client>\r\n"
         "\r\n" +
         envelope +
         "\r\n--MIME_boundary\r\n"
         "Content-Type: application/octet-stream\r\n"
         "Content-ID: <part1@client>\r\n"
         "\r\n"
         "\x01\x02 binary part\r\n"
         "--MIME_boundary--\r\n";
}

TEST_F(SoapE2ETest, AMultipartRequestCallsThroughItsRootPart) {
  THttpReply set = Post(Port(), "/soap/IMyInterface", {Action("SetValue")},
                        Multipart(SetValueCall("from a multipart request")),
                        "multipart/related; boundary=MIME_boundary; type=\"text/xml\"; "
                        "start=\"<root@client>\"");
  EXPECT_EQ(set.Status, 200) << set.Body;
  EXPECT_EQ(set.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_NE(set.Body.find("SetValueResponse"), std::string::npos) << set.Body;
  EXPECT_EQ(GetValue(), "from a multipart request");

  // Another spelling of the content type is not multipart: the whole body is read as XML.
  THttpReply other =
      Post(Port(), "/soap/IMyInterface", {Action("SetValue")}, Multipart(SetValueCall("never set")),
           "Multipart/Related; boundary=MIME_boundary");
  EXPECT_EQ(other.Status, 200);
  EXPECT_NE(other.Body.find("<faultcode>"), std::string::npos) << other.Body;
  EXPECT_EQ(GetValue(), "from a multipart request");

  // A call that fails before its method is known keeps the request's multipart form.
  THttpReply failed =
      Post(Port(), "/soap/IMyInterface", {Action("NoSuchMethod")},
           Multipart(Envelope("<NS1:NoSuchMethod xmlns:NS1=\"" + Namespace + "\"/>")),
           "multipart/related; boundary=MIME_boundary");
  EXPECT_EQ(failed.Status, 200);
  EXPECT_EQ(failed.Header("Content-Type"),
            "multipart/related; boundary=MIME_boundaryQ7X9532143182121; "
            "start=\"<http://skiff.example.org/rootpart.xml>\"");
  EXPECT_EQ(failed.Header("Content-Version"), "MIME-Version: 1.0");
  EXPECT_EQ(failed.Header("Content-Length"), std::to_string(failed.Body.size()));
  EXPECT_TRUE(failed.Body.starts_with("\r\n--MIME_boundaryQ7X9532143182121\r\n"
                                      "Content-Type: text/xml; charset=\"utf-8\"\r\n"
                                      "Content-ID: <http://skiff.example.org/rootpart.xml>\r\n"
                                      "Content-Location: http://skiff.example.org/rootpart.xml\r\n"
                                      "Content-Length: "))
      << failed.Body;
  EXPECT_NE(failed.Body.find("<faultcode>SOAP-ENV:Server</faultcode>"), std::string::npos);
  EXPECT_TRUE(failed.Body.ends_with("\r\n--MIME_boundaryQ7X9532143182121--")) << failed.Body;

  // A part that claims more bytes than there are.
  THttpReply broken =
      Post(Port(), "/soap/IMyInterface", {Action("SetValue")},
           "--MIME_boundary\r\nContent-Length: 99999\r\n\r\n" + SetValueCall("short"),
           "multipart/related; boundary=MIME_boundary");
  EXPECT_EQ(broken.Status, 500);
  EXPECT_EQ(broken.Body, FixedFault("Insufficient data for Content-Length"));
}

TEST_F(SoapE2ETest, ThePublisherListsAsSoapEncodedStringArrays) {
  const std::string types = "http://skiff.example.org/namespaces/Types";
  const struct {
    const char *method;
    std::string items;
  } cases[] = {
      {"GetPortTypeList",
       "string[6]\"><item>InquireSoap</item><item>IWSDLPublish</item><item>IMyInterface</item>"
       "<item>IAppServer</item><item>IAppServerSOAP</item><item>IMySOAPDM</item>"},
      {"GetTypeSystemsList", "string[3]\"><item>http://www.w3.org/2001/XMLSchema</item>"
                             "<item>http://schemas.xmlsoap.org/soap/encoding/</item><item>" +
                                 types + "</item>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.method);
    const std::string method = c.method;
    THttpReply reply = Post(Port(), "/soap/IWSDLPublish", {"SOAPAction: \"\""},
                            Envelope("<NS1:" + method + " xmlns:NS1=\"" + types + "\"/>"));
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_EQ(reply.Body,
              "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
              "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
              "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
              "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
              "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:" +
                  method + "Response xmlns:NS1=\"" + types +
                  "\"><return xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:" + c.items +
                  "</return></NS1:" + method + "Response></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  }
}

TEST_F(SoapE2ETest, ABodyShorterThanAnnouncedHarmsNoOtherClient) {
  // Works on the socket directly because Post computes a Content-Length that matches the body, and
  // this test needs one that does not.
  const int fd = ConnectLoopback(Port());
  ASSERT_GE(fd, 0);
  const std::string head = "POST /soap/IMyInterface HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                           "Content-Type: text/xml\r\n" +
                           Action("SetValue") + "\r\nContent-Length: 100000\r\n\r\n";
  // Far fewer bytes follow than the 100000 announced. Shutting down only the sending side
  // afterwards tells the server that no more will come, while its reply can still be read.
  SendAll(fd, head + SetValueCall("truncated"));
  ::shutdown(fd, SHUT_WR);
  TRawReply raw = ReadUntilClosed(fd, 10000);
  ::close(fd);
  EXPECT_TRUE(raw.Closed);
  // Closing without a reply or answering with an error both pass; what must not happen is that the
  // partial call is carried out and confirmed.
  EXPECT_EQ(raw.Bytes.find("SetValueResponse"), std::string::npos);

  Post(Port(), "/soap/IMyInterface", {Action("SetValue")}, SetValueCall("after"));
  EXPECT_EQ(GetValue(), "after");
}

TEST_F(SoapE2ETest, ParallelClientsNeverReadAValueNobodySent) {
  constexpr int Clients = 6;
  constexpr int Rounds = 15;
  // Client and round determine the value: client 2 in round 3 gives 1 + (106 + 21) % 200 = 128
  // letters c and then "-3". Letter, length and suffix vary, so a mixture of two values is very
  // unlikely to be in the set of sent ones.
  auto valueOf = [](int client, int round) {
    return std::string(static_cast<std::size_t>(1 + (client * 53 + round * 7) % 200),
                       static_cast<char>('a' + client)) +
           "-" + std::to_string(round);
  };
  // Filled completely before the first thread starts and only read afterwards, so the threads can
  // share it without a lock.
  std::set<std::string> sent;
  for (int c = 0; c < Clients; ++c)
    for (int r = 0; r < Rounds; ++r)
      sent.insert(valueOf(c, r));
  // The starting value is itself in sent, so a client that reads it does not count it as a
  // stranger.
  Post(Port(), "/soap/IMyInterface", {Action("SetValue")}, SetValueCall(valueOf(0, 0)));

  // The threads only count. The checks run on the main thread once all clients have ended.
  std::atomic<int> strangers{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  // c is captured by value because the loop goes on changing it while the threads run; the other
  // locals are shared by reference and outlive the threads through the joins below.
  for (int c = 0; c < Clients; ++c)
    clients.emplace_back([&, c] {
      for (int r = 0; r < Rounds; ++r) {
        THttpReply set =
            Post(Port(), "/soap/IMyInterface", {Action("SetValue")}, SetValueCall(valueOf(c, r)));
        // Another client may have stored its value since the set above, so the test asks only
        // whether the value was sent by somebody, not whether it is this client's own.
        THttpReply get = Post(Port(), "/soap/IMyInterface", {Action("GetValue")}, GetValueCall);
        if (set.Status != 200 || get.Status != 200)
          failures.fetch_add(1);
        else if (sent.count(ReturnedValue(get)) == 0)
          strangers.fetch_add(1);
      }
    });
  // Destroying a std::thread that was not joined ends the program, and the counters are final only
  // after the joins.
  for (std::thread &t : clients)
    t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(strangers.load(), 0);
}

TEST(SoapFaultStatusE2ETest, FaultStatusSettingChangesOnlyTheStatusOfCallFaults) {
  const struct {
    const char *ini; // appended after [Main] Port
    int callFault;
  } cases[] = {
      {"", 200},
      {"[SOAP]\nFaultStatus=200\n", 200},
      {"[soap]\nFaultStatus = 500 ; as SOAP over HTTP asks\n", 500},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ini);
    TServerProcess server(c.ini);
    ASSERT_TRUE(server.Start()) << server.Stderr();
    const THttpReply fault = Post(server.Port(), "/soap/IMyInterface", {Action("GetValue")},
                                  Envelope("<NS1:NoSuchMethod xmlns:NS1=\"" + Namespace + "\"/>"));
    EXPECT_EQ(fault.Status, c.callFault);
    EXPECT_EQ(fault.Header("Content-Type"), "text/xml; charset=\"utf-8\"");
    EXPECT_NE(fault.Body.find("<faultstring>No method named 'NoSuchMethod' is supported "
                              "by interface 'IMyInterface'</faultstring>"),
              std::string::npos)
        << fault.Body;
    // A call that works, and a failure before the call, keep their statuses.
    EXPECT_EQ(Post(server.Port(), "/soap/IMyInterface", {Action("GetValue")}, GetValueCall).Status,
              200);
    EXPECT_EQ(Post(server.Port(), "/soap/INothing", {}, GetValueCall).Status, 500);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(server.EventLog(), "");
  }
}

} // namespace
} // namespace skiff::test
