#include <skiff/soap/converter.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "soap/conv_test_services.h"
#include <skiff/soap/invocation.h>
#include <skiff/soap/invoker.h>
#include <skiff/soap/soap_fault.h>

using namespace skiff;

namespace {

std::string Envelope(std::string_view header, std::string_view body) {
  std::string text =
      R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">)";
  // An empty header text leaves out the Header element altogether, so such cases also cover
  // envelopes without one.
  if (!header.empty())
    text += "<SOAP-ENV:Header>" + std::string(header) + "</SOAP-ENV:Header>";
  return text + "<SOAP-ENV:Body>" + std::string(body) + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Exposes the type attribute reading that array and object reading use.
class TTestConverter : public TOPToSoapDomConvert {
public:
  using TSOAPDomConv::ReadTypeAttribute;
};

class RequestReaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    RegisterConvTestServices();
    DescribeInterface(TypeInfoOf<IConvTest>(), FMd, true);
  }

  // Reads the request into FCtx; returns the method index.
  int Read(std::string_view request,
           TSOAPConvertOptions options = {soSendMultiRefObj, soTryAllSchema}) {
    TSOAPConvState state(options);
    // Starts at -1 so that a request which selects no method can be told apart from one that
    // selects method 0.
    int index = -1;
    FCtx = std::make_unique<TInvContext>(); // one context per request
    FConverter.ReadRequest(state, request, FMd, FHeaders, *FCtx, index);
    return index;
  }

  // The same for a request the reader may parse in place.
  int ReadInPlace(std::string request) {
    TSOAPConvState state({soSendMultiRefObj, soTryAllSchema});
    state.RequestBytes = &request;
    int index = -1;
    FCtx = std::make_unique<TInvContext>();
    FConverter.ReadRequest(state, request, FMd, FHeaders, *FCtx, index);
    return index;
  }

  std::string ReadError(std::string_view request) {
    try {
      Read(request);
    } catch (const Exception &e) {
      return e.Message();
    }
    // Returned when nothing was thrown, so a comparison with an expected message fails with
    // readable text.
    return "no error";
  }

  TTestConverter FConverter;
  TIntfMetaData FMd;
  THeaderList FHeaders;
  std::unique_ptr<TInvContext> FCtx = std::make_unique<TInvContext>();
};

// Method and parameter names match without regard to case or namespace, and elements may come in
// any order. Slots follow the declared parameters: value goes to 0 and TEXT to 1. The request's
// low of 99 is ignored, so slot 2 keeps 0.
TEST_F(RequestReaderTest, FillsSlotsOfTheSelectedMethod) {
  const int index = Read(Envelope("", "<x:SPLIT xmlns:x=\"urn:any\"><low>99</low><TEXT>abc</TEXT>"
                                      "<y:value xmlns:y=\"urn:y\">-5</y:value></x:SPLIT>"));
  ASSERT_GE(index, 0);
  EXPECT_EQ(FMd.MethodEntries[static_cast<std::size_t>(index)].EntryName, "Split");
  EXPECT_EQ(FCtx->Arg<std::int64_t>(0), -5);
  EXPECT_EQ(FCtx->Arg<std::string>(1), "abc");
  EXPECT_EQ(FCtx->Arg<std::int32_t>(2), 0); // scalar out parameters are not read
}

// A long string argument of a request parsed in place takes the request's bytes, cut to its
// text, instead of a copy; the other arguments, text that is not plain ASCII and text that is
// less than half the request (the argument would keep the rest as spare room) are copied.
TEST_F(RequestReaderTest, ALongArgumentTakesTheBytesOfARequestParsedInPlace) {
  const std::string a(70000, 'a'), b(70000, 'b'), accented = a + "\xC3\xA9";
  const auto concat = [](const std::string &first, const std::string &second) {
    return Envelope("",
                    "<Concat><first>" + first + "</first><second>" + second + "</second></Concat>");
  };
  const struct {
    const char *name;
    std::string request, first, second;
  } cases[] = {
      {"long first", concat(a, "s"), a, "s"},
      {"long second", concat("s", a), "s", a},
      {"both long", concat(a, b), a, b},
      {"not ASCII", concat(accented, b), accented, b},
      {"one text for both",
       Envelope("", "<Concat><first href=\"#v\"/><second href=\"#v\"/></Concat><v id=\"v\">" + a +
                        "</v>"),
       a, a},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_GE(ReadInPlace(c.request), 0);
    EXPECT_EQ(FCtx->Arg<std::string>(0), c.first);
    EXPECT_EQ(FCtx->Arg<std::string>(1), c.second);
  }
  // Taken, not copied: the argument holds the request's whole block; unless that is more than
  // twice its text.
  const std::string request = concat(a, "s");
  ReadInPlace(request);
  EXPECT_GE(FCtx->Arg<std::string>(0).capacity(), request.size());
  ReadInPlace(concat(a, std::string(a.size() + 1, ' ')));
  EXPECT_EQ(FCtx->Arg<std::string>(0), a);
  EXPECT_LT(FCtx->Arg<std::string>(0).capacity(), 2 * a.size());
  // A request refused after the argument was read leaves nothing behind.
  std::string twoBodies = Envelope("", "<Concat><first>" + a + "</first></Concat>");
  twoBodies.insert(twoBodies.rfind("</SOAP-ENV:Envelope>"), "<SOAP-ENV:Body/>");
  std::string refused = "no error";
  try {
    ReadInPlace(twoBodies);
  } catch (const Exception &e) {
    refused = e.Message();
  }
  EXPECT_EQ(refused, "Multiple body elements not supported");
}

// Takes the request as UTF-16 text instead of bytes; the two non-ASCII characters must reach the
// slot unchanged.
TEST_F(RequestReaderTest, ReadsTextForm) {
  TSOAPConvState state({soTryAllSchema});
  int index = -1;
  FConverter.ReadRequestText(
      state,
      u"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      u"<e:Body><Echo><text>\u00e9\u4e2d</text></Echo></e:Body></e:Envelope>",
      FMd, FHeaders, *FCtx, index);
  EXPECT_EQ(FCtx->Arg<std::u16string>(0), u"\u00e9\u4e2d");
}

// The search widens outwards from the parameter: its siblings, then the body's children, then the
// envelope's children, looking only at direct children of each. In the nearer-match case "#a"
// finds "near" in the body although "far" comes earlier in the document, while "#b" is found only
// at envelope level. A string parameter whose reference leads nowhere falls back to its own
// content, unlike an object, which causes a fault.
TEST_F(RequestReaderTest, ResolvesHrefAmongRootAndAncestorChildren) {
  const std::string envelopeStart =
      R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">)";
  const struct {
    const char *name;
    std::string request;
    std::string first;
    std::string second;
  } cases[] = {
      {"sibling of the parameter",
       Envelope("", R"(<Concat><first href="#a"/><v id="a">1</v><second/></Concat>)"), "1", ""},
      {"child of the body", Envelope("", R"(<Concat><first href="#a"/></Concat><v id="a">2</v>)"),
       "2", ""},
      {"nested deeper is never found",
       Envelope("", R"(<Concat><first href="#a"/><w><v id="a">3</v></w></Concat>)"), "", ""},
      {"first match in document order",
       Envelope("", R"(<Concat><first href="#a"/></Concat><v id="a">4</v><v id="a">5</v>)"), "4",
       ""},
      {"empty href reads the element itself",
       Envelope("", R"(<Concat><first href="">6</first></Concat>)"), "6", ""},
      {"unresolved href reads the element itself",
       Envelope("", R"(<Concat><first href="#zz">7</first></Concat>)"), "7", ""},
      {"nearer match wins over an earlier one further out",
       envelopeStart + R"(<v id="a">far</v><SOAP-ENV:Body><Concat><first href="#a"/>)"
                       R"(<second href="#b"/></Concat><v id="a">near</v></SOAP-ENV:Body>)"
                       R"(<v id="b">envelope</v></SOAP-ENV:Envelope>)",
       "near", "envelope"},
      {"one id for two references, ids compared exactly",
       Envelope("", R"(<Concat><first href="#a"/><second href="#A"/></Concat><v id="a">8</v>)"
                    R"(<v id="A">9</v>)"),
       "8", "9"},
      {"href without # is no reference",
       Envelope("", R"(<Concat><first href="a">10</first></Concat><v id="a">x</v>)"), "10", ""},
      {"# alone names the empty id",
       Envelope("", R"(<Concat><first href="#"/></Concat><v id="">11</v>)"), "11", ""},
      {"only an unprefixed id attribute counts",
       Envelope("", R"(<Concat><first href="#a"/></Concat><v x:id="a" xmlns:x="urn:x">12</v>)"
                    R"(<v ID="a">13</v>)"),
       "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each read gets a new context, so an expected empty string cannot be a leftover from the case
    // before.
    Read(c.request);
    EXPECT_EQ(FCtx->Arg<std::string>(0), c.first);
    EXPECT_EQ(FCtx->Arg<std::string>(1), c.second);
  }
}

// Parameters are looked up one after another, each search starting from the first child. Finding a
// passes junk and b; finding b passes junk again and stops before a. With the header that makes
// four events, and b is reported although it is consumed afterwards.
TEST_F(RequestReaderTest, ReportsUnconsumedElementsOncePerEarlierParameter) {
  std::vector<std::string> events;
  FConverter.SetOnUnhandledNode([&](std::string_view name, std::string_view xml) {
    events.push_back(std::string(name) + " " + std::string(xml));
  });
  Read(Envelope(R"(<h:Trace xmlns:h="urn:h">x</h:Trace>)",
                "<Add><junk a=\"1\">j</junk><b>2</b><a>1</a></Add>"));
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(urn:h:Trace <h:Trace xmlns:h="urn:h">x</h:Trace>)",
                        R"(Add <junk a="1">j</junk>)", // while looking for a
                        "Add <b>2</b>",                // while looking for a
                        R"(Add <junk a="1">j</junk>)", // while looking for b
                    }));
}

TEST_F(RequestReaderTest, HeaderProcessorsDecide) {
  // Records the headers it is offered and marks each as handled; the constructor argument decides
  // whether it also aborts the request.
  class TProcessor : public TInterfacedObject, public IDOMHeaderProcessor {
  public:
    explicit TProcessor(bool abort) : FAbort(abort) {}
    HResult QueryInterface(const TGUID &, IInterface **obj) override {
      *obj = nullptr;
      return E_NOINTERFACE;
    }
    // Both bases declare reference counting, so these overrides send calls made through the
    // interface to the object's single count.
    int AddRef() override { return TRefCounted::AddRef(); }
    int Release() override { return TRefCounted::Release(); }
    void ProcessHeader(TXmlNode header, bool &handled, bool &abort) override {
      Seen.push_back(std::string(header.LocalName()));
      handled = true;
      abort = FAbort;
    }
    std::vector<std::string> Seen;

  private:
    bool FAbort;
  };
  auto *accept = new TProcessor(false);
  // The references taken next keep the processors alive, which is why the plain pointer can still
  // be used to inspect Seen.
  accept->AfterConstruction();
  TRef<IDOMHeaderProcessor> acceptRef(accept);
  auto *refuse = new TProcessor(true);
  refuse->AfterConstruction();
  TRef<IDOMHeaderProcessor> refuseRef(refuse);
  // A processor is registered for a namespace and local name, and both must match exactly.
  FConverter.AddHeaderProcessor(acceptRef, "urn:h", "Session");
  FConverter.AddHeaderProcessor(refuseRef, "urn:h", "Lock");

  const std::string session = R"(<h:Session xmlns:h="urn:h" SOAP-ENV:mustUnderstand="1"/>)";
  EXPECT_EQ(Read(Envelope(session, "<Nothing/>")), 9); // handled: mustUnderstand is satisfied
  EXPECT_EQ(accept->Seen, std::vector<std::string>{"Session"});
  // A header given by reference is looked up among the envelope's children.
  Read(R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">)"
       R"(<SOAP-ENV:Header><x:Ptr href="#s" xmlns:x="urn:x"/></SOAP-ENV:Header>)"
       R"(<h:Session id="s" xmlns:h="urn:h"/><SOAP-ENV:Body><Nothing/></SOAP-ENV:Body>)"
       R"(</SOAP-ENV:Envelope>)");
  EXPECT_EQ(accept->Seen, (std::vector<std::string>{"Session", "Session"}));
  // Session is handled first, then Lock's processor sets abort, which turns into an error naming
  // the namespace and header.
  EXPECT_EQ(ReadError(Envelope(session + R"(<h:Lock xmlns:h="urn:h"/>)", "<Nothing/>")),
            "Error Processing Header (urn:h)Lock");
  // In lower case the name matches no processor, so nobody handles the header, and its
  // mustUnderstand value makes that an error.
  EXPECT_EQ(ReadError(Envelope(R"(<h:session xmlns:h="urn:h" SOAP-ENV:mustUnderstand="TRUE"/>)",
                               "<Nothing/>")),
            "Soap header session with attribute 'mustUnderstand' set to true was not handled");
}

// An unhandled required header raises a remotable exception, so the code can go into a fault's
// faultcode. An exception of any other type would escape the catch and fail the test.
TEST_F(RequestReaderTest, UnderstoodHeaderFaultCarriesItsCode) {
  try {
    Read(Envelope(R"(<h:A xmlns:h="urn:h" SOAP-ENV:mustUnderstand="1"/>)", "<Nothing/>"));
    FAIL() << "no exception";
  } catch (const ERemotableException &e) {
    EXPECT_EQ(e.FaultCode(), u"MustUnderstand");
    EXPECT_EQ(e.FaultActor(), u"");
  }
}

// A body with only blanks selects no method and raises no error. The index keeps the caller's
// value, so callers must set it beforehand to notice this.
TEST_F(RequestReaderTest, BodyWithoutElementsLeavesTheIndex) {
  TSOAPConvState state({soTryAllSchema});
  int index = 4;
  FConverter.ReadRequest(state, Envelope("", " "), FMd, FHeaders, *FCtx, index);
  EXPECT_EQ(index, 4);
}

// The 2001 schema namespace is always accepted, the older ones only with soTryAllSchema. Without
// that option the 1999 attribute is passed over and the unprefixed type "Plain" is used. An
// unbound prefix still gives the name, with an empty namespace, and an Array element of the
// encoding namespace counts as its own type.
TEST_F(RequestReaderTest, ReadsDeclaredTypes) {
  const struct {
    const char *element;
    TSOAPConvertOptions options;
    bool found;
    const char *ns;
    const char *name;
  } cases[] = {
      {R"(<v xmlns:i="http://www.w3.org/2001/XMLSchema-instance" xmlns:d="urn:d" i:type="d:T"/>)",
       {},
       true,
       "urn:d",
       "T"},
      {R"(<v xmlns:i="http://www.w3.org/1999/XMLSchema-instance" xmlns:d="urn:d" i:type="d:Old"/>)",
       {soTryAllSchema},
       true,
       "urn:d",
       "Old"},
      {R"(<v xmlns:i="http://www.w3.org/1999/XMLSchema-instance" i:type="d:Old" type="Plain"/>)",
       {},
       true,
       "",
       "Plain"},
      {R"(<v xmlns:i="http://www.w3.org/2000/10/XMLSchema-instance" i:type="unbound:X"/>)",
       {soTryAllSchema},
       true,
       "",
       "X"},
      {R"(<e:Array xmlns:e="http://schemas.xmlsoap.org/soap/encoding/"/>)",
       {},
       true,
       "http://schemas.xmlsoap.org/soap/encoding/",
       "Array"},
      {"<v/>", {soTryAllSchema}, false, "", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.element);
    TXmlDocument doc;
    doc.Load(c.element);
    TSOAPConvState state(c.options);
    // Declared inside the loop so both start empty; the case without a type expects them to stay
    // that way.
    std::string ns, name;
    EXPECT_EQ(FConverter.ReadTypeAttribute(state, doc.DocumentElement(), ns, name), c.found);
    EXPECT_EQ(ns, c.ns);
    EXPECT_EQ(name, c.name);
  }
}

} // namespace
