#pragma once
// Multipart/related messages: reading a request body into the SOAP envelope and attachment files,
// and assembling a response body from an envelope and the attachments to send.
//
// The HTTP SOAP dispatcher needs only the two functions at the end (ReadMultipartBody,
// BuildMultipartBody); the classes underneath follow the handler model the converter and the
// hooks expect.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/ref_counted.h>
#include <skiff/platform/stream.h>
#include <skiff/soap/attachment.h>

namespace skiff {

class TWebRequest;

// The boundary of every multipart message we write.
inline constexpr std::string_view MimeBoundary = "MIME_boundaryQ7X9532143182121";

// "multipart/related; boundary=<MimeBoundary>; start="<root part URI>"".
std::string MultipartContentType();
// The boundary parameter of a multipart/related content type: its name in any letter case,
// blanks around "=" allowed, a quoted value without its quotes; empty for any other content
// type or when there is no boundary parameter.
std::string BoundaryFromContentType(std::string_view contentType);
// A parameter of a content type (name in any letter case, a quoted value without its quotes);
// empty when it has none.
std::string ContentTypeParameter(std::string_view contentType, std::string_view parameter);

// A read-only stream made of member streams read one after the other. Owned members are freed
// with it.
class TAggregatedStream : public TStream {
public:
  TAggregatedStream() = default;
  ~TAggregatedStream() override;
  TAggregatedStream(const TAggregatedStream &) = delete;
  TAggregatedStream &operator=(const TAggregatedStream &) = delete;

  // Appends a stream the caller keeps owning; it must outlive this one.
  void AddStream(TStream &stream);
  void AddStream(std::unique_ptr<TStream> stream);
  // Appends `stream`; `owned` is null or `stream` itself, then freed with this one.
  void AddStream(TStream &stream, std::unique_ptr<TStream> owned);
  void AddText(std::string text);
  // Frees the owned members and empties the list.
  void ClearStreams() noexcept;
  std::size_t StreamCount() const noexcept { return FStreams.size(); }

  std::size_t Read(void *buffer, std::size_t count) override;
  std::size_t Write(const void *buffer, std::size_t count) override; // "method not supported"
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
  struct TMember {
    TStream *Stream;
    std::unique_ptr<TStream> Owned;
    std::int64_t Size;
  };
  std::vector<TMember> FStreams;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
  std::size_t FCurrent = 0;
};

// The body of a web request as a read-only stream with line reading. The body is borrowed and
// must outlive the stream.
class TWebRequestStream : public TByteViewStream {
public:
  static constexpr std::size_t LineLimit = 10240;

  // The request's body (its Content, ContentLength bytes long); the request must outlive the
  // stream.
  explicit TWebRequestStream(const TWebRequest &request);
  explicit TWebRequestStream(std::string_view body) noexcept : TByteViewStream(body) {}

  // One line with its CR LF, at most LineLimit bytes; a CR LF is never split between two
  // lines. Empty at the end of the body.
  std::string_view ReadLine() noexcept;
};

using TOnSendAttachmentEvent =
    std::function<void(TStream &attachmentStream, TSOAPAttachment &attachment)>;
using TOnGetAttachmentEvent =
    std::function<void(TStream &attachmentStream, TSOAPAttachment &attachment)>;

// Reads one multipart request and, after StartMultipart/FinishMultipart, is itself the body of
// the multipart response. Serves one request.
class TMimeAttachmentHandler : public TAggregatedStream {
public:
  // Splits a multipart body: the first part's content goes to `envelopeOut`, every further
  // part into a new file in `tempDir` (the system's temporary directory when empty) and a
  // record appended to `attachments`. `contentTypeOrBoundary` is the request's content type
  // or the boundary itself. Records of received parts do not keep their files: a file nobody
  // takes over is deleted with its record. More than 1000 parts, or a part with more than 100
  // header lines or 64 KiB of them, are refused with an exception.
  void ReadMultipart(TStream &source, TStream &envelopeOut, std::string_view tempDir,
                     TSoapDataList &attachments, std::vector<std::string> *rootHeadersOut,
                     std::string_view contentTypeOrBoundary);
  // Lays out the attachment parts; the streams of the records move into this body.
  void StartMultipart(TStream &envelope, TSoapDataList &attachments);
  void AddRootHeader(std::string line) { FRootHeaders.push_back(std::move(line)); }
  // Puts the whole body together: root part, envelope, attachment parts.
  void FinishMultipart();

  const std::string &Boundary() const noexcept { return FBoundary; }
  void SetBoundary(std::string boundary) { FBoundary = std::move(boundary); }
  const std::string &LastLine() const noexcept { return FLastLine; }
  const std::vector<std::string> &RootHeaders() const noexcept { return FRootHeaders; }
  // Whether the CR LF before a delimiter stays part of a part without Content-Length. By
  // default it does not: RFC 2046 makes it part of the delimiter, and parts arrive exact.
  void SetKeepLineEndBeforeDelimiter(bool keep) noexcept { FKeepLineEndBeforeDelimiter = keep; }
  TOnSendAttachmentEvent OnSendAttachment;
  TOnGetAttachmentEvent OnGetAttachment;

private:
  std::string ReadLine(TStream &source, std::size_t limit);
  bool IsDelimiter(std::string_view line) const noexcept;
  void SkipToNextPart(TStream &source);
  std::vector<std::string> ReadPartHeaders(TStream &source);
  void CopyContent(TStream &source, const std::vector<std::string> &headers, TStream &target);

  std::vector<std::string> FRootHeaders;
  TAggregatedStream FAttachmentsStream;
  std::unique_ptr<TMemoryStream> FEnvelope;
  std::string FBoundary;
  std::string FLastLine;
  bool FKeepLineEndBeforeDelimiter = false;
};

// The handler as the dispatcher reaches it: one per request, reference counted.
class IMultipartHandler {
public:
  virtual void AddRef() const noexcept = 0;
  virtual void Release() const noexcept = 0;

  virtual void ReadMultipart(TStream &source, TStream &envelopeOut, std::string_view tempDir,
                             TSoapDataList &attachments, std::vector<std::string> *rootHeadersOut,
                             std::string_view contentTypeOrBoundary) = 0;
  virtual void AddRootHeader(std::string line) = 0;
  virtual void StartMultipart(TStream &envelope, TSoapDataList &attachments) = 0;
  virtual void FinishMultipart() = 0;
  // The response body; the caller owns it from now on. Later calls give nullptr.
  virtual std::unique_ptr<TStream> TakeMultipartStream() = 0;
  // The response body, still owned by the handler.
  virtual TStream *MultipartStream() = 0;
  virtual std::string GetBoundary() const = 0;
  virtual void SetBoundary(std::string boundary) = 0;
  virtual TOnSendAttachmentEvent GetOnSendAttachment() const = 0;
  virtual void SetOnSendAttachment(TOnSendAttachmentEvent handler) = 0;
  virtual TOnGetAttachmentEvent GetOnGetAttachment() const = 0;
  virtual void SetOnGetAttachment(TOnGetAttachmentEvent handler) = 0;

protected:
  ~IMultipartHandler() = default;
};

// The content type argument is not used: every handler reads and writes multipart/related.
TRef<IMultipartHandler> NewMultipartHandler(std::string_view contentType);

// ---- for the HTTP SOAP dispatcher ----------------------------------------------------------

// Splits a multipart/related request body (content type as sent) into the envelope bytes,
// returned, and one record per further part, appended to `attachments`. Raises the reading
// errors ("Insufficient data for Content-Length", ...).
// A part without Content-Length is read as MIME defines it (the CR LF before a delimiter
// belongs to the delimiter); `keepLineEndBeforeDelimiter` true keeps that CR LF in the part.
std::string ReadMultipartBody(std::string_view body, std::string_view contentType,
                              std::string_view tempDir, TSoapDataList &attachments,
                              bool keepLineEndBeforeDelimiter = false);
// The same from a body stream (read from its start), such as a body the front end kept in a file.
std::string ReadMultipartBody(TStream &source, std::string_view contentType,
                              std::string_view tempDir, TSoapDataList &attachments,
                              bool keepLineEndBeforeDelimiter = false);

// The bytes a queued record sends: its cache file, else its source stream (moved into `owned`
// when the record owned it), else its source string. `owned` receives what the caller now owns.
TStream *PartBodyStream(TSOAPAttachmentData &attachment, std::unique_ptr<TStream> &owned);

struct TMultipartBody {
  std::unique_ptr<TStream> Stream; // read from the start; becomes the response's body stream
  std::string ContentType;         // MultipartContentType()
  std::int64_t ContentLength = 0;

  // The whole of `stream` as a body of `contentType`.
  TMultipartBody(std::unique_ptr<TStream> stream, std::string contentType);
};

// A multipart response around `envelope` with the queued attachments. The records' streams move
// into the body, so the list may be cleared right after. `utf8InHeader` names the charset in
// the root part's content type.
TMultipartBody BuildMultipartBody(std::string_view envelope, TSoapDataList &attachments,
                                  bool utf8InHeader);

} // namespace skiff
