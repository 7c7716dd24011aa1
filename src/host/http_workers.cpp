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

void TWorkerPool::SetIdleWork(int acceptors, std::function<std::unique_ptr<TJob>()> wait,
                              std::function<void()> nudge) {
  std::scoped_lock lock(FLock);
  FAcceptors = acceptors;
  FIdleWork = std::move(wait);
  FNudge = std::move(nudge);
}

void TWorkerPool::EndIdleWork() {
  std::unique_lock lock(FLock);
  FAcceptors = 0;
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
  if (static_cast<int>(FQueue.size()) > FIdle) {
    JoinDone(lock);
    try {
      StartOne();
    } catch (const std::exception &e) {
      // Under a memory or thread cap: the call waits for a running thread.
      FThreadLog.Report(FLog, Format(MsgNoThread, e.what()));
    }
  }
  const bool nudge = static_cast<int>(FQueue.size()) > FIdle && FAccepting > 0;
  // Woken after the lock is free, the worker takes the job at once instead of blocking on it.
  lock.unlock();
  FWake.notify_one();
  if (nudge)
    FNudge();
}

void TWorkerPool::Loop(TThread &self) {
  std::unique_lock lock(FLock);
  for (;;) {
    bool idleTooLong = false;
    while (FQueue.empty() && !FStopping) {
      if (FIdleWork && FAccepting < FAcceptors) {
        ++FAccepting;
        --FIdle;
        lock.unlock();
        std::unique_ptr<TJob> own = FIdleWork();
        lock.lock();
        if (--FAccepting == 0)
          FAllDone.notify_all();
        if (own && FAccepting == 0 && !FStopping) {
          // Someone waits for connections in our place meanwhile: a parked worker, or a new
          // one below MaxWorkers.
          if (FIdle > 0) {
            FWake.notify_one();
          } else {
            JoinDone(lock);
            try {
              StartOne();
            } catch (const std::exception &e) {
              FThreadLog.Report(FLog, Format(MsgNoThread, e.what()));
            }
          }
        }
        lock.unlock();
        if (own)
          own->Run();
        own.reset();
        lock.lock();
        ++FIdle;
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
    lock.unlock();
    job->Run();
    job.reset();
    lock.lock();
    ++FIdle;
  }
  --FIdle;
  self.Done = true;
  if (--FLive == 0)
    FAllDone.notify_all();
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
