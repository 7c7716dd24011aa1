#pragma once
// The one reader of HTTP requests: fed the bytes of a connection as they come (by the front end's
// event loop) or all at once (ParseHTTPRequest), it parses the head and the body under the front
// end's limits and gives the web request to route.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <skiff/web/web_request.h>

namespace skiff {

// A head of at most this many bytes is read; a longer one fails the request.
inline constexpr std::size_t MaxHeaderBytes = 64 * 1024;
// And at most this many fields, as a multipart part: each field costs a node and two strings,
// so a head of tiny fields would otherwise cost tens of times its bytes while it is held.
inline constexpr std::size_t MaxHeaderFields = 100;
// A multipart/related body of at least this many bytes (by its Content-Length), or sent in
// chunks, is written to a temporary file as it arrives, not held in memory
// (TWebRequest::BodyFile).
inline constexpr std::uint64_t SpoolBodyAfterBytes = 1024 * 1024;

class TRequestReader {
public:
  enum TStatus : std::uint8_t {
    rsNeedMore, // feed more bytes (or the end)
    rsDone,     // the request is whole: TakeRequest
    rsFailed,   // no such request: close without a reply
  };

  // A body of at most `maxContentLength` bytes; methods GET, POST and HEAD in any letter case.
  explicit TRequestReader(std::int64_t maxContentLength);
  ~TRequestReader();
  TRequestReader(const TRequestReader &) = delete;
  TRequestReader &operator=(const TRequestReader &) = delete;

  // Takes what it can of `bytes`; returns how many it took. Bytes it leaves belong to a later
  // request (or, before the head is whole, must be fed again with what follows them).
  std::size_t Feed(std::string_view bytes, TStatus &status);
  // The client ended its sending side: a POST without length or chunks ends its body here.
  TStatus FeedEnd();
  // Room to receive the body's next bytes into directly, for a long body of known length held
  // in memory (empty otherwise: Feed the bytes); BodyReceived then counts what was written
  // there. Such a body is kept in blocks, each no larger than the bytes held before it, and
  // put together once when the request is taken.
  std::span<char> BodyRoom();
  TStatus BodyReceived(std::size_t bytes);

  bool HeadDone() const noexcept;
  // Bytes of body received so far.
  std::size_t BodyBytes() const noexcept;
  // Those of them held in memory (what the body budget counts): a spooled body is on disk.
  std::size_t BodyBytesInMemory() const noexcept;
  // The head asked for "100 Continue" before it sends its body.
  bool WantsContinue() const noexcept;
  // The head asks for the connection to stay open (HTTP/1.1 without "Connection: close",
  // HTTP/1.0 with "Connection: keep-alive"), and its body does not end with the connection.
  bool KeepAlive() const noexcept;

  // After rsDone: the web request (the body moves out); the reader is spent.
  TWebRequest TakeRequest(int localPort);

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Reads one HTTP request (head and body, as a client sends it on a connection and then ends its
// sending) with the reader above. nullopt when the bytes are no such request or end before it
// does; bytes after a request are ignored.
std::optional<TWebRequest> ParseHTTPRequest(std::string_view bytes, int localPort,
                                            std::int64_t maxContentLength);

} // namespace skiff
