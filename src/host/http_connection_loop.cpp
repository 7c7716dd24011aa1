#include <skiff/host/http_connection_loop.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <skiff/host/http_reply.h>
#include <skiff/host/http_workers.h>
#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>
#include <skiff/platform/net_address.h>
#include <skiff/soap/http_soap_dispatch.h>

namespace skiff {

namespace {

constexpr std::string_view MsgConnectionsFull =
    "Connection refused: %d connections are open (MaxConnections)";
constexpr std::string_view MsgConnectionDropped =
    "Connection of %s dropped for a new one: %d connections are open (MaxConnections)";
constexpr std::string_view MsgSlowClient = "Connection of %s closed: %s";
constexpr std::string_view MsgCannotAccept = "Cannot accept a connection: %s";
constexpr std::string_view MsgBodyBudget =
    "Request refused: request bodies would exceed MaxBodyMemory (%s bytes)";
constexpr std::string_view FaultBodyBudget = "Server busy: request bodies exceed the memory budget";

constexpr std::size_t ScratchBytes = 64 * 1024;
// Reads of one connection per readiness, so one fast sender cannot starve the others.
constexpr int ReadsPerEvent = 4;
constexpr int AcceptsPerEvent = 256;
constexpr int EventsPerWait = 256;
// How often the loop looks at the clocks of its connections.
constexpr int TickMs = 200;
// How long a refused client's unread body is drained, so the refusal reaches it unreset.
constexpr auto RefusalDrainTime = std::chrono::seconds(1);
// Out of descriptors or memory: accepting pauses this long instead of spinning.
constexpr auto AcceptBackoff = std::chrono::milliseconds(50);

std::string SystemMessage(int error) { return std::system_category().message(error); }

} // namespace

TConnection::TConnection(int fd, std::string peer, std::atomic<int> &open) noexcept
    : FFd(fd), FPeer(std::move(peer)), FOpen(open) {
  FOpen.fetch_add(1, std::memory_order_relaxed);
}

TConnection::TConnection(int fd, std::string peer, std::atomic<int> &open, bool) noexcept
    : FFd(fd), FPeer(std::move(peer)), FOpen(open) {}

TConnection::~TConnection() {
  // A reader is made and freed on the loop's thread (its fields come from that thread's arena);
  // a connection leaves the loop only between requests, without one.
  FReader.reset();
  ::close(FFd);
  FOpen.fetch_sub(1, std::memory_order_relaxed);
}

TConnectionLoop::~TConnectionLoop() { Stop(); }

void TConnectionLoop::Start(int listenFd, TLoopSettings settings) {
  FSettings = std::move(settings);
  FListenFd = listenFd;
  FStopping = false;
  FListenPaused = false;
  FScratch.resize(ScratchBytes);
  FEpoll = ::epoll_create1(EPOLL_CLOEXEC);
  FWakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FEpoll < 0 || FWakeFd < 0) {
    const int error = errno;
    Stop();
    throw Exception(Format("Socket Error # %d\r\n%s", error, SystemMessage(error)));
  }
  epoll_event listen{};
  listen.events = EPOLLIN;
  listen.data.ptr = nullptr;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.ptr = &FWakeFd;
  if (FSettings.Accepts)
    ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FListenFd, &listen);
  ::epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWakeFd, &wake);
  {
    std::scoped_lock lock(FReturnLock);
    FRunning = true;
  }
  try {
    FThread = StartThread([this] { Run(); }, WorkerStackBytes);
  } catch (...) {
    Stop();
    throw;
  }
}

void TConnectionLoop::Stop() {
  {
    std::scoped_lock lock(FReturnLock);
    FRunning = false;
  }
  FStopping = true;
  if (FThread) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
    ::pthread_join(*FThread, nullptr);
    FThread.reset();
  }
  std::vector<std::unique_ptr<TConnection>> returned;
  std::vector<TAdmitted> admitted;
  {
    std::scoped_lock lock(FReturnLock);
    returned.swap(FReturned);
    admitted.swap(FAdmitted);
  }
  returned.clear();
  for (const TAdmitted &a : admitted)
    ::close(a.Fd);
  FReading.clear();
  FIdle.clear();
  FDraining.clear();
  FClosedNow.clear();
  if (FEpoll >= 0)
    ::close(FEpoll);
  if (FWakeFd >= 0)
    ::close(FWakeFd);
  FEpoll = FWakeFd = -1;
}

void TConnectionLoop::Return(std::unique_ptr<TConnection> connection) {
  {
    std::scoped_lock lock(FReturnLock);
    if (FRunning) {
      FReturned.push_back(std::move(connection));
      connection = nullptr;
    }
  }
  if (connection)
    return; // stopping: freed (closed) here
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
}

std::unique_ptr<TConnection> TConnectionLoop::TryOpen(int fd, std::string peer) {
  int open = FOpen.load(std::memory_order_relaxed);
  do {
    if (FSettings.MaxConnections > 0 && open >= FSettings.MaxConnections)
      return nullptr;
  } while (!FOpen.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
  return std::make_unique<TConnection>(fd, std::move(peer), FOpen, true);
}

void TConnectionLoop::Admit(int fd, std::string peer) {
  {
    std::scoped_lock lock(FReturnLock);
    if (FRunning) {
      FAdmitted.push_back({fd, std::move(peer)});
      fd = -1;
    }
  }
  if (fd >= 0) {
    ::close(fd); // stopping
    return;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(FWakeFd, &one, sizeof one);
}

TConnectionLoop::TList &TConnectionLoop::ListOf(TConnection::TState state) noexcept {
  switch (state) {
  case TConnection::csReading:
    return FReading;
  case TConnection::csIdle:
    return FIdle;
  case TConnection::csDraining:
    break;
  }
  return FDraining;
}

void TConnectionLoop::Run() {
  epoll_event events[EventsPerWait];
  auto lastTick = TFrontEndClock::now();
  while (!FStopping) {
    const int n = ::epoll_wait(FEpoll, events, EventsPerWait, TickMs);
    const auto now = TFrontEndClock::now();
    for (int i = 0; i < n && !FStopping; ++i) {
      void *tag = events[i].data.ptr;
      if (tag == nullptr) {
        Accept(now);
      } else if (tag == &FWakeFd) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(FWakeFd, &count, sizeof count);
        std::vector<std::unique_ptr<TConnection>> returned;
        std::vector<TAdmitted> admitted;
        {
          std::scoped_lock lock(FReturnLock);
          returned.swap(FReturned);
          admitted.swap(FAdmitted);
        }
        for (auto &c : returned)
          Adopt(std::move(c), now);
        for (TAdmitted &a : admitted) {
          if (HasRoom())
            Enter(a.Fd, std::move(a.Peer), {}, now);
          else
            ::close(a.Fd);
        }
      } else {
        auto &c = *static_cast<TConnection *>(tag);
        if (!c.FClosed)
          OnReadable(c, now);
      }
    }
    FClosedNow.clear();
    if (now - lastTick >= std::chrono::milliseconds(TickMs)) {
      lastTick = now;
      CheckTimes(now);
      FClosedNow.clear();
    }
  }
  // Readers are freed on the thread that made them.
  FReading.clear();
  FIdle.clear();
  FDraining.clear();
}

void TConnectionLoop::Accept(TFrontEndClock::time_point now) {
  for (int i = 0; i < AcceptsPerEvent; ++i) {
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    const int fd =
        ::accept4(FListenFd, reinterpret_cast<sockaddr *>(&peer), &peerLength, SOCK_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
        FAcceptLog.Report(FSettings.Log, Format(MsgCannotAccept, SystemMessage(error)));
        epoll_event none{};
        none.data.ptr = nullptr;
        ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FListenFd, &none);
        FListenPaused = true;
        FListenPausedUntil = now + AcceptBackoff;
        return;
      }
      if (error == EINTR || error == ECONNABORTED)
        continue;
      return; // EAGAIN: all taken
    }
    if (!HasRoom()) {
      ::close(fd);
      continue;
    }
    // Accepting waits for the first bytes, which are mostly the whole request: read them now, so
    // a connection whose request is whole is handed on without being registered and removed.
    const ssize_t got = ::recv(fd, FScratch.data(), FScratch.size(), MSG_DONTWAIT);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      ::close(fd);
      continue;
    }
    Enter(fd, SocketAddressText(reinterpret_cast<const sockaddr *>(&peer)),
          std::string_view(FScratch.data(), got > 0 ? static_cast<std::size_t>(got) : 0), now);
  }
}

bool TConnectionLoop::HasRoom() {
  if (FSettings.MaxConnections > 0 && FOpen.load() >= FSettings.MaxConnections && !MakeRoom()) {
    // Every open connection is in a call: the caller closes it at once, so its client learns now.
    FRefusedLog.Report(FSettings.Log, Format(MsgConnectionsFull, FSettings.MaxConnections));
    return false;
  }
  return true;
}

void TConnectionLoop::Enter(int fd, std::string peer, std::string_view bytes,
                            TFrontEndClock::time_point now) {
  auto c = std::make_unique<TConnection>(fd, std::move(peer), FOpen);
  c->FSince = c->FLastRead = now;
  TConnection &ref = *c;
  FReading.push_back(std::move(c));
  ref.FPlace = std::prev(FReading.end());
  ref.FState = TConnection::csReading;
  if (!bytes.empty() && !Take(ref, bytes, now))
    return; // handed on, refused (and watched) or closed
  Watch(ref);
}

bool TConnectionLoop::Watch(TConnection &c) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.ptr = &c;
  if (::epoll_ctl(FEpoll, EPOLL_CTL_ADD, c.FFd, &event) != 0) {
    Close(c);
    return false;
  }
  c.FWatched = true;
  return true;
}

void TConnectionLoop::Unwatch(TConnection &c) noexcept {
  if (c.FWatched)
    ::epoll_ctl(FEpoll, EPOLL_CTL_DEL, c.FFd, nullptr);
  c.FWatched = false;
}

// The connection that waited longest without a request to show for it goes: the oldest idle one,
// else the one whose request has taken longest so far. Connections in a call are never dropped.
bool TConnectionLoop::MakeRoom() {
  TList *list = !FIdle.empty() ? &FIdle : !FReading.empty() ? &FReading : nullptr;
  if (list == nullptr)
    return false;
  TConnection &victim = *list->front();
  FDroppedLog.Report(FSettings.Log,
                     Format(MsgConnectionDropped, victim.FPeer, FSettings.MaxConnections));
  Close(victim);
  return true;
}

void TConnectionLoop::Close(TConnection &c) {
  if (c.FClosed)
    return;
  c.FClosed = true;
  TList &list = ListOf(c.FState);
  Unwatch(c);
  FClosedNow.push_back(std::move(*c.FPlace));
  list.erase(c.FPlace);
}

void TConnectionLoop::MoveTo(TConnection &c, TConnection::TState state, TList &list) {
  TList &from = ListOf(c.FState);
  list.splice(list.end(), from, c.FPlace);
  c.FState = state;
}

void TConnectionLoop::Adopt(std::unique_ptr<TConnection> c, TFrontEndClock::time_point now) {
  TConnection &ref = *c;
  ref.FClosed = false;
  ref.FSince = ref.FLastRead = now;
  ref.FContinueSent = false;
  ref.FBodyRate.reset();
  ref.FBodyCounted = 0;
  // A connection whose first request has not come is read under the head's clocks, not idle.
  const bool started = !ref.FPending.empty() || ref.FRequests == 0;
  TList &list = started ? FReading : FIdle;
  list.push_back(std::move(c));
  ref.FPlace = std::prev(list.end());
  ref.FState = started ? TConnection::csReading : TConnection::csIdle;
  if (!Watch(ref))
    return;
  if (!ref.FPending.empty())
    Take(ref, {}, now); // the next request came with the last one
}

void TConnectionLoop::OnReadable(TConnection &c, TFrontEndClock::time_point now) {
  for (int i = 0; i < ReadsPerEvent && !c.FClosed; ++i) {
    // A long body of known length is received straight into the request's own blocks, not
    // copied there from the scratch buffer.
    const std::span<char> room =
        c.FState == TConnection::csReading && c.FReader && c.FPending.empty()
            ? c.FReader->BodyRoom()
            : std::span<char>();
    const ssize_t got = room.empty() ? ::recv(c.FFd, FScratch.data(), FScratch.size(), MSG_DONTWAIT)
                                     : ::recv(c.FFd, room.data(), room.size(), MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        Close(c);
      return;
    }
    if (got == 0) {
      // The client ended its sending: a request that ends with it is whole now.
      if (c.FState == TConnection::csReading && c.FReader &&
          c.FReader->FeedEnd() == TRequestReader::rsDone)
        HandOn(c);
      else
        Close(c);
      return;
    }
    c.FLastRead = now;
    if (c.FState == TConnection::csDraining)
      continue;
    if (c.FState == TConnection::csIdle) {
      // The next request begins: its clocks start now.
      MoveTo(c, TConnection::csReading, FReading);
      c.FSince = now;
    }
    const bool stays =
        room.empty()
            ? Take(c, std::string_view(FScratch.data(), static_cast<std::size_t>(got)), now)
            : Settle(c, c.FReader->BodyReceived(static_cast<std::size_t>(got)), now);
    if (!stays)
      return; // handed on, refused or closed
  }
}

// True while the connection stays with the loop, reading; after false it may be gone.
bool TConnectionLoop::Take(TConnection &c, std::string_view bytes, TFrontEndClock::time_point now) {
  if (!c.FReader)
    c.FReader = std::make_unique<TRequestReader>(FSettings.MaxContentLength);
  TRequestReader &reader = *c.FReader;
  TRequestReader::TStatus status = TRequestReader::rsNeedMore;
  if (c.FPending.empty()) {
    const std::size_t taken = reader.Feed(bytes, status);
    c.FPending.assign(bytes.substr(taken));
  } else {
    c.FPending.append(bytes);
    const std::size_t taken = reader.Feed(c.FPending, status);
    c.FPending.erase(0, taken);
  }
  return Settle(c, status, now);
}

bool TConnectionLoop::Settle(TConnection &c, TRequestReader::TStatus status,
                             TFrontEndClock::time_point now) {
  TRequestReader &reader = *c.FReader;
  if (status == TRequestReader::rsFailed) {
    Close(c);
    return false;
  }
  if (reader.HeadDone()) {
    if (!c.FBodyRate)
      c.FBodyRate.emplace(FSettings.MinDataRate, FSettings.DataRateGrace, now);
    const std::size_t body = reader.BodyBytes();
    c.FBodyRate->Moved(static_cast<std::int64_t>(body - c.FBodyCounted));
    c.FBodyCounted = body;
    // The budget counts what is held in memory, as it comes; what a head promises costs
    // nothing, and neither does a body going to a file.
    const std::size_t held = reader.BodyBytesInMemory();
    if (FSettings.BodyBudget != nullptr && c.FBody.Held() == 0 && held > 0)
      c.FBody = TBudgetShare(*FSettings.BodyBudget);
    if (!c.FBody.Hold(static_cast<std::int64_t>(held))) {
      Refuse(c, now);
      return false;
    }
    if (status == TRequestReader::rsNeedMore && !c.FContinueSent && reader.WantsContinue()) {
      c.FContinueSent = true;
      constexpr std::string_view Continue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (::send(c.FFd, Continue.data(), Continue.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
          static_cast<ssize_t>(Continue.size())) {
        Close(c);
        return false;
      }
    }
  }
  if (status != TRequestReader::rsDone)
    return true;
  HandOn(c);
  return false;
}

void TConnectionLoop::HandOn(TConnection &c) {
  Unwatch(c);
  const bool keepAlive = c.FReader->KeepAlive();
  TWebRequest request = c.FReader->TakeRequest(FSettings.LocalPort);
  c.FReader.reset();
  TBudgetShare body = std::move(c.FBody);
  ++c.FRequests;
  TList &list = ListOf(c.FState);
  std::unique_ptr<TConnection> owned = std::move(*c.FPlace);
  list.erase(c.FPlace);
  FSettings.OnRequest(std::move(owned), std::move(request), std::move(body), keepAlive);
}

void TConnectionLoop::Refuse(TConnection &c, TFrontEndClock::time_point now) {
  FBudgetLog.Report(FSettings.Log,
                    Format(MsgBodyBudget, std::to_string(FSettings.BodyBudget->Limit())));
  c.FReader.reset();
  c.FBody.Release();
  c.FPending.clear();
  TWebResponse response;
  response.SetContentType("text/xml; charset=\"utf-8\"");
  const std::string reply = BuildErrorReply(response, FixedFaultDocument(FaultBodyBudget), false);
  if (::send(c.FFd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
      static_cast<ssize_t>(reply.size())) {
    Close(c);
    return;
  }
  // The client may still be sending its body: take what comes for a moment, so closing does
  // not reset the connection before the client has read the refusal.
  ::shutdown(c.FFd, SHUT_WR);
  MoveTo(c, TConnection::csDraining, FDraining);
  c.FSince = now;
  if (!c.FWatched)
    Watch(c); // refused on its first bytes: the rest is drained as it comes
}

void TConnectionLoop::CheckTimes(TFrontEndClock::time_point now) {
  if (FListenPaused && now >= FListenPausedUntil) {
    epoll_event listen{};
    listen.events = EPOLLIN;
    listen.data.ptr = nullptr;
    ::epoll_ctl(FEpoll, EPOLL_CTL_MOD, FListenFd, &listen);
    FListenPaused = false;
  }
  for (auto it = FIdle.begin(); it != FIdle.end();) {
    TConnection &c = **it++;
    if (now - c.FSince >= FSettings.KeepAliveTimeout)
      Close(c);
  }
  for (auto it = FDraining.begin(); it != FDraining.end();) {
    TConnection &c = **it++;
    if (now - c.FSince >= RefusalDrainTime)
      Close(c);
  }
  for (auto it = FReading.begin(); it != FReading.end();) {
    TConnection &c = **it++;
    const char *why = nullptr;
    const bool head = c.FReader && c.FReader->HeadDone();
    if (now - c.FLastRead >= FSettings.ReadTimeout)
      why = "silent for ReadTimeout";
    else if (!head && now - c.FSince >= FSettings.HeaderTimeout)
      why = "no whole head within HeaderTimeout";
    else if (now - c.FSince >= FSettings.RequestTimeout)
      why = "no whole request within RequestTimeout";
    else if (head && c.FBodyRate && !c.FBodyRate->KeptUp(now))
      why = "body slower than MinDataRate";
    if (why != nullptr) {
      FSlowLog.Report(FSettings.Log, Format(MsgSlowClient, c.FPeer, why));
      Close(c);
    }
  }
}

} // namespace skiff
