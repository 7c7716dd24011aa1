#pragma once
// The front end's accounting: memory budgets shared by all connections, the minimum data rate a
// client must keep, and a log that an attack cannot flood.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

namespace skiff {

using TFrontEndClock = std::chrono::steady_clock;

// Bytes held by all connections together against one limit (0: none).
class TByteBudget {
public:
  explicit TByteBudget(std::int64_t limit = 0) noexcept : FLimit(limit) {}
  void SetLimit(std::int64_t limit) noexcept { FLimit = limit; }
  std::int64_t Limit() const noexcept { return FLimit; }
  std::int64_t Held() const noexcept { return FHeld.load(std::memory_order_relaxed); }
  // False (nothing taken) when `bytes` more would pass the limit.
  bool Take(std::int64_t bytes) noexcept;
  void Give(std::int64_t bytes) noexcept { FHeld.fetch_sub(bytes, std::memory_order_relaxed); }

private:
  std::int64_t FLimit;
  std::atomic<std::int64_t> FHeld{0};
};

// One holder's share of a budget, raised as what it holds grows and given back when it goes.
class TBudgetShare {
public:
  TBudgetShare() noexcept = default;
  explicit TBudgetShare(TByteBudget &budget) noexcept : FBudget(&budget) {}
  ~TBudgetShare() { Release(); }
  TBudgetShare(TBudgetShare &&other) noexcept
      : FBudget(other.FBudget), FHeld(std::exchange(other.FHeld, 0)) {}
  TBudgetShare &operator=(TBudgetShare &&other) noexcept;

  // Raises the share to `bytes`; false (share unchanged) when the budget has no room.
  bool Hold(std::int64_t bytes) noexcept;
  void Release() noexcept;
  std::int64_t Held() const noexcept { return FHeld; }

private:
  TByteBudget *FBudget = nullptr;
  std::int64_t FHeld = 0;
};

// A transfer must move at least `rate` bytes a second, judged over windows of `grace`: a client
// that stalls after a burst is cut one window later, one that keeps up is never cut however long
// its body or reply. A rate of 0 judges nothing.
class TDataRate {
public:
  TDataRate(std::int64_t bytesPerSecond, std::chrono::seconds grace,
            TFrontEndClock::time_point start) noexcept
      : FRate(bytesPerSecond), FGrace(grace), FWindowStart(start) {}
  void Moved(std::int64_t bytes) noexcept { FMoved += bytes; }
  // False when the window that has ended moved too little.
  bool KeptUp(TFrontEndClock::time_point now) noexcept;
  // When the running window ends.
  TFrontEndClock::time_point WindowEnd() const noexcept { return FWindowStart + FGrace; }

private:
  std::int64_t FRate;
  std::chrono::seconds FGrace;
  TFrontEndClock::time_point FWindowStart;
  std::int64_t FMoved = 0;
};

// Receives one event-log line; called from several threads, so it must be thread-safe.
using TFrontEndLog = std::function<void(std::string_view message)>;

// One event-log line per interval at most; what happened in between is counted and the count
// goes with the next line.
class TRateLimitedLog {
public:
  void Report(const TFrontEndLog &log, std::string message);

private:
  std::atomic<std::int64_t> FNext{std::numeric_limits<std::int64_t>::min()};
  std::atomic<int> FSuppressed{0};
};

} // namespace skiff
