#include <skiff/soap/mime_handler.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include <skiff/platform/convert.h>
#include <skiff/platform/format.h>
#include <skiff/platform/temp_dir.h>
#include <skiff/platform/text.h>
#include <skiff/registry/namespaces.h>
#include <skiff/web/web_request.h>

namespace skiff {

namespace {

constexpr std::string_view MsgNoStreams = "TAggregateStream Error: no internal streams";
constexpr std::string_view MsgNotSupported = "method not supported";
constexpr std::string_view MsgNoTempFile = "No access to temporary file";
constexpr std::string_view MsgInsufficientData = "Insufficient data for Content-Length";
constexpr std::string_view MsgReadError = "Error reading from Mime Request Stream";
constexpr std::string_view MsgPartHeaderTooLarge = "Part header too large in the multipart request";
constexpr std::string_view MsgTooManyParts = "Too many parts in the multipart request";

constexpr std::string_view TempFileName = "CorvaneSoapAttachment";
constexpr std::string_view CRLF = "\r\n";
// Applies to streams read through the general path of ReadLine; a TWebRequestStream uses its own
// LineLimit instead.
constexpr std::size_t HeaderLineLimit = 1024;
// Serves both as the buffer size for counted copies and as the longest line taken while scanning
// content for a delimiter.
constexpr std::size_t CopyChunk = TWebRequestStream::LineLimit;
// Every header line becomes a stored entry: without these caps a body of short lines costs
// ten times its size in memory. The byte cap is the HTTP front end's own header cap.
constexpr std::size_t MaxPartHeaderBytes = 64 * 1024;
constexpr std::size_t MaxPartHeaderLines = 100;
// Every part but the root becomes a temporary file; real messages carry a handful.
constexpr std::size_t MaxParts = 1000;

// Header entries are "Name=value" texts; names compare without regard to case.
std::optional<std::string_view> HeaderValue(const std::vector<std::string> &entries,
                                            std::string_view name) {
  // The first matching entry wins, and only the first "=" splits it: "Content-Type=text/xml;
  // charset=utf-8" gives "text/xml; charset=utf-8". The result is a view into the entries, so it
  // must be used before they are moved or changed. "Name=" gives an empty value, a missing name
  // gives nullopt.
  for (const std::string &entry : entries) {
    const std::size_t eq = entry.find('=');
    if (eq != std::string::npos && SameTextIgnoreCase(std::string_view(entry).substr(0, eq), name))
      return std::string_view(entry).substr(eq + 1);
  }
  return std::nullopt;
}

// A new file for a received part. Names come from a private directory of the process, so
// finding a free one costs the same however many files killed servers left behind, and two
// requests are never given the same file. Only the server's user may read it.
TFile CreateTempFile(std::string_view tempDir, std::string &path) {
  // An EFileError leaves as a plain Exception with a fixed text; other exceptions pass unchanged.
  // On success the path is filled in along with the open file.
  try {
    return CreateProcessTempFile(tempDir, TempFileName, path);
  } catch (const EFileError &) {
    throw Exception(std::string(MsgNoTempFile));
  }
}

// Copies exactly count bytes, or nothing when count is zero or negative. Short reads are accepted
// and the loop asks for the rest; a read of zero bytes before the end throws, with the bytes
// copied so far already in the target.
void CopyBytes(TStream &source, TStream &target, std::int64_t count) {
  char buffer[CopyChunk];
  while (count > 0) {
    const std::size_t want = static_cast<std::size_t>(
        std::min<std::int64_t>(count, static_cast<std::int64_t>(sizeof buffer)));
    const std::size_t got = source.Read(buffer, want);
    if (got == 0)
      throw Exception(std::string(MsgInsufficientData));
    target.Write(buffer, got);
    count -= static_cast<std::int64_t>(got);
  }
}

} // namespace

// The boundary and the start value must agree with what StartMultipart and FinishMultipart write:
// the same MimeBoundary, and the root part's Content-ID as the same URI in angle brackets.
std::string MultipartContentType() {
  return "multipart/related; boundary=" + std::string(MimeBoundary) + "; start=\"<" +
         std::string(RootPartUri()) + ">\"";
}

std::string BoundaryFromContentType(std::string_view contentType) {
  if (!AsciiLowerCase(contentType).starts_with("multipart/related"))
    return {};
  return ContentTypeParameter(contentType, "boundary");
}

std::string ContentTypeParameter(std::string_view contentType, std::string_view parameter) {
  const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t at = contentType.find(';');
  while (at != std::string_view::npos) {
    ++at;
    while (at < contentType.size() && isBlank(contentType[at]))
      ++at;
    const std::size_t nameEnd = contentType.find_first_of("=;", at);
    std::string_view name = contentType.substr(at, nameEnd - at);
    while (!name.empty() && isBlank(name.back()))
      name.remove_suffix(1);
    if (nameEnd == std::string_view::npos)
      return {};
    at = nameEnd;
    if (contentType[at] == ';')
      continue; // a parameter without a value
    ++at;
    while (at < contentType.size() && isBlank(contentType[at]))
      ++at;
    std::string value;
    if (at < contentType.size() && contentType[at] == '"') {
      // A quoted string: the quotes and the backslashes of quoted pairs are not part of it.
      for (++at; at < contentType.size() && contentType[at] != '"'; ++at) {
        if (contentType[at] == '\\' && at + 1 < contentType.size())
          ++at;
        value += contentType[at];
      }
      at = contentType.find(';', at);
    } else {
      // A ";" right at the start of a bare value is taken as part of it, as it always was.
      const std::size_t end = contentType.find(';', at + 1);
      std::string_view bare = contentType.substr(at, end - at);
      while (!bare.empty() && isBlank(bare.back()))
        bare.remove_suffix(1);
      value = bare;
      at = end;
    }
    if (SameTextIgnoreCase(name, parameter))
      return value;
  }
  return {};
}

// ---- TAggregatedStream ------------------------------------------------------------------------

TAggregatedStream::~TAggregatedStream() = default;

void TAggregatedStream::AddStream(TStream &stream, std::unique_ptr<TStream> owned) {
  stream.SetPosition(0);
  const std::int64_t size = stream.Size();
  FStreams.push_back(TMember{&stream, std::move(owned), size});
  FSize += size;
  FPosition = 0;
  FCurrent = 0;
}

void TAggregatedStream::AddStream(TStream &stream) { AddStream(stream, nullptr); }

void TAggregatedStream::AddStream(std::unique_ptr<TStream> stream) {
  TStream &raw = *stream;
  AddStream(raw, std::move(stream));
}

void TAggregatedStream::AddText(std::string text) {
  AddStream(std::make_unique<TMemoryStream>(std::move(text)));
}

// Destroys the owned members and merely forgets the borrowed ones.
void TAggregatedStream::ClearStreams() noexcept {
  FStreams.clear();
  FSize = 0;
  FPosition = 0;
  FCurrent = 0;
}

// Finds the member from the position on each call, then fills the buffer across member borders.
// With members of 10 and 5 bytes, position 12 means offset 2 in the second. Returns fewer bytes
// than asked for only when the last member runs out.
std::size_t TAggregatedStream::Read(void *buffer, std::size_t count) {
  if (FStreams.empty())
    throw Exception(std::string(MsgNoStreams));
  // Find the member that holds the position.
  std::int64_t offset = FPosition;
  FCurrent = 0;
  // The ">=" passes over empty members and moves a position right at a member's end to the start
  // of the next one.
  while (FCurrent < FStreams.size() && offset >= FStreams[FCurrent].Size) {
    offset -= FStreams[FCurrent].Size;
    ++FCurrent;
  }
  if (FCurrent >= FStreams.size())
    return 0;
  // Set on every call, since a borrowed member may have been moved by someone else since the last
  // read.
  FStreams[FCurrent].Stream->SetPosition(offset);
  char *out = static_cast<char *>(buffer);
  std::size_t copied = 0;
  while (copied < count) {
    const std::size_t got = FStreams[FCurrent].Stream->Read(out + copied, count - copied);
    copied += got;
    if (got == 0) {
      if (++FCurrent >= FStreams.size())
        break;
      // A member may have been left anywhere by an earlier pass, so it is rewound before its bytes
      // follow those of the previous one.
      FStreams[FCurrent].Stream->SetPosition(0);
    }
  }
  FPosition += static_cast<std::int64_t>(copied);
  return copied;
}

std::size_t TAggregatedStream::Write(const void *, std::size_t) {
  throw Exception(std::string(MsgNotSupported));
}

// Only the position changes; the next Read looks up the member again, so FCurrent needs no update
// here.
std::int64_t TAggregatedStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  FPosition = SeekTarget(offset, origin, FPosition, FSize);
  return FPosition;
}

// ---- TWebRequestStream ------------------------------------------------------------------------

TWebRequestStream::TWebRequestStream(const TWebRequest &request)
    : TByteViewStream(std::string_view(request.Content())
                          .substr(0, static_cast<std::size_t>(
                                         std::max<std::int64_t>(0, request.ContentLength())))) {}

// Returns a view into the request's bytes, with the CR LF included, and an empty view at the end.
// A line longer than LineLimit comes back in several pieces.
std::string_view TWebRequestStream::ReadLine() noexcept {
  if (FPosition >= FBytes.size())
    return {};
  const std::string_view chunk = FBytes.substr(FPosition, LineLimit);
  std::string_view line = chunk;
  // A CR LF split by the window's edge would leave the next line starting with "\n", and a
  // delimiter there would not be recognised. The CR is therefore left for the next call. The size
  // check keeps a lone CR from giving an empty line, which callers take as the end.
  const std::size_t crlf = chunk.find(CRLF);
  if (crlf != std::string_view::npos) {
    line = chunk.substr(0, crlf + 2);
  } else if (chunk.size() > 1 && chunk.back() == '\r' && FPosition + chunk.size() < FBytes.size() &&
             FBytes[FPosition + chunk.size()] == '\n') {
    line = chunk.substr(0, chunk.size() - 1); // the CR LF goes to the next line whole
  }
  FPosition += line.size();
  return line;
}

// ---- TMimeAttachmentHandler: reading ----------------------------------------------------------

std::string TMimeAttachmentHandler::ReadLine(TStream &source, std::size_t limit) {
  if (auto *request = dynamic_cast<TWebRequestStream *>(&source))
    return std::string(request->ReadLine());
  std::string line(limit, '\0');
  line.resize(source.Read(line.data(), limit));
  const std::size_t crlf = line.find(CRLF);
  if (crlf != std::string::npos) {
    // Hands back the bytes read beyond the line. For 1024 bytes read with the CR LF at 30, the
    // stream moves back 1024 - 30 - 2 = 992 bytes.
    source.Seek(-static_cast<std::int64_t>(line.size() - crlf - 2), soCurrent);
    line.resize(crlf + 2);
  }
  return line;
}

// For the boundary abc these lines match: "abc" and "abc" CR LF, "--abc" CR LF, and the closing
// forms "--abc--" with or without CR LF. Longer text after the boundary, as in "--abcd" CR LF,
// does not match.
bool TMimeAttachmentHandler::IsDelimiter(std::string_view line) const noexcept {
  const std::string_view b = FBoundary;
  if (SameTextIgnoreCase(line, b))
    return true;
  if (line.size() == b.size() + 2) // boundary CRLF
    return line.ends_with(CRLF) && SameTextIgnoreCase(line.substr(0, b.size()), b);
  if (line.size() < b.size() + 2 || !line.starts_with("--") ||
      !SameTextIgnoreCase(line.substr(2, b.size()), b))
    return false;
  const std::string_view tail = line.substr(2 + b.size());
  return tail == CRLF || tail == "--" || tail == "--\r\n";
}

// Consumes blank lines and the first line that is not blank. This fits a part copied by
// Content-Length, where the line break after the content and the delimiter are still unread.
void TMimeAttachmentHandler::SkipToNextPart(TStream &source) {
  for (;;) {
    const std::string line = ReadLine(source, CopyChunk);
    if (line != CRLF)
      return; // the delimiter, or nothing at the end of the body
  }
}

// Collects entries up to the blank line, which is consumed, or up to the end of the source.
// "Content-ID: <a>" is stored as "Content-ID=<a>", the form HeaderValue searches; a line without
// ": " is kept unchanged.
std::vector<std::string> TMimeAttachmentHandler::ReadPartHeaders(TStream &source) {
  std::vector<std::string> entries;
  std::size_t bytes = 0;
  for (;;) {
    std::string line = ReadLine(source, HeaderLineLimit);
    if (line.empty() || line == CRLF)
      return entries;
    // Counted with the line ends and checked before storing, so 100 lines pass and the next one
    // throws.
    bytes += line.size();
    if (bytes > MaxPartHeaderBytes || entries.size() >= MaxPartHeaderLines)
      throw Exception(std::string(MsgPartHeaderTooLarge));
    if (const std::size_t crlf = line.find(CRLF); crlf != std::string::npos)
      line.erase(crlf, 2);
    // ": " becomes "=" in place: GCC 12 at -O3 flags replace() here as an overlapping copy.
    if (const std::size_t colon = line.find(": "); colon != std::string::npos)
      line.erase(colon + 1, 1)[colon] = '=';
    entries.push_back(std::move(line));
  }
}

void TMimeAttachmentHandler::CopyContent(TStream &source, const std::vector<std::string> &headers,
                                         TStream &target) {
  // A delimiter remembered from an earlier part must not stop the skip after this one.
  FLastLine.clear();
  if (const auto length = HeaderValue(headers, "Content-Length")) {
    const std::int64_t count = StrToInt(*length);
    if (count <= 0)
      return;
    if (source.Size() - source.Position() < count)
      throw Exception(std::string(MsgInsufficientData));
    CopyBytes(source, target, count);
    return;
  }
  // Lines are gathered into chunks, so a part of many short lines does not cost a write each.
  // Without the line end before the delimiter, the last two bytes wait for the next line.
  const std::size_t held = FKeepLineEndBeforeDelimiter ? 0 : 2;
  std::string pending;
  for (;;) {
    std::string line = ReadLine(source, CopyChunk);
    if (line.empty())
      throw Exception(std::string(MsgReadError));
    if (IsDelimiter(line)) {
      if (held != 0 && pending.ends_with(CRLF))
        pending.resize(pending.size() - 2);
      target.Write(pending.data(), pending.size());
      FLastLine = std::move(line);
      return;
    }
    pending += line;
    if (pending.size() >= CopyChunk + held) {
      target.Write(pending.data(), pending.size() - held);
      pending.erase(0, pending.size() - held);
    }
  }
}

void TMimeAttachmentHandler::ReadMultipart(TStream &source, TStream &envelopeOut,
                                           std::string_view tempDir, TSoapDataList &attachments,
                                           std::vector<std::string> *rootHeadersOut,
                                           std::string_view contentTypeOrBoundary) {
  // Accepts a whole Content-Type value or the bare boundary.
  FBoundary = AsciiLowerCase(contentTypeOrBoundary).starts_with("multipart/related")
                  ? BoundaryFromContentType(contentTypeOrBoundary)
                  : std::string(contentTypeOrBoundary);
  if (FBoundary.empty())
    return;
  FLastLine.clear();
  source.SetPosition(0);
  SkipToNextPart(source); // the opening delimiter is taken without looking at it
  bool root = true;
  std::size_t parts = 0;
  while (source.Position() < source.Size()) {
    std::vector<std::string> headers = ReadPartHeaders(source);
    // No header lines means nothing more to read, such as a blank line after the closing
    // delimiter; a part with an empty header block ends the reading as well.
    if (headers.empty())
      break;
    // The root counts too, so a message may hold the root and 999 attachments; part 1001 throws.
    if (++parts > MaxParts)
      throw Exception(std::string(MsgTooManyParts));
    if (root) {
      // The first part is taken as the root whatever its headers say; a start parameter is not
      // consulted.
      root = false;
      envelopeOut.SetPosition(0);
      CopyContent(source, headers, envelopeOut);
      if (rootHeadersOut)
        *rootHeadersOut = std::move(headers);
    } else {
      std::string path;
      TFileStream file(CreateTempFile(tempDir, path));
      auto record = std::make_unique<TSOAPAttachmentData>();
      record->SetCacheFile(path);
      // Until a parameter takes the part over, the file goes with its record.
      record->SetKeepCacheFile(false);
      std::optional<std::string_view> id = HeaderValue(headers, "Content-ID");
      if (!id)
        id = HeaderValue(headers, "Content-Location");
      record->SetId(std::string(id.value_or("")));
      CopyContent(source, headers, file);
      // Runs once the content is in the file but before the type, encoding and headers are set, so
      // the handler sees a record with only its file and id.
      if (OnGetAttachment)
        OnGetAttachment(file, *record);
      record->SetContentType(std::string(HeaderValue(headers, "Content-Type").value_or("")));
      record->SetEncoding(
          Utf8ToUtf16(HeaderValue(headers, "Content-transfer-encoding").value_or("")));
      // Moved last because the id, type and encoding above are read through views into these
      // entries.
      record->Headers() = std::move(headers);
      attachments.Add(std::move(record));
    }
    // A remembered line means the delimiter is already consumed; skipping again would swallow the
    // next part's first header.
    if (FLastLine.empty())
      SkipToNextPart(source);
  }
}

// ---- TMimeAttachmentHandler: writing ----------------------------------------------------------

TStream *PartBodyStream(TSOAPAttachmentData &attachment, std::unique_ptr<TStream> &owned) {
  TStream *stream = nullptr;
  if (!attachment.CacheFile().empty()) {
    owned = std::make_unique<TFileStream>(attachment.CacheFile());
    stream = owned.get();
  } else if ((stream = attachment.SourceStream())) {
    if (attachment.StreamOwnership() == soOwned)
      owned = attachment.TakeStreamOwnership();
  } else {
    owned = std::make_unique<TMemoryStream>(attachment.SourceString());
    stream = owned.get();
  }
  return stream;
}

void TMimeAttachmentHandler::StartMultipart(TStream &envelope, TSoapDataList &attachments) {
  FEnvelope = std::make_unique<TMemoryStream>(envelope.ReadAll());
  FBoundary = MimeBoundary;
  FAttachmentsStream.ClearStreams();
  const std::string delimiter = "\r\n--" + FBoundary;
  if (attachments.Empty()) {
    FAttachmentsStream.AddText(delimiter + "--");
    return;
  }
  for (std::size_t i = 0; i < attachments.Count(); ++i) {
    TSOAPAttachmentData &attachment = attachments[i];
    std::unique_ptr<TStream> owned;
    TStream *stream = PartBodyStream(attachment, owned);
    if (OnSendAttachment)
      OnSendAttachment(*stream, attachment);
    std::string head = delimiter + "\r\n";
    for (const std::string &line : attachment.Headers())
      head.append(line).append(CRLF);
    head += "Content-Length: " + std::to_string(stream->Size()) + "\r\n";
    head += "Content-Type: ";
    head += attachment.ContentType().empty() ? "application/binary" : attachment.ContentType();
    head += CRLF;
    if (!attachment.Encoding().empty())
      head += "Content-transfer-encoding: " + Utf16ToUtf8(attachment.Encoding()) + "\r\n";
    head += CRLF;
    FAttachmentsStream.AddText(std::move(head));
    FAttachmentsStream.AddStream(*stream, std::move(owned));
    FAttachmentsStream.AddText(i + 1 == attachments.Count() ? delimiter + "--" : std::string(CRLF));
  }
}

void TMimeAttachmentHandler::FinishMultipart() {
  // Drops the references to an earlier envelope and head, so the method rebuilds the message from
  // the start.
  ClearStreams();
  // StartMultipart adds at least the closing delimiter, so a count of zero means no multipart was
  // started and at most the plain envelope is sent.
  if (FAttachmentsStream.StreamCount() == 0) {
    FRootHeaders.clear();
    if (FEnvelope)
      AddStream(*FEnvelope);
    return;
  }
  std::string head = "\r\n--" + FBoundary + "\r\n";
  for (const std::string &line : FRootHeaders)
    head.append(line).append(CRLF);
  head += "Content-ID: <" + std::string(RootPartUri()) + ">\r\n";
  head += "Content-Location: " + std::string(RootPartUri()) + "\r\n";
  head += "Content-Length: " + std::to_string(FEnvelope->Size()) + "\r\n";
  head += CRLF;
  AddText(std::move(head));
  AddStream(*FEnvelope);
  AddText(std::string(CRLF));
  // Added last, and only once the attachments are complete, because its size is taken at this
  // moment.
  AddStream(FAttachmentsStream);
}

// ---- the reference-counted handler ------------------------------------------------------------

namespace {

// Gives a handler the shared lifetime of IMultipartHandler by forwarding each call to it. The
// handler is freed with this object unless TakeMultipartStream has given it away.
class TMimeAttachHandlerImpl final : public TRefCounted, public IMultipartHandler {
public:
  TMimeAttachHandlerImpl()
      : FOwned(std::make_unique<TMimeAttachmentHandler>()), FHandler(FOwned.get()) {}

  void AddRef() const noexcept override { TRefCounted::AddRef(); }
  void Release() const noexcept override { TRefCounted::Release(); }

  void ReadMultipart(TStream &source, TStream &envelopeOut, std::string_view tempDir,
                     TSoapDataList &attachments, std::vector<std::string> *rootHeadersOut,
                     std::string_view contentTypeOrBoundary) override {
    FHandler->ReadMultipart(source, envelopeOut, tempDir, attachments, rootHeadersOut,
                            contentTypeOrBoundary);
  }
  void AddRootHeader(std::string line) override { FHandler->AddRootHeader(std::move(line)); }
  void StartMultipart(TStream &envelope, TSoapDataList &attachments) override {
    FHandler->StartMultipart(envelope, attachments);
  }
  void FinishMultipart() override { FHandler->FinishMultipart(); }
  // After this the handler belongs to the caller; the interface keeps using it, so it must not
  // be called once the caller has freed the stream.
  std::unique_ptr<TStream> TakeMultipartStream() override { return std::move(FOwned); }
  // A borrowed pointer, the same before and after TakeMultipartStream; the caller must not free
  // it.
  TStream *MultipartStream() override { return FHandler; }
  std::string GetBoundary() const override { return FHandler->Boundary(); }
  void SetBoundary(std::string boundary) override { FHandler->SetBoundary(std::move(boundary)); }
  TOnSendAttachmentEvent GetOnSendAttachment() const override { return FHandler->OnSendAttachment; }
  void SetOnSendAttachment(TOnSendAttachmentEvent handler) override {
    FHandler->OnSendAttachment = std::move(handler);
  }
  TOnGetAttachmentEvent GetOnGetAttachment() const override { return FHandler->OnGetAttachment; }
  void SetOnGetAttachment(TOnGetAttachmentEvent handler) override {
    FHandler->OnGetAttachment = std::move(handler);
  }

private:
  // Must stay declared before FHandler, which is initialised from it. Empty once the stream has
  // been taken.
  std::unique_ptr<TMimeAttachmentHandler> FOwned;
  TMimeAttachmentHandler *FHandler;
};

} // namespace

TRef<IMultipartHandler> NewMultipartHandler(std::string_view) {
  return TRef<IMultipartHandler>::Adopt(new TMimeAttachHandlerImpl());
}

// ---- for the HTTP SOAP dispatcher -------------------------------------------------------------

std::string ReadMultipartBody(std::string_view body, std::string_view contentType,
                              std::string_view tempDir, TSoapDataList &attachments,
                              bool keepLineEndBeforeDelimiter) {
  TWebRequestStream source(body);
  return ReadMultipartBody(source, contentType, tempDir, attachments, keepLineEndBeforeDelimiter);
}

std::string ReadMultipartBody(TStream &source, std::string_view contentType,
                              std::string_view tempDir, TSoapDataList &attachments,
                              bool keepLineEndBeforeDelimiter) {
  TMemoryStream envelope;
  TMimeAttachmentHandler handler;
  handler.SetKeepLineEndBeforeDelimiter(keepLineEndBeforeDelimiter);
  handler.ReadMultipart(source, envelope, tempDir, attachments, nullptr, contentType);
  return envelope.Data();
}

TMultipartBody BuildMultipartBody(std::string_view envelope, TSoapDataList &attachments,
                                  bool utf8InHeader) {
  auto handler = std::make_unique<TMimeAttachmentHandler>();
  TMemoryStream source{std::string(envelope)};
  handler->StartMultipart(source, attachments);
  handler->AddRootHeader(utf8InHeader ? "Content-Type: text/xml; charset=\"utf-8\""
                                      : "Content-Type: text/xml");
  handler->FinishMultipart();
  return TMultipartBody(std::move(handler), MultipartContentType());
}

TMultipartBody::TMultipartBody(std::unique_ptr<TStream> stream, std::string contentType)
    : Stream(std::move(stream)), ContentType(std::move(contentType)),
      ContentLength(Stream->Size()) {}

} // namespace skiff
