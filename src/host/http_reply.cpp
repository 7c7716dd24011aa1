#include <skiff/host/http_reply.h>

#include <charconv>
#include <optional>

namespace skiff {

namespace {

// Header order is fixed: Connection, Content-Type, Content-Length, Content-Version, the custom
// headers, Server.
std::string Head(int statusCode, std::string_view reason, std::string_view contentType,
                 std::optional<std::size_t> contentLength, std::string_view contentVersion,
                 const std::vector<THeaderField> *customHeaders, TReplyConnection connection,
                 std::size_t bodySize = 0) {
  std::string out;
  // Room for the usual headers and the body that follows, so that the reply grows once.
  out.reserve(256 + reason.size() + contentType.size() + contentVersion.size() + bodySize);
  // The longest 64-bit size has 20 digits, so to_chars always fits and its error code needs no
  // check.
  char number[24];
  out += "HTTP/1.1 ";
  out.append(number, std::to_chars(number, number + sizeof number, statusCode).ptr);
  out += ' ';
  out += reason;
  // The leading line break ends the status line, as in "HTTP/1.1 200 OK" followed by "Connection:
  // close".
  out += connection == rcKeepAlive ? "\r\nConnection: keep-alive\r\n" : "\r\nConnection: close\r\n";
  if (!contentType.empty()) {
    out += "Content-Type: ";
    out += contentType;
    out += "\r\n";
  }
  // Tests for presence, not for zero: a length of 0 still writes "Content-Length: 0".
  if (contentLength) {
    out += "Content-Length: ";
    out.append(number, std::to_chars(number, number + sizeof number, *contentLength).ptr);
    out += "\r\n";
  }
  if (!contentVersion.empty()) {
    out += "Content-Version: ";
    out += contentVersion;
    out += "\r\n";
  }
  if (customHeaders != nullptr) {
    for (const THeaderField &field : *customHeaders) {
      out += field.Name;
      out += ": ";
      out += field.Value;
      out += "\r\n";
    }
  }
  out += "Server: ";
  out += ServerSoftwareName;
  out += "\r\n\r\n";
  return out;
}

} // namespace

std::string BuildReply(TWebResponse &response, bool omitBody, TReplyConnection connection,
                       std::unique_ptr<TStream> *largeBody, std::string *largeContent) {
  // The body goes into the reply in one copy: straight from Content, or from the stream's text.
  std::string streamed;
  std::string_view body;
  std::optional<std::size_t> length;
  if (TStream *stream = response.BodyStream();
      stream != nullptr && largeBody != nullptr && stream->Size() >= StreamReplyAfterBytes) {
    // Files and large parts are read as they are sent, never copied whole.
    const auto size = static_cast<std::size_t>(stream->Size());
    std::string out = Head(response.StatusCode(), response.ReasonString(), response.ContentType(),
                           size, response.ContentVersion(), &response.CustomHeaders(), connection);
    stream->SetPosition(0);
    if (!omitBody)
      *largeBody = response.TakeBodyStream();
    response.MarkSent();
    return out;
  }
  if (TStream *stream = response.BodyStream()) {
    streamed = stream->ReadAll();
    body = streamed;
    length = body.size();
  } else if (!response.Content().empty()) {
    body = response.Content();
    length = body.size();
    if (largeContent != nullptr && body.size() >= ContentApartAfterBytes) {
      std::string out =
          Head(response.StatusCode(), response.ReasonString(), response.ContentType(), length,
               response.ContentVersion(), &response.CustomHeaders(), connection);
      if (!omitBody)
        *largeContent = response.TakeContent();
      response.MarkSent();
      return out;
    }
  } else {
    streamed = "<HTML><BODY><B>" + std::to_string(response.StatusCode()) + " " +
               response.ReasonString() + "</B></BODY></HTML>\r\n";
    body = streamed;
    if (connection == rcKeepAlive)
      length = body.size();
  }
  std::string out = Head(response.StatusCode(), response.ReasonString(), response.ContentType(),
                         length, response.ContentVersion(), &response.CustomHeaders(), connection,
                         omitBody ? 0 : body.size());
  if (!omitBody)
    out += body;
  response.MarkSent();
  return out;
}

std::string BuildUnhandledReply(const TWebResponse &response, bool omitBody,
                                TReplyConnection connection) {
  const std::string &content = response.Content();
  std::optional<std::size_t> length;
  // Empty content on a kept-open connection gives "Content-Length: 0".
  if (!content.empty() || connection == rcKeepAlive)
    length = content.size();
  std::string out = Head(response.StatusCode(), response.ReasonString(), response.ContentType(),
                         length, response.ContentVersion(), &response.CustomHeaders(), connection,
                         omitBody ? 0 : content.size());
  if (!omitBody)
    out += content;
  return out;
}

std::string BuildErrorReply(const TWebResponse &response, std::string_view message, bool omitBody,
                            TReplyConnection connection) {
  // The response's own status, Content-Version and custom headers are left out.
  std::string out = Head(500, StatusText(500), response.ContentType(), message.size(), {}, nullptr,
                         connection, omitBody ? 0 : message.size());
  if (!omitBody)
    out += message;
  return out;
}

} // namespace skiff
