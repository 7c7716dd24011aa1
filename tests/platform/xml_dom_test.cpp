#include <skiff/platform/xml_dom.h>

#include <skiff/platform/text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/raises.h"

using namespace skiff;

namespace {

constexpr std::string_view EnvNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view EncNs = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr std::string_view XsdNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view XsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// Encodes UTF-16 code units by hand in the wanted byte order, independent of the machine's own.
// Surrogate pairs would pass through as two units.
std::string Utf16Bytes(std::u16string_view text, bool bigEndian, bool bom) {
  std::string out;
  auto put = [&](char16_t c) {
    const char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
    out += bigEndian ? hi : lo;
    out += bigEndian ? lo : hi;
  };
  // The mark goes through the same `put`, so it comes out as FE FF for big endian and FF FE for
  // little endian.
  if (bom)
    put(0xFEFF);
  for (char16_t c : text)
    put(c);
  return out;
}

std::string ParseErrorBy(std::string_view bytes, bool inPlace) {
  TXmlDocument doc;
  try {
    if (inPlace)
      doc.LoadInPlace(std::string(bytes));
    else
      doc.Load(bytes);
  } catch (const EXmlParseError &e) {
    EXPECT_FALSE(doc.DocumentElement());
    return e.Message();
  }
  return "(parsed)";
}

// Parsing a copy and parsing in place refuse the same documents with the same message.
std::string ParseError(std::string_view bytes) {
  std::string message = ParseErrorBy(bytes, false);
  EXPECT_EQ(ParseErrorBy(bytes, true), message) << "in place";
  return message;
}

} // namespace

TEST(XmlDomTest, ResolvesNamespacesInScope) {
  TXmlDocument doc;
  // The prefix "s" is declared twice and the default namespace is declared and then undone on
  // `plain`, so lookups have to respect the nearest declaration.
  doc.Load(R"(<s:Envelope xmlns:s="urn:env" xmlns="urn:default">)"
           R"(<s:Body><m:Call xmlns:m="urn:m"><a/><s:b xmlns:s="urn:inner"/></m:Call></s:Body>)"
           R"(<plain xmlns=""/><x:unbound/></s:Envelope>)");
  TXmlNode env = doc.DocumentElement();
  EXPECT_EQ(env.NodeName(), "s:Envelope");
  EXPECT_EQ(env.LocalName(), "Envelope");
  EXPECT_EQ(env.Prefix(), "s");
  EXPECT_EQ(env.NamespaceURI(), "urn:env");
  TXmlNode body = env.FirstElementChild();
  TXmlNode call = body.FirstElementChild();
  EXPECT_EQ(call.NamespaceURI(), "urn:m");
  TXmlNode a = call.FirstElementChild();
  EXPECT_EQ(a.NamespaceURI(), "urn:default"); // default namespace inherited from the root
  TXmlNode b = a.NextElementSibling();
  EXPECT_EQ(b.NamespaceURI(), "urn:inner"); // the nearer declaration of "s" wins
  // `b` does not declare "m" itself; the lookup climbs to the Call element.
  EXPECT_EQ(b.LookupNamespaceURI("m"), "urn:m");
  // The "xml" prefix is bound by the namespace standard and needs no declaration. An unknown
  // prefix gives an empty string, not an error.
  EXPECT_EQ(b.LookupNamespaceURI("xml"), "http://www.w3.org/XML/1998/namespace");
  EXPECT_EQ(b.LookupNamespaceURI("nope"), "");
  TXmlNode plain = body.NextElementSibling();
  // xmlns="" takes the element out of the inherited default namespace.
  EXPECT_EQ(plain.NamespaceURI(), "");
  // The prefix of `x:unbound` has no declaration; the document still loads, and the element just
  // has no namespace.
  EXPECT_EQ(plain.NextElementSibling().NamespaceURI(), "");

  // The declaration of urn:env is hidden below b's redeclaration of "s".
  EXPECT_FALSE(b.FindNamespaceDecl("urn:env"));
  TXmlAttr decl = a.FindNamespaceDecl("urn:env");
  ASSERT_TRUE(decl);
  EXPECT_EQ(decl.Name(), "xmlns:s");
  EXPECT_EQ(decl.DeclaredPrefix(), "s");
  TXmlAttr def = a.FindNamespaceDecl("urn:default");
  ASSERT_TRUE(def);
  // A default declaration has an empty prefix, so "found" must be tested on the handle, as above,
  // and not on the prefix.
  EXPECT_EQ(def.DeclaredPrefix(), "");
  EXPECT_FALSE(a.FindNamespaceDecl("urn:unknown"));

  // The document node sits above the document element and has no parent itself, which is where a
  // walk upwards ends.
  EXPECT_EQ(env.Parent().NodeType(), ntDocument);
  EXPECT_FALSE(doc.Root().Parent());
}

TEST(XmlDomTest, FindsAttributesByQualifiedNameAndByNamespace) {
  TXmlDocument doc;
  doc.Load(R"(<e xmlns:i="http://www.w3.org/2001/XMLSchema-instance" xmlns="urn:d">)"
           R"(<v xmlns:j="http://www.w3.org/2001/XMLSchema-instance" j:type="xsd:int" )"
           R"(type="plain" href="#1" j:nil="true"/></e>)");
  TXmlNode v = doc.DocumentElement().FirstElementChild();
  EXPECT_EQ(v.Attribute("href").Value(), "#1");
  EXPECT_EQ(v.Attribute("j:type").Value(), "xsd:int");
  EXPECT_FALSE(v.Attribute("i:type")); // qualified names are taken literally
  EXPECT_FALSE(v.Attribute("id"));
  EXPECT_EQ(v.AttributeNS(XsiNs, "type").Value(), "xsd:int");
  EXPECT_EQ(v.AttributeNS(XsiNs, "nil").Value(), "true");
  // An unprefixed attribute is in no namespace even under a default namespace.
  EXPECT_EQ(v.AttributeNS("", "type").Value(), "plain");
  EXPECT_FALSE(v.AttributeNS("urn:d", "type"));
  EXPECT_FALSE(v.AttributeNS(XsiNs, "href"));
  // Declarations are attributes of the xmlns namespace, the default one too, and of no other.
  const TXmlNode e = doc.DocumentElement();
  EXPECT_EQ(e.AttributeNS(XmlnsNamespace, "i").Value(), XsiNs);
  EXPECT_EQ(e.AttributeNS(XmlnsNamespace, "xmlns").Value(), "urn:d");
  EXPECT_EQ(v.AttributeNS(XmlnsNamespace, "j").Value(), XsiNs);
  for (std::string_view uri : {std::string_view(), std::string_view("urn:d"), XsiNs}) {
    EXPECT_FALSE(e.AttributeNS(uri, "xmlns")) << uri;
    EXPECT_FALSE(e.AttributeNS(uri, "i")) << uri;
    EXPECT_FALSE(v.AttributeNS(uri, "j")) << uri;
  }
}

TEST(XmlDomTest, TextAndSerialisedXmlOfNodes) {
  const std::string bytes =
      "<r><empty/><one>a &amp; b &lt; c</one><cd><![CDATA[<x>&]]></cd><blank>  </blank>"
      "<mixed>t<i a=\"1&quot;\"/></mixed><two><i/><j/></two>"
      "<note>a<!-- c -->  </note><pi>b<?p x?> </pi></r>";
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "copied");
    TXmlDocument doc;
    if (inPlace)
      doc.LoadInPlace(std::string(bytes));
    else
      doc.Load(bytes);
    TXmlNode r = doc.DocumentElement();
    const struct {
      const char *name;
      const char *text; // nullptr: not a single text node
      const char *xml;
    } cases[] = {
        {"empty", "", "<empty/>"},
        {"one", "a & b < c", "<one>a &amp; b &lt; c</one>"},
        {"cd", "<x>&", "<cd><![CDATA[<x>&]]></cd>"},
        {"blank", "  ", "<blank>  </blank>"}, // blanks as the whole content are a value
        {"mixed", nullptr, "<mixed>t<i a=\"1&quot;\"/></mixed>"},
        {"two", nullptr, "<two><i/><j/></two>"},
        // Comments and processing instructions are not kept; the blanks after them are no value.
        {"note", "a", "<note>a</note>"},
        {"pi", "b", "<pi>b</pi>"},
    };
    TXmlNode node = r.FirstElementChild();
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(node);
      EXPECT_EQ(node.NodeName(), c.name);
      if (c.text) {
        EXPECT_EQ(node.Text(), c.text);
      } else {
        EXPECT_EQ(test::MessageOf<EXmlNodeError>([&] { (void)node.Text(); }),
                  "Element does not contain a single text node");
      }
      EXPECT_EQ(node.Xml(), c.xml);
      node = node.NextElementSibling();
    }
    // Whitespace between elements is not kept, so children are elements only.
    EXPECT_EQ(r.ChildCount(), std::size(cases));
    TXmlNode text = r.ChildAt(1).FirstChild();
    EXPECT_EQ(text.NodeType(), ntText);
    EXPECT_EQ(text.Xml(), "a &amp; b &lt; c");
  }
}

// Blanks after a value and a comment or processing instruction are no part of the value, whether
// the document is walked for references and characters or not, copied or parsed in place.
TEST(XmlDomTest, BlanksAfterAValueAndACommentAreDropped) {
  const std::u16string text = u"<r><n>a<!-- c -->  </n><p>b<?p x?> </p><c>d<![CDATA[]]> </c></r>";
  const std::string plain = Utf16ToUtf8(text);
  const std::string want = "<r><n>a</n><p>b</p><c>d<![CDATA[]]></c></r>";
  for (const std::string &bytes :
       {plain, "<?xml version=\"1.0\"?>" + plain, "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + plain,
        "<r>&#32;" + plain + "</r>", Utf16Bytes(text, false, true)}) {
    SCOPED_TRACE(bytes);
    for (const bool inPlace : {false, true}) {
      TXmlDocument doc;
      if (inPlace)
        doc.LoadInPlace(std::string(bytes));
      else
        doc.Load(bytes);
      std::string out;
      doc.DocumentElement().AppendXml(out);
      EXPECT_EQ(out, bytes.starts_with("<r>&") ? "<r> " + want + "</r>" : want) << inPlace;
    }
  }
  // Nor do they come back when the value goes or a child comes.
  TXmlDocument doc;
  doc.Load("<r><n>a<!-- c -->  </n><p>b<!-- c --> </p></r>");
  TXmlNode n = doc.DocumentElement().FirstChild();
  n.RemoveChild(n.FirstChild());
  EXPECT_FALSE(n.HasChildNodes());
  n.NextSibling().AddChild("z");
  EXPECT_EQ(doc.DocumentElement().Xml(), "<r><n/><p>b<z/></p></r>");
}

TEST(XmlDomTest, DetectsEncodingFromBomOrDeclaration) {
  const std::u16string doc16 = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>\u00E9\u20AC</r>";
  const std::u16string bare16 = u"<r>\u00E9\u20AC</r>";
  // The UTF-8 form of U+00E9 (C3 A9) and U+20AC (E2 82 AC), the same two characters as in the
  // UTF-16 inputs.
  const std::string want = "\xC3\xA9\xE2\x82\xAC";
  const struct {
    const char *name;
    std::string bytes;
  } cases[] = {
      {"utf-8 plain", "<r>" + want + "</r>"},
      {"utf-8 bom", "\xEF\xBB\xBF<r>" + want + "</r>"},
      {"utf-8 declared", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r>" + want + "</r>"},
      {"utf-16le bom", Utf16Bytes(doc16, false, true)},
      {"utf-16be bom", Utf16Bytes(doc16, true, true)},
      {"utf-16le no bom", Utf16Bytes(bare16, false, false)},
      {"utf-16be no bom", Utf16Bytes(doc16, true, false)},
      {"latin1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9\x80</r>"},
  };
  // Text comes out as UTF-8 whatever the input encoding was. The rows without a mark have to be
  // recognised from the pattern of their first bytes.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TXmlDocument doc;
    ASSERT_NO_THROW(doc.Load(c.bytes));
    const std::string_view text = doc.DocumentElement().Text();
    // Latin-1 maps each byte to the code point of the same number: E9 becomes C3 A9, and 80
    // becomes U+0080, written C2 80, not the euro sign that Windows-1252 has there.
    if (std::string_view(c.name).starts_with("latin1"))
      EXPECT_EQ(text, "\xC3\xA9\xC2\x80");
    else
      EXPECT_EQ(text, want);
  }
  // An unknown encoding is an error that names it, not a fallback to UTF-8.
  EXPECT_EQ(ParseError("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><r/>"),
            "XML encoding 'Shift_JIS' is not supported");
}

TEST(XmlDomTest, RefusesHostileAndMalformedDocuments) {
  const struct {
    const char *name;
    const char *bytes;
    const char *message;
  } cases[] = {
      {"entity expansion",
       "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
       "\"&a;&a;&a;&a;&a;&a;\">]><r>&b;</r>",
       "XML document type declarations (DOCTYPE) are not allowed"},
      {"external entity", "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>",
       "XML document type declarations (DOCTYPE) are not allowed"},
      {"tag mismatch", "<a><b></a>",
       "XML document is not well-formed: Start-end tags mismatch at offset 8"},
      {"truncated", "<a><b>text",
       "XML document is not well-formed: Start-end tags mismatch at offset 9"},
      {"two roots", "<a/><b/>", "XML document has more than one top level element"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseError(c.bytes), c.message);
  }
  // An undeclared entity stays as written: nothing is looked up anywhere.
  TXmlDocument doc;
  doc.Load("<r a=\"&lt;&#x42;\">&amp;&#65;&#x10000;&quot;&apos;&gt;</r>");
  EXPECT_EQ(doc.DocumentElement().Text(), "&A\xF0\x90\x80\x80\"'>");
  EXPECT_EQ(doc.DocumentElement().Attribute("a").Value(), "<B");
  // References the parser would keep as text, and characters XML cannot hold, are refused.
  const struct {
    const char *document;
    const char *message;
  } refused[] = {
      {"<r>&ext;</r>", "XML document is not well-formed: reference to undeclared entity '&ext;'"},
      {"<r a='&ext;'/>", "XML document is not well-formed: reference to undeclared entity '&ext;'"},
      {"<r>&#0;</r>", "XML document is not well-formed: character U+0000 is not allowed"},
      {"<r>&#x110000;</r>", "XML document is not well-formed: character U+110000 is not allowed"},
      {"<r>&#xDFFF;</r>", "XML document is not well-formed: character U+DFFF is not allowed"},
      {"<r>&#12a;</r>", "XML document is not well-formed: bad reference '&#12a;'"},
      {"<r>a & b</r>", "XML document is not well-formed: bad reference '& b'"},
      {"<r>\x7F\x08</r>", "XML document is not well-formed: character U+0008 is not allowed"},
      {"<r><![CDATA[\x0C]]></r>",
       "XML document is not well-formed: character U+000C is not allowed"},
      {"<r>\xEF\xBF\xBE</r>", "XML document is not well-formed: character U+FFFE is not allowed"},
      {"<r\x01/>", "XML document is not well-formed: Error parsing start element tag at offset 3"},
  };
  for (const auto &c : refused) {
    SCOPED_TRACE(c.document);
    EXPECT_EQ(ParseError(c.document), c.message);
  }
}

// In place, the parser ends names and values inside the bytes and shifts text it normalises;
// the tree must read as a copied parse reads, and must let go of the old bytes on reload.
TEST(XmlDomTest, LoadsInPlaceTheTreeACopyGives) {
  const std::string documents[] = {
      "<?xml version=\"1.0\"?><s:E xmlns:s=\"urn:s\"><s:B a=\"x\ty\r\nz\" b='&lt;&#65;'>"
      "line\r\nnext\rlast &amp; &#x20AC;</s:B><c><![CDATA[<raw>\r\n]]></c><!--n--><d>  </d>"
      "<e/></s:E>",
      Utf16Bytes(u"<r a=\"\u00E9\">\u20AC\r\n</r>", false, true),
      "<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9\r\n</r>",
      "<v>" + std::string(100000, 'q') + "</v>",
  };
  for (const std::string &bytes : documents) {
    SCOPED_TRACE(bytes.substr(0, 40));
    TXmlDocument copied;
    copied.Load(bytes);
    TXmlDocument inPlace;
    {
      std::string owned = bytes;
      inPlace.LoadInPlace(std::move(owned));
    }
    EXPECT_EQ(inPlace.SaveXml(), copied.SaveXml());
    EXPECT_EQ(inPlace.DocumentElement().FirstChild().Text(),
              copied.DocumentElement().FirstChild().Text());
    // The second load frees the first one's bytes; the tree must not point into them.
    inPlace.LoadInPlace("<n>" + std::string(64, 'm') + "</n>");
    EXPECT_EQ(inPlace.DocumentElement().Text(), std::string(64, 'm'));
    inPlace.Load(bytes);
    EXPECT_EQ(inPlace.SaveXml(), copied.SaveXml());
  }
}

// Documents made in turn on a thread, alive together, freed there, on another thread or after
// their thread has ended, each keep their own tree (the memory of one may be reused by the next).
TEST(XmlDomTest, DocumentsKeepTheirOwnTreesWhateverThreadFreesThem) {
  const auto many = [](char tag, int count) {
    std::string text = "<r>";
    for (int i = 0; i < count; ++i)
      text += std::string("<") + tag + " i=\"" + std::to_string(i) + "\"/>";
    return text + "</r>";
  };
  const std::string small = "<s a=\"1\">t</s>";
  const std::string longText(100000, 'q');
  const auto saved = [](const std::string &bytes) {
    TXmlDocument doc;
    doc.Load(bytes);
    return doc.SaveXml();
  };
  const std::string smallXml = saved(small);
  const std::string bXml = saved(many('b', 2000)); // several pages
  const std::string cXml = saved(many('c', 20));

  std::unique_ptr<TXmlDocument> survivor;
  std::thread worker([&] {
    {
      TXmlDocument first;
      first.Load(small);
    }
    auto b = std::make_unique<TXmlDocument>();
    b->LoadInPlace(many('b', 2000));
    auto c = std::make_unique<TXmlDocument>();
    c->Load(many('c', 20));
    {
      TXmlDocument big;
      big.Load("<v>" + longText + "</v>");
      EXPECT_EQ(big.DocumentElement().Text(), longText);
    }
    EXPECT_EQ(b->SaveXml(), bXml);
    EXPECT_EQ(c->SaveXml(), cXml);
    b.reset();
    TXmlDocument next;
    next.Load(small);
    EXPECT_EQ(next.SaveXml(), smallXml);
    EXPECT_EQ(c->SaveXml(), cXml);
    survivor = std::move(c);
  });
  worker.join();
  ASSERT_NE(survivor, nullptr);
  EXPECT_EQ(survivor->SaveXml(), cXml);
  survivor->Load(small);
  EXPECT_EQ(survivor->SaveXml(), smallXml);
}

// Whatever byte offset a refused character or a reference sits at, it is found: the check skips
// only input that cannot need it.
TEST(XmlDomTest, ChecksCharactersAndReferencesAtEveryOffset) {
  const struct {
    const char *item;
    const char *expanded; // nullptr: refused with `message`
    const char *message;
  } items[] = {
      {"\x01", nullptr, "XML document is not well-formed: character U+0001 is not allowed"},
      {"\xED\xA0\x80", nullptr, "XML document is not well-formed: character U+D800 is not allowed"},
      {"\xEF\xBF\xBF", nullptr, "XML document is not well-formed: character U+FFFF is not allowed"},
      {"&#65;", "A", nullptr},
      {"&lt;", "<", nullptr},
      // References to the two surrogates of one character, as Axis 1.4 writes them.
      {"&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80", nullptr},
      {"&#55357;&#56832;&#xD83D;&#xDE00;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", nullptr},
      {"&#xD83D;", nullptr, "XML document is not well-formed: character U+D83D is not allowed"},
      {"&#xD83D;A", nullptr, "XML document is not well-formed: character U+D83D is not allowed"},
      {"&#xD83D;&#x41;", nullptr,
       "XML document is not well-formed: character U+D83D is not allowed"},
      {"&#xD83D;&#xD83D;", nullptr,
       "XML document is not well-formed: character U+D83D is not allowed"},
      {"&#xDE00;&#xD83D;", nullptr,
       "XML document is not well-formed: character U+DE00 is not allowed"},
      {"\xC3\xA9\t\n", "\xC3\xA9\t\n", nullptr},
  };
  for (const auto &item : items) {
    // Far enough for either half of a 32-byte step and the shorter steps after it.
    for (std::size_t pad = 0; pad <= 40; ++pad) {
      for (const std::size_t trail : {0, 16}) {
        const std::string before(pad, 'x');
        const std::string after(trail, 'y');
        for (const bool inAttribute : {false, true}) {
          SCOPED_TRACE(std::string(item.item) + " pad " + std::to_string(pad) + " trail " +
                       std::to_string(trail) + (inAttribute ? " attribute" : " text"));
          const std::string value = before + item.item + after;
          const std::string bytes =
              inAttribute ? "<r a=\"" + value + "\"/>" : "<r>" + value + "</r>";
          if (item.expanded == nullptr) {
            EXPECT_EQ(ParseError(bytes), item.message);
            continue;
          }
          TXmlDocument doc;
          ASSERT_NO_THROW(doc.Load(bytes));
          const TXmlNode r = doc.DocumentElement();
          std::string want = before + item.expanded + after;
          if (inAttribute) // the parser turns blanks in attribute values into spaces
            std::replace_if(
                want.begin(), want.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
          EXPECT_EQ(inAttribute ? r.Attribute("a").Value() : r.Text(), want);
        }
      }
    }
  }
}

// A load tells whether its bytes were ASCII only, which spares readers a UTF-8 check; one byte
// from 0x80 up anywhere (each of the scan's block, word and tail steps) says no.
TEST(XmlDomTest, TellsWhetherTheLoadedBytesWereAscii) {
  TXmlDocument doc;
  for (std::size_t pad = 0; pad <= 40; ++pad) {
    SCOPED_TRACE(pad);
    const std::string before(pad, 'x');
    doc.Load("<r>" + before + "</r>");
    EXPECT_TRUE(doc.LoadedAscii());
    doc.LoadInPlace("<r>" + before + "\xC3\xA9</r>");
    EXPECT_FALSE(doc.LoadedAscii());
    doc.Load("<r a='" + before + "\xFF'/>");
    EXPECT_FALSE(doc.LoadedAscii());
  }
  for (const std::string &bytes :
       {std::string("<r>a &amp; b</r>"), Utf16Bytes(u"<r>a</r>", false, true)}) {
    doc.Load(bytes);
    EXPECT_FALSE(doc.LoadedAscii()) << bytes;
  }
  doc.Load("<r/>");
  doc.Clear();
  EXPECT_FALSE(doc.LoadedAscii());
}

// Input without any element loads without an error, so callers have to test DocumentElement before
// using it.
TEST(XmlDomTest, DocumentWithoutElementIsEmpty) {
  for (const char *bytes : {"", "   ", "<?xml version=\"1.0\"?>", "<!-- c -->"}) {
    SCOPED_TRACE(bytes);
    TXmlDocument doc;
    ASSERT_NO_THROW(doc.Load(bytes));
    EXPECT_FALSE(doc.DocumentElement());
  }
}

// Builds the envelope the response writer produces for GetValue returning abc, using only
// the layer's operations the way the writer uses them.
TEST(XmlDomTest, BuildsResponseEnvelopeByteForByte) {
  TXmlDocument doc;
  TXmlNode env = doc.CreateDocumentElement("SOAP-ENV:Envelope");
  // Declarations are written in the order they are made, so the order of these four calls is part
  // of the expected bytes.
  env.DeclareNamespace("SOAP-ENV", EnvNs);
  env.DeclareNamespace("xsd", XsdNs);
  env.DeclareNamespace("xsi", XsiNs);
  env.DeclareNamespace("SOAP-ENC", EncNs);
  // The flag asks for a generated prefix, but the URI is already declared as SOAP-ENV, and a
  // declaration in scope comes first.
  TXmlNode body = env.AddChild("Body", EnvNs, true);
  // The arguments are local name, namespace and value; here the encoding URI is only the value.
  body.SetAttributeNS("encodingStyle", EnvNs, EncNs);
  // Nothing in scope declares this URI, so the element gets the first generated prefix, NS1, and
  // declares it on itself.
  TXmlNode resp = body.AddChild("GetValueResponse", "urn:uIntf-IMyInterface", true);
  // No default namespace is in scope, so an element without a namespace needs no xmlns="" here.
  TXmlNode ret = resp.AddChild("return", "", false);
  const TXmlAttr xsd = resp.FindNamespaceDecl(XsdNs);
  // The prefix inside the value is plain text to the tree, which does not adjust it. It has to be
  // taken from the declaration in scope, or "xsd:string" could name a prefix that is bound to
  // something else.
  ret.SetAttributeNS("type", XsiNs, std::string(xsd.DeclaredPrefix()) + ":string");
  ret.SetText("abc");
  EXPECT_EQ(
      doc.SaveXml(),
      R"(<?xml version="1.0"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:GetValueResponse xmlns:NS1="urn:uIntf-IMyInterface"><return xsi:type="xsd:string">abc</return></NS1:GetValueResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)");
  // Until an encoding is set, the XML declaration has no encoding attribute.
  doc.SetEncoding("utf-8");
  EXPECT_TRUE(doc.SaveXml().starts_with(R"(<?xml version="1.0" encoding="utf-8"?><SOAP-ENV:)"));
}

TEST(XmlDomTest, ChoosesPrefixesForNewChildren) {
  TXmlDocument doc;
  TXmlNode root = doc.CreateDocumentElement("root");
  root.DeclareNamespace("NS2", "urn:taken");
  root.DeclareNamespace("", "urn:def");
  // The rows share one root and one prefix counter, so their order matters: "a" uses up NS1, then
  // "b" finds NS2 bound on the root and moves on to NS3.
  const struct {
    const char *name;
    const char *uri;
    bool generate;
    const char *want;
  } cases[] = {
      {"a", "urn:new", true, "<NS1:a xmlns:NS1=\"urn:new\"/>"},
      {"b", "urn:new2", true, "<NS3:b xmlns:NS3=\"urn:new2\"/>"}, // NS2 is bound above: skipped
      {"c", "urn:taken", true, "<NS2:c/>"},    // declared in scope: its prefix, no decl
      {"p:c", "urn:taken", false, "<NS2:c/>"}, // the declared prefix beats the name's
      {"d", "urn:def", true, "<d/>"},          // default declaration: no prefix
      {"q:e", "urn:own", true, "<q:e xmlns:q=\"urn:own\"/>"}, // the name's prefix stays
      {"f", "urn:plain", false, "<f xmlns=\"urn:plain\"/>"},
      {"g", "", false, "<g xmlns=\"\"/>"}, // no namespace under a default one
      {"h:g", "", false, "<h:g/>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(root.AddChild(c.name, c.uri, c.generate).Xml(), c.want);
  }
  // By tag name: an unprefixed tag takes the parent's prefix.
  TXmlNode n = root.AddChild("n:x", "urn:n", false);
  EXPECT_EQ(n.AddChild("y").NodeName(), "n:y");
  EXPECT_EQ(n.AddChild("z").NamespaceURI(), "urn:n");
  EXPECT_EQ(n.AddChild("NS2:w").NamespaceURI(), "urn:taken");

  // The counter is per document and restarts on a new one.
  TXmlDocument other;
  EXPECT_EQ(other.CreateDocumentElement("r").AddChild("a", "urn:x", true).NodeName(), "NS1:a");
  // Changing the base does not reset the counter: NS1 was given out on this document, so the next
  // prefix is ns2.
  other.SetPrefixBase("ns");
  EXPECT_EQ(other.GeneratePrefix(other.DocumentElement()), "ns2");
}

TEST(XmlDomTest, SetsAttributesReplacingAndWithNamespaces) {
  TXmlDocument doc;
  TXmlNode root = doc.CreateDocumentElement("r");
  root.DeclareNamespace("xsi", XsiNs);
  TXmlNode e = root.AddChild("e");
  e.SetAttribute("id", "1");
  e.SetAttribute("id", "2");                           // replaces
  e.SetAttributeNS("nil", XsiNs, "true");              // takes the declared prefix
  e.SetAttributeNS("x:flag", "urn:x", "a\"<&\r\n\t>"); // keeps its own prefix, declares it
  e.SetAttributeNS("other", "urn:y", "v");             // gets a generated prefix, declared here
  // Setting an empty text still leaves content behind, so the element is written as a start and an
  // end tag and not as `<e/>`.
  e.SetText("");
  // A namespace declaration made for an attribute is written directly before it. Line breaks and
  // tabs become references, because a parser would turn the raw characters into spaces.
  EXPECT_EQ(e.Xml(), "<e id=\"2\" xsi:nil=\"true\" xmlns:x=\"urn:x\" "
                     "x:flag=\"a&quot;&lt;&amp;&#13;&#10;&#9;&gt;\" xmlns:NS1=\"urn:y\" "
                     "NS1:other=\"v\"></e>");
  // What we write reads back to the same values.
  TXmlDocument back;
  back.Load(doc.SaveXml());
  TXmlNode be = back.DocumentElement().FirstElementChild();
  EXPECT_EQ(be.AttributeNS("urn:x", "flag").Value(), "a\"<&\r\n\t>");
  EXPECT_EQ(be.Text(), "");
  // A parser reads a raw CR LF in text as a single LF, so the CR survives only because it is
  // written as a reference.
  e.SetText("one\r\ntwo");
  back.Load(doc.SaveXml());
  // The second Load replaced the tree, so the element is fetched anew instead of going through
  // `be`.
  EXPECT_EQ(back.DocumentElement().FirstElementChild().Text(), "one\r\ntwo");
}

// Every place outside text goes gets its own escaping; the DOM's writer (its own fast scan
// over the library's strings) must agree with the escaper byte for byte.
TEST(XmlDomTest, EscapesTextForContentAttributesAndPages) {
  const struct {
    const char *name;
    std::string_view in;
    std::string_view text, attribute, html;
  } cases[] = {
      {"markup and quotes", "a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d\"e'f", "a&amp;b&lt;c&gt;d&quot;e'f",
       "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
      {"blanks", "1\r\n\t2", "1&#13;\n\t2", "1&#13;&#10;&#9;2", "1\r\n\t2"},
      {"control character", "x\x01y\x1Fz", "x\xEF\xBF\xBDy\xEF\xBF\xBDz",
       "x\xEF\xBF\xBDy\xEF\xBF\xBDz", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
      {"U+FFFE, U+FFFF, U+FF61", "\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBD\xA1",
       "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBD\xA1", "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBD\xA1",
       "\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBD\xA1"},
      // Values are UTF-8 by the time they are written; a page may quote request bytes.
      {"cut short at the end", "a\xEF\xBF", "a\xEF\xBF", "a\xEF\xBF", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(XmlEscaped(c.in, emText), c.text);
    EXPECT_EQ(XmlEscaped(c.in, emAttribute), c.attribute);
    EXPECT_EQ(XmlEscaped(c.in, emHtml), c.html);
    TXmlDocument doc;
    TXmlNode e = doc.CreateDocumentElement("e");
    e.SetAttribute("a", c.in);
    e.SetText(c.in);
    EXPECT_EQ(e.Xml(), "<e a=\"" + std::string(c.attribute) + "\">" + std::string(c.text) + "</e>");
  }
}

// Clean runs are scanned many bytes at a time: a byte to escape must be found at any offset of
// a long value, the first and the last byte included, and one that a mode keeps must not end
// the run early.
TEST(XmlDomTest, EscapesSpecialBytesAtEveryOffsetOfLongText) {
  const struct {
    std::string_view in;
    std::string_view text, attribute, html;
  } cases[] = {
      {"&", "&amp;", "&amp;", "&amp;"},
      {"<", "&lt;", "&lt;", "&lt;"},
      {">", "&gt;", "&gt;", "&gt;"},
      {"\"", "\"", "&quot;", "&quot;"},
      {"'", "'", "'", "&#39;"},
      {"\r", "&#13;", "&#13;", "\r"},
      {"\n", "\n", "&#10;", "\n"},
      {"\x01", "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xEF\xBF\xBF", "\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBF"},
      {"\xC3\xA9", "\xC3\xA9", "\xC3\xA9", "\xC3\xA9"},
      {"<&", "&lt;&amp;", "&lt;&amp;", "&lt;&amp;"},
      {"\t\"'>", "\t\"'&gt;", "&#9;&quot;'&gt;", "\t&quot;&#39;&gt;"},
  };
  // Every offset of a short text, and those where a character meets the 16 KiB step in which
  // clean text is copied out.
  std::vector<std::size_t> offsets;
  for (std::size_t at = 0; at <= 40; ++at)
    offsets.push_back(at);
  for (std::size_t at = 16 * 1024 - 3; at <= 16 * 1024 + 1; ++at)
    offsets.push_back(at);
  for (const auto &c : cases)
    for (const std::size_t at : offsets) {
      SCOPED_TRACE(testing::Message()
                   << "byte " << static_cast<int>(c.in[0] & 0xFF) << " at " << at);
      const std::string before(at, 'x');
      const std::string after(40, 'y');
      const std::string in = before + std::string(c.in) + after;
      const std::string text = before + std::string(c.text) + after;
      EXPECT_EQ(XmlEscaped(in, emText), text);
      EXPECT_EQ(XmlEscaped(in, emAttribute), before + std::string(c.attribute) + after);
      EXPECT_EQ(XmlEscaped(in, emHtml), before + std::string(c.html) + after);
      std::string checked;
      EXPECT_TRUE(AppendXmlEscapedUtf8(checked, in, emText));
      EXPECT_EQ(checked, text);
    }
}

// The checked escaper writes what the plain one writes, or nothing at all for text that is not
// well-formed UTF-8 or holds a NUL, wherever in a long text the fault is.
TEST(XmlDomTest, CheckedEscapingRefusesIllFormedText) {
  const std::string run(40, 'x');
  const struct {
    const char *name;
    std::string in;
    bool wellFormed;
  } cases[] = {
      {"markup and non-ASCII", "a<\xC3\xA9&\xF0\x9F\x98\x80" + run + "\xEF\xBF\xBE", true},
      {"lone continuation byte", run + "\x80", false},
      {"overlong form", "\xC0\xAF" + run, false},
      {"surrogate", run + "\xED\xA0\x80" + run, false},
      {"cut at the end", run + "\xE2\x82", false},
      {"NUL", run + std::string(1, '\0') + "y", false},
  };
  for (const auto &c : cases)
    for (TEscapeMode mode : {emText, emAttribute, emHtml}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mode " << static_cast<int>(mode));
      std::string out = "kept";
      EXPECT_EQ(AppendXmlEscapedUtf8(out, c.in, mode), c.wellFormed);
      EXPECT_EQ(out, c.wellFormed ? "kept" + XmlEscaped(c.in, mode) : "kept");
    }
}

TEST(XmlDomTest, MovesAndRemovesChildren) {
  TXmlDocument doc;
  doc.Load("<b><resp><m id=\"1\"/><r href=\"#1\"/></resp><z/></b>");
  TXmlNode body = doc.DocumentElement();
  TXmlNode resp = body.FirstElementChild();
  TXmlNode m = resp.FirstElementChild();
  EXPECT_EQ(resp.IndexOfChild(m), 0);
  // Appending a node that already has a parent moves it. The handle `m` stays usable and now
  // reports its place under the new parent, while the old one answers -1.
  body.AppendChild(m);
  EXPECT_EQ(body.Xml(), "<b><resp><r href=\"#1\"/></resp><z/><m id=\"1\"/></b>");
  EXPECT_EQ(body.IndexOfChild(m), 2);
  EXPECT_EQ(resp.IndexOfChild(m), -1);
  // After the move the children are resp, z and m, so position 1 is `z`.
  body.RemoveChild(body.ChildAt(1));
  EXPECT_EQ(body.Xml(), "<b><resp><r href=\"#1\"/></resp><m id=\"1\"/></b>");
  // Two children are left, and a position past the end gives an empty handle.
  EXPECT_FALSE(body.ChildAt(2));
}

// The parser keeps an element's leading text in the element; every walk must still see it as the
// element's first child, a text node without attributes, before the element's other children.
TEST(XmlDomTest, TextAnElementHoldsIsItsFirstChild) {
  TXmlDocument doc;
  doc.Load("<r><a x=\"1\">t&lt;1<b/>tail<![CDATA[c]]></a><e/></r>");
  TXmlNode a = doc.DocumentElement().FirstElementChild();
  ASSERT_EQ(a.ChildCount(), 4u);
  const struct {
    TXmlNodeType type;
    const char *value;
  } children[] = {{ntText, "t<1"}, {ntElement, ""}, {ntText, "tail"}, {ntCData, "c"}};
  TXmlNode child = a.FirstChild();
  for (std::size_t i = 0; i < std::size(children); ++i, child = child.NextSibling()) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(child);
    EXPECT_EQ(child.NodeType(), children[i].type);
    EXPECT_EQ(child.Value(), children[i].value);
    EXPECT_TRUE(child == a.ChildAt(i));
    EXPECT_EQ(a.IndexOfChild(child), static_cast<int>(i));
    EXPECT_TRUE(child.Parent() == a);
    EXPECT_FALSE(child.FirstAttribute());
    EXPECT_FALSE(child.HasChildNodes());
  }
  EXPECT_FALSE(child);
  const TXmlNode held = a.FirstChild();
  EXPECT_FALSE(held == a);
  EXPECT_TRUE(a.Value().empty());
  EXPECT_TRUE(held.NextElementSibling() == a.FirstElementChild());
  EXPECT_EQ(held.Xml(), "t&lt;1");
  EXPECT_EQ(a.Xml(), "<a x=\"1\">t&lt;1<b/>tail<![CDATA[c]]></a>");
  EXPECT_EQ(test::MessageOf<EXmlNodeError>([&] { (void)a.Text(); }),
            "Element does not contain a single text node");

  // Moving or removing the held text changes the tree as it would a text node of its own.
  TXmlNode e = a.NextElementSibling();
  e.AppendChild(held);
  a.RemoveChild(a.FirstChild());
  a.RemoveChild(a.FirstChild());
  EXPECT_EQ(doc.DocumentElement().Xml(), "<r><a x=\"1\"><![CDATA[c]]></a><e>t&lt;1</e></r>");
  doc.Load("<r><a>old</a></r>");
  a = doc.DocumentElement().FirstChild();
  a.SetText("new");
  EXPECT_EQ(a.Text(), "new");
  EXPECT_EQ(a.ChildCount(), 1u);
  a.RemoveChild(a.FirstChild());
  EXPECT_FALSE(a.HasChildNodes());
  EXPECT_EQ(doc.SaveXml(), "<?xml version=\"1.0\"?><r><a/></r>");
}

TEST(XmlDomTest, SavesIndentedWithCrLf) {
  TXmlDocument doc;
  // The input has no whitespace between elements, so every line break and indent in the result
  // comes from SaveIndented. An element that holds text stays on one line, since added blanks
  // would become part of its value.
  doc.Load("<definitions xmlns=\"urn:w\"><types><schema/></types><message name=\"m\">"
           "<documentation>text &amp; more</documentation></message></definitions>");
  doc.SetEncoding("utf-8");
  EXPECT_EQ(doc.SaveIndented(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                                "<definitions xmlns=\"urn:w\">\r\n"
                                "  <types>\r\n"
                                "    <schema/>\r\n"
                                "  </types>\r\n"
                                "  <message name=\"m\">\r\n"
                                "    <documentation>text &amp; more</documentation>\r\n"
                                "  </message>\r\n"
                                "</definitions>\r\n");
}

TEST(XmlDomTest, DeepNestingParsesAndSerialisesWithoutRecursion) {
  // Deep enough that one stack frame per level would be likely to overflow the stack, in parsing,
  // in writing or when the document is destroyed at the end of the test.
  constexpr int depth = 200000;
  std::string bytes;
  for (int i = 0; i < depth; ++i)
    bytes += "<a>";
  for (int i = 0; i < depth; ++i)
    bytes += "</a>";
  TXmlDocument doc;
  doc.Load(bytes);
  std::string out;
  doc.DocumentElement().AppendXml(out);
  // The innermost element is written as `<a/>`, 4 bytes, and each of the 199999 around it adds
  // `<a>` and `</a>`, 7 bytes: 1399997 in total.
  EXPECT_EQ(out.size(), static_cast<std::size_t>(depth - 1) * 7 + 4); // ... <a><a/></a> ...
}

// A kept scope answers every lookup below it as the walk up the tree would, also once the
// declarations at or above it change.
TEST(XmlDomTest, KeptScopeAnswersAsTheTreeDoes) {
  // "x" is redeclared on the body and "y" below it, so a kept scope that picked the outer binding
  // would give a different answer.
  constexpr std::string_view Text =
      R"(<s:Envelope xmlns:s="urn:env" xmlns="urn:default" xmlns:x="urn:outer">)"
      R"(<s:Body xmlns:x="urn:body" xmlns:y="urn:y"><m:Call xmlns:m="urn:m" xmlns:y="urn:near">)"
      R"(<a x:t="1" y:t="2"/></m:Call></s:Body></s:Envelope>)";
  TXmlDocument plain, kept;
  plain.Load(Text);
  kept.Load(Text);
  const auto bodyOf = [](TXmlDocument &doc) { return doc.DocumentElement().FirstElementChild(); };
  // Only `kept` gets a kept scope; `plain` answers by walking the tree and serves as the
  // reference.
  kept.KeepScope(bodyOf(kept));
  // What every node below the body (and the body itself) sees of the namespaces.
  const auto view = [&](TXmlDocument &doc) {
    std::string out;
    TXmlNode body = bodyOf(doc);
    for (TXmlNode n :
         {body, body.FirstElementChild(), body.FirstElementChild().FirstElementChild()}) {
      out += std::string(n.NamespaceURI()) + "|";
      // "z" is declared nowhere and "xml" is built in, so the misses and the implicit binding are
      // compared as well.
      for (std::string_view p : {"", "s", "x", "y", "m", "z", "xml"})
        out += std::string(n.LookupNamespaceURI(p)) + ",";
      for (std::string_view uri : {"urn:env", "urn:default", "urn:outer", "urn:body", "urn:y",
                                   "urn:near", "urn:m", "urn:none", "urn:late"}) {
        const TXmlAttr decl = n.FindNamespaceDecl(uri);
        out += decl ? std::string(decl.Name()) + "," : "-,";
      }
      // Only the innermost `a` has these attributes: x:t is in urn:body and y:t in urn:near, each
      // by the nearest declaration.
      out += n.AttributeNS("urn:body", "t") ? "b" : "";
      out += n.AttributeNS("urn:near", "t") ? "n" : "";
      out += "\n";
    }
    return out;
  };
  ASSERT_EQ(view(kept), view(plain));
  // Guards the comparison itself: two views with no declaration found would be equal too.
  EXPECT_NE(view(plain).find("xmlns:x,"), std::string::npos);

  const struct {
    const char *what;
    // A plain function pointer, so the changes capture nothing and the same one can be applied to
    // both documents.
    void (*change)(TXmlNode body);
  } changes[] = {
      {"declared on the kept element",
       [](TXmlNode body) { body.DeclareNamespace("z", "urn:late"); }},
      {"declared above it", [](TXmlNode body) { body.Parent().DeclareNamespace("q", "urn:late"); }},
      {"set as an attribute", [](TXmlNode body) { body.SetAttribute("xmlns:s", "urn:late"); }},
      {"value changed", [](TXmlNode body) { body.Attribute("xmlns:x").SetValue("urn:late"); }},
      {"element moved away",
       [](TXmlNode body) {
         // Fetched before the move, while the envelope is still the parent of the body.
         TXmlNode env = body.Parent();
         TXmlNode other = env.AddChild("s:Other");
         other.DeclareNamespace("", "urn:late");
         other.AppendChild(body);
       }},
  };
  for (const auto &c : changes) {
    SCOPED_TRACE(c.what);
    // The previous change altered both trees, so each row starts from fresh ones, and the scope
    // has to be kept again on the new body.
    plain.Load(Text);
    kept.Load(Text);
    kept.KeepScope(bodyOf(kept));
    TXmlNode plainBody = bodyOf(plain), keptBody = bodyOf(kept);
    c.change(plainBody);
    c.change(keptBody);
    // The last change puts the body inside s:Other, which is then the envelope's first element; in
    // that case the body is found one level further down.
    const auto moved = [](TXmlDocument &doc) {
      TXmlNode first = doc.DocumentElement().FirstElementChild();
      return first.LocalName() == "Body" ? first : first.FirstElementChild();
    };
    const auto changedView = [&](TXmlDocument &doc) {
      std::string out;
      TXmlNode body = moved(doc);
      // Asks from the innermost element, so each answer has to pass through the place that was
      // changed.
      TXmlNode a = body.FirstElementChild().FirstElementChild();
      for (std::string_view p : {"", "s", "x", "y", "z", "q"})
        out += std::string(a.LookupNamespaceURI(p)) + ",";
      const TXmlAttr decl = a.FindNamespaceDecl("urn:late");
      out += decl ? std::string(decl.Name()) : "-";
      return out;
    };
    EXPECT_EQ(changedView(kept), changedView(plain));
    // Each change binds some prefix to urn:late as seen from `a`. If it did not show up, the
    // equality above would hold without having tested anything.
    EXPECT_NE(changedView(plain).find("urn:late"), std::string::npos);
  }
}
