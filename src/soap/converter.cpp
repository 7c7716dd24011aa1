#include <skiff/soap/converter.h>

#include <skiff/platform/format.h>
#include <skiff/platform/text.h>
#include <skiff/soap/soap_fault.h>
#include <skiff/soap/xs_types.h>

namespace skiff {

namespace {

constexpr std::string_view MsgHeaderNotUnderstood =
    "Soap header %s with attribute 'mustUnderstand' set to true was not handled";

constexpr std::string_view MsgDecodingBudget = "Request values exceed the decoding budget";

} // namespace

void TSOAPConvState::ChargeDecoded(std::size_t bytes) const {
  if (DecodedBudget < 0)
    return;
  // Compared with what is left, so a huge count cannot wrap the sum around.
  const std::int64_t left = DecodedBudget - DecodedBytes;
  if (bytes > static_cast<std::uint64_t>(left))
    throw ESOAPDomConvertError(std::string(MsgDecodingBudget));
  DecodedBytes += static_cast<std::int64_t>(bytes);
}

IDOMHeaderProcessor *TSOAPDOMProcessor::FindHeaderProcessor(std::string_view namespaceURI,
                                                            std::string_view elementName,
                                                            std::string_view key3) const {
  for (const TProcessorEntry &entry : FProcessors)
    if (entry.NamespaceURI == namespaceURI && entry.ElementName == elementName &&
        entry.Key3 == key3)
      return entry.Processor.Get();
  return nullptr;
}

void TSOAPDOMProcessor::AddHeaderProcessor(TRef<IDOMHeaderProcessor> processor,
                                           std::string_view namespaceURI,
                                           std::string_view elementName, std::string_view key3) {
  FProcessors.push_back({std::move(processor), std::string(namespaceURI), std::string(elementName),
                         std::string(key3)});
}

void TSOAPDOMProcessor::DefaultProcessHeader(TXmlNode header, bool & /*handled*/,
                                             bool & /*abort*/) {
  const TXmlAttr mustUnderstand = header.AttributeNS(SoapEnvelopeNamespace, "mustUnderstand");
  if (!mustUnderstand)
    return;
  const std::string_view value = mustUnderstand.Value();
  if (value == "1" || SameTextIgnoreCase(value, "true"))
    throw ERemotableException(Format(MsgHeaderNotUnderstood, header.LocalName()),
                              u"MustUnderstand");
}

TOPToSoapDomConvert::TOPToSoapDomConvert() { RegisterSOAPBuiltInTypes(); }

void TOPToSoapDomConvert::SetTempDir(std::string_view dir) {
  FTempDir = dir;
  if (!FTempDir.empty() && FTempDir.back() != '/')
    FTempDir += '/';
}

void TOPToSoapDomConvert::NewDocument(TXmlDocument &doc) const {
  if (!FEncoding.empty())
    doc.SetEncoding(Utf16ToUtf8(FEncoding));
}

TXmlNode TOPToSoapDomConvert::BuildEnvelope(TXmlDocument &doc, TSOAPConvertOptions options) const {
  TXmlNode envelope = doc.CreateDocumentElement("SOAP-ENV:Envelope");
  envelope.DeclareNamespace(SoapEnvelopePrefix, SoapEnvelopeNamespace);
  envelope.DeclareNamespace(XmlSchemaPrefix, XmlSchemaNamespace);
  envelope.DeclareNamespace(XmlSchemaInstancePrefix, XmlSchemaInstanceNamespace);
  if (!options.Contains(soDocument))
    envelope.DeclareNamespace(SoapEncodingPrefix, SoapEncodingNamespace);
  return envelope;
}

// The envelope declares SOAP-ENV itself, so the prefixed tag name puts these elements in the
// envelope namespace without a search of the scope.
TXmlNode TOPToSoapDomConvert::AddHeader(TXmlNode envelope) {
  return envelope.AddChild("SOAP-ENV:Header");
}

TXmlNode TOPToSoapDomConvert::AddBody(TXmlNode envelope) {
  return envelope.AddChild("SOAP-ENV:Body");
}

TXmlNode TOPToSoapDomConvert::AddFault(TXmlNode body) { return body.AddChild("SOAP-ENV:Fault"); }

// The document is always written as UTF-8: the DOM keeps its text in UTF-8, so there is no
// detour through UTF-16 text.
void TOPToSoapDomConvert::SaveDocument(const TXmlDocument &doc, TSOAPConvertOptions /*options*/,
                                       std::string &out) const {
  out.clear();
  doc.SaveXml(out);
}

void TOPToSoapDomConvert::ReadRequestText(TSOAPConvState &state, std::u16string_view request,
                                          const TIntfMetaData &md, THeaderList &headers,
                                          TInvContext &ctx, int &methodIndex) const {
  // The parser takes bytes; UTF-8 carries the same text without depending on byte-order
  // detection of a stream that has no byte-order mark.
  ReadRequest(state, Utf16ToUtf8(request), md, headers, ctx, methodIndex);
}

} // namespace skiff
