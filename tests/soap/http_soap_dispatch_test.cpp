#include "soap/http_soap_dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "registry/startup.h"
#include "services/my_soap_dm.h"
#include "soap/attachment.h"
#include "web/soap_web_module.h"
#include "wsdl/wsdl_publish.h"

namespace skiff {
namespace {

constexpr const char *FaultHead =
    "<?xml version=\"1.0\" encoding='UTF-8'?> <SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" ><SOAP-ENV:Body> "
    "<SOAP-ENV:Fault> <faultcode>SOAP-ENV:Server</faultcode><faultstring>";
constexpr const char *FaultTail =
    "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

std::string Fault(const std::string &faultString) { return FaultHead + faultString + FaultTail; }

std::string Envelope(const std::string &inner) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const std::string GetValueCall = Envelope("<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>");

std::string SetValueCall(const std::string &value) {
  return Envelope("<NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"><aValue "
                  "xsi:type=\"xsd:string\">" +
                  value + "</aValue></NS1:SetValue>");
}

TWebRequest Post(const std::string &path, std::vector<THeaderField> headers, std::string body,
                 const std::string &contentType = "text/xml") {
  headers.push_back({"Content-Type", contentType});
  return TWebRequest("POST", path, "HTTP/1.1", std::move(headers), std::move(body), 5101);
}

std::string Body(const TWebResponse &response) {
  if (TStream *stream = response.BodyStream())
    return stream->ReadAll();
  return response.Content();
}

TEST(FixedFaultDocumentTest, InsertsTheMessageEscapedAsCharacterData) {
  EXPECT_EQ(FixedFaultDocument("No Dispatcher set"),
            "<?xml version=\"1.0\" encoding='UTF-8'?> <SOAP-ENV:Envelope "
            "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" ><SOAP-ENV:Body> "
            "<SOAP-ENV:Fault> <faultcode>SOAP-ENV:Server</faultcode><faultstring>No Dispatcher "
            "set</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>");
  // Text a client sent must not be able to close the element or add markup.
  EXPECT_EQ(FixedFaultDocument("'a</faultstring><x/>&amp;\"q\"'"),
            Fault("'a&lt;/faultstring&gt;&lt;x/&gt;&amp;amp;\"q\"'"));
}

// A call target that records what the dispatcher hands it and answers as told.
class TFakeTarget : public TComponent, public IHTTPSoapDispatch, public IConverterAccess {
public:
  TFakeTarget() : TComponent("Fake") {}

  void HandleSoapRequest(std::u16string_view path, std::u16string_view soapAction,
                         std::string_view request, std::string &response,
                         TWebServiceBindingType &bindingType, TSoapDataList *attachments) override {
    Path = path;
    Action = soapAction;
    Request = request;
    BindingIn = bindingType;
    AttachmentsIn = attachments ? attachments->Count() : 0;
    if (!Raise.empty())
      throw Exception(Raise);
    response = Answer;
    if (AnswerParts) {
      AnswerParts(*attachments);
      bindingType = btMime;
    }
  }
  TOPToSoapDomConvert &Converter() const override { return FConverter; }

  std::u16string Path, Action;
  std::string Request;
  TWebServiceBindingType BindingIn = btUnknown;
  std::size_t AttachmentsIn = 0;
  std::string Raise;
  std::string Answer = "<answer/>";
  std::function<void(TSoapDataList &)> AnswerParts; // set: answer as multipart with these parts

private:
  mutable TOPToSoapDomConvert FConverter;
};

// A dispatcher wired to a fake target, as the web module wires the real one.
struct TDispatchFixture {
  TWebModule Module{"m"};
  THTTPSoapDispatcher &Dispatcher =
      Module.InsertComponent(std::make_unique<THTTPSoapDispatcher>("SOAPDispatcher"));
  TFakeTarget &Target = Module.InsertComponent(std::make_unique<TFakeTarget>());
  TDispatchFixture() {
    Target.Converter().SetOptions(TSOAPConvertOptions{soSendMultiRefObj, soTryAllSchema});
    Dispatcher.SetDispatcher(&Target);
  }
  std::unique_ptr<TWebResponse> Serve(TWebRequest request) {
    auto response = std::make_unique<TWebResponse>();
    EXPECT_TRUE(Dispatcher.ServeRequest(Module, request, *response));
    return response;
  }
};

TEST(HTTPSoapDispatcherTest, PassesActionPathAndBodyAndAnswersAsXml) {
  const struct {
    std::vector<THeaderField> headers;
    const char16_t *action;
  } cases[] = {
      {{{"SOAPAction", "\"urn:uIntf-IMyInterface#GetValue\""}},
       u"\"urn:uIntf-IMyInterface#GetValue\""},
      {{{"HTTP_SOAPACTION", "urn:fallback"}}, u"urn:fallback"},
      {{{"SOAPAction", ""}, {"HTTP_SOAPACTION", "urn:fallback"}}, u"urn:fallback"},
      {{{"SOAPAction", "urn:first"}, {"HTTP_SOAPACTION", "urn:second"}}, u"urn:first"},
      {{}, u""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.action, c.action + std::char_traits<char16_t>::length(c.action)));
    TDispatchFixture f;
    auto response = f.Serve(Post("/soap/IMyInterface", c.headers, "<request/>"));
    EXPECT_EQ(f.Target.Action, c.action);
    EXPECT_EQ(f.Target.Path, u"/soap/IMyInterface");
    EXPECT_EQ(f.Target.Request, "<request/>");
    EXPECT_EQ(f.Target.BindingIn, btSoap);
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(response->ContentType(), "text/xml");
    EXPECT_EQ(Body(*response), "<answer/>");
    EXPECT_EQ(response->ContentVersion(), "");
  }
}

TEST(HTTPSoapDispatcherTest, ItsOwnFailuresAreFixedFaultsWithStatus500) {
  TDispatchFixture f;
  f.Target.Raise = "No interface  registered for soap action '\"urn:a<b>#X\"'";
  auto response = f.Serve(Post("/", {{"SOAPAction", "\"urn:a<b>#X\""}}, "<x/>"));
  EXPECT_EQ(response->StatusCode(), 500);
  EXPECT_EQ(response->ContentType(), "text/xml");
  EXPECT_EQ(Body(*response),
            Fault("No interface  registered for soap action '\"urn:a&lt;b&gt;#X\"'"));

  // Without a target.
  TWebModule module("m");
  auto &lonely = module.InsertComponent(std::make_unique<THTTPSoapDispatcher>("SOAPDispatcher"));
  TWebRequest request = Post("/", {}, "<x/>");
  TWebResponse alone;
  EXPECT_TRUE(lonely.ServeRequest(module, request, alone));
  EXPECT_EQ(alone.StatusCode(), 500);
  EXPECT_EQ(Body(alone), Fault("No Dispatcher set"));

  // The target going away leaves the dispatcher without one.
  TDispatchFixture g;
  g.Module.FreeComponent(g.Target);
  EXPECT_EQ(g.Dispatcher.Dispatcher(), nullptr);
  EXPECT_EQ(Body(*g.Serve(Post("/", {}, "<x/>"))), Fault("No Dispatcher set"));
}

const std::string MultipartBody = "--B1\r\n"
                                  "Content-Type: text/xml\r\n"
                                  "Content-ID: <root>\r\n"
                                  "\r\n"
                                  "<root-envelope/>\r\n"
                                  "--B1\r\n"
                                  "Content-ID: <part1>\r\n"
                                  "Content-Type: application/binary\r\n"
                                  "\r\n"
                                  "bytes\r\n"
                                  "--B1--\r\n";

TEST(HTTPSoapDispatcherTest, OnlyMultipartRelatedInItsOwnSpellingIsSplit) {
  TDispatchFixture f;
  f.Serve(Post("/", {}, MultipartBody, "multipart/related; boundary=B1; type=\"text/xml\""));
  EXPECT_EQ(f.Target.Request, "<root-envelope/>\r\n");
  EXPECT_EQ(f.Target.BindingIn, btMime);
  EXPECT_EQ(f.Target.AttachmentsIn, 1u);

  TDispatchFixture g;
  g.Serve(Post("/", {}, MultipartBody, "Multipart/Related; boundary=B1"));
  EXPECT_EQ(g.Target.Request, MultipartBody);
  EXPECT_EQ(g.Target.BindingIn, btSoap);
  EXPECT_EQ(g.Target.AttachmentsIn, 0u);
}

TEST(HTTPSoapDispatcherTest, AMultipartRequestThatCannotBeReadIsAFixedFault) {
  TDispatchFixture f;
  const std::string truncated = "--B1\r\nContent-Length: 500\r\n\r\n<short/>";
  auto response = f.Serve(Post("/", {}, truncated, "multipart/related; boundary=B1"));
  EXPECT_EQ(response->StatusCode(), 500);
  EXPECT_EQ(response->ContentType(), "text/xml");
  EXPECT_EQ(Body(*response), Fault("Insufficient data for Content-Length"));
  EXPECT_EQ(f.Target.Request, ""); // never called
}

const std::string Root = "http://skiff.example.org/rootpart.xml";

TEST(HTTPSoapDispatcherTest, AMultipartAnswerCarriesItsParts) {
  TDispatchFixture f;
  f.Target.AnswerParts = [](TSoapDataList &list) {
    TSOAPAttachment attachment;
    attachment.SetSourceString("part text");
    QueueAttachment(list, attachment, "id-1");
  };
  auto response = f.Serve(Post("/", {}, "<x/>"));
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(response->ContentType(), "multipart/related; boundary=MIME_boundaryQ7X9532143182121; "
                                     "start=\"<" +
                                         Root + ">\"");
  EXPECT_EQ(response->ContentVersion(), "MIME-Version: 1.0");
  const std::string body = Body(*response);
  EXPECT_EQ(static_cast<std::int64_t>(body.size()), response->ContentLength());
  EXPECT_EQ(body, "\r\n--MIME_boundaryQ7X9532143182121\r\n"
                  "Content-Type: text/xml\r\n"
                  "Content-ID: <" +
                      Root +
                      ">\r\n"
                      "Content-Location: " +
                      Root +
                      "\r\n"
                      "Content-Length: 9\r\n"
                      "\r\n"
                      "<answer/>\r\n"
                      "\r\n--MIME_boundaryQ7X9532143182121\r\n"
                      "Content-ID: <id-1>\r\n"
                      "Content-Length: 9\r\n"
                      "Content-Type: text/plain\r\n"
                      "Content-transfer-encoding: binary\r\n"
                      "\r\n"
                      "part text"
                      "\r\n--MIME_boundaryQ7X9532143182121--");
}

TEST(HTTPSoapDispatcherTest, AFailedMultipartAnswerIsWrappedAsAPart) {
  TDispatchFixture f;
  f.Target.AnswerParts = [](TSoapDataList &list) {
    auto record = std::make_unique<TSOAPAttachmentData>();
    record->SetCacheFile("/nonexistent-skiff-dir/part");
    list.Add(std::move(record));
  };
  auto response = f.Serve(Post("/", {}, "<x/>"));
  EXPECT_EQ(response->StatusCode(), 500);
  EXPECT_EQ(response->ContentType(), "multipart/related; boundary=MIME_boundaryQ7X9532143182121; "
                                     "start=\"<" +
                                         Root + ">\"");
  EXPECT_EQ(response->ContentVersion(), "MIME-Version: 1.0");
  const std::string body = Body(*response);
  const std::string head = "--MIME_boundaryQ7X9532143182121\r\n"
                           "Content-Type: text/xml\r\n"
                           "Content-ID: <" +
                           Root +
                           ">\r\n"
                           "Content-Location: " +
                           Root + "\r\nContent-Length: ";
  ASSERT_EQ(body.substr(0, head.size()), head);
  const std::size_t lengthEnd = body.find("\r\n\r\n", head.size());
  ASSERT_NE(lengthEnd, std::string::npos);
  const std::string fault =
      body.substr(lengthEnd + 4, body.size() - lengthEnd - 4 -
                                     std::string("\r\n\r\n--"
                                                 "MIME_boundaryQ7X9532143182121--")
                                         .size());
  EXPECT_EQ(body.substr(head.size(), lengthEnd - head.size()), std::to_string(fault.size()));
  EXPECT_EQ(fault.substr(0, std::string(FaultHead).size()), FaultHead);
  EXPECT_EQ(body.substr(lengthEnd + 4 + fault.size()), "\r\n\r\n--MIME_boundaryQ7X9532143182121--");
  EXPECT_EQ(static_cast<std::int64_t>(body.size()), response->ContentLength());
}

// The real invoker behind the real module.
class HTTPSoapInvokerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    RegisterStartupServices(TStartupHooks{&RegisterWSDLPublishClasses, &RegisterMySOAPDM});
  }
  std::unique_ptr<TWebResponse> Route(TWebRequest request) {
    auto response = std::make_unique<TWebResponse>();
    EXPECT_TRUE(FModule.RouteRequest(request, *response));
    return response;
  }
  TwmSOAPHTTP FModule;
};

TEST_F(HTTPSoapInvokerTest, BindsByActionOrElseByPath) {
  const struct {
    const char *path;
    const char *action; // nullptr: no header
  } cases[] = {
      {"/soap/anything", "\"urn:uIntf-IMyInterface#SetValue\""},
      {"/soap/anything", "urn:uIntf-IMyInterface#SetValue"},
      {"/soap/anything", "urn:uIntf-IMyInterface"},
      {"/soap/IMyInterface", "\"\""},
      {"/soap/imyinterface", nullptr},
      {"/IMyInterface", ""},
  };
  int round = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + (c.action ? c.action : "(none)"));
    const std::string value = "value " + std::to_string(++round);
    std::vector<THeaderField> headers;
    if (c.action)
      headers.push_back({"SOAPAction", c.action});
    auto set = Route(Post(c.path, headers, SetValueCall(value)));
    EXPECT_EQ(set->StatusCode(), 200);
    EXPECT_EQ(set->ContentType(), "text/xml");
    EXPECT_NE(Body(*set).find("SetValueResponse"), std::string::npos) << Body(*set);
    auto get = Route(Post("/soap/IMyInterface", {}, GetValueCall));
    EXPECT_NE(Body(*get).find(">" + value + "<"), std::string::npos) << Body(*get);
  }
}

TEST_F(HTTPSoapInvokerTest, UnresolvedRequestsAreFixedFaults) {
  const struct {
    const char *path;
    const char *action;
    const char *faultString;
  } cases[] = {
      {"/soap/IMyInterface", "\"urn:nothing#X\"",
       "No interface  registered for soap action '\"urn:nothing#X\"'"},
      {"/soap/IMyInterface", "urn:uintf-imyinterface#GetValue",
       "No interface  registered for soap action 'urn:uintf-imyinterface#GetValue'"},
      {"/soap/INothing", "", "No interface  registered for URL '/soap/INothing'"},
      {"/wsdl", "\"\"", "No interface  registered for URL '/wsdl'"},
      {"/soap/InquireSoap", "",
       "No invokable class registered that implements interface uInquire.InquireSoap of (soap "
       "action/path) /soap/InquireSoap"},
      {"/x/<y>", "", "No interface  registered for URL '/x/&lt;y&gt;'"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.faultString);
    auto response = Route(Post(c.path, {{"SOAPAction", c.action}}, GetValueCall));
    EXPECT_EQ(response->StatusCode(), 500);
    EXPECT_EQ(response->ContentType(), "text/xml");
    EXPECT_EQ(Body(*response), Fault(c.faultString));
  }
}

TEST_F(HTTPSoapInvokerTest, FaultsOfTheCallItselfGoOutWithStatus200) {
  const struct {
    const char *body;
    const char *contentType;
  } cases[] = {
      {"this is not XML", "text/xml"},
      {"<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-E",
       "text/xml"},
      {"--B1\r\n\r\n<x/>\r\n--B1--", "Multipart/Related; boundary=B1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.body);
    auto response = Route(Post("/soap/IMyInterface", {}, c.body, c.contentType));
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(response->ContentType(), "text/xml");
    const std::string body = Body(*response);
    EXPECT_NE(body.find("<faultcode>"), std::string::npos) << body;
    EXPECT_EQ(body.find("encoding='UTF-8'?> <SOAP-ENV:Envelope"), std::string::npos) << body;
  }
}

} // namespace
} // namespace skiff
