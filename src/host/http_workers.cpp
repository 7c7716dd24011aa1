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
  thread.Node = FResting.insert(FResting.end(), &thread);
  try {
    thread.Handle = StartThread([this, &thread] { Loop(thread); }, WorkerStackBytes);
  } catch (...) {
    FResting.erase(thread.Node);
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
  if (static_cast<int>(FQueue.size()) > FIdle)
    StartOneLogged(lock);
  const bool waiting = static_cast<int>(FQueue.size()) > FIdle;
  const bool nudge = waiting && FAccepting > 0;
  const bool watcher = waiting && FWatching;
  // Woken after the lock is free, the worker takes the job at once instead of blocking on it.
  lock.unlock();
  FWake.notify_one();
  if (watcher)
    FWatch.notify_one();
  if (nudge)
    FNudge();
}

void TWorkerPool::Computing(bool on) {
  if (FCurrent == nullptr || FCurrent->Owner != this)
    return;
  std::scoped_lock lock(FLock);
  SetComputes(*FCurrent, on);
}

void TWorkerPool::SetComputes(TThread &thread, bool on) {
  if (thread.Computes == on)
    return;
  thread.Computes = on;
  if (on) {
    thread.Since = std::chrono::steady_clock::now();
    FComputing.splice(FComputing.end(), FResting, thread.Node);
  } else {
    FResting.splice(FResting.end(), FComputing, thread.Node);
  }
}

bool TWorkerPool::MayAccept(std::chrono::steady_clock::time_point *recount) const {
  if (FCap <= 0 || FAccepting + static_cast<int>(FComputing.size()) < FCap)
    return true;
  // At the cap: the oldest may be stuck rather than computing.
  const auto now = std::chrono::steady_clock::now();
  int counted = static_cast<int>(FComputing.size());
  for (const TThread *thread : FComputing) {
    if (now - thread->Since < StuckAfter) {
      if (recount)
        *recount = thread->Since + StuckAfter;
      break;
    }
    --counted;
  }
  return FAccepting + counted < FCap;
}

void TWorkerPool::Loop(TThread &self) {
  FCurrent = &self;
  std::unique_lock lock(FLock);
  for (;;) {
    bool idleTooLong = false;
    while (FQueue.empty() && !FStopping) {
      const bool acceptorWanted = FIdleWork && FAccepting < FAcceptors;
      std::chrono::steady_clock::time_point recount = std::chrono::steady_clock::now() + StuckAfter;
      if (acceptorWanted && MayAccept(&recount)) {
        ++FAccepting;
        --FIdle;
        lock.unlock();
        std::unique_ptr<TJob> own = FIdleWork();
        lock.lock();
        if (--FAccepting == 0)
          FAllDone.notify_all();
        if (own)
          SetComputes(self, true);
        if (own && FAccepting == 0 && !FStopping) {
          if (MayAccept()) {
            // Someone waits for connections in our place meanwhile: the worker held back by
            // the cap, a parked worker, or a new one below MaxWorkers.
            if (FWatching)
              FWatch.notify_one();
            else if (FIdle > 0)
              FWake.notify_one();
            else
              StartOneLogged(lock);
          } else {
            // At the cap nobody takes our place: the next worker whose call ends does, without
            // a wake-up that would only find the cap reached.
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
      if (acceptorWanted && !FWatching) {
        // Held back by the cap. Workers whose calls end accept again by themselves; this one
        // looks again when the oldest call counts as stuck, in case they all wait on something.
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
    EnsureWatcher(lock); // this may have been the watcher
    lock.unlock();
    job->Run();
    job.reset();
    lock.lock();
    SetComputes(self, false);
    ++FIdle;
  }
  --FIdle;
  FResting.erase(self.Node);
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

void TWorkerPool::EnsureWatcher(std::unique_lock<std::mutex> &lock) {
  // Without one, calls that all wait on something would keep every connection out.
  if (!FIdleWork || FAccepting >= FAcceptors || FWatching || FStopping || MayAccept())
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
