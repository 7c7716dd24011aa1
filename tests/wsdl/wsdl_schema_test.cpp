// Every WSDL document and type schema the publisher serves, validated by xmllint against the
// WSDL 1.1, SOAP binding and XML Schema schemas (local copies that python3-xmlschema ships; no
// network), and every schema compiled as a schema.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <skiff/host/registrations.h>
#include <skiff/platform/text.h>
#include <skiff/registry/invokable_registry.h>
#include <skiff/soap/soap_fault.h>
#include <skiff/wsdl/literal_wsdl.h>
#include <skiff/wsdl/wsdl_publish.h>

#include "support/files.h"

using namespace skiff;

namespace {

const std::filesystem::path SchemaDir = "/usr/lib/python3/dist-packages/xmlschema/schemas";

class WSDLSchemaTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::system("xmllint --version > /dev/null 2>&1") != 0 ||
        !std::filesystem::exists(SchemaDir / "WSDL" / "wsdl.xsd"))
      GTEST_SKIP() << "xmllint or python3-xmlschema is not installed (scripts/setup.sh does)";
    RegisterStartupServices();
    // xml.xsd is imported first from its local copy, so XMLSchema.xsd never reaches for it.
    test::WriteFile(
        FDir / "wsdl_check.xsd",
        Wrapper({{"http://www.w3.org/XML/1998/namespace", SchemaDir / "XML/xml_minimal.xsd"},
                 {"http://www.w3.org/2001/XMLSchema", SchemaDir / "XSD_1.0/XMLSchema.xsd"},
                 {"http://schemas.xmlsoap.org/wsdl/", SchemaDir / "WSDL/wsdl.xsd"},
                 {"http://schemas.xmlsoap.org/wsdl/soap/", SchemaDir / "WSDL/wsdl-soap.xsd"}},
                false));
    test::WriteFile(FDir / "check.xml", "<check xmlns=\"urn:skiff:check\"/>");
    test::WriteFile(FDir / "soap-encoding.xsd", std::string(LocalEncodingSchema()));
  }

  // A schema that imports each namespace from its file; with `element` it also declares the
  // element of check.xml, so validating that file compiles every import.
  static std::string
  Wrapper(const std::vector<std::pair<std::string, std::filesystem::path>> &imports, bool element) {
    std::string text = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                       "targetNamespace=\"urn:skiff:check\">\n";
    for (const auto &[ns, file] : imports)
      text += "  <xs:import namespace=\"" + ns + "\" schemaLocation=\"" + file.string() + "\"/>\n";
    if (element)
      text += "  <xs:element name=\"check\"/>\n";
    return text + "</xs:schema>\n";
  }

  // Runs xmllint; returns its output when it fails, an empty text when the document is valid.
  std::string Lint(const std::filesystem::path &schema, const std::filesystem::path &document) {
    const std::filesystem::path out = FDir / "lint.txt";
    const std::string command = "xmllint --nonet --noout --schema '" + schema.string() + "' '" +
                                document.string() + "' > '" + out.string() + "' 2>&1";
    if (std::system(command.c_str()) == 0)
      return std::string();
    const std::string text = test::ReadFile(out);
    return text.empty() ? "xmllint failed without a message" : text;
  }

  // Compiles the schema files (target namespace, file) together with the SOAP encoding schema
  // they may refer to. A schema names the namespaces it uses in imports without a location, so
  // each one's file is given first, those importing fewer first.
  std::string Compile(std::vector<std::pair<std::string, std::filesystem::path>> schemas,
                      const std::filesystem::path &encoding = SchemaDir /
                                                              "WSDL/soap-encoding.xsd") {
    auto imports = [](const std::filesystem::path &file) {
      const std::string text = test::ReadFile(file);
      std::size_t count = 0;
      for (std::size_t at = text.find("import"); at != std::string::npos;
           at = text.find("import", at + 1))
        ++count;
      return count;
    };
    std::stable_sort(schemas.begin(), schemas.end(), [&](const auto &a, const auto &b) {
      return imports(a.second) < imports(b.second);
    });
    schemas.insert(schemas.begin(), {"http://schemas.xmlsoap.org/soap/encoding/", encoding});
    const std::filesystem::path wrapper = FDir / "compile.xsd";
    test::WriteFile(wrapper, Wrapper(schemas, true));
    return Lint(wrapper, FDir / "check.xml");
  }

  test::TTempDir FDir{"skiff-schema"};
  friend int CheckLiteral(WSDLSchemaTest &test, const std::string &intf, const std::string &wsdl);
};

int CheckLiteral(WSDLSchemaTest &test, const std::string &intf, const std::string &wsdl) {
  const std::filesystem::path file = test.FDir / (intf + ".literal.wsdl");
  test::WriteFile(file, wsdl);
  EXPECT_EQ(test.Lint(test.FDir / "wsdl_check.xsd", file), "");
  EXPECT_EQ(wsdl.find("http://schemas.xmlsoap.org/wsdl/soap12/"), std::string::npos);
  EXPECT_EQ(wsdl.find("encoded"), std::string::npos);
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(wsdl.c_str()));
  std::vector<std::pair<std::string, std::filesystem::path>> embedded;
  for (pugi::xpath_node node : doc.select_nodes("//*[local-name()='schema']")) {
    pugi::xml_document alone;
    pugi::xml_node schema = alone.append_copy(node.node());
    for (pugi::xml_attribute decl : doc.document_element().attributes())
      if (std::string(decl.name()).starts_with("xmlns") && !schema.attribute(decl.name()))
        schema.append_attribute(decl.name()) = decl.value();
    const std::filesystem::path xsd =
        test.FDir / (intf + std::to_string(embedded.size()) + ".l.xsd");
    alone.save_file(xsd.c_str());
    embedded.emplace_back(schema.attribute("targetNamespace").value(), xsd);
  }
  if (!embedded.empty()) {
    EXPECT_EQ(test.Compile(embedded), "");
  }
  return static_cast<int>(embedded.size());
}

TEST_F(WSDLSchemaTest, EveryServedWSDLDocumentIsValid) {
  TRef<TWSDLPublish> publish = TRef<TWSDLPublish>::Adopt(new TWSDLPublish());
  publish->PortNames = {"APort", "ZoëPort"};
  publish->Locations = {"http://127.0.0.1:5101/soap/A", "http://127.0.0.1:5101/soap/Zoë"};
  int schemas = 0;
  for (const std::u16string &name : publish->GetPortTypeList()) {
    const std::string intf = Utf16ToUtf8(name);
    SCOPED_TRACE(intf);
    const std::string wsdl = Utf16ToUtf8(publish->GetWSDLForPortType(name));
    const std::filesystem::path file = FDir / (intf + ".wsdl");
    test::WriteFile(file, wsdl); // as served: nothing stripped
    EXPECT_EQ(Lint(FDir / "wsdl_check.xsd", file), "");

    // The embedded schemas, each with the namespaces declared around it, compile together.
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(wsdl.c_str()));
    std::vector<std::pair<std::string, std::filesystem::path>> embedded;
    for (pugi::xpath_node node : doc.select_nodes("//*[local-name()='schema']")) {
      pugi::xml_document alone;
      pugi::xml_node schema = alone.append_copy(node.node());
      for (pugi::xml_attribute decl : doc.document_element().attributes())
        if (std::string(decl.name()).starts_with("xmlns") && !schema.attribute(decl.name()))
          schema.append_attribute(decl.name()) = decl.value();
      const std::filesystem::path xsd = FDir / (intf + std::to_string(++schemas) + ".xsd");
      alone.save_file(xsd.c_str());
      embedded.emplace_back(schema.attribute("targetNamespace").value(), xsd);
    }
    if (!embedded.empty()) {
      EXPECT_EQ(Compile(embedded), "");
      // The publisher's own copy of the encoding schema serves them as well.
      EXPECT_EQ(Compile(embedded, FDir / "soap-encoding.xsd"), "");
    }
  }
  // IWSDLPublish carries a schema of its own, so embedded schemas were checked.
  EXPECT_GT(schemas, 0);
}

// A literal WSDL is checked whole (no allowance), and its schemas (a wrapper schema importing the
// types' schemas) compile together; the number of schemas it holds.
int CheckLiteral(WSDLSchemaTest &test, const std::string &intf, const std::string &wsdl);

// The document/literal documents of every registered interface.
TEST_F(WSDLSchemaTest, EveryLiteralWSDLDocumentIsValid) {
  TRef<TWSDLPublish> publish = TRef<TWSDLPublish>::Adopt(new TWSDLPublish());
  publish->PortNames = {"APort"};
  publish->Locations = {"http://127.0.0.1:5101/soap/literal/A"};
  int schemas = 0;
  for (const std::u16string &name : publish->GetPortTypeList()) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    schemas += CheckLiteral(*this, Utf16ToUtf8(name),
                            Utf16ToUtf8(publish->GetLiteralWSDLForPortType(name)));
  }
  EXPECT_GT(schemas, 0);
}

enum TLitShape : std::uint8_t { lsRound, lsSquare };
SKIFF_ENUM(TLitShape, "uLitSchema", "lsRound", "lsSquare");
class TLitPart : public TRemotable {
  SKIFF_CLASS(TLitPart, TRemotable, "uLitSchema", Property<&TLitPart::Shape>("Shape"),
              Property<&TLitPart::Tags>("Tags"), Property<&TLitPart::Next>("Next"),
              Property<&TLitPart::Any>("Any"))
public:
  TLitShape Shape = lsRound;
  TStringDynArray Tags;
  TLitPart *Next = nullptr;
  TVariant Any;
};
class TLitBigPart : public TLitPart {
  SKIFF_CLASS(TLitBigPart, TLitPart, "uLitSchema", Property<&TLitBigPart::Size>("Size"))
public:
  std::int32_t Size = 0;
};
using TLitGrid = TDynArray<TArrayDim<std::string>, struct TLitGridTag>;
SKIFF_DYNARRAY(TLitGrid, "uLitSchema");
class TLitStamp : public TSOAPHeader {
  SKIFF_CLASS(TLitStamp, TSOAPHeader, "uLitSchema", Property<&TLitStamp::Id>("Id"))
public:
  std::string Id;
};
class ELitSchemaFault : public ERemotableException {
  SKIFF_CLASS(ELitSchemaFault, ERemotableException, "uLitSchema",
              Property<&ELitSchemaFault::Code>("Code"))
public:
  std::int32_t Code = 0;
};
struct ILitSchema : IInvokable {
  static constexpr TGUID IID = GuidLiteral("{7A3C5E19-2B8D-4F61-9C0E-5D7F1A3B9E42}");
  virtual TLitPart *Pass(TLitPart *Part, TLitShape Shape) = 0;
  virtual TLitGrid Grid(TLitGrid Grid, TOut<TByteDynArray> Bytes) = 0;
};
SKIFF_INTERFACE(
    ILitSchema, IInvokable, "uLitSchema",
    Method<&ILitSchema::Pass>("Pass", ccStdCall, "Part", "Shape").Raises<ELitSchemaFault>(),
    Method<&ILitSchema::Grid>("Grid", ccStdCall, "Grid", "Bytes").Raises<ELitSchemaFault>());

// Enumerations, nested and derived classes, a variant, a rank-2 array part, a byte array, a
// header in both directions and a declared fault, across three namespaces.
TEST_F(WSDLSchemaTest, ALiteralWSDLOfEveryKindIsValid) {
  RegisterInterface<ILitSchema>();
  TypeRegistry().AddClassType(TLitBigPart::StaticClassInfo(), u"urn:uLitSchema");
  RegisterHeaderClass<ILitSchema, TLitStamp>(u"urn:lit-stamps", u"Stamp");
  TWSDLDocument document;
  BuildLiteralServiceDescription(TypeInfoOf<ILitSchema>(), document, "urn:lit-wsdl", {"P"},
                                 {"http://127.0.0.1:5101/soap/literal/ILitSchema"});
  EXPECT_EQ(CheckLiteral(*this, "ILitSchema", document.SaveToXML()), 4);
}

TEST_F(WSDLSchemaTest, EveryTypeSystemSchemaIsValidAndCompiles) {
  TRef<TWSDLPublish> publish = TRef<TWSDLPublish>::Adopt(new TWSDLPublish());
  const std::filesystem::path xmlSchema = FDir / "xsd_check.xsd";
  test::WriteFile(
      xmlSchema,
      Wrapper({{"http://www.w3.org/XML/1998/namespace", SchemaDir / "XML/xml_minimal.xsd"},
               {"http://www.w3.org/2001/XMLSchema", SchemaDir / "XSD_1.0/XMLSchema.xsd"}},
              false));
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  for (const std::u16string &ns : publish->GetTypeSystemsList()) {
    const std::string name = Utf16ToUtf8(ns);
    SCOPED_TRACE(name);
    const std::string xsd = Utf16ToUtf8(publish->GetXSDForTypeSystem(ns));
    if (name == "http://www.w3.org/2001/XMLSchema") {
      // The built-in types are XML Schema's own: nothing of that namespace is redefined.
      EXPECT_EQ(xsd.find("<xs:simpleType"), std::string::npos) << xsd;
      EXPECT_EQ(xsd.find("<xs:complexType"), std::string::npos) << xsd;
      continue;
    }
    const std::filesystem::path file = FDir / ("types" + std::to_string(files.size()) + ".xsd");
    test::WriteFile(file, xsd);
    EXPECT_EQ(Lint(xmlSchema, file), "") << xsd;
    files.emplace_back(name, file);
  }
  // Schemas that name each other's types compile together.
  EXPECT_EQ(Compile(files), "");
}

// The platform types namespace holds types also registered under XML Schema names (the byte
// array as base64Binary, the attachment class too): here each is defined once, by its own name.
TEST_F(WSDLSchemaTest, TypesNamespaceDefinesEachTypeByItsNameThere) {
  TRef<TWSDLPublish> publish = TRef<TWSDLPublish>::Adopt(new TWSDLPublish());
  const std::string xsd =
      Utf16ToUtf8(publish->GetXSDForTypeSystem(u"http://skiff.example.org/namespaces/Types"));
  EXPECT_EQ(xsd.find("name=\"base64Binary\""), std::string::npos) << xsd;
  EXPECT_NE(xsd.find("<xs:complexType name=\"TByteDynArray\">"), std::string::npos) << xsd;
  EXPECT_NE(xsd.find("<xs:complexType name=\"TSOAPAttachment\""), std::string::npos) << xsd;
}

} // namespace
