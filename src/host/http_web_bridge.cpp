#include "host/http_web_bridge.h"

// Asio under C++20 with this compiler needs <utility> first.
#include <utility>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/http_reply.h"
#include "platform/exception.h"
#include "platform/format.h"
#include "platform/text.h"

namespace skiff {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view MsgAddressInUse =
    "Could not bind socket. Address and port are already in use.";
constexpr std::string_view MsgSocketError = "Socket Error # %d\r\n%s";
constexpr std::string_view MsgTerminateTimeout = "Terminate Thread Timeout";
constexpr std::string_view MsgPortOutOfRange = "Port %d is outside the range 1 to 65535";
constexpr std::string_view MsgNoWebModuleClass = "No web module class";

constexpr std::size_t MaxHeaderBytes = 64 * 1024;
constexpr int DeactivationPollMs = 250;
// Idle connection threads kept for reuse; beyond this, threads end after their connection.
constexpr int MaxParkedThreads = 64;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t ConnectionStackBytes = 8 * 1024 * 1024;
#else
constexpr std::size_t ConnectionStackBytes = 1024 * 1024;
#endif

// Waits until the descriptor is ready for `events`; false on timeout or when the peer is gone.
bool WaitReady(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int n = ::poll(&p, 1, timeoutMs);
    if (n > 0)
      return (p.revents & (events | POLLHUP | POLLERR)) != 0;
    if (n == 0)
      return false;
    if (errno != EINTR)
      return false;
  }
}

bool WriteAll(tcp::socket &socket, std::string_view data, int timeoutMs) {
  while (!data.empty()) {
    boost::system::error_code ec;
    const std::size_t n = socket.write_some(asio::buffer(data.data(), data.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      if (!WaitReady(socket.native_handle(), POLLOUT, timeoutMs))
        return false;
      continue;
    }
    if (ec)
      return false;
    data.remove_prefix(n);
  }
  return true;
}

using TRequestParser = http::request_parser<http::string_body>;

// Feeds the parser from the socket until `done()` holds; false when the client is silent for
// the timeout, the connection fails, or the parser refuses the input.
template <class Done>
bool ReadUntil(tcp::socket &socket, boost::beast::flat_buffer &buffer, TRequestParser &parser,
               int timeoutMs, Done done) {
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
    boost::system::error_code ec;
    const std::size_t got = socket.read_some(buffer.prepare(16 * 1024), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      if (!WaitReady(socket.native_handle(), POLLIN, timeoutMs))
        return false;
      continue;
    }
    if (ec == asio::error::eof) {
      if (!parser.got_some())
        return false;
      parser.put_eof(ec);
      if (ec)
        return false;
      return done();
    }
    if (ec)
      return false;
    buffer.commit(got);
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
    throw Exception(Format("Cannot start a thread: %s", std::generic_category().message(rc)));
  }
  return thread;
}

} // namespace

struct THTTPWebBridge::TImpl {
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
  asio::io_context Io;
  std::unique_ptr<tcp::acceptor> Acceptor; // service thread and acceptor thread
  int WakeFd = -1;
  std::thread AcceptThread;

  std::mutex Lock;
  std::condition_variable WorkReady;
  std::condition_variable ConnectionsDone;
  // Guarded by Lock.
  std::deque<tcp::socket> Pending; // accepted, waiting for a thread
  std::set<int> OpenSockets;       // being served
  int Idle = 0;                    // threads parked for a connection
  bool StopWorkers = false;
  std::vector<pthread_t> Threads;  // every connection thread not yet joined
  std::vector<pthread_t> Finished; // threads that have returned and await their join

  ~TImpl() {
    if (WakeFd >= 0)
      ::close(WakeFd);
  }

  void Activate();
  void Deactivate();
  void AcceptLoop();
  void Dispatch(tcp::socket socket);
  void WorkerLoop();
  void ReapFinished();
  void JoinAllWorkers();
  void Serve(tcp::socket &socket);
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
  auto acceptor = std::make_unique<tcp::acceptor>(Io);
  boost::system::error_code ec;
  acceptor->open(tcp::v4(), ec);
  if (!ec)
    acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec)
    acceptor->bind(
        tcp::endpoint(asio::ip::address_v4::any(), static_cast<unsigned short>(DefaultPort)), ec);
  if (!ec)
    acceptor->listen(ListenQueue > 0 ? ListenQueue : 15, ec);
  if (!ec)
    acceptor->non_blocking(true, ec);
  if (ec) {
    if (ec == asio::error::address_in_use)
      throw Exception(std::string(MsgAddressInUse));
    throw Exception(Format(MsgSocketError, ec.value(), ec.message()));
  }
  if (WakeFd < 0) {
    WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (WakeFd < 0)
      throw Exception(Format(MsgSocketError, errno, std::generic_category().message(errno)));
  }
  Acceptor = std::move(acceptor);
  AcceptThread = std::thread([this] { AcceptLoop(); });
  Active = true;
}

void THTTPWebBridge::TImpl::AcceptLoop() {
  const int listenFd = Acceptor->native_handle();
  for (;;) {
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {WakeFd, POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 || (fds[1].revents & POLLIN) != 0)
      return;
    boost::system::error_code ec;
    tcp::socket socket = Acceptor->accept(ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again ||
        ec == asio::error::connection_aborted)
      continue;
    if (ec) {
      // Out of descriptors or memory: back off instead of spinning on a ready listener.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    try {
      Dispatch(std::move(socket));
    } catch (const std::exception &) {
      // No thread could be started: that connection is dropped, the server goes on.
    }
    ReapFinished();
  }
}

void THTTPWebBridge::TImpl::Dispatch(tcp::socket socket) {
  std::unique_lock lock(Lock);
  Pending.push_back(std::move(socket));
  if (Idle >= static_cast<int>(Pending.size())) {
    WorkReady.notify_one();
    return;
  }
  // Every parked thread is spoken for: a new one, so no client waits for another.
  try {
    Threads.push_back(StartThread([this] { WorkerLoop(); }, ConnectionStackBytes));
  } catch (...) {
    Pending.pop_back();
    throw;
  }
}

void THTTPWebBridge::TImpl::WorkerLoop() {
  std::unique_lock lock(Lock);
  for (;;) {
    ++Idle;
    WorkReady.wait(lock, [this] { return StopWorkers || !Pending.empty(); });
    --Idle;
    if (Pending.empty())
      break; // told to stop
    tcp::socket socket = std::move(Pending.front());
    Pending.pop_front();
    const int fd = socket.native_handle();
    OpenSockets.insert(fd);
    lock.unlock();
    try {
      Serve(socket);
    } catch (...) {
      // A request never ends the process; the connection just closes.
    }
    lock.lock();
    // Leave the set before the descriptor is closed, so deactivation never shuts down a reused
    // number.
    OpenSockets.erase(fd);
    {
      boost::system::error_code ignored;
      socket.close(ignored);
    }
    if (OpenSockets.empty())
      ConnectionsDone.notify_all();
    if (Idle >= MaxParkedThreads || StopWorkers)
      break;
  }
  Finished.push_back(pthread_self());
}

void THTTPWebBridge::TImpl::ReapFinished() {
  std::vector<pthread_t> done;
  {
    std::scoped_lock lock(Lock);
    done.swap(Finished);
    for (pthread_t t : done)
      std::erase_if(Threads, [t](pthread_t x) { return pthread_equal(x, t); });
  }
  for (pthread_t t : done)
    ::pthread_join(t, nullptr);
}

void THTTPWebBridge::TImpl::JoinAllWorkers() {
  std::vector<pthread_t> all;
  {
    std::scoped_lock lock(Lock);
    StopWorkers = true;
    WorkReady.notify_all();
    all.swap(Threads);
  }
  for (pthread_t t : all)
    ::pthread_join(t, nullptr);
  std::scoped_lock lock(Lock);
  Finished.clear(); // all joined above; their ids may be reused from now on
  StopWorkers = false;
}

void THTTPWebBridge::TImpl::Deactivate() {
  if (AcceptThread.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(WakeFd, &one, sizeof one);
    AcceptThread.join();
    std::uint64_t drained = 0;
    [[maybe_unused]] const ssize_t m = ::read(WakeFd, &drained, sizeof drained);
    boost::system::error_code ignored;
    Acceptor->close(ignored);
    Acceptor.reset();
  }
  std::unique_lock lock(Lock);
  Pending.clear(); // accepted but never started: closed without a reply
  for (int fd : OpenSockets)
    ::shutdown(fd, SHUT_RDWR);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(TerminateWaitTime);
  while (!OpenSockets.empty()) {
    if (std::chrono::steady_clock::now() >= deadline)
      throw Exception(std::string(MsgTerminateTimeout));
    ConnectionsDone.wait_for(lock, std::chrono::milliseconds(DeactivationPollMs));
  }
  lock.unlock();
  JoinAllWorkers();
  Active = false;
}

void THTTPWebBridge::TImpl::Serve(tcp::socket &socket) {
  boost::system::error_code ec;
  socket.non_blocking(true, ec);
  if (ec)
    return;
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec)
    return;
  const int timeoutMs = ReadTimeout * 1000;

  boost::beast::flat_buffer buffer;
  TRequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(MaxHeaderBytes));
  parser.body_limit(static_cast<std::uint64_t>(std::max<std::int64_t>(MaxContentLength, 0)));
  parser.eager(false);

  // The header first: a refused method never has its body read.
  if (!ReadUntil(socket, buffer, parser, timeoutMs, [&] { return parser.is_header_done(); }))
    return;
  const std::string method = AsciiUpperCase(ToStd(parser.get().method_string()));
  if (!IsServedMethod(method))
    return;
  if (parser.get()[http::field::expect] == "100-continue" && !parser.is_done() &&
      parser.get().version() >= 11) {
    if (!WriteAll(socket, "HTTP/1.1 100 Continue\r\n\r\n", timeoutMs))
      return;
  }
  parser.eager(true);
  if (!ReadUntil(socket, buffer, parser, timeoutMs, [&] { return parser.is_done(); }))
    return;

  http::request<http::string_body> &message = parser.get();
  std::vector<THeaderField> headers;
  headers.reserve(16);
  for (const auto &field : message)
    headers.push_back({std::string(ToStd(field.name_string())), std::string(ToStd(field.value()))});
  const int version = message.version();
  TWebRequest request(method, std::string(ToStd(message.target())),
                      Format("HTTP/%d.%d", version / 10, version % 10), std::move(headers),
                      std::move(message.body()), local.port());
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
  if (reply.empty() || !WriteAll(socket, reply, timeoutMs))
    return;
  // Close gently: end our side, take what the client already sent, so the reply is not lost to
  // a reset.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  char sink[4096];
  for (int i = 0; i < 16; ++i) {
    const std::size_t n = socket.read_some(asio::buffer(sink), ec);
    if (ec || n == 0)
      break;
  }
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
