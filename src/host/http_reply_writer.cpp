#include <skiff/host/http_reply_writer.h>

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>

#include <skiff/host/http_limits.h>

namespace skiff {

bool SendBounded(int fd, std::string_view data, const TSendLimits &limits) {
  using std::chrono::milliseconds;
  auto lastProgress = TFrontEndClock::now();
  TDataRate rate(limits.MinDataRate, limits.Grace, lastProgress);
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      rate.Moved(n);
      lastProgress = TFrontEndClock::now();
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      return false;
    const auto now = TFrontEndClock::now();
    if (!rate.KeptUp(now))
      return false;
    const auto stallEnd = lastProgress + limits.StallTimeout;
    if (now >= stallEnd)
      return false;
    const auto until = limits.MinDataRate > 0 ? std::min(stallEnd, rate.WindowEnd()) : stallEnd;
    const auto wait =
        std::max<std::int64_t>(std::chrono::duration_cast<milliseconds>(until - now).count(), 1);
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(wait, 60000))) < 0 && errno != EINTR)
      return false;
  }
  return true;
}

} // namespace skiff
