// The DOM layer against plain pugixml doing the same work: reading a request envelope and
// building a response envelope. Compare each *_Layer figure with its *_Pugi baseline.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include <skiff/platform/xml_dom.h>

using namespace skiff;

namespace {

// Each view spans a whole literal, so data() is zero-terminated. BM_WriteResponse_Pugi depends on
// that when it passes data() as a C string; a view of part of a string would not do here.
constexpr std::string_view EnvNs = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view EncNs = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr std::string_view XsdNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view XsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// The literals join without whitespace between elements, so the first child of Body is the method
// element itself. encodingStyle stands on the Envelope only, and aValue has neither href nor nil,
// which is what the checks in both readers expect.
const std::string Request =
    R"(<?xml version="1.0" encoding="utf-8"?>)"
    R"(<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" )"
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema" )"
    R"(soap:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">)"
    R"(<soap:Body><m:SetValue xmlns:m="urn:uIntf-IMyInterface">)"
    R"(<aValue xsi:type="xsd:string">hello world</aValue></m:SetValue></soap:Body></soap:Envelope>)";

// Walks Envelope, Body, method and parameter, resolving names by namespace URI rather than by
// prefix. Each check is folded into ok, and because of the && a failed one skips the lookups after
// it, so the full work is timed only while Request satisfies them all. Keep the steps matched with
// BM_ReadRequest_Pugi, or the two figures stop being comparable.
void BM_ReadRequest_Layer(benchmark::State &state) {
  for (auto _ : state) {
    TXmlDocument doc;
    doc.Load(Request);
    TXmlNode env = doc.DocumentElement();
    bool ok = env.LocalName() == "Envelope" && env.NamespaceURI() == EnvNs;
    ok = ok && env.AttributeNS(EnvNs, "encodingStyle").Value() == EncNs;
    std::string_view value;
    for (TXmlNode child = env.FirstElementChild(); child; child = child.NextElementSibling()) {
      if (child.LocalName() != "Body")
        continue;
      TXmlNode method = child.FirstElementChild();
      ok = ok && !method.AttributeNS(EnvNs, "encodingStyle");
      for (TXmlNode p = method.FirstElementChild(); p; p = p.NextElementSibling()) {
        if (p.LocalName() != "aValue")
          continue;
        ok = ok && !p.Attribute("href") && !p.AttributeNS(XsiNs, "nil");
        const std::string_view type = p.AttributeNS(XsiNs, "type").Value();
        // The type's value is itself a prefixed name: the prefix of xsd:string is xsd, which must
        // be resolved in the scope of p. Its declaration is on the Envelope, three levels up.
        ok = ok && p.LookupNamespaceURI(PrefixOf(type)) == XsdNs;
        value = p.Text();
      }
    }
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(value.data());
  }
}
BENCHMARK(BM_ReadRequest_Layer);

// The same reads with pugixml alone, namespaces resolved by a hand-written walk.
std::string_view PugiLookup(pugi::xml_node node, std::string_view prefix) {
  // Default namespaces are declared by plain xmlns, others by xmlns:prefix, so xsd is searched for
  // as xmlns:xsd.
  std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  // Going from the node outwards lets the nearest declaration win. The walk ends at the document
  // node, which is not an element.
  for (; node && node.type() == pugi::node_element; node = node.parent())
    if (pugi::xml_attribute a = node.attribute(attr.c_str()))
      return a.value();
  // An undeclared prefix gives an empty view, which compares unequal to the namespace constants.
  return {};
}

// Returns a view into name, so it lives no longer than that string. soap:Envelope gives soap; a
// name without a colon gives an empty prefix, which PugiLookup takes as the default namespace.
std::string_view PugiPrefix(const char *name) {
  const char *colon = std::strchr(name, ':');
  return colon ? std::string_view(name, static_cast<std::size_t>(colon - name))
               : std::string_view();
}

// The part after the first colon, or the whole name if there is none: soap:Body gives Body and
// aValue stays aValue.
std::string_view PugiLocal(const char *name) {
  const char *colon = std::strchr(name, ':');
  return colon ? std::string_view(colon + 1) : std::string_view(name);
}

void BM_ReadRequest_Pugi(benchmark::State &state) {
  for (auto _ : state) {
    pugi::xml_document doc;
    // load_buffer parses a private copy, so Request stays intact for the next iteration.
    doc.load_buffer(Request.data(), Request.size(),
                    pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_doctype);
    pugi::xml_node env = doc.document_element();
    bool ok =
        PugiLocal(env.name()) == "Envelope" && PugiLookup(env, PugiPrefix(env.name())) == EnvNs;
    // Attributes are fetched by their literal prefixed names, with no namespace lookup, so this
    // reader works only with the prefixes that Request uses.
    ok = ok && std::string_view(env.attribute("soap:encodingStyle").value()) == EncNs;
    std::string_view value;
    for (pugi::xml_node child = env.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_element || PugiLocal(child.name()) != "Body")
        continue;
      pugi::xml_node method = child.first_child();
      ok = ok && !method.attribute("soap:encodingStyle");
      for (pugi::xml_node p = method.first_child(); p; p = p.next_sibling()) {
        if (PugiLocal(p.name()) != "aValue")
          continue;
        ok = ok && !p.attribute("href") && !p.attribute("xsi:nil");
        // A missing attribute yields an empty string rather than null, so PugiPrefix can search
        // the result either way.
        const char *type = p.attribute("xsi:type").value();
        ok = ok && PugiLookup(p, PugiPrefix(type)) == XsdNs;
        value = p.text().get();
      }
    }
    benchmark::DoNotOptimize(ok);
    // value points into memory owned by doc, so it has to be used before doc is destroyed at the
    // end of the iteration.
    benchmark::DoNotOptimize(value.data());
  }
}
BENCHMARK(BM_ReadRequest_Pugi);

void BM_WriteResponse_Layer(benchmark::State &state) {
  for (auto _ : state) {
    TXmlDocument doc;
    TXmlNode env = doc.CreateDocumentElement("SOAP-ENV:Envelope");
    env.DeclareNamespace("SOAP-ENV", EnvNs);
    env.DeclareNamespace("xsd", XsdNs);
    env.DeclareNamespace("xsi", XsiNs);
    env.DeclareNamespace("SOAP-ENC", EncNs);
    TXmlNode body = env.AddChild("Body", EnvNs, true);
    body.SetAttributeNS("encodingStyle", EnvNs, EncNs);
    TXmlNode resp = body.AddChild("GetValueResponse", "urn:uIntf-IMyInterface", true);
    TXmlNode ret = resp.AddChild("return", "", false);
    // The prefix is looked up from the namespace instead of being written out. XsdNs was declared
    // as xsd on the envelope, so type ends up as xsd:string.
    std::string type(resp.FindNamespaceDecl(XsdNs).DeclaredPrefix());
    type += ":string";
    ret.SetAttributeNS("type", XsiNs, type);
    ret.SetText("hello world");
    std::string out = doc.SaveXml();
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_WriteResponse_Layer);

// Collects what pugixml saves. write can be called several times for one document, so each chunk
// is appended, by size because it need not be zero-terminated.
struct TStringWriter : pugi::xml_writer {
  std::string Out;
  void write(const void *data, std::size_t size) override {
    Out.append(static_cast<const char *>(data), size);
  }
};

void BM_WriteResponse_Pugi(benchmark::State &state) {
  for (auto _ : state) {
    pugi::xml_document doc;
    pugi::xml_node env = doc.append_child("SOAP-ENV:Envelope");
    env.append_attribute("xmlns:SOAP-ENV") = EnvNs.data();
    env.append_attribute("xmlns:xsd") = XsdNs.data();
    env.append_attribute("xmlns:xsi") = XsiNs.data();
    env.append_attribute("xmlns:SOAP-ENC") = EncNs.data();
    pugi::xml_node body = env.append_child("SOAP-ENV:Body");
    body.append_attribute("SOAP-ENV:encodingStyle") = EncNs.data();
    // The NS1 prefix is fixed by hand here and declared on the next line; pugixml does not check
    // that a prefix has a declaration.
    pugi::xml_node resp = body.append_child("NS1:GetValueResponse");
    resp.append_attribute("xmlns:NS1") = "urn:uIntf-IMyInterface";
    pugi::xml_node ret = resp.append_child("return");
    ret.append_attribute("xsi:type") = "xsd:string";
    ret.append_child(pugi::node_pcdata).set_value("hello world");
    TStringWriter writer;
    writer.Out = "<?xml version=\"1.0\"?>";
    // format_no_declaration keeps pugixml from adding a second XML declaration after the one
    // already in Out, and format_raw leaves out indentation and line breaks.
    doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration);
    benchmark::DoNotOptimize(writer.Out.data());
  }
}
BENCHMARK(BM_WriteResponse_Pugi);

} // namespace
