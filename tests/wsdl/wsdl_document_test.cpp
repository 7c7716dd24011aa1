/*
 * Checks the XML tree that the generator writes into and its serialised form. Activate gives a
 * document its definitions root, while CreateRoot makes a root of another kind. Elements are added
 * by namespace, and the prefix comes from the declarations in scope; where none fits, the element
 * declares its namespace itself. The tests cover this lookup, generated prefixes, attribute order,
 * escaping and the layout with CR LF and two blanks per level.
 */
#include <skiff/wsdl/wsdl_document.h>

#include <gtest/gtest.h>

using namespace skiff;

// Compares a whole document, from the XML declaration to the closing tag, which is not followed by
// a line end.
TEST(WSDLDocumentTest, SerialisesIndentedWithCrLfAndPrefixesInScope) {
  TWSDLDocument doc;
  doc.Activate();
  doc.SetEncoding("utf-8");
  TXmlElement &root = *doc.Root();
  root.SetAttribute("name", "Xservice");
  root.DeclarePrefix("tns", "urn:t");
  TXmlElement &types = root.AddElement(WsdlNamespace, "types");
  TXmlElement &schema = types.AddElement(XmlSchemaNamespace, "schema");
  schema.SetAttribute("targetNamespace", "urn:a&b");
  schema.AddElement(XmlSchemaNamespace, "simpleType").SetAttribute("name", "E\"1<");
  // No prefix is bound to this namespace, so the element makes it the default with
  // xmlns="urn:other", and its child needs no declaration. The later sibling in urn:t uses tns,
  // which the root declares.
  TXmlElement &foreign = root.AddElement("urn:other", "thing");
  foreign.AddElement("urn:other", "inner");
  root.AddElement("urn:t", "typed");
  // A setting of an existing attribute keeps its place.
  root.SetAttribute("name", "Yservice");

  EXPECT_EQ(doc.SaveToXML(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                             "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
                             "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" name=\"Yservice\" "
                             "xmlns:tns=\"urn:t\">\r\n"
                             "  <types>\r\n"
                             "    <xs:schema targetNamespace=\"urn:a&amp;b\">\r\n"
                             "      <xs:simpleType name=\"E&quot;1&lt;\"/>\r\n"
                             "    </xs:schema>\r\n"
                             "  </types>\r\n"
                             "  <thing xmlns=\"urn:other\">\r\n"
                             "    <inner/>\r\n"
                             "  </thing>\r\n"
                             "  <tns:typed/>\r\n"
                             "</definitions>");
}

// Line ends and tabs in an attribute would read back as blanks unless written as references.
TEST(WSDLDocumentTest, AttributeValuesKeepLineEndsAndTabs) {
  // No encoding is set here, so the XML declaration has just the version.
  TWSDLDocument doc;
  doc.Activate();
  doc.Root()->SetAttribute("documentation", "a\r\nb\tc>d");
  EXPECT_EQ(doc.SaveToXML(), "<?xml version=\"1.0\"?>\r\n"
                             "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
                             "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                             "documentation=\"a&#13;&#10;b&#9;c&gt;d\"/>");
}

TEST(WSDLDocumentTest, GeneratedPrefixesCountPerDocumentAndSkipBoundOnes) {
  TWSDLDocument doc;
  doc.Activate();
  TXmlElement &root = *doc.Root();
  // Takes ns2 by hand. The generator gives ns1, must pass over ns2 and goes on with ns3, and the
  // next element that needs a prefix gets ns4.
  root.DeclarePrefix("ns2", "urn:taken");
  EXPECT_EQ(doc.GeneratePrefix(root), "ns1");
  EXPECT_EQ(doc.GeneratePrefix(root), "ns3");
  TXmlElement &child = root.AddElementWithPrefix("urn:new", "x");
  EXPECT_EQ(child.QualifiedName(), "ns4:x");
  EXPECT_EQ(child.Attribute("xmlns:ns4"), "urn:new");
  // Already bound: the prefix in scope is used, nothing is declared.
  TXmlElement &again = child.AddElementWithPrefix("urn:new", "y");
  EXPECT_EQ(again.QualifiedName(), "ns4:y");
  EXPECT_TRUE(again.Attributes().empty());

  // A second document counts from 1 again, with its own prefix base.
  TWSDLDocument other;
  other.Activate();
  other.SetPrefixBase("p");
  EXPECT_EQ(other.GeneratePrefix(*other.Root()), "p1");
}

TEST(WSDLDocumentTest, NearerDeclarationShadowsPrefix) {
  TWSDLDocument doc;
  doc.Activate();
  TXmlElement &outer = doc.Root()->AddElement(WsdlNamespace, "a");
  // Binds xs to another namespace on an inner element. From there the root's xs no longer means
  // XML Schema, so the lookup finds nothing, while the same lookup on the root still answers xs.
  outer.DeclarePrefix("xs", "urn:not-schema");
  EXPECT_EQ(outer.LookupPrefix(XmlSchemaNamespace), std::nullopt);
  EXPECT_EQ(doc.Root()->LookupPrefix(XmlSchemaNamespace), "xs");
  // An empty string means the default namespace, bound without a prefix; nullopt means not bound
  // at all.
  EXPECT_EQ(outer.LookupPrefix(WsdlNamespace), "");
  // As xs is hidden here, the element falls back to a default declaration of its own instead of
  // using a prefix that now means something else.
  TXmlElement &inner = outer.AddElement(XmlSchemaNamespace, "schema");
  EXPECT_EQ(inner.QualifiedName(), "schema");
  EXPECT_EQ(inner.Attribute("xmlns"), std::string(XmlSchemaNamespace));
}

TEST(WSDLDocumentTest, SchemaRootAndInsertFirst) {
  TWSDLDocument doc;
  // Used instead of Activate, so the document starts with a schema root and has no WSDL
  // declarations.
  TXmlElement &schema = doc.CreateRoot("xs", XmlSchemaNamespace, "schema");
  schema.AddElement(XmlSchemaNamespace, "complexType");
  // The import is created after the complexType but has to stand before it, because XML Schema
  // wants imports ahead of definitions.
  schema.InsertFirst(XmlSchemaNamespace, "import").SetAttribute("namespace", "urn:e");
  ASSERT_EQ(schema.Children().size(), 2u);
  EXPECT_EQ(schema.Children("import").size(), 1u);
  EXPECT_EQ(doc.SaveToXML(), "<?xml version=\"1.0\"?>\r\n"
                             "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\r\n"
                             "  <xs:import namespace=\"urn:e\"/>\r\n"
                             "  <xs:complexType/>\r\n"
                             "</xs:schema>");
}
