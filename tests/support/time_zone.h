#pragma once
// Running part of a test in another local time zone.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace skiff::test {

// Sets TZ while it lives and puts the previous setting back afterwards.
class TZoneGuard {
public:
  explicit TZoneGuard(const char *zone) {
    if (const char *old = std::getenv("TZ"))
      FOld = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TZoneGuard() {
    if (FOld)
      ::setenv("TZ", FOld->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  TZoneGuard(const TZoneGuard &) = delete;
  TZoneGuard &operator=(const TZoneGuard &) = delete;

private:
  std::optional<std::string> FOld;
};

} // namespace skiff::test
