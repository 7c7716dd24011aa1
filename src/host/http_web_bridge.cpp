#include <skiff/host/http_web_bridge.h>

// Beast's headers pull in Asio, which under C++20 with this compiler needs <utility> first.
#include <utility>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <list>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <skiff/host/http_reply.h>
#include <skiff/platform/allocator.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>
#include <skiff/platform/net_address.h>
#include <skiff/platform/text.h>
#include <skiff/soap/http_soap_dispatch.h>

namespace skiff {

namespace {

namespace http = boost::beast::http;
using TClock = std::chrono::steady_clock;

constexpr std::string_view MsgAddressInUse =
    "Could not bind socket. Address and port are already in use.";
constexpr std::string_view MsgSocketError = "Socket Error # %d\r\n%s";
constexpr std::string_view MsgTerminateTimeout = "Terminate Thread Timeout";
constexpr std::string_view MsgPortOutOfRange = "Port %d is outside the range 1 to 65535";
constexpr std::string_view MsgNoWebModuleClass = "No web module class";
constexpr std::string_view MsgInvalidBind = "Invalid listening address: %s";
constexpr std::string_view MsgConnectionsFull =
    "Connection refused: %d connections are open (MaxConnections)";
constexpr std::string_view MsgNoThread = "%s; new connections wait for a free connection thread";
constexpr std::string_view MsgCannotAccept = "Cannot accept a connection: %s";
constexpr std::string_view MsgBodyBudget =
    "Request refused: request bodies would exceed MaxBodyMemory (%s bytes)";
constexpr std::string_view MsgConnectionFailed = "Connection thread failed: %s";
constexpr std::string_view MsgSuppressed = " (and %d more since the last report)";
constexpr std::string_view FaultBodyBudget = "Server busy: request bodies exceed the memory budget";

constexpr std::size_t MaxHeaderBytes = 64 * 1024;
constexpr std::size_t ReadChunkBytes = 16 * 1024;
constexpr int DeactivationPollMs = 250;
// Threads kept waiting in accept() ahead of need while load rises: the starter thread tops them
// up to this many, so a burst finds threads ready and no connection waits for a thread start.
constexpr int SpareThreads = 4;
// A client must send its request within this many seconds of connecting to be accepted at once;
// a silent one is accepted after it and then has ReadTimeout as before.
constexpr int DeferAcceptSeconds = 1;
// After a request or reply this large, free memory goes back to the system at once instead of
// staying with the thread's allocator arena. Smaller calls keep the arenas' slack: trimming after
// each megabyte call would fault its buffers in afresh every time.
constexpr std::size_t TrimAfterBytes = LargeBlockBytes;
// How long a refused client's unread body is drained, so the refusal reaches it unreset.
constexpr auto RefusalDrainTime = std::chrono::seconds(1);
constexpr auto ReportInterval = std::chrono::seconds(10);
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

// The reads of one connection: each waits at most the socket's receive timeout (ReadTimeout),
// and all reads of one request end by its deadline, so a client trickling a byte at a time
// cannot keep its thread. The socket's timeout changes only when a wait needs another one (the
// last ReadTimeout before the deadline, or a kept-open connection's idle wait), so requests that
// arrive in time cost no extra system call.
class TConnectionReader {
public:
  TConnectionReader(int fd, int readTimeoutSeconds)
      : FFd(fd), FReadTimeout(std::chrono::seconds(std::max(readTimeoutSeconds, 1))),
        FTimeout(FReadTimeout) {} // accepted sockets inherit the listener's ReadTimeout

  void StartRequest(TClock::time_point deadline) noexcept { FDeadline = deadline; }

  // Bytes read, 0 at the client's end of sending, -1 on failure, silence or the deadline.
  ssize_t Recv(void *data, std::size_t size) {
    for (;;) {
      const auto left = FDeadline - TClock::now();
      if (left <= TClock::duration::zero())
        return -1;
      UseTimeout(left < FReadTimeout
                     ? std::max<TClock::duration>(left, std::chrono::milliseconds(1))
                     : FReadTimeout);
      const ssize_t got = ::recv(FFd, data, size, 0);
      if (got < 0 && errno == EINTR)
        continue;
      return got; // EAGAIN is the timeout
    }
  }

  // The first bytes of a kept-open connection's next request, waited for at most `idle`; the
  // same results as Recv. The request's deadline starts once they are in.
  ssize_t RecvIdle(void *data, std::size_t size, std::chrono::seconds idle) {
    UseTimeout(idle);
    for (;;) {
      const ssize_t got = ::recv(FFd, data, size, 0);
      if (got < 0 && errno == EINTR)
        continue;
      return got;
    }
  }

private:
  void UseTimeout(TClock::duration timeout) {
    if (timeout == FTimeout)
      return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    const timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    FTimeout = timeout;
  }

  int FFd;
  TClock::duration FReadTimeout;
  TClock::duration FTimeout; // the socket's receive timeout now
  TClock::time_point FDeadline = TClock::time_point::max();
};

// Bytes of request bodies held across all connections. A request raises its share as its body
// grows and gives it back when it is freed.
class TBodyReservation {
public:
  TBodyReservation(std::atomic<std::int64_t> &total, std::int64_t limit)
      : FTotal(total), FLimit(limit) {}
  ~TBodyReservation() {
    if (FHeld > 0)
      FTotal.fetch_sub(FHeld, std::memory_order_relaxed);
  }
  TBodyReservation(const TBodyReservation &) = delete;
  TBodyReservation &operator=(const TBodyReservation &) = delete;

  // Raises this request's share to `bytes`; false (share unchanged) when the budget has no room.
  bool Reserve(std::int64_t bytes) {
    if (bytes <= FHeld)
      return true;
    const std::int64_t more = bytes - FHeld;
    std::int64_t current = FTotal.load(std::memory_order_relaxed);
    do {
      if (FLimit > 0 && current + more > FLimit)
        return false;
    } while (!FTotal.compare_exchange_weak(current, current + more, std::memory_order_relaxed));
    FHeld = bytes;
    return true;
  }

private:
  std::atomic<std::int64_t> &FTotal;
  std::int64_t FLimit;
  std::int64_t FHeld = 0;
};

// One event-log line per interval at most; what happened in between is counted and the count
// goes with the next line, so an attack cannot flood the log.
class TRateLimitedLog {
public:
  void Report(const TFrontEndLog &log, std::string message) {
    const std::int64_t now = TClock::now().time_since_epoch().count();
    std::int64_t next = FNext.load(std::memory_order_relaxed);
    if (now < next ||
        !FNext.compare_exchange_strong(next, now + TClock::duration(ReportInterval).count())) {
      FSuppressed.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (const int suppressed = FSuppressed.exchange(0); suppressed > 0)
      message += Format(MsgSuppressed, suppressed);
    if (log)
      log(message);
  }

private:
  std::atomic<std::int64_t> FNext{std::numeric_limits<std::int64_t>::min()};
  std::atomic<int> FSuppressed{0};
};

// The fields of a request's head come from a small per-thread block instead of one heap
// allocation each: the block is reused once nothing in it is alive, so a kept-open connection's
// requests allocate nothing for their heads. What does not fit goes to the heap.
struct TFieldArena {
  static constexpr std::size_t Size = 8 * 1024;
  alignas(std::max_align_t) char Block[Size];
  std::size_t Used = 0;
  std::size_t Live = 0;
};
thread_local TFieldArena FieldArena;

template <class T> struct TFieldAllocator {
  using value_type = T;
  TFieldAllocator() noexcept = default;
  template <class U> TFieldAllocator(const TFieldAllocator<U> &) noexcept {} // NOLINT

  T *allocate(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    TFieldArena &arena = FieldArena;
    const std::size_t bytes = n * sizeof(T);
    const std::size_t start = (arena.Used + alignof(T) - 1) & ~(alignof(T) - 1);
    if (n <= TFieldArena::Size / sizeof(T) && start + bytes <= TFieldArena::Size) {
      arena.Used = start + bytes;
      ++arena.Live;
      return reinterpret_cast<T *>(arena.Block + start);
    }
    return static_cast<T *>(::operator new(bytes));
  }
  void deallocate(T *p, std::size_t) noexcept {
    TFieldArena &arena = FieldArena;
    const auto *bytes = reinterpret_cast<const char *>(p);
    if (bytes >= arena.Block && bytes < arena.Block + TFieldArena::Size) {
      if (--arena.Live == 0)
        arena.Used = 0;
      return;
    }
    ::operator delete(p);
  }
  friend bool operator==(const TFieldAllocator &, const TFieldAllocator &) noexcept { return true; }
};

using TRequestFields = http::basic_fields<TFieldAllocator<char>>;
using TRequestMessage = http::request<http::string_body, TRequestFields>;
using TRequestParser = http::request_parser<http::string_body, TFieldAllocator<char>>;

enum TReadResult : std::uint8_t { rrDone, rrFailed, rrOverBudget };

// Feeds the parser from the socket until `done()` holds. Fails when the client is silent, the
// request's deadline passes, the connection fails or the parser refuses the input; `grown()`
// false (the body outgrew the budget) ends it as over budget.
template <class Done, class Grown>
TReadResult ReadUntil(TConnectionReader &reader, boost::beast::flat_buffer &buffer,
                      TRequestParser &parser, Done done, Grown grown) {
  for (;;) {
    if (done())
      return rrDone;
    if (buffer.size() > 0) {
      boost::system::error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec && ec != http::error::need_more)
        return rrFailed;
      if (!grown())
        return rrOverBudget;
      if (done())
        return rrDone;
      if (!ec && used > 0)
        continue;
    }
    const auto space = buffer.prepare(ReadChunkBytes);
    const ssize_t got = reader.Recv(space.data(), space.size());
    if (got < 0)
      return rrFailed;
    if (got == 0) {
      if (!parser.got_some())
        return rrFailed;
      boost::system::error_code ec;
      parser.put_eof(ec);
      return !ec && done() ? rrDone : rrFailed;
    }
    buffer.commit(static_cast<std::size_t>(got));
  }
}

std::string_view ToStd(boost::beast::string_view s) noexcept { return {s.data(), s.size()}; }

bool IsServedMethod(std::string_view method) {
  return method == "GET" || method == "POST" || method == "HEAD";
}

// The parsed head and the body read for it become the web request.
TWebRequest ToWebRequest(std::string method, const TRequestMessage &message, std::string body,
                         int localPort) {
  std::vector<THeaderField> headers;
  headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto &field : message)
    headers.push_back({std::string(ToStd(field.name_string())), std::string(ToStd(field.value()))});
  const int version = message.version();
  std::string protocol = "HTTP/1.1";
  if (version != 11) {
    protocol[5] = static_cast<char>('0' + version / 10 % 10);
    protocol[7] = static_cast<char>('0' + version % 10);
  }
  return TWebRequest(std::move(method), std::string(ToStd(message.target())), std::move(protocol),
                     std::move(headers), std::move(body), localPort);
}

// The listening address of the Bind setting.
struct TListenAddress {
  sockaddr_storage Address{};
  socklen_t Length = 0;
  bool BothFamilies = false; // "::": IPv4 clients too, as mapped addresses
};

std::optional<TListenAddress> ParseListenAddress(std::string_view text, int port) {
  TListenAddress result;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string host(text);
  if (host.empty()) {
    auto &v4 = reinterpret_cast<sockaddr_in &>(result.Address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(static_cast<unsigned short>(port));
    result.Length = sizeof v4;
    return result;
  }
  auto &v4 = reinterpret_cast<sockaddr_in &>(result.Address);
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<unsigned short>(port));
    result.Length = sizeof v4;
    return result;
  }
  result.Address = {};
  auto &v6 = reinterpret_cast<sockaddr_in6 &>(result.Address);
  if (::inet_pton(AF_INET6, host.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<unsigned short>(port));
    result.Length = sizeof v6;
    result.BothFamilies = IN6_IS_ADDR_UNSPECIFIED(&v6.sin6_addr);
    return result;
  }
  return std::nullopt;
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
// threads: the thread that takes it serves it. A pool of IdleThreads waits from the start; when a
// thread taking a connection leaves fewer than SpareThreads waiting, the starter thread starts
// more, so no connection waits for a thread start. Threads beyond the pool end after a whole
// ReadTimeout without a connection; there are never more than one per allowed connection and
// the spares.
struct THTTPWebBridge::TImpl {
  // One connection thread. Owned by `Workers` until joined.
  struct TWorker {
    pthread_t Thread{};
    std::mutex FdLock; // deactivation shuts down `Fd` only while the worker still owns it
    int Fd = -1;
    bool Done = false; // guarded by Lock; the thread touches nothing of ours afterwards
  };

  // What one request left of its connection.
  enum TAfterRequest : std::uint8_t { arClose, arKeepOpen };

  // Settings: written by the service thread before activation, read by connection threads
  // afterwards (thread start orders the accesses).
  int DefaultPort = 80;
  int ListenQueue = 15;
  int TerminateWaitTime = 5000;
  std::int64_t MaxContentLength = 64ll * 1024 * 1024;
  int ReadTimeout = 30;
  int RequestTimeout = 60;
  int MaxConnections = 1000;
  std::int64_t MaxBodyMemory = 256ll * 1024 * 1024;
  std::string Bind;
  bool KeepAlive = false;
  int KeepAliveTimeout = 5;
  int MaxKeepAliveRequests = 100;
  TFrontEndLog Log;
  TWebModuleClass WebModuleClass;

  std::once_flag ModuleOnce;
  std::atomic<TWebModule *> ModulePtr{nullptr};
  std::unique_ptr<TWebModule> Module; // written once under ModuleOnce

  int IdleThreads = 32;
  std::atomic<bool> Active{false};
  std::atomic<bool> Stopping{false};
  int ListenFd = -1;           // closed only once every worker has been joined
  std::atomic<int> Waiting{0}; // workers in accept(), or started and on their way there
  std::atomic<int> Open{0};    // connections being served
  std::atomic<std::int64_t> BodyBytes{0};
  TRateLimitedLog RefusedLog, ThreadLog, AcceptLog, BudgetLog, FailureLog;

  // The starter thread starts connection threads when a worker finds too few others waiting.
  std::optional<pthread_t> Starter;
  std::mutex StarterLock;
  std::condition_variable StarterWake;
  std::atomic<bool> StartWanted{false};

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
  bool StartWorker();
  void WorkerLoop(TWorker &self);
  void StarterLoop();
  void WantThreads();
  void StopStarter();
  void ReapFinished();
  void Serve(int fd, const std::string &peer, boost::beast::flat_buffer &buffer);
  TAfterRequest ServeOne(int fd, const std::string &peer, TConnectionReader &reader,
                         boost::beast::flat_buffer &buffer, int requestNumber, bool &large);
  TAfterRequest Refuse(int fd, TConnectionReader &reader);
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
  const std::optional<TListenAddress> address = ParseListenAddress(Bind, DefaultPort);
  if (!address)
    throw Exception(Format(MsgInvalidBind, Bind));
  const int fd = ::socket(address->Address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
  if (address->Address.ss_family == AF_INET6) {
    const int v6Only = address->BothFamilies ? 0 : 1;
    if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0)
      fail(errno);
  }
  if (::bind(fd, reinterpret_cast<const sockaddr *>(&address->Address), address->Length) != 0)
    fail(errno);
  // Accepted sockets inherit these, so no connection pays for setting them.
  const timeval timeout{std::max(ReadTimeout, 1), 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0)
    fail(errno);
  // A connection is handed over once its request has arrived, so a thread does not take it only
  // to sleep again until the first bytes come.
  const int deferSeconds = DeferAcceptSeconds;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds, sizeof deferSeconds) != 0)
    fail(errno);
  if (::listen(fd, ListenQueue > 0 ? ListenQueue : 15) != 0)
    fail(errno);
  ListenFd = fd;
  Stopping = false;
  StartWanted = false;
  try {
    StartWorker();
    Starter = StartThread([this] { StarterLoop(); }, ConnectionStackBytes);
  } catch (...) {
    // The worker started ends at once: the listener no longer accepts.
    Deactivate();
    throw;
  }
  // The pool waiting from the start; one that cannot be had is logged, and the starter tries
  // again as connections come.
  try {
    for (int i = 1; i < IdleThreads && StartWorker(); ++i) {
    }
  } catch (const std::exception &e) {
    ThreadLog.Report(Log, Format(MsgNoThread, e.what()));
  }
  Active = true;
}

// False when the bound on threads is reached: one per allowed connection and the spares.
bool THTTPWebBridge::TImpl::StartWorker() {
  std::scoped_lock lock(Lock);
  if (MaxConnections > 0 && Live >= MaxConnections + SpareThreads)
    return false;
  TWorker &worker = Workers.emplace_back();
  ++Waiting; // waiting from now on, so one shortage never starts two threads
  try {
    worker.Thread = StartThread([this, &worker] { WorkerLoop(worker); }, ConnectionStackBytes);
  } catch (...) {
    --Waiting;
    Workers.pop_back();
    throw;
  }
  ++Live;
  return true;
}

void THTTPWebBridge::TImpl::WantThreads() {
  if (StartWanted.exchange(true))
    return; // the starter has been told already
  std::scoped_lock lock(StarterLock);
  StarterWake.notify_one();
}

void THTTPWebBridge::TImpl::StarterLoop() {
  std::unique_lock lock(StarterLock);
  for (;;) {
    StarterWake.wait(lock, [this] { return StartWanted.load() || Stopping.load(); });
    if (Stopping)
      return;
    StartWanted = false;
    lock.unlock();
    try {
      while (!Stopping && Waiting.load() < SpareThreads && StartWorker()) {
      }
    } catch (const std::exception &e) {
      // The connections not yet taken wait in the backlog until a thread comes back to accept.
      ThreadLog.Report(Log, Format(MsgNoThread, e.what()));
    }
    lock.lock();
  }
}

void THTTPWebBridge::TImpl::StopStarter() {
  if (!Starter)
    return;
  {
    std::scoped_lock lock(StarterLock);
    StarterWake.notify_one();
  }
  ::pthread_join(*Starter, nullptr);
  Starter.reset();
}

void THTTPWebBridge::TImpl::WorkerLoop(TWorker &self) {
  boost::beast::flat_buffer buffer; // kept across connections: no allocation per request
  bool counted = true;              // StartWorker counted this thread as waiting
  while (!Stopping) {
    if (!counted)
      ++Waiting;
    counted = false;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd =
        ::accept4(ListenFd, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
    const int stillWaiting = --Waiting;
    if (fd < 0) {
      const int error = errno;
      if (Stopping)
        break;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        // Idle for a whole ReadTimeout: threads beyond the pool end.
        if (stillWaiting >= std::max(IdleThreads, 1))
          break;
        continue;
      }
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        AcceptLog.Report(Log, Format(MsgCannotAccept, SystemMessage(error)));
        // Out of descriptors or memory: back off instead of spinning on a ready listener.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue; // EINTR, ECONNABORTED
    }
    const int open = Open.fetch_add(1) + 1;
    if (MaxConnections > 0 && open > MaxConnections) {
      // Closed at once: its client learns now instead of timing out in the backlog, and the
      // backlog stays free for the connections that will find a slot.
      --Open;
      ::close(fd);
      RefusedLog.Report(Log, Format(MsgConnectionsFull, MaxConnections));
      continue;
    }
    {
      std::scoped_lock fdLock(self.FdLock);
      self.Fd = fd;
    }
    if (!Stopping) {
      if (stillWaiting < SpareThreads)
        WantThreads();
      try {
        buffer.clear();
        Serve(fd, SocketAddressText(reinterpret_cast<const sockaddr *>(&peer)), buffer);
      } catch (const std::exception &e) {
        // A request never ends the process; the connection just closes.
        FailureLog.Report(Log, Format(MsgConnectionFailed, e.what()));
      } catch (...) {
        FailureLog.Report(Log, Format(MsgConnectionFailed, "unknown exception"));
      }
    }
    {
      // Deactivation never shuts down a number that is no longer this connection's.
      std::scoped_lock fdLock(self.FdLock);
      self.Fd = -1;
    }
    ::close(fd);
    --Open;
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
  StopStarter();
  std::unique_lock lock(Lock);
  for (TWorker &worker : Workers) {
    std::scoped_lock fdLock(worker.FdLock);
    if (worker.Fd >= 0)
      ::shutdown(worker.Fd, SHUT_RDWR);
  }
  const auto deadline = TClock::now() + std::chrono::milliseconds(TerminateWaitTime);
  while (Live > 0) {
    if (TClock::now() >= deadline)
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

void THTTPWebBridge::TImpl::Serve(int fd, const std::string &peer,
                                  boost::beast::flat_buffer &buffer) {
  TConnectionReader reader(fd, ReadTimeout);
  for (int requestNumber = 1;; ++requestNumber) {
    if (requestNumber > 1) {
      // A kept-open connection: its next request may take up to KeepAliveTimeout to begin, and
      // then has a deadline of its own.
      if (buffer.size() == 0) {
        const auto space = buffer.prepare(ReadChunkBytes);
        const ssize_t got = reader.RecvIdle(space.data(), space.size(),
                                            std::chrono::seconds(std::max(KeepAliveTimeout, 1)));
        if (got <= 0)
          return;
        buffer.commit(static_cast<std::size_t>(got));
      }
      if (Stopping)
        return;
    }
    reader.StartRequest(TClock::now() + std::chrono::seconds(std::max(RequestTimeout, 1)));
    bool large = false;
    const TAfterRequest after = ServeOne(fd, peer, reader, buffer, requestNumber, large);
    if (large)
      ::malloc_trim(0);
    if (after == arClose)
      return;
  }
}

THTTPWebBridge::TImpl::TAfterRequest THTTPWebBridge::TImpl::Refuse(int fd,
                                                                   TConnectionReader &reader) {
  BudgetLog.Report(Log, Format(MsgBodyBudget, std::to_string(MaxBodyMemory)));
  TWebResponse response;
  response.SetContentType("text/xml; charset=\"utf-8\"");
  if (!WriteAll(fd, BuildErrorReply(response, FixedFaultDocument(FaultBodyBudget), false)))
    return arClose;
  // The client may still be sending its body: take what comes for a moment, so closing does
  // not reset the connection before the client has read the refusal.
  ::shutdown(fd, SHUT_WR);
  reader.StartRequest(TClock::now() + RefusalDrainTime);
  char sink[ReadChunkBytes];
  while (reader.Recv(sink, sizeof sink) > 0) {
  }
  return arClose;
}

THTTPWebBridge::TImpl::TAfterRequest
THTTPWebBridge::TImpl::ServeOne(int fd, const std::string &peer, TConnectionReader &reader,
                                boost::beast::flat_buffer &buffer, int requestNumber, bool &large) {
  const std::int64_t bodyLimit = std::max<std::int64_t>(MaxContentLength, 0);
  TRequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(MaxHeaderBytes));
  parser.body_limit(static_cast<std::uint64_t>(bodyLimit));
  parser.eager(false);
  TBodyReservation reservation(BodyBytes, MaxBodyMemory);

  // The header first: a refused method never has its body read.
  if (ReadUntil(
          reader, buffer, parser, [&] { return parser.is_header_done(); }, [] { return true; }) !=
      rrDone)
    return arClose;
  std::string method = AsciiUpperCase(ToStd(parser.get().method_string()));
  if (!IsServedMethod(method))
    return arClose;
  // A POST that says neither its length nor chunked ends its body by ending its sending side.
  const bool bodyUntilClose = method == "POST" && !parser.content_length() && !parser.chunked();
  if (const auto length = parser.content_length();
      length && !reservation.Reserve(static_cast<std::int64_t>(*length)))
    return Refuse(fd, reader);
  if (parser.get()[http::field::expect] == "100-continue" && !parser.is_done() &&
      parser.get().version() >= 11) {
    if (!WriteAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
      return arClose;
  }

  TRequestMessage &message = parser.get();
  std::string body;
  if (bodyUntilClose) {
    const auto pending = buffer.data();
    body.assign(static_cast<const char *>(pending.data()), pending.size());
    buffer.consume(pending.size());
    char chunk[ReadChunkBytes];
    for (;;) {
      if (static_cast<std::int64_t>(body.size()) > bodyLimit)
        return arClose;
      if (!reservation.Reserve(static_cast<std::int64_t>(body.size())))
        return Refuse(fd, reader);
      const ssize_t got = reader.Recv(chunk, sizeof chunk);
      if (got < 0)
        return arClose;
      if (got == 0)
        break;
      body.append(chunk, static_cast<std::size_t>(got));
    }
  } else {
    parser.eager(true);
    // A chunked body says its size only as it comes.
    const TReadResult read = ReadUntil(
        reader, buffer, parser, [&] { return parser.is_done(); },
        [&] {
          return !parser.chunked() ||
                 reservation.Reserve(static_cast<std::int64_t>(message.body().size()));
        });
    if (read == rrOverBudget)
      return Refuse(fd, reader);
    if (read != rrDone)
      return arClose;
    body = std::move(message.body());
  }
  large = body.size() >= TrimAfterBytes;

  // Kept open only when switched on, asked for, not the last allowed request, and not stopping.
  const bool keepOpen = KeepAlive && !bodyUntilClose && message.keep_alive() &&
                        requestNumber < MaxKeepAliveRequests && !Stopping;
  const TReplyConnection connection = keepOpen ? rcKeepAlive : rcClose;

  // The listener binds one port, so that is the local port.
  TWebRequest request = ToWebRequest(std::move(method), message, std::move(body), DefaultPort);
  request.SetRemoteAddr(peer);
  TWebResponse response;
  const bool omitBody = request.MethodType() == mtHead;

  std::string reply;
  try {
    const bool handled = EnsureModule().RouteRequest(request, response);
    if (!response.Sent())
      reply = handled ? BuildReply(response, omitBody, connection)
                      : BuildUnhandledReply(response, omitBody, connection);
  } catch (const std::exception &e) {
    if (!response.Sent())
      reply = BuildErrorReply(response, e.what(), omitBody, connection);
  } catch (...) {
    if (!response.Sent())
      reply = BuildErrorReply(response, "", omitBody, connection);
  }
  large = large || reply.size() >= TrimAfterBytes;
  if (reply.empty() || !WriteAll(fd, reply))
    return arClose;
  if (keepOpen)
    return arKeepOpen; // bytes already buffered are the next request
  if (buffer.size() == 0)
    return arClose; // the request was read whole: closing sends a plain FIN
  // Bytes beyond the request would make close() reset the connection and lose the reply: end
  // our side first and take what the client already sent.
  ::shutdown(fd, SHUT_WR);
  char sink[4096];
  for (int i = 0; i < 16; ++i)
    if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0)
      break;
  return arClose;
}

std::optional<TWebRequest> ParseHTTPRequest(std::string_view bytes, int localPort,
                                            std::int64_t maxContentLength) {
  const std::int64_t bodyLimit = std::max<std::int64_t>(maxContentLength, 0);
  TRequestParser parser;
  parser.header_limit(static_cast<std::uint32_t>(MaxHeaderBytes));
  parser.body_limit(static_cast<std::uint64_t>(bodyLimit));
  parser.eager(false);
  // Feeds the parser until `done()`; false when the bytes end first or are refused.
  const auto feed = [&](auto done) {
    while (!done()) {
      boost::system::error_code ec;
      const std::size_t used =
          parser.put(boost::asio::const_buffer(bytes.data(), bytes.size()), ec);
      bytes.remove_prefix(used);
      if (ec == http::error::need_more && used == 0) {
        // Every byte is in: what still misses, the client never sent.
        if (!parser.got_some())
          return false;
        parser.put_eof(ec);
        return !ec && done();
      }
      if ((ec && ec != http::error::need_more) || (!ec && used == 0))
        return false;
    }
    return true;
  };
  if (!feed([&] { return parser.is_header_done(); }))
    return std::nullopt;
  std::string method = AsciiUpperCase(ToStd(parser.get().method_string()));
  if (!IsServedMethod(method))
    return std::nullopt;
  std::string body;
  if (method == "POST" && !parser.content_length() && !parser.chunked()) {
    // Its body ends where the client stops sending.
    if (static_cast<std::int64_t>(bytes.size()) > bodyLimit)
      return std::nullopt;
    body = bytes;
  } else {
    parser.eager(true);
    if (!feed([&] { return parser.is_done(); }))
      return std::nullopt;
    body = std::move(parser.get().body());
  }
  return ToWebRequest(std::move(method), parser.get(), std::move(body), localPort);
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
int THTTPWebBridge::RequestTimeout() const noexcept { return FImpl->RequestTimeout; }
void THTTPWebBridge::SetRequestTimeout(int seconds) noexcept { FImpl->RequestTimeout = seconds; }
int THTTPWebBridge::MaxConnections() const noexcept { return FImpl->MaxConnections; }
void THTTPWebBridge::SetMaxConnections(int connections) noexcept {
  FImpl->MaxConnections = connections;
}
std::int64_t THTTPWebBridge::MaxBodyMemory() const noexcept { return FImpl->MaxBodyMemory; }
void THTTPWebBridge::SetMaxBodyMemory(std::int64_t bytes) noexcept { FImpl->MaxBodyMemory = bytes; }
const std::string &THTTPWebBridge::Bind() const noexcept { return FImpl->Bind; }
void THTTPWebBridge::SetBind(std::string address) { FImpl->Bind = std::move(address); }
bool THTTPWebBridge::KeepAlive() const noexcept { return FImpl->KeepAlive; }
void THTTPWebBridge::SetKeepAlive(bool on) noexcept { FImpl->KeepAlive = on; }
int THTTPWebBridge::KeepAliveTimeout() const noexcept { return FImpl->KeepAliveTimeout; }
void THTTPWebBridge::SetKeepAliveTimeout(int seconds) noexcept {
  FImpl->KeepAliveTimeout = seconds;
}
int THTTPWebBridge::MaxKeepAliveRequests() const noexcept { return FImpl->MaxKeepAliveRequests; }
void THTTPWebBridge::SetMaxKeepAliveRequests(int requests) noexcept {
  FImpl->MaxKeepAliveRequests = requests;
}
int THTTPWebBridge::IdleThreads() const noexcept { return FImpl->IdleThreads; }
void THTTPWebBridge::SetIdleThreads(int threads) noexcept { FImpl->IdleThreads = threads; }
void THTTPWebBridge::SetLog(TFrontEndLog log) { FImpl->Log = std::move(log); }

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
