#include <skiff/soap/http_soap_dispatch.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <skiff/host/registrations.h>
#include <skiff/host/soap_web_module.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_info.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/mime_handler.h>
#include <skiff/wsdl/wsdl_publish.h>

#include "support/files.h"

namespace skiff {
namespace {

// The tests compare whole documents, so the mixed quote styles and the blanks between the tags
// belong to the expected text and may not be tidied.
constexpr const char *FaultHead =
    "<?xml version=\"1.0\" encoding='UTF-8'?> <SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" ><SOAP-ENV:Body> "
    "<SOAP-ENV:Fault> <faultcode>SOAP-ENV:Server</faultcode><faultstring>";
constexpr const char *FaultTail =
    "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Does no escaping, so a caller passes the message as it should appear on the wire, for example
// a&lt;b&gt; where the exception text held a<b>.
std::string Fault(const std::string &faultString) { return FaultHead + faultString + FaultTail; }

// Inserts the inner text unchanged, so it must be well-formed XML that declares any prefix other
// than SOAP-ENV, xsd and xsi itself, as the calls below do for NS1.
std::string Envelope(const std::string &inner) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
         "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
         inner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

const std::string GetValueCall = Envelope("<NS1:GetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"/>");

// The value goes in unescaped, so it must not contain markup characters; the callers pass plain
// text such as "value 1".
std::string SetValueCall(const std::string &value) {
  return Envelope("<NS1:SetValue xmlns:NS1=\"urn:uIntf-IMyInterface\"><aValue "
                  "xsi:type=\"xsd:string\">" +
                  value + "</aValue></NS1:SetValue>");
}

// The content type is appended after the caller's headers, so a test that wants another one passes
// it as the last argument instead of adding a second Content-Type header.
TWebRequest Post(const std::string &path, std::vector<THeaderField> headers, std::string body,
                 const std::string &contentType = "text/xml") {
  headers.push_back({"Content-Type", contentType});
  return TWebRequest("POST", path, "HTTP/1.1", std::move(headers), std::move(body), 5101);
}

// An answer may lie in a stream or in the content string. The stream is asked first and the string
// is used when there is none, so tests need not know which way the dispatcher chose.
std::string Body(const TWebResponse &response) {
  if (TStream *stream = response.BodyStream())
    return stream->ReadAll();
  return response.Content();
}

// The first expectation spells the document out instead of calling Fault, so a slip in the shared
// head and tail constants cannot hide an error.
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

  void HandleSoapRequest(std::string_view path, std::string_view soapAction,
                         std::string_view request, std::string &response,
                         TWebServiceBindingType &bindingType, TSoapDataList *attachments,
                         bool *faulted, int * /*faultStatus*/,
                         std::string * /*requestBytes*/) override {
    Path = path;
    Action = soapAction;
    Request = request;
    BindingIn = bindingType;
    AttachmentsIn = attachments ? attachments->Count() : 0;
    if (!Raise.empty())
      throw Exception(Raise);
    response = Answer;
    *faulted = AnswerIsFault;
    if (AnswerParts) {
      AnswerParts(*attachments);
      bindingType = btMime;
    }
  }
  TOPToSoapDomConvert &Converter() const override { return FConverter; }

  // These hold what the last call received. They keep their initial values when the target is not
  // reached, which is how a test can tell that the dispatcher gave up earlier.
  std::string Path, Action;
  std::string Request;
  TWebServiceBindingType BindingIn = btUnknown;
  std::size_t AttachmentsIn = 0;
  // A non-empty text makes the call throw with that message, leaving the response and the fault
  // flag untouched.
  std::string Raise;
  std::string Answer = "<answer/>";
  bool AnswerIsFault = false;
  std::function<void(TSoapDataList &)> AnswerParts; // set: answer as multipart with these parts

private:
  // Mutable because the const accessor hands out a reference through which tests change the
  // options.
  mutable TOPToSoapDomConvert FConverter;
};

// A dispatcher wired to a fake target, as the web module wires the real one.
struct TDispatchFixture {
  // Declared first because the two references below are initialised from components inserted into
  // it. The module owns both components, and the references are valid until it frees them.
  TWebModule Module{"m"};
  THTTPSoapDispatcher &Dispatcher =
      Module.InsertComponent(std::make_unique<THTTPSoapDispatcher>("SOAPDispatcher"));
  TFakeTarget &Target = Module.InsertComponent(std::make_unique<TFakeTarget>());
  TDispatchFixture() {
    // Neither the UTF-8 header option nor the success-for-fault option is set, so the baseline for
    // the tests is a bare text/xml and status 500 for the dispatcher's own failures.
    Target.Converter().SetOptions(TSOAPConvertOptions{soSendMultiRefObj, soTryAllSchema});
    Dispatcher.SetDispatcher(&Target);
  }
  // The dispatcher must report the request as handled even when it answers with a fault, so this
  // check holds for the failure tests too.
  std::unique_ptr<TWebResponse> Serve(TWebRequest request) {
    auto response = std::make_unique<TWebResponse>();
    EXPECT_TRUE(Dispatcher.ServeRequest(Module, request, *response));
    return response;
  }
};

// The cases give the order of lookup: a non-empty SOAPAction wins, an empty or absent one falls
// back to HTTP_SOAPACTION, and with neither the action is empty. Quotes around the value are
// passed on, not stripped.
TEST(HTTPSoapDispatcherTest, PassesActionPathAndBodyAndAnswersAsXml) {
  const struct {
    std::vector<THeaderField> headers;
    const char *action;
  } cases[] = {
      {{{"SOAPAction", "\"urn:uIntf-IMyInterface#GetValue\""}},
       "\"urn:uIntf-IMyInterface#GetValue\""},
      {{{"HTTP_SOAPACTION", "urn:fallback"}}, "urn:fallback"},
      {{{"SOAPAction", ""}, {"HTTP_SOAPACTION", "urn:fallback"}}, "urn:fallback"},
      {{{"SOAPAction", "urn:first"}, {"HTTP_SOAPACTION", "urn:second"}}, "urn:first"},
      {{}, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.action);
    // A fresh fixture for each case keeps values recorded in an earlier round from satisfying the
    // checks.
    TDispatchFixture f;
    auto response = f.Serve(Post("/soap/IMyInterface", c.headers, "<request/>"));
    EXPECT_EQ(f.Target.Action, c.action);
    EXPECT_EQ(f.Target.Path, "/soap/IMyInterface");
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
  // The two blanks after "interface" are part of the message and must match exactly. The angle
  // brackets show that exception text is escaped on its way into the fault, while the quotes are
  // left alone.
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
  // A dispatcher without a target still claims the request and answers it with a fault, rather
  // than returning false.
  EXPECT_TRUE(lonely.ServeRequest(module, request, alone));
  EXPECT_EQ(alone.StatusCode(), 500);
  EXPECT_EQ(Body(alone), Fault("No Dispatcher set"));

  // The target going away leaves the dispatcher without one.
  TDispatchFixture g;
  // Freeing the target through its module must clear the dispatcher's pointer. After this line the
  // fixture's Target reference is dangling, so the rest of the test uses the dispatcher alone.
  g.Module.FreeComponent(g.Target);
  EXPECT_EQ(g.Dispatcher.Dispatcher(), nullptr);
  EXPECT_EQ(Body(*g.Serve(Post("/", {}, "<x/>"))), Fault("No Dispatcher set"));
}

// The configured status follows the fault flag set by the target and not the content of the body.
// The last request runs on the same fixture to show that a plain answer afterwards goes back to
// 200.
TEST(HTTPSoapDispatcherTest, FaultStatusIsTheStatusOfFaultsTheCallAnsweredWith) {
  for (int status : {200, 500}) {
    SCOPED_TRACE(status);
    TDispatchFixture f;
    f.Dispatcher.SetFaultStatus(status);
    f.Target.Answer = "<fault/>";
    f.Target.AnswerIsFault = true;
    auto fault = f.Serve(Post("/", {}, "<x/>"));
    EXPECT_EQ(fault->StatusCode(), status);
    EXPECT_EQ(Body(*fault), "<fault/>");
    f.Target.Answer = "<answer/>";
    f.Target.AnswerIsFault = false;
    EXPECT_EQ(f.Serve(Post("/", {}, "<x/>"))->StatusCode(), 200);
  }
}

// The options are set on the target's converter, yet they show in what the dispatcher sends. The
// four cases combine both options, so neither can depend on the other.
TEST(HTTPSoapDispatcherTest, ConverterOptionsChooseCharsetAndFaultStatus) {
  const struct {
    TSOAPConvertOptions options;
    const char *contentType;
    int faultStatus;
  } cases[] = {
      {{}, "text/xml", 500},
      {{soUTF8InHeader}, "text/xml; charset=\"utf-8\"", 500},
      {{soReturnSuccessForFault}, "text/xml", 200},
      {{soUTF8InHeader, soReturnSuccessForFault}, "text/xml; charset=\"utf-8\"", 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.contentType) + " " + std::to_string(c.faultStatus));
    TDispatchFixture f;
    f.Target.Converter().SetOptions(c.options);
    auto answer = f.Serve(Post("/", {}, "<x/>"));
    EXPECT_EQ(answer->StatusCode(), 200);
    EXPECT_EQ(answer->ContentType(), c.contentType);

    // With soReturnSuccessForFault even a fault the dispatcher builds itself, from an exception,
    // goes out with 200 instead of 500.
    f.Target.Raise = "failed";
    auto fault = f.Serve(Post("/", {}, "<x/>"));
    EXPECT_EQ(fault->StatusCode(), c.faultStatus);
    EXPECT_EQ(fault->ContentType(), c.contentType);
    EXPECT_EQ(Body(*fault), Fault("failed"));

    // The root part of a multipart answer names the charset the same way.
    f.Target.Raise.clear();
    f.Target.AnswerParts = [](TSoapDataList &) {};
    const std::string body = Body(*f.Serve(Post("/", {}, "<x/>")));
    // Searching with the line break and the next header name attached makes the match cover the
    // whole header value; otherwise a bare text/xml would also be found in a value that has a
    // charset behind it.
    EXPECT_NE(body.find(std::string("\r\nContent-Type: ") + c.contentType + "\r\nContent-ID: "),
              std::string::npos)
        << body;
  }
}

// Neither part states a Content-Length, so the reader has to find the end of each by the boundary.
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
  EXPECT_EQ(f.Target.Request, "<root-envelope/>");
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
  // The part promises 500 bytes but just the 8 of <short/> follow. Reading fails before the target
  // is called, and the answer is plain text/xml although the request was multipart.
  const std::string truncated = "--B1\r\nContent-Length: 500\r\n\r\n<short/>";
  auto response = f.Serve(Post("/", {}, truncated, "multipart/related; boundary=B1"));
  EXPECT_EQ(response->StatusCode(), 500);
  EXPECT_EQ(response->ContentType(), "text/xml");
  EXPECT_EQ(Body(*response), Fault("Insufficient data for Content-Length"));
  EXPECT_EQ(f.Target.Request, ""); // never called
}

// Names the root part of a multipart answer in three places: the start parameter, Content-ID and
// Content-Location.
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
  // Each boundary brings its own leading line break, so the body starts with one, and the root
  // part, which ends in a CRLF as well, is followed by two. The attachment has no CRLF of its own.
  // Both lengths are 9, for <answer/> and for "part text", and leave those line breaks out.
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
    // The file does not exist, so the call itself succeeds and the failure comes later, while the
    // answer is being put together. By then the binding is multipart, so the fault is wrapped as
    // the root part instead of going out as plain text/xml.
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
  // Unlike an ordinary multipart answer, this one starts directly with the boundary and has no
  // line break in front.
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
  // The message text is not fixed by the test, so the fault is cut out by position: it starts 4
  // bytes after the header end and stops before the closing boundary with its two line breaks. Its
  // size is then compared with the declared Content-Length.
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
  static void SetUpTestSuite() { RegisterStartupServices(); }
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
    EXPECT_EQ(set->ContentType(), "text/xml; charset=\"utf-8\"");
    EXPECT_NE(Body(*set).find("SetValueResponse"), std::string::npos) << Body(*set);
    auto get = Route(Post("/soap/IMyInterface", {}, GetValueCall));
    EXPECT_NE(Body(*get).find(">" + value + "<"), std::string::npos) << Body(*get);
  }
}

// The call may take the body and parse it where it lies only when nothing reads it after the
// call: the trace records it, and an after-dispatch hook may read it.
TEST_F(HTTPSoapInvokerTest, TheBodyIsTakenOnlyWhenNothingReadsItAfterTheCall) {
  const std::string call = SetValueCall("read where it lies");
  const auto route = [&](TwmSOAPHTTP &module) {
    TWebRequest request = Post("/soap/IMyInterface", {}, call);
    TWebResponse response;
    EXPECT_TRUE(module.RouteRequest(request, response));
    EXPECT_NE(Body(response).find("SetValueResponse"), std::string::npos) << Body(response);
    return request.Content();
  };
  EXPECT_EQ(route(FModule), "");

  std::string hookSaw;
  FModule.SetAfterDispatch([&](TWebDispatcher &, TWebRequest &request, TWebResponse &, bool &) {
    hookSaw = request.Content();
  });
  EXPECT_EQ(route(FModule), call);
  EXPECT_EQ(hookSaw, call);

  test::TTempDir dir{"skiff-trace"};
  TSOAPWebModuleSettings traced;
  traced.Trace.Enabled = true;
  traced.Trace.FileName = (dir / "trace.log").string();
  {
    TwmSOAPHTTP module(traced);
    EXPECT_EQ(route(module), call);
  }
  EXPECT_NE(test::ReadFile(dir / "trace.log").find("read where it lies"), std::string::npos);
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
    EXPECT_EQ(response->ContentType(), "text/xml; charset=\"utf-8\"");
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
    EXPECT_EQ(response->ContentType(), "text/xml; charset=\"utf-8\"");
    const std::string body = Body(*response);
    EXPECT_NE(body.find("<faultcode>"), std::string::npos) << body;
    EXPECT_EQ(body.find("encoding='UTF-8'?> <SOAP-ENV:Envelope"), std::string::npos) << body;
  }
}

} // namespace

// An interface with attachment parameters and results, so the whole multipart road is taken.
struct IAttachTest : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{A31BB7EB-CB4B-4F97-8AEB-6BB48EF43346}");
  // The bytes of `data` reversed, sent back as a new part of type "text/reversed".
  virtual TSOAPAttachment *Reverse(TSOAPAttachment *data) = 0;
  // The byte count of `data`; the service keeps the parameter (in Kept).
  virtual std::int32_t Keep(TSOAPAttachment *data) = 0;
};
// The unit and interface names given here appear in the requests as the namespace
// urn:uAttachTest-IAttachTest, and "data" is the element name of the parameter. AttachmentCall has
// to change along with them.
SKIFF_INTERFACE(IAttachTest, IInvokable, "uAttachTest",
                Method<&IAttachTest::Reverse>("Reverse", ccStdCall, "data"),
                Method<&IAttachTest::Keep>("Keep", ccStdCall, "data"));

// Both methods become owners of the attachment they receive. Reverse frees it before returning and
// Keep holds on to it, which lets the tests compare how long the received file lives.
class TAttachTestImpl : public TInvokableClass, public IAttachTest {
  SKIFF_CLASS(TAttachTestImpl, TInvokableClass, "uAttachTest", Implements<IAttachTest>())
  SKIFF_IINTERFACE_IMPL
public:
  TSOAPAttachment *Reverse(TSOAPAttachment *data) override {
    std::unique_ptr<TSOAPAttachment> received(data); // a received part is the service's to free
    std::string bytes = received->SourceStream()->ReadAll();
    std::reverse(bytes.begin(), bytes.end());
    auto *result = new TSOAPAttachment; // made during the call: the call's context frees it
    result->SetSourceString(bytes);
    result->SetContentType("text/reversed");
    return result;
  }
  std::int32_t Keep(TSOAPAttachment *data) override {
    // Takes ownership and frees any part kept earlier. The raw pointer stays usable on the next
    // line because Kept now holds the object.
    Kept.reset(data);
    return static_cast<std::int32_t>(data->SourceStream()->Size());
  }
  // Static because the test has no access to the service object that handles the call, and so that
  // the part can outlive that object. Tests must reset it themselves.
  static inline std::unique_ptr<TSOAPAttachment> Kept;
};

namespace {

// The real dispatcher and invoker with the test interface, receiving into a directory of its own.
class AttachmentDispatchTest : public ::testing::Test {
protected:
  void SetUp() override {
    // SetUp runs for each test, but the registrations outlast the fixture, so they are made a
    // single time.
    static std::once_flag once;
    std::call_once(once, [] {
      IntfRegistry().AddInterface(TypeInfoOf<IAttachTest>());
      IntfRegistry().AddImplementation(TAttachTestImpl::StaticClassInfo());
    });
    FInvoker.Converter().SetOptions(TSOAPConvertOptions{soSendMultiRefObj, soTryAllSchema});
    FInvoker.Converter().SetTempDir(FDir);
    FDispatcher.SetDispatcher(&FInvoker);
  }
  // Runs before the fixture's members are destroyed, so a part still held, even after a failed
  // test, removes its file while the temporary directory exists.
  void TearDown() override { TAttachTestImpl::Kept.reset(); }
  // Files anywhere below the directory: received parts lie in a private directory inside it.
  std::size_t FilesInDir() const { return FTemp.FileCount(); }
  // Sends no SOAPAction, so the interface is found by the path. The default content type names the
  // boundary B1 that the request bodies here use.
  std::unique_ptr<TWebResponse>
  Serve(const std::string &body,
        const std::string &contentType = "multipart/related; boundary=B1") {
    auto response = std::make_unique<TWebResponse>();
    TWebRequest request = Post("/soap/IAttachTest", {}, body, contentType);
    EXPECT_TRUE(FDispatcher.ServeRequest(FModule, request, *response));
    return response;
  }

  TWebModule FModule{"m"};
  THTTPSoapDispatcher &FDispatcher =
      FModule.InsertComponent(std::make_unique<THTTPSoapDispatcher>("SOAPDispatcher"));
  THTTPSoapPascalInvoker &FInvoker =
      FModule.InsertComponent(std::make_unique<THTTPSoapPascalInvoker>("SOAPInvoker"));
  test::TTempDir FTemp{"skiff-dispatch"};
  // Must stay below FTemp, from which it is initialised.
  std::string FDir = FTemp.Path().string() + "/";
};

// A request whose root part calls `method` with the part "<p1>" as its argument; a second part
// nobody refers to rides along.
std::string AttachmentCall(const std::string &method) {
  // Part p1 has no Content-Length, so its content is the 6 bytes a, b, c, 0x01, CR and LF, the
  // line break before the boundary included. The unused part states a length of 6, so there the
  // line break stays outside. Its lower-case header name checks that case does not matter.
  return "--B1\r\nContent-Type: text/xml\r\nContent-ID: <root>\r\n\r\n" +
         Envelope("<NS1:" + method + " xmlns:NS1=\"urn:uAttachTest-IAttachTest\">" +
                  "<data href=\"cid:p1\"/></NS1:" + method + ">") +
         "\r\n--B1\r\nContent-ID: <p1>\r\nContent-Type: application/binary\r\n\r\nabc\x01\r\n"
         "--B1\r\ncontent-id: <unused>\r\nContent-Length: 6\r\n\r\nunused\r\n--B1--\r\n";
}

// Differs from the request envelope in the added SOAP-ENC namespace, and ends right after the
// opening Body tag so that tests can append the expected content.
const std::string ResponseEnvelopeStart =
    "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"><SOAP-ENV:Body "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";

TEST_F(AttachmentDispatchTest, AnAttachmentResultMakesAMultipartAnswer) {
  auto response = Serve(AttachmentCall("Reverse"));
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(response->ContentType(), "multipart/related; boundary=MIME_boundaryQ7X9532143182121; "
                                     "start=\"<" +
                                         Root + ">\"");
  EXPECT_EQ(response->ContentVersion(), "MIME-Version: 1.0");
  const std::string body = Body(*response);
  EXPECT_EQ(static_cast<std::int64_t>(body.size()), response->ContentLength());
  // The id is a new GUID; everything around it is fixed.
  const std::size_t href = body.find("href=\"cid:");
  ASSERT_NE(href, std::string::npos) << body;
  const std::string id = body.substr(href + 10, 36);
  const std::string envelope =
      ResponseEnvelopeStart +
      "<NS1:ReverseResponse xmlns:NS1=\"urn:uAttachTest-IAttachTest\"><return "
      "xsi:type=\"xsd:base64Binary\" href=\"cid:" +
      id + "\"/></NS1:ReverseResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  EXPECT_EQ(body, "\r\n--MIME_boundaryQ7X9532143182121\r\n"
                  "Content-Type: text/xml\r\n"
                  "Content-ID: <" +
                      Root + ">\r\nContent-Location: " + Root + "\r\nContent-Length: " +
                      std::to_string(envelope.size()) + "\r\n\r\n" + envelope +
                      "\r\n"
                      "\r\n--MIME_boundaryQ7X9532143182121\r\n"
                      "Content-ID: <" +
                      id +
                      ">\r\n"
                      "Content-Length: 4\r\n"
                      "Content-Type: text/reversed\r\n"
                      "Content-transfer-encoding: binary\r\n"
                      "\r\n"
                      "\x01"
                      "cba"
                      "\r\n--MIME_boundaryQ7X9532143182121--");
  EXPECT_EQ(FilesInDir(), 0u); // the received parts went with the request
}

TEST_F(AttachmentDispatchTest, APartTakenOverByAParameterOutlivesTheRequest) {
  auto response = Serve(AttachmentCall("Keep"));
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(response->ContentType(), "text/xml"); // no attachment goes back
  EXPECT_EQ(Body(*response), ResponseEnvelopeStart +
                                 "<NS1:KeepResponse xmlns:NS1=\"urn:uAttachTest-IAttachTest\">"
                                 "<return xsi:type=\"xsd:int\">4</return></NS1:KeepResponse>"
                                 "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
  ASSERT_NE(TAttachTestImpl::Kept, nullptr);
  const std::string file = TAttachTestImpl::Kept->CacheFile();
  EXPECT_EQ(file.rfind(FDir, 0), 0u) << file;
  EXPECT_EQ(std::filesystem::path(file).filename().string().rfind("CorvaneSoapAttachment", 0), 0u)
      << file;
  EXPECT_EQ(TAttachTestImpl::Kept->ContentType(), "application/binary");
  EXPECT_EQ(FilesInDir(), 1u); // only the part the parameter took
  EXPECT_EQ(TAttachTestImpl::Kept->SourceStream()->ReadAll(), "abc\x01");
  TAttachTestImpl::Kept.reset();
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(AttachmentDispatchTest, TheBoundaryParameterIsReadAsClientsWriteIt) {
  for (const char *contentType :
       {"multipart/related; type=\"text/xml\"; boundary=\"B1\"; start=\"<root>\"",
        "multipart/related; BOUNDARY=B1", "multipart/related;Boundary = \"B1\" ; type=text/xml"}) {
    SCOPED_TRACE(contentType);
    auto response = Serve(AttachmentCall("Keep"), contentType);
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(Body(*response), ResponseEnvelopeStart +
                                   "<NS1:KeepResponse xmlns:NS1=\"urn:uAttachTest-IAttachTest\">"
                                   "<return xsi:type=\"xsd:int\">4</return></NS1:KeepResponse>"
                                   "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
    TAttachTestImpl::Kept.reset();
  }
}

TEST_F(AttachmentDispatchTest, AMultipartCallThatFailsIsAnsweredAsMultipartWithStatus200) {
  // The call fails before the method's own binding is known: the request's stays in force.
  auto response = Serve(AttachmentCall("NoSuchMethod"));
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(response->ContentType(), MultipartContentType());
  EXPECT_EQ(response->ContentVersion(), "MIME-Version: 1.0");
  const std::string body = Body(*response);
  EXPECT_EQ(static_cast<std::int64_t>(body.size()), response->ContentLength());
  const std::string head = "\r\n--MIME_boundaryQ7X9532143182121\r\nContent-Type: text/xml\r\n"
                           "Content-ID: <" +
                           Root + ">\r\nContent-Location: " + Root + "\r\nContent-Length: ";
  ASSERT_EQ(body.substr(0, head.size()), head) << body;
  const std::size_t lengthEnd = body.find("\r\n\r\n", head.size());
  ASSERT_NE(lengthEnd, std::string::npos);
  // The envelope is cut out by its declared Content-Length, so a wrong length would make the
  // checks on its end and on the closing boundary fail.
  const std::string envelope =
      body.substr(lengthEnd + 4, std::stoul(body.substr(head.size(), lengthEnd - head.size())));
  EXPECT_TRUE(envelope.starts_with(ResponseEnvelopeStart.substr(0, 120))) << envelope;
  EXPECT_NE(envelope.find("<faultcode>SOAP-ENV:Server</faultcode>"), std::string::npos);
  EXPECT_TRUE(envelope.ends_with("</SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>"));
  // The fault envelope is the only part: the client's parts are not echoed.
  EXPECT_EQ(body.substr(lengthEnd + 4 + envelope.size()),
            "\r\n\r\n--MIME_boundaryQ7X9532143182121--");
  EXPECT_EQ(FilesInDir(), 0u);
}

// Both requests break a limit after a complete root part, and the refusal must come as a plain
// fault with nothing left on disk from what was read before.
TEST_F(AttachmentDispatchTest, HostileMultipartBodiesAreFixedFaultsLeavingNoFiles) {
  const std::string root = "--B1\r\nContent-Type: text/xml\r\n\r\n<x/>\r\n";
  std::string manyParts = root;
  // Together with the root part this makes 1001 parts.
  for (int i = 0; i < 1000; ++i)
    manyParts += "--B1\r\nContent-Length: 1\r\n\r\nx\r\n";
  std::string shortLines = root + "--B1\r\n";
  // Each line is just 3 bytes long, but 5000 of them add up to 15000 bytes of header, so the size
  // must be judged over the whole header and not line by line.
  for (int i = 0; i < 5000; ++i)
    shortLines += "a\r\n";
  const struct {
    const char *name;
    std::string body;
    const char *faultString;
  } cases[] = {
      {"1001 parts", manyParts + "--B1--\r\n", "Too many parts in the multipart request"},
      {"a part of short header lines", shortLines + "\r\nx\r\n--B1--\r\n",
       "Part header too large in the multipart request"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Serve(c.body);
    EXPECT_EQ(response->StatusCode(), 500);
    EXPECT_EQ(response->ContentType(), "text/xml");
    EXPECT_EQ(Body(*response), Fault(c.faultString));
    EXPECT_EQ(FilesInDir(), 0u);
  }
}

} // namespace
} // namespace skiff
