#pragma once
// THTTPWebBridge: the HTTP front end. It listens on one port (of every local IPv4 address unless
// told otherwise); one event-loop thread accepts connections and reads their requests as the
// bytes come, and each whole request goes to a worker thread that routes it through the one web
// module and writes the reply. One request per connection unless keep-alive is switched on.
// Owned by the service object.
//
// Limits that keep hostile or broken clients from taking the server: waiting for a request holds
// no thread; a head must come within HeaderTimeout and a body or reply move at MinDataRate; open
// connections, calls in flight, and the request and reply bytes held in memory are capped. What
// they refuse is reported through the log function, at most one line per kind every few seconds.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <skiff/host/http_limits.h>
#include <skiff/web/web_module.h>
#include <skiff/web/web_request.h>

namespace skiff {

// The "class" of the web module: makes the one module the front end owns.
using TWebModuleClass = std::function<std::unique_ptr<TWebModule>()>;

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
  // Seconds from the same start until the request's head must be read whole. Default 10.
  int HeaderTimeout() const noexcept;
  void SetHeaderTimeout(int seconds) noexcept;
  // Bytes a second a request body and a reply must move, judged over windows of DataRateGrace
  // seconds (0: not judged); a client below it is cut. Defaults 1024 and 5.
  std::int64_t MinDataRate() const noexcept;
  void SetMinDataRate(std::int64_t bytesPerSecond) noexcept;
  int DataRateGrace() const noexcept;
  void SetDataRateGrace(int seconds) noexcept;
  // Connections open at once, waiting or in a call (0: no limit). A new connection past it
  // takes the place of the one that waited longest without a whole request (the oldest idle
  // one first); when every one is in a call, the new one is closed at once. Activation raises
  // the process's open-file limit to fit where it may. Default 10000.
  int MaxConnections() const noexcept;
  void SetMaxConnections(int connections) noexcept;
  // Calls in flight at once, each on a worker thread (at least 1); whole requests beyond it wait
  // for a worker without a thread of their own. Default 1000.
  int MaxWorkers() const noexcept;
  void SetMaxWorkers(int workers) noexcept;
  // Bytes of request bodies held by all connections together (0: no limit), counted as they
  // come, so a length promised and not sent costs nothing. A request whose body outgrows what is
  // left gets status 500 with the fixed SOAP fault document, and its connection is closed.
  // Default 256 MiB.
  std::int64_t MaxBodyMemory() const noexcept;
  void SetMaxBodyMemory(std::int64_t bytes) noexcept;
  // Bytes of replies being written, all connections together (0: no limit). A reply that does
  // not fit is replaced by status 500 with the fixed SOAP fault document "Server busy: replies
  // exceed the memory budget". Default 256 MiB.
  std::int64_t MaxReplyMemory() const noexcept;
  void SetMaxReplyMemory(std::int64_t bytes) noexcept;
  // The listening address: empty for every IPv4 address (the default), an IPv4 or IPv6 address
  // ("127.0.0.1", "::1", "[::1]"), or "::" for every address of both families. Activation
  // throws "Invalid listening address: %s" for anything else.
  const std::string &Bind() const noexcept;
  void SetBind(std::string address);
  // Keep-alive (off by default: every reply closes its connection). When on, a connection that
  // asks for it (HTTP/1.1 without "Connection: close", HTTP/1.0 with "Connection: keep-alive")
  // stays open for further requests until it is idle for KeepAliveTimeout seconds or has
  // carried MaxKeepAliveRequests requests (1000 unless set); the last reply says
  // "Connection: close".
  bool KeepAlive() const noexcept;
  void SetKeepAlive(bool on) noexcept;
  int KeepAliveTimeout() const noexcept;
  void SetKeepAliveTimeout(int seconds) noexcept;
  int MaxKeepAliveRequests() const noexcept;
  void SetMaxKeepAliveRequests(int requests) noexcept;
  // Worker threads started on activation and kept parked for calls, so a burst finds them
  // ready (default 32, at least 1). More start as calls need them, up to MaxWorkers; those end
  // after a whole ReadTimeout without a call.
  int IdleThreads() const noexcept;
  void SetIdleThreads(int threads) noexcept;
  // Where refusals and failures of calls are reported; none by default.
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

} // namespace skiff
