#pragma once
// The front end's event loop: one thread accepts connections and reads their requests as the
// bytes come, so a connection whose request has not fully arrived, or one kept open between
// requests, holds no thread. A whole request is handed on with its connection; the connection
// comes back (Return) when it stays open for the next request.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pthread.h>

#include <skiff/host/http_limits.h>
#include <skiff/host/http_request_reader.h>

namespace skiff {

class TConnectionLoop;

// One accepted connection. Its socket closes when it is freed. The socket is a blocking one and
// every read and write that must not wait passes MSG_DONTWAIT: a worker waiting for a kept-open
// connection's next request then blocks in one recv under a receive timeout, not poll and recv.
class TConnection {
public:
  TConnection(int fd, std::string peer, std::atomic<int> &open) noexcept;
  // For a connection already counted in `open`.
  TConnection(int fd, std::string peer, std::atomic<int> &open, bool counted) noexcept;
  ~TConnection();
  TConnection(const TConnection &) = delete;
  TConnection &operator=(const TConnection &) = delete;

  int Fd() const noexcept { return FFd; }
  const std::string &Peer() const noexcept { return FPeer; }
  // Bytes read beyond the request handed on: the start of the next one.
  const std::string &Pending() const noexcept { return FPending; }
  // Requests handed on so far.
  int Requests() const noexcept { return FRequests; }
  // For the worker that holds the connection between two calls of its own: the bytes read
  // beyond the last request, and the count of one more request it takes itself.
  std::string &PendingBytes() noexcept { return FPending; }
  void CountRequest() noexcept { ++FRequests; }
  // The receive timeout the socket has been given (zero: none), so it is set once.
  std::chrono::microseconds ReceiveTimeout() const noexcept { return FReceiveTimeout; }
  void SetReceiveTimeout(std::chrono::microseconds timeout) noexcept { FReceiveTimeout = timeout; }

private:
  friend class TConnectionLoop;
  enum TState : std::uint8_t { csReading, csIdle, csDraining };

  int FFd;
  std::string FPeer;
  std::atomic<int> &FOpen;
  std::string FPending;
  int FRequests = 0;
  std::chrono::microseconds FReceiveTimeout{0};
  // What the loop alone touches.
  TState FState = csReading;
  bool FClosed = false;
  bool FWatched = false; // registered with the loop's epoll set
  bool FContinueSent = false;
  std::unique_ptr<TRequestReader> FReader;
  TBudgetShare FBody;
  std::optional<TDataRate> FBodyRate;
  std::size_t FBodyCounted = 0;
  TFrontEndClock::time_point FSince;    // the request's start, or the idle wait's
  TFrontEndClock::time_point FLastRead; // the last bytes that came
  std::list<std::unique_ptr<TConnection>>::iterator FPlace;
};

struct TLoopSettings {
  int LocalPort = 80;
  int MaxConnections = 10000; // 0: no limit
  std::int64_t MaxContentLength = 64ll * 1024 * 1024;
  std::chrono::seconds ReadTimeout{30};
  std::chrono::seconds HeaderTimeout{10};
  std::chrono::seconds RequestTimeout{60};
  std::chrono::seconds KeepAliveTimeout{5};
  std::int64_t MinDataRate = 1024;
  std::chrono::seconds DataRateGrace{5};
  TByteBudget *BodyBudget = nullptr;
  // False when workers accept the connections (Admit gives the loop those it keeps).
  bool Accepts = true;
  TFrontEndLog Log;
  // Given each whole request with its connection and the body's share of the budget; runs on
  // the loop's thread, so it only hands them on.
  std::function<void(std::unique_ptr<TConnection>, TWebRequest, TBudgetShare, bool keepAlive)>
      OnRequest;
};

class TConnectionLoop {
public:
  TConnectionLoop() = default;
  ~TConnectionLoop();
  TConnectionLoop(const TConnectionLoop &) = delete;
  TConnectionLoop &operator=(const TConnectionLoop &) = delete;

  // Starts the loop's thread on the listening socket `listenFd` (which stays the caller's).
  void Start(int listenFd, TLoopSettings settings);
  // Closes every connection the loop holds and ends its thread; connections returned later
  // are closed. Does nothing when not running.
  void Stop();
  // Gives back a connection that stays open: it waits for its next request (or reads the one
  // already in Pending). Any thread.
  void Return(std::unique_ptr<TConnection> connection);
  // For a worker that accepted `fd`: the connection counted as open, or null (nothing done)
  // when MaxConnections are open, so the worker gives the socket to Admit instead.
  std::unique_ptr<TConnection> TryOpen(int fd, std::string peer);
  // Takes a connection accepted elsewhere that TryOpen refused: it gets the room the loop makes
  // for a newcomer, or is closed. Any thread. (A connection from TryOpen goes to Return.)
  void Admit(int fd, std::string peer);
  // Connections open now, here or handed on.
  int Open() const noexcept { return FOpen.load(std::memory_order_relaxed); }

private:
  using TList = std::list<std::unique_ptr<TConnection>>;
  void Run();
  void Accept(TFrontEndClock::time_point now);
  // Makes room for one more connection under MaxConnections; false (logged) when none can go.
  bool HasRoom();
  void Enter(int fd, std::string peer, std::string_view bytes, TFrontEndClock::time_point now);
  bool MakeRoom();
  void OnReadable(TConnection &c, TFrontEndClock::time_point now);
  bool Take(TConnection &c, std::string_view bytes, TFrontEndClock::time_point now);
  // What Take does once the reader has the bytes: budget, clocks, the request handed on.
  bool Settle(TConnection &c, TRequestReader::TStatus status, TFrontEndClock::time_point now);
  void HandOn(TConnection &c);
  void Refuse(TConnection &c, TFrontEndClock::time_point now);
  void Close(TConnection &c);
  // Registers the connection for its readable events; closes it when that fails.
  bool Watch(TConnection &c);
  void Unwatch(TConnection &c) noexcept;
  void MoveTo(TConnection &c, TConnection::TState state, TList &list);
  void Adopt(std::unique_ptr<TConnection> c, TFrontEndClock::time_point now);
  void CheckTimes(TFrontEndClock::time_point now);
  TList &ListOf(TConnection::TState state) noexcept;

  TLoopSettings FSettings;
  int FListenFd = -1;
  int FEpoll = -1;
  int FWakeFd = -1;
  std::optional<pthread_t> FThread;
  std::atomic<bool> FStopping{false};
  std::atomic<int> FOpen{0};
  TFrontEndClock::time_point FListenPausedUntil{};
  bool FListenPaused = false;

  // The loop's own lists, each oldest first: the connection dropped to make room is the front
  // of Idle, else of Reading.
  TList FReading, FIdle, FDraining;
  std::vector<std::unique_ptr<TConnection>> FClosedNow; // freed after the current events
  std::vector<char> FScratch;

  std::mutex FReturnLock;
  std::vector<std::unique_ptr<TConnection>> FReturned; // guarded by FReturnLock
  struct TAdmitted {
    int Fd;
    std::string Peer;
  };
  std::vector<TAdmitted> FAdmitted; // guarded by FReturnLock
  bool FRunning = false;            // guarded by FReturnLock

  TRateLimitedLog FRefusedLog, FDroppedLog, FSlowLog, FAcceptLog, FBudgetLog;
};

} // namespace skiff
