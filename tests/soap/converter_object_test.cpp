// Remotable objects through whole calls: request envelopes in, response bytes out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/soap_header.h>
#include <skiff/registry/type_info.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/invocation.h>
#include <skiff/soap/invoker.h>
#include <skiff/soap/xs_types.h>

#include "support/conversion_fixture.h"

namespace skiff {

enum TObjShape : std::uint8_t { osRound, osSquare };
SKIFF_ENUM(TObjShape, "uObjTest", "osRound", "osSquare");

// Every construction and destruction moves a shared count, which lets the fixture detect points
// that a call leaks or frees twice. Subclass instances count too, since they run this constructor
// and destructor.
class TObjPoint : public TRemotable {
  // X and Y become child elements, while the unstored Label becomes an attribute of the object's
  // own element, both when read and when written.
  SKIFF_CLASS(TObjPoint, TRemotable, "uObjTest", Property<&TObjPoint::X>("X"),
              Property<&TObjPoint::Y>("Y"), Property<&TObjPoint::Label>("Label").NotStored())
public:
  TObjPoint() { ++Alive; }
  ~TObjPoint() override { --Alive; }
  std::int32_t X = 0;
  double Y = 0;
  std::u16string Label;
  // Static, so one count covers all points in the process; a test can rely on it only if earlier
  // tests brought it back to zero.
  static inline std::atomic<int> Alive{0};
};

// Lets a request name a subclass where the method declares TObjPoint. The inherited properties are
// written first, then Z.
class TObjPoint3 : public TObjPoint {
  SKIFF_CLASS(TObjPoint3, TObjPoint, "uObjTest", Property<&TObjPoint3::Z>("Z"))
public:
  std::int32_t Z = 0;
};

// Holds one property of each kind the converter must handle: objects, an array, a variant, an
// enumeration, a boolean and a schema class. It has no destructor that deletes its ends, so both
// may hold the same point.
class TObjLine : public TRemotable {
  SKIFF_CLASS(TObjLine, TRemotable, "uObjTest", Property<&TObjLine::From>("From"),
              Property<&TObjLine::To>("To"), Property<&TObjLine::Tags>("Tags"),
              Property<&TObjLine::Extra>("Extra"), Property<&TObjLine::Shape>("Shape"),
              Property<&TObjLine::Dashed>("Dashed"), Property<&TObjLine::When>("When"))
public:
  TObjPoint *From = nullptr;
  TObjPoint *To = nullptr;
  TWideStringDynArray Tags;
  // A variant that was never assigned is written as xsi:nil; one read from a request keeps the
  // declared type, so xsd:int 5 comes back as xsd:int 5.
  TVariant Extra;
  TObjShape Shape = osRound;
  bool Dashed = false;
  TXSDateTime *When = nullptr;
};

// The smallest class that can form a cycle: Next may lead back to the node itself or to one that
// refers to it.
class TObjNode : public TRemotable {
  SKIFF_CLASS(TObjNode, TRemotable, "uObjTest", Property<&TObjNode::V>("V"),
              Property<&TObjNode::Next>("Next"))
public:
  std::int32_t V = 0;
  TObjNode *Next = nullptr;
};

// Publishes only User; the mustUnderstand and actor values checked later are held by the base
// class and travel as attributes of the header element.
class TObjAuth : public TSOAPHeader {
  SKIFF_CLASS(TObjAuth, TSOAPHeader, "uObjTest", Property<&TObjAuth::User>("User"))
public:
  std::u16string User;
};

using TObjPointArray = TDynArray<TObjPoint *, struct TObjPointArrayTag>;
SKIFF_DYNARRAY(TObjPointArray, "uObjTest");

struct IObjTest : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{0E7B4D29-5C81-4A3F-9B62-D14E8A7C3F05}");
  virtual TObjPoint *Point(TObjPoint *p) = 0;
  virtual TObjLine *Line(TObjLine *line) = 0;
  virtual TObjPointArray Points(const TObjPointArray &points) = 0;
  virtual TObjNode *Node(TObjNode *node) = 0;
  // A line whose ends are one point (1, 2.5, "a").
  virtual TObjLine *SharedEnds() = 0;
  // A node that is its own successor.
  virtual TObjNode *Loop() = 0;
  virtual TSOAPAttachment *Attach(TSOAPAttachment *data) = 0;
};
// The names given here are those of the elements on the wire: a request for Point must hold a
// child "p", and its answer is PointResponse.
SKIFF_INTERFACE(IObjTest, IInvokable, "uObjTest", Method<&IObjTest::Point>("Point", ccStdCall, "p"),
                Method<&IObjTest::Line>("Line", ccStdCall, "line"),
                Method<&IObjTest::Points>("Points", ccStdCall, "points"),
                Method<&IObjTest::Node>("Node", ccStdCall, "node"),
                Method<&IObjTest::SharedEnds>("SharedEnds", ccStdCall),
                Method<&IObjTest::Loop>("Loop", ccStdCall),
                Method<&IObjTest::Attach>("Attach", ccStdCall, "data"));

// The methods with a parameter hand it straight back, so what was read is exactly what gets
// written. Argument and result are then one pointer, and cleanup after the call must not free it
// twice.
class TObjTestImpl : public TInvokableClass, public IObjTest {
  SKIFF_CLASS(TObjTestImpl, TInvokableClass, "uObjTest", Implements<IObjTest>())
  SKIFF_IINTERFACE_IMPL
public:
  TObjPoint *Point(TObjPoint *p) override { return p; }
  TObjLine *Line(TObjLine *line) override { return line; }
  TObjPointArray Points(const TObjPointArray &points) override { return points; }
  TObjNode *Node(TObjNode *node) override { return node; }
  TObjLine *SharedEnds() override {
    auto *line = new TObjLine;
    // One point assigned to both ends: the writer must recognise the repeated pointer and give
    // both properties the same href.
    line->From = line->To = new TObjPoint;
    line->From->X = 1;
    line->From->Y = 2.5;
    line->From->Label = u"a";
    return line;
  }
  TSOAPAttachment *Attach(TSOAPAttachment *data) override { return data; }
  TObjNode *Loop() override {
    auto *node = new TObjNode;
    node->V = 7;
    // The node is its own successor, so a writer that simply followed Next would never finish.
    node->Next = node;
    return node;
  }
};

} // namespace skiff

using namespace skiff;
using test::Fault;
using test::ResponseStart;

namespace {

// Binds the prefix "o" to the namespace of the test classes, so that cases can write types such as
// o:TObjPoint3.
constexpr std::string_view RequestStart =
    R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:o="urn:uObjTest"><SOAP-ENV:Body>)";

std::string Request(std::string_view body) {
  return std::string(RequestStart) + std::string(body) + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The response element declares the interface namespace and, when `types` is set, the
// namespace of the test classes.
std::string Response(std::string_view method, std::string_view content, bool types = true) {
  const std::string name = std::string(method) + "Response";
  // NS1 is the interface namespace and NS2 that of the classes. A nil result mentions no class, so
  // such a case passes false for types and expects no NS2 declaration.
  return std::string(ResponseStart) +
         R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:)" +
         name + R"( xmlns:NS1="urn:uObjTest-IObjTest")" +
         (types ? R"( xmlns:NS2="urn:uObjTest">)" : ">") + std::string(content) + "</NS1:" + name +
         "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Gives each case a full call through the invoker: the request text is read, the implementation
// runs and the response or fault text is compared. Test bodies may replace the converter options
// set up here.
class ObjectConversionTest : public test::TConversionTest<TObjTestImpl, IObjTest> {
protected:
  void SetUp() override {
    static std::once_flag once;
    // SetUp runs before each test, but the registries are filled just once per process; the flag
    // keeps later tests from adding the same entries again.
    std::call_once(once, [] {
      IntfRegistry().AddInterface(TypeInfoOf<IObjTest>());
      IntfRegistry().AddImplementation(TObjTestImpl::StaticClassInfo());
      TypeRegistry().AddClassType(TObjPoint::StaticClassInfo());
      TypeRegistry().AddClassType(TObjPoint3::StaticClassInfo());
      TypeRegistry().AddClassType(TObjLine::StaticClassInfo());
      TypeRegistry().AddClassType(TObjNode::StaticClassInfo());
      // The header element has its own namespace, urn:auth, while its class lives in urn:uObjTest.
      // The reader finds the class by the element name, and the writer needs a prefix for each
      // namespace.
      IntfHeaderItem auth;
      auth.HeaderType = &TObjAuth::StaticClassInfo()->Type;
      auth.HeaderClass = TObjAuth::StaticClassInfo();
      auth.ElemNamespace = u"urn:auth";
      auth.ElemName = u"TObjAuth";
      IntfRegistry().RegisterHeaderClass(TypeInfoOf<IObjTest>(), auth);
    });
    FInvoker.Converter().SetOptions({soSendMultiRefObj, soTryAllSchema});
  }
  // Runs before the fixture's members are destroyed, so points have to be freed by the end of the
  // calls themselves. A negative count would mean a double delete, a positive one a leak.
  void TearDown() override { EXPECT_EQ(TObjPoint::Alive.load(), 0); }
};

// Point (1, 2.5, "a") as an independent element. The fixed id 1 makes it usable only where the
// point is the first object numbered in the response.
const std::string PointElement =
    R"(<NS2:TObjPoint id="1" xsi:type="NS2:TObjPoint" Label="a"><X xsi:type="xsd:int">1</X>)"
    R"(<Y xsi:type="xsd:double">2.5</Y></NS2:TObjPoint>)";

// With soSendMultiRefObj a returned object is written as its own element in the response and
// "return" only refers to it. Ids are numbered afresh per response: a request's id 3 comes back as
// 1.
TEST_F(ObjectConversionTest, ObjectsAsMultiReferences) {
  // Input order is free, as Y before X shows, but output follows the declared order. Missing
  // properties keep their defaults, so the subclass case gets Y 0 and an empty Label. In
  // SharedEnds the line takes id 1 and the point id 2; both ends say href="#2", and the point is
  // written once, named after From, the first property that reached it. In Loop the node is
  // already known as id 1 when Next is reached, so Next becomes href="#1".
  RunCases({
      {"published properties, the unstored one as attribute",
       Request(R"(<Point><p Label="a"><Y>2.5</Y><X>1</X></p></Point>)"),
       Response("Point", PointElement + R"(<return href="#1"/>)")},
      {"object by reference",
       Request(R"(<Point><p href="#3"/></Point><q id="3" Label="a"><X>1</X><Y>2.5</Y></q>)"),
       Response("Point", PointElement + R"(<return href="#1"/>)")},
      {"subclass named by its declared type",
       Request(R"(<Point><p xsi:type="o:TObjPoint3"><X>1</X><Z>3</Z></p></Point>)"),
       Response(
           "Point",
           R"(<NS2:TObjPoint3 id="1" xsi:type="NS2:TObjPoint3" Label=""><X xsi:type="xsd:int">1</X>)"
           R"(<Y xsi:type="xsd:double">0</Y><Z xsi:type="xsd:int">3</Z></NS2:TObjPoint3>)"
           R"(<return href="#1"/>)")},
      {"a declared class that is no point is not taken",
       Request(R"(<Point><p xsi:type="o:TObjNode" Label="a"><X>1</X><Y>2.5</Y></p></Point>)"),
       Response("Point", PointElement + R"(<return href="#1"/>)")},
      {"nil object", Request(R"(<Point><p xsi:nil="true"/></Point>)"),
       Response("Point", R"(<return xsi:nil="true"/>)", false)},
      {"one object held twice is written once", Request("<SharedEnds/>"),
       Response("SharedEnds",
                R"(<NS2:TObjLine id="1" xsi:type="NS2:TObjLine"><From href="#2"/><To href="#2"/>)"
                R"(<Tags xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[0]"/>)"
                R"(<Extra xsi:nil="true"/><Shape xsi:type="NS2:TObjShape">osRound</Shape>)"
                R"(<Dashed xsi:type="xsd:boolean">false</Dashed><When xsi:nil="true"/>)"
                R"(</NS2:TObjLine><NS2:From id="2" xsi:type="NS2:TObjPoint" Label="a">)"
                R"(<X xsi:type="xsd:int">1</X><Y xsi:type="xsd:double">2.5</Y></NS2:From>)"
                R"(<return href="#1"/>)")},
      {"a graph with a cycle", Request("<Loop/>"),
       Response("Loop",
                R"(<NS2:TObjNode id="1" xsi:type="NS2:TObjNode"><V xsi:type="xsd:int">7</V>)"
                R"(<Next href="#1"/></NS2:TObjNode><return href="#1"/>)")},
  });
}

// Reading is more tolerant than writing: OSSQUARE and True are accepted in another case, yet come
// back as osSquare and true.
TEST_F(ObjectConversionTest, PropertiesOfEveryKind) {
  // To points at id 9, a sibling of the method element in the body. On output the line takes id 1,
  // From 2 and To 3. In the array case the return element comes first, holding a reference for the
  // point and a nil item for the null entry, and the point's element follows it.
  RunCases({
      {"objects, arrays, variants, enumerations, booleans and schema classes",
       Request(R"(<Line><line><From Label="f"><X>1</X></From><To href="#9"/>)"
               R"(<Tags><i>x</i><i>y</i></Tags><Extra xsi:type="xsd:int">5</Extra>)"
               R"(<Shape>OSSQUARE</Shape><Dashed>True</Dashed>)"
               R"(<When>2001-02-03T04:05:06.000Z</When></line></Line>)"
               R"(<p id="9" Label="t"><Y>1.5</Y></p>)"),
       Response(
           "Line",
           R"(<NS2:TObjLine id="1" xsi:type="NS2:TObjLine"><From href="#2"/><To href="#3"/>)"
           R"(<Tags xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[2]"><item>x</item>)"
           R"(<item>y</item></Tags><Extra xsi:type="xsd:int">5</Extra>)"
           R"(<Shape xsi:type="NS2:TObjShape">osSquare</Shape>)"
           R"(<Dashed xsi:type="xsd:boolean">true</Dashed>)"
           R"(<When xsi:type="xsd:dateTime">2001-02-03T04:05:06.000Z</When></NS2:TObjLine>)"
           R"(<NS2:From id="2" xsi:type="NS2:TObjPoint" Label="f"><X xsi:type="xsd:int">1</X>)"
           R"(<Y xsi:type="xsd:double">0</Y></NS2:From><NS2:To id="3" xsi:type="NS2:TObjPoint" )"
           R"(Label="t"><X xsi:type="xsd:int">0</X><Y xsi:type="xsd:double">1.5</Y></NS2:To>)"
           R"(<return href="#1"/>)")},
      {"array of objects",
       Request(R"(<Points><points><p Label="a"><X>1</X><Y>2.5</Y></p><p xsi:nil="true"/>)"
               "</points></Points>"),
       Response("Points",
                R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="NS2:TObjPoint[2]">)"
                R"(<item href="#1"/><item xsi:nil="true"/></return>)" +
                    PointElement)},
  });
}

// Each case must end as a fault in the response instead of an exception reaching the test. Objects
// already built when the error occurs must still be freed, which TearDown checks for points.
TEST_F(ObjectConversionTest, BadObjectsEndAsFaults) {
  // Only object references are strict about a missing target: both the parameter and the property
  // name the id that was not found.
  RunCases({
      {"reference to nowhere", Request(R"(<Point><p href="#4"/></Point>)"),
       Fault("Referenced element #4 not found")},
      {"property reference to nowhere", Request(R"(<Line><line><From href="#4"/></line></Line>)"),
       Fault("Referenced element #4 not found")},
      {"enumeration text that names no value",
       Request("<Line><line><Shape>oval</Shape></line></Line>"),
       Fault("Invalid property element: oval")},
      {"integer properties keep their blanks", Request("<Point><p><X> 1</X></p></Point>"),
       Fault("' 1' is not a valid integer value")},
      {"booleans take no digits", Request("<Line><line><Dashed>1</Dashed></line></Line>"),
       Fault("Invalid property element: 1")},
      {"objects nested without end",
       [] {
         std::string nodes;
         // 300 nested elements pass the limit of 256, so reading has to stop with a fault before
         // the recursion gets any deeper.
         for (int i = 0; i < 300; ++i)
           nodes += "<Next>";
         for (int i = 0; i < 300; ++i)
           nodes += "</Next>";
         return Request("<Node><node>" + nodes + "</node></Node>");
       }(),
       Fault("Values nested deeper than 256 levels")},
      {"schema class text", Request("<Line><line><When>tomorrow</When></line></Line>"),
       Fault("Invalid date string: tomorrow")},
  });
}

// An object read through an href has to be remembered before its properties are read; otherwise
// the reference back to it would start another copy. For ids a and b, a's Next leads to b and b's
// Next leads back to the first object. The response numbers them 1 and 2, and the second element
// is named Next after the property that reached it.
TEST_F(ObjectConversionTest, ReferenceCyclesReadAsOneObject) {
  // The node refers to itself: read once, written once with a reference to itself.
  EXPECT_EQ(
      Call(Request(R"(<Node><node href="#1"/></Node><n id="1"><V>3</V><Next href="#1"/></n>)")),
      Response("Node", R"(<NS2:TObjNode id="1" xsi:type="NS2:TObjNode"><V xsi:type="xsd:int">3</V>)"
                       R"(<Next href="#1"/></NS2:TObjNode><return href="#1"/>)"));
  // Two elements referring to each other.
  EXPECT_EQ(
      Call(Request(R"(<Node><node href="#a"/></Node><n id="a"><V>1</V><Next href="#b"/></n>)"
                   R"(<n id="b"><V>2</V><Next href="#a"/></n>)")),
      Response("Node",
               R"(<NS2:TObjNode id="1" xsi:type="NS2:TObjNode"><V xsi:type="xsd:int">1</V>)"
               R"(<Next href="#2"/></NS2:TObjNode><NS2:Next id="2" xsi:type="NS2:TObjNode">)"
               R"(<V xsi:type="xsd:int">2</V><Next href="#1"/></NS2:Next><return href="#1"/>)"));
}

TEST_F(ObjectConversionTest, InlineObjectsWithoutMultiReferences) {
  // Without multi-references the object is written inside the return element, with neither id nor
  // href. A cycle has no such form, so Loop ends as a fault naming the class instead of recursing.
  FInvoker.Converter().SetOptions({soTryAllSchema});
  RunCases({
      {"inline object", Request(R"(<Point><p Label="a"><X>1</X><Y>2.5</Y></p></Point>)"),
       Response("Point", R"(<return xsi:type="NS2:TObjPoint" Label="a"><X xsi:type="xsd:int">1</X>)"
                         R"(<Y xsi:type="xsd:double">2.5</Y></return>)")},
      {"a cycle cannot be written inline", Request("<Loop/>"),
       Fault("Must enable multiref output for objects when serializing a graph of objects - "
             "(TObjNode)")},
  });
  // The empty Label attribute is now left out, but Y is still written as 0: a zero number does not
  // count as empty.
  FInvoker.Converter().SetOptions({soTryAllSchema, soDontSendEmptyNodes});
  EXPECT_EQ(Call(Request(R"(<Point><p><X>1</X></p></Point>)")),
            Response("Point", R"(<return xsi:type="NS2:TObjPoint"><X xsi:type="xsd:int">1</X>)"
                              R"(<Y xsi:type="xsd:double">0</Y></return>)"));
}

TEST_F(ObjectConversionTest, HeaderObjectsAreReadAndWrittenBack) {
  TOPToSoapDomConvert converter;
  TIntfMetaData md;
  DescribeInterface(TypeInfoOf<IObjTest>(), md, true);
  TInvContext ctx;
  TCurrentInvContextGuard current(&ctx);
  THeaderList headers;
  TSOAPConvState state({soSendMultiRefObj, soTryAllSchema});
  int index = -1;
  converter.ReadRequest(
      state,
      R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Header>)"
      R"(<a:TObjAuth xmlns:a="urn:auth" e:mustUnderstand="TRUE")"
      R"( e:actor="http://schemas.xmlsoap.org/soap/actor/next"><User>bob</User>)"
      R"(</a:TObjAuth></e:Header><e:Body><Loop/></e:Body></e:Envelope>)",
      md, headers, ctx, index);
  ASSERT_EQ(headers.Count(), 1);
  auto *auth = dynamic_cast<TObjAuth *>(headers.Items(0));
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->User, u"bob");
  EXPECT_TRUE(auth->MustUnderstand);
  EXPECT_EQ(auth->Actor, u"http://schemas.xmlsoap.org/soap/actor/next");

  ctx.Result<TObjNode *>() = nullptr;
  std::string response;
  converter.WriteResponse(state, md, index, &headers, response, ctx);
  EXPECT_EQ(
      response,
      std::string(ResponseStart) +
          R"(<SOAP-ENV:Header SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/" )"
          R"(xmlns:NS1="urn:auth" xmlns:NS2="urn:uObjTest"><NS1:TObjAuth xsi:type="NS2:TObjAuth" )"
          R"(SOAP-ENV:mustUnderstand="1" SOAP-ENV:actor="http://schemas.xmlsoap.org/soap/actor/next"><User xsi:type="xsd:string">bob</User></NS1:TObjAuth></SOAP-ENV:Header>)"
          R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
          R"(<NS3:LoopResponse xmlns:NS3="urn:uObjTest-IObjTest"><return xsi:nil="true"/>)"
          "</NS3:LoopResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// Attachment content stays outside the envelope, in a list of records carried by the conversion
// state. The envelope holds only a cid reference, which is resolved against that list on reading
// and created together with a record on writing.
TEST_F(ObjectConversionTest, AttachmentsTravelByContentId) {
  const std::string path = ::testing::TempDir() + "objs_attachment.bin";
  // The temporary stream is closed at the end of this statement, so the payload is on disk before
  // anything uses the path.
  std::ofstream(path) << "payload";
  TSoapDataList list;
  auto record = std::make_unique<TSOAPAttachmentData>();
  // The stored id has angle brackets while the request says cid:abc without them, so the lookup
  // has to match the two forms.
  record->SetId("<abc>");
  record->SetContentType("text/plain");
  record->SetCacheFile(path);
  list.Add(std::move(record));

  TOPToSoapDomConvert converter;
  TIntfMetaData md;
  DescribeInterface(TypeInfoOf<IObjTest>(), md, true);
  TInvContext ctx;
  TCurrentInvContextGuard current(&ctx);
  THeaderList headers;
  // The state is given the address of the list, not a copy: reading takes the record from it and
  // writing adds to it. The list must therefore outlive the state.
  TSOAPConvState state({soSendMultiRefObj, soTryAllSchema}, &list);
  int index = -1;
  converter.ReadRequest(
      state,
      R"(<e:Envelope xmlns:e="http://schemas.xmlsoap.org/soap/envelope/"><e:Body>)"
      R"(<Attach><data href="cid:abc"/></Attach></e:Body></e:Envelope>)",
      md, headers, ctx, index);
  // A received attachment outlives the call; whoever keeps it frees it.
  std::unique_ptr<TSOAPAttachment> data(ctx.Arg<TSOAPAttachment *>(0));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->CacheFile(), path);
  EXPECT_EQ(data->ContentType(), "text/plain");

  // The slot gets a plain pointer while data keeps ownership, so the attachment lives until the
  // test ends.
  ctx.Result<TSOAPAttachment *>() = data.get();
  std::string response;
  converter.WriteResponse(state, md, index, &headers, response, ctx);
  // One record remains, the outgoing one: the received record is gone and its place is taken by an
  // entry with a new id and the same file.
  ASSERT_EQ(list.Count(), 1u);
  const std::string id = list[0].Id();
  // The id is generated for each response, so only its length can be checked; the expected text is
  // then built from the value found.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(list[0].CacheFile(), path);
  EXPECT_EQ(
      response,
      std::string(ResponseStart) +
          R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
          R"(<NS1:AttachResponse xmlns:NS1="urn:uObjTest-IObjTest"><return xsi:type="xsd:base64Binary" href="cid:)" +
          id + R"("/></NS1:AttachResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)");
  list.Clear();
  std::remove(path.c_str());
}

} // namespace
