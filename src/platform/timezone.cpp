#include <skiff/platform/timezone.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include <skiff/platform/exception.h>

namespace skiff {

namespace {

// Asking the zone database costs a file check per call when TZ is unset; within one second and
// one TZ setting the answer cannot change, so each thread keeps its last one for that long.
struct TBiasCache {
  std::time_t Second = -1;
  std::optional<std::string> Zone;
  int Bias = 0;
};

bool SameZone(const std::optional<std::string> &cached, const char *zone) {
  return zone ? cached && *cached == zone : !cached;
}

} // namespace

int CurrentUtcBias() {
  thread_local TBiasCache cache;
  const std::time_t now = std::time(nullptr);
  const char *zone = std::getenv("TZ");
  if (now == cache.Second && SameZone(cache.Zone, zone))
    return cache.Bias;
  // localtime_r alone may keep the zone it read first; tzset picks up a changed TZ or zone file.
  tzset();
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr)
    throw Exception(std::string("Cannot read the local time zone: ") + std::strerror(errno));
  cache.Second = now;
  cache.Zone = zone ? std::optional<std::string>(zone) : std::nullopt;
  cache.Bias = static_cast<int>(-local.tm_gmtoff / 60);
  return cache.Bias;
}

} // namespace skiff
