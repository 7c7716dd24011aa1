#include <skiff/host/http_limits.h>

#include <skiff/platform/format.h>

namespace skiff {

namespace {
constexpr std::string_view MsgSuppressed = " (and %d more since the last report)";
constexpr auto ReportInterval = std::chrono::seconds(10);
} // namespace

bool TByteBudget::Take(std::int64_t bytes) noexcept {
  std::int64_t current = FHeld.load(std::memory_order_relaxed);
  do {
    if (FLimit > 0 && current + bytes > FLimit)
      return false;
  } while (!FHeld.compare_exchange_weak(current, current + bytes, std::memory_order_relaxed));
  return true;
}

TBudgetShare &TBudgetShare::operator=(TBudgetShare &&other) noexcept {
  if (this != &other) {
    Release();
    FBudget = other.FBudget;
    FHeld = std::exchange(other.FHeld, 0);
  }
  return *this;
}

bool TBudgetShare::Hold(std::int64_t bytes) noexcept {
  if (bytes <= FHeld || FBudget == nullptr)
    return true;
  if (!FBudget->Take(bytes - FHeld))
    return false;
  FHeld = bytes;
  return true;
}

void TBudgetShare::Release() noexcept {
  if (FHeld > 0 && FBudget != nullptr)
    FBudget->Give(FHeld);
  FHeld = 0;
}

bool TDataRate::KeptUp(TFrontEndClock::time_point now) noexcept {
  if (FRate <= 0 || now < WindowEnd())
    return true;
  const double seconds = std::chrono::duration<double>(now - FWindowStart).count();
  const bool kept = static_cast<double>(FMoved) >= static_cast<double>(FRate) * seconds;
  FWindowStart = now;
  FMoved = 0;
  return kept;
}

void TRateLimitedLog::Report(const TFrontEndLog &log, std::string message) {
  const std::int64_t now = TFrontEndClock::now().time_since_epoch().count();
  std::int64_t next = FNext.load(std::memory_order_relaxed);
  if (now < next || !FNext.compare_exchange_strong(
                        next, now + TFrontEndClock::duration(ReportInterval).count())) {
    FSuppressed.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  if (const int suppressed = FSuppressed.exchange(0); suppressed > 0)
    message += Format(MsgSuppressed, suppressed);
  if (log)
    log(message);
}

} // namespace skiff
