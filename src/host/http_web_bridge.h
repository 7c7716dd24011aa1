#pragma once
// THTTPWebBridge: the HTTP front end. It listens on one port (of every local IPv4 address unless
// told otherwise), reads each request on a connection thread of its own, routes it through the
// one web module and writes the reply; one request per connection unless keep-alive is switched
// on. Owned by the service object.
//
// Limits that keep hostile or broken clients from taking the server: a per-read timeout and a
// whole-request deadline, a cap on open connections, and a budget for the request bodies held in
// memory at once. What they refuse is reported through the log function, at most one line per
// kind every few seconds.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <skiff/web/web_module.h>
#include <skiff/web/web_request.h>

namespace skiff {

// The "class" of the web module: makes the one module the front end owns.
using TWebModuleClass = std::function<std::unique_ptr<TWebModule>()>;
// Receives one event-log line; called from connection threads, so it must be thread-safe.
using TFrontEndLog = std::function<void(std::string_view message)>;

class THTTPWebBridge {
public:
  THTTPWebBridge();
  // Deactivates (waiting as long as connections take) and frees the web module.
  ~THTTPWebBridge();
  THTTPWebBridge(const THTTPWebBridge &) = delete;
  THTTPWebBridge &operator=(const THTTPWebBridge &) = delete;

  // Called before activation.
  void UseWebModuleClass(TWebModuleClass webModuleClass);

  int DefaultPort() const noexcept;
  void SetDefaultPort(int port) noexcept;
  int ListenQueue() const noexcept;
  void SetListenQueue(int backlog) noexcept;
  // Milliseconds deactivation waits for open connections.
  int TerminateWaitTime() const noexcept;
  void SetTerminateWaitTime(int milliseconds) noexcept;
  // Largest request body accepted; a larger one ends the connection without a reply.
  std::int64_t MaxContentLength() const noexcept;
  void SetMaxContentLength(std::int64_t bytes) noexcept;
  // Seconds a client may stay silent (while we read) or stall (while we write).
  int ReadTimeout() const noexcept;
  void SetReadTimeout(int seconds) noexcept;
  // Seconds from accepting a connection (or from the first byte of a further request on a
  // kept-open one) until its request must be read whole; past it the connection is closed
  // without a reply. Default 60.
  int RequestTimeout() const noexcept;
  void SetRequestTimeout(int seconds) noexcept;
  // Connections served at once (0: no limit). Past it a new connection is accepted and closed at
  // once, so its client learns at once instead of timing out in the backlog. Default 1000.
  int MaxConnections() const noexcept;
  void SetMaxConnections(int connections) noexcept;
  // Bytes of request bodies held by all connections together (0: no limit). A request whose
  // body does not fit gets status 500 with the fixed SOAP fault document, and its connection is
  // closed. Default 256 MiB.
  std::int64_t MaxBodyMemory() const noexcept;
  void SetMaxBodyMemory(std::int64_t bytes) noexcept;
  // The listening address: empty for every IPv4 address (the default), an IPv4 or IPv6 address
  // ("127.0.0.1", "::1", "[::1]"), or "::" for every address of both families. Activation
  // throws "Invalid listening address: %s" for anything else.
  const std::string &Bind() const noexcept;
  void SetBind(std::string address);
  // Keep-alive (off by default: every reply closes its connection). When on, a connection that
  // asks for it (HTTP/1.1 without "Connection: close", HTTP/1.0 with "Connection: keep-alive")
  // stays open for further requests until it is idle for KeepAliveTimeout seconds or has
  // carried MaxKeepAliveRequests requests; the last reply says "Connection: close".
  bool KeepAlive() const noexcept;
  void SetKeepAlive(bool on) noexcept;
  int KeepAliveTimeout() const noexcept;
  void SetKeepAliveTimeout(int seconds) noexcept;
  int MaxKeepAliveRequests() const noexcept;
  void SetMaxKeepAliveRequests(int requests) noexcept;
  // Connection threads started on activation and kept waiting for connections, so a burst of
  // clients finds them ready (default 32, at least 1). More start as load needs them, up to one
  // per allowed connection; those end after a whole ReadTimeout without a connection.
  int IdleThreads() const noexcept;
  void SetIdleThreads(int threads) noexcept;
  // Where refusals and connection-thread failures are reported; none by default.
  void SetLog(TFrontEndLog log);

  bool Active() const noexcept;
  // True binds and listens: throws "Could not bind socket. Address and port are already in
  // use." or "Socket Error # %d\r\n%s" and stays inactive. False stops listening, disconnects
  // open connections and waits for them; throws "Terminate Thread Timeout" (still active) when
  // they outlast TerminateWaitTime. Setting the current value does nothing.
  void SetActive(bool active);

  // The module, once the first request (or a test) made it.
  TWebModule *WebModule() const noexcept;
  // Makes the module now if it does not exist yet; it is made exactly once.
  TWebModule &EnsureWebModule();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// Reads one HTTP request (head and body, as a client sends it on a connection) into the web
// request the front end routes, under the front end's limits: a head of at most 64 KiB, a body of
// at most `maxContentLength` bytes, the methods GET, POST and HEAD in any letter case; a POST
// with neither length nor chunks takes the remaining bytes as its body. nullopt when the bytes
// are no such request or end before it does; bytes after a request are ignored.
std::optional<TWebRequest> ParseHTTPRequest(std::string_view bytes, int localPort,
                                            std::int64_t maxContentLength);

} // namespace skiff
