#include <skiff/soap/xop.h>

#include <cstring>

#include <skiff/platform/base64.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/file.h>
#include <skiff/platform/format.h>
#include <skiff/platform/text.h>
#include <skiff/registry/namespaces.h>
#include <skiff/soap/converter.h>

namespace skiff {

namespace {

constexpr std::string_view MsgNoPart = "No MIME part with Content-ID '%s' for xop:Include";
constexpr std::string_view MsgPartTwice = "Two MIME parts have the Content-ID '%s'";
constexpr std::string_view MsgIncludedTwice = "The MIME part '%s' is named by two xop:Include";
constexpr std::string_view MsgUnusedPart = "The MIME part '%s' is named by no xop:Include";
constexpr std::string_view MsgBadHref = "xop:Include without a cid: URL: '%s'";

constexpr std::string_view CRLF = "\r\n";

// The Content-ID a "cid:" URL names: the URL's %hh escapes undone.
std::string ContentIdOfCidUrl(std::string_view href) {
  if (href.size() < 4 || !SameTextIgnoreCase(href.substr(0, 4), "cid:"))
    throw Exception(Format(MsgBadHref, href));
  std::string id;
  for (std::size_t i = 4; i < href.size(); ++i) {
    int high = -1;
    int low = -1;
    if (href[i] == '%' && i + 2 < href.size() && (high = HexDigitValue(href[i + 1])) >= 0 &&
        (low = HexDigitValue(href[i + 2])) >= 0) {
      id += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      id += href[i];
    }
  }
  return id;
}

// A part's Content-ID without the angle brackets around it.
std::string_view BareContentId(std::string_view id) noexcept {
  if (id.size() >= 2 && id.front() == '<' && id.back() == '>')
    return id.substr(1, id.size() - 2);
  return id;
}

// Content-IDs are addr-specs (RFC 2392); a domain of our own keeps strict readers content.
std::string NewXopId() { return NewAttachmentId() + "@skiff"; }

void AddInclude(TXmlNode element, std::string_view id) {
  TXmlNode include = element.AddChild("xop:Include");
  include.DeclareNamespace("xop", XopIncludeNamespace);
  include.SetAttribute("href", "cid:" + std::string(id));
}

} // namespace

bool IsXopContentType(std::string_view contentType) {
  return AsciiLowerCase(contentType).starts_with("multipart/related") &&
         SameTextIgnoreCase(ContentTypeParameter(contentType, "type"), XopMediaType);
}

TXmlNode XopIncludeOf(TXmlNode element) {
  for (TXmlNode child = element.FirstElementChild(); child; child = child.NextElementSibling())
    if (child.LocalName() == "Include" && child.NamespaceURI() == XopIncludeNamespace)
      return child;
  return {};
}

TSOAPAttachmentData &ResolveXopInclude(TXmlNode include, const TSoapDataList &parts,
                                       std::vector<const TSOAPAttachmentData *> &taken) {
  const std::string id = ContentIdOfCidUrl(include.Attribute("href").Value());
  TSOAPAttachmentData *found = nullptr;
  for (const auto &part : parts) {
    if (BareContentId(part->Id()) != id)
      continue;
    if (found != nullptr)
      throw Exception(Format(MsgPartTwice, id));
    found = part.get();
  }
  if (found == nullptr)
    throw Exception(Format(MsgNoPart, id));
  for (const TSOAPAttachmentData *part : taken)
    if (part == found)
      throw Exception(Format(MsgIncludedTwice, id));
  taken.push_back(found);
  return *found;
}

void CheckXopPartsTaken(const TSoapDataList &parts,
                        const std::vector<const TSOAPAttachmentData *> &taken) {
  for (const auto &part : parts) {
    bool found = false;
    for (const TSOAPAttachmentData *t : taken)
      found = found || t == part.get();
    if (!found)
      throw Exception(Format(MsgUnusedPart, BareContentId(part->Id())));
  }
}

std::vector<std::uint8_t> ReadXopPartBytes(TSOAPAttachmentData &part) {
  std::vector<std::uint8_t> bytes;
  TStream *stream = part.SourceStream();
  if (stream == nullptr)
    return bytes;
  stream->SetPosition(0);
  bytes.resize(static_cast<std::size_t>(stream->Size()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t got = stream->Read(bytes.data() + done, bytes.size() - done);
    if (got == 0)
      break;
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

namespace {

// A read-only stream over a byte array it owns.
class TByteArrayStream : public TByteViewStream {
public:
  explicit TByteArrayStream(TByteDynArray bytes) : TByteViewStream({}), FArray(std::move(bytes)) {
    FBytes = std::string_view(reinterpret_cast<const char *>(FArray.data()), FArray.size());
  }

private:
  TByteDynArray FArray;
};

void AddBytesPart(TXmlNode element, std::unique_ptr<TStream> bytes, TSoapDataList &parts) {
  const std::string id = NewXopId();
  auto record = std::make_unique<TSOAPAttachmentData>();
  record->SetId("<" + id + ">");
  record->Headers().push_back("Content-ID: <" + id + ">");
  record->SetSourceStream(std::move(bytes));
  record->SetContentType("application/octet-stream");
  parts.Add(std::move(record));
  AddInclude(element, id);
}

} // namespace

void WriteXopBytes(TXmlNode element, std::string bytes, TSoapDataList &parts) {
  AddBytesPart(element, std::make_unique<TMemoryStream>(std::move(bytes)), parts);
}

void WriteXopByteArray(TXmlNode element, const void *array, PTypeInfo type, TSoapDataList &parts) {
  if (type == TypeInfoOf<TByteDynArray>()) {
    auto &bytes = *const_cast<TByteDynArray *>(static_cast<const TByteDynArray *>(array));
    AddBytesPart(element, std::make_unique<TByteArrayStream>(std::move(bytes)), parts);
    return;
  }
  const std::size_t length = type->Array->Length(array);
  const auto *first = static_cast<const char *>(type->Array->Element(const_cast<void *>(array), 0));
  WriteXopBytes(element, std::string(first, length), parts);
}

void WriteXopAttachment(TXmlNode element, TSOAPAttachment &attachment, std::int64_t threshold,
                        TSoapDataList &parts) {
  TStream *stream = attachment.SourceStream();
  if (stream == nullptr)
    return;
  if (stream->Size() <= threshold) {
    stream->SetPosition(0);
    const std::string bytes = stream->ReadAll();
    element.SetText(Base64Encode(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size())));
    return;
  }
  const std::string id = NewXopId();
  TSOAPAttachmentData &record = QueueAttachment(parts, attachment, id);
  record.SetId("<" + id + ">");
  AddInclude(element, id);
}

bool ReadXopByteArray(TSOAPConvState &state, TXmlNode element, void *array, PTypeInfo type) {
  const TXmlNode include = state.XopRequest ? XopIncludeOf(element) : TXmlNode();
  if (!include)
    return false;
  const std::vector<std::uint8_t> bytes =
      ReadXopPartBytes(ResolveXopInclude(include, *state.Attachments, state.XopTaken));
  state.ChargeDecoded(bytes.size());
  type->Array->SetLength(array, bytes.size());
  if (!bytes.empty())
    std::memcpy(type->Array->Element(array, 0), bytes.data(), bytes.size());
  return true;
}

void ReadAttachmentValue(TSOAPConvState &state, TXmlNode element, TSOAPAttachment &attachment) {
  if (const TXmlNode include = state.XopRequest ? XopIncludeOf(element) : TXmlNode()) {
    TakeOverPart(attachment, ResolveXopInclude(include, *state.Attachments, state.XopTaken));
    return;
  }
  static const TSoapDataList NoAttachments;
  if (!ReadAttachmentRef(element, attachment,
                         state.Attachments != nullptr ? *state.Attachments : NoAttachments) &&
      !element.Attribute("href"))
    ReadInlineAttachment(element, attachment, state.TempDir);
}

bool XopWanted(const TSOAPConvState &state, std::size_t length) noexcept {
  return state.XopThreshold >= 0 && state.Attachments != nullptr &&
         static_cast<std::int64_t>(length) > state.XopThreshold;
}

void WriteAttachmentValue(TSOAPConvState &state, TXmlNode element, TSOAPAttachment &attachment) {
  if (state.XopThreshold >= 0)
    WriteXopAttachment(element, attachment, state.XopThreshold, *state.Attachments);
  else
    WriteAttachmentRef(element, attachment, *state.Attachments);
}

std::string XopContentType() {
  return "multipart/related; type=\"" + std::string(XopMediaType) + "\"; boundary=\"" +
         std::string(MimeBoundary) + "\"; start=\"<" + std::string(RootPartUri()) +
         ">\"; start-info=\"text/xml\"";
}

TMultipartBody BuildXopBody(std::string_view envelope, TSoapDataList &parts) {
  auto body = std::make_unique<TAggregatedStream>();
  const std::string delimiter = "--" + std::string(MimeBoundary);
  std::string head = delimiter;
  head += "\r\nContent-Type: application/xop+xml; charset=utf-8; type=\"text/xml\"\r\n"
          "Content-Transfer-Encoding: binary\r\nContent-ID: <";
  head += RootPartUri();
  head += ">\r\n\r\n";
  head += envelope;
  body->AddText(std::move(head));
  for (std::size_t i = 0; i < parts.Count(); ++i) {
    TSOAPAttachmentData &part = parts[i];
    std::unique_ptr<TStream> owned;
    TStream *stream = PartBodyStream(part, owned);
    std::string partHead = "\r\n" + delimiter + "\r\n";
    for (const std::string &line : part.Headers())
      partHead.append(line).append(CRLF);
    partHead += "Content-Type: ";
    partHead += part.ContentType().empty() ? "application/octet-stream" : part.ContentType();
    partHead += "\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    body->AddText(std::move(partHead));
    body->AddStream(*stream, std::move(owned));
  }
  body->AddText("\r\n" + delimiter + "--\r\n");
  return TMultipartBody(std::move(body), XopContentType());
}

} // namespace skiff
