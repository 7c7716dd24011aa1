#pragma once
// The bytes of an HTTP reply, written from a web response after routing.
#include <string>
#include <string_view>

#include <skiff/web/web_request.h>

namespace skiff {

// The value of the Server header.
inline constexpr std::string_view ServerSoftwareName = "Skiff/1.0";

// The reply of a handled request; marks the response as sent. The body is the body stream (read
// from its start) or else Content; with neither, no Content-Length is sent and the body is the
// one-line "<HTML><BODY><B>code reason</B></BODY></HTML>". `omitBody` (a HEAD request) keeps the
// headers and drops the body.
std::string BuildReply(TWebResponse &response, bool omitBody);
// The reply of a request nobody handled: its status, headers and Content, never the body
// stream; with no Content, neither Content-Length nor a body.
std::string BuildUnhandledReply(const TWebResponse &response, bool omitBody);
// Status 500 with `message` as the body and the response's content type.
std::string BuildErrorReply(const TWebResponse &response, std::string_view message, bool omitBody);

} // namespace skiff
