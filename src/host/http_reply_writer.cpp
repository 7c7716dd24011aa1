#include <skiff/host/http_reply_writer.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <skiff/host/http_limits.h>

namespace skiff {

bool SendBounded(int fd, std::string_view data, const TSendLimits &limits) {
  return SendBounded(fd, data, {}, limits);
}

bool SendBounded(int fd, std::string_view head, std::string_view body, const TSendLimits &limits) {
  using std::chrono::milliseconds;
  // Most replies go in one call; the clock starts when the client first makes us wait.
  std::optional<TDataRate> rate;
  TFrontEndClock::time_point lastProgress;
  while (!head.empty() || !body.empty()) {
    iovec parts[2];
    int count = 0;
    for (std::string_view part : {head, body})
      if (!part.empty())
        parts[count++] = iovec{const_cast<char *>(part.data()), part.size()};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      auto sent = static_cast<std::size_t>(n);
      const std::size_t fromHead = std::min(sent, head.size());
      head.remove_prefix(fromHead);
      body.remove_prefix(sent - fromHead);
      if (rate) {
        rate->Moved(n);
        lastProgress = TFrontEndClock::now();
      }
      continue;
    }
    if (n < 0 && errno == EINTR)
      continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
      return false;
    const auto now = TFrontEndClock::now();
    if (!rate) {
      rate.emplace(limits.MinDataRate, limits.Grace, now);
      lastProgress = now;
    }
    if (!rate->KeptUp(now))
      return false;
    const auto stallEnd = lastProgress + limits.StallTimeout;
    if (now >= stallEnd)
      return false;
    const auto until = limits.MinDataRate > 0 ? std::min(stallEnd, rate->WindowEnd()) : stallEnd;
    const auto wait =
        std::max<std::int64_t>(std::chrono::duration_cast<milliseconds>(until - now).count(), 1);
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(wait, 60000))) < 0 && errno != EINTR)
      return false;
  }
  return true;
}

} // namespace skiff
