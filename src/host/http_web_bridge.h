#pragma once
// THTTPWebBridge: the HTTP front end. It listens on one port of every local IPv4 address, reads
// each request on a connection thread of its own, routes it through the one web module and
// writes the reply; one request per connection. Owned by the service object.
#include <cstdint>
#include <functional>
#include <memory>

#include <skiff/web/web_module.h>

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
