#include <skiff/host/http_web_bridge.h>

// Beast's headers pull in Asio, which under C++20 with this compiler needs <utility> first.
#include <utility>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <skiff/host/http_reply.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>
#include <skiff/platform/text.h>

namespace skiff {

namespace {

namespace http = boost::beast::http;

constexpr std::string_view MsgAddressInUse =
    "Could not bind socket. Address and port are already in use.";
constexpr std::string_view MsgSocketError = "Socket Error # %d\r\n%s";
constexpr std::string_view MsgTerminateTimeout = "Terminate Thread Timeout";
constexpr std::string_view MsgPortOutOfRange = "Port %d is outside the range 1 to 65535";
constexpr std::string_view MsgNoWebModuleClass = "No web module class";

constexpr std::size_t MaxHeaderBytes = 64 * 1024;
constexpr std::size_t ReadChunkBytes = 16 * 1024;
constexpr int DeactivationPollMs = 250;
// Idle connection threads kept for reuse; beyond this, threads end after their connection.
constexpr int MaxParkedThreads = 64;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t ConnectionStackBytes = 8 * 1024 * 1024;
#else
constexpr std::size_t ConnectionStackBytes = 1024 * 1024;
#endif

std::string SystemMessage(int error) { return std::system_category().message(error); }

// Sockets are blocking; the receive and send timeouts set on the listener (which accepted
// sockets inherit) bound every wait on a silent or stalled client.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

using TRequestParser = http::request_parser<http::string_body>;

// Feeds the parser from the socket until `done()` holds; false when the client is silent for
// the timeout, the connection fails, or the parser refuses the input.
template <class Done>
bool ReadUntil(int fd, boost::beast::flat_buffer &buffer, TRequestParser &parser, Done done) {
  for (;;) {
    if (done())
      return true;
    if (buffer.size() > 0) {
      boost::system::error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec && ec != http::error::need_more)
        return false;
      if (done())
        return true;
      if (!ec && used > 0)
        continue;
    }
    const auto space = buffer.prepare(ReadChunkBytes);
    const ssize_t got = ::recv(fd, space.data(), space.size(), 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return false; // EAGAIN here is the read timeout
    }
    if (got == 0) {
      if (!parser.got_some())
        return false;
      boost::system::error_code ec;
      parser.put_eof(ec);
      return !ec && done();
    }
    buffer.commit(static_cast<std::size_t>(got));
  }
}

std::string_view ToStd(boost::beast::string_view s) noexcept { return {s.data(), s.size()}; }

bool IsServedMethod(std::string_view method) {
  return method == "GET" || method == "POST" || method == "HEAD";
}

// Starts a thread with a modest stack; connection threads only need room for one request.
pthread_t StartThread(std::function<void()> body, std::size_t stackBytes) {
  auto *heapBody = new std::function<void()>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stackBytes);
  pthread_t thread{};
  const int rc = ::pthread_create(
      &thread, &attr,
      [](void *arg) -> void * {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()> *>(arg));
        (*fn)();
        return nullptr;
      },
      heapBody);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heapBody;
    throw Exception(Format("Cannot start a thread: %s", SystemMessage(rc)));
  }
  return thread;
}

} // namespace

// Connection threads wait in accept() themselves, so a connection costs no hand-off between
// threads: the thread that takes it serves it. When the last waiting thread takes one, it starts
// another first, so no client waits behind another one.
struct THTTPWebBridge::TImpl {
  // One connection thread. Owned by `Workers` until joined.
  struct TWorker {
    pthread_t Thread{};
    std::mutex FdLock; // deactivation shuts down `Fd` only while the worker still owns it
    int Fd = -1;
    bool Done = false; // guarded by Lock; the thread touches nothing of ours afterwards
  };

  // Settings: written by the service thread before activation, read by connection threads
  // afterwards (thread start orders the accesses).
  int DefaultPort = 80;
  int ListenQueue = 15;
  int TerminateWaitTime = 5000;
  std::int64_t MaxContentLength = 64ll * 1024 * 1024;
  int ReadTimeout = 30;
  TWebModuleClass WebModuleClass;

  std::once_flag ModuleOnce;
  std::atomic<TWebModule *> ModulePtr{nullptr};
  std::unique_ptr<TWebModule> Module; // written once under ModuleOnce

  std::atomic<bool> Active{false};
  std::atomic<bool> Stopping{false};
  int ListenFd = -1;           // closed only once every worker has been joined
  std::atomic<int> Waiting{0}; // workers in accept()

  std::mutex Lock;
  std::condition_variable WorkersDone;
  // Guarded by Lock.
  std::list<TWorker> Workers;
  int Live = 0; // workers not yet Done

  ~TImpl() {
    if (ListenFd >= 0)
      ::close(ListenFd);
  }

  void Activate();
  void Deactivate();
  void StartWorker();
  void WorkerLoop(TWorker &self);
  void ReapFinished();
  void Serve(int fd, boost::beast::flat_buffer &buffer);
  TWebModule &EnsureModule();
};

TWebModule &THTTPWebBridge::TImpl::EnsureModule() {
  std::call_once(ModuleOnce, [this] {
    if (!WebModuleClass)
      throw Exception(std::string(MsgNoWebModuleClass));
    Module = WebModuleClass();
    ModulePtr.store(Module.get(), std::memory_order_release);
  });
  return *ModulePtr.load(std::memory_order_acquire);
}

void THTTPWebBridge::TImpl::Activate() {
  if (DefaultPort < 1 || DefaultPort > 65535)
    throw Exception(Format(MsgPortOutOfRange, DefaultPort));
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw Exception(Format(MsgSocketError, errno, SystemMessage(errno)));
  const auto fail = [fd](int error) {
    ::close(fd);
    if (error == EADDRINUSE)
      throw Exception(std::string(MsgAddressInUse));
    throw Exception(Format(MsgSocketError, error, SystemMessage(error)));
  };
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    fail(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<unsigned short>(DefaultPort));
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
    fail(errno);
  // Accepted sockets inherit these, so no connection pays for setting them.
  const timeval timeout{std::max(ReadTimeout, 1), 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
    fail(errno);
  if (::listen(fd, ListenQueue > 0 ? ListenQueue : 15) != 0)
    fail(errno);
  ListenFd = fd;
  Stopping = false;
  try {
    StartWorker();
  } catch (...) {
    ::close(ListenFd);
    ListenFd = -1;
    throw;
  }
  Active = true;
}

void THTTPWebBridge::TImpl::StartWorker() {
  std::scoped_lock lock(Lock);
  TWorker &worker = Workers.emplace_back();
  try {
    worker.Thread = StartThread([this, &worker] { WorkerLoop(worker); }, ConnectionStackBytes);
  } catch (...) {
    Workers.pop_back();
    throw;
  }
  ++Live;
}

void THTTPWebBridge::TImpl::WorkerLoop(TWorker &self) {
  boost::beast::flat_buffer buffer; // kept across connections: no allocation per request
  while (!Stopping) {
    ++Waiting;
    const int fd = ::accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
    const int stillWaiting = --Waiting;
    if (fd < 0) {
      if (Stopping)
        break;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
        // Out of descriptors or memory: back off instead of spinning on a ready listener.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue; // EINTR, ECONNABORTED, the idle timeout
    }
    {
      std::scoped_lock fdLock(self.FdLock);
      self.Fd = fd;
    }
    if (!Stopping) {
      if (stillWaiting == 0) {
        try {
          StartWorker();
        } catch (const std::exception &) {
          // No thread to spare: this one accepts again once its connection is done.
        }
      }
      try {
        buffer.clear();
        Serve(fd, buffer);
      } catch (...) {
        // A request never ends the process; the connection just closes.
      }
    }
    {
      // Deactivation never shuts down a number that is no longer this connection's.
      std::scoped_lock fdLock(self.FdLock);
      self.Fd = -1;
    }
    ::close(fd);
    if (Waiting >= MaxParkedThreads)
      break;
  }
  // Join the threads that ended before this one, so after a burst at most the last leaver waits
  // for its join (a thread cannot join itself), not hundreds of stacks; deactivation joins the
  // rest.
  ReapFinished();
  std::scoped_lock lock(Lock);
  self.Done = true;
  if (--Live == 0)
    WorkersDone.notify_all();
}

void THTTPWebBridge::TImpl::ReapFinished() {
  std::list<TWorker> finished;
  {
    std::scoped_lock lock(Lock);
    for (auto it = Workers.begin(); it != Workers.end();) {
      auto next = std::next(it);
      if (it->Done)
        finished.splice(finished.end(), Workers, it);
      it = next;
    }
  }
  for (TWorker &worker : finished)
    ::pthread_join(worker.Thread, nullptr);
}

void THTTPWebBridge::TImpl::Deactivate() {
  Stopping = true;
  // Wakes every worker waiting in accept() and refuses new connections from here on.
  if (ListenFd >= 0)
    ::shutdown(ListenFd, SHUT_RDWR);
  std::unique_lock lock(Lock);
  for (TWorker &worker : Workers) {
    std::scoped_lock fdLock(worker.FdLock);
    if (worker.Fd >= 0)
      ::shutdown(worker.Fd, SHUT_RDWR);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(TerminateWaitTime);
  while (Live > 0) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw Exception(std::string(MsgTerminateTimeout));
    WorkersDone.wait_for(lock, std::chrono::milliseconds(DeactivationPollMs));
  }
  std::list<TWorker> all;
  all.swap(Workers);
  lock.unlock();
  for (TWorker &worker : all)
    ::pthread_join(worker.Thread, nullptr);
  if (ListenFd >= 0)
    ::close(ListenFd);
  ListenFd = -1;
  Active = false;
}

void THTTPWebBridge::TImpl::Serve(int fd, boost::beast::flat_buffer &buffer) {
  TRequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(MaxHeaderBytes));
  parser.body_limit(static_cast<std::uint64_t>(std::max<std::int64_t>(MaxContentLength, 0)));
  parser.eager(false);

  // The header first: a refused method never has its body read.
  if (!ReadUntil(fd, buffer, parser, [&] { return parser.is_header_done(); }))
    return;
  const std::string method = AsciiUpperCase(ToStd(parser.get().method_string()));
  if (!IsServedMethod(method))
    return;
  if (parser.get()[http::field::expect] == "100-continue" && !parser.is_done() &&
      parser.get().version() >= 11) {
    if (!WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
      return;
  }
  parser.eager(true);
  if (!ReadUntil(fd, buffer, parser, [&] { return parser.is_done(); }))
    return;

  http::request<http::string_body> &message = parser.get();
  std::vector<THeaderField> headers;
  headers.reserve(16);
  for (const auto &field : message)
    headers.push_back({std::string(ToStd(field.name_string())), std::string(ToStd(field.value()))});
  const int version = message.version();
  // The listener binds one port on every address, so that is the local port.
  TWebRequest request(method, std::string(ToStd(message.target())),
                      Format("HTTP/%d.%d", version / 10, version % 10), std::move(headers),
                      std::move(message.body()), DefaultPort);
  TWebResponse response;
  const bool omitBody = request.MethodType() == mtHead;

  std::string reply;
  try {
    const bool handled = EnsureModule().RouteRequest(request, response);
    if (!response.Sent())
      reply = handled ? BuildReply(response, omitBody) : BuildUnhandledReply(response, omitBody);
  } catch (const std::exception &e) {
    if (!response.Sent())
      reply = BuildErrorReply(response, e.what(), omitBody);
  } catch (...) {
    if (!response.Sent())
      reply = BuildErrorReply(response, "", omitBody);
  }
  if (reply.empty() || !WriteAll(fd, reply))
    return;
  if (buffer.size() == 0)
    return; // the request was read whole: closing sends a plain FIN
  // Bytes beyond the request would make close() reset the connection and lose the reply: end
  // our side first and take what the client already sent.
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16; ++i)
    if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0)
      break;
}

THTTPWebBridge::THTTPWebBridge() : FImpl(std::make_unique<TImpl>()) {}

THTTPWebBridge::~THTTPWebBridge() {
  // Connections have been told to go; keep waiting until their threads have ended, since they
  // use the module that dies next.
  while (FImpl->Active) {
    try {
      FImpl->Deactivate();
    } catch (const std::exception &) {
    }
  }
}

void THTTPWebBridge::UseWebModuleClass(TWebModuleClass webModuleClass) {
  FImpl->WebModuleClass = std::move(webModuleClass);
}

int THTTPWebBridge::DefaultPort() const noexcept { return FImpl->DefaultPort; }
void THTTPWebBridge::SetDefaultPort(int port) noexcept { FImpl->DefaultPort = port; }
int THTTPWebBridge::ListenQueue() const noexcept { return FImpl->ListenQueue; }
void THTTPWebBridge::SetListenQueue(int backlog) noexcept { FImpl->ListenQueue = backlog; }
int THTTPWebBridge::TerminateWaitTime() const noexcept { return FImpl->TerminateWaitTime; }
void THTTPWebBridge::SetTerminateWaitTime(int milliseconds) noexcept {
  FImpl->TerminateWaitTime = milliseconds;
}
std::int64_t THTTPWebBridge::MaxContentLength() const noexcept { return FImpl->MaxContentLength; }
void THTTPWebBridge::SetMaxContentLength(std::int64_t bytes) noexcept {
  FImpl->MaxContentLength = bytes;
}
int THTTPWebBridge::ReadTimeout() const noexcept { return FImpl->ReadTimeout; }
void THTTPWebBridge::SetReadTimeout(int seconds) noexcept { FImpl->ReadTimeout = seconds; }

bool THTTPWebBridge::Active() const noexcept { return FImpl->Active; }

void THTTPWebBridge::SetActive(bool active) {
  if (active == FImpl->Active)
    return;
  if (active)
    FImpl->Activate();
  else
    FImpl->Deactivate();
}

TWebModule *THTTPWebBridge::WebModule() const noexcept {
  return FImpl->ModulePtr.load(std::memory_order_acquire);
}

TWebModule &THTTPWebBridge::EnsureWebModule() { return FImpl->EnsureModule(); }

} // namespace skiff
