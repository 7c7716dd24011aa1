// MTOM through the real dispatcher and invoker: XOP requests read into byte arrays and
// attachment parameters, replies with binary values as parts, and the faults of bad packages.
#include <skiff/soap/xop.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <skiff/platform/base64.h>
#include <skiff/platform/file.h>
#include <skiff/platform/file_read_stream.h>
#include <skiff/platform/xml_dom.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/http_soap_dispatch.h>
#include <skiff/web/web_module.h>

#include "support/files.h"

namespace skiff {

// Binary values as properties of an object.
class TMtomBox : public TRemotable {
  SKIFF_CLASS(TMtomBox, TRemotable, "uMtomTest", Property<&TMtomBox::Bytes>("Bytes"),
              Property<&TMtomBox::File>("File"))
public:
  TByteDynArray Bytes;
  TSOAPAttachment *File = nullptr;
};

struct IMtomTest : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{5D0E2F0B-8C49-4E5A-9F0E-3B7A61C2D4E8}");
  // The same bytes back.
  virtual TByteDynArray Echo(TByteDynArray data) = 0;
  // "<size> <file>": the byte count, and whether the bytes came in a file of the request.
  virtual std::string Describe(TSOAPAttachment *data) = 0;
  // An attachment sending the file at `path`.
  virtual TSOAPAttachment *Send(std::string path) = 0;
  // The sum of both lengths.
  virtual std::int32_t Both(TByteDynArray a, TByteDynArray b) = 0;
  // The same variant back.
  virtual TVariant EchoVariant(TVariant v) = 0;
  // "<bytes> <file bytes>": what the box's properties received.
  virtual std::string Unbox(TMtomBox *box) = 0;
};
SKIFF_INTERFACE(IMtomTest, IInvokable, "uMtomTest",
                Method<&IMtomTest::Echo>("Echo", ccStdCall, "data"),
                Method<&IMtomTest::Describe>("Describe", ccStdCall, "data"),
                Method<&IMtomTest::Send>("Send", ccStdCall, "path"),
                Method<&IMtomTest::Both>("Both", ccStdCall, "a", "b"),
                Method<&IMtomTest::EchoVariant>("EchoVariant", ccStdCall, "v"),
                Method<&IMtomTest::Unbox>("Unbox", ccStdCall, "box"));

class TMtomTestImpl : public TInvokableClass, public IMtomTest {
  SKIFF_CLASS(TMtomTestImpl, TInvokableClass, "uMtomTest", Implements<IMtomTest>())
  SKIFF_IINTERFACE_IMPL
public:
  TByteDynArray Echo(TByteDynArray data) override { return data; }
  std::string Describe(TSOAPAttachment *data) override {
    TStream *stream = data != nullptr ? data->SourceStream() : nullptr;
    const std::string bytes = stream != nullptr ? stream->ReadAll() : std::string();
    Received = bytes;
    return std::to_string(bytes.size()) + (data != nullptr && !data->CacheFile().empty() &&
                                                   test::ReadFile(data->CacheFile()) == bytes
                                               ? " file"
                                               : " memory");
  }
  TSOAPAttachment *Send(std::string path) override {
    auto *result = new TSOAPAttachment;
    result->SetSourceFile(std::move(path));
    return result;
  }
  std::int32_t Both(TByteDynArray a, TByteDynArray b) override {
    return static_cast<std::int32_t>(a.size() + b.size());
  }
  TVariant EchoVariant(TVariant v) override { return v; }
  std::string Unbox(TMtomBox *box) override {
    if (box == nullptr)
      return "nil";
    TStream *file = box->File != nullptr ? box->File->SourceStream() : nullptr;
    return std::string(box->Bytes.begin(), box->Bytes.end()) + " " +
           (file != nullptr ? file->ReadAll() : "none");
  }
  static inline std::string Received;
};

namespace {

constexpr const char *XopType = "multipart/related; type=\"application/xop+xml\"; boundary=\"B1\"; "
                                "start=\"<root>\"; start-info=\"text/xml\"";

std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(i % 256);
  return bytes;
}

std::string Call(const std::string &method, const std::string &args) {
  return "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
         "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xop=\"http://www.w3.org/2004/08/xop/include\"><SOAP-ENV:Body "
         "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><NS1:" +
         method + " xmlns:NS1=\"urn:uMtomTest-IMtomTest\">" + args + "</NS1:" + method +
         "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

struct TPart {
  std::string ContentId; // as the header carries it
  std::string Bytes;
};

// An XOP package: the envelope as root part, then the parts, each with its Content-Length
// unless `lengths` is false (as most clients write them).
std::string Package(const std::string &envelope, const std::vector<TPart> &parts,
                    bool lengths = true) {
  std::string body = "--B1\r\nContent-Type: application/xop+xml; charset=utf-8; "
                     "type=\"text/xml\"\r\nContent-ID: <root>\r\n\r\n" +
                     envelope + "\r\n";
  for (const TPart &part : parts)
    body += "--B1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: "
            "binary\r\nContent-ID: " +
            part.ContentId +
            (lengths ? "\r\nContent-Length: " + std::to_string(part.Bytes.size()) : "") +
            "\r\n\r\n" + part.Bytes + "\r\n";
  return body + "--B1--\r\n";
}

std::string Include(const std::string &cid) { return "<xop:Include href=\"cid:" + cid + "\"/>"; }

std::string Body(const TWebResponse &response) {
  if (TStream *stream = response.BodyStream())
    return stream->ReadAll();
  return response.Content();
}

// A reply split at its delimiters: the root part's envelope and the other parts by Content-ID.
struct TReply {
  std::string Envelope;
  std::vector<TPart> Parts;
};

TReply SplitXopReply(const std::string &body) {
  const std::string delimiter = "--" + std::string(MimeBoundary);
  TReply reply;
  std::size_t at = body.find(delimiter);
  EXPECT_EQ(at, 0u) << body.substr(0, 200);
  while (at != std::string::npos) {
    const std::size_t headStart = at + delimiter.size();
    if (body.compare(headStart, 2, "--") == 0)
      break;
    const std::size_t headEnd = body.find("\r\n\r\n", headStart);
    const std::size_t next = body.find("\r\n" + delimiter, headEnd);
    if (headEnd == std::string::npos || next == std::string::npos) {
      ADD_FAILURE() << "a part without end";
      break;
    }
    const std::string head = body.substr(headStart, headEnd - headStart);
    const std::string content = body.substr(headEnd + 4, next - headEnd - 4);
    const std::size_t id = head.find("Content-ID: ");
    const std::string contentId =
        id == std::string::npos ? "" : head.substr(id + 12, head.find("\r\n", id) - id - 12);
    if (reply.Envelope.empty() && reply.Parts.empty()) {
      EXPECT_NE(head.find("Content-Type: application/xop+xml; charset=utf-8; type=\"text/xml\""),
                std::string::npos)
          << head;
      reply.Envelope = content;
    } else {
      reply.Parts.push_back({contentId, content});
    }
    at = next + 2;
  }
  return reply;
}

// The bytes of the reply's <return>: its base64 text, or the part its Include names.
std::string ReturnedBytes(const TReply &reply, bool &asPart) {
  TXmlDocument doc;
  doc.Load(reply.Envelope);
  TXmlNode body = doc.DocumentElement().FirstElementChild();
  TXmlNode ret = body.FirstElementChild().FirstElementChild();
  EXPECT_EQ(ret.LocalName(), "return");
  asPart = false;
  if (const TXmlNode include = XopIncludeOf(ret)) {
    asPart = true;
    const std::string href(include.Attribute("href").Value());
    for (const TPart &part : reply.Parts)
      if ("<" + href.substr(4) + ">" == part.ContentId)
        return part.Bytes;
    ADD_FAILURE() << "no part for " << href;
    return {};
  }
  const std::vector<std::uint8_t> bytes = Base64Decode(ret.Text());
  return std::string(bytes.begin(), bytes.end());
}

class MtomTest : public ::testing::Test {
protected:
  void SetUp() override {
    static std::once_flag once;
    std::call_once(once, [] {
      IntfRegistry().AddInterface(TypeInfoOf<IMtomTest>());
      IntfRegistry().AddImplementation(TMtomTestImpl::StaticClassInfo());
    });
    FInvoker.Converter().SetOptions(TSOAPConvertOptions{soSendMultiRefObj, soTryAllSchema});
    FInvoker.Converter().SetTempDir(FDir);
    FDispatcher.SetDispatcher(&FInvoker);
    TMtomTestImpl::Received.clear();
  }
  std::unique_ptr<TWebResponse> Serve(const std::string &body, const std::string &contentType) {
    auto response = std::make_unique<TWebResponse>();
    TWebRequest request("POST", "/soap/IMtomTest", "HTTP/1.1", {{"Content-Type", contentType}},
                        body, 5101);
    EXPECT_TRUE(FDispatcher.ServeRequest(FModule, request, *response));
    return response;
  }
  std::size_t FilesInDir() const { return FTemp.FileCount(); }

  TWebModule FModule{"m"};
  THTTPSoapDispatcher &FDispatcher =
      FModule.InsertComponent(std::make_unique<THTTPSoapDispatcher>("SOAPDispatcher"));
  THTTPSoapPascalInvoker &FInvoker =
      FModule.InsertComponent(std::make_unique<THTTPSoapPascalInvoker>("SOAPInvoker"));
  test::TTempDir FTemp{"skiff-mtom"};
  std::string FDir = FTemp.Path().string() + "/";
};

TEST_F(MtomTest, ByteArraysComeFromTheirPartsAndGoBackAsPartsAboveTheThreshold) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{256},
                                 std::size_t{1024}, std::size_t{1025}, std::size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Bytes(size);
    auto response =
        Serve(Package(Call("Echo", "<data>" + Include("d1@x") + "</data>"), {{"<d1@x>", bytes}}),
              XopType);
    EXPECT_EQ(response->StatusCode(), 200);
    EXPECT_EQ(response->ContentType(), XopContentType());
    const std::string body = Body(*response);
    EXPECT_EQ(static_cast<std::int64_t>(body.size()), response->ContentLength());
    const TReply reply = SplitXopReply(body);
    bool asPart = false;
    EXPECT_EQ(ReturnedBytes(reply, asPart), bytes);
    EXPECT_EQ(asPart, size > 1024);
    EXPECT_EQ(reply.Parts.size(), size > 1024 ? 1u : 0u);
    if (size == 0) { // no SOAP array of no items: MTOM clients refuse that for base64Binary
      EXPECT_NE(reply.Envelope.find("<return xsi:type=\"xsd:base64Binary\"/>"), std::string::npos)
          << reply.Envelope;
    }
    EXPECT_EQ(FilesInDir(), 0u);
  }
}

TEST_F(MtomTest, APartWithoutContentLengthEndsBeforeTheLineEndOfItsDelimiter) {
  // Sizes around the reader's 10240-byte chunks, and bytes that end in a line end of their own.
  std::vector<std::string> payloads = {"", "x", "\r\n", "a\r\n\r\n", Bytes(300)};
  for (const std::size_t size : {10238, 10239, 10240, 10241, 10242, 30000}) {
    std::string bytes(size, 'z');
    for (std::size_t i = 0; i + 1 < size; i += 97)
      bytes.replace(i, 2, "\r\n");
    payloads.push_back(bytes);
  }
  for (const std::string &bytes : payloads) {
    SCOPED_TRACE(bytes.size());
    auto response = Serve(
        Package(Call("Echo", "<data>" + Include("d@x") + "</data>"), {{"<d@x>", bytes}}, false),
        XopType);
    bool asPart = false;
    EXPECT_EQ(ReturnedBytes(SplitXopReply(Body(*response)), asPart), bytes);
  }
}

TEST_F(MtomTest, APackageTheFrontEndKeptInAFileIsReadFromThere) {
  const std::string bytes = Bytes(200000);
  const std::string path = FDir + "body";
  test::WriteFile(path, Package(Call("Describe", "<data>" + Include("f@x") + "</data>"),
                                {{"<f@x>", bytes}}, false));
  TWebRequest request("POST", "/soap/IMtomTest", "HTTP/1.1", {{"Content-Type", XopType}}, "", 5101);
  TFile file(path, fmOpenRead);
  const std::int64_t size = file.Size();
  request.SetBodyFile(std::make_unique<TBufferedFileStream>(std::move(file)), size);
  TWebResponse response;
  ASSERT_TRUE(FDispatcher.ServeRequest(FModule, request, response));
  EXPECT_NE(SplitXopReply(Body(response)).Envelope.find(">200000 file</return>"),
            std::string::npos);
  EXPECT_EQ(TMtomTestImpl::Received, bytes);
}

TEST_F(MtomTest, TheLiteralBindingReadsAndWritesPartsAsWell) {
  FInvoker.SetLiteralBinding(true);
  FDispatcher.SetLiteralBinding(true);
  const std::string literalCall =
      "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<S:Body><m:Echo xmlns:m=\"urn:uMtomTest-IMtomTest\"><data><xop:Include "
      "xmlns:xop=\"http://www.w3.org/2004/08/xop/include\" href=\"cid:d@x\"/></data></m:Echo>"
      "</S:Body></S:Envelope>";
  for (const std::size_t size : {std::size_t{10}, std::size_t{5000}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Bytes(size);
    auto response = std::make_unique<TWebResponse>();
    TWebRequest request("POST", "/soap/literal/IMtomTest", "HTTP/1.1", {{"Content-Type", XopType}},
                        Package(literalCall, {{"<d@x>", bytes}}), 5101);
    ASSERT_TRUE(FDispatcher.ServeRequest(FModule, request, *response));
    EXPECT_EQ(response->StatusCode(), 200) << Body(*response);
    const TReply reply = SplitXopReply(Body(*response));
    bool asPart = false;
    EXPECT_EQ(ReturnedBytes(reply, asPart), bytes) << reply.Envelope;
    EXPECT_EQ(asPart, size > 1024);
  }
}

TEST_F(MtomTest, AVariantTakesItsPartAsAByteArray) {
  for (const std::size_t size : {std::size_t{3}, std::size_t{4000}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Bytes(size);
    auto response = Serve(
        Package(Call("EchoVariant", "<v>" + Include("v@x") + "</v>"), {{"<v@x>", bytes}}), XopType);
    bool asPart = false;
    EXPECT_EQ(ReturnedBytes(SplitXopReply(Body(*response)), asPart), bytes) << Body(*response);
    EXPECT_EQ(asPart, size > 1024);
  }
}

TEST_F(MtomTest, PartsCountAgainstTheDecodingBudget) {
  FInvoker.Converter().SetMaxDecodedBytes(4096);
  for (const bool variant : {false, true}) {
    SCOPED_TRACE(variant);
    const auto serve = [&](std::size_t size) {
      const char *element = variant ? "v" : "data";
      return Body(*Serve(
          Package(Call(variant ? "EchoVariant" : "Echo",
                       std::string("<") + element + ">" + Include("p@x") + "</" + element + ">"),
                  {{"<p@x>", Bytes(size)}}),
          XopType));
    };
    EXPECT_NE(serve(5000).find("Request values exceed the decoding budget"), std::string::npos);
    bool asPart = false;
    EXPECT_EQ(ReturnedBytes(SplitXopReply(serve(3000)), asPart), Bytes(3000));
  }
}

TEST_F(MtomTest, PropertiesOfAnObjectTakeTheirPartsToo) {
  auto response = Serve(Package(Call("Unbox", "<box><Bytes>" + Include("b@x") + "</Bytes><File>" +
                                                  Include("f@x") + "</File></box>"),
                                {{"<b@x>", "bytes"}, {"<f@x>", "file"}}),
                        XopType);
  const TReply reply = SplitXopReply(Body(*response));
  EXPECT_NE(reply.Envelope.find(">bytes file</return>"), std::string::npos) << reply.Envelope;
  EXPECT_EQ(FilesInDir(), 0u);
}

TEST_F(MtomTest, IncludesNameTheirPartsAsUrlsDo) {
  const struct {
    const char *href;
    const char *contentId;
  } cases[] = {
      {"a%20b%40example.org", "<a b@example.org>"}, // escapes undone
      {"plain@x", "plain@x"},                       // a Content-ID without angle brackets
      {"A%2fb", "<A/b>"},                           // lower-case escape digits
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.href);
    auto response =
        Serve(Package(Call("Echo", "<data>" + Include(c.href) + "</data>"), {{c.contentId, "xyz"}}),
              XopType);
    bool asPart = false;
    EXPECT_EQ(ReturnedBytes(SplitXopReply(Body(*response)), asPart), "xyz");
  }
}

TEST_F(MtomTest, AnAttachmentParameterReadsItsPartFromTheRequestFile) {
  const std::string bytes = Bytes(5000);
  auto response =
      Serve(Package(Call("Describe", "<data>" + Include("f@x") + "</data>"), {{"<f@x>", bytes}}),
            XopType);
  const TReply reply = SplitXopReply(Body(*response));
  EXPECT_NE(reply.Envelope.find(">5000 file</return>"), std::string::npos) << reply.Envelope;
  EXPECT_EQ(TMtomTestImpl::Received, bytes);
  EXPECT_EQ(FilesInDir(), 0u); // the part's file went with the call
}

TEST_F(MtomTest, BadPackagesAreFaultsThatNameThePart) {
  const std::string one = "<data>" + Include("a@x") + "</data>";
  const struct {
    const char *name;
    std::string method;
    std::string args;
    std::vector<TPart> parts;
    const char *fault;
  } cases[] = {
      {"missing part", "Echo", one, {{"<b@x>", "1"}}, "No MIME part with Content-ID 'a@x'"},
      {"unused part", "Echo", one, {{"<a@x>", "1"}, {"<b@x>", "2"}}, "'b@x' is named by no"},
      {"two parts, one id", "Echo", one, {{"<a@x>", "1"}, {"a@x", "2"}}, "Two MIME parts"},
      {"one part, two includes",
       "Both",
       "<a>" + Include("a@x") + "</a><b>" + Include("a@x") + "</b>",
       {{"<a@x>", "1"}},
       "'a@x' is named by two xop:Include"},
      {"not a cid URL",
       "Echo",
       "<data><xop:Include href=\"http://x/a\"/></data>",
       {{"<a@x>", "1"}},
       "without a cid: URL"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto response = Serve(Package(Call(c.method, c.args), c.parts), XopType);
    const std::string body = Body(*response);
    EXPECT_EQ(response->ContentType(), "text/xml");
    EXPECT_NE(body.find("<faultstring>"), std::string::npos) << body;
    EXPECT_NE(body.find(c.fault), std::string::npos) << body;
    EXPECT_EQ(FilesInDir(), 0u);
  }
}

TEST_F(MtomTest, RepliesToOtherCallersAreMtomOnlyWhenTheProgramAsks) {
  const std::string big = Bytes(2000);
  const std::string call =
      Call("Echo", "<data xsi:type=\"xsd:base64Binary\">" +
                       Base64Encode(std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t *>(big.data()), big.size())) +
                       "</data>");
  auto plain = Serve(call, "text/xml");
  EXPECT_EQ(plain->ContentType(), "text/xml");
  EXPECT_NE(Body(*plain).find("xsi:type=\"xsd:base64Binary\">AAECAwQF"), std::string::npos);

  FInvoker.Converter().SetMtom(true);
  auto mtom = Serve(call, "text/xml");
  EXPECT_EQ(mtom->ContentType(), XopContentType());
  bool asPart = false;
  EXPECT_EQ(ReturnedBytes(SplitXopReply(Body(*mtom)), asPart), big);
  EXPECT_TRUE(asPart);

  // Nothing above the threshold: the reply stays plain XML.
  FInvoker.Converter().SetMtomThreshold(5000);
  auto small = Serve(call, "text/xml");
  EXPECT_EQ(small->ContentType(), "text/xml");
  EXPECT_EQ(Body(*small), Body(*plain));
}

TEST_F(MtomTest, AnAttachmentResultIsSentFromItsFile) {
  const std::string path = FDir + "source.bin";
  const std::string bytes = Bytes(70000);
  test::WriteFile(path, bytes);
  FInvoker.Converter().SetMtom(true);
  auto response =
      Serve(Call("Send", "<path xsi:type=\"xsd:string\">" + path + "</path>"), "text/xml");
  EXPECT_EQ(response->ContentType(), XopContentType());
  // The body reads the file only when sent: a file changed before then goes as it is then.
  test::WriteFile(path, std::string(bytes.rbegin(), bytes.rend()));
  bool asPart = false;
  EXPECT_EQ(ReturnedBytes(SplitXopReply(Body(*response)), asPart),
            std::string(bytes.rbegin(), bytes.rend()));
  EXPECT_TRUE(asPart);

  // Small ones go inline.
  test::WriteFile(path, "tiny");
  auto small = Serve(Call("Send", "<path xsi:type=\"xsd:string\">" + path + "</path>"), "text/xml");
  EXPECT_EQ(small->ContentType(), "text/xml");
  EXPECT_NE(Body(*small).find(">dGlueQ==</return>"), std::string::npos) << Body(*small);
}

TEST_F(MtomTest, ZeepsInlineBase64ReachesAnAttachmentParameterAsAFile) {
  auto response =
      Serve(Call("Describe", "<data xsi:type=\"xsd:base64Binary\">AAEC/w==</data>"), "text/xml");
  EXPECT_NE(Body(*response).find(">4 file</return>"), std::string::npos) << Body(*response);
  EXPECT_EQ(TMtomTestImpl::Received, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(FilesInDir(), 0u);
}

} // namespace
} // namespace skiff
