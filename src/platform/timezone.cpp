#include "platform/timezone.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/exception.h"

namespace skiff {

int CurrentUtcBias() {
  // localtime_r alone may keep the zone it read first; tzset picks up a changed TZ or zone file.
  tzset();
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr)
    throw Exception(std::string("Cannot read the local time zone: ") + std::strerror(errno));
  return static_cast<int>(-local.tm_gmtoff / 60);
}

} // namespace skiff
