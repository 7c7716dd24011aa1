#pragma once
// Writing a reply to a client that may not read it.
#include <chrono>
#include <cstdint>
#include <string_view>

namespace skiff {

struct TSendLimits {
  std::chrono::seconds StallTimeout{30}; // longest wait without any byte taken
  std::int64_t MinDataRate = 1024;       // bytes a second, judged over windows of Grace
  std::chrono::seconds Grace{5};
};

// Writes all of `data` to the non-blocking socket `fd`. False when the connection fails, the
// client takes nothing for StallTimeout, or takes less than MinDataRate over a window: a client
// that does not read its reply is cut, and the reply's memory goes with it.
bool SendBounded(int fd, std::string_view data, const TSendLimits &limits);
// The same for a head and a body kept apart, written together as one stream of bytes.
bool SendBounded(int fd, std::string_view head, std::string_view body, const TSendLimits &limits);

} // namespace skiff
