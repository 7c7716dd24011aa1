#include <skiff/host/http_web_bridge.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sched.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <skiff/host/http_connection_loop.h>
#include <skiff/host/http_listener.h>
#include <skiff/host/http_reply.h>
#include <skiff/host/http_reply_writer.h>
#include <skiff/host/http_workers.h>
#include <skiff/platform/allocator.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>
#include <skiff/platform/net_address.h>
#include <skiff/soap/http_soap_dispatch.h>

namespace skiff {

namespace {

constexpr std::string_view MsgTerminateTimeout = "Terminate Thread Timeout";
constexpr std::string_view MsgPortOutOfRange = "Port %d is outside the range 1 to 65535";
constexpr std::string_view MsgNoWebModuleClass = "No web module class";
constexpr std::string_view MsgCallFailed = "Call failed: %s";
constexpr std::string_view MsgReplyBudget =
    "Reply refused: replies being sent would exceed MaxReplyMemory (%s bytes)";
constexpr std::string_view FaultReplyBudget = "Server busy: replies exceed the memory budget";

// After a request or reply this large, free memory goes back to the system at once instead of
// staying with the thread's allocator arena. Smaller calls keep the arenas' slack: trimming after
// each megabyte call would fault its buffers in afresh every time.
constexpr std::size_t TrimAfterBytes = LargeBlockBytes;
// A large body stream is sent in blocks of this size, so its reply holds one block at a time.
constexpr std::size_t StreamBlockBytes = 256 * 1024;
// Descriptors beyond the connections: the listener, the loop's own, attachment files, logs.
constexpr int SpareDescriptors = 256;
// After a kept-open reply the worker waits this long for the connection's next request before
// it gives the connection back to the event loop: a client that calls again at once is served
// with one wake-up instead of three (loop, worker, loop) and no re-registration.
constexpr auto KeepAliveLinger = std::chrono::microseconds(2000);
// Only requests with at most this much body are read on the worker; larger ones, and those
// that wait for "100 Continue", go through the loop's reading with its budgets and limits.
constexpr std::size_t LingerBodyBytes = 64 * 1024;
constexpr std::size_t LingerReadBytes = 16 * 1024;
// Idle workers that wait for connections themselves: one of them takes a connection whose
// request came whole and serves it on the spot, without a hand-off from the loop's thread.
constexpr int MaxAcceptors = 8;
static_assert(MaxAcceptors <= 32, "one bit of an unsigned per accepting set");
// Out of descriptors or memory: an accepting worker pauses this long instead of spinning.
constexpr auto AcceptBackoff = std::chrono::milliseconds(50);

// How many calls may compute before workers stop taking new connections: many more runnable
// calls than cores only queue in the scheduler, where the calls taken last are served first.
// Two per core keep the cores busy while calls wait for their client's bytes or a lock (four
// let one core's slow calls reach tens of milliseconds again, at the same calls/s).
constexpr int ComputingPerCore = 2;
// 0 (no cap) when the affinity mask cannot be read.
int ComputingCap() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0)
    return 0;
  // A single core gains nothing from a second computing call, which only waits behind the first
  // (paired: the same calls/s, and a probe's p99.9 at 1 ms instead of 5-37 ms).
  const int cores = CPU_COUNT(&set);
  return cores == 1 ? 1 : ComputingPerCore * cores;
}

} // namespace

struct THTTPWebBridge::TImpl {
  // Settings: written by the service thread before activation, read by the loop and the
  // workers afterwards (thread start orders the accesses).
  int DefaultPort = 80;
  int ListenQueue = 15;
  int TerminateWaitTime = 5000;
  std::int64_t MaxContentLength = 64ll * 1024 * 1024;
  int ReadTimeout = 30;
  int RequestTimeout = 60;
  int HeaderTimeout = 10;
  std::int64_t MinDataRate = 1024;
  int DataRateGrace = 5;
  int MaxConnections = 10000;
  int MaxWorkers = 1000;
  std::string Bind;
  bool KeepAlive = false;
  int KeepAliveTimeout = 5;
  int MaxKeepAliveRequests = 1000;
  int IdleThreads = 32;
  TFrontEndLog Log;
  TWebModuleClass WebModuleClass;

  std::once_flag ModuleOnce;
  std::atomic<TWebModule *> ModulePtr{nullptr};
  std::unique_ptr<TWebModule> Module; // written once under ModuleOnce

  std::atomic<bool> Active{false};
  std::atomic<bool> Stopping{false};
  int ListenFd = -1;
  TByteBudget BodyBudget{256ll * 1024 * 1024};
  TByteBudget ReplyBudget{256ll * 1024 * 1024};
  TConnectionLoop Loop;
  TWorkerPool Workers;
  // What accepting workers wait on, a set each: the listener and a semaphore that sends one
  // back to posted jobs (both exclusive: one waiting set woken each), and a flag that sends them
  // all back. A set of one waiter needs no re-arming after each connection.
  std::array<int, MaxAcceptors> AcceptSets = [] {
    std::array<int, MaxAcceptors> none{};
    none.fill(-1);
    return none;
  }();
  std::atomic<unsigned> FreeAcceptSets{0}; // a bit per set no worker waits on
  int NudgeFd = -1;
  int StopFd = -1;
  TRateLimitedLog FailureLog, ReplyBudgetLog, AcceptLog;

  // Sockets of connections in a call: deactivation shuts them down, and only while their call
  // still owns them.
  // The sockets of the calls in progress, so that a stop can cut them. They are few at a time: a
  // vector that keeps its room costs no allocation per call, where a hash set's node did.
  std::mutex InCallLock;
  std::vector<int> InCall;
  void EnterCall(int fd) {
    std::scoped_lock lock(InCallLock);
    InCall.push_back(fd);
  }
  void LeaveCall(int fd) {
    std::scoped_lock lock(InCallLock);
    if (const auto it = std::find(InCall.begin(), InCall.end(), fd); it != InCall.end()) {
      *it = InCall.back();
      InCall.pop_back();
    }
  }

  // One whole request with its connection, run on a worker.
  struct TCall final : TWorkerPool::TJob {
    TImpl &Owner;
    std::unique_ptr<TConnection> Connection;
    TWebRequest Request;
    TBudgetShare Body;
    bool KeepAliveAsked;
    TCall(TImpl &owner, std::unique_ptr<TConnection> connection, TWebRequest request,
          TBudgetShare body, bool keepAlive)
        : Owner(owner), Connection(std::move(connection)), Request(std::move(request)),
          Body(std::move(body)), KeepAliveAsked(keepAlive) {}
    void Run() override { Owner.Serve(*this); }
  };

  ~TImpl() {
    if (ListenFd >= 0)
      ::close(ListenFd);
  }

  // The next request a kept-open connection sends within KeepAliveLinger, when it comes whole
  // and small; bytes read stay in the connection's Pending either way.
  struct TNextRequest {
    TWebRequest Request;
    TBudgetShare Body;
    bool KeepAlive;
  };
  std::optional<TNextRequest> NextOnWorker(TConnection &connection,
                                           TFrontEndClock::duration linger);
  std::unique_ptr<TWorkerPool::TJob> AcceptOnWorker();
  // Waits in a set of its own; true when the listener is ready.
  bool WaitForConnection();
  void OpenAccepting();
  // Sends the accepting workers back to the pool, so the listener can close.
  void StopAccepting();
  void CloseAccepting() noexcept;

  void Activate();
  void Deactivate();
  void Serve(TCall &call);
  std::string Route(TWebRequest request, bool omitBody, TReplyConnection connection,
                    std::unique_ptr<TStream> &largeBody, std::string &largeContent);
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
  if (MaxConnections > 0)
    RaiseOpenFileLimit(MaxConnections + SpareDescriptors);
  ListenFd = OpenListener(Bind, DefaultPort, ListenQueue);
  Stopping = false;
  const auto seconds = [](int s) { return std::chrono::seconds(std::max(s, 1)); };
  try {
    OpenAccepting();
    Workers.SetIdleWork(
        std::clamp(IdleThreads, 1, MaxAcceptors), ComputingCap(),
        [this] { return AcceptOnWorker(); },
        [this] {
          const std::uint64_t one = 1;
          [[maybe_unused]] const ssize_t n = ::write(NudgeFd, &one, sizeof one);
        });
    TLoopSettings settings;
    settings.Accepts = false;
    settings.LocalPort = DefaultPort; // the listener binds one port, so that is the local port
    settings.MaxConnections = MaxConnections;
    settings.MaxContentLength = MaxContentLength;
    settings.ReadTimeout = seconds(ReadTimeout);
    settings.HeaderTimeout = seconds(HeaderTimeout);
    settings.RequestTimeout = seconds(RequestTimeout);
    settings.KeepAliveTimeout = seconds(KeepAliveTimeout);
    settings.MinDataRate = MinDataRate;
    settings.DataRateGrace = seconds(DataRateGrace);
    settings.BodyBudget = &BodyBudget;
    settings.Log = Log;
    settings.OnRequest = [this](std::unique_ptr<TConnection> connection, TWebRequest request,
                                TBudgetShare body, bool keepAlive) {
      Workers.Post(std::make_unique<TCall>(*this, std::move(connection), std::move(request),
                                           std::move(body), keepAlive));
    };
    // The loop first: accepting workers hand it connections from the start.
    Loop.Start(ListenFd, std::move(settings));
    Workers.Start(MaxWorkers, IdleThreads, seconds(ReadTimeout), Log);
  } catch (...) {
    Stopping = true;
    StopAccepting();
    Loop.Stop();
    Workers.Stop(std::chrono::milliseconds(TerminateWaitTime));
    CloseAccepting();
    ::close(ListenFd);
    ListenFd = -1;
    throw;
  }
  Active = true;
}

void THTTPWebBridge::TImpl::Deactivate() {
  Stopping = true;
  // No new connection from here on; those waiting for their requests are closed.
  StopAccepting();
  Loop.Stop();
  if (ListenFd >= 0)
    ::close(ListenFd);
  ListenFd = -1;
  {
    std::scoped_lock lock(InCallLock);
    for (const int fd : InCall)
      ::shutdown(fd, SHUT_RDWR);
  }
  if (!Workers.Stop(std::chrono::milliseconds(std::max(TerminateWaitTime, 0))))
    throw Exception(std::string(MsgTerminateTimeout));
  CloseAccepting();
  Active = false;
}

void THTTPWebBridge::TImpl::OpenAccepting() {
  CloseAccepting();
  NudgeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC | EFD_SEMAPHORE);
  StopFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  bool opened = NudgeFd >= 0 && StopFd >= 0;
  for (int &set : AcceptSets) {
    if (!opened)
      break;
    set = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event listen{};
    listen.events = EPOLLIN | EPOLLEXCLUSIVE;
    listen.data.fd = ListenFd;
    epoll_event nudge{};
    nudge.events = EPOLLIN | EPOLLEXCLUSIVE;
    nudge.data.fd = NudgeFd;
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = StopFd;
    opened = set >= 0 && ::epoll_ctl(set, EPOLL_CTL_ADD, ListenFd, &listen) == 0 &&
             ::epoll_ctl(set, EPOLL_CTL_ADD, NudgeFd, &nudge) == 0 &&
             ::epoll_ctl(set, EPOLL_CTL_ADD, StopFd, &stop) == 0;
  }
  if (!opened) {
    const int error = errno;
    CloseAccepting();
    throw Exception(
        Format("Socket Error # %d\r\n%s", error, std::system_category().message(error)));
  }
  FreeAcceptSets.store((1u << MaxAcceptors) - 1, std::memory_order_release);
}

void THTTPWebBridge::TImpl::StopAccepting() {
  if (StopFd < 0)
    return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(StopFd, &one, sizeof one);
  Workers.EndIdleWork();
}

void THTTPWebBridge::TImpl::CloseAccepting() noexcept {
  FreeAcceptSets.store(0, std::memory_order_relaxed);
  for (int &set : AcceptSets)
    if (set >= 0) {
      ::close(set);
      set = -1;
    }
  for (int *fd : {&NudgeFd, &StopFd})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

bool THTTPWebBridge::TImpl::WaitForConnection() {
  // At most MaxAcceptors workers accept at once, so a set is free; should none be, wait a
  // little rather than spin.
  unsigned free = FreeAcceptSets.load(std::memory_order_acquire);
  unsigned bit = 0;
  while (free != 0) {
    bit = free & (~free + 1);
    if (FreeAcceptSets.compare_exchange_weak(free, free & ~bit, std::memory_order_acq_rel))
      break;
    bit = 0;
  }
  if (bit == 0) {
    std::this_thread::sleep_for(AcceptBackoff);
    return false;
  }
  epoll_event event{};
  const int got = ::epoll_wait(AcceptSets[std::countr_zero(bit)], &event, 1, -1);
  FreeAcceptSets.fetch_or(bit, std::memory_order_release);
  if (got != 1 || Stopping)
    return false;
  if (event.data.fd == NudgeFd) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(NudgeFd, &count, sizeof count);
    return false;
  }
  return event.data.fd == ListenFd;
}

std::unique_ptr<TWorkerPool::TJob> THTTPWebBridge::TImpl::AcceptOnWorker() {
  if (Stopping)
    return nullptr;
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  // Under load the backlog is rarely empty: a connection taken before waiting costs no wait.
  int fd = ::accept4(ListenFd, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
  int error = errno;
  if (fd < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
    if (!WaitForConnection())
      return nullptr;
    peerLength = sizeof peer;
    fd = ::accept4(ListenFd, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
    error = errno;
  }
  if (fd < 0) {
    if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
      AcceptLog.Report(
          Log, Format("Cannot accept a connection: %s", std::system_category().message(error)));
      std::this_thread::sleep_for(AcceptBackoff);
    }
    return nullptr;
  }
  std::string peerText = SocketAddressText(reinterpret_cast<const sockaddr *>(&peer));
  std::unique_ptr<TConnection> connection = Loop.TryOpen(fd, peerText);
  if (!connection) {
    Loop.Admit(fd, std::move(peerText)); // the loop makes room or refuses
    return nullptr;
  }
  // Accepting waited for the first bytes, which are mostly the whole request.
  char chunk[LingerReadBytes];
  const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
    return nullptr;
  if (got > 0)
    connection->PendingBytes().assign(chunk, static_cast<std::size_t>(got));
  std::optional<TNextRequest> request = NextOnWorker(*connection, {});
  if (!request) {
    // Not whole yet (or past what a worker reads): the loop waits for the rest.
    Loop.Return(std::move(connection));
    return nullptr;
  }
  return std::make_unique<TCall>(*this, std::move(connection), std::move(request->Request),
                                 std::move(request->Body), request->KeepAlive);
}

std::string THTTPWebBridge::TImpl::Route(TWebRequest request, bool omitBody,
                                         TReplyConnection connection,
                                         std::unique_ptr<TStream> &largeBody,
                                         std::string &largeContent) {
  TWebResponse response;
  try {
    const bool handled = EnsureModule().RouteRequest(request, response);
    if (response.Sent())
      return {};
    return handled ? BuildReply(response, omitBody, connection, &largeBody, &largeContent)
                   : BuildUnhandledReply(response, omitBody, connection);
  } catch (const std::exception &e) {
    if (!response.Sent())
      return BuildErrorReply(response, e.what(), omitBody, connection);
  } catch (...) {
    if (!response.Sent())
      return BuildErrorReply(response, "", omitBody, connection);
  }
  return {};
}

void THTTPWebBridge::TImpl::Serve(TCall &call) {
  TConnection &connection = *call.Connection;
  const int fd = connection.Fd();
  EnterCall(fd);
  struct TLeave {
    TImpl &Owner;
    int Fd;
    ~TLeave() {
      if (Fd >= 0)
        Owner.LeaveCall(Fd);
    }
  } leave{*this, fd};

  for (;;) {
    // Kept open only when switched on, asked for, not the last allowed request, and not stopping.
    bool keepOpen = KeepAlive && call.KeepAliveAsked &&
                    connection.Requests() < MaxKeepAliveRequests && !Stopping;
    const bool omitBody = call.Request.MethodType() == mtHead;
    bool large = static_cast<std::size_t>(call.Request.ContentLength()) >= TrimAfterBytes;
    call.Request.SetRemoteAddr(connection.Peer());
    std::string reply;
    std::unique_ptr<TStream> largeBody; // sent after the head, a block at a time
    std::string largeContent;           // sent with the head in one write, not copied into it
    try {
      // The request and the response are gone before the reply is written: a client that reads
      // slowly holds the reply's bytes only.
      reply = Route(std::move(call.Request), omitBody, keepOpen ? rcKeepAlive : rcClose, largeBody,
                    largeContent);
    } catch (const std::exception &e) {
      FailureLog.Report(Log, Format(MsgCallFailed, e.what()));
      return;
    }
    Workers.Computing(false);
    call.Body.Release();
    const std::size_t replyBytes = reply.size() + largeContent.size();
    large = large || replyBytes >= TrimAfterBytes;
    TBudgetShare replyShare(ReplyBudget);
    if (!replyShare.Hold(static_cast<std::int64_t>(replyBytes))) {
      ReplyBudgetLog.Report(Log, Format(MsgReplyBudget, std::to_string(ReplyBudget.Limit())));
      TWebResponse busy;
      busy.SetContentType("text/xml; charset=\"utf-8\"");
      reply = BuildErrorReply(busy, FixedFaultDocument(FaultReplyBudget), omitBody);
      largeBody.reset();
      std::string().swap(largeContent);
      keepOpen = false;
    }
    TSendLimits limits;
    limits.StallTimeout = std::chrono::seconds(std::max(ReadTimeout, 1));
    limits.MinDataRate = MinDataRate;
    limits.Grace = std::chrono::seconds(std::max(DataRateGrace, 1));
    bool sent = !reply.empty() && SendBounded(fd, reply, largeContent, limits);
    if (largeBody) {
      large = true;
      std::string block(StreamBlockBytes, '\0');
      while (sent) {
        const std::size_t got = largeBody->Read(block.data(), block.size());
        if (got == 0)
          break;
        sent = SendBounded(fd, std::string_view(block.data(), got), limits);
      }
      largeBody.reset();
    }
    std::string().swap(reply);
    std::string().swap(largeContent);
    replyShare.Release();
    if (large)
      ::malloc_trim(0);
    if (!sent) {
      // A cut client's unsent bytes go at once, not after it reads them at its pace.
      const linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      return;
    }
    if (keepOpen && !Stopping) {
      // The worker stays with the connection a moment. A call posted meanwhile gets a thread
      // of its own below MaxWorkers; at the cap it waits at most the linger.
      std::optional<TNextRequest> next = NextOnWorker(connection, KeepAliveLinger);
      if (next && Workers.TryComputing()) {
        call.Request = std::move(next->Request);
        call.Body = std::move(next->Body);
        call.KeepAliveAsked = next->KeepAlive;
        continue;
      }
      LeaveCall(fd);
      leave.Fd = -1;
      if (next) {
        // At the cap the next request waits its turn behind the calls posted before it.
        Workers.Post(std::make_unique<TCall>(*this, std::move(call.Connection),
                                             std::move(next->Request), std::move(next->Body),
                                             next->KeepAlive));
        return;
      }
      // Bytes already read are the next request.
      Loop.Return(std::move(call.Connection));
      return;
    }
    if (connection.Pending().empty())
      return; // the request was read whole: closing sends a plain FIN
    // Bytes beyond the request would make close() reset the connection and lose the reply: end
    // our side first and take what the client already sent.
    ::shutdown(fd, SHUT_WR);
    char sink[4096];
    for (int i = 0; i < 16; ++i)
      if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0)
        break;
    return;
  }
}

namespace {

// One blocking read that waits at most `timeout` (the socket keeps the timeout once given).
ssize_t Receive(TConnection &connection, char *into, std::size_t size,
                TFrontEndClock::duration timeout) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout);
  if (connection.ReceiveTimeout() != micros) {
    const timeval wait{static_cast<time_t>(micros.count() / 1000000),
                       static_cast<suseconds_t>(micros.count() % 1000000)};
    if (::setsockopt(connection.Fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
      return -1;
    connection.SetReceiveTimeout(micros);
  }
  return ::recv(connection.Fd(), into, size, 0);
}

} // namespace

std::optional<THTTPWebBridge::TImpl::TNextRequest>
THTTPWebBridge::TImpl::NextOnWorker(TConnection &connection, TFrontEndClock::duration linger) {
  std::string &pending = connection.PendingBytes();
  // Each read waits at most the linger; a request in pieces gets one more linger after its
  // first piece, so a trickling client holds the worker a bounded time. A request that comes in
  // one piece reads no clock.
  std::optional<TFrontEndClock::time_point> deadline;
  TRequestReader reader(MaxContentLength);
  std::size_t taken = 0; // bytes of `pending` the reader holds
  char chunk[LingerReadBytes];
  for (;;) {
    if (Stopping)
      return std::nullopt;
    if (taken < pending.size()) {
      TRequestReader::TStatus status = TRequestReader::rsNeedMore;
      taken += reader.Feed(std::string_view(pending).substr(taken), status);
      if (status == TRequestReader::rsFailed)
        return std::nullopt; // the loop reads it again and closes
      if (status == TRequestReader::rsDone)
        break;
    }
    if (reader.HeadDone() && (reader.WantsContinue() || reader.BodyBytes() > LingerBodyBytes))
      return std::nullopt;
    if (linger <= TFrontEndClock::duration::zero())
      return std::nullopt;
    if (!pending.empty()) { // a piece came: the rest must follow within a linger
      const auto now = TFrontEndClock::now();
      if (!deadline)
        deadline = now + linger;
      else if (now >= *deadline)
        return std::nullopt;
    }
    const ssize_t got = Receive(connection, chunk, sizeof chunk, linger);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return std::nullopt; // no request in time; or the loop sees the end or the error and closes
    pending.append(chunk, static_cast<std::size_t>(got));
  }
  TBudgetShare body(BodyBudget);
  if (!body.Hold(static_cast<std::int64_t>(reader.BodyBytesInMemory())))
    return std::nullopt; // the loop refuses it as it refuses any body past the budget
  pending.erase(0, taken);
  connection.CountRequest();
  const bool keepAlive = reader.KeepAlive();
  return TNextRequest{reader.TakeRequest(DefaultPort), std::move(body), keepAlive};
}

THTTPWebBridge::THTTPWebBridge() : FImpl(std::make_unique<TImpl>()) {}

THTTPWebBridge::~THTTPWebBridge() {
  // Connections have been told to go; keep waiting until their calls have ended, since they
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
int THTTPWebBridge::HeaderTimeout() const noexcept { return FImpl->HeaderTimeout; }
void THTTPWebBridge::SetHeaderTimeout(int seconds) noexcept { FImpl->HeaderTimeout = seconds; }
std::int64_t THTTPWebBridge::MinDataRate() const noexcept { return FImpl->MinDataRate; }
void THTTPWebBridge::SetMinDataRate(std::int64_t bytesPerSecond) noexcept {
  FImpl->MinDataRate = bytesPerSecond;
}
int THTTPWebBridge::DataRateGrace() const noexcept { return FImpl->DataRateGrace; }
void THTTPWebBridge::SetDataRateGrace(int seconds) noexcept { FImpl->DataRateGrace = seconds; }
int THTTPWebBridge::MaxConnections() const noexcept { return FImpl->MaxConnections; }
void THTTPWebBridge::SetMaxConnections(int connections) noexcept {
  FImpl->MaxConnections = connections;
}
int THTTPWebBridge::MaxWorkers() const noexcept { return FImpl->MaxWorkers; }
void THTTPWebBridge::SetMaxWorkers(int workers) noexcept { FImpl->MaxWorkers = workers; }
std::int64_t THTTPWebBridge::MaxBodyMemory() const noexcept { return FImpl->BodyBudget.Limit(); }
void THTTPWebBridge::SetMaxBodyMemory(std::int64_t bytes) noexcept {
  FImpl->BodyBudget.SetLimit(bytes);
}
std::int64_t THTTPWebBridge::MaxReplyMemory() const noexcept { return FImpl->ReplyBudget.Limit(); }
void THTTPWebBridge::SetMaxReplyMemory(std::int64_t bytes) noexcept {
  FImpl->ReplyBudget.SetLimit(bytes);
}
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
