#pragma once
// The bytes of an HTTP reply, written from a web response after routing.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <skiff/web/web_request.h>

namespace skiff {

// The value of the Server header.
inline constexpr std::string_view ServerSoftwareName = "Skiff/1.0";

// How a reply leaves its connection: closed after it (every reply unless keep-alive is on), or
// open for the next request. A kept-open reply always carries Content-Length, since the client
// cannot wait for the close to find its end.
enum TReplyConnection : std::uint8_t { rcClose, rcKeepAlive };

// The reply of a handled request; marks the response as sent. The body is the body stream (read
// from its start) or else Content; with neither, no Content-Length is sent and the body is the
// one-line "<HTML><BODY><B>code reason</B></BODY></HTML>". `omitBody` (a HEAD request) keeps the
// headers and drops the body.
//
// Given `largeBody`, a body stream of StreamReplyAfterBytes or more is not copied: the reply is
// the head alone (its Content-Length the stream's size) and `largeBody` receives the stream, at
// its start, to be sent after the head (unless `omitBody`).
//
// Given `largeContent`, a Content of ContentApartAfterBytes or more is not copied either: the
// reply is the head alone and `largeContent` receives the Content, to be written right after it.
std::string BuildReply(TWebResponse &response, bool omitBody, TReplyConnection connection = rcClose,
                       std::unique_ptr<TStream> *largeBody = nullptr,
                       std::string *largeContent = nullptr);
inline constexpr std::int64_t StreamReplyAfterBytes = 1024 * 1024;
inline constexpr std::size_t ContentApartAfterBytes = 64 * 1024;
// The reply of a request nobody handled: its status, headers and Content, never the body
// stream; with no Content, neither Content-Length nor a body.
std::string BuildUnhandledReply(const TWebResponse &response, bool omitBody,
                                TReplyConnection connection = rcClose);
// Status 500 with `message` as the body and the response's content type.
std::string BuildErrorReply(const TWebResponse &response, std::string_view message, bool omitBody,
                            TReplyConnection connection = rcClose);

} // namespace skiff
