// Dynamic arrays and variants through whole calls: request envelopes in, response bytes out.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include <skiff/host/registrations.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_info.h>
#include <skiff/services/my_soap_dm.h>
#include <skiff/soap/invoker.h>
#include <skiff/wsdl/wsdl_publish.h>

#include "support/conversion_fixture.h"

namespace skiff {

using TArrIntMatrix = TDynArray<TIntegerDynArray, struct TArrIntMatrixTag>;
// The tag struct makes the alias a C++ type of its own, so it can carry its own run-time name
// apart from other arrays with the same items.
SKIFF_DYNARRAY(TArrIntMatrix, "uArrTest");
using TArrVariantArray = TDynArray<TVariant, struct TArrVariantArrayTag>;
SKIFF_DYNARRAY(TArrVariantArray, "uArrTest");

// Every method hands back what it was given, so one call shows the reader and the writer.
struct IArrTest : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6A0C52E1-93B4-4F7D-8E21-5D3C9B0A7F64}");
  virtual TWideStringDynArray Strings(const TWideStringDynArray &list) = 0;
  virtual TByteDynArray Bytes(const TByteDynArray &data) = 0;
  virtual TArrIntMatrix Matrix(const TArrIntMatrix &rows) = 0;
  virtual TVariant Value(const TVariant &value) = 0;
  virtual TArrVariantArray Values(const TArrVariantArray &values) = 0;
  virtual TBooleanDynArray Flags(const TBooleanDynArray &flags) = 0;
  // A variant array of true, the currency 0.25, the bytes 0 1 2 and Null.
  virtual TVariant Special() = 0;
};
SKIFF_INTERFACE(IArrTest, IInvokable, "uArrTest",
                Method<&IArrTest::Strings>("Strings", ccStdCall, "list"),
                Method<&IArrTest::Bytes>("Bytes", ccStdCall, "data"),
                Method<&IArrTest::Matrix>("Matrix", ccStdCall, "rows"),
                Method<&IArrTest::Value>("Value", ccStdCall, "value"),
                Method<&IArrTest::Values>("Values", ccStdCall, "values"),
                Method<&IArrTest::Flags>("Flags", ccStdCall, "flags"),
                Method<&IArrTest::Special>("Special", ccStdCall));

class TArrTestImpl : public TInvokableClass, public IArrTest {
  SKIFF_CLASS(TArrTestImpl, TInvokableClass, "uArrTest", Implements<IArrTest>())
  SKIFF_IINTERFACE_IMPL
public:
  TWideStringDynArray Strings(const TWideStringDynArray &list) override { return list; }
  TByteDynArray Bytes(const TByteDynArray &data) override { return data; }
  TArrIntMatrix Matrix(const TArrIntMatrix &rows) override { return rows; }
  TVariant Value(const TVariant &value) override { return value; }
  TArrVariantArray Values(const TArrVariantArray &values) override { return values; }
  TBooleanDynArray Flags(const TBooleanDynArray &flags) override { return flags; }
  TVariant Special() override {
    // The bounds run from 1 to 4, so the Put calls below count from 1 and not from 0.
    TVariant result = TVariant::CreateArray({{1, 4}}, varVariant);
    result.Array().Put({1}, TVariant(true));
    // A currency holds ten-thousandths: 2500 / 10000 is 0.25. The response writes it as an
    // xsd:double.
    result.Array().Put({2}, TVariant(TCurrency{2500}));
    const std::uint8_t bytes[] = {0, 1, 2};
    // Becomes a byte array inside one item of the outer array. It is written as a single base64
    // text, AAEC, and not as a nested list of three items.
    result.Array().Put({3}, TVariant::ByteArray(bytes));
    // Comes out as an item with xsi:nil, unlike an empty string, which keeps its type.
    result.Array().Put({4}, TVariant::Null());
    return result;
  }
};

} // namespace skiff

using namespace skiff;
using test::Fault;
using test::ResponseStart;

namespace {

// Leaves Envelope and Body open for Request to close. The prefixes xsd, xsi and SOAP-ENC are
// declared here, so the cases can use them without declaring them again.
constexpr std::string_view RequestStart =
    R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body>)";

// The body may hold more than the method element: cases with href put the referenced elements
// after it, as siblings inside Body.
std::string Request(std::string_view body) {
  return std::string(RequestStart) + std::string(body) + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Builds the whole expected reply as text. The comparison is by bytes, so a change in the writer's
// attribute order, prefixes or white space shows up as a failure even where the XML would mean the
// same.
std::string Response(std::string_view method, std::string_view content) {
  const std::string name = std::string(method) + "Response";
  return std::string(ResponseStart) +
         R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:)" +
         name + R"( xmlns:NS1="urn:uArrTest-IArrTest">)" + std::string(content) + "</NS1:" + name +
         "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

class ArrayConversionTest : public test::TConversionTest<TArrTestImpl, IArrTest> {
protected:
  void SetUp() override {
    // SetUp runs before each test but the registry is shared by the process, so the flag keeps the
    // interface and the class from being added again.
    static std::once_flag once;
    std::call_once(once, [] {
      IntfRegistry().AddInterface(TypeInfoOf<IArrTest>());
      IntfRegistry().AddImplementation(TArrTestImpl::StaticClassInfo());
    });
    // The typed, inline arrays expected below depend on this set. soSendMultiRefObj leaves arrays
    // in place; it takes soSendMultiRefArray, as in ArrayOptions, to move them out.
    FInvoker.Converter().SetOptions({soSendMultiRefObj, soTryAllSchema});
  }
};

// Each case is a name, a request and the exact reply. The length comes from the items found: a
// declared string[5] with three children gives string[3], and the empty <z/> counts as an empty
// string. Item names play no part on the way in and become "item" on the way out.
TEST_F(ArrayConversionTest, OneDimensionalArrays) {
  // Bytes travel as one base64 text instead of items. Blanks inside it are skipped, so "AA EC"
  // reads as AAEC, the bytes 0 1 2. AAAAAAE= is four zero bytes and a one, which must not be cut
  // short at the zeros. An empty byte array has no text to send and is written like other empty
  // arrays, with the size 0. Booleans are read as words in either case or as digits, and written
  // as true or false.
  RunCases({
      {"string array",
       Request(R"(<Strings><list SOAP-ENC:arrayType="xsd:string[2]"><item>a</item><item>b</item>)"
               "</list></Strings>"),
       Response("Strings",
                R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[2]">)"
                "<item>a</item><item>b</item></return>")},
      {"declared size ignored, names not examined",
       Request(R"(<Strings><list SOAP-ENC:arrayType="xsd:string[5]"><x>a</x><y>b</y><z/></list>)"
               "</Strings>"),
       Response("Strings",
                R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[3]">)"
                "<item>a</item><item>b</item><item></item></return>")},
      {"empty array", Request("<Strings><list/></Strings>"),
       Response("Strings",
                R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[0]"/>)")},
      {"items by reference",
       Request(R"(<Strings><list><item href="#1"/><item>b</item></list></Strings>)"
               R"(<s id="1" xsi:type="xsd:string">a</s>)"),
       Response("Strings",
                R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[2]">)"
                "<item>a</item><item>b</item></return>")},
      {"booleans", Request("<Flags><flags><i>TRUE</i><i>0</i></flags></Flags>"),
       Response("Flags", R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:boolean[2]">)"
                         "<item>true</item><item>false</item></return>")},
      {"bytes as base64",
       Request(R"(<Bytes><data xsi:type="xsd:base64Binary">AA EC</data></Bytes>)"),
       Response("Bytes", R"(<return xsi:type="xsd:base64Binary">AAEC</return>)")},
      {"leading zero bytes are still an array", Request(R"(<Bytes><data>AAAAAAE=</data></Bytes>)"),
       Response("Bytes", R"(<return xsi:type="xsd:base64Binary">AAAAAAE=</return>)")},
      {"empty byte array", Request(R"(<Bytes><data xsi:type="SOAP-ENC:base64"></data></Bytes>)"),
       Response("Bytes",
                R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:unsignedByte[0]"/>)")},
  });
}

// The writer chooses the form by the shape of the value. Rows of equal length give one flat list,
// row after row, with both sizes in arrayType. Otherwise it gives an array of arrays, where the
// outer type holds the row count and each row states its own length. The reader takes both forms:
// int[2,3] with six flat items is cut after every third one, into 1 2 3 and 4 5 6.
TEST_F(ArrayConversionTest, MultiDimensionalArrays) {
  // Shared by two cases, because the reply depends on the value alone and not on the form in which
  // the request sent it.
  const std::string flat2x3 =
      R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[2,3]">)"
      "<item>1</item><item>2</item><item>3</item><item>4</item>"
      "<item>5</item><item>6</item></return>";
  // Lengths 3 and 2 make the shape ragged, and so do 1 and 0. The row without items is then
  // written as nil, not as an array of size 0. With no rows at all there is no second size to
  // state, hence int[][0]. A single row of two, reached through a reference, counts as rectangular
  // and gives int[1,2].
  RunCases({
      {"multi-dimensional form in, rectangular flat form out",
       Request(R"(<Matrix><rows SOAP-ENC:arrayType="xsd:int[2,3]"><i>1</i><i>2</i><i>3</i>)"
               "<i>4</i><i>5</i><i>6</i></rows></Matrix>"),
       Response("Matrix", flat2x3)},
      {"arrays of arrays in, rectangular flat form out",
       Request(R"(<Matrix><rows SOAP-ENC:arrayType="xsd:int[][2]"><r><i>1</i><i>2</i><i>3</i></r>)"
               "<r><i>4</i><i>5</i><i>6</i></r></rows></Matrix>"),
       Response("Matrix", flat2x3)},
      {"ragged rows give the nested form",
       Request("<Matrix><rows><r><i>1</i><i>2</i><i>3</i></r><r><i>4</i><i>5</i></r></rows>"
               "</Matrix>"),
       Response("Matrix", R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[][2]">)"
                          R"(<item xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[3]">)"
                          "<item>1</item><item>2</item><item>3</item></item>"
                          R"(<item xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[2]">)"
                          "<item>4</item><item>5</item></item></return>")},
      {"an empty row makes the shape ragged",
       Request("<Matrix><rows><r><i>7</i></r><r/></rows></Matrix>"),
       Response("Matrix", R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[][2]">)"
                          R"(<item xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[1]">)"
                          R"(<item>7</item></item><item xsi:nil="true"/></return>)")},
      {"empty two-dimensional array", Request("<Matrix><rows/></Matrix>"),
       Response("Matrix",
                R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[][0]"/>)")},
      {"inner arrays by reference",
       Request(R"(<Matrix><rows><r href="#a"/></rows></Matrix><x id="a"><i>8</i><i>9</i></x>)"),
       Response("Matrix", R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:int[1,2]">)"
                          "<item>8</item><item>9</item></return>")},
  });
}

// Bad input has to end as a fault reply that names the problem. A declared size in one dimension
// is ignored as a count but must still be a number, so string[x] fails. With two dimensions the
// sizes decide how the items are cut into rows, so int[1,3] needs 1 * 3 = 3 items and two are
// refused.
TEST_F(ArrayConversionTest, HostileArraysEndAsFaults) {
  // 4000000000 * 4000000000 is 1.6e19, more than a signed 64-bit integer holds, so the check must
  // also work for a product of that size. The fault quotes the offending node, and its markup has
  // to be escaped there to remain text.
  RunCases({
      {"declared shape far beyond the items is refused before anything is allocated",
       Request(R"(<Matrix><rows SOAP-ENC:arrayType="xsd:int[4000000000,4000000000]"><i>1</i>)"
               "<i>2</i></rows></Matrix>"),
       Fault("Array Node: &lt;rows SOAP-ENC:arrayType=\"xsd:int[4000000000,4000000000]\"&gt;"
             "&lt;i&gt;1&lt;/i&gt;&lt;i&gt;2&lt;/i&gt;&lt;/rows&gt; has too many elements")},
      {"a shape one larger than the items",
       Request(R"(<Matrix><rows SOAP-ENC:arrayType="xsd:int[1,3]"><i>1</i><i>2</i></rows>)"
               "</Matrix>"),
       Fault("Array Node: &lt;rows SOAP-ENC:arrayType=\"xsd:int[1,3]\"&gt;&lt;i&gt;1&lt;/i&gt;"
             "&lt;i&gt;2&lt;/i&gt;&lt;/rows&gt; has too many elements")},
      {"size that is no number",
       Request(R"(<Strings><list SOAP-ENC:arrayType="xsd:string[x]"><i>a</i></list></Strings>)"),
       Fault("'x' is not a valid integer value")},
      {"reference to nowhere", Request(R"(<Strings><list href="#9"/></Strings>)"),
       Fault("Referenced element #9 not found")},
      {"item reference to nowhere", Request(R"(<Strings><list><item href="#9"/></list></Strings>)"),
       Fault("Referenced element #9 not found")},
      {"variant arrays nested without end",
       [] {
         std::string items = "<x>1</x><x>2</x>";
         // Each pass wraps the items in one more level, and 300 passes go past the limit of 256.
         // The extra <x> gives each new level two children, so it has the form of a variant array.
         for (int i = 0; i < 300; ++i)
           items = "<a>" + items + "</a><x>1</x>";
         return Request("<Value><value>" + items + "</value></Value>");
       }(),
       Fault("Values nested deeper than 256 levels")},
      {"item with markup instead of text",
       Request("<Strings><list><item><b>x</b></item></list></Strings>"),
       Fault("Element does not contain a single text node")},
  });
}

// Many references into one request: every item resolves as a single one would, duplicated ids
// give their first element, and one missing target still fails the call.
TEST_F(ArrayConversionTest, ManyReferencesInOneRequest) {
  // The ids run from r0 to r299, so #r300 in the second case lies just past the last one.
  constexpr int Count = 300;
  std::string items;
  std::string targets;
  std::string expected;
  for (int i = 0; i < Count; ++i) {
    // 7 and 300 have no common factor, so i * 7 % 300 reaches each target exactly once. Item 1
    // asks for r7, and item 43 for r1, since 301 % 300 is 1.
    const int target = (i * 7) % Count; // out of document order, every target once
    items += "<item href=\"#r" + std::to_string(target) + "\"/>";
    // The targets stand in the order of their ids while the items jump about, so a reader that
    // walked both lists side by side would give wrong texts.
    targets += "<s id=\"r" + std::to_string(i) + "\">v" + std::to_string(i) + "</s>";
    // Follows the order of the items, not that of the targets: the second item expects v7.
    expected += "<item>v" + std::to_string(target) + "</item>";
  }
  // Repeats the first and the last id behind the real targets. If a later element won, "dup" would
  // show up in the reply in place of v0 or v299.
  const std::string duplicates = R"(<s id="r0">dup</s><s id="r299">dup</s>)";
  // In the second case 300 items do resolve, yet the one missing target turns the whole reply into
  // a fault and no partial array is returned.
  RunCases({
      {"all resolved",
       Request("<Strings><list>" + items + "</list></Strings>" + targets + duplicates),
       Response("Strings", R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[)" +
                               std::to_string(Count) + "]\">" + expected + "</return>")},
      {"one missing",
       Request("<Strings><list>" + items + R"(<item href="#r300"/></list></Strings>)" + targets),
       Fault("Referenced element #r300 not found")},
  });
}

// Decoded values count against the request's budget: a small body whose references copy one
// long text many times, or that makes many values, is refused; the same values within the
// budget are served unchanged, by the next request too, since each request counts afresh.
TEST_F(ArrayConversionTest, DecodedValuesCountAgainstTheBudget) {
  FInvoker.Converter().SetMaxDecodedBytes(64 * 1024);
  const std::string text(1000, 'x');
  const auto references = [&](int count) {
    std::string items;
    for (int i = 0; i < count; ++i)
      items += R"(<item href="#s"/>)";
    return Request("<Strings><list>" + items + R"(</list></Strings><s id="s">)" + text + "</s>");
  };
  const auto served = [&](int count) {
    std::string items;
    for (int i = 0; i < count; ++i)
      items += "<item>" + text + "</item>";
    return Response("Strings",
                    R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[)" +
                        std::to_string(count) + "]\">" + items + "</return>");
  };
  const std::string budgetFault = Fault("Request values exceed the decoding budget");
  RunCases({
      {"one text referenced many times", references(100), budgetFault},
      {"many small variants",
       Request("<Value><value>" +
               [] {
                 std::string items;
                 for (int i = 0; i < 5000; ++i)
                   items += "<x>1</x>";
                 return items;
               }() +
               "</value></Value>"),
       budgetFault},
      {"bytes",
       Request("<Bytes><data xsi:type=\"xsd:base64Binary\">" + std::string(90000, 'A') +
               "</data></Bytes>"),
       budgetFault},
      {"within the budget", references(20), served(20)},
  });
  FInvoker.Converter().SetMaxDecodedBytes(DefaultMaxDecodedBytes);
  EXPECT_EQ(Call(references(100)), served(100));
}

TEST_F(ArrayConversionTest, Variants) {
  RunCases({
      {"double", Request(R"(<Value><value xsi:type="xsd:double">1.5</value></Value>)"),
       Response("Value", R"(<return xsi:type="xsd:double">1.5</return>)")},
      {"declared boolean", Request(R"(<Value><value xsi:type="xsd:boolean">true</value></Value>)"),
       Response("Value", R"(<return xsi:type="xsd:boolean">true</return>)")},
      {"untyped text is a wide string", Request(R"(<Value><value> a b </value></Value>)"),
       Response("Value", R"(<return xsi:type="xsd:string"> a b </return>)")},
      {"nil", Request(R"(<Value><value xsi:nil="true">1</value></Value>)"),
       Response("Value", R"(<return xsi:nil="true"/>)")},
      {"three children make an array of variants",
       Request(R"(<Value><value><a>x</a><b xsi:type="xsd:int">2</b><c xsi:nil="true"/></value>)"
               "</Value>"),
       Response(
           "Value",
           R"(<NS1:return xmlns:NS2="http://skiff.example.org/namespaces/Types" NS2:VarArrayType="8204">)"
           R"(<V xsi:type="xsd:string">x</V><V xsi:type="xsd:int">2</V><V xsi:nil="true"/>)"
           "</NS1:return>")},
      {"integers",
       Request(R"(<Value><value><a xsi:type="xsd:int">1</a><b xsi:type="xsd:int">-2</b></value>)"
               "</Value>"),
       Response(
           "Value",
           R"(<NS1:return xmlns:NS2="http://skiff.example.org/namespaces/Types" NS2:VarArrayType="8204">)"
           R"(<V xsi:type="xsd:int">1</V><V xsi:type="xsd:int">-2</V></NS1:return>)")},
      {"integers followed by other items",
       Request(R"(<Value><value><a xsi:type="xsd:int">1</a><b>x</b><c xsi:nil="true"/>)"
               R"(<d xsi:type="xsd:int">4</d></value></Value>)"),
       Response(
           "Value",
           R"(<NS1:return xmlns:NS2="http://skiff.example.org/namespaces/Types" NS2:VarArrayType="8204">)"
           R"(<V xsi:type="xsd:int">1</V><V xsi:type="xsd:string">x</V><V xsi:nil="true"/>)"
           R"(<V xsi:type="xsd:int">4</V></NS1:return>)")},
      {"one child holding text is an array of one",
       Request(R"(<Value><value><a xsi:type="xsd:long">5</a></value></Value>)"),
       Response(
           "Value",
           R"(<NS1:return xmlns:NS2="http://skiff.example.org/namespaces/Types" NS2:VarArrayType="8204">)"
           R"(<V xsi:type="xsd:long">5</V></NS1:return>)")},
      {"nested variant arrays",
       Request(R"(<Value><value><a><x>1</x><y>2</y></a><b>3</b></value></Value>)"),
       Response(
           "Value",
           R"(<NS1:return xmlns:NS2="http://skiff.example.org/namespaces/Types" NS2:VarArrayType="8204">)"
           R"(<NS1:V NS2:VarArrayType="8204"><V xsi:type="xsd:string">1</V>)"
           R"(<V xsi:type="xsd:string">2</V></NS1:V><V xsi:type="xsd:string">3</V>)"
           "</NS1:return>")},
      {"variant items of an array",
       Request(R"(<Values><values><v xsi:type="xsd:int">1</v><v>t</v><v/></values></Values>)"),
       Response("Values",
                R"(<return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:anyType[3]">)"
                R"(<item xsi:type="xsd:int">1</item><item xsi:type="xsd:string">t</item>)"
                R"(<item xsi:type="xsd:string"></item></return>)")},
      {"declared boolean inside a variant array",
       Request(R"(<Value><value><a xsi:type="xsd:boolean">true</a><b>x</b></value></Value>)"),
       Response(
           "Value",
           R"(<NS1:return xmlns:NS2="http://skiff.example.org/namespaces/Types" NS2:VarArrayType="8204">)"
           R"(<V xsi:type="xsd:boolean">true</V><V xsi:type="xsd:string">x</V></NS1:return>)")},
      {"boolean and date results", Request("<Special/>"),
       Response(
           "Special",
           R"(<NS1:return xmlns:NS2="http://skiff.example.org/namespaces/Types" NS2:VarArrayType="8204">)"
           R"(<V xsi:type="xsd:boolean">true</V><V xsi:type="xsd:double">0.25</V>)"
           R"(<V xsi:type="xsd:base64Binary">AAEC</V><V xsi:nil="true"/></NS1:return>)")},
  });
}

TEST_F(ArrayConversionTest, ArrayOptions) {
  // Replaces the set from SetUp. soSendMultiRefArray takes the array out of the result, which
  // keeps just href="#1", and gives it an element with id="1". soRootRefNodesToBody places that
  // element in Body, beside the response element and not inside it. The result element also
  // carries the xsd prefix in this form.
  FInvoker.Converter().SetOptions({soSendMultiRefArray, soRootRefNodesToBody});
  EXPECT_EQ(
      Call(Request("<Strings><list><i>a</i></list></Strings>")),
      std::string(ResponseStart) +
          R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
          R"(<NS1:StringsResponse xmlns:NS1="urn:uArrTest-IArrTest"><xsd:return href="#1"/>)"
          R"(</NS1:StringsResponse><SOAP-ENC:Array id="1" xsi:type="SOAP-ENC:Array" )"
          R"(SOAP-ENC:arrayType="xsd:string[1]"><item>a</item></SOAP-ENC:Array>)"
          "</SOAP-ENV:Body></SOAP-ENV:Envelope>");

  // SetOptions replaces the whole set, so no href is left over from the step before. Without type
  // attributes nothing could state the length of a row. The 1 by 2 matrix, flat when typed, is
  // therefore written as nested items.
  FInvoker.Converter().SetOptions({soSendUntyped});
  EXPECT_EQ(Call(Request("<Matrix><rows><r><i>1</i><i>2</i></r></rows></Matrix>")),
            Response("Matrix", "<return><item><item>1</item><item>2</item></item></return>"));

  // An empty array now drops the return element altogether, where the other options would write it
  // with the size 0. The response element itself stays.
  FInvoker.Converter().SetOptions({soDontSendEmptyNodes});
  EXPECT_EQ(
      Call(Request("<Strings><list/></Strings>")),
      std::string(ResponseStart) +
          R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
          R"(<NS1:StringsResponse xmlns:NS1="urn:uArrTest-IArrTest"/>)"
          "</SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

// The program's own services hand out string arrays.
TEST(ProgramArrayResultTest, PortTypeListAndProviderNames) {
  RegisterStartupServices();
  TSoapPascalInvoker invoker;
  invoker.Converter().SetOptions({soSendMultiRefObj, soTryAllSchema});
  const std::string types = "http://skiff.example.org/namespaces/Types";

  std::string items;
  int count = 0;
  for (int i = 0; i < IntfRegistry().InterfaceCount(); ++i, ++count)
    items += "<item>" + std::string(IntfRegistry().InterfaceAt(i).IntfName) + "</item>";
  ASSERT_NE(items.find("<item>IWSDLPublish</item>"), std::string::npos);

  std::string response;
  TWebServiceBindingType binding = btSoap;
  invoker.DispatchCall(TWSDLPublish::StaticClassInfo(), TypeInfoOf<IWSDLPublish>(), "",
                       Request("<GetPortTypeList/>"), response, binding);
  EXPECT_EQ(
      response,
      std::string(ResponseStart) +
          R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
          R"(<NS1:GetPortTypeListResponse xmlns:NS1=")" +
          types + R"("><return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[)" +
          std::to_string(count) + "]\">" + items +
          "</return></NS1:GetPortTypeListResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");

  const std::optional<TResolvedIntf> target =
      IntfRegistry().ResolveActionOrPath("", "\"" + types + "-IAppServerSOAP\"");
  ASSERT_TRUE(target);
  invoker.DispatchCall(target->ImplClass, target->IntfType, "", Request("<SAS_GetProviderNames/>"),
                       response, binding);
  EXPECT_EQ(
      response,
      std::string(ResponseStart) +
          R"(<SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
          R"(<NS1:SAS_GetProviderNamesResponse xmlns:NS1=")" +
          types +
          R"("><return xsi:type="SOAP-ENC:Array" SOAP-ENC:arrayType="xsd:string[0]"/>)"
          "</NS1:SAS_GetProviderNamesResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>");
}

} // namespace
