#include <skiff/host/http_workers.h>

#include <string>
#include <system_error>
#include <vector>

#include <skiff/platform/exception.h>
#include <skiff/platform/format.h>

namespace skiff {

namespace {
constexpr std::string_view MsgNoThread = "%s; calls wait for a free worker thread";
} // namespace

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
    throw Exception(Format("Cannot start a thread: %s", std::system_category().message(rc)));
  }
  return thread;
}

TWorkerPool::~TWorkerPool() {
  while (!Stop(std::chrono::milliseconds(1000))) {
  }
}

void TWorkerPool::Start(int maxWorkers, int idleThreads, std::chrono::seconds idleEnd,
                        TFrontEndLog log) {
  std::unique_lock lock(FLock);
  FMaxWorkers = std::max(maxWorkers, 1);
  FIdleThreads = std::clamp(idleThreads, 1, FMaxWorkers);
  FIdleEnd = idleEnd;
  FLog = std::move(log);
  FStopping = false;
  StartOne(); // throws: no thread, no server
  try {
    for (int i = 1; i < FIdleThreads && StartOne(); ++i) {
    }
  } catch (const std::exception &e) {
    // The others start as calls come.
    FThreadLog.Report(FLog, Format(MsgNoThread, e.what()));
  }
}

thread_local TWorkerPool::TThread *TWorkerPool::FCurrent = nullptr;

void TWorkerPool::SetIdleWork(int acceptors, int cap, std::function<std::unique_ptr<TJob>()> wait,
                              std::function<void()> nudge) {
  std::scoped_lock lock(FLock);
  FAcceptors = acceptors;
  FCap = std::max(cap, 0);
  FIdleWork = std::move(wait);
  FNudge = std::move(nudge);
}

void TWorkerPool::EndIdleWork() {
  std::unique_lock lock(FLock);
  FAcceptors = 0;
  FWatch.notify_all();
  while (FAccepting > 0) {
    lock.unlock();
    FNudge();
    lock.lock();
    FAllDone.wait_for(lock, std::chrono::milliseconds(10), [this] { return FAccepting == 0; });
  }
}

bool TWorkerPool::StartOne() {
  if (FLive >= FMaxWorkers)
    return false;
  TThread &thread = FThreads.emplace_back();
  thread.Owner = this;
  try {
    thread.Handle = StartThread([this, &thread] { Loop(thread); }, WorkerStackBytes);
  } catch (...) {
    FThreads.pop_back();
    throw;
  }
  ++FLive;
  ++FIdle; // on its way to wait
  return true;
}

void TWorkerPool::Post(std::unique_ptr<TJob> job) {
  std::unique_lock lock(FLock);
  if (FStopping) {
    lock.unlock();
    job.reset();
    return;
  }
  FQueue.push_back(std::move(job));
  // At the cap the job waits its turn: the next worker whose call ends takes it.
  const bool room = HasRoom(false);
  if (room && static_cast<int>(FQueue.size()) > FIdle) {
    StartOneLogged(lock);
  } else if (!room) {
    ++FHeld;
    EnsureWatcher(lock);
  }
  const bool waiting = static_cast<int>(FQueue.size()) > FIdle;
  const bool nudge = waiting && FAccepting > 0;
  const bool watcher = room && waiting && FWatching;
  // Woken after the lock is free, the worker takes the job at once instead of blocking on it.
  lock.unlock();
  if (room)
    FWake.notify_one();
  if (watcher)
    FWatch.notify_one();
  if (nudge)
    FNudge();
}

void TWorkerPool::Computing(bool on) {
  if (FCurrent != nullptr && FCurrent->Owner == this)
    SetComputes(*FCurrent, on);
}

bool TWorkerPool::TryComputing() {
  if (FCurrent == nullptr || FCurrent->Owner != this)
    return true;
  if (FCap > 0 && FComputing.load(std::memory_order_relaxed) >= FCap) {
    std::scoped_lock lock(FLock); // at the cap only: some may count as stuck
    if (!HasRoom(false))
      return false;
  }
  SetComputes(*FCurrent, true);
  return true;
}

namespace {
std::int64_t SteadyNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
} // namespace

void TWorkerPool::SetComputes(TThread &thread, bool on) {
  const bool was = thread.Since.load(std::memory_order_relaxed) != 0;
  if (was == on)
    return;
  thread.Since.store(on ? std::max<std::int64_t>(SteadyNanos(), 1) : 0, std::memory_order_relaxed);
  FComputing.fetch_add(on ? 1 : -1, std::memory_order_relaxed);
}

bool TWorkerPool::HasRoom(bool toAccept, std::chrono::steady_clock::time_point *recount) const {
  // Workers waiting for connections count for new ones: each will take one. A posted job does
  // not wait for them, since they may wait long.
  const int others = toAccept ? FAccepting : 0;
  if (FCap <= 0 || others + FComputing.load(std::memory_order_relaxed) < FCap)
    return true;
  // At the cap: some may be stuck rather than computing.
  const std::int64_t now = SteadyNanos();
  const std::int64_t stuck = std::chrono::nanoseconds(StuckAfter).count();
  int counted = 0;
  std::int64_t oldest = now;
  for (const TThread &thread : FThreads) {
    const std::int64_t since = thread.Since.load(std::memory_order_relaxed);
    if (since != 0 && now - since < stuck) {
      ++counted;
      oldest = std::min(oldest, since);
    }
  }
  if (recount)
    *recount = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(oldest + stuck));
  return others + counted < FCap;
}

void TWorkerPool::Loop(TThread &self) {
  FCurrent = &self;
  std::unique_lock lock(FLock);
  for (;;) {
    bool idleTooLong = false;
    while (!FStopping) {
      const bool queued = !FQueue.empty();
      // While calls wait for a worker, one worker still takes connections if another can take
      // the calls: a steady stream of kept-open calls must not keep new clients out.
      const bool another = FWatching || FIdle > 1 || FLive < FMaxWorkers;
      const bool acceptorWanted =
          FIdleWork && FAccepting < FAcceptors && (!queued || (FAccepting == 0 && another));
      auto recount = std::chrono::steady_clock::now() + StuckAfter;
      if (acceptorWanted && HasRoom(true, &recount)) {
        ++FAccepting;
        --FIdle;
        FAcceptHeld = false;
        if (queued)
          WakeOne(lock); // for the waiting call
        lock.unlock();
        std::unique_ptr<TJob> own = FIdleWork();
        lock.lock();
        if (--FAccepting == 0)
          FAllDone.notify_all();
        if (own)
          SetComputes(self, true);
        if (own && FAccepting == 0 && !FStopping) {
          if (HasRoom(true)) {
            // Someone waits for connections in our place meanwhile.
            WakeOne(lock);
          } else {
            // At the cap nobody takes our place: the next worker whose call ends does, without
            // a wake-up that would only find the cap reached.
            FAcceptHeld = true;
            EnsureWatcher(lock);
          }
        }
        lock.unlock();
        if (own)
          own->Run();
        own.reset();
        lock.lock();
        SetComputes(self, false);
        ++FIdle;
        continue;
      }
      if (queued) {
        if (HasRoom(false, &recount))
          break;
        // Whoever was woken for these found the cap reached: the next to start a job wakes
        // another for them once there is room.
        FHeld = static_cast<int>(FQueue.size());
      }
      if ((queued || acceptorWanted) && !FWatching) {
        // Held back by the cap. Workers whose calls end go on by themselves; this one looks
        // again when the oldest call counts as stuck, in case they all wait on something.
        FWatching = true;
        --FIdle;
        FWatch.wait_until(lock, recount);
        ++FIdle;
        FWatching = false;
        continue;
      }
      if (FWake.wait_for(lock, FIdleEnd) == std::cv_status::timeout && FQueue.empty() &&
          FLive > FIdleThreads) {
        idleTooLong = true;
        break;
      }
    }
    if (FStopping || idleTooLong)
      break;
    std::unique_ptr<TJob> job = std::move(FQueue.front());
    FQueue.pop_front();
    --FIdle;
    SetComputes(self, true);
    EnsureWatcher(lock); // this may have been the watcher, or the last to accept
    lock.unlock();
    job->Run();
    job.reset();
    lock.lock();
    SetComputes(self, false);
    ++FIdle;
  }
  --FIdle;
  self.Done = true;
  if (--FLive == 0)
    FAllDone.notify_all();
}

void TWorkerPool::StartOneLogged(std::unique_lock<std::mutex> &lock) {
  JoinDone(lock);
  try {
    StartOne();
  } catch (const std::exception &e) {
    // Under a memory or thread cap: the call waits for a running thread.
    FThreadLog.Report(FLog, Format(MsgNoThread, e.what()));
  }
}

void TWorkerPool::WakeOne(std::unique_lock<std::mutex> &lock) {
  if (FWatching)
    FWatch.notify_one();
  else if (FIdle > 0)
    FWake.notify_one();
  else
    StartOneLogged(lock);
}

void TWorkerPool::EnsureWatcher(std::unique_lock<std::mutex> &lock) {
  // Without one, calls that all wait on something would keep the others out; and room the
  // cap leaves needs a worker awake to use it.
  if (FStopping)
    return;
  FHeld = std::min(FHeld, static_cast<int>(FQueue.size()));
  const bool queued = !FQueue.empty();
  if (!queued && (!FAcceptHeld || FAccepting > 0 || FAcceptors == 0))
    return;
  if (queued ? HasRoom(false) : HasRoom(true)) {
    // Jobs held back by the cap have nobody awake for them; nor has the listener.
    if (!queued || FHeld > 0) {
      if (queued)
        --FHeld;
      WakeOne(lock);
    }
    return;
  }
  if (FWatching)
    return;
  if (FIdle > 0)
    FWake.notify_one();
  else
    StartOneLogged(lock);
}

void TWorkerPool::JoinDone(std::unique_lock<std::mutex> &lock) {
  std::list<TThread> done;
  for (auto it = FThreads.begin(); it != FThreads.end();) {
    auto next = std::next(it);
    if (it->Done)
      done.splice(done.end(), FThreads, it);
    it = next;
  }
  if (done.empty())
    return;
  lock.unlock();
  for (TThread &thread : done)
    ::pthread_join(thread.Handle, nullptr);
  lock.lock();
}

bool TWorkerPool::Stop(std::chrono::milliseconds wait) {
  std::deque<std::unique_ptr<TJob>> dropped;
  std::unique_lock lock(FLock);
  FStopping = true;
  dropped.swap(FQueue);
  FHeld = 0;
  FWake.notify_all();
  FWatch.notify_all();
  lock.unlock();
  dropped.clear(); // closes their connections
  lock.lock();
  if (!FAllDone.wait_for(lock, wait, [this] { return FLive == 0; }))
    return false;
  std::list<TThread> all;
  all.swap(FThreads);
  lock.unlock();
  for (TThread &thread : all)
    ::pthread_join(thread.Handle, nullptr);
  return true;
}

int TWorkerPool::Threads() const {
  std::scoped_lock lock(FLock);
  return FLive;
}

} // namespace skiff
