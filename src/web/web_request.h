#pragma once
// The web request and web response: the contract between the HTTP front end and every handler.
// Both are made for one HTTP exchange and live on its connection thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <skiff/platform/stream.h>

namespace skiff {

enum TMethodType : std::uint8_t { mtAny, mtGet, mtPut, mtPost, mtHead };

// "GET" gives mtGet, "PUT" mtPut, "POST" mtPost, "HEAD" mtHead (any letter case), anything else
// mtAny.
TMethodType MethodTypeOf(std::string_view method) noexcept;

struct THeaderField {
  std::string Name;
  std::string Value;
};

// One HTTP request as the handlers see it; the body is always complete.
class TWebRequest {
public:
  // `target` is the request target as sent; `headers` in the order received, values already
  // unfolded; `localPort` is the port the connection arrived on.
  TWebRequest(std::string method, std::string target, std::string protocolVersion,
              std::vector<THeaderField> headers, std::string content, int localPort);

  const std::string &Method() const noexcept { return FMethod; }
  TMethodType MethodType() const noexcept { return FMethodType; }
  const std::string &ProtocolVersion() const noexcept { return FProtocolVersion; }
  // The request target exactly as sent.
  const std::string &URL() const noexcept { return FTarget; }
  // The percent-decoded path without the query; "*" for the target "*".
  const std::string &PathInfo() const noexcept { return FPathInfoIsTarget ? FTarget : FPathInfo; }
  // The text after the first "?" of the target, not decoded.
  const std::string &Query() const noexcept { return FQuery; }
  // Query cut at "&" outside double quotes, each piece decoded; built on first use. Throws
  // Exception for a malformed "%" escape.
  const std::vector<std::string> &QueryFields() const;
  // The value of the first query field "name=value" whose name equals `name` in any letter case;
  // empty when there is none. Throws like QueryFields.
  std::string QueryFieldValue(std::string_view name) const;
  // This front end has no script prefix.
  const std::string &ScriptName() const noexcept { return FScriptName; }
  const std::string &Host() const noexcept { return FHost; }
  int HostPort() const noexcept { return FHostPort; }
  // The client's numeric IP address as the front end saw it ("127.0.0.1", "::1"); empty when
  // the request did not come over a socket.
  const std::string &RemoteAddr() const noexcept { return FRemoteAddr; }
  void SetRemoteAddr(std::string address) { FRemoteAddr = std::move(address); }
  const std::string &ContentType() const noexcept { return FContentType; }
  // The body, unless the front end kept it in a file (BodyFile): then empty.
  const std::string &Content() const noexcept { return FContent; }
  std::int64_t ContentLength() const noexcept {
    return FBodyFile ? FBodyFileLength : static_cast<std::int64_t>(FContent.size());
  }
  // Set by a router whose handlers read Content only while they serve the request (no trace or
  // after-dispatch hook reads it later): the handler may then take the body (TakeContent) and
  // parse it where it lies instead of copying it.
  bool ContentConsumable() const noexcept { return FContentConsumable; }
  void SetContentConsumable(bool consumable) noexcept { FContentConsumable = consumable; }
  // Moves the body out; Content is empty afterwards.
  std::string TakeContent() noexcept { return std::move(FContent); }
  // A large body the front end wrote to a file as it arrived rather than holding it in memory;
  // nullptr when the body is Content. Read it from the start; it belongs to the request.
  TStream *BodyFile() const noexcept { return FBodyFile.get(); }
  void SetBodyFile(std::unique_ptr<TStream> body, std::int64_t length) {
    FBodyFile = std::move(body);
    FBodyFileLength = length;
    FContent.clear();
  }

  // The trimmed value of the first header whose name equals `name` in any letter case, as the
  // request holds it (valid while the request lives); empty when absent. The name is taken
  // literally ("HTTP_X" finds only a header named so).
  std::string_view HeaderValue(std::string_view name) const;
  // The same lookup under the name web handlers traditionally use for it, as a copy.
  std::string GetFieldByName(std::string_view name) const { return std::string(HeaderValue(name)); }
  const std::vector<THeaderField> &Headers() const noexcept { return FHeaders; }

private:
  std::string FMethod;
  TMethodType FMethodType = mtAny;
  std::string FTarget;
  std::string FProtocolVersion;
  std::vector<THeaderField> FHeaders;
  std::string FContent;
  bool FContentConsumable = false;
  std::unique_ptr<TStream> FBodyFile;
  std::int64_t FBodyFileLength = 0;
  std::string FPathInfo;
  bool FPathInfoIsTarget = false; // a plain path, the usual target, is not held twice
  std::string FQuery;
  std::string FScriptName;
  std::string FHost;
  int FHostPort = -1;
  std::string FRemoteAddr;
  std::string FContentType;
  // Built on first use; the request belongs to one thread, so no lock.
  mutable std::optional<std::vector<std::string>> FQueryFields;
};

// Decoding of the path: "%XX" becomes its byte; "%00" and a "%" without two hex digits are
// dropped with the two characters after it; "+" stays.
std::string DecodePathInfo(std::string_view path);
// Decoding of a query piece: "+" is a blank, "%%" a "%", "%XX" its byte; malformed escapes throw.
std::string DecodeQueryField(std::string_view piece);
// Query cut into decoded fields (an empty last piece is not listed).
std::vector<std::string> SplitQueryFields(std::string_view query);

// The reply a handler fills; the front end writes it after routing.
class TWebResponse {
public:
  TWebResponse() = default;
  TWebResponse(const TWebResponse &) = delete;
  TWebResponse &operator=(const TWebResponse &) = delete;

  int StatusCode() const noexcept { return FStatusCode; }
  // Also sets ReasonString from the status text table.
  void SetStatusCode(int code);
  const std::string &ReasonString() const noexcept { return FReasonString; }
  void SetReasonString(std::string reason) { FReasonString = std::move(reason); }

  const std::string &ContentType() const noexcept { return FContentType; }
  void SetContentType(std::string contentType) { FContentType = std::move(contentType); }
  const std::string &Content() const noexcept { return FContent; }
  void SetContent(std::string content) { FContent = std::move(content); }
  // Moves Content out, for a writer that sends it without a copy.
  std::string TakeContent() noexcept { return std::move(FContent); }
  // The body stream wins over Content when the reply is written; the response owns it.
  TStream *BodyStream() const noexcept { return FBodyStream.get(); }
  void SetBodyStream(std::unique_ptr<TStream> stream) { FBodyStream = std::move(stream); }
  std::unique_ptr<TStream> TakeBodyStream() noexcept { return std::move(FBodyStream); }
  // Informational only: the front end computes Content-Length itself when it writes the reply.
  std::int64_t ContentLength() const noexcept { return FContentLength; }
  void SetContentLength(std::int64_t length) noexcept { FContentLength = length; }
  // Sent as a "Content-Version" header line when not empty.
  const std::string &ContentVersion() const noexcept { return FContentVersion; }
  void SetContentVersion(std::string version) { FContentVersion = std::move(version); }
  // One header line each, in order, after Content-Length.
  std::vector<THeaderField> &CustomHeaders() noexcept { return FCustomHeaders; }
  const std::vector<THeaderField> &CustomHeaders() const noexcept { return FCustomHeaders; }
  void SetCustomHeader(std::string name, std::string value);

  bool Sent() const noexcept { return FSent; }
  // Called by the front end when it writes the reply.
  void MarkSent() noexcept { FSent = true; }

private:
  int FStatusCode = 200;
  std::string FReasonString = "OK";
  std::string FContentType = "text/html";
  std::string FContent;
  std::unique_ptr<TStream> FBodyStream;
  std::int64_t FContentLength = -1;
  std::string FContentVersion;
  std::vector<THeaderField> FCustomHeaders;
  bool FSent = false;
};

// The status text table: 200 "OK", 403 "Forbidden", 500 "Internal Server Error", ...; empty for
// codes it does not know.
std::string_view StatusText(int code) noexcept;

} // namespace skiff
