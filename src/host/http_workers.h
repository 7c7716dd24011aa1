#pragma once
// The threads that run calls. A request waits for its call without a thread of its own; the pool
// runs at most MaxWorkers calls at once, keeps IdleThreads parked between calls and lets the
// others end when they have been idle a while.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include <pthread.h>

#include <skiff/host/http_limits.h>

namespace skiff {

// Starts a thread with a stack of `stackBytes`; throws "Cannot start a thread: %s".
pthread_t StartThread(std::function<void()> body, std::size_t stackBytes);

// Calls need room for one request's work; sanitizers need more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t WorkerStackBytes = 8 * 1024 * 1024;
#else
inline constexpr std::size_t WorkerStackBytes = 1024 * 1024;
#endif

class TWorkerPool {
public:
  struct TJob {
    virtual ~TJob() = default;
    virtual void Run() = 0;
  };

  TWorkerPool() = default;
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool &) = delete;
  TWorkerPool &operator=(const TWorkerPool &) = delete;

  // Starts `idleThreads` threads (at least one; throws when not even that can start).
  void Start(int maxWorkers, int idleThreads, std::chrono::seconds idleEnd, TFrontEndLog log);
  // While fewer than `acceptors` workers do so, an idle worker calls `wait` instead of parking:
  // it waits for work of its own (a connection) and returns the job to run, or null. Posted
  // jobs go to the other idle workers. Set before Start.
  // `nudge` makes one waiting worker's `wait` return soon: a posted job that no parked worker
  // can take needs one of them.
  // While `cap` jobs (or more) compute or wait for connections, no further worker starts
  // waiting and posted jobs wait their turn: connections wait in the listen backlog, and the
  // running calls keep the cores. A job that has computed for StuckAfter stops counting, since
  // it waits on something rather than using a core. 0: no cap.
  void SetIdleWork(int acceptors, int cap, std::function<std::unique_ptr<TJob>()> wait,
                   std::function<void()> nudge);
  // Called by a job on its worker: whether it computes (counts against the cap) or only sends,
  // closes or waits for its client. A job computes from its start.
  void Computing(bool on);
  // Counts the calling worker's job as computing again, unless the cap is reached: then false,
  // and the job's next step should be posted to wait its turn.
  bool TryComputing();
  static constexpr std::chrono::milliseconds StuckAfter{5};
  // No worker calls `wait` from here on; returns when none is inside it.
  void EndIdleWork();
  // Runs `job` on a parked thread, a new one while fewer than MaxWorkers run, or else when one
  // is free; at the cap, when a call ends. Never blocks on a call. After Stop the job is
  // dropped.
  void Post(std::unique_ptr<TJob> job);
  // Drops the jobs not yet started and waits at most `wait` for running ones; false when some
  // still run (a later Stop waits again).
  bool Stop(std::chrono::milliseconds wait);
  // Threads alive now.
  int Threads() const;

private:
  struct TThread {
    TWorkerPool *Owner = nullptr;
    pthread_t Handle{};
    bool Done = false; // guarded by FLock; the thread touches nothing of ours afterwards
    // Since when its job computes (steady clock nanoseconds), 0 while it does not. Written by
    // the thread without the pool's lock: a kept-open connection's calls never take it.
    std::atomic<std::int64_t> Since{0};
  };
  bool StartOne(); // under FLock
  void StartOneLogged(std::unique_lock<std::mutex> &lock);
  // The worker held back by the cap, a parked worker, or a new one below MaxWorkers.
  void WakeOne(std::unique_lock<std::mutex> &lock);
  void EnsureWatcher(std::unique_lock<std::mutex> &lock);
  void Loop(TThread &self);
  void JoinDone(std::unique_lock<std::mutex> &lock);
  void SetComputes(TThread &thread, bool on);
  // Under FLock.
  bool HasRoom(bool toAccept, std::chrono::steady_clock::time_point *recount = nullptr) const;
  static thread_local TThread *FCurrent;

  int FMaxWorkers = 1;
  int FIdleThreads = 1;
  std::chrono::seconds FIdleEnd{30};
  TFrontEndLog FLog;
  TRateLimitedLog FThreadLog;

  mutable std::mutex FLock;
  std::condition_variable FWake, FAllDone;
  std::deque<std::unique_ptr<TJob>> FQueue;
  std::list<TThread> FThreads;
  int FLive = 0;
  int FIdle = 0; // parked, ready for posted jobs
  int FAcceptors = 0;
  int FAccepting = 0;
  int FCap = 0;
  int FHeld = 0;            // jobs queued at the cap, with no worker awake for them
  bool FAcceptHeld = false; // the cap kept a worker from taking the listener over
  bool FWatching = false;   // an idle worker held back by the cap looks again now and then
  std::condition_variable FWatch;
  std::atomic<int> FComputing{0};
  std::function<std::unique_ptr<TJob>()> FIdleWork;
  std::function<void()> FNudge;
  bool FStopping = false;
};

} // namespace skiff
