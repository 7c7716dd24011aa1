#include <skiff/wsdl/web_serv_exp.h>

#include <gtest/gtest.h>

#include <skiff/host/registrations.h>
#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/registry/type_registry.h>
#include <skiff/services/service_intfs.h>
#include <skiff/soap/attachment.h>
#include <skiff/soap/xs_types.h>
#include <skiff/wsdl/wsdl_publish.h>

#include "support/files.h"

namespace skiff {

// Types and interfaces the generator is tried on: every kind of parameter and schema type.
enum TColor : std::uint8_t { clRed, clGreen, clBlue };
// The names stand in the order of the enumerators, so clRed is 0 and clBlue is 2. The expected
// enumeration facets come in this same order.
SKIFF_ENUM(TColor, "uGenTest", "clRed", "clGreen", "clBlue");

// An integer wrapped in a struct and described by hand below, so that the generator meets an
// integer type that has a name of its own. It is expected in the schema as a simpleType TAge that
// restricts xs:int.
struct TAge {
  std::int32_t Value = 0;
};
template <> struct TTypeOf<TAge> {
  // The info is a function-local static: it is built once, on the first call, and its address
  // stays valid until the program ends. The returned pointer can therefore be kept by the
  // registries.
  static PTypeInfo Info() {
    static const TTypeInfo info = [] {
      TTypeInfo t;
      t.Kind = tkInteger;
      t.Name = "TAge";
      t.Value = ValueOpsOf<TAge>();
      return t;
    }();
    return &info;
  }
};

using TGenStringList = TDynArray<std::string, struct TGenStringListTag>;
SKIFF_DYNARRAY(TGenStringList, "uGenTest");
// A two-dimensional array (int[,]): its rows have no name of their own.
using TGenMatrix = TDynArray<TArrayDim<std::int32_t>, struct TGenMatrixTag>;
SKIFF_DYNARRAY(TGenMatrix, "uGenTest");

// Shows how storage decides the form of a property: Name is stored and becomes an xs:element,
// while Id is marked NotStored and becomes an xs:attribute after the sequence.
class TGenBase : public TRemotable {
  SKIFF_CLASS(TGenBase, TRemotable, "uGenTest", Property<&TGenBase::Name>("Name"),
              Property<&TGenBase::Id>("Id").NotStored())
public:
  std::string Name;
  std::int32_t Id = 0;
};

// Expected as an xs:extension of ns1:TGenBase that lists just Extra and Shade; the inherited
// properties stay with the base type. Shade also brings in a reference to the enumeration,
// ns1:TColor.
class TGenDerived : public TGenBase {
  SKIFF_CLASS(TGenDerived, TGenBase, "uGenTest", Property<&TGenDerived::Extra>("Extra"),
              Property<&TGenDerived::Shade>("Shade"))
public:
  double Extra = 0;
  TColor Shade = clRed;
};

// Used as a SOAP header and not as a parameter, so it reaches the schema solely through its
// registration for the interface.
class TGenHeader : public TRemotable {
  SKIFF_CLASS(TGenHeader, TRemotable, "uGenTest", Property<&TGenHeader::Token>("Token"))
public:
  std::string Token;
};

// A class without published properties of its own. The schema still declares it, as a complexType
// with an empty xs:sequence, since the fault message has to refer to a type.
class TGenFault : public TRemotable {
  SKIFF_CLASS(TGenFault, TRemotable, "uGenTest")
};

// The position of a method goes into its message names: Swap0Request, Ping1Request, Paint2Request,
// Make3Request. A method added before another one renumbers all that follow, and the expected
// fragments with them.
struct IGenKinds : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{6C1E3F0A-5B2D-4E8F-9A71-0D3C2B1A4E5F}");
  virtual void Swap(TVar<std::int32_t> a, TOut<std::string> b) = 0;
  virtual void Ping() = 0;
  virtual TColor Paint(TColor c) = 0;
  // Takes the base class and returns the derived one, so both classes must be declared in the
  // schema, with the base ahead of the class that extends it.
  virtual TGenDerived *Make(TGenBase *b) = 0;
  // The parameter is collected before the result, which puts TGenMatrix ahead of TGenStringList in
  // the WSDL schema although they are registered the other way round.
  virtual TGenStringList Lines(const TGenMatrix &m) = 0;
  virtual void Age(TAge a) = 0;
};
// The strings after the calling convention are the parameter names, in order. They come out as the
// part names of the messages, such as part "a" and part "b" of Swap0Response.
SKIFF_INTERFACE(IGenKinds, IInvokable, "uGenTest",
                Method<&IGenKinds::Swap>("Swap", ccStdCall, "a", "b"),
                Method<&IGenKinds::Ping>("Ping", ccStdCall),
                Method<&IGenKinds::Paint>("Paint", ccStdCall, "c"),
                Method<&IGenKinds::Make>("Make", ccStdCall, "b"),
                Method<&IGenKinds::Lines>("Lines", ccStdCall, "m"),
                Method<&IGenKinds::Age>("Age", ccStdCall, "a"));

// Has an attachment as parameter and as result, so both directions of the binding must become
// multipart. The plain string beside it stays in the SOAP body.
struct IGenAttach : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{0F2A7C4E-1B3D-4A5F-8E6C-9D7B1A2C3E4F}");
  virtual TSOAPAttachment *Upload(TSOAPAttachment *data, const std::string &name) = 0;
};
SKIFF_INTERFACE(IGenAttach, IInvokable, "uGenTest",
                Method<&IGenAttach::Upload>("Upload", ccStdCall, "data", "name"));

// Classes of one value, written as that value's text: one a parameter, one a header.
class TGenWord : public TRemotable {
  SKIFF_CLASS(TGenWord, TRemotable, "uGenTest", Property<&TGenWord::Text>("Text"))
public:
  std::string Text;
};

class TGenTicket : public TSOAPHeader {
  SKIFF_CLASS(TGenTicket, TSOAPHeader, "uGenTest", Property<&TGenTicket::Text>("Text"))
public:
  std::string Text;
};

struct IGenWords : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{2D4F6A8C-0E1B-4C3D-9F5A-7B6E8D0C1A2F}");
  virtual TGenWord *Echo(TGenWord *w) = 0;
};
SKIFF_INTERFACE(IGenWords, IInvokable, "uGenTest",
                Method<&IGenWords::Echo>("Echo", ccStdCall, "w"));

namespace {

void RegisterGeneratorTestTypes() {
  RegisterStartupServices();
  static const bool done = [] {
    TRemotableTypeRegistry &types = TypeRegistry();
    types.AddTypeInfo(TypeInfoOf<TColor>(), u"urn:gen-a");
    types.AddTypeInfo(TypeInfoOf<TAge>(), u"urn:gen-a");
    types.AddTypeInfo(TypeInfoOf<TGenStringList>(), u"urn:gen-b");
    types.AddTypeInfo(TypeInfoOf<TGenMatrix>(), u"urn:gen-b");
    types.AddClassType(TGenBase::StaticClassInfo(), u"urn:gen-a");
    types.AddClassType(TGenDerived::StaticClassInfo(), u"urn:gen-a");
    types.AddClassType(TGenHeader::StaticClassInfo(), u"urn:gen-a");
    types.AddClassType(TGenFault::StaticClassInfo(), u"urn:gen-a");
    TInvokableClassRegistry &intfs = IntfRegistry();
    intfs.AddInterface(TypeInfoOf<IGenKinds>());
    IntfHeaderItem header;
    header.HeaderClass = TGenHeader::StaticClassInfo();
    header.HeaderType = &TGenHeader::StaticClassInfo()->Type;
    header.DefaultDirection = hmtRequest;
    header.MethodList = "ping";
    header.RequiredFlags = {true};
    intfs.RegisterHeaderClass(TypeInfoOf<IGenKinds>(), header);
    IntfExceptionItem fault;
    fault.FaultClass = TGenFault::StaticClassInfo();
    fault.MethodList = "Paint,Make";
    intfs.RegisterException(TypeInfoOf<IGenKinds>(), fault);
    intfs.AddInterface(TypeInfoOf<IGenAttach>());
    return true;
  }();
  (void)done;
}

// Returns the XML for one interface from a new document and a new generator, so numbered prefixes
// start at 1 in each call. The default lists hold one name and one location and give a single port
// "P"; two empty lists give a service element without ports.
std::string Generate(PTypeInfo intf, const std::string &tns = "urn:tns",
                     std::vector<std::string> names = {"P"},
                     std::vector<std::string> locations = {"http://h/soap/X"}) {
  TWSDLDocument document;
  document.Activate();
  // Setting the encoding here fixes the XML declaration. A generator given a document without
  // encoding fills in utf-8 by itself, which the hook test checks.
  document.SetEncoding("utf-8");
  TWebServExp generator;
  generator.TargetNamespace = tns;
  generator.BindingType = btSoap;
  // Adds the service section to the sections chosen by default and leaves those in place; the
  // expected ports and addresses are in that section.
  generator.SectionSelection |= wsService;
  generator.BuildServiceDescription(intf, document, names, locations);
  return document.SaveToXML();
}

// The data files end in CR LF after the root; the serialised document does not.
std::string WithoutLastLineEnd(std::string text) {
  // Takes off one line end at most, and a text without one comes back unchanged.
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  return text;
}

// Joins the lines with CR LF between them and none at either end, so that the result can be found
// in the middle of a document. For example, the lines "a" and "b" give "a\r\nb".
std::string Lines(std::initializer_list<const char *> lines) {
  std::string out;
  for (const char *line : lines) {
    // Text already in the result stands for "not the first line". A leading empty line would
    // therefore lose its line end, and no caller passes one.
    if (!out.empty())
      out += "\r\n";
    out += line;
  }
  return out;
}

} // namespace

TEST(WebServExpTest, IMyInterfaceIsTheDocumentWrittenByHand) {
  RegisterStartupServices();
  EXPECT_EQ(Generate(TypeInfoOf<IMyInterface>(), "http://skiff.example.org/", {"IMyInterfacePort"},
                     {"http://localhost:5101/soap/IMyInterface"}),
            WithoutLastLineEnd(test::DataFile("wsdl_IMyInterface.xml")));
}

TEST(WebServExpTest, IWSDLPublishDeclaresPlatformTypesAndImportsTheEncoding) {
  RegisterStartupServices();
  EXPECT_EQ(Generate(TypeInfoOf<IWSDLPublish>(), "http://skiff.example.org/", {"IWSDLPublishPort"},
                     {"http://localhost:5101/soap/IWSDLPublish"}),
            WithoutLastLineEnd(test::DataFile("wsdl_IWSDLPublish.xml")));
}

TEST(WebServExpTest, TestInterfaceFragments) {
  RegisterGeneratorTestTypes();
  const std::string doc = Generate(TypeInfoOf<IGenKinds>());
  const struct {
    const char *what;
    std::string fragment;
  } cases[] = {
      {"root declares one generated prefix per type namespace, in order of need",
       R"(xmlns:mime="http://schemas.xmlsoap.org/wsdl/mime/" xmlns:ns1="urn:gen-a" )"
       R"(xmlns:ns2="urn:gen-b">)"},
      {"enumeration facets follow member order, then the class hierarchy, base first",
       Lines({"    <xs:schema targetNamespace=\"urn:gen-a\">",
              "      <xs:simpleType name=\"TColor\">",
              "        <xs:restriction base=\"xs:string\">",
              "          <xs:enumeration value=\"clRed\"/>",
              "          <xs:enumeration value=\"clGreen\"/>",
              "          <xs:enumeration value=\"clBlue\"/>",
              "        </xs:restriction>",
              "      </xs:simpleType>",
              "      <xs:complexType name=\"TGenBase\">",
              "        <xs:sequence>",
              "          <xs:element name=\"Name\" type=\"xs:string\"/>",
              "        </xs:sequence>",
              "        <xs:attribute name=\"Id\" type=\"xs:int\"/>",
              "      </xs:complexType>",
              "      <xs:complexType name=\"TGenDerived\">",
              "        <xs:complexContent>",
              "          <xs:extension base=\"ns1:TGenBase\">",
              "            <xs:sequence>",
              "              <xs:element name=\"Extra\" type=\"xs:double\"/>",
              "              <xs:element name=\"Shade\" type=\"ns1:TColor\"/>",
              "            </xs:sequence>",
              "          </xs:extension>",
              "        </xs:complexContent>",
              "      </xs:complexType>",
              "      <xs:simpleType name=\"TAge\">",
              "        <xs:restriction base=\"xs:int\"/>",
              "      </xs:simpleType>",
              "      <xs:complexType name=\"TGenHeader\">",
              "        <xs:sequence>",
              "          <xs:element name=\"Token\" type=\"xs:string\"/>",
              "        </xs:sequence>",
              "      </xs:complexType>",
              "      <xs:complexType name=\"TGenFault\">",
              "        <xs:sequence/>",
              "      </xs:complexType>",
              "    </xs:schema>"})},
      {"arrays of the second namespace in their own schema, which imports the encoding",
       Lines({"    <xs:schema targetNamespace=\"urn:gen-b\">",
              "      <xs:import namespace=\"http://schemas.xmlsoap.org/soap/encoding/\"/>",
              "      <xs:complexType name=\"TGenMatrix\">",
              "        <xs:complexContent>",
              "          <xs:restriction base=\"soapenc:Array\">",
              "            <xs:sequence/>",
              "            <xs:attribute ref=\"soapenc:arrayType\" n1:arrayType=\"xs:int[,]\" "
              "xmlns:n1=\"http://schemas.xmlsoap.org/wsdl/\"/>",
              "          </xs:restriction>",
              "        </xs:complexContent>",
              "      </xs:complexType>",
              "      <xs:complexType name=\"TGenStringList\">",
              "        <xs:complexContent>",
              "          <xs:restriction base=\"soapenc:Array\">",
              "            <xs:sequence>",
              "              <xs:element name=\"item\" type=\"xs:string\" minOccurs=\"0\" "
              "maxOccurs=\"unbounded\"/>",
              "            </xs:sequence>",
              "            <xs:attribute ref=\"soapenc:arrayType\" n1:arrayType=\"xs:string[]\" "
              "xmlns:n1=\"http://schemas.xmlsoap.org/wsdl/\"/>",
              "          </xs:restriction>",
              "        </xs:complexContent>",
              "      </xs:complexType>",
              "    </xs:schema>",
              "  </types>"})},
      {"var in both messages, out only in the response; no parameters: two empty messages, "
       "and the header message of the method the header names",
       Lines({"  <message name=\"Swap0Request\">",
              "    <part name=\"a\" type=\"xs:int\"/>",
              "  </message>",
              "  <message name=\"Swap0Response\">",
              "    <part name=\"a\" type=\"xs:int\"/>",
              "    <part name=\"b\" type=\"xs:string\"/>",
              "  </message>",
              "  <message name=\"Ping1Request\"/>",
              "  <message name=\"Ping1Response\"/>",
              "  <message name=\"Ping1headerRequest\">",
              "    <part name=\"TGenHeader\" type=\"ns1:TGenHeader\"/>",
              "  </message>",
              "  <message name=\"Paint2Request\">",
              "    <part name=\"c\" type=\"ns1:TColor\"/>",
              "  </message>",
              "  <message name=\"Paint2Response\">",
              "    <part name=\"return\" type=\"ns1:TColor\"/>",
              "  </message>",
              "  <message name=\"Paint2fault0\">",
              "    <part name=\"TGenFault\" type=\"ns1:TGenFault\"/>",
              "  </message>",
              "  <message name=\"Make3Request\">",
              "    <part name=\"b\" type=\"ns1:TGenBase\"/>",
              "  </message>",
              "  <message name=\"Make3Response\">",
              "    <part name=\"return\" type=\"ns1:TGenDerived\"/>",
              "  </message>",
              "  <message name=\"Make3fault0\">"})},
      {"port type: the parameters in declaration order, var and out ones too",
       Lines({"    <operation name=\"Swap\" parameterOrder=\"a b\">",
              "      <input message=\"tns:Swap0Request\"/>"})},
      {"port type with fault; the result is not among the parameters",
       Lines({"    <operation name=\"Make\" parameterOrder=\"b\">",
              "      <input message=\"tns:Make3Request\"/>",
              "      <output message=\"tns:Make3Response\"/>",
              "      <fault name=\"TGenFault\" message=\"tns:Make3fault0\"/>",
              "    </operation>"})},
      {"parameterless operation still has input and output, and no parameterOrder",
       Lines({"    <operation name=\"Ping\">", "      <input message=\"tns:Ping1Request\"/>",
              "      <output message=\"tns:Ping1Response\"/>", "    </operation>"})},
      {"binding with a required request header",
       Lines({"    <operation name=\"Ping\">",
              "      <soap:operation soapAction=\"urn:uGenTest-IGenKinds#Ping\" style=\"rpc\"/>",
              "      <input>",
              "        <soap:body use=\"encoded\" "
              "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
              "namespace=\"urn:uGenTest-IGenKinds\"/>",
              "        <soap:header xmlns:n1=\"http://schemas.xmlsoap.org/wsdl/\" "
              "n1:required=\"true\" use=\"encoded\" message=\"tns:Ping1headerRequest\" "
              "part=\"TGenHeader\" encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
              "namespace=\"urn:gen-a\"/>",
              "      </input>", "      <output>",
              "        <soap:body use=\"encoded\" "
              "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
              "namespace=\"urn:uGenTest-IGenKinds\"/>",
              "      </output>", "    </operation>"})},
      {"binding fault, named as the port type's",
       Lines({"      <fault name=\"TGenFault\">",
              "        <soap:fault name=\"TGenFault\" use=\"encoded\" "
              "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
              "namespace=\"urn:uGenTest-IGenKinds\"/>",
              "      </fault>", "    </operation>", "    <operation name=\"Lines\">"})},
      {"service", Lines({"  <service name=\"IGenKindsservice\">",
                         "    <port name=\"P\" binding=\"tns:IGenKindsbinding\">",
                         "      <soap:address location=\"http://h/soap/X\"/>", "    </port>",
                         "  </service>", "</definitions>"})},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(doc.find(c.fragment), std::string::npos) << doc;
  }
  // Exactly one header message and one fault element per operation it applies to.
  EXPECT_EQ(doc.find("headerResponse"), std::string::npos);
  EXPECT_EQ(doc.find("Swap0fault"), std::string::npos);
}

// .NET maps a header only to a class: a header class of one value is a complexType with
// simpleContent, while another class of one value stays a simple type.
TEST(WebServExpTest, AHeaderOfOneValueIsDeclaredWithSimpleContent) {
  RegisterStartupServices();
  static const bool done = [] {
    for (TClass cls : {TGenWord::StaticClassInfo(), TGenTicket::StaticClassInfo()}) {
      TypeRegistry().AddClassType(cls, u"urn:gen-c");
      TypeRegistry().SetSerializationOptions(cls, xoSimpleContent);
    }
    IntfRegistry().AddInterface(TypeInfoOf<IGenWords>());
    RegisterHeaderClass<IGenWords, TGenTicket>(u"urn:ticket", u"Ticket");
    return true;
  }();
  (void)done;
  const std::string doc = Generate(TypeInfoOf<IGenWords>());
  EXPECT_NE(
      doc.find(Lines({"      <xs:simpleType name=\"TGenWord\">",
                      "        <xs:restriction base=\"xs:string\"/>", "      </xs:simpleType>"})),
      std::string::npos)
      << doc;
  EXPECT_NE(
      doc.find(Lines({"      <xs:complexType name=\"TGenTicket\">", "        <xs:simpleContent>",
                      "          <xs:extension base=\"xs:string\"/>", "        </xs:simpleContent>",
                      "      </xs:complexType>"})),
      std::string::npos)
      << doc;
}

TEST(WebServExpTest, AttachmentsGoIntoMultipartBindings) {
  RegisterGeneratorTestTypes();
  const std::string doc = Generate(TypeInfoOf<IGenAttach>());
  const std::string body = "<soap:body use=\"encoded\" "
                           "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                           "namespace=\"urn:uGenTest-IGenAttach\"/>";
  const std::string expected = Lines({
      "      <input>",
      "        <mime:multipartRelated>",
      "          <mime:part>",
      ("            " + body).c_str(),
      "          </mime:part>",
      "          <mime:part>",
      "            <mime:content part=\"data\" type=\"application/binary\"/>",
      "          </mime:part>",
      "        </mime:multipartRelated>",
      "      </input>",
      "      <output>",
      "        <mime:multipartRelated>",
      "          <mime:part>",
      ("            " + body).c_str(),
      "          </mime:part>",
      "          <mime:part>",
      "            <mime:content part=\"return\" type=\"application/binary\"/>",
      "          </mime:part>",
      "        </mime:multipartRelated>",
      "      </output>",
  });
  EXPECT_NE(doc.find(expected), std::string::npos) << doc;
  EXPECT_NE(doc.find("<part name=\"data\" type=\"xs:base64Binary\"/>"), std::string::npos);
  EXPECT_EQ(doc.find("<types>"), std::string::npos);
}

TEST(WebServExpTest, AttachmentsForMtomClientsStayPartsOfTheBody) {
  RegisterGeneratorTestTypes();
  TWSDLDocument document;
  document.Activate();
  document.SetEncoding("utf-8");
  TWebServExp generator;
  generator.TargetNamespace = "urn:tns";
  generator.BindingType = btSoap;
  generator.AttachmentsAsMime = false;
  generator.BuildServiceDescription(TypeInfoOf<IGenAttach>(), document, {"P"}, {"http://h/x"});
  const std::string doc = document.SaveToXML();
  const std::string body = "<soap:body use=\"encoded\" "
                           "encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                           "namespace=\"urn:uGenTest-IGenAttach\"/>";
  EXPECT_NE(doc.find(Lines({"      <input>", ("        " + body).c_str(), "      </input>",
                            "      <output>", ("        " + body).c_str(), "      </output>"})),
            std::string::npos)
      << doc;
  EXPECT_EQ(doc.find("multipartRelated"), std::string::npos);
  EXPECT_NE(doc.find("<part name=\"data\" type=\"xs:base64Binary\"/>"), std::string::npos);
}

TEST(WebServExpTest, EmptyTargetNamespaceDeclaresNoTns) {
  RegisterStartupServices();
  const std::string doc = Generate(TypeInfoOf<IMyInterface>(), "", {}, {});
  EXPECT_NE(doc.find("<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
                     "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" name=\"IMyInterfaceservice\" "
                     "xmlns:soap="),
            std::string::npos)
      << doc;
  EXPECT_EQ(doc.find("tns"), std::string::npos);
  EXPECT_NE(doc.find("<input message=\"GetValue0Request\"/>"), std::string::npos);
  EXPECT_NE(doc.find("  <service name=\"IMyInterfaceservice\"/>\r\n</definitions>"),
            std::string::npos);
}

// Records each hook call as a string in one list, so that number, order and arguments of the calls
// can be checked afterwards.
TEST(WebServExpTest, HooksSeeTheRunAndSectionsFollowTheSelection) {
  RegisterGeneratorTestTypes();
  TWSDLDocument document;
  document.Activate();
  TWebServExp generator;
  generator.TargetNamespace = "urn:tns";
  std::vector<std::string> seen;
  generator.OnBeforePublishingTypes = [&](IWebServExp &) { seen.push_back("before"); };
  generator.OnPublishingType = [&](IWebServExp &, TXmlElement &schema, PTypeInfo type,
                                   const std::string &ns) {
    // The schema element already has its targetNamespace when the hook receives it, and the
    // namespace argument must agree with it.
    EXPECT_EQ(schema.Attribute("targetNamespace"), ns);
    seen.push_back(std::string(type->Name) + "@" + ns);
  };
  generator.OnAfterPublishingWSDL = [&](TWSDLDocument &doc) {
    // Compares addresses: the hook must be given the caller's own document and not a copy.
    EXPECT_EQ(&doc, &document);
    seen.push_back("after");
  };
  // Replaces the default selection instead of adding to it. Messages, binding and service are thus
  // not selected, and the port lists can stay empty.
  generator.SectionSelection = wsTypes | wsPortType;
  generator.BuildServiceDescription(TypeInfoOf<IGenKinds>(), document, {}, {});
  // Every row is offered to every schema; rows keep the order of collection.
  const std::vector<std::string> rows = {"TColor",         "TGenBase", "TGenDerived", "TGenMatrix",
                                         "TGenStringList", "TAge",     "TGenHeader",  "TGenFault"};
  // Eight rows are offered to two schemas, which gives 16 type calls, and the calls before and
  // after make 18. The size is asserted because the lines below index into the list.
  ASSERT_EQ(seen.size(), 2 + 2 * rows.size());
  EXPECT_EQ(seen.front(), "before");
  EXPECT_EQ(seen[1], "TColor@urn:gen-a");
  // Index 9 is the first call for the second schema. TColor shows up there too although it belongs
  // to urn:gen-a, so a hook has to look at the namespace itself.
  EXPECT_EQ(seen[1 + rows.size()], "TColor@urn:gen-b");
  EXPECT_EQ(seen.back(), "after");
  // Encoding was empty, so the generator set it; only the selected sections are present.
  EXPECT_EQ(document.Encoding(), "utf-8");
  std::vector<std::string> sections;
  for (TXmlElement *child : document.Root()->Children())
    sections.push_back(child->LocalName());
  EXPECT_EQ(sections, (std::vector<std::string>{"types", "portType"}));
}

TEST(WebServExpTest, TypeSystemSchemaHoldsTheNamespacesDefinitions) {
  RegisterGeneratorTestTypes();
  TRef<TWSDLPublish> publish = TRef<TWSDLPublish>::Adopt(new TWSDLPublish());
  std::string expected = Lines({
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>",
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
      "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\" targetNamespace=\"urn:gen-b\" "
      "xmlns:ns1=\"urn:gen-b\">",
      "  <xs:import namespace=\"http://schemas.xmlsoap.org/soap/encoding/\"/>",
      "  <xs:complexType name=\"TGenStringList\">",
      "    <xs:complexContent>",
      "      <xs:restriction base=\"soapenc:Array\">",
      "        <xs:sequence>",
      "          <xs:element name=\"item\" type=\"xs:string\" minOccurs=\"0\" "
      "maxOccurs=\"unbounded\"/>",
      "        </xs:sequence>",
      "        <xs:attribute ref=\"soapenc:arrayType\" n1:arrayType=\"xs:string[]\" "
      "xmlns:n1=\"http://schemas.xmlsoap.org/wsdl/\"/>",
      "      </xs:restriction>",
      "    </xs:complexContent>",
      "  </xs:complexType>",
      "  <xs:complexType name=\"TGenMatrix\">",
      "    <xs:complexContent>",
      "      <xs:restriction base=\"soapenc:Array\">",
      "        <xs:sequence/>",
      "        <xs:attribute ref=\"soapenc:arrayType\" n1:arrayType=\"xs:int[,]\" "
      "xmlns:n1=\"http://schemas.xmlsoap.org/wsdl/\"/>",
      "      </xs:restriction>",
      "    </xs:complexContent>",
      "  </xs:complexType>",
      "</xs:schema>",
  });
  EXPECT_EQ(Utf16ToUtf8(publish->GetXSDForTypeSystem(u"urn:gen-b")), expected);
}

// A true result means that there is nothing left to declare: the namespace is empty or an XML
// Schema one, or the type already has a row. False means that a row has just been added.
TEST(WebServExpTest, RegisterSchemaTypeRefusesWhatNeedsNoRow) {
  RegisterGeneratorTestTypes();
  TWebServExp generator;
  EXPECT_TRUE(generator.RegisterSchemaType(TypeInfoOf<TColor>(), ""));
  EXPECT_TRUE(
      generator.RegisterSchemaType(TypeInfoOf<TColor>(), "http://www.w3.org/1999/XMLSchema"));
  // This call adds the row. The next one, with urn:y, finds the type present and changes nothing,
  // so one row remains and it keeps urn:x.
  EXPECT_FALSE(generator.RegisterSchemaType(TypeInfoOf<TColor>(), "urn:x"));
  EXPECT_TRUE(generator.RegisterSchemaType(TypeInfoOf<TColor>(), "urn:y"));
  ASSERT_EQ(generator.SchemaTypes().size(), 1u);
  EXPECT_EQ(generator.SchemaTypes()[0].XmlName, "TColor");
  EXPECT_EQ(generator.SchemaTypes()[0].Namespace, "urn:x");
}

} // namespace skiff
